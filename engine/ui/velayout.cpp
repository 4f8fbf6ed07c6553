/*
 * Turns the text of a layout file into a tLayout, or into one message about its first mistake.
 * ParseLayout cuts the text into lines and feeds them to a tParser, which keeps the current
 * section and sends each key to the window or to the part opened last. A mistake at any depth
 * throws a tStop, which ParseLayout catches and turns into a null result. Rules that need the
 * whole file wait for End, which must run after the last line.
 */
#include "engine/ui/velayout.h"

#include <cstdlib>
#include <set>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"

namespace {

// The largest size of a number, either sign. IsNumber tests it after each digit, so a long run of
// digits is refused before its sum can overflow.
constexpr int32_t kNumberLimit = 100000;
constexpr int32_t kMinPlank = 3, kMinFirst = 3;
constexpr int32_t kMinRow = 6, kMaxRow = 64, kMaxLetters = 64;

// In the order of tLayoutPartKind: Section stores the index found here as the part's kind, and
// PartKey uses the kind to get the name back.
const char* const kKindNames[] = {"text", "button", "edit", "list"};

// The first mistake, as a message; parsing stops at it.
struct tStop {
    std::string message;
};
// Being noreturn lets NameIn end in a Stop without returning a value.
[[noreturn]] void Stop(const std::string& message) { throw tStop{message}; }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string Joined(const tStrings& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); i++) s += (i ? ", " : "") + names[i];
    return s;
}

// Accepts a whole word of digits with an optional sign. A lone sign or an empty word fails, and on
// failure value is left as it was. 100000 passes, 100001 does not.
bool IsNumber(const std::string& w, int32_t& value) {
    size_t i = (!w.empty() && (w[0] == '+' || w[0] == '-')) ? 1 : 0;
    if (i >= w.size()) return false;
    int64_t v = 0;
    for (size_t k = i; k < w.size(); k++) {
        if (w[k] < '0' || w[k] > '9') return false;
        v = v * 10 + (w[k] - '0');
        if (v > kNumberLimit) return false;
    }
    value = static_cast<int32_t>(w[0] == '-' ? -v : v);
    return true;
}

// The count must match exactly: a size of "200" or "200 100 5" stops the parse just as a word that
// is no number does.
std::vector<int32_t> Numbers(const std::string& value, size_t wanted) {
    tStrings words = SplitWords(value);
    if (words.size() != wanted) Stop(Format("wants %d numbers, not ", {static_cast<int32_t>(wanted)}) + Quoted(value));
    std::vector<int32_t> out(wanted);
    for (size_t i = 0; i < wanted; i++)
        if (!IsNumber(words[i], out[i])) Stop(Quoted(words[i]) + " is not a number");
    return out;
}

int32_t Number(const std::string& value) { return Numbers(value, 1)[0]; }

// Gives the index of the value in names. Only the value is lowered, so a vocabulary name with a
// capital in it can't be matched.
int32_t NameIn(const std::string& value, const tStrings& names) {
    std::string v = LowerCase(value);
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == v) return static_cast<int32_t>(i);
    Stop(Quoted(value) + " is not one of " + Joined(names));
}

bool ValidName(const std::string& s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return !s.empty();
}

// The state of one parse. It holds references to the vocabulary and the layout, so both must
// outlive it, and it fills the layout as it goes; after a Stop the layout is only partly filled.
class tParser {
public:
    tParser(const tLayoutVocabulary& v, tLayout& l) : vocabulary_(v), layout_(l) {}

    void Line(const std::string& raw) {
        std::string line = raw;
        size_t semicolon = line.find(';');
        // The comment is cut before anything else is looked at, so a value can't contain a
        // semicolon, not even a part's text.
        if (semicolon != std::string::npos) line.resize(semicolon);
        for (char& c : line)
            if (c == '\t') c = ' ';
        line = Trim(line);
        if (line.empty()) return;
        if (line[0] == '[') {
            Section(line);
            return;
        }
        if (section_ == kNone) Stop("a key before any section");
        // The first = splits the line, so a value may hold more of them: "text = a = b" gives the
        // text "a = b".
        size_t eq = line.find('=');
        if (eq == std::string::npos) Stop(Quoted(line) + " is not key = value");
        std::string key = LowerCase(Trim(line.substr(0, eq)));
        std::string value = Trim(line.substr(eq + 1));
        if (key.empty()) Stop("a line with no key before its =");
        // insert reports whether the key was new, so a repeat within the section stops here,
        // before its value is read.
        if (!given_.insert(key).second) Stop(key + " a second time");
        if (section_ == kWindow)
            WindowKey(key, value);
        else
            PartKey(layout_.parts[static_cast<size_t>(section_)], key, value);
    }

