/*
 * Turns a tune's text lines into a song for the X37 writer, synthesising a wave for each
 * instrument line. BuildTune walks the lines once and chooses by the first word. A channel line
 * goes through Unroll, which expands repeat groups, and then Cell, which packs each token; an
 * instrument line goes through Instrument, which ends in TuneSample. A tContext passes the source
 * name and line number to the helpers, so a mistake throws with its place. Order names and
 * instrument numbers are checked after the last line, so both may be used before they are defined.
 */
#include "tools/x37text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tools/soundsynth.h"

namespace tools {

namespace {

constexpr double kMiddleC = 261.6255653;
constexpr double kAmigaRate = 3546895.0 / 428;  // the rate of note 49 at fine tune 0

// BuildTune moves the line on as it reads and the helpers take the context by const reference, so
// Fail reports the line being read at that moment. Fail never returns, so code after a failed test
// may rely on the test having passed.
struct tContext {
    std::string source;
    int line = 0;
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error(source + ":" + std::to_string(line) + ": " + what);
    }
};

std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

// Base ten, with the whole string used and both ends of the range allowed. The empty string needs
// its own test, because strtol gives 0 for it with nothing left over. A value too big for long
// comes back as the type's limit, which the range test refuses.
int Number(const tContext& c, const std::string& s, int lo, int hi) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < lo || v > hi) c.Fail("\"" + s + "\" is not a number in " + std::to_string(lo) + ".." + std::to_string(hi));
    return static_cast<int>(v);
}

// The length is tested because callers pass a substr of two, which comes back shorter when the
// token ends early.
int Hex(const tContext& c, const std::string& s) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 16);
    if (s.size() != 2 || *end) c.Fail("\"" + s + "\" is not two hex digits");
    return static_cast<int>(v);
}

// Tokens with the repeat groups unrolled.
std::vector<std::string> Unroll(const tContext& c, const std::vector<std::string>& words, size_t& at, bool inGroup) {
    // The position is shared by reference between nested calls, so each level goes on where the
    // inner one stopped. Counts multiply: "[ [ C-4 . ]*2 D-4 ]*3" gives (2 * 2 + 1) * 3 = 15
    // tokens.
    std::vector<std::string> out;
    while (at < words.size()) {
        const std::string& w = words[at++];
        if (w == "|") continue;
        if (w == "[") {
            std::vector<std::string> inner = Unroll(c, words, at, true);
            int times = 1;
            if (at < words.size() && words[at].rfind("]*", 0) == 0) times = Number(c, words[at++].substr(2), 1, 256);
            else c.Fail("a group must end with ]*N");
            for (int i = 0; i < times; i++) out.insert(out.end(), inner.begin(), inner.end());
            continue;
        }
        if (w.rfind("]*", 0) == 0) {
            if (!inGroup) c.Fail("a ]*N without its [");
            // Step back onto the ]*N, so that the call that opened the group can read its count.
            at--;
            return out;
        }
        out.push_back(w);
    }
    if (inGroup) c.Fail("a [ without its ]*N");
    return out;
}

// Each name takes two characters of the table, so its place s is the semitone. The octave digit
// adds twelves and numbering starts at 1: C-4 is 4 * 12 + 0 + 1 = 49 and F#2 is 2 * 12 + 6 + 1 =
// 31.
int NoteNumber(const tContext& c, const std::string& t) {
    static const char* const kNames = "C-C#D-D#E-F-F#G-G#A-A#B-";
    if (t.size() != 3 || !std::isdigit(static_cast<unsigned char>(t[2]))) c.Fail("\"" + t + "\" is not a note");
    std::string name = t.substr(0, 2);
    std::string all = kNames;
    for (int s = 0; s < 12; s++)
        if (all.substr(size_t(2 * s), 2) == name) return (t[2] - '0') * 12 + s + 1;
    c.Fail("\"" + t + "\" is not a note");
}

