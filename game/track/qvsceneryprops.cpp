/*
 * Reads the live props of a scenery from text, animates them by a clock and draws them through
 * tScenery::DrawStanding. Read collects all sections first, then resolves them in order of need:
 * lines, kinds with their frames, loops and gestures, and last the instances, which refer to the
 * rest by index. SetClock works out each prop's visibility, frame and screen rectangle from the
 * absolute time, and Draw only uses those results. Load ties text and sheet together, since the
 * frame cells are checked against the sheet's size.
 */
#include "game/track/qvsceneryprops.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <map>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vep37.h"
#include "game/track/qvscenery.h"

namespace {

// Keys keep their order and may repeat; Value gives the first match. It returns an empty string
// for an absent key as well as for an empty value, so Has is there to tell the two apart.
struct tSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
    bool Has(const std::string& key) const {
        return std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
    }
    std::string Value(const std::string& key) const {
        for (const auto& k : keys)
            if (k.first == key) return k.second;
        return std::string();
    }
};

// Infinity and NaN are refused, so later sums on times and places start from finite numbers.
bool Number(const std::string& text, double& out) {
    const std::string t = Trim(text);
    return !t.empty() && TryStrToFloat(t, out) && std::isfinite(out);
}

// "x,y,w,h @x,y" (the offset may be left out); false when malformed.
bool ParseCell(const std::string& text, tLiveFrame& f) {
    // "10,20,16,24 @-8,-24" gives the cell 10,20 of size 16 by 24 with offset -8,-24; without the
    // second word the offset stays 0,0. f is written only when everything has passed.
    tStrings w = SplitWords(text);
    if (w.empty() || w.size() > 2) return false;
    std::string a, b, c, d, rest;
    int32_t v[6] = {};
    std::string cell = w[0];
    for (int32_t i = 0; i < 3; i++) {
        if (!SplitAt(cell, ',', a, rest) || !SceneryWhole(a, v[i])) return false;
        cell = rest;
    }
    // What is left after three commas must be one whole number, so a fifth value fails here.
    if (!SceneryWhole(cell, v[3])) return false;
    if (w.size() == 2) {
        if (w[1].size() < 2 || w[1][0] != '@' || !SplitAt(w[1].substr(1), ',', c, d) || !SceneryWhole(c, v[4]) || !SceneryWhole(d, v[5]))
            return false;
    }
    if (v[2] <= 0 || v[3] <= 0) return false;
    f = tLiveFrame{v[0], v[1], v[2], v[3], v[4], v[5]};
    return true;
}

}  // namespace

tSceneryLiveProps::~tSceneryLiveProps() = default;

