/*
 * Reads a program's switches from settings lines, environment variables and the command line, and
 * prints their help. Switches, legacy names and settings sources are declared first;
 * ParseCommandLine then resets all switches and applies the three layers in that order, so a later
 * layer overwrites an earlier one. The layers and the getters share the table defs_, which byName_
 * indexes by lower-case name. A bad settings line is skipped with a warning, while a bad variable
 * or argument ends the parse with a message, an empty message meaning success. Wrong declarations
 * and getter calls for unknown switches halt the program.
 */
#include "engine/core/veargs.h"

#include <algorithm>

#include "platform/pc/crt.h"
#include "platform/pc/dos.h"
#include "platform/pc/memory.h"
#include "platform/pc/runtime.h"

namespace {

// These cap the widths HelpLines works out, so one long switch or default overflows on its own
// line instead of pushing every help text to the right.
constexpr size_t kNameColumnMax = 24;
constexpr size_t kDefaultColumnMax = 10;

// A declaration fault is a programming error: say so and stop at once.
[[noreturn]] void DeclarationFault(const std::string& text) {
    pc::crt::WriteLn("veArgs: " + text);
    pc::Halt(255);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Only A to Z change, so the zero that stands for no short letter stays zero.
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A whole number, with an optional sign; out of int64 range counts as far out of any range.
bool ParseWhole(const std::string& s, int64_t& v, bool& huge) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // Empty text or a lone sign is not a number.
    if (i >= s.size()) return false;
    int64_t n = 0;
    huge = false;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        // Once n passes the limit it stops growing, so it never exceeds 1,000,000,000,009 and
        // cannot overflow. The loop still runs on, so a letter after many digits is refused. A
        // value too big for int32 but not marked huge is caught by the range check in CheckValue.
        if (n > 100000000000LL) huge = true;
        else n = n * 10 + (s[i] - '0');
    }
    v = neg ? -n : n;
    return true;
}

// Settings-file and legacy flag words.
bool FileFlagWord(const std::string& value, bool& on) {
    // Any other word returns false and leaves the caller's flag as it was.
    std::string l = LowerCase(value);
    if (l == "true" || l == "1") on = true;
    else if (l == "false" || l == "0") on = false;
    else return false;
    return true;
}

// An old name ending in * matches by its beginning: "snd*" takes "sndvol" and "sndrate". The key
// must already be in lower case, as only the old name is lowered here.
bool LegacyMatches(const tLegacySetting& l, const std::string& lowerKey) {
    std::string old = LowerCase(l.oldName);
    if (!old.empty() && old.back() == '*') return StartsWith(lowerKey, old.substr(0, old.size() - 1));
    return lowerKey == old;
}

}  // namespace

tArgParser::tArgParser(const std::string& programName, const std::string& usage, const std::string& description,
                       const std::string& tagline)
    : programName_(programName), usage_(usage), description_(description), tagline_(tagline) {}

// ---- declaration ----

void tArgParser::AddSection(const std::string& title) {
    // Naming a section again goes back to it, so its switches can be declared in several places
    // and still be listed together.
    auto it = std::find(sections_.begin(), sections_.end(), title);
    if (it != sections_.end()) {
        section_ = static_cast<int32_t>(it - sections_.begin());
        return;
    }
    sections_.push_back(title);
    section_ = static_cast<int32_t>(sections_.size() - 1);
}

// Adds an entry after checking for clashes. The callers fill in the returned reference at once,
// before another declaration can grow defs_.
tArgDef& tArgParser::Declare(const std::string& name, char shortLetter, tArgKind kind) {
    std::string lower = LowerCase(name);
    char letter = LowerChar(shortLetter);
    // ReadArguments handles these two before it looks at the table, so a switch using them could
    // not be reached from the command line.
    if (lower == "help" || letter == 'h') DeclarationFault("switch " + Quoted(lower) + " collides with the built-in --help/-h");
    if (byName_.count(lower)) DeclarationFault("switch " + Quoted(lower) + " declared twice");
    // A zero letter skips the test, since many switches may go without a short form.
    if (letter && FindShort(letter)) DeclarationFault("short switch " + Quoted(std::string("-") + letter) + " declared twice");
    tArgDef d;
    d.name = lower;
    d.shortLetter = letter;
    d.kind = kind;
    d.section = section_;
    // Taken before the push, the size is the new entry's position. A position, unlike a pointer,
    // stays right when defs_ grows.
    byName_[lower] = defs_.size();
    defs_.push_back(d);
    return defs_.back();
}