// A token is a note part and then its suffixes, read left to right, so a later suffix for the same
// field replaces an earlier one. "C-4@3v32:A0F" gives note 49, instrument 3, volume 0x30, effect
// 10 and parameter 15.
tX37Cell Cell(const tContext& c, const std::string& token, uint8_t defaultInstrument) {
    tX37Cell cell;
    if (token == ".") return cell;
    size_t at = 0;
    if (token[0] == '^') {
        cell.note = kX37KeyOff;
        at = 1;
    } else if (token[0] == '-') {
        at = 1;
    } else {
        cell.note = static_cast<uint8_t>(NoteNumber(c, token.substr(0, 3)));
        // Only a real note takes the channel's instrument; a key off or a "-" gets one only from
        // its own @I.
        cell.instrument = defaultInstrument;
        at = 3;
    }
    while (at < token.size()) {
        char k = token[at++];
        // The digit run matters only to @ and v; the other suffixes have a fixed width and move
        // the position themselves.
        size_t end = at;
        while (end < token.size() && std::isdigit(static_cast<unsigned char>(token[end]))) end++;
        if (k == '@' || k == 'v') {
            std::string digits = token.substr(at, end - at);
            // A volume is stored as 0x10 plus the level, so v0 becomes 0x10 and v64 becomes 0x50,
            // the same byte as ~50.
            int v = Number(c, digits, k == '@' ? 1 : 0, k == '@' ? 255 : 64);
            if (k == '@') cell.instrument = static_cast<uint8_t>(v);
            else cell.volume = static_cast<uint8_t>(0x10 + v);
            at = end;
        } else if (k == '~') {
            cell.volume = static_cast<uint8_t>(Hex(c, token.substr(at, 2)));
            at += 2;
        } else if (k == ':') {
            // Three characters must be left before the letter and its two digits are read.
            if (at + 3 > token.size()) c.Fail("an effect is a letter and two hex digits: \"" + token + "\"");
            char e = static_cast<char>(std::toupper(static_cast<unsigned char>(token[at])));
            // Letters go on after the digits, so A is 10 and F is 15, in either case. The test for
            // a valid letter follows the sum, but Fail throws before the cell can be returned.
            cell.effect = static_cast<uint8_t>(std::isdigit(static_cast<unsigned char>(e)) ? e - '0' : e - 'A' + 10);
            if (!std::isalnum(static_cast<unsigned char>(e))) c.Fail("\"" + token + "\" has no effect letter");
            cell.param = static_cast<uint8_t>(Hex(c, token.substr(at + 1, 2)));
            at += 3;
        } else {
            c.Fail("\"" + token + "\" is not a cell");
        }
    }
    return cell;
}

// Relative note and fine tune for a sample of this pitch at this rate to sound C-4 on note 49.
void TuneSample(uint8_t mode, double pitchHz, double rate, int transpose, tX37Sample& s) {
    // This mode sets only the fine tune and leaves the relative note alone. The cents tell how far
    // the sample, played at kAmigaRate, lies from middle C; a step is 12.5 cents and is stored
    // times 16. A sample 25 cents flat gives 2 steps, stored as 32. The clamp to -8..7 steps keeps
    // the stored value in -128..112.
    if (mode == pmAmiga) {
        double cents = 1200 * std::log2(kMiddleC / (pitchHz * kAmigaRate / rate)) + 100 * transpose;
        int fine = std::clamp(int(std::lround(cents / 12.5)), -8, 7);
        s.fineTune = static_cast<int8_t>(fine * 16);
        return;
    }
    // The rate at which the sample must run to sound middle C, counted in semitones from 8363 Hz.
    // The nearest whole number becomes the relative note and the rest the fine tune, in 128ths. A
    // middle C wave made at 22050 Hz lies 16.78 semitones up, which gives relative note 17 and
    // fine tune -28.
    double playRate = rate * kMiddleC / pitchHz;
    double semis = 12 * std::log2(playRate / 8363.0) + transpose;
    int rel = int(std::lround(semis));
    int fine = int(std::lround((semis - rel) * 128));
    s.relativeNote = static_cast<int8_t>(rel);
    s.fineTune = static_cast<int8_t>(std::clamp(fine, -128, 127));
}