// Each mistake raises through fail, so a returned object has passed every check. SetClock relies
// on that: paths have a point, loops have steps, and ticks and fps are above 0.
std::unique_ptr<tSceneryLiveProps> tSceneryLiveProps::Read(const std::string& file, const std::string& text,
                                                           int32_t sheetW, int32_t sheetH) {
    auto fail = [&](const std::string& message) { RaiseValueErrorF("live props: %s: %s", {file, message}); };
    // The sections in order, with their keys.
    std::vector<tSection> sections;
    // A nameless first section takes keys that come before any header, so sections.back() always
    // exists.
    sections.push_back(tSection{});
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = Trim(line);
        at = end == std::string::npos ? text.size() + 1 : end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            sections.push_back(tSection{LowerCase(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1))), {}});
            continue;
        }
        std::string key, value;
        if (!SplitAt(line, '=', key, value)) continue;
        sections.back().keys.emplace_back(LowerCase(Trim(key)), Trim(value));
    }
    auto p = std::unique_ptr<tSceneryLiveProps>(new tSceneryLiveProps());
    // Points into sections, which no longer grows from here on. If "[live]" is there more than
    // once, the last one counts.
    const tSection* live = nullptr;
    for (const tSection& s : sections)
        if (s.name == "live") live = &s;
    if (!live || !SceneryWhole(live->Value("fps"), p->fps_) || p->fps_ <= 0) fail("[live] fps wants a whole number of ticks a second");
    // Named lines: each a row; a name given twice in all the "[lines]" sections is a mistake.
    for (const tSection& s : sections) {
        if (s.name != "lines") continue;
        for (const auto& key : s.keys) {
            tLiveLine line{key.first, 0};
            if (line.name.empty()) fail("[lines] has a row with no name");
            if (std::any_of(p->lines_.begin(), p->lines_.end(), [&](const tLiveLine& l) { return l.name == line.name; }))
                fail("line " + line.name + " is there twice");
            if (!SceneryWhole(key.second, line.row)) fail("line " + line.name + " wants a row");
            p->lines_.push_back(line);
        }
    }
    // Kinds: the sections with frames.
    std::map<std::string, int32_t> kindOf;
    // Any section with a "frames" key is a kind unless its name is reserved. Its cells are read
    // from f0, f1 and so on, one for each frame name, and each must lie wholly within the sheet.
    for (const tSection& s : sections) {
        if (!s.Has("frames") || s.name == "live" || s.name == "lines" || StartsWith(s.name, "instance.")) continue;
        if (kindOf.count(s.name)) fail("[" + s.name + "] is there twice");
        tLiveKind k;
        k.name = s.name;
        k.frameNames = SplitWords(s.Value("frames"));
        if (k.frameNames.empty()) fail("[" + s.name + "] names no frames");
        for (int32_t f = 0; f < int32_t(k.frameNames.size()); f++) {
            tLiveFrame cell;
            const bool ok = ParseCell(s.Value(Format("f%d", {f})), cell);
            if (!ok || cell.x < 0 || cell.y < 0 || cell.x + cell.w > sheetW || cell.y + cell.h > sheetH)
                fail(Format("[%s] f%d wants x,y,w,h @x,y, a cell of the sheet", {s.name, f}));
            k.frames.push_back(cell);
        }
        kindOf[s.name] = int32_t(p->kinds_.size());
        p->kinds_.push_back(std::move(k));
    }
    // Steps "frame:ticks" of a kind.
    auto steps = [&](const tLiveKind& k, const std::string& section, const std::string& text) {
        std::vector<tLiveStep> out;
        for (const std::string& item : SplitWords(text)) {
            std::string name, ticks;
            int32_t t = 0;
            auto f = std::find(k.frameNames.begin(), k.frameNames.end(), SplitAt(item, ':', name, ticks) ? name : "");
            if (f == k.frameNames.end() || !SceneryWhole(ticks, t) || t <= 0)
                fail(Format("[%s] step \"%s\" wants one of its frames and ticks", {section, item}));
            out.push_back(tLiveStep{int32_t(f - k.frameNames.begin()), t});
        }
        if (out.empty()) fail("[" + section + "] has no steps");
        return out;
    };
    // A pass of its own after all kinds are known, so a gesture's section may stand before its
    // kind's in the text. A gesture "wave" of kind "man" is the section "[man.gesture.wave]", and
    // it must have a "seq".
    for (tLiveKind& k : p->kinds_)
        for (const tSection& s : sections) {
            if (s.name == k.name && s.Has("seq")) k.loop = steps(k, s.name, s.Value("seq"));
            const std::string prefix = k.name + ".gesture.";
            if (StartsWith(s.name, prefix) && s.name.size() > prefix.size())
                k.gestures.push_back(tLiveGesture{s.name.substr(prefix.size()), steps(k, s.name, s.Value("seq"))});
        }
    // Instances, numbered from 0 with none left out.
    std::map<int32_t, const tSection*> numbered;
    bool numbering = true;
    for (const tSection& s : sections) {
        if (!StartsWith(s.name, "instance.")) continue;
        int32_t n = 0;
        // 9 is the length of "instance.". "instance.1" and "instance.01" are both number 1 and so
        // count as a repeat.
        if (!SceneryWhole(s.name.substr(9), n) || n < 0 || numbered.count(n)) numbering = false;
        else numbered[n] = &s;
    }
    // With no repeats and none below 0, the numbers are complete exactly when the highest is one
    // less than the count: 0, 1, 3 has highest 3 but count 3, and fails.
    if (!numbering || (!numbered.empty() && numbered.rbegin()->first != int32_t(numbered.size()) - 1))
        fail("its instances are not numbered from 0 with none left out");
    for (const auto& [n, sp] : numbered) {
        const tSection& s = *sp;
        const std::string head = "[" + s.name + "]";
        tSceneryLiveProp prop;
        auto k = kindOf.find(LowerCase(s.Value("kind")));
        if (k == kindOf.end()) fail(head + " is a kind with no section of frames");
        prop.kind = k->second;
        const tLiveKind& kind = p->kinds_[size_t(prop.kind)];
        const bool hasFrame = s.Has("frame"), hasLoop = s.Has("loop");
        // Exactly one of the two keys must be there; both or neither is a mistake.
        bool ok = hasFrame != hasLoop;
        if (ok && hasFrame) {
            auto f = std::find(kind.frameNames.begin(), kind.frameNames.end(), s.Value("frame"));
            ok = f != kind.frameNames.end();
            prop.still = int32_t(f - kind.frameNames.begin());
        } else if (ok) {
            const std::string loop = LowerCase(s.Value("loop"));
            if (loop == "seq") ok = !kind.loop.empty();
            else {
                prop.gesture = -1;
                // Runs through to the end, so of two gestures with the same name the later one is
                // used.
                for (int32_t g = 0; g < int32_t(kind.gestures.size()); g++)
                    if (kind.gestures[size_t(g)].name == loop) prop.gesture = g;
                ok = prop.gesture >= 0;
            }
        }
        if (!ok) fail(head + " wants a frame or a loop of its kind, one of them");
        // The ground: a row, or the name of a line.
        const std::string ground = LowerCase(s.Value("ground"));
        auto line = std::find_if(p->lines_.begin(), p->lines_.end(), [&](const tLiveLine& l) { return l.name == ground; });
        // Line names are tried before numbers, so a line whose name is itself a number takes
        // precedence.
        if (line != p->lines_.end()) prop.ground = line->row;
        else if (!SceneryWhole(ground, prop.ground)) fail(head + " ground wants a row");
        for (const std::string& point : SplitWords(s.Value("path"))) {
            std::string time, xy, x, y;
            tLivePoint pt;
            // Written as "not greater" so that equal times fail too. SetClock divides by the
            // difference of neighbouring times, which must therefore not be 0.
            if (!SplitAt(point, ':', time, xy) || !SplitAt(xy, ',', x, y) || !Number(time, pt.time) || !Number(x, pt.x) ||
                !Number(y, pt.y) || (!prop.path.empty() && !(pt.time > prop.path.back().time)))
                fail(Format("[%s] path point \"%s\" wants time:x,y, the times going up", {s.name, point}));
            prop.path.push_back(pt);
        }
        if (prop.path.empty()) fail(head + " has no path");
        const std::string period = s.Value("period"), start = s.Value("start");
        bool timing = (period.empty() || Number(period, prop.period)) && (start.empty() || Number(start, prop.start));
        // A period of 0 plays the path once; a longer one repeats it.
        if (timing && prop.period > 0) timing = prop.period >= prop.path.back().time && prop.start >= 0 && prop.start < prop.period;
        else if (timing) timing = prop.period == 0 && prop.start >= 0;
        if (!timing) fail(head + " wants a period no shorter than its path and a start within it");
        p->props_.push_back(std::move(prop));
    }
    InfoF("props: %d live, %d kinds, from %s", {int32_t(p->props_.size()), int32_t(p->kinds_.size()), file});
    // Gives every prop a valid frame and rectangle before a caller first sets the clock.
    p->SetClock(0);
    return p;
}