void tArgParser::AddFlag(const std::string& name, char shortLetter, const std::string& help,
                         const std::string& envVar, const std::string& defaultWord) {
    tArgDef& d = Declare(name, shortLetter, akFlag);
    d.help = help;
    d.envVar = envVar;
    // For a flag this is only the word shown in the help. A flag with the default word "auto"
    // still reads as false until something sets it.
    d.defaultText = defaultWord;
    d.showDefault = true;
}

void tArgParser::AddString(const std::string& name, char shortLetter, const std::string& help,
                           const std::string& envVar, const std::string& defaultText, bool showDefault,
                           const std::string& implicitValue) {
    tArgDef& d = Declare(name, shortLetter, akText);
    d.help = help;
    d.envVar = envVar;
    d.defaultText = defaultText;
    // Set here too, so that the getter returns the default even before a parse.
    d.textValue = defaultText;
    d.showDefault = showDefault;
    d.implicitValue = implicitValue;
}

void tArgParser::AddInt(const std::string& name, char shortLetter, const std::string& help,
                        const std::string& envVar, int32_t defaultValue, int32_t minValue, int32_t maxValue,
                        bool showDefault) {
    tArgDef& d = Declare(name, shortLetter, akInt);
    d.help = help;
    d.envVar = envVar;
    d.defaultInt = defaultValue;
    d.intValue = defaultValue;
    // Both bounds are inclusive and are checked when a value is read; the default is stored as it
    // is.
    d.intMin = minValue;
    d.intMax = maxValue;
    d.showDefault = showDefault;
}

void tArgParser::Hide(const std::string& name) {
    // The switch must be declared first. Hiding only removes it from the help; it is still parsed.
    tArgDef* d = Find(name);
    if (!d) DeclarationFault("no such switch " + Quoted(LowerCase(name)) + " to hide");
    d->hidden = true;
}

void tArgParser::AddLegacy(const tLegacySettings& table) {
    // Checked once here, because both readers call convert without testing it.
    for (const tLegacySetting& l : table)
        if (l.action == laConvert && !l.convert)
            DeclarationFault("legacy switch " + Quoted(l.oldName) + " converts with no function");
    // This replaces a table given earlier rather than adding to it.
    legacy_ = table;
}

void tArgParser::AddConfigSource(const std::string& label, const tStrings& lines, int32_t firstLine) {
    // Sources are read in the order they were added. firstLine is the number of the first entry in
    // lines, used to name places in warnings.
    sources_.push_back(tConfigSource{label, lines, firstLine});
}

// ---- lookup ----

tArgDef* tArgParser::Find(const std::string& name) {
    auto it = byName_.find(LowerCase(name));
    return it == byName_.end() ? nullptr : &defs_[it->second];
}

tArgDef* tArgParser::FindShort(char letter) {
    for (tArgDef& d : defs_)
        if (d.shortLetter && d.shortLetter == LowerChar(letter)) return &d;
    return nullptr;
}

const tLegacySetting* tArgParser::FindLegacy(const std::string& lowerKey) const {
    // The first match wins, so an exact old name has to stand before a * pattern that also covers
    // it.
    for (const tLegacySetting& l : legacy_)
        if (LegacyMatches(l, lowerKey)) return &l;
    return nullptr;
}

// The typed getters all pass through here, so a misspelt name or a wrong kind halts the program
// instead of yielding a default.
const tArgDef& tArgParser::Lookup(const std::string& name, tArgKind kind) const {
    auto it = byName_.find(LowerCase(name));
    if (it == byName_.end()) DeclarationFault("no such switch " + Quoted(LowerCase(name)));
    const tArgDef& d = defs_[it->second];
    if (d.kind != kind) DeclarationFault("switch " + Quoted(d.name) + " asked for as the wrong kind");
    return d;
}

