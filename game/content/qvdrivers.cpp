/*
 * Keeps the roster of drivers and the list of paints in shared vectors, and draws the framed face
 * of a driver. LoadDrivers reads the game's paints, then the player's, then the roster, which
 * turns paint ids into indices of that list. The lookups hand out such indices too, so they hold
 * until the lists are cleared or loaded anew. SavePaint adds to the end of the paints and writes
 * the player's file again. A tDriverFace is made from a loaded driver, passes moods, gestures and
 * outfits to its portrait, and draws the current frame over a plate kept by size.
 */
#include "game/content/qvdrivers.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veinifile.h"
#include "engine/core/vesavefile.h"
#include "game/shell/qvsaves.h"

namespace {

std::vector<tDriver> gDrivers;
std::vector<tPaint> gPaints;
bool gLoaded = false;

// Indexed by tDriverEvent, so the order must follow the enum. React hands these to the portrait as
// the names of gestures or moods.
const char* const kEventNames[12] = {"idle",      "look_left",    "look_right", "happy_mixed", "sad_little", "happy_very",
                                     "happy_medium", "happy_little", "sad_medium", "sad_very",    "happy_mixed", "sad_mixed"};

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string ColoursText(const tPaint& p) {
    return RGBAToHex(p.colours[0]) + " " + RGBAToHex(p.colours[1]) + " " + RGBAToHex(p.colours[2]);
}

// Reads a whole number that fits 32 bits. A text with a '$' is refused whatever TryStrToInt64
// makes of it, and v stays as it was on failure.
bool Whole(const std::string& s, int32_t& v) {
    int64_t n = 0;
    if (!TryStrToInt64(s, n) || s.find('$') != std::string::npos || n < INT32_MIN || n > INT32_MAX) return false;
    v = static_cast<int32_t>(n);
    return true;
}

tSaveFile* PaintsFile() {
    RegisterPaintsFile();
    return GameSaves().paints;
}

void LoadMyPaints() {
    tSaveFile* f = PaintsFile();
    tSaveLines lines;
    if (SaveFiles().LoadLines(*f, lines) != slLoaded) return;
    try {
        // append is true, so the game's paints stay and their ids are guarded. A bad colours value
        // makes ParsePaints restore the list before it throws, so putting the file aside is the
        // one thing left to do.
        ParsePaints(lines, f->path, true);
    } catch (const tValueError& e) {
        f->PutAsideIfBad(e.Message());
    }
}

void ReadRoster(const std::string& file) {
    tINIReader reader(file);
    // d points into gDrivers, whose elements may move on push_back. It is dropped at a section
    // head and taken again after the push, so it does not go stale; while it is null, the keys of
    // other sections are skipped.
    tDriver* d = nullptr;
    for (std::string line = reader.NextLine(); !line.empty(); line = reader.NextLine()) {
        if (line[0] == '[') {
            std::string section = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
            d = nullptr;
            if (!StartsWith(section, "driver.")) continue;
            // [driver.bob] gives the section driver.bob and, past the 7 characters of the prefix,
            // the id bob. A second section with the same id goes on filling the driver already
            // there.
            std::string id = section.substr(7);
            int32_t i = FindDriver(id);
            if (i < 0) {
                tDriver fresh;
                fresh.id = fresh.name = id;
                gDrivers.push_back(fresh);
                i = static_cast<int32_t>(gDrivers.size()) - 1;
            }
            d = &gDrivers[static_cast<size_t>(i)];
            continue;
        }
        std::string key, value;
        if (!d || !SplitAt(line, '=', key, value)) continue;
        key = LowerCase(Trim(key));
        value = Trim(value);
        if (key == "name") d->name = value;
        else if (key == "sheet") d->sheet = value;
        else if (key == "eyes") {
            if (!Whole(value, d->eyesRow)) d->eyesRow = -1;
        } else if (key == "cars") d->cars = SplitWords(value);
        else if (key == "state") {
            if (value == "enabled") d->hidden = 0;
            else if (value == "hidden") d->hidden = 1;
            else Error("drivers: " + d->id + " is enabled or hidden, not " + Quoted(value));
        } else if (key == "paint") {
            d->paint = FindPaint(value);
            if (d->paint < 0) Error("drivers: " + d->id + " wears paint " + value + ", which paints.ini does not have");
        }
    }
    if (gDrivers.empty()) Error("drivers: " + file + " has no drivers");
    // Runs after the last line, as keys may come in any order. tDriverFace::Create indexes gPaints
    // with the driver's paint and relies on this check.
    for (const tDriver& x : gDrivers) {
        if (x.eyesRow < 0) Error("drivers: " + x.id + " has no eyes row");
        if (x.paint < 0) Error("drivers: " + x.id + " has no paint");
        if (x.cars.empty()) Error("drivers: " + x.id + " has no cars");
    }
    if (PickableDrivers().empty()) Error("drivers: " + file + " has nobody the player can pick");
}

}  // namespace

