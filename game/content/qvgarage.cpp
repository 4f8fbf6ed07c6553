/*
 * Loads the physics values of the world and the garage of cars, wheels and starting grid, and
 * turns car models into painted voxel bodies. LoadWorld and LoadCars read into a local value and
 * replace the shared one after their checks. LoadCars then defines three kinds in the resource
 * store: body models, wheel models and built cars, a built car depending on one of each model.
 * Colourings and model boxes are kept by car index, so a reload drops them. The player's car and
 * paint stay apart from the grid until GivePlayerGridSlot writes them into its first slot.
 */
#include "game/content/qvgarage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veinifile.h"
#include "engine/core/veutils.h"
#include "engine/resources/veassets.h"
#include "game/content/qvdrivers.h"
#include "game/sound/qvsfxtable.h"
#include "game/shell/qvconfigfile.h"

tWorldValues World;

// The index is the number stored in a car's special field. SetSpecial tests for 2 and 5, splat and
// lob, as the two that carry a payload, so the order matters.
const char* const kSpecialNames[6] = {"none", "kickflip", "splat", "nos", "siren", "lob"};

namespace {

// A car model's solid box, as its collision body takes it.
struct tModelBox {
    // known says the model has been tried, found that it gave a box. Known without found is a
    // remembered failure: CarModelBounds then neither reads the file nor warns again.
    bool known = false, found = false;
    tVoxelBounds bounds;
    V3D volume;
};

struct tGarage {
    std::vector<tWheelDef> wheels;
    std::vector<tCarDef> cars;
    std::vector<tGridSlot> grid;
    std::vector<std::string> start;
    std::vector<tModelBox> boxes;  // per car, filled when asked for
};

struct tPick {
    int32_t car = -1, variant = -1;
    std::vector<RGBA> colours;
    std::unique_ptr<tVoxel> body;
};

tGarage gGarage;
std::unique_ptr<tResourceSet> gGarageSet;
std::map<int32_t, std::vector<tV3DMaterial>> gPainted;  // car x 3 + variant
std::map<int32_t, std::vector<tV3DMaterial>> gCoded;    // car x 16 + paint code, the drivers' paints
tPick gPick;
int32_t gSelected = 0;
// The paint is one of a car's variants, 0 to 2. A wheel of -1 leaves the car on its own wheel.
int32_t gPlayerPaint = 0, gPlayerWheel = -1;

void DropGarageKinds();
void DefineGarageKinds();

// One order serves four places: these names, kHandlingRanges, the field table in SetCarKey and the
// bits of handlingGiven. Position 5, airDrag, is the one SetCarKey scales.
const char* const kHandlingKeys[8] = {"power", "powerLow", "powerMid", "mass", "grip", "airDrag", "airDragFlying", "turn"};
const char* const kPayloads[3] = {"oil", "mud", "sand"};

bool ParseNumber(const std::string& s, float& out) {
    double v = 0;
    // The size of the number is not tested here, so callers look at the result themselves: Number
    // with isfinite, the stats by their range, ApplyGridSwitch by clamping.
    if (!TryStrToFloat(s, v)) return false;
    out = static_cast<float>(v);
    return true;
}

// The values of a key that the physics can take, both ends included.
struct tRange {
    double lo, hi;
};

std::string BoundText(double v) {
    std::string t = FloatToStr(v, 3);
    // Without a point there is nothing to trim, and going on would eat the zeros of a whole number
    // such as 100. With one, 0.100 becomes 0.1 and 5.000 becomes 5.
    if (t.find('.') == std::string::npos) return t;
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

// Reads a data file line by line and names the place of every error.
class tLines {
public:
    explicit tLines(const std::string& path) : file(path), reader_(path) {}
    bool Next(std::string& line) {
        // An empty string is taken as the end of the file and ends the loops in LoadWorld and
        // LoadCars.
        line = reader_.NextLine();
        return !line.empty();
    }
    std::string Place() const { return Format("%s line %d", {file, reader_.Cursor()}); }
    [[noreturn]] void Fail(const std::string& what) const { Error(Place() + ": " + what); }
    // A number that fits a single.
    float Number(const std::string& v) const {
        float f = 0;
        if (!ParseNumber(v, f)) Fail(Format("\"%s\" is not a number", {v}));
        if (!std::isfinite(f)) Fail(Format("\"%s\" is too large a number", {v}));
        return f;
    }
    // A number within the range that the physics can use for the key.
    float NumberIn(const std::string& key, const std::string& v, const tRange& range) const {
        double d = 0;
        if (!TryStrToFloat(v, d)) Fail(Format("\"%s\" is not a number", {v}));
        // Written as a negated test so that a NaN, which fails both comparisons, is refused too.
        // It runs on the double, before narrowing could round a value just outside onto the bound.
        if (!(d >= range.lo && d <= range.hi))
            Fail(Format("%s is %s to %s, not \"%s\"", {key, BoundText(range.lo), BoundText(range.hi), v}));
        return static_cast<float>(d);
    }
    std::vector<float> Numbers(const std::string& v) const {
        std::vector<float> out;
        for (const std::string& w : SplitWords(v)) out.push_back(Number(w));
        return out;
    }
    void NumbersInto(const std::string& v, float* dst, size_t n) const {
        std::vector<float> got = Numbers(v);
        if (got.size() != n) Fail(Format("wanted %d numbers, not \"%s\"", {static_cast<int32_t>(n), v}));
        std::copy(got.begin(), got.end(), dst);
    }
    RGBA Colour(const std::string& v) const {
        RGBA c;
        if (!HexToRGBA(v, c)) Fail(Format("colour \"%s\" is not rrggbb", {v}));
        return c;
    }
    std::string file;

private:
    tINIReader reader_;
};

bool SplitKeyValue(const std::string& line, std::string& key, std::string& value) {
    // Splits at the first '='. A later one stays in the value, so a=b=c gives a and b=c.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return true;
}

bool IsSection(const std::string& line) { return line.size() >= 2 && line.front() == '[' && line.back() == ']'; }

// ---- world.dat ----

struct tWorldKey {
    const char* section;
    const char* key;
    float tWorldValues::*field;
    tRange range;
};

// Every value with the range the physics can use: gravity divides, the flying drag is a
// percent of the drag on the ground, a bounce above 1 would make energy, the fit scales the
// collision boxes.
const tWorldKey kWorldKeys[13] = {
    {"world", "gravity", &tWorldValues::gravity, {1, 10000}},
    {"world", "flyingDrag", &tWorldValues::flyingDrag, {0, 100}},
    {"ramps", "push", &tWorldValues::push, {0, 100}},
    {"ramps", "speedFloor", &tWorldValues::speedFloor, {0, 1000}},
    {"ramps", "speedCap", &tWorldValues::speedCap, {0, 1000}},
    {"ramps", "curve", &tWorldValues::curve, {0, 2}},
    {"hits", "bounce", &tWorldValues::bounce, {0, 1}},
    {"hits", "rub", &tWorldValues::rub, {0, 10}},
    {"hits", "heat", &tWorldValues::heat, {0, 100}},
    {"hits", "fit", &tWorldValues::fit, {0.1, 10}},
    {"hits", "round", &tWorldValues::round, {0, 100}},
    {"walls", "spinFrom", &tWorldValues::spinFrom, {0, 10000}},
    {"walls", "spinGrip", &tWorldValues::spinGrip, {0, 10}},
};

// ---- cars.dat ----

void SetPaint(const tLines& in, const std::string& v, tPaintList& list) {
    tStrings words = SplitWords(v);
    if (words.size() % 2 != 0) in.Fail("paint is pairs of material and rrggbb");
    // Cleared first, so a repeated key replaces the earlier list instead of adding to it. Four
    // words make two entries: words 0 and 1, then 2 and 3.
    list.clear();
    for (size_t i = 0; i < words.size(); i += 2) list.push_back({words[i], in.Colour(words[i + 1])});
}

void SetSpecial(const tLines& in, const std::string& v, tCarDef& car) {
    std::string kind = v, payload;
    size_t colon = v.find(':');
    // The bare word oil is taken as splat with the payload oil, giving k = 2 and p = 0 below.
    // lob:sand is split at the colon and gives k = 5 and p = 2; nos has no payload and gives k =
    // 3.
    if (v == "oil") {
        kind = "splat";
        payload = "oil";
    } else if (colon != std::string::npos) {
        kind = v.substr(0, colon);
        payload = v.substr(colon + 1);
    }
    int k = -1;
    for (int i = 0; i < 6; i++)
        if (kind == kSpecialNames[i]) k = i;
    bool takesPayload = k == 2 || k == 5;
    int p = -1;
    for (int i = 0; i < 3; i++)
        if (payload == kPayloads[i]) p = i;
    // Refuses an unknown kind, a payload on a special that takes none, a missing payload on one
    // that needs it, and a payload not in the list. So splat alone fails, and so does nos:oil.
    if (k < 0 || takesPayload != !payload.empty() || (takesPayload && p < 0))
        in.Fail(Format("no special \"%s\"", {v}));
    car.special = static_cast<uint8_t>(k);
    car.specialPayload = static_cast<uint8_t>(takesPayload ? p : 0);
}

// The handling numbers' ranges, in the file's units (airDrag in ten-thousandths): the mass
// divides, and no number turns the car's forces round.
const tRange kHandlingRanges[8] = {{0, 100000}, {0, 100000}, {0, 100000}, {0.01, 100},
                                   {0, 10},     {0, 10000},  {0, 10},     {0, 100}};
// The body's measures in model units: a car of some length whose axles lie on it, with a
// track and wheels of some width.
const tRange kLengthRange{1, 256}, kAxleRange{-128, 128}, kHalfTrackRange{0.5, 64}, kDropRange{0, 64},
    kRadiusRange{0, 64};

void SetCarKey(const tLines& in, const std::string& key, const std::string& v, tCarDef& car) {
    for (int i = 0; i < 8; i++)
        if (key == kHandlingKeys[i]) {
            // The range is checked in the file's units, before airDrag is divided: 50 in the file
            // is stored as 0.005.
            float f = in.NumberIn(key, v, kHandlingRanges[i]);
            float* fields[8] = {&car.handling.power, &car.handling.powerLow, &car.handling.powerMid,
                                &car.handling.mass,  &car.handling.grip,     &car.handling.airDrag,
                                &car.handling.airDragFlying, &car.handling.turn};
            *fields[i] = i == 5 ? f / 10000.0f : f;
            // Marks the key as given. LoadCars tests the eight bits afterwards, since a default
            // left in place could not be told from a value read.
            car.handlingGiven |= static_cast<uint8_t>(1u << i);
            return;
        }
    // Names are taken as they come. Whether the wheel exists is tested in LoadCars once the whole
    // file is read, so a [wheel] may follow the [car] that wears it.
    if (key == "name") car.name = v;
    else if (key == "model") car.model = v;
    else if (key == "wheel") car.wheel = v;
    else if (key == "length") car.length = in.NumberIn(key, v, kLengthRange);
    else if (key == "axleFront") car.axleFront = in.NumberIn(key, v, kAxleRange);
    else if (key == "axleRear") car.axleRear = in.NumberIn(key, v, kAxleRange);
    else if (key == "axleHalfTrack") car.axleHalfTrack = in.NumberIn(key, v, kHalfTrackRange);
    else if (key == "axleDrop") car.axleDrop = in.NumberIn(key, v, kDropRange);
    else if (key == "paint") SetPaint(in, v, car.paints[0]);
    else if (key == "paint2") SetPaint(in, v, car.paints[1]);
    else if (key == "paint3") SetPaint(in, v, car.paints[2]);
    else if (key == "base") {
        car.base = in.Colour(v);
        car.baseGiven = true;
    } else if (key == "core") {
        if (v != "1" && v != "0") in.Fail("core is 1 or 0");
        car.core = v == "1";
    } else if (key == "state") {
        if (v == "enabled") car.state = csEnabled;
        else if (v == "hidden") car.state = csHidden;
        else if (v == "disabled") car.state = csDisabled;
        else in.Fail(Format("a car is enabled, hidden or disabled, not \"%s\"", {v}));
    } else if (key == "special") {
        SetSpecial(in, v, car);
    } else if (key == "stats") {
        tStrings words = SplitWords(v);
        if (words.size() != 6) in.Fail(Format("stats is %d numbers, squares out of %d", {static_cast<int32_t>(words.size()), 5}));
        for (size_t i = 0; i < 6; i++) {
            float f = 0;
            // In range before the whole-number test: an infinity has no int to compare with.
            if (!ParseNumber(words[i], f) || !(f >= 1 && f <= 5) || f != static_cast<float>(static_cast<int>(f)))
                in.Fail(Format("a stat is 1 to %d squares, not \"%s\"", {5, words[i]}));
            car.stats[i] = static_cast<int32_t>(f);
        }
        car.statsGiven = true;
    } else if (key == "engine") {
        tStrings words = SplitWords(v);
        if (words.empty() || words.size() > 2) in.Fail("engine is one loop, or a low loop and a high one");
        car.engineLow = words[0];
        // Emptied when one loop is named, so a repeated key does not keep the high loop of the
        // earlier line.
        car.engineHigh = words.size() == 2 ? words[1] : std::string();
    } else if (key == "engineBlend") {
        std::vector<float> n = in.Numbers(v);
        if (n.size() != 2) in.Fail("engineBlend is the revs it starts at and ends at");
        if (n[1] <= n[0]) in.Fail("engineBlend must end above where it starts");
        car.engineBlend[0] = n[0];
        car.engineBlend[1] = n[1];
    } else if (key == "enginePitch") {
        std::vector<float> n = in.Numbers(v);
        if (n.empty() || n.size() > 2) in.Fail("enginePitch is one factor, or the low loop's and the high's");
        car.enginePitch[0] = n[0];
        car.enginePitch[1] = n.size() == 2 ? n[1] : n[0];
    } else if (key == "engineAirRevs") {
        car.engineAirRevs = in.Number(v);
    } else if (key == "engineTop") {
        float f = in.Number(v);
        if (!(f > 1)) in.Fail("engineTop is above 1 rev");
        car.engineTop = f;
        car.engineTopGiven = true;
    } else if (key == "engineVolume") {
        in.NumbersInto(v, car.engineVolume, 5);
    } else if (key == "engineGear") {
        float f = in.Number(v);
        if (!(f > 0)) in.Fail("engineGear is above 0 revs");
        car.engineGear = f;
    } else if (key == "engineLowPitch") {
        in.NumbersInto(v, car.engineLowPitch, 3);
    } else if (key == "engineHighPitch") {
        in.NumbersInto(v, car.engineHighPitch, 3);
    } else if (key == "engineSweet") {
        in.NumbersInto(v, car.engineSweet, 2);
    } else if (key == "engineShimmer") {
        car.engineShimmer = in.Number(v);
    } else if (key == "engineRevs") {
        float r[3];
        in.NumbersInto(v, r, 3);
        if (!(r[1] > 0) || !(r[2] > 0)) in.Fail("engineRevs' half-lives are above 0");
        std::copy(r, r + 3, car.engineRevs);
    } else {
        // A misspelt key stops the load here instead of quietly leaving a default in force.
        in.Fail(Format("a car has no \"%s\"", {key}));
    }
}

}  // namespace

void LoadWorld(const std::string& file) {
    if (!FileExists(file)) ErrorF("Missing world \"%s\".", {file});
    tLines in(file);
    // Filled apart from World, which is replaced in one go after the check of the given marks, so
    // nobody sees the values of half a file.
    tWorldValues w;
    bool given[13] = {};
    std::string section, line, key, value;
    while (in.Next(line)) {
        if (IsSection(line)) {
            section = line.substr(1, line.size() - 2);
            bool known = false;
            for (const tWorldKey& k : kWorldKeys) known |= section == k.section;
            if (!known) in.Fail("no section " + line);
            continue;
        }
        if (!SplitKeyValue(line, key, value)) in.Fail("expected key=value");
        if (section.empty()) in.Fail(Format("\"%s\" is outside any section", {key}));
        int found = -1;
        // Section and key must both match, so a key under the wrong heading is an error.
        for (int i = 0; i < 13; i++)
            if (section == kWorldKeys[i].section && key == kWorldKeys[i].key) found = i;
        if (found < 0) in.Fail(Format("[%s] has no \"%s\"", {section, key}));
        // The table row holds a pointer to member, which picks the value of w to write. A repeated
        // key overwrites the earlier one.
        w.*kWorldKeys[found].field = in.NumberIn(key, value, kWorldKeys[found].range);
        given[found] = true;
    }
    // All 13 values must be in the file; none falls back to a default.
    for (int i = 0; i < 13; i++)
        if (!given[i]) ErrorF("%s: [%s] has no %s=", {file, kWorldKeys[i].section, kWorldKeys[i].key});
    World = w;
    InfoF("world: gravity %.0f, flying drag %.0f%%", {World.gravity, World.flyingDrag});
}

void LoadCars(const std::string& file) {
    tLines in(file);
    tGarage g;
    enum { inNone, inWheel, inCar, inGrid } where = inNone;
    std::vector<std::string> gridNames;
    std::string line, key, value;
    while (in.Next(line)) {
        if (IsSection(line)) {
            if (line == "[wheel]") {
                // Adds an empty entry, which the following keys fill through back() until the next
                // heading.
                g.wheels.emplace_back();
                where = inWheel;
            } else if (line == "[car]") {
                g.cars.emplace_back();
                where = inCar;
            } else if (line == "[grid]") {
                where = inGrid;
            } else if (line == "[physics]") {
                in.Fail("[physics] is gone: world.dat holds what every car shares, and each [car] its own handling");
            } else {
                in.Fail("no section " + line);
            }
            continue;
        }
        if (!SplitKeyValue(line, key, value)) in.Fail("expected key=value");
        switch (where) {
            case inNone: in.Fail(Format("\"%s\" is outside any section", {key}));
            case inWheel: {
                tWheelDef& w = g.wheels.back();
                if (key == "name") w.name = value;
                else if (key == "model") w.model = value;
                else if (key == "radius") w.radius = in.NumberIn(key, value, kRadiusRange);
                else in.Fail(Format("a wheel has no \"%s\"", {key}));
                break;
            }
            case inCar: SetCarKey(in, key, value, g.cars.back()); break;
            case inGrid:
                if (key == "cars") {
                    gridNames = SplitWords(value);
                } else if (key == "start") {
                    g.start = SplitWords(value);
                } else {
                    in.Fail(Format("the grid has no \"%s\"", {key}));
                }
                break;
        }
    }

    // Runs before the disabled cars are taken out, so they too must give their eight handling
    // numbers.
    for (const tCarDef& c : g.cars)
        for (int i = 0; i < 8; i++)
            if (!(c.handlingGiven & (1u << i))) ErrorF("%s: car \"%s\" has no %s=", {file, c.name, kHandlingKeys[i]});
    size_t before = g.cars.size();
    // From here on a disabled car does not exist: it gets no index, and naming it in start= or in
    // the grid is an error.
    g.cars.erase(std::remove_if(g.cars.begin(), g.cars.end(), [](const tCarDef& c) { return c.state == csDisabled; }),
                 g.cars.end());
    int32_t disabled = static_cast<int32_t>(before - g.cars.size());
    if (g.cars.empty()) Error(file + ": no cars");
    if (std::none_of(g.cars.begin(), g.cars.end(), [](const tCarDef& c) { return c.state == csEnabled; }))
        Error(file + ": no car is enabled");
    auto isWheel = [&](const std::string& n) {
        return std::any_of(g.wheels.begin(), g.wheels.end(), [&](const tWheelDef& w) { return w.name == n; });
    };
    auto isCar = [&](const std::string& n) {
        return std::any_of(g.cars.begin(), g.cars.end(), [&](const tCarDef& c) { return c.name == n; });
    };
    for (size_t i = 0; i < g.cars.size(); i++) {
        const tCarDef& c = g.cars[i];
        if (c.name.empty()) ErrorF("%s: car %d has no name", {file, static_cast<int32_t>(i + 1)});
        if (!isWheel(c.wheel))
            ErrorF("%s: car \"%s\" wears wheel \"%s\", which is not listed", {file, c.name, c.wheel});
    }
    // Without names for the grid it gets one slot, with the first car that is left.
    if (gridNames.empty()) gridNames.push_back(g.cars[0].name);
    for (const std::string& n : g.start)
        if (!isCar(n)) ErrorF("%s: start= names \"%s\", which is not a car", {file, n});
    for (const std::string& n : gridNames) {
        if (!isCar(n)) ErrorF("%s: the grid names \"%s\", which is not a car", {file, n});
        auto c = std::find_if(g.cars.begin(), g.cars.end(), [&](const tCarDef& x) { return x.name == n; });
        g.grid.push_back({n, 0, c->wheel});
    }
    // The engine loops get their sound ids, given out as the names come.
    for (tCarDef& c : g.cars) {
        c.engineLowId = c.engineLow.empty() ? -1 : SfxId(c.engineLow);
        c.engineHighId = c.engineHigh.empty() ? -1 : SfxId(c.engineHigh);
    }
    // The order matters. The factories look things up in gGarage by index, so the old kinds go
    // before the lists change, and the new ones are defined once the new lists are in place. The
    // colourings and the pick are keyed by car index and could show another car's paint if they
    // were kept.
    DropGarageKinds();
    gGarage = std::move(g);
    gPainted.clear();
    gCoded.clear();
    gPick = tPick();
    DefineGarageKinds();
    InfoF("garage: %d cars (%d disabled left out), %d wheels, %d on the grid",
          {static_cast<int32_t>(gGarage.cars.size()), disabled, static_cast<int32_t>(gGarage.wheels.size()),
           static_cast<int32_t>(gGarage.grid.size())});
}

// Reads a list such as hatch:3,truck, which gives hatch in paint 3 and then truck in paint 0, both
// on their own wheels. A third part after a second colon names the wheel. The entries gather in a
// local grid, which replaces the old one after the last of them is read.
void ApplyGridSwitch(const std::string& text) {
    std::vector<tGridSlot> grid;
    size_t start = 0;
    // The entry after the last comma moves start to the size plus 1, which ends the loop. A
    // trailing comma leaves start at the size for one more round, whose empty entry is skipped.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string entry = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (entry.empty()) continue;
        std::string car = entry, paint, wheel;
        size_t colon = entry.find(':');
        if (colon != std::string::npos) {
            car = entry.substr(0, colon);
            paint = entry.substr(colon + 1);
            size_t second = paint.find(':');
            if (second != std::string::npos) {
                wheel = paint.substr(second + 1);
                paint.resize(second);
            }
        }
        int32_t c = FindCar(car);
        if (c < 0) {
            std::string cars;
            for (const tCarDef& d : gGarage.cars) cars += (cars.empty() ? "" : ", ") + d.name;
            RaiseUserErrorF("--grid: no car \"%s\"; the cars are %s", {car, cars});
        }
        tGridSlot slot{car, 0, gGarage.cars[static_cast<size_t>(c)].wheel};
        float p = 0;
        // An unreadable paint leaves 0. The value is held between 0 and 8 and cut to a whole
        // number, so 2.7 gives 2 and 12 gives 8. NaN is kept out, as clamp would pass it on and it
        // has no integer value.
        if (!paint.empty() && ParseNumber(paint, p) && !std::isnan(p))
            slot.paint = static_cast<int32_t>(std::clamp(p, 0.0f, 8.0f));
        if (!wheel.empty()) {
            if (FindWheel(wheel) < 0) {
                std::string wheels;
                for (const tWheelDef& w : gGarage.wheels) wheels += (wheels.empty() ? "" : ", ") + w.name;
                RaiseUserErrorF("--grid: no wheel \"%s\"; the wheels are %s", {wheel, wheels});
            }
            slot.wheel = wheel;
        }
        grid.push_back(slot);
    }
    // A text without entries leaves the present grid in place.
    if (!grid.empty()) gGarage.grid = std::move(grid);
}