bool tArgParser::GetFlag(const std::string& name) const { return Lookup(name, akFlag).flagValue; }
std::string tArgParser::GetString(const std::string& name) const { return Lookup(name, akText).textValue; }
int32_t tArgParser::GetInt(const std::string& name) const { return Lookup(name, akInt).intValue; }

// True for a value from any layer, settings files included.
bool tArgParser::IsGiven(const std::string& name) const {
    auto it = byName_.find(LowerCase(name));
    if (it == byName_.end()) DeclarationFault("no such switch " + Quoted(LowerCase(name)));
    return defs_[it->second].given;
}

// Environment variables count as direct, since only ReadSource marks a value as coming from a
// file.
bool tArgParser::IsGivenDirectly(const std::string& name) const {
    auto it = byName_.find(LowerCase(name));
    if (it == byName_.end()) DeclarationFault("no such switch " + Quoted(LowerCase(name)));
    const tArgDef& d = defs_[it->second];
    return d.given && !d.fromFile;
}

// Restores the values only; callers clear given, fromFile and where themselves.
void tArgParser::ResetToDefault(tArgDef& d) {
    d.flagValue = false;
    d.textValue = d.defaultText;
    d.intValue = d.defaultInt;
    // A flag's default text is a word for the help and must not end up as its value.
    if (d.kind == akFlag) d.textValue.clear();
}

// Withdraws a value that came from a settings line and returns its place, for example for a
// message. The switch falls back to its default. If the environment or the command line has since
// set it, nothing changes and the result is empty.
std::string tArgParser::TakeConfigValue(const std::string& name) {
    tArgDef* d = Find(name);
    if (!d || !d->given || !d->fromFile) return std::string();
    std::string where = d->where;
    ResetToDefault(*d);
    d->given = false;
    d->fromFile = false;
    d->where.clear();
    return where;
}

std::string tArgParser::ConfigPlace(const std::string& name) const {
    auto it = byName_.find(LowerCase(name));
    if (it == byName_.end()) DeclarationFault("no such switch " + Quoted(LowerCase(name)));
    const tArgDef& d = defs_[it->second];
    return d.given && d.fromFile ? d.where : std::string();
}

// ---- layers ----

std::string tArgParser::CheckValue(tArgDef& d, const std::string& value, const std::string& label) {
    // Text takes any value, even an empty one. Flags do not come here, as the readers handle them.
    if (d.kind == akText) {
        d.textValue = value;
        return std::string();
    }
    int64_t v = 0;
    bool huge = false;
    if (!ParseWhole(value, v, huge)) return label + " needs a number";
    // A refused value leaves the earlier one in place, because intValue is written only after this
    // test.
    if (huge || v < d.intMin || v > d.intMax)
        return label + " must be between " + std::to_string(d.intMin) + " and " + std::to_string(d.intMax);
    d.intValue = static_cast<int32_t>(v);
    return std::string();
}

// Called once the value is stored. A later layer clears the file mark and place, so
// TakeConfigValue then leaves the switch alone.
void tArgParser::MarkSet(tArgDef& d, bool fromFile, const std::string& where) {
    d.given = true;
    d.fromFile = fromFile;
    d.where = fromFile ? where : std::string();
}

