/*
 * Turns the lines of a track description into a filled tTrackDesc, or throws std::runtime_error
 * naming the source and line. ParseTrackDesc cuts comments, splits what is left into words and
 * hands each non-empty line to tParser::Take. Take writes settings straight into the description
 * and appends route nodes and placed items in the order they are read. The parser holds a
 * reference to that description, and its error text reads the source name from it, so the source
 * is set before parsing starts.
 */
#include "tools/trackdesc.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace tools {

namespace {

struct tLine {
    // The directive comes first. Take and the value readers use words[0] unchecked, so a line
    // without words must not reach them.
    std::vector<std::string> words;
    int32_t number = 0;
};

// Words split at blanks; a double-quoted text is one word (without its quotes).
std::vector<std::string> Words(const std::string& text, bool& quotedOk) {
    std::vector<std::string> out;
    quotedOk = true;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            i++;
            continue;
        }
        if (text[i] == '"') {
            size_t close = text.find('"', i + 1);
            if (close == std::string::npos) {
                quotedOk = false;
                return out;
            }
            // The opening quote stays as a marker, so Quoted can tell a text from a bare word:
            // "Oak Hill" is stored with its first quote and without its last.
            out.push_back("\"" + text.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        // A bare word ends at a blank and nowhere else, so a quote in the middle of a word is an
        // ordinary character.
        size_t end = text.find_first_of(" \t", i);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

class tParser {
public:
    explicit tParser(tTrackDesc& d) : d_(d) {}

    [[noreturn]] void Fail(const tLine& l, const std::string& what) const {
        std::ostringstream s;
        s << d_.source << ":" << l.number << ": " << what;
        throw std::runtime_error(s.str());
    }

    float Number(const tLine& l, size_t i) const {
        if (i >= l.words.size()) Fail(l, l.words[0] + " needs more values");
        const std::string& w = l.words[i];
        char* end = nullptr;
        float v = std::strtof(w.c_str(), &end);
        // strtof stops at the first character it can't use, so 12px leaves end at the p and is
        // refused. An empty word would leave end on the terminating zero, hence the separate test.
        if (w.empty() || *end != 0) Fail(l, "\"" + w + "\" is not a number");
        return v;
    }

    int32_t Whole(const tLine& l, size_t i) const {
        float v = Number(l, i);
        // 2.5 truncates to 2, which differs from the value read, and is refused; 3.0 passes as 3.
        if (v != static_cast<float>(static_cast<int32_t>(v))) Fail(l, "\"" + l.words[i] + "\" is not a whole number");
        return static_cast<int32_t>(v);
    }

    std::string Quoted(const tLine& l, size_t i) const {
        // The marker left by Words is required here and dropped below. An empty text is accepted
        // and gives an empty string.
        if (i >= l.words.size() || l.words[i].empty() || l.words[i][0] != '"') Fail(l, l.words[0] + " wants a \"text\"");
        return l.words[i].substr(1);
    }

    int32_t Side(const tLine& l, size_t i) const {
        if (i >= l.words.size()) Fail(l, l.words[0] + " needs a side");
        // As seen on the picture, whose rows run downwards: the world's left is the picture's right.
        if (l.words[i] == "left") return -1;
        if (l.words[i] == "right") return 1;
        Fail(l, "\"" + l.words[i] + "\" is not left or right");
    }

    // The count includes the directive itself, so a directive with four values passes 5; the
    // message subtracts one again.
    void Expect(const tLine& l, size_t count) const {
        if (l.words.size() != count)
            Fail(l, l.words[0] + " takes " + std::to_string(count - 1) + " values, not " +
                        std::to_string(l.words.size() - 1));
    }

    // Settings leave the item's values and kind empty, nodes return early, and the other
    // directives fill the item, which is appended at the end.
    void Take(const tLine& l) {
        const std::string& w = l.words[0];
        tDescItem item;
        item.what = w;
        item.line = l.number;
        // Directives of the form: word [kind] numbers... [side] numbers...
        auto numbers = [&](size_t from, size_t count) {
            // Values are packed without the kind and the side: a trap ends with from, to and width
            // at indices 0, 1 and 2, and its side in item.side.
            for (size_t i = from; i < from + count; i++) item.values.push_back(Number(l, i));
        };
        if (w == "track") {
            Expect(l, 3);
            d_.name = l.words[1];
            d_.display = Quoted(l, 2);
            // The map files add a letter, as in <name>h.p37, so a name of 7 characters gives 8
            // before the dot.
            if (d_.name.empty() || d_.name.size() > 7) Fail(l, "a track's base name is 1 to 7 characters");
        } else if (w == "picture") {
            Expect(l, 3);
            d_.width = Whole(l, 1);
            d_.height = Whole(l, 2);
        } else if (w == "laps") {
            Expect(l, 2);
            d_.laps = Whole(l, 1);
        } else if (w == "reflap") {
            Expect(l, 2);
            d_.refLap = Whole(l, 1);
        } else if (w == "aipar") {
            Expect(l, 2);
            d_.aiPar = Whole(l, 1);
        } else if (w == "song") {
            Expect(l, 2);
            d_.song = Quoted(l, 1);
        } else if (w == "theme") {
            Expect(l, 2);
            d_.theme = Quoted(l, 1);
        } else if (w == "zero") {
            Expect(l, 2);
            d_.zero = Whole(l, 1);
        } else if (w == "seed") {
            Expect(l, 2);
            d_.seed = static_cast<uint32_t>(Whole(l, 1));
        } else if (w == "land") {
            Expect(l, 5);
            d_.landKind = l.words[1];
            d_.landHeight = Number(l, 2);
            d_.hills = Number(l, 3);
            d_.hillWave = Number(l, 4);
        } else if (w == "kerbs") {
            Expect(l, 2);
            d_.kerbCurve = Number(l, 1);
        } else if (w == "node") {
            // The directive word counts too: 4 words leave the raise at 0, 5 words give it.
            if (l.words.size() != 4 && l.words.size() != 5) Fail(l, "node takes u v halfwidth [raise]");
            tDescNode n;
            n.u = Number(l, 1);
            n.v = Number(l, 2);
            n.halfWidth = Number(l, 3);
            n.raise = l.words.size() == 5 ? Number(l, 4) : 0;
            d_.nodes.push_back(n);
            // Nodes have their own list, so the item code below is not wanted for them.
            return;
        } else if (w == "jump" || w == "ford") {
            Expect(l, 4);
            numbers(1, 3);
        } else if (w == "patch") {
            Expect(l, 6);
            item.kind = l.words[1];
            numbers(2, 4);
        } else if (w == "trap") {
            Expect(l, 6);
            item.kind = l.words[1];
            numbers(2, 2);
            item.side = Side(l, 4);
            numbers(5, 1);
        } else if (w == "road") {
            Expect(l, 4);
            item.kind = l.words[1];
            numbers(2, 2);
        } else if (w == "wall" || w == "fence") {
            Expect(l, 6);
            numbers(1, 2);
            item.side = Side(l, 3);
            numbers(4, 2);
        } else if (w == "tyres" || w == "sign" || w == "stand") {
            // After the place and the side a sign has three more numbers and the others two, which
            // is what want - 3 gives.
            size_t want = w == "sign" ? 6 : 5;
            Expect(l, want);
            numbers(1, 1);
            item.side = Side(l, 2);
            numbers(3, want - 3);
        } else if (w == "check") {
            if (l.words.size() < 2) Fail(l, "check takes the places of the checkpoints");
            numbers(1, l.words.size() - 1);
        } else if (w == "trees" || w == "rocks") {
            Expect(l, 3);
            numbers(1, 2);
        } else if (w == "wood") {
            Expect(l, 5);
            numbers(1, 4);
        } else if (w == "house") {
            Expect(l, 7);
            numbers(1, 6);
        } else if (w == "prop") {
            Expect(l, 5);
            item.kind = l.words[1];
            numbers(2, 3);
        } else {
            // An unknown word stops the parse, so a misspelt directive can't be dropped silently.
            Fail(l, "\"" + w + "\" is not a directive of a track description");
        }
        // The position in this list becomes the tDescWhat value, so both must keep the same order.
        // A new placed directive needs an entry here, one in the enum and a branch above.
        static const char* const kCodes[] = {"jump",  "ford",  "patch", "trap",  "road",  "wall",  "fence", "tyres",
                                             "sign",  "stand", "check", "trees", "rocks", "wood",  "house", "prop"};
        for (size_t k = 0; k < sizeof(kCodes) / sizeof(kCodes[0]); k++)
            if (w == kCodes[k]) item.code = static_cast<tDescWhat>(k);
        // A setting such as laps has neither values nor a kind by now, and so adds no item.
        if (!item.values.empty() || !item.kind.empty()) d_.items.push_back(item);
    }

private:
    tTrackDesc& d_;
};

}  // namespace

tTrackDesc ParseTrackDesc(const std::vector<std::string>& lines, const std::string& source) {
    tTrackDesc d;
    d.source = source;
    tParser parser(d);
    for (size_t i = 0; i < lines.size(); i++) {
        std::string text = lines[i];
        // Comments are cut before quotes are looked at, so a # inside a quoted text also starts a
        // comment.
        size_t hash = text.find('#');
        if (hash != std::string::npos) text = text.substr(0, hash);
        tLine l;
        l.number = static_cast<int32_t>(i + 1);
        bool quotedOk = true;
        l.words = Words(text, quotedOk);
        if (!quotedOk) parser.Fail(l, "a text's closing quote is missing");
        if (l.words.empty()) continue;
        parser.Take(l);
    }
    tLine end;
    // Faults of the whole description have no line of their own and are reported at the last one.
    end.number = static_cast<int32_t>(lines.size());
    if (d.name.empty()) parser.Fail(end, "the description names no track");
    if (d.nodes.size() < 4) parser.Fail(end, "a route needs at least 4 nodes");
    return d;
}

}  // namespace tools