int32_t FindCar(const std::string& name) {
    for (size_t i = 0; i < gGarage.cars.size(); i++)
        if (gGarage.cars[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t FindWheel(const std::string& name) {
    for (size_t i = 0; i < gGarage.wheels.size(); i++)
        if (gGarage.wheels[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

// Puts the cars named here first, the others after them in file order, and then filters by state.
// The result holds car indices, so a place in the choices is not a car index: the hatch comes
// first, if it is on offer, wherever the file lists it.
std::vector<int32_t> CarChoices() {
    static const char* const kOrder[7] = {"hatch", "wedge", "truck", "van", "mailvan", "police", "rider"};
    std::vector<int32_t> order;
    for (const char* n : kOrder)
        if (int32_t i = FindCar(n); i >= 0) order.push_back(i);
    for (int32_t i = 0; i < static_cast<int32_t>(gGarage.cars.size()); i++)
        if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
    std::vector<int32_t> out;
    for (int32_t i : order) {
        const tCarDef& c = gGarage.cars[static_cast<size_t>(i)];
        if (c.state == csEnabled || (c.state == csHidden && c.unlocked)) out.push_back(i);
    }
    return out;
}

// True means the car exists, not that this call changed it: an enabled or already unlocked car
// gives true as well. UnlockDriver differs and reports the change.
bool UnlockCar(const std::string& name) {
    int32_t i = FindCar(name);
    if (i < 0) return false;
    tCarDef& c = gGarage.cars[static_cast<size_t>(i)];
    if (c.state == csHidden && !c.unlocked) {
        c.unlocked = true;
        InfoF("garage: %s unlocked", {name});
    }
    return true;
}

// These four are references into gGarage. LoadCars and ClearGarage replace the lists and
// ApplyGridSwitch the grid, so elements must not be held across those calls.
const std::vector<tCarDef>& GarageCars() { return gGarage.cars; }
const std::vector<tWheelDef>& GarageWheels() { return gGarage.wheels; }
const std::vector<tGridSlot>& GarageGrid() { return gGarage.grid; }
const std::vector<std::string>& GarageStart() { return gGarage.start; }
void ClearGarage() {
    DropGarageKinds();
    gGarage = tGarage();
    gPainted.clear();
    gCoded.clear();
    gPick = tPick();
    gSelected = 0;
    ClearPaintChoice();
}

// ---- resources ----

namespace {

const tCarDef& CarAt(int32_t car) {
    if (car < 0 || car >= static_cast<int32_t>(gGarage.cars.size())) ErrorF("garage: no car %d", {car});
    return gGarage.cars[static_cast<size_t>(car)];
}

// Bytes a model takes when loaded: its sheet, read from the file's header (0 when missing).
int64_t ModelBytes(const std::string& path) {
    if (!FileExists(path)) return 0;
    tFileStream f(path, fmRead);
    if (f.Size() < 16) return 0;
    uint8_t h[16];
    f.Read(h, 16);
    int64_t w = LoadLE16(h + 6), ht = LoadLE16(h + 8), d = LoadLE16(h + 10), frames = h[14];
    // Worked out in 64 bits, so large sizes do not overflow. A box of 16 x 16 x 32 with one frame
    // and 10 in h[12] gives 32768 + 1280 + 1024 = 35072. A frame count of 0 is taken as 1.
    return w * ht * d * std::max<int64_t>(1, frames) * 4 + 128 * int64_t(h[12]) + 1024;
}

std::string CarModelPath(int32_t car) { return ResPath("cars\\" + CarAt(car).model + ".v3d"); }
std::string WheelModelPath(int32_t wheel) {
    return ResPath("wheels\\" + gGarage.wheels[static_cast<size_t>(wheel)].model + ".v3d");
}

// Serves body and wheel models alike; wheels_ chooses the list and the folder. The key is ignored,
// since paint and wheel choice belong to the built car and not to its models.
class tModelFactory : public tResFactory {
public:
    tModelFactory(const std::string& kindName, int32_t count, bool wheels)
        : tResFactory(kindName, count), wheels_(wheels) {}
    std::string ResourceName(int32_t i, int32_t) override {
        return wheels_ ? gGarage.wheels[static_cast<size_t>(i)].model : gGarage.cars[static_cast<size_t>(i)].model;
    }
    int64_t ResourceSize(int32_t i, int32_t) override { return ModelBytes(Path(i)); }
    std::unique_ptr<tAsset> MakeAsset(int32_t i, int32_t) override { return std::make_unique<tV3DAsset>(Path(i), true); }
    std::unique_ptr<tResObject> TakeResult(tAsset& a) override {
        return MakeResObject(static_cast<tV3DAsset&>(a).TakeModel());
    }

private:
    std::string Path(int32_t i) const { return wheels_ ? WheelModelPath(i) : CarModelPath(i); }
    bool wheels_;
};

// Undoes CarPaintKey: 37 gives paint 36 % 16 = 4 and wheel 36 / 16 - 1 = 1. A key of 0 or below
// means paint 0 on the car's own wheel.
void KeyParts(int32_t key, int32_t& paint, int32_t& wheel) {
    paint = key > 0 ? (key - 1) % 16 : 0;
    wheel = key > 0 ? (key - 1) / 16 - 1 : -1;
}

// Turns -1, the car's own wheel, into an index. LoadCars has made sure that this wheel is listed.
int32_t WheelOf(int32_t car, int32_t wheel) { return wheel >= 0 ? wheel : FindWheel(CarAt(car).wheel); }

// Builds a car from its loaded models in one step.
class tBuildCarAsset : public tAsset {
public:
    tBuildCarAsset(int32_t car, int32_t paint, int32_t wheel)
        : tAsset(CarAt(car).name, 1), car_(car), paint_(paint), wheel_(wheel) {
        status = "Preparing";
    }
    bool LoadStep(int32_t) override {
        if (loaded) return true;
        built = std::make_unique<tBuiltCar>();
        built->car = car_;
        built->paint = paint_;
        built->wheel = wheel_;
        // tCarFactory names both models as dependencies, so they are expected in the store by now.
        // The check below stops a build without them.
        built->model = ResourceStore()->Get(rkModel, car_)->UseAs<tV3DModel>();
        built->wheelModel = ResourceStore()->Get(rkWheel, wheel_)->UseAs<tV3DModel>();
        if (!built->model || !built->wheelModel)
            ErrorF("car \"%s\": its models are not loaded", {CarAt(car_).name});
        // The paint goes into the voxels here, which is why another paint code is another resource
        // and not a change to this one. PaintCodeColouring may load the drivers' lists on the way.
        built->body = built->model->FrameToVoxel(0, {}, PaintCodeColouring(car_, paint_));
        loaded = true;
        return true;
    }
    std::unique_ptr<tBuiltCar> built;

private:
    int32_t car_, paint_, wheel_;
};

class tCarFactory : public tResFactory {
public:
    tCarFactory(int32_t count) : tResFactory("car", count) {}
    std::string ResourceName(int32_t i, int32_t key) override {
        int32_t paint, wheel;
        KeyParts(key, paint, wheel);
        // The wheel is named after it is resolved, so a car on its own wheel and one given the
        // same wheel by index read alike, though their keys differ.
        return gGarage.cars[static_cast<size_t>(i)].name + Format(":%d:%d", {paint, WheelOf(i, wheel)});
    }
    int64_t ResourceSize(int32_t i, int32_t) override { return ModelBytes(CarModelPath(i)); }
    std::unique_ptr<tAsset> MakeAsset(int32_t i, int32_t key) override {
        int32_t paint, wheel;
        KeyParts(key, paint, wheel);
        return std::make_unique<tBuildCarAsset>(i, paint, WheelOf(i, wheel));
    }
    std::unique_ptr<tResObject> TakeResult(tAsset& a) override {
        return MakeResObject(std::move(static_cast<tBuildCarAsset&>(a).built));
    }
    tResRefs Dependencies(int32_t i, int32_t key) override {
        int32_t paint, wheel;
        KeyParts(key, paint, wheel);
        // Both models are asked for with key 0, so cars in different paints share them.
        return {{rkModel, i, 0}, {rkWheel, WheelOf(i, wheel), 0}};
    }
};

void DropGarageKinds() {
    tResourceStore* store = ResourceStore();
    // The set goes before the kinds it was made for, and it goes even when there is no store.
    gGarageSet.reset();
    if (!store) return;
    for (int32_t kind : {rkCar, rkModel, rkWheel})
        if (store->KindDefined(kind)) store->RedefineKind(kind);
}

void DefineGarageKinds() {
    tResourceStore* store = ResourceStore();
    if (!store) return;
    int32_t cars = static_cast<int32_t>(gGarage.cars.size()), wheels = static_cast<int32_t>(gGarage.wheels.size());
    store->DefineKind(rkModel, std::make_unique<tModelFactory>("model", cars, false), cars);
    store->DefineKind(rkWheel, std::make_unique<tModelFactory>("wheel", wheels, true), wheels);
    store->DefineKind(rkCar, std::make_unique<tCarFactory>(cars), cars);
    gGarageSet = std::make_unique<tResourceSet>(*store, "garage");
}

// Returns the model the store hands over or stops with an error. Unlike CarModelBounds, it does
// not turn to the file.
tV3DModel& LoadedModel(int32_t car) {
    tResEntry* e = ResourceStore() ? ResourceStore()->Get(rkModel, car) : nullptr;
    tV3DModel* m = e ? e->UseAs<tV3DModel>() : nullptr;
    if (!m) ErrorF("car \"%s\": its model is not loaded", {CarAt(car).name});
    return *m;
}

void TakeModelBox(tModelBox& box, const tV3DModel& model) {
    std::unique_ptr<tVoxel> body = model.FrameToVoxel(0, {});
    box.bounds = body->GetBounds();
    box.volume = MakeV3D(float(body->width), float(body->height), float(body->depth));
    box.found = true;
}

std::vector<tSwatch> CustomSwatches(const tV3DModel& model, const std::vector<RGBA>& colours) {
    std::vector<tSwatch> s;
    for (const RGBA& c : colours) s.push_back(BuildSwatch(model.shades, 0, c));
    return s;
}

}  // namespace

tResourceSet* GarageSet() { return gGarageSet.get(); }

// Gives the box of a car's model, worked out at the first request and kept. The model comes from
// the store when it is there and otherwise from its file, so this works without a store. On false,
// bounds and volume are left as they were.
bool CarModelBounds(int32_t car, tVoxelBounds& bounds, V3D& volume) {
    if (car < 0 || car >= static_cast<int32_t>(gGarage.cars.size())) return false;
    // LoadCars moves in a garage without boxes, so the sizes differ and the list is made afresh.
    if (gGarage.boxes.size() != gGarage.cars.size()) gGarage.boxes.assign(gGarage.cars.size(), tModelBox());
    tModelBox& box = gGarage.boxes[static_cast<size_t>(car)];
    if (!box.known) {
        // Set before the attempt, so a model that fails is not tried and warned about at each
        // call.
        box.known = true;
        tResEntry* e = ResourceStore() && ResourceStore()->KindDefined(rkModel)
                           ? ResourceStore()->Get(rkModel, car)
                           : nullptr;
        const tV3DModel* loaded = e ? e->UseAs<tV3DModel>() : nullptr;
        std::string why;
        if (loaded) {
            TakeModelBox(box, *loaded);
        } else if (!FileExists(CarModelPath(car))) {
            why = "there is no " + CarModelPath(car);
        } else {
            try {
                tV3DModel model;
                model.LoadFromFile(CarModelPath(car));
                TakeModelBox(box, model);
            } catch (const tValueError& x) {
                why = x.Message();
            }
        }
        if (!box.found)
            Warn(Format("car \"%s\": its collision body is a box of 16 by its half track, as %s",
                        {CarAt(car).name, why}));
    }
    if (!box.found) return false;
    bounds = box.bounds;
    volume = box.volume;
    return true;
}

int32_t CarPaintKey(int32_t paint, int32_t wheel) {
    // Paint codes above the three variants are the drivers' paints (laid over variant 0).
    int32_t code = paint >= 0 && paint <= kPaintCodeMax ? paint : 0;
    // Packs the code and the wheel, 16 keys to a wheel, from 1 up: paint 4 on wheel 1 gives 1 + 4
    // + 32 = 37, and paint 0 on the car's own wheel (-1) gives 1. KeyParts can undo this as long
    // as codes stay below 16.
    return 1 + code + 16 * (wheel + 1);
}

tResEntry* CarResource(int32_t car, int32_t paint, int32_t wheel) {
    if (!ResourceStore()) Error("garage: the resource store is not made");
    return ResourceStore()->Get(rkCar, car, CarPaintKey(paint, wheel));
}

int32_t GridSlotPaint(int32_t slot) {
    if (slot < 0 || slot >= static_cast<int32_t>(gGarage.grid.size())) return 0;
    return gGarage.grid[static_cast<size_t>(slot)].paint;
}

// -1 stands for the car's own wheel, which is also what the empty wheel name left by
// GivePlayerGridSlot comes to.
int32_t GridSlotWheel(int32_t slot) {
    if (slot < 0 || slot >= static_cast<int32_t>(gGarage.grid.size())) return -1;
    return FindWheel(gGarage.grid[static_cast<size_t>(slot)].wheel);
}

int32_t GarageSelectCar(const std::string& name) {
    int32_t i = FindCar(name);
    // An unknown name leaves the selection as it was.
    if (i >= 0) gSelected = i;
    return i;
}

int32_t SelectedCar() { return gSelected; }

// Meant for when the choices may have changed. A selection still on offer is kept; otherwise the
// first choice takes over, and the paint choice is cleared, as it was made for the other car. With
// no choices nothing changes.
void RefreshCarSelection() {
    std::vector<int32_t> choices = CarChoices();
    if (choices.empty() || std::find(choices.begin(), choices.end(), gSelected) != choices.end()) return;
    gSelected = choices.front();
    ClearPaintChoice();
}

// Limited to the three variants of a car; the paint codes above them belong to the drivers.
void SetPlayerPaint(int32_t paint) { gPlayerPaint = std::clamp(paint, 0, 2); }

void ClearPaintChoice() {
    gPlayerPaint = 0;
    gPlayerWheel = -1;
}

int32_t PlayerPaint() { return gPlayerPaint; }
int32_t PlayerWheel() { return gPlayerWheel; }

// Writes the player's choice over the first grid slot. The wheel name is left empty when no wheel
// is chosen. With no grid, or a selection out of range, it does nothing.
void GivePlayerGridSlot() {
    if (gGarage.grid.empty() || gSelected < 0 || gSelected >= static_cast<int32_t>(gGarage.cars.size())) return;
    tGridSlot& slot = gGarage.grid.front();
    slot.car = gGarage.cars[static_cast<size_t>(gSelected)].name;
    slot.paint = gPlayerPaint;
    slot.wheel = gPlayerWheel >= 0 && gPlayerWheel < static_cast<int32_t>(gGarage.wheels.size())
                     ? gGarage.wheels[static_cast<size_t>(gPlayerWheel)].name
                     : std::string();
}

const std::vector<tV3DMaterial>& PaintCar(int32_t car, int32_t variant) {
    if (variant < 0 || variant > 2) ErrorF("car \"%s\": no paint %d", {CarAt(car).name, variant});
    // Three keys to a car, so car 2 in variant 1 is key 7. Entries of a std::map do not move when
    // others are added, so the returned reference lasts until LoadCars or ClearGarage empties the
    // cache.
    auto cached = gPainted.find(car * 3 + variant);
    if (cached != gPainted.end()) return cached->second;
    const tV3DModel& model = LoadedModel(car);
    // Painted on a copy, as the loaded model also serves the other variants.
    std::vector<tV3DMaterial> painted = model.materials;
    for (const tPaintPair& p : CarAt(car).paints[variant]) {
        // Materials count from 1 here, with 0 for no match, hence the - 1 below.
        int32_t m = model.FindMaterial(p.material);
        if (m == 0) ErrorF("car \"%s\": no material \"%s\" to paint", {CarAt(car).name, p.material});
        painted[static_cast<size_t>(m - 1)].colours = BuildSwatch(model.shades, 0, p.colour);
    }
    return gPainted[car * 3 + variant] = std::move(painted);
}

// Codes 0 to 2 are the car's own variants. From 3 up the code names a driver, 3 being the first of
// the roster, whose three colours are laid over variant 0.
const std::vector<tV3DMaterial>& PaintCodeColouring(int32_t car, int32_t code) {
    if (code >= 0 && code <= 2) return PaintCar(car, code);
    if (code < 0 || code > kPaintCodeMax) ErrorF("car \"%s\": no paint code %d", {CarAt(car).name, code});
    auto cached = gCoded.find(car * 16 + code);
    if (cached != gCoded.end()) return cached->second;
    // The drivers' paints wait for the roster, which is read when a code first needs it.
    if (!DriversLoaded()) LoadDrivers(ResPath("paints.ini"), ResPath("drivers\\drivers.ini"));
    // Wraps round when the roster is short: with 4 drivers, code 8 gives 5 % 4 = 1, the second
    // driver, and a warning. The divisor is at least 1, as ReadRoster stops on an empty roster.
    int32_t driver = (code - 3) % static_cast<int32_t>(Drivers().size());
    if (driver != code - 3)
        Warn(Format("garage: paint code %d names driver %d, and the roster has %d: driver %d's paint serves",
                    {code, code - 3 + 1, static_cast<int32_t>(Drivers().size()), driver + 1}));
    const tPaint& paint = Paints()[static_cast<size_t>(Drivers()[static_cast<size_t>(driver)].paint)];
    const tV3DModel& model = LoadedModel(car);
    // Starts as a copy of variant 0. Materials in slots 1 to 3 then take the paint's colour of
    // that number, and the others keep the look of the variant.
    std::vector<tV3DMaterial> coloured = PaintCar(car, 0);
    for (tV3DMaterial& m : coloured)
        if (m.slot >= 1 && m.slot <= 3) m.colours = BuildSwatch(model.shades, 0, paint.colours[m.slot - 1]);
    return gCoded[car * 16 + code] = std::move(coloured);
}

// Makes a new body at each call, owned by the caller; PaintPick is the one that remembers its
// result.
std::unique_ptr<tVoxel> BakeCar(int32_t car, int32_t variant, const std::vector<RGBA>& colours) {
    if (colours.size() != 3) ErrorF("a baked car is three colours, not %d", {static_cast<int32_t>(colours.size())});
    const tV3DModel& model = LoadedModel(car);
    return model.FrameToVoxel(0, CustomSwatches(model, colours), PaintCar(car, variant));
}

// Keeps a single body, so asking again with the same car, variant and colours builds nothing. The
// reference is good until a call with other values, LoadCars or ClearGarage.
const tVoxel& PaintPick(int32_t car, int32_t variant, const std::vector<RGBA>& colours) {
    if (colours.size() != 3)
        ErrorF("a pick is painted in three colours, not %d", {static_cast<int32_t>(colours.size())});
    bool same = gPick.body && gPick.car == car && gPick.variant == variant &&
                std::equal(colours.begin(), colours.end(), gPick.colours.begin(), gPick.colours.end(),
                           [](const RGBA& a, const RGBA& b) { return RGBAEqual(a, b); });
    if (!same) {
        const tV3DModel& model = LoadedModel(car);
        gPick.body = model.FrameToVoxel(0, CustomSwatches(model, colours), PaintCar(car, variant));
        gPick.car = car;
        gPick.variant = variant;
        gPick.colours = colours;
    }
    return *gPick.body;
}

std::vector<int32_t> CarPaintChoices(int32_t car) {
    const tCarDef& c = CarAt(car);
    // The entries are variant numbers, not positions: a car with paint3 and no paint2 gives 0 and
    // 2. Variant 0 is listed even when its paint list is empty, in which case PaintCar leaves the
    // model's materials as they are.
    std::vector<int32_t> out = {0};
    for (int32_t v = 1; v < 3; v++)
        if (!c.paints[v].empty()) out.push_back(v);
    return out;
}

// This is a count and not the highest variant: for a car offering 0 and 2 it is 2, so variants
// should be taken from CarPaintChoices and not by counting up.
int32_t CarPaintCount(int32_t car) { return static_cast<int32_t>(CarPaintChoices(car).size()); }
