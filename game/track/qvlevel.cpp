/*
 * Reads a level description into a tLevel and stops with a message naming the section and item
 * when a value is missing or out of range. The text goes from the reader into key=value pairs,
 * then through typed getters or equal-length columns into the level's lists. The [level] section
 * must come first; the others may stand in any order, so whatever ties two sections together is
 * checked only at the end. ReadLevelLines takes the [line] sections alone from a reader, without
 * those final checks. Much of the code relies on ErrorF not returning.
 */
#include "game/track/qvlevel.h"

#include <climits>
#include <utility>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"

namespace {

// Takes an optional sign and then digits only; blanks, an empty text or a lone sign fail. On
// failure out keeps its old value, so callers must look at the result.
bool ParseWhole(const std::string& text, int32_t& out) {
    size_t i = 0, n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == n) return false;
    int64_t v = 0;
    for (; i < n; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // One more than INT32_MAX is let through because the sign is applied later: "-2147483648"
        // is accepted, while "2147483648" fails the range test below. Stopping here also keeps
        // long digit strings from overflowing v.
        if (v > int64_t(INT32_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// "[]" is a valid empty array, but an empty item is not: "[1,,2]" and "[1,2,]" both fail. After a
// failure out may hold the items before the bad one.
bool ParseWholeArray(const std::string& text, tInt32s& out) {
    out.clear();
    std::string t = Trim(text);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    std::string inner = Trim(t.substr(1, t.size() - 2));
    if (inner.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t comma = inner.find(',', start);
        std::string item = Trim(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        int32_t v;
        if (!ParseWhole(item, v)) return false;
        out.push_back(v);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// One section's key=value lines, in file order, with the label its messages begin with.
class tSectionValues {
public:
    tSectionValues(std::string label, std::vector<std::pair<std::string, std::string>> values)
        : label_(std::move(label)), values_(std::move(values)) {}

    const std::string& Label() const { return label_; }
    const std::vector<std::pair<std::string, std::string>>& Values() const { return values_; }

    // Tells only whether the key is present; its value may still be malformed.
    bool Has(const std::string& key) const { return Find(key) != nullptr; }

    const std::string& Get(const std::string& key) const {
        const std::string* v = Find(key);
        // The dereference below needs ErrorF not to return, as v is null here.
        if (!v) ErrorF("%s has no %s=", {label_, key});
        return *v;
    }

    int32_t Whole(const std::string& key) const { return WholeOf(key, Get(key)); }
    // The default stands in for a missing key only. A key that is present but malformed is still
    // an error.
    int32_t WholeOr(const std::string& key, int32_t def) const { return Has(key) ? Whole(key) : def; }

    int32_t WholeOf(const std::string& key, const std::string& value) const {
        int32_t v;
        if (!ParseWhole(value, v)) ErrorF("%s: %s=%s is not a whole number", {label_, key, value});
        return v;
    }

    tInt32s Array(const std::string& key) const { return ArrayOf(key, Get(key)); }
    // A missing key gives an empty array, the same result as "[]"; callers that care about the
    // difference have to ask Has.
    tInt32s ArrayOr(const std::string& key) const { return Has(key) ? Array(key) : tInt32s{}; }

    tInt32s ArrayOf(const std::string& key, const std::string& value) const {
        tInt32s v;
        if (!ParseWholeArray(value, v)) ErrorF("%s: %s=%s is not [n,...] of whole numbers", {label_, key, value});
        return v;
    }

    // Strips the outer quotes and does not treat escapes, so quotes inside the value stay as they
    // are. The length test keeps a lone quote from passing as both ends.
    std::string Quoted(const std::string& key) const {
        const std::string& v = Get(key);
        if (v.size() < 2 || v.front() != '"' || v.back() != '"') ErrorF("%s: %s must be \"quoted\"", {label_, key});
        return v.substr(1, v.size() - 2);
    }

    // Reads a list such as ["a", "b"] by walking from quote to quote, which lets a name contain
    // commas. An empty list is allowed, an empty name is not.
    tStrings Names(const std::string& key) const {
        std::string t = Trim(Get(key));
        if (t.size() < 2 || t.front() != '[' || t.back() != ']') ErrorF("%s: %s must be [..]", {label_, key});
        std::string inner = Trim(t.substr(1, t.size() - 2));
        tStrings names;
        size_t i = 0;
        while (i < inner.size()) {
            if (inner[i] != '"') ErrorF("%s: %s must be [..]", {label_, key});
            size_t close = inner.find('"', i + 1);
            if (close == std::string::npos) ErrorF("%s: %s must be [..]", {label_, key});
            std::string name = inner.substr(i + 1, close - i - 1);
            if (name.empty()) ErrorF("%s: %s has an empty name", {label_, key});
            names.push_back(name);
            i = close + 1;
            while (i < inner.size() && inner[i] == ' ') i++;
            if (i < inner.size()) {
                if (inner[i] != ',') ErrorF("%s: %s must be [..]", {label_, key});
                i++;
                while (i < inner.size() && inner[i] == ' ') i++;
                // A comma must be followed by another name. The text was trimmed, so reaching its
                // end here means a trailing comma, as in ["a",].
                if (i == inner.size()) ErrorF("%s: %s must be [..]", {label_, key});
            }
        }
        return names;
    }

private:
    // The first of several equal keys wins. The pointer is into values_, so it holds only as long
    // as this object.
    const std::string* Find(const std::string& key) const {
        for (const auto& kv : values_)
            if (kv.first == key) return &kv.second;
        return nullptr;
    }

    std::string label_;
    std::vector<std::pair<std::string, std::string>> values_;
};

// A column section: every key an array of one length, one element per item.
class tColumns {
public:
    // Parses each key of the section at once, even ones that nobody asks for, so an unknown key
    // must also be a whole-number array of the common length. The section is kept by reference and
    // has to outlive this object.
    explicit tColumns(const tSectionValues& s) : s_(s) {
        bool first = true;
        for (const auto& kv : s.Values()) {
            tInt32s values = s.ArrayOf(kv.first, kv.second);
            if (first) {
                count_ = static_cast<int32_t>(values.size());
                first = false;
            } else if (static_cast<int32_t>(values.size()) != count_) {
                ErrorF("%s: %s=[..] has %d values, the section's other arrays %d",
                       {s.Label(), kv.first, int32_t(values.size()), count_});
            }
            arrays_.emplace_back(kv.first, std::move(values));
        }
    }

    int32_t Count() const { return count_; }

    const tInt32s& Required(const std::string& key) const {
        const tInt32s* a = Find(key);
        if (!a) ErrorF("%s has no %s=", {s_.Label(), key});
        return *a;
    }

    // Item i is row i across the arrays: with x=[5,7] and y=[1,2], item 1 is (7, 2). The index is
    // not checked, so i must be below Count. A missing column is noticed only when an item is
    // read.
    int32_t At(const std::string& key, int32_t i) const { return Required(key)[size_t(i)]; }
    // A column that is absent altogether reads as 0 for each item; a shorter column cannot occur,
    // since the constructor refuses it.
    int32_t Optional(const std::string& key, int32_t i) const {
        const tInt32s* a = Find(key);
        return a ? (*a)[size_t(i)] : 0;
    }

private:
    const tInt32s* Find(const std::string& key) const {
        for (const auto& a : arrays_)
            if (a.first == key) return &a.second;
        return nullptr;
    }

    const tSectionValues& s_;
    std::vector<std::pair<std::string, tInt32s>> arrays_;
    int32_t count_ = 0;
};

// Sections that describe one item each and may be repeated. A name added here needs a branch in
// Block as well, or its section is read and dropped.
bool IsBlockSection(const std::string& name) {
    return name == "hazard" || name == "solid" || name == "fixedpoly" || name == "line";
}

// Sections that hold many items as parallel arrays or name lists. A name added here needs a branch
// in Column too.
bool IsColumnSection(const std::string& name) {
    return name == "spawn" || name == "route" || name == "check" || name == "finish" || name == "banner" ||
           name == "fence" || name == "fixedkind" || name == "fixedcircle" || name == "propkind" ||
           name == "prop" || name == "tree" || name == "pad";
}

// Corner lists of polygons: no two consecutive corners (the last and the first included) alike.
int32_t RepeatedCorner(const tInt32s& x, const tInt32s& y, bool closed) {
    int32_t n = static_cast<int32_t>(x.size());
    int32_t last = closed ? n : n - 1;
    for (int32_t i = 0; i < last; i++) {
        int32_t j = (i + 1) % n;
        if (x[size_t(i)] == x[size_t(j)] && y[size_t(i)] == y[size_t(j)]) return i;
    }
    return -1;
}

// Sums the cross products of neighbouring corners. The square (0,0), (10,0), (10,10), (0,10) gives
// 200, and -200 in the other direction. Corners on one line give 0, and so can an outline that
// crosses itself. The products are 64-bit because 32-bit coordinates would overflow.
int64_t TwiceArea(const tInt32s& x, const tInt32s& y) {
    int64_t a = 0;
    size_t n = x.size();
    for (size_t i = 0; i < n; i++) {
        size_t j = (i + 1) % n;
        a += int64_t(x[i]) * y[j] - int64_t(x[j]) * y[i];
    }
    return a;
}

// Fills the level in place while it reads, so a failure halfway leaves the level partly filled.
// One parser serves one Run, because the item counters are not reset.
class tLevelParser {
public:
    tLevelParser(tLevel& level, const std::string& label) : l_(level), label_(label) {}

    void Run(tINIReader& reader) {
        reader.Rewind();
        if (reader.NextLine() != "[level]") ErrorF("%s does not open with [level]", {label_});
        Header(tSectionValues(label_, ReadPairs(reader, label_)));
        for (std::string line = reader.NextLine(); !line.empty(); line = reader.NextLine()) {
            // Takes off the brackets; a heading without its closing bracket loses only the first
            // character.
            std::string name = line.size() >= 2 && line.back() == ']' ? line.substr(1, line.size() - 2) : line.substr(1);
            if (IsBlockSection(name)) {
                // Each block name has its own count from 0, so the third [hazard] is reported as
                // "[hazard] 2", whatever sections lie between.
                int32_t item = blockItems_[name]++;
                std::string label = Format("%s %s %d", {label_, line, item});
                Block(name, tSectionValues(label, ReadPairs(reader, label)));
            } else if (IsColumnSection(name)) {
                std::string label = label_ + " " + line;
                Column(name, tSectionValues(label, ReadPairs(reader, label)));
            } else {
                std::string key, value;
                // Sections of other names are read to their end and dropped, without even the test
                // for an equals sign.
                while (reader.NextKeyValue(key, value)) {
                }
            }
        }
        // Runs last because a section may refer to one that comes after it, such as [prop] before
        // [propkind].
        CrossChecks();
    }

private:
    // Collects pairs until the reader reports no more, keeping their order and any repeated keys.
    static std::vector<std::pair<std::string, std::string>> ReadPairs(tINIReader& reader, const std::string& label) {
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string key, value;
        while (reader.NextKeyValue(key, value)) {
            if (!reader.HadEquals()) ErrorF("%s: \"%s\" is not key=value", {label, key});
            pairs.emplace_back(key, value);
        }
        return pairs;
    }

    void Header(const tSectionValues& h) {
        l_.version = h.Whole("version");
        // Checked before the other keys are read, so a level of another version fails with this
        // message and not over some key it lacks.
        if (l_.version != kLevelVersion) ErrorF("%s is version %d, expected %d", {label_, l_.version, kLevelVersion});
        const std::string& track = h.Get("track");
        std::string major, minor;
        // "3.12" gives major 3 and minor 12; the parts are two whole numbers, not a decimal
        // fraction.
        if (!SplitAt(track, '.', major, minor) || !ParseWhole(major, l_.trackMajor) || !ParseWhole(minor, l_.trackMinor))
            ErrorF("%s: track=%s, expected <major>.<minor>", {label_, track});
        l_.name = h.Quoted("name");
        if (h.Has("display")) l_.displayName = h.Quoted("display");
        l_.cols = h.Whole("cols");
        l_.rows = h.Whole("rows");
        l_.cell = h.Whole("cell");
        l_.laps = h.Whole("laps");
        if (h.Has("reflap")) {
            const std::string& v = h.Get("reflap");
            if (!ParseWhole(v, l_.refLap) || l_.refLap < 0)
                ErrorF("%s: reflap=%s, expected a lap in whole ms", {label_, v});
        }
        // An absent key leaves the value that a fresh tLevel starts with.
        if (h.Has("aipar")) {
            const std::string& v = h.Get("aipar");
            if (!ParseWhole(v, l_.aiPar) || l_.aiPar < -100 || l_.aiPar > 100)
                ErrorF("%s: aipar=%s, expected a skill in percent, -100 to 100", {label_, v});
        }
        // Per-car keys have open-ended names, so they are found by scanning the pairs. The plain
        // "aipar" key lacks the dot and is not matched.
        for (const auto& kv : h.Values()) {
            if (!StartsWith(kv.first, "aipar.")) continue;
            tCarAiPar par;
            // The prefix "aipar." is 6 characters long: aipar.red=-20 gives car "red" and percent
            // -20.
            par.car = kv.first.substr(6);
            if (par.car.empty() || !ParseWhole(kv.second, par.percent) || par.percent < -100 || par.percent > 100)
                ErrorF("%s: %s=%s, expected aipar.<car>= a skill in percent, -100 to 100",
                       {label_, kv.first, kv.second});
            l_.carAiPars.push_back(par);
        }
        if (h.Has("song")) l_.song = h.Quoted("song");
        if (h.Has("theme")) l_.theme = h.Quoted("theme");
    }

    void Column(const std::string& name, const tSectionValues& s) {
        // Handled before tColumns is built, since that would reject the quoted names as whole
        // numbers. Repeated sections append, and an item's kind is an index into the joined list.
        if (name == "fixedkind" || name == "propkind") {
            tStrings names = s.Names("name");
            tStrings& kinds = name == "fixedkind" ? l_.fixedKinds : l_.propKinds;
            kinds.insert(kinds.end(), names.begin(), names.end());
            return;
        }
        tColumns c(s);
        int32_t n = c.Count();
        const std::string& label = s.Label();
        if (name == "spawn") {
            for (int32_t i = 0; i < n; i++) l_.spawns.push_back({c.At("x", i), c.At("y", i), c.At("deg", i)});
        } else if (name == "route") {
            // The nodes' z is left at 0, as the section has no height column.
            for (int32_t i = 0; i < n; i++) {
                tRouteNode node;
                node.position = MakeV3D(float(c.At("x", i)), float(c.At("y", i)), 0);
                node.halfWidth = float(c.At("halfwidth", i));
                l_.route.push_back(node);
            }
        } else if (name == "check") {
            for (int32_t i = 0; i < n; i++)
                l_.checkpoints.push_back({c.At("node", i), c.Optional("left", i), c.Optional("right", i)});
        } else if (name == "finish") {
            if (n != 1) ErrorF("%s: one line, not %d", {label, n});
            int32_t x0 = c.At("x0", 0), y0 = c.At("y0", 0), x1 = c.At("x1", 0), y1 = c.At("y1", 0);
            // Compared as whole numbers, before the division below. A second [finish] section
            // would replace the first.
            if (x0 == x1 && y0 == y1) ErrorF("%s: the line has no length", {label});
            // The file holds tenths of a unit: 125 becomes 12.5.
            l_.finishX0 = float(x0) / 10;
            l_.finishY0 = float(y0) / 10;
            l_.finishX1 = float(x1) / 10;
            l_.finishY1 = float(y1) / 10;
            l_.hasFinish = true;
        } else if (name == "banner") {
            for (int32_t i = 0; i < n; i++) {
                tBannerFace b;
                b.x = c.At("x", i);
                b.y = c.At("y", i);
                b.scale = c.At("scale", i);
                b.slope = c.At("slope", i);
                b.cells = c.At("cells", i);
                b.colour = MakeRGBA(c.At("r", i), c.At("g", i), c.At("b", i), 255);
                l_.banners.push_back(b);
            }
        } else if (name == "fence") {
            for (int32_t i = 0; i < n; i++) {
                tFenceSegment f{c.At("x0", i), c.At("y0", i), c.At("x1", i), c.At("y1", i), c.At("height", i)};
                // The size before the push is the index this fence would get. It runs on across
                // repeated sections, so it is not always the position within this one. The props
                // and trees below are numbered the same way.
                if (f.height <= 0) ErrorF("%s: fence %d stands no height", {label, int32_t(l_.fences.size())});
                l_.fences.push_back(f);
            }
        } else if (name == "fixedcircle") {
            for (int32_t i = 0; i < n; i++) {
                tFixedPlace p;
                p.kind = c.At("kind", i);
                p.x = c.At("x", i);
                p.y = c.At("y", i);
                p.r = c.At("r", i);
                p.height = c.At("height", i);
                // Circles and polygons share fixedPlaces, so this index counts both kinds, and
                // CrossChecks reports fixed props by the same numbers.
                int32_t index = static_cast<int32_t>(l_.fixedPlaces.size());
                if (p.r <= 0) ErrorF("%s: circle %d has no radius", {label, index});
                if (p.height <= 0) ErrorF("%s: circle %d stands no height", {label, index});
                l_.fixedPlaces.push_back(p);
            }
        } else if (name == "prop") {
            for (int32_t i = 0; i < n; i++) {
                tPropPlace p;
                p.kind = c.At("kind", i);
                p.x = c.At("x", i);
                p.y = c.At("y", i);
                p.deg = c.At("deg", i);
                p.scale = c.At("scale", i);
                // Mass, tilt and roll are optional columns that read as 0 when absent, so a mass
                // of 0 has to stay valid; only negative ones are refused.
                p.mass = c.Optional("mass", i);
                p.tilt = c.Optional("tilt", i);
                p.roll = c.Optional("roll", i);
                if (p.mass < 0) ErrorF("%s: prop %d weighs less than nothing", {label, int32_t(l_.props.size())});
                l_.props.push_back(p);
            }
        } else if (name == "tree") {
            for (int32_t i = 0; i < n; i++) {
                tTreePlace t{c.At("x", i), c.At("y", i), c.At("trunkr", i), c.At("leafr", i), c.At("base", i),
                             c.At("top", i)};
                // The canopy code divides by leafR and by half of top minus base, so these bounds
                // also keep zero out of those divisions. They imply that leafR is positive.
                if (!(t.trunkR > 0 && t.trunkR <= t.leafR && t.base >= 0 && t.base < t.top))
                    ErrorF("%s: tree %d is not a trunk under its leaves", {label, int32_t(l_.trees.size())});
                l_.trees.push_back(t);
            }
        } else if (name == "pad") {
            for (int32_t i = 0; i < n; i++) {
                tPadPlace p{c.At("x", i), c.At("y", i), c.At("deg", i), c.At("len", i), c.At("w", i), c.At("level", i)};
                int32_t index = static_cast<int32_t>(l_.pads.size());
                if (p.len <= 0 || p.w <= 0) ErrorF("%s: pad %d covers no road", {label, index});
                if (p.level != 1 && p.level != 2) ErrorF("%s: pad %d is level %d, not 1 or 2", {label, index, p.level});
                l_.pads.push_back(p);
            }
        }
    }

    // Block sections do not go through tColumns, so x and y are compared here. It has to run
    // before the corner helpers, which index y by the size of x.
    static void SameLength(const tSectionValues& s, const tInt32s& x, const tInt32s& y) {
        if (x.size() != y.size())
            ErrorF("%s: %s=[..] has %d values, the section's other arrays %d",
                   {s.Label(), std::string("y"), int32_t(y.size()), int32_t(x.size())});
    }

    void Block(const std::string& name, const tSectionValues& s) {
        const std::string& label = s.Label();
        if (name == "hazard") {
            tHazardShape h;
            h.x = s.Array("x");
            h.y = s.Array("y");
            SameLength(s, h.x, h.y);
            h.pass = s.WholeOr("pass", 0);
            if (h.pass < -1 || h.pass > 1) ErrorF("%s: pass is -1, 0 or 1, not %d", {label, h.pass});
            h.r = s.WholeOr("r", 0);
            int32_t n = static_cast<int32_t>(h.x.size());
            // The corner count decides the shape: one point is a circle and needs a positive r,
            // three or more are a polygon. None or two fall through to the error below.
            if (n == 1) {
                if (h.r <= 0) ErrorF("%s: a circle needs x=[cx] y=[cy] r=<radius>", {label});
                h.circle = true;
            } else if (n < 3 || n > kMaxPolygonCorners) {
                ErrorF("%s: a polygon needs 3 to %d corners, has %d", {label, kMaxPolygonCorners, n});
            }
            l_.hazards.push_back(h);
        } else if (name == "solid") {
            tSolidPlace p;
            std::string kind = s.Get("kind");
            if (kind == "strip") p.kind = skStrip;
            else if (kind == "box") p.kind = skBox;
            else ErrorF("%s: kind is strip or box, not %s", {label, kind});
            p.height = s.Whole("height");
            if (p.height <= 0) ErrorF("%s: the solid stands no height", {label});
            p.material = s.WholeOr("material", 0);
            if (p.material < 0) ErrorF("%s: material %d", {label, p.material});
            if (p.kind == skBox) {
                // Missing arrays come back empty, so that an incomplete box ends in the single
                // message below rather than in one about the first missing key. A malformed number
                // still raises its own message.
                tInt32s x = s.ArrayOr("x"), y = s.ArrayOr("y");
                bool ok = x.size() == 1 && y.size() == 1 && s.Has("hx") && s.Has("hy") && s.Has("deg");
                if (ok) {
                    p.cx = x[0];
                    p.cy = y[0];
                    p.hx = s.Whole("hx");
                    p.hy = s.Whole("hy");
                    p.deg = s.Whole("deg");
                    ok = p.hx > 0 && p.hy > 0;
                }
                if (!ok) ErrorF("%s: a box needs x=[cx] y=[cy] hx= hy= over 0, deg=", {label});
            } else {
                p.x = s.Array("x");
                p.y = s.Array("y");
                SameLength(s, p.x, p.y);
                p.width = s.Whole("width");
                if (p.width <= 0) ErrorF("%s: a strip %d wide", {label, p.width});
                p.offset = s.WholeOr("offset", 0);
                // A nonzero value of either sign closes the strip.
                p.closed = s.WholeOr("closed", 0) != 0;
                int32_t n = static_cast<int32_t>(p.x.size());
                // An open strip needs two points for one stretch; a closed one needs three,
                // because its last point is joined to its first.
                int32_t need = p.closed ? 3 : 2;
                if (n < need) ErrorF("%s: a strip needs %d points, has %d", {label, need, n});
                int32_t i = RepeatedCorner(p.x, p.y, p.closed);
                // The modulo names the closing pair correctly: with 4 points, a last point equal
                // to the first is reported as 3 and 0.
                if (i >= 0) ErrorF("%s: path points %d and %d are one point", {label, i, (i + 1) % n});
            }
            l_.solids.push_back(p);
        } else if (name == "fixedpoly") {
            tFixedPlace p;
            p.kind = s.Whole("kind");
            p.height = s.Whole("height");
            p.cornersX = s.Array("x");
            p.cornersY = s.Array("y");
            SameLength(s, p.cornersX, p.cornersY);
            if (p.height <= 0) ErrorF("%s: the polygon stands no height", {label});
            int32_t n = static_cast<int32_t>(p.cornersX.size());
            // Has to precede the two tests below: they assume a real polygon, and the modulo needs
            // n above zero.
            if (n < 3 || n > kMaxPolygonCorners)
                ErrorF("%s: a polygon needs 3 to %d corners, has %d", {label, kMaxPolygonCorners, n});
            int32_t i = RepeatedCorner(p.cornersX, p.cornersY, true);
            if (i >= 0) ErrorF("%s: corners %d and %d are one point", {label, i, (i + 1) % n});
            // Only a zero area is refused; the sign is ignored, so corners may run in either
            // direction.
            if (TwiceArea(p.cornersX, p.cornersY) == 0) ErrorF("%s: the polygon has no inside", {label});
            l_.fixedPlaces.push_back(p);
        } else if (name == "line") {
            tLevelLine line;
            line.skill = s.Whole("skill");
            // The lengths are not compared with the route here, because [route] may come later in
            // the file.
            line.offsets = s.Array("offsets");
            line.speeds = s.ArrayOr("speeds");
            l_.lines.push_back(line);
        }
    }

    // Checks what spans sections, once the lists are complete. Its messages use path_, which
    // therefore must be set before Run.
    void CrossChecks() {
        int32_t nodes = static_cast<int32_t>(l_.route.size());
        for (size_t i = 0; i < l_.checkpoints.size(); i++)
            if (l_.checkpoints[i].node < 0 || l_.checkpoints[i].node >= nodes)
                ErrorF("Level \"%s\": checkpoint %d must index the route", {path_, int32_t(i)});
        for (size_t i = 0; i < l_.checkpoints.size(); i++)
            if (l_.checkpoints[i].left < 0 || l_.checkpoints[i].right < 0)
                ErrorF("Level \"%s\": checkpoint %d reaches back past the road's edge", {path_, int32_t(i)});
        // A finish line without two checkpoints is not an error: the flag is cleared and a note
        // logged. The coordinates keep what was read, so hasFinish has to be asked before they are
        // used.
        if (l_.hasFinish && l_.checkpoints.size() < 2) {
            l_.hasFinish = false;
            InfoF("Level \"%s\": [finish] passed over: a lap of %d checkpoints ends at checkpoint 0's gate",
                  {path_, int32_t(l_.checkpoints.size())});
        }
        // Kinds are indices from 0: with two names in [propkind], only 0 and 1 pass.
        for (size_t i = 0; i < l_.props.size(); i++)
            if (l_.props[i].kind < 0 || l_.props[i].kind >= static_cast<int32_t>(l_.propKinds.size()))
                ErrorF("Level \"%s\": prop %d is of a kind [propkind] does not name", {path_, int32_t(i)});
        for (size_t i = 0; i < l_.fixedPlaces.size(); i++)
            if (l_.fixedPlaces[i].kind < 0 || l_.fixedPlaces[i].kind >= static_cast<int32_t>(l_.fixedKinds.size()))
                ErrorF("Level \"%s\": fixed prop %d is of a kind [fixedkind] does not name", {path_, int32_t(i)});
        for (size_t i = 0; i < l_.lines.size(); i++) {
            const tLevelLine& line = l_.lines[i];
            if (static_cast<int32_t>(line.offsets.size()) != nodes)
                ErrorF("Level \"%s\": line %d has %d offsets for a route of %d nodes",
                       {path_, int32_t(i), int32_t(line.offsets.size()), nodes});
            // Speeds may be left out entirely, but if present there must be one for each route
            // node, as with the offsets.
            if (!line.speeds.empty() && static_cast<int32_t>(line.speeds.size()) != nodes)
                ErrorF("Level \"%s\": line %d has %d speeds for a route of %d nodes",
                       {path_, int32_t(i), int32_t(line.speeds.size()), nodes});
        }
        // Only a route requires lines; a level without one may have none.
        if (nodes > 0 && l_.lines.empty())
            ErrorF("Level \"%s\" has a route but no [line]: the track editor exports them", {path_});
    }

public:
    std::string path_;

private:
    tLevel& l_;
    std::string label_;
    struct tCounts {
        // Starts an unknown name at 0. The reference is good only until another name is added, as
        // the vector may then move its entries.
        int32_t& operator[](const std::string& name) {
            for (auto& e : entries)
                if (e.first == name) return e.second;
            entries.emplace_back(name, 0);
            return entries.back().second;
        }
        std::vector<std::pair<std::string, int32_t>> entries;
    } blockItems_;
};

}  // namespace

tLevel::tLevel(tINIReader& reader, const std::string& label) { Parse(reader, label); }

// Discards whatever the level held before reading, so parsing twice does not mix two levels.
void tLevel::Parse(tINIReader& reader, const std::string& label) {
    *this = tLevel();
    tLevelParser parser(*this, label);
    // The cross-checks name the level by what lies between the label's quotes.
    size_t q0 = label.find('"'), q1 = label.rfind('"');
    // The label Level "oval" gives oval. With no pair of quotes the whole label is used.
    parser.path_ = q0 != std::string::npos && q1 > q0 ? label.substr(q0 + 1, q1 - q0 - 1) : label;
    parser.Run(reader);
}

// Null means only that the file does not exist; a file that is there but malformed goes through
// ErrorF instead.
std::unique_ptr<tLevel> LoadLevel(const std::string& path) {
    if (!FileExists(path)) return nullptr;
    tINIReader reader(path);
    auto level = std::make_unique<tLevel>();
    level->Parse(reader, Format("Level \"%s\"", {path}));
    return level;
}

// Collects the [line] sections in the order they stand and passes over the rest, so no [level]
// header is needed. The number of offsets and speeds is not compared with a route; a caller that
// joins them to one has to do that.
std::vector<tLevelLine> ReadLevelLines(tINIReader& reader, const std::string& name) {
    std::vector<tLevelLine> lines;
    reader.Rewind();
    for (std::string line = reader.NextLine(); !line.empty(); line = reader.NextLine()) {
        // The heading matches in any letter case.
        if (LowerCase(line) != "[line]") continue;
        // The count so far is this section's number from 0, as in the level parser's labels.
        std::string label = Format("\"%s\" [line] %d", {name, int32_t(lines.size())});
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string key, value;
        while (reader.NextKeyValue(key, value)) {
            if (!reader.HadEquals()) ErrorF("%s: \"%s\" is not key=value", {label, key});
            pairs.emplace_back(key, value);
        }
        tSectionValues s(label, std::move(pairs));
        tLevelLine l;
        l.skill = s.Whole("skill");
        l.offsets = s.Array("offsets");
        l.speeds = s.ArrayOr("speeds");
        lines.push_back(std::move(l));
    }
    return lines;
}