// Takes the whole split line: keyword, number, kind, then key=value words from index 3. The caller
// must make sure that w[2] exists. Words are split at spaces, so a value cannot hold one.
std::unique_ptr<tX37Instrument> Instrument(const tContext& c, uint8_t mode, const std::vector<std::string>& w) {
    auto inst = std::make_unique<tX37Instrument>();
    const std::string kind = w[2];
    inst->name = kind;
    // A given length is clamped to 0.01..4 seconds; text that is no number reads as 0 with atof
    // and so becomes 0.01.
    double seconds = 0.5;
    int volume = 64, pan = 128, transpose = 0;
    int loopA = -1, loopB = -1, sustain = -1;
    std::vector<std::pair<int, int>> env;
    for (size_t i = 3; i < w.size(); i++) {
        std::string key, value;
        size_t eq = w[i].find('=');
        if (eq == std::string::npos) c.Fail("\"" + w[i] + "\" is not key=value");
        key = w[i].substr(0, eq);
        value = w[i].substr(eq + 1);
        if (key == "volume") volume = Number(c, value, 0, 64);
        else if (key == "pan") pan = Number(c, value, 0, 255);
        else if (key == "transpose") transpose = Number(c, value, -48, 48);
        else if (key == "fadeout") inst->fadeOut = static_cast<uint16_t>(Number(c, value, 0, 65535));
        else if (key == "sustain") sustain = Number(c, value, 0, 11);
        else if (key == "length") seconds = std::clamp(std::atof(value.c_str()), 0.01, 4.0);
        else if (key == "name") inst->name = value.substr(0, 22);
        else if (key == "loop") {
            // The first dash splits the pair, so a negative first point leaves an empty string,
            // which Number refuses.
            size_t dash = value.find('-');
            if (dash == std::string::npos) c.Fail("loop=A-B");
            loopA = Number(c, value.substr(0, dash), 0, 11);
            loopB = Number(c, value.substr(dash + 1), 0, 11);
        } else if (key == "env") {
            std::istringstream in(value);
            for (std::string p; std::getline(in, p, ',');) {
                size_t colon = p.find(':');
                if (colon == std::string::npos) c.Fail("env points are TICK:VALUE");
                env.push_back({Number(c, p.substr(0, colon), 0, 65535), Number(c, p.substr(colon + 1), 0, 64)});
            }
        } else if (key == "vibrato") {
            int v[4] = {};
            std::istringstream in(value);
            std::string p;
            for (int k = 0; k < 4; k++) {
                if (!std::getline(in, p, ',')) c.Fail("vibrato=TYPE,SWEEP,DEPTH,RATE");
                v[k] = Number(c, p, 0, 255);
            }
            // Only the low two bits of the type are kept, so 5 becomes 1.
            inst->vibratoType = static_cast<uint8_t>(v[0] & 3), inst->vibratoSweep = static_cast<uint8_t>(v[1]);
            inst->vibratoDepth = static_cast<uint8_t>(v[2]), inst->vibratoRate = static_cast<uint8_t>(v[3]);
        } else {
            c.Fail("unknown instrument key \"" + key + "\"");
        }
    }
    // These checks wait until the whole line is read, since sustain and loop may stand before env.
    // The size test must come before the copy, which writes a tick and a value for each point.
    if (env.size() > kX37EnvelopePoints) c.Fail("at most 12 envelope points");
    tX37Envelope& e = inst->volumeEnvelope;
    e.on = !env.empty();
    e.count = static_cast<uint8_t>(env.size());
    for (size_t i = 0; i < env.size(); i++) e.tick[i] = static_cast<uint16_t>(env[i].first), e.value[i] = static_cast<uint8_t>(env[i].second);
    // Points count from 0, so three points allow a sustain of 0 to 2; -1 means none was given.
    if (sustain >= 0) {
        if (sustain >= int(env.size())) c.Fail("the sustain point is past the envelope");
        e.sustain = true, e.sustainPoint = static_cast<uint8_t>(sustain);
    }
    if (loopA >= 0) {
        // Both ends are set together, so testing the end against the size and the start against
        // the end keeps both inside the envelope.
        if (loopB >= int(env.size()) || loopA > loopB) c.Fail("the loop is past the envelope");
        e.loop = true, e.loopStart = static_cast<uint8_t>(loopA), e.loopEnd = static_cast<uint8_t>(loopB);
    }
    // Amiga tuning sets no relative note that could bridge a gap in rate, so the wave is made at
    // the very rate note 49 plays at and the fine tune only has to correct its pitch.
    const double rate = mode == pmAmiga ? kAmigaRate : kSynthRate;
    tInstrumentWave wave;
    if (!SynthesiseInstrument(kind, rate, seconds, wave)) c.Fail("unknown instrument kind \"" + kind + "\"");
    auto s = std::make_unique<tX37Sample>();
    s->name = inst->name;
    s->data = wave.samples;
    s->length = static_cast<uint32_t>(wave.samples.size());
    s->loopType = wave.loopLength ? ltForward : ltNone;
    s->loopStart = wave.loopStart;
    s->loopLength = wave.loopLength;
    s->volume = static_cast<uint8_t>(volume);
    s->pan = static_cast<uint8_t>(pan);
    TuneSample(mode, wave.pitchHz, rate, transpose, *s);
    inst->samples.push_back(std::move(s));
    return inst;
}

}  // namespace