std::unique_ptr<tSceneryLiveProps> tSceneryLiveProps::Load(const std::string& folder) {
    const std::string dat = JoinPath(folder, "sl.dat"), sheet = JoinPath(folder, "sl.p37");
    std::string text;
    if (!ReadTextFileIfExists(dat, text)) Error(Format("Missing asset \"%s\".", {dat}));
    if (!FileExists(sheet)) Error(Format("Missing asset \"%s\".", {sheet}));
    std::unique_ptr<tPage> page = LoadP37File(sheet);
    // The size has to be read before the page is moved into the props below.
    std::unique_ptr<tSceneryLiveProps> p = Read(dat, text, page->width, page->height);
    p->SetSheet(std::move(page));
    return p;
}

void tSceneryLiveProps::SetSheet(std::unique_ptr<tPage> sheet) { sheet_ = std::move(sheet); }

// Depends only on the time given and keeps nothing from the call before, so the clock may jump or
// run backwards.
void tSceneryLiveProps::SetClock(double seconds) {
    for (tSceneryLiveProp& p : props_) {
        double t = p.start + seconds;
        // The floor brings negative times into the period as well. Start 8, period 10 and 5
        // seconds give t = 13, which wraps to 3.
        if (p.period > 0) t -= std::floor(t / p.period) * p.period;
        double x = p.path[0].x, y = p.path[0].y;
        p.visible = true;
        if (p.path.size() > 1) {
            // A path of several points shows its prop only between its first and last times, so a
            // period longer than the path leaves a hidden gap. A path of one point is always
            // visible.
            p.visible = t >= p.path.front().time && t <= p.path.back().time;
            for (size_t i = 1; i < p.path.size(); i++) {
                const tLivePoint &a = p.path[i - 1], &b = p.path[i];
                // Skips the stretches already over; the first one that ends at or after t is used.
                // From 0:10,100 to 4:30,100 at t = 1, f is 0.25 and x is 15.
                if (t > b.time) continue;
                const double f = std::clamp((t - a.time) / (b.time - a.time), 0.0, 1.0);
                x = a.x + (b.x - a.x) * f;
                y = a.y + (b.y - a.y) * f;
                break;
            }
        }
        const tLiveKind& kind = kinds_[size_t(p.kind)];
        if (p.still >= 0) p.frame = p.still;
        else {
            const std::vector<tLiveStep>& loop = p.gesture < 0 ? kind.loop : kind.gestures[size_t(p.gesture)].steps;
            int64_t total = 0;
            for (const tLiveStep& s : loop) total += s.ticks;
            // Uses the wrapped time, so the frames restart along with the path. At 10 ticks a
            // second with steps of 3 and 2, t = 0.95 gives tick 9, then 9 % 5 = 4; taking off the
            // first 3 leaves 1, which falls in the second step.
            int64_t n = int64_t(std::floor(double(fps_) * std::max(0.0, t))) % std::max<int64_t>(1, total);
            p.frame = loop.back().frame;
            for (const tLiveStep& s : loop) {
                if (n < s.ticks) {
                    p.frame = s.frame;
                    break;
                }
                n -= s.ticks;
            }
        }
        const tLiveFrame& cell = kind.frames[size_t(p.frame)];
        // Places are rounded to the nearest pixel, halves going up, before the cell's whole offset
        // is added.
        p.screen = tRect{int32_t(std::floor(x + 0.5)) + cell.offsetX, int32_t(std::floor(y + 0.5)) + cell.offsetY, cell.w, cell.h};
    }
}

std::vector<tRect> tSceneryLiveProps::Draw(const tScenery& scenery, tPage& target) const {
    std::vector<tRect> touched;
    if (!sheet_) return touched;
    // DrawStanding keeps the pixel already there when depths are equal, so drawing from the last
    // prop back lets the higher-numbered one win a tie.
    for (int32_t i = int32_t(props_.size()) - 1; i >= 0; i--) {
        const tSceneryLiveProp& p = props_[size_t(i)];
        if (!p.visible) continue;
        const tLiveFrame& cell = kinds_[size_t(p.kind)].frames[size_t(p.frame)];
        const tRect r = scenery.DrawStanding(target, *sheet_, p.screen, p.ground, tRect{cell.x, cell.y, cell.w, cell.h});
        // A prop wholly off the page gives an empty rectangle, which is left out, so the list may
        // be shorter than the number of visible props.
        if (!RectEmpty(r)) touched.push_back(r);
    }
    return touched;
}