void tArgParser::ReadSource(const tConfigSource& src) {
    for (size_t i = 0; i < src.lines.size(); i++) {
        std::string line = Trim(src.lines[i]);
        if (line.empty() || line[0] == '#') continue;
        std::string place = src.name + " line " + std::to_string(src.firstLine + static_cast<int64_t>(i));
        std::string key, value;
        if (!SplitAt(line, '=', key, value)) {
            warnings_.push_back(place + " is not key=value");
            continue;
        }
        key = Trim(key);
        value = Trim(value);
        std::string lowerKey = LowerCase(key);
        // Declared names come first; the legacy table is asked only about keys that no switch has.
        tArgDef* d = Find(lowerKey);
        if (!d) {
            const tLegacySetting* l = FindLegacy(lowerKey);
            if (!l) {
                warnings_.push_back(place + ": no switch " + Quoted(key));
                continue;
            }
            if (l->action == laDrop) continue;
            std::string target = l->newName.empty() ? lowerKey : LowerCase(l->newName);
            if (l->action == laConvert) value = l->convert(value);
            // A converter can return an empty value to have the line ignored without a warning.
            if (value.empty()) continue;
            d = Find(target);
            if (!d) {
                warnings_.push_back(place + ": no switch " + Quoted(target));
                continue;
            }
            // The same test keeps the first of two old keys for one switch, whereas a repeated new
            // key lets the last one win.
            if (d->given && d->fromFile) continue;  // the new key wins over the old one
            key = target;
        }
        if (d->kind == akFlag) {
            bool on = false;
            if (!FileFlagWord(value, on)) {
                warnings_.push_back(place + ": " + key + " is true, false, 1 or 0");
                continue;
            }
            // A line saying false also counts as given, so IsGiven can be true while GetFlag is
            // false.
            d->flagValue = on;
        } else {
            std::string err = CheckValue(*d, value, place + ": " + key);
            if (!err.empty()) {
                warnings_.push_back(err);
                continue;
            }
        }
        MarkSet(*d, true, place);
    }
}

std::string tArgParser::ReadEnvironment() {
    for (tArgDef& d : defs_) {
        if (d.envVar.empty()) continue;
        bool found = false;
        std::string value = pc::GetEnv(d.envVar, &found);
        // An empty variable counts as not set; any other value switches a flag on.
        if (!found || value.empty()) continue;
        if (d.kind == akFlag) {
            d.flagValue = true;
        } else {
            std::string err = CheckValue(d, value, d.envVar);
            if (!err.empty()) return err;
        }
        MarkSet(d, false, std::string());
    }
    return std::string();
}

std::string tArgParser::ReadArguments(const tStrings& args) {
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        // Arguments without a leading dash are kept in order as positional ones, and may stand
        // between switches.
        if (arg.empty() || arg[0] != '-') {
            positional_.push_back(arg);
            continue;
        }
        std::string key, value;
        bool hasValue = SplitAt(arg, '=', key, value);
        if (!hasValue) key = arg;
        std::string lowerKey = LowerCase(key);
        // Parsing goes on after a help request, so a later bad argument still returns its message
        // with helpAsked_ set.
        if (lowerKey == "--help" || lowerKey == "-h") {
            helpAsked_ = true;
            showAll_ = true;
            continue;
        }
        tArgDef* d = nullptr;
        const tLegacySetting* legacy = nullptr;
        if (StartsWith(lowerKey, "--")) {
            d = Find(lowerKey.substr(2));
            if (!d) legacy = FindLegacy(lowerKey.substr(2));
        } else if (lowerKey.size() == 2) {
            d = FindShort(lowerKey[1]);
        }
        if (!d && !legacy) return "unknown switch " + Quoted(key);
        if (legacy) {
            // A bare legacy switch stands for "true" and never takes the next argument, which is
            // then read on its own.
            if (!hasValue) value = "true";
            if (legacy->action == laDrop) continue;
            std::string target = legacy->newName.empty() ? lowerKey.substr(2) : LowerCase(legacy->newName);
            if (legacy->action == laConvert) value = legacy->convert(value);
            if (value.empty()) continue;
            d = Find(target);
            if (!d) return key + ": no switch " + Quoted(target);
            if (d->kind == akFlag) {
                bool on = false;
                // Unlike a current flag, which refuses a value, a legacy one may be switched off
                // with =false.
                if (!FileFlagWord(value, on)) return key + ": " + target + " is true, false, 1 or 0";
                d->flagValue = on;
            } else {
                std::string err = CheckValue(*d, value, key);
                if (!err.empty()) return err;
            }
            MarkSet(*d, false, std::string());
            continue;
        }
        if (d->kind == akFlag) {
            if (hasValue) return key + " takes no value";
            d->flagValue = true;
        } else {
            if (!hasValue) {
                // A switch with an implicit value never takes the next argument; another value for
                // it has to be written with =.
                if (!d->implicitValue.empty()) {
                    value = d->implicitValue;
                } else if (i + 1 < args.size()) {
                    // The next argument is taken even if it starts with a dash, so "--offset -5"
                    // can pass a negative number. Advancing i keeps it from being read again as a
                    // switch.
                    value = args[++i];
                } else {
                    return key + " expects a value";
                }
            }
            std::string err = CheckValue(*d, value, key);
            if (!err.empty()) return err;
        }
        MarkSet(*d, false, std::string());
    }
    return std::string();
}

