// The rival drivers and the paints: the roster of drivers\drivers.ini (names, portrait sheets,
// eyes rows, paints, cars, hidden drivers), the paint list of paints.ini and of the player's
// own mypaints.ini (a save file), the drivers the player may pick, unlocking hidden ones,
// saving a new paint, and the driver face: a framed plate with the driver's animated portrait.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/veutils.h"
#include "engine/resources/veportrait.h"
#include "engine/video/vegraph32.h"

struct tPaint {
    std::string id, name, group;
    RGBA colours[3] = {RGBAClear(), RGBAClear(), RGBAClear()};
};

struct tDriver {
    std::string id, name, sheet;
    int32_t eyesRow = -1;
    int32_t paint = -1;  // into the paint list
    tStrings cars;
    uint8_t hidden = 0, unlocked = 0;
};

// The paints, then the player's paints, then the roster; data errors of the two asset files
// stop the program (logged), a bad mypaints.ini is put aside.
void LoadDrivers(const std::string& paintsFile, const std::string& driversFile);
bool DriversLoaded();
const std::vector<tDriver>& Drivers();
const std::vector<tPaint>& Paints();
int32_t FindDriver(const std::string& id);
int32_t FindPaint(const std::string& id);
tInt32s PickableDrivers();
bool UnlockDriver(const std::string& id);
// The n-th car (1-based) the driver drives, the last one past the end.
std::string DriverCarAt(int32_t driver, int32_t n);
// A new paint of the player's, written to mypaints.ini: its index, or -1 when its id is taken.
int32_t SavePaint(const std::string& name, const RGBA& c1, const RGBA& c2, const RGBA& c3);
// Reads paint sections into the list ("paint.<id>" sections only); on a bad colours value the
// list is put back as it was and the error raised. append keeps the list's paints.
void ParsePaints(const tStrings& lines, const std::string& file, bool append);
// mypaints.ini as written.
tStrings MyPaintsLines();
// Forgets the roster and the paints (tests, a second load).
void ClearDrivers();
// The mypaints.ini member of the save-file set, with its steps and format guess.
void RegisterPaintsFile();

enum tDriverEvent : uint8_t {
    deIdle, deLookLeft, deLookRight, dePicked, deNotPicked, deWon, deSecond, deThird, deBeaten, deLast,
    deChampionshipWon, deChampionshipLost
};
const char* DriverEventName(tDriverEvent e);

// A face's size at scale n (8 is the plain size).
int32_t FaceWidth(int32_t n);
int32_t FaceHeight(int32_t n);

class tDriverFace {
public:
    static std::unique_ptr<tDriverFace> Create(const std::string& iniFile, int32_t driver);
    void SetSkillOutfit(int32_t tier);  // 1 amateur, 2 professional, 3 star, else none
    void SetOutfit(const std::string& name);
    void React(tDriverEvent e);
    void SetMood(const std::string& name) { portrait_->SetMood(name); }
    void PlayGesture(const std::string& name) { portrait_->PlayGesture(name); }
    void SetStyle(uint8_t style);  // 0 plain, 1 highlighted
    void SetColours(const RGBA& c1, const RGBA& c2, const RGBA& c3);
    // The plate's blend ends given instead of the style's.
    void SetOverride(bool on, const RGBA& top, const RGBA& bottom);
    bool Advance(double seconds) { return portrait_->Advance(seconds); }
    // The face at scale n with its top-left corner at x, y of the page (clipped to it).
    void DrawFaceScaled(tPage& page, int32_t x, int32_t y, int32_t n);
    // The first portrait row the results screen shows: 29 above the eyes.
    int32_t CropTop() const;

    tPortrait& Portrait() { return *portrait_; }
    const RGBA* Colours() const { return colours_; }

private:
    const tPage& Plate(int32_t w, int32_t h);

    int32_t driver_ = -1;
    RGBA colours_[3];
    int32_t outfitAmateur_ = -1, outfitPro_ = -1, outfitStar_ = -1;
    struct tPlate {
        std::unique_ptr<tPage> page;
    };
    tPlate plates_[2];
    int32_t nextPlate_ = 0;
    uint8_t style_ = 0;
    bool override_ = false;
    RGBA overrideTop_, overrideBottom_;
    std::unique_ptr<tPortrait> portrait_;
};