    // Checks what no single line can show. Text and letters may come in either order, so their
    // lengths are compared only here; an edit with no letters key is held to the default of 12.
    void End() {
        if (!windowSeen_) Stop("no [window]");
        if (!sizeGiven_) Stop("[window] has no size");
        for (size_t i = 0; i < layout_.parts.size(); i++) {
            const tLayoutPart& p = layout_.parts[i];
            if (!boxGiven_[i]) Stop(p.name + " has no box");
            if (p.kind == lkEdit && static_cast<int32_t>(p.text.size()) > p.letters)
                Stop(Format("%s holds %d letters, and its text is %d",
                            {p.name, p.letters, static_cast<int32_t>(p.text.size())}));
        }
    }

private:
    // Values of section_ below zero, so that zero and up can be the index of a part in the layout.
    static constexpr int32_t kNone = -2, kWindow = -1;

    void Section(const std::string& line) {
        // This also stops a line that is just "[", so at least two characters remain and the
        // length taken below can't wrap round.
        if (line.back() != ']') Stop("a section's line ends in ]");
        tStrings words = SplitWords(LowerCase(line.substr(1, line.size() - 2)));
        if (words.empty()) Stop("a section with no name");
        // Repeated keys are counted per section, so two parts may each have a box.
        given_.clear();
        const std::string& kind = words[0];
        if (kind == "window") {
            if (words.size() > 1) Stop("[window] takes no name");
            if (windowSeen_) Stop("a second [window]");
            windowSeen_ = true;
            section_ = kWindow;
            return;
        }
        int32_t k = -1;
        for (int32_t i = 0; i < 4; i++)
            if (kind == kKindNames[i]) k = i;
        if (k < 0) Stop("[" + kind + "] is not window, text, button, edit or list");
        if (words.size() != 2) Stop("[" + kind + "] takes one name");
        const std::string& name = words[1];
        // The line was lowered already, so "[Button Yes]" is accepted and gives the name "yes".
        if (!ValidName(name)) Stop(Quoted(name) + " is not a name: lower case letters, digits and _");
        // Names are unique across kinds, since FindPart looks a part up by name alone and gives
        // the first match.
        for (const tLayoutPart& p : layout_.parts)
            if (p.name == name) Stop("a second part called " + name);
        tLayoutPart part;
        part.kind = static_cast<uint8_t>(k);
        part.name = name;
        layout_.parts.push_back(part);
        // Grows in step with layout_.parts, one flag for each part, which lets End and PartKey
        // share its index.
        boxGiven_.push_back(false);
        section_ = static_cast<int32_t>(layout_.parts.size()) - 1;
    }

    void WindowKey(const std::string& key, const std::string& value) {
        if (key == "size") {
            std::vector<int32_t> n = Numbers(value, 2);
            // Both bounds are inclusive: with the default vocabulary 320x240 passes and 321x240
            // stops.
            if (n[0] < 1 || n[1] < 1 || n[0] > vocabulary_.maxWidth || n[1] > vocabulary_.maxHeight)
                Stop(Format("a window from 1x1 to %dx%d, not %dx%d",
                            {vocabulary_.maxWidth, vocabulary_.maxHeight, n[0], n[1]}));
            layout_.width = n[0];
            layout_.height = n[1];
            sizeGiven_ = true;
        } else if (key == "board") {
            layout_.board = NameIn(value, vocabulary_.boards);
        } else if (key == "plank") {
            int32_t n = Number(value);
            // Zero is let through as a special value, so 1, 2 and negatives are refused. The first
            // key below follows the same pattern.
            if (n != 0 && n < kMinPlank) Stop(Format("a plank is 0, the board's own, or %d rows or more", {kMinPlank}));
            layout_.plank = n;
        } else if (key == "seam") {
            int32_t n = Number(value);
            if (n < 0) Stop("the first seam is below the window's top, not above it");
            layout_.seam = n;
        } else if (key == "first") {
            int32_t n = Number(value);
            if (n != 0 && n < kMinFirst)
                Stop(Format("the first board is 0, none of its own, or %d rows or more", {kMinFirst}));
            layout_.first = n;
        } else if (key == "nails") {
            // The names' order matters: "off" is index 0 and "on" is index 1.
            layout_.nails = NameIn(value, {"off", "on"}) == 1;
        } else {
            Stop("[window] has no key " + key);
        }
    }