std::string tArgParser::ParseCommandLine() {
    tStrings args;
    for (int i = 1; i <= pc::ParamCount(); i++) args.push_back(pc::ParamStr(i));
    return ParseCommandLine(args);
}

std::string tArgParser::ParseCommandLine(const tStrings& args) {
    helpAsked_ = false;
    showAll_ = false;
    warnings_.clear();
    positional_.clear();
    // Clearing what an earlier parse left makes repeated calls start afresh; declarations, legacy
    // names and sources stay.
    for (tArgDef& d : defs_) {
        ResetToDefault(d);
        d.given = false;
        d.fromFile = false;
        d.where.clear();
    }
    for (const tConfigSource& src : sources_) ReadSource(src);
    std::string err = ReadEnvironment();
    // The arguments are not read after this error, so a --help among them goes unnoticed.
    if (!err.empty()) return err;
    return ReadArguments(args);
}

// ---- help ----

std::string tArgParser::SwitchText(const tArgDef& d) const {
    std::string s = "  --" + d.name;
    if (d.shortLetter) s += std::string(", -") + d.shortLetter;
    return s;
}

std::string tArgParser::DefaultText(const tArgDef& d) const {
    switch (d.kind) {
        // Flags ignore showDefault and show "off" when they have no default word.
        case akFlag: return d.defaultText.empty() ? "off" : d.defaultText;
        case akText: return d.showDefault ? d.defaultText : std::string();
        case akInt: return d.showDefault ? std::to_string(d.defaultInt) : std::string();
    }
    return std::string();
}

// Builds the help as lines of a left part, a help text and a colour, leaving wrapping and paging
// to PrintHelp.
tHelpLines tArgParser::HelpLines(bool showAll) const {
    tHelpLines out;
    std::string title = programName_;
    if (!tagline_.empty()) title = UpperCase(programName_) + " " + tagline_;
    else if (!description_.empty()) title = programName_ + " -- " + description_;
    out.push_back({title, "", 10});
    out.push_back({"usage: " + (usage_.empty() ? programName_ + " [switches]" : usage_), "", 7});
    if (!showAll) {
        out.push_back({"see --help for full args list", "", 7});
        return out;
    }

    const std::string helpSwitch = "  --help, -h";
    size_t nameWidth = helpSwitch.size(), defaultWidth = 0;
    for (const tArgDef& d : defs_) {
        if (d.hidden) continue;
        // A switch text of 30 characters counts as 24 here; the help switch sets the least width,
        // 12.
        nameWidth = std::max(nameWidth, std::min(SwitchText(d).size(), kNameColumnMax));
        defaultWidth = std::max(defaultWidth, std::min(DefaultText(d).size(), kDefaultColumnMax));
    }
    auto column = [](const std::string& s, size_t width) {
        return PadRight(s, static_cast<int>(width)) + " ";
    };
    auto switchLine = [&](const tArgDef& d) {
        out.push_back({column(SwitchText(d), nameWidth) + column(DefaultText(d), defaultWidth), d.help, 7});
    };

    out.push_back({"", "", 7});
    // Switches outside a section come first, then the built-in help line, which is made by hand
    // because it has no entry in defs_.
    for (const tArgDef& d : defs_)
        if (d.section < 0 && !d.hidden) switchLine(d);
    out.push_back({column(helpSwitch, nameWidth) + column("", defaultWidth), "this text", 7});
    for (size_t s = 0; s < sections_.size(); s++) {
        out.push_back({"", "", 7});
        out.push_back({sections_[s], "", 15});
        for (const tArgDef& d : defs_)
            if (d.section == static_cast<int32_t>(s) && !d.hidden) switchLine(d);
    }
    return out;
}