void RegisterPaintsFile() {
    RegisterSaves();
    // Paint files of older games carry no header; they are of the first format.
    if (GameSaves().paints && !GameSaves().paints->formatGuess)
        GameSaves().paints->formatGuess = [](const std::string&) { return 1; };
}

void ParsePaints(const tStrings& lines, const std::string& file, bool append) {
    // The copy undoes the whole call when a colours value is bad, including the sections read well
    // before it.
    std::vector<tPaint> before = gPaints;
    // Paints below index stock were there before the call and are closed to it. With 20 of them, 0
    // to 19 are guarded, while a repeated id at 20 or above goes on filling its own paint.
    size_t stock = append ? gPaints.size() : 0;
    if (!append) gPaints.clear();
    tPaint* p = nullptr;
    std::string section;
    for (const std::string& raw : lines) {
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            section = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
            p = nullptr;
            if (!StartsWith(section, "paint.")) continue;
            std::string id = section.substr(6);
            int32_t i = FindPaint(id);
            if (i >= 0 && static_cast<size_t>(i) < stock) {
                // The player's file may not put a paint of its own in place of one the game has.
                Warn("drivers: " + file + " [" + section + "] has the id of a paint of the game; left out");
                continue;
            }
            if (i < 0) {
                gPaints.push_back(tPaint());
                gPaints.back().id = id;
                i = static_cast<int32_t>(gPaints.size()) - 1;
            }
            p = &gPaints[static_cast<size_t>(i)];
            continue;
        }
        std::string key, value;
        if (!p || !SplitAt(line, '=', key, value)) continue;
        key = LowerCase(Trim(key));
        value = Trim(value);
        if (key == "name") p->name = value;
        else if (key == "group") p->group = value;
        else if (key == "colours") {
            std::vector<RGBA> c(3);
            if (!ParseColourList(value, c)) {
                gPaints = before;
                throw tValueError("drivers: " + file + " [" + section + "]: colours wants three rrggbb, not " + Quoted(value));
            }
            std::copy(c.begin(), c.end(), p->colours);
        }
    }
}

void LoadDrivers(const std::string& paintsFile, const std::string& driversFile) {
    ClearDrivers();
    std::string text;
    ReadTextFileIfExists(paintsFile, text);
    try {
        ParsePaints(SplitSaveLines(text), paintsFile, false);
    } catch (const tValueError& e) {
        Error(e.Message());
    }
    if (gPaints.empty()) Error("drivers: " + paintsFile + " has no paints");
    LoadMyPaints();
    ReadRoster(driversFile);
    // Set last, once both lists have passed their checks.
    gLoaded = true;
    InfoF("drivers: %d drivers, %d paints", {static_cast<int32_t>(gDrivers.size()), static_cast<int32_t>(gPaints.size())});
}

bool DriversLoaded() { return gLoaded; }
const std::vector<tDriver>& Drivers() { return gDrivers; }
const std::vector<tPaint>& Paints() { return gPaints; }

int32_t FindDriver(const std::string& id) {
    for (size_t i = 0; i < gDrivers.size(); i++)
        if (gDrivers[i].id == id) return static_cast<int32_t>(i);
    return -1;
}

int32_t FindPaint(const std::string& id) {
    for (size_t i = 0; i < gPaints.size(); i++)
        if (gPaints[i].id == id) return static_cast<int32_t>(i);
    return -1;
}

tInt32s PickableDrivers() {
    tInt32s out;
    for (size_t i = 0; i < gDrivers.size(); i++)
        if (!gDrivers[i].hidden || gDrivers[i].unlocked) out.push_back(static_cast<int32_t>(i));
    return out;
}

// True only when this call unlocks the driver. An unknown id, a driver who was not hidden and one
// already unlocked give false.
bool UnlockDriver(const std::string& id) {
    int32_t i = FindDriver(id);
    if (i < 0) return false;
    tDriver& d = gDrivers[static_cast<size_t>(i)];
    if (!d.hidden || d.unlocked) return false;
    d.unlocked = 1;
    InfoF("drivers: %s unlocked", {id});
    return true;
}