tTune BuildTune(const std::vector<std::string>& lines, const std::string& sourceName) {
    tTune tune;
    tune.song = std::make_unique<tX37Song>();
    tX37Song& song = *tune.song;
    for (int i = 0; i < kX37MaxChannels; i++) song.pan[i] = 128;
    // The count goes up before a line is read, so the first line is 1, and 0 is used for errors
    // about the tune as a whole.
    tContext c{sourceName, 0};
    std::map<std::string, size_t> patterns;
    std::vector<std::pair<std::string, int>> orderNames;  // with the line that gave them
    std::vector<std::pair<int, std::unique_ptr<tX37Instrument>>> instruments;
    // Points into song.patterns, whose push_back may move the elements, so it is set anew after
    // each push. It is null before the first pattern and after an order line, which makes a
    // channel line there an error.
    tX37Pattern* current = nullptr;
    bool channelsSet = false;
    for (const std::string& raw : lines) {
        c.line++;
        // A comment is a line that starts with "#" (sharps live inside the cells).
        std::string text = Trim(raw).rfind('#', 0) == 0 ? std::string() : raw;
        std::vector<std::string> w = Words(text);
        if (w.empty()) continue;
        const std::string& key = w[0];
        // n counts the keyword too, so need(3) asks for two values.
        auto need = [&](size_t n) {
            if (w.size() < n) c.Fail("\"" + key + "\" needs " + std::to_string(n - 1) + " values");
        };
        if (key == "ch") {
            if (!current) c.Fail("a channel line outside a pattern");
            // The first colon ends the head; the colons of effects come later and stay with the
            // cells.
            size_t colon = text.find(':');
            if (colon == std::string::npos) c.Fail("ch C [@I]: cells");
            std::vector<std::string> head = Words(text.substr(0, colon));
            int ch = Number(c, head.size() > 1 ? head[1] : "", 0, song.channels - 1);
            uint8_t inst = 0;
            if (head.size() > 2) {
                if (head[2][0] != '@') c.Fail("the channel's instrument is @I");
                inst = static_cast<uint8_t>(Number(c, head[2].substr(1), 1, 255));
            }
            std::string cellText = text.substr(colon + 1);
            std::string spaced;
            // Brackets get spaces so that Words splits them off, but none goes after the closing
            // one, which must keep its count: "[C-4 .]*2" becomes "[", "C-4", "." and "]*2".
            for (char ch2 : cellText) {
                if (ch2 == '[') spaced += " [ ";
                else if (ch2 == ']') spaced += " ]";
                else spaced += ch2;
            }
            std::vector<std::string> words = Words(spaced);
            size_t at = 0;
            std::vector<std::string> cells = Unroll(c, words, at, false);
            if (cells.size() > current->rows)
                c.Fail(std::to_string(cells.size()) + " cells in a pattern of " + std::to_string(current->rows) + " rows");
            // Cells lie channel by channel: with 64 rows, row 5 of channel 2 is at 2 * 64 + 5 =
            // 133. Rows past the given cells are cleared, so a channel copied by "from" is
            // replaced whole, not only where the line has cells.
            for (size_t r = 0; r < current->rows; r++)
                current->cells[size_t(ch) * current->rows + r] = r < cells.size() ? Cell(c, cells[r], inst) : tX37Cell{};
        } else if (key == "file") {
            need(2);
            tune.file = w[1];
        } else if (key == "title") {
            // Taken from the text and not from the words, so spaces inside the title stay as
            // written. The cut matches the 20-byte field in the file.
            song.name = Trim(text.substr(text.find("title") + 5)).substr(0, 20);
        } else if (key == "mode") {
            need(2);
            // Instrument lines use the mode as it stands when they are read, so the mode line must
            // come before them for their tuning to fit.
            song.mode = static_cast<uint8_t>(Number(c, w[1], 0, 2));
            if (song.mode == 1) c.Fail("mode 0 or 2");
        } else if (key == "channels") {
            need(2);
            song.channels = static_cast<uint8_t>(Number(c, w[1], 1, kX37MaxChannels));
            channelsSet = true;
        } else if (key == "speed") {
            need(2);
            song.speed = static_cast<uint8_t>(Number(c, w[1], 1, 31));
        } else if (key == "bpm") {
            need(2);
            song.bpm = static_cast<uint16_t>(Number(c, w[1], 32, 255));
        } else if (key == "restart") {
            need(2);
            song.restartPosition = static_cast<uint16_t>(Number(c, w[1], 0, 255));
        } else if (key == "coding") {
            need(2);
            if (w[1] == "lz4") tune.options.sampleCoding = xcLZ4;
            else if (w[1] == "la37") tune.options.sampleCoding = xcLA37;
            else if (w[1] == "stored") tune.options.sampleCoding = xcStored;
            else c.Fail("coding lz4, la37 or stored");
        } else if (key == "pan") {
            // Channels without a value keep the pan they had, 128 at first, and values past
            // kX37MaxChannels are ignored.
            for (size_t i = 1; i < w.size() && i <= kX37MaxChannels; i++) song.pan[i - 1] = static_cast<uint8_t>(Number(c, w[i], 0, 255));
        } else if (key == "instrument") {
            need(3);
            int n = Number(c, w[1], 1, 255);
            instruments.emplace_back(n, Instrument(c, song.mode, w));
        } else if (key == "pattern") {
            need(3);
            if (!channelsSet) c.Fail("channels before the patterns");
            if (patterns.count(w[1])) c.Fail("pattern \"" + w[1] + "\" twice");
            tX37Pattern p;
            p.rows = static_cast<uint16_t>(Number(c, w[2], 1, 256));
            p.channels = song.channels;
            p.cells.resize(size_t(p.rows) * song.channels);
            if (w.size() >= 5 && w[3] == "from") {
                auto base = patterns.find(w[4]);
                if (base == patterns.end()) c.Fail("pattern \"" + w[4] + "\" is not there yet");
                // This refers into song.patterns, so the cells are copied before the push below
                // can move them.
                const tX37Pattern& b = song.patterns[base->second];
                if (b.rows != p.rows) c.Fail("a pattern made from another has its rows");
                p.cells = b.cells;
            }
            // The size before the push is the index the new pattern will get.
            patterns[w[1]] = song.patterns.size();
            song.patterns.push_back(std::move(p));
            current = &song.patterns.back();
        } else if (key == "order") {
            // Several order lines add up to one list.
            for (size_t i = 1; i < w.size(); i++) orderNames.push_back({w[i], c.line});
            current = nullptr;
        } else {
            c.Fail("unknown line \"" + key + "\"");
        }
    }
    c.line = 0;
    if (tune.file.empty()) c.Fail("no file line");
    for (const auto& [n, line] : orderNames) {
        auto it = patterns.find(n);
        // Goes back to the order's own line, so that the error points there.
        c.line = line;
        if (it == patterns.end()) c.Fail("order names a pattern \"" + n + "\" that is not there");
        song.orders.push_back(static_cast<uint8_t>(it->second));
    }
    c.line = 0;
    // Instrument lines may come in any order. After the sort, place i must hold number i + 1,
    // which catches gaps and doubles alike: 1, 2, 2 fails at the third, where 3 is due.
    std::sort(instruments.begin(), instruments.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < instruments.size(); i++) {
        if (instruments[i].first != int(i) + 1) c.Fail("instruments are numbered 1, 2, 3 ... without gaps");
        song.instruments.push_back(std::move(instruments[i].second));
    }
    // Cells count instruments from 1, so the highest number allowed equals the size of the list;
    // 0, a cell without an instrument, passes.
    for (const tX37Pattern& p : song.patterns)
        for (const tX37Cell& cell : p.cells)
            if (cell.instrument > song.instruments.size()) c.Fail("a cell names instrument " + std::to_string(cell.instrument));
    return tune;
}

}  // namespace tools