namespace {

// The help text cut at blanks into pieces of at most width characters.
tStrings WrapWords(const std::string& text, size_t width) {
    // The width must be above zero, or the loop that cuts long words would never end; PrintHelp
    // passes at least 20.
    tStrings out;
    std::string line;
    for (const std::string& word : SplitWords(text)) {
        std::string w = word;
        // A word of 45 characters at width 20 gives pieces of 20 and 20, and the last 5 start a
        // new line. The line in progress is stored first to keep the order.
        while (w.size() > width) {
            if (!line.empty()) {
                out.push_back(line);
                line.clear();
            }
            out.push_back(w.substr(0, width));
            w = w.substr(width);
        }
        if (line.empty()) line = w;
        else if (line.size() + 1 + w.size() <= width) line += " " + w;
        else {
            out.push_back(line);
            line = w;
        }
    }
    // Empty text still gives one empty piece, so PrintHelp can use first[0] without a test.
    if (!line.empty() || out.empty()) out.push_back(line);
    return out;
}

}  // namespace

void tArgParser::PrintHelp(bool showAll) const {
    int columns = pc::PeekW(pc::kBdaColumns);
    if (columns < 40 || columns > 255) columns = 80;
    // The stored value is the index of the last row, so 24 means 25 rows.
    int rows = pc::PeekB(pc::kBdaLastRow) + 1;
    if (rows < 2 || rows > 100) rows = 25;
    // A full line would move the cursor on by itself, so lines stop one short of the edge.
    size_t width = static_cast<size_t>(columns - 1);
    // Without an interactive console there is no waiting for a key.
    bool paging = helpPager && pc::crt::Interactive();
    int shown = 0;
    uint8_t oldAttr = pc::crt::TextAttr();

    auto emit = [&](const std::string& text, uint8_t colour) -> bool {
        // One row is kept for the prompt: 25 rows show 24 lines at a time. Testing before writing
        // avoids a prompt after the last line.
        if (paging && shown >= rows - 1) {
            pc::crt::TextColor(15);
            pc::crt::Write("-- more --");
            int key = pc::crt::ReadKey();
            if (key == 0) pc::crt::ReadKey();  // an extended key's second byte
            // Ten blanks cover the ten characters of the prompt.
            pc::crt::Write("\r" + std::string(10, ' ') + "\r");
            shown = 0;
            // Q, Escape, Ctrl+C or a negative key code ends the help; any other key shows the next
            // page.
            if (key == 'q' || key == 'Q' || key == 27 || key == 3 || key < 0) return false;
        }
        pc::crt::TextColor(colour);
        pc::crt::WriteLn(text);
        shown++;
        return true;
    };

    tHelpLines lines = HelpLines(showAll);
    // The help column: switch lines whose left part overflows still wrap to it.
    size_t helpColumn = 0;
    // The shortest left part is the normal column, since the help switch's own line never
    // overflows. At the widest it is 24 + 1 + 10 + 1 = 36.
    for (const tHelpLine& l : lines)
        if (!l.right.empty() && (helpColumn == 0 || l.left.size() < helpColumn)) helpColumn = l.left.size();
    for (const tHelpLine& l : lines) {
        bool more = true;
        if (l.right.empty()) {
            more = emit(l.left, l.colour);
        } else {
            size_t indent = helpColumn;
            // The comparison comes before the subtraction because the sizes are unsigned and would
            // wrap round. With 80 columns and an indent of 36, the room is 79 - 36 = 43.
            size_t room = width > indent + 20 ? width - indent : 20;
            // The first piece fits beside the left part, the rest under the help column.
            size_t firstRoom = width > l.left.size() + 20 ? width - l.left.size() : 20;
            tStrings first = WrapWords(l.right, firstRoom);
            std::string rest;
            // The remaining pieces were cut for the first line's room, so they are joined and
            // wrapped again for the help column.
            for (size_t i = 1; i < first.size(); i++) rest += (rest.empty() ? "" : " ") + first[i];
            more = emit(l.left + first[0], l.colour);
            if (!rest.empty())
                for (const std::string& part : WrapWords(rest, room)) {
                    if (!more) break;
                    more = emit(std::string(indent, ' ') + part, l.colour);
                }
        }
        if (!more) break;
    }
    // Reached after an early stop as well, so the caller's colours come back either way.
    pc::crt::SetTextAttr(oldAttr);
}