std::string DriverCarAt(int32_t driver, int32_t n) {
    if (driver < 0 || driver >= static_cast<int32_t>(gDrivers.size())) return std::string();
    const tStrings& cars = gDrivers[static_cast<size_t>(driver)].cars;
    if (cars.empty()) return std::string();
    // n is held between 1 and the number of cars before it becomes an index. With three cars, 5
    // gives the third and 0 the first.
    return cars[static_cast<size_t>(std::clamp<int32_t>(n, 1, static_cast<int32_t>(cars.size())) - 1)];
}

tStrings MyPaintsLines() {
    tStrings out = {"; your paints, saved from Custom on Define your player"};
    for (const tPaint& p : gPaints) {
        if (p.group != "saved") continue;
        out.push_back("");
        out.push_back("[paint." + p.id + "]");
        out.push_back("name = " + p.name);
        out.push_back("group = saved");
        out.push_back("colours = " + ColoursText(p));
    }
    return out;
}

int32_t SavePaint(const std::string& name, const RGBA& c1, const RGBA& c2, const RGBA& c3) {
    // The id follows the count of saved paints: with two in the list, the new one is mine3.
    int32_t n = 1 + static_cast<int32_t>(std::count_if(gPaints.begin(), gPaints.end(), [](const tPaint& p) { return p.group == "saved"; }));
    tPaint p;
    p.id = "mine" + IntToStr(n);
    if (FindPaint(p.id) >= 0) {
        Warn("drivers: the paint id " + p.id + " is taken; " + name + " is not saved");
        return -1;
    }
    p.name = name;
    p.group = "saved";
    p.colours[0] = c1;
    p.colours[1] = c2;
    p.colours[2] = c3;
    // Added before the file is written, because MyPaintsLines builds its text from the list. When
    // the write fails the paint stays in the list, and the next save that succeeds carries it
    // along.
    gPaints.push_back(p);
    tSaveFile* f = PaintsFile();
    if (SaveFiles().SaveLines(*f, MyPaintsLines()))
        InfoF("drivers: saved paint %s, %s", {p.id, p.name});
    else
        Warn("drivers: paint " + p.id + ", " + p.name + " is kept for this run; " + f->path + " stays as it was");
    return static_cast<int32_t>(gPaints.size()) - 1;
}

void ClearDrivers() {
    gDrivers.clear();
    gPaints.clear();
    gLoaded = false;
}

const char* DriverEventName(tDriverEvent e) { return kEventNames[e <= deChampionshipLost ? e : deIdle]; }

// Only the first part scales, in whole numbers: n = 8 gives 67 + 18 = 85 by 64 + 8 = 72, and n = 4
// gives 33 + 18 = 51 by 32 + 8 = 40.
int32_t FaceWidth(int32_t n) { return 67 * n / 8 + 18; }
int32_t FaceHeight(int32_t n) { return 64 * n / 8 + 8; }

// ---- the face ----

std::unique_ptr<tDriverFace> tDriverFace::Create(const std::string& iniFile, int32_t driver) {
    if (driver < 0 || driver >= static_cast<int32_t>(gDrivers.size())) ErrorF("drivers: no driver %d for a face", {driver});
    const tDriver& d = gDrivers[static_cast<size_t>(driver)];
    std::unique_ptr<tDriverFace> f(new tDriverFace());
    f->driver_ = driver;
    f->portrait_ = tPortrait::Create(iniFile, d.id);
    const tPaint& paint = gPaints[static_cast<size_t>(d.paint)];
    std::copy(paint.colours, paint.colours + 3, f->colours_);
    f->outfitAmateur_ = f->portrait_->FindOutfit("amateur");
    f->outfitPro_ = f->portrait_->FindOutfit("professional");
    f->outfitStar_ = f->portrait_->FindOutfit("star");
    return f;
}

void tDriverFace::SetSkillOutfit(int32_t tier) {
    int32_t outfit = tier == 1 ? outfitAmateur_ : tier == 2 ? outfitPro_ : tier == 3 ? outfitStar_ : -1;
    portrait_->SetOutfit(outfit);
}

void tDriverFace::SetOutfit(const std::string& name) { portrait_->SetOutfit(portrait_->FindOutfit(name)); }

void tDriverFace::React(tDriverEvent e) {
    if (e == deLookLeft || e == deLookRight) portrait_->PlayGesture(DriverEventName(e));
    else portrait_->SetMood(DriverEventName(e));
}

void tDriverFace::SetStyle(uint8_t style) {
    if (style == style_) return;
    style_ = style;
    // Plate looks up its cache by size alone, so plates in the old style must go or they would be
    // handed out again.
    for (tPlate& p : plates_) p.page.reset();
}