    // Each test pairs a key with the kinds that may have it, so a key given to the wrong kind
    // falls to the last branch: letters in a button stops with "[button] has no key letters".
    void PartKey(tLayoutPart& p, const std::string& key, const std::string& value) {
        const bool named = p.kind != lkButton;  // font and ink
        if (key == "box") {
            std::vector<int32_t> n = Numbers(value, 4);
            // Only the width and height are checked. The position may be negative, and the box is
            // not compared with the window's size.
            if (n[2] < 1 || n[3] < 1) Stop("a box is a pixel or more each way");
            p.box = tRect{n[0], n[1], n[2], n[3]};
            boxGiven_[static_cast<size_t>(section_)] = true;
        } else if (key == "text" && p.kind == lkList) {
            Stop("a list has items, not text");
        } else if (key == "text") {
            p.text = value;
        } else if (key == "font" && named) {
            p.font = NameIn(value, vocabulary_.fonts);
        } else if (key == "ink" && named) {
            p.ink = NameIn(value, vocabulary_.inks);
        } else if (key == "letters" && p.kind == lkEdit) {
            int32_t n = Number(value);
            if (n < 1 || n > kMaxLetters) Stop(Format("letters is 1 to %d", {kMaxLetters}));
            p.letters = n;
        } else if (key == "row" && p.kind == lkList) {
            int32_t n = Number(value);
            if (n < kMinRow || n > kMaxRow) Stop(Format("row is %d to %d pixels", {kMinRow, kMaxRow}));
            p.row = n;
        } else if (key == "items" && p.kind == lkList) {
            p.items.clear();
            std::string rest = value;
            for (;;) {
                size_t bar = rest.find('|');
                // With no bar left, bar is npos and substr takes the whole rest. "a | b" gives "a"
                // and "b", "a|" gives "a" and an empty item, and an empty value gives one empty
                // item.
                p.items.push_back(Trim(rest.substr(0, bar)));
                if (bar == std::string::npos) break;
                rest = rest.substr(bar + 1);
            }
        } else if (key == "does" && p.kind == lkButton) {
            tStrings words = SplitWords(LowerCase(value));
            bool answer = false, cancel = false;
            bool bad = words.empty();
            for (const std::string& w : words) {
                // An unknown word shares the cancel flag here, which does no harm because bad is
                // set and the parse stops before the flags are used. A flag already set means the
                // word came twice.
                bool& flag = w == "answer" ? answer : cancel;
                if ((w != "answer" && w != "cancel") || flag) bad = true;
                flag = true;
            }
            if (bad) Stop("does is answer, cancel or both, not " + Quoted(value));
            // At most one button in a layout may cancel, so the back command has a single button
            // to press. The part itself is skipped in the search.
            if (cancel)
                for (const tLayoutPart& other : layout_.parts)
                    if (&other != &p && other.cancel) Stop(other.name + " is already the button back presses");
            p.answer = answer;
            p.cancel = cancel;
        } else {
            Stop("[" + std::string(kKindNames[p.kind]) + "] has no key " + key);
        }
    }

    const tLayoutVocabulary& vocabulary_;
    tLayout& layout_;
    int32_t section_ = kNone;
    std::set<std::string> given_;
    std::vector<bool> boxGiven_;
    bool windowSeen_ = false, sizeGiven_ = false;
};

}  // namespace

// Stored names are lower case, so lowering the wanted name is enough to match it in any case.
int32_t tLayout::FindPart(const std::string& name) const {
    std::string n = LowerCase(name);
    for (size_t i = 0; i < parts.size(); i++)
        if (parts[i].name == n) return static_cast<int32_t>(i);
    return -1;
}

bool tLayout::PartIs(const std::string& name, uint8_t kind) const {
    int32_t i = FindPart(name);
    return i >= 0 && parts[static_cast<size_t>(i)].kind == kind;
}

// An unknown name and a part with no text both give an empty string; FindPart tells them apart.
std::string tLayout::PartText(const std::string& name) const {
    int32_t i = FindPart(name);
    return i < 0 ? std::string() : parts[static_cast<size_t>(i)].text;
}

// A name that is unknown or belongs to another kind is ignored without a message.
void tLayout::SetListItems(const std::string& name, const tStrings& items) {
    int32_t i = FindPart(name);
    if (i >= 0 && parts[static_cast<size_t>(i)].kind == lkList) parts[static_cast<size_t>(i)].items = items;
}

std::unique_ptr<tLayout> ParseLayout(const std::string& fileName, const std::string& text,
                                     const tLayoutVocabulary& vocabulary, std::string& error) {
    auto layout = std::make_unique<tLayout>();
    tParser parser(vocabulary, *layout);
    int32_t lineNumber = 0;
    try {
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find_first_of("\r\n", at);
            if (end == std::string::npos) end = text.size();
            lineNumber++;
            parser.Line(text.substr(at, end - at));
            at = end;
            if (at < text.size()) at += (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
        }
        // Zero marks a mistake of the file as a whole, such as a missing box, and its message then
        // names no line.
        lineNumber = 0;
        parser.End();
    } catch (const tStop& stop) {
        error = lineNumber > 0 ? Format("%s line %d: %s", {fileName, lineNumber, stop.message})
                               : Format("%s: %s", {fileName, stop.message});
        return nullptr;
    }
    error.clear();
    return layout;
}

// Both failures give null after one warning, so a caller need only test the pointer.
std::unique_ptr<tLayout> LoadLayout(const std::string& fileName, const tLayoutVocabulary& vocabulary) {
    std::string text;
    if (!TryReadWholeFile(fileName, text)) {
        Warn(Format("layout %s: no such file", {fileName}));
        return nullptr;
    }
    std::string error;
    std::unique_ptr<tLayout> layout = ParseLayout(fileName, text, vocabulary, error);
    if (!layout) Warn("layout " + error);
    return layout;
}