// The plates are blended without these colours, so the cached ones can stay.
void tDriverFace::SetColours(const RGBA& c1, const RGBA& c2, const RGBA& c3) {
    colours_[0] = c1;
    colours_[1] = c2;
    colours_[2] = c3;
}

void tDriverFace::SetOverride(bool on, const RGBA& top, const RGBA& bottom) {
    override_ = on;
    overrideTop_ = top;
    overrideBottom_ = bottom;
    for (tPlate& p : plates_) p.page.reset();
}

int32_t tDriverFace::CropTop() const { return std::max(0, gDrivers[static_cast<size_t>(driver_)].eyesRow - 29); }

// Returns the cached plate of this size, or builds one over the older of the two slots, so two
// sizes drawn in turn are not rebuilt. The reference holds until its slot is reused or the style
// or override changes.
const tPage& tDriverFace::Plate(int32_t w, int32_t h) {
    for (tPlate& p : plates_)
        if (p.page && p.page->width == w && p.page->height == h) return *p.page;
    // The rim: darker toward the edges, rounded at the corners.
    static int32_t rim[11][11];
    static bool made = false;
    // Built once and shared by the faces. The entry is what a pixel loses in brightness: nothing
    // inside, 34 x 2^0.16 or about 38 at a distance of 1, and 34 x 2^1.6 or about 103 at 10 and
    // beyond.
    if (!made) {
        for (int32_t y = 0; y <= 10; y++)
            for (int32_t x = 0; x <= 10; x++)
                rim[y][x] = (x == 0 && y == 0)
                                ? 0
                                : static_cast<int32_t>(std::lround(34.0 * std::pow(2.0, 1.6 * std::min(1.0, std::sqrt(double(x * x + y * y)) / 10.0))));
        made = true;
    }
    RGBA top = style_ == 1 ? MakeRGBA(255, 220, 90) : MakeRGBA(128, 128, 128);
    RGBA dark = MakeRGBA(16, 16, 24);
    RGBA bottom = RGBALerp(top, dark, 0.65f);
    if (override_) {
        top = overrideTop_;
        bottom = overrideBottom_;
    }
    auto page = tPage::CreateSize(w, h, false);
    for (int32_t y = 0; y < h; y++) {
        RGBA row = RGBALerp(top, bottom, h > 1 ? float(y) / float(h - 1) : 0);
        // Depth into the border, counted up toward the edge: row 0 gives 10, row 9 gives 1, row 10
        // gives 0. Columns do the same, so both indices stay within the table.
        int32_t dy = std::max(0, 10 - std::min(y, h - 1 - y));
        for (int32_t x = 0; x < w; x++) {
            int32_t dx = std::max(0, 10 - std::min(x, w - 1 - x));
            int32_t t = rim[dy][dx];
            page->Row(y)[x] = RGBAToLongWord(MakeRGBA(row.r - t, row.g - t, row.b - t, 255));
        }
    }
    tPlate& slot = plates_[nextPlate_];
    nextPlate_ = 1 - nextPlate_;
    slot.page = std::move(page);
    return *slot.page;
}

void tDriverFace::DrawFaceScaled(tPage& target, int32_t x, int32_t y, int32_t n) {
    int32_t w = FaceWidth(n), h = FaceHeight(n);
    const tPage& plate = Plate(w, h);
    const tPage& face = portrait_->CurrentFrame();
    // The portrait stands on the plate's bottom edge, centred across it.
    int32_t side = 64 * n / 8, px = (w - side) / 2, py = h - 4 - side;
    for (int32_t r = 0; r < h; r++) {
        int32_t ty = y + r;
        if (ty < 0 || ty >= target.height) continue;
        for (int32_t c = 0; c < w; c++) {
            int32_t tx = x + c;
            if (tx < 0 || tx >= target.width) continue;
            uint32_t v = plate.Row(r)[c];
            // The frame is fitted to the side by whole-number scaling: with a side of 32 and a
            // frame 64 wide, fx = 10 reads column 20.
            int32_t fx = c - px, fy = r - py;
            if (fx >= 0 && fy >= 0 && fx < side && fy < side && side > 0) {
                uint32_t f = face.Row(fy * face.height / side)[fx * face.width / side];
                // A zero alpha lets the plate show through; any other replaces the plate's pixel
                // whole, without blending.
                if (f >> 24) v = f;
            }
            target.Row(ty)[tx] = v;
        }
    }
}
