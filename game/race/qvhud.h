// What the player sees and hears around the cars during a race: the start countdown painted on
// the track's sign with its sounds placed ahead on the mixer's clock, the cars dropped onto the
// grid one by one, the lap and finish signs, the race panel (place, lap, time), the minimap, the
// special's charge icon, the hint box, the controls and help cards and the developer overlays.
// The race loop owns one of each per race and calls them in its frame order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/vestats.h"
#include "engine/core/verect.h"
#include "engine/core/vemaths.h"

class tCar;
class tRaceRoster;
class tRaceTrack;
class tScreen;

inline constexpr int32_t kHudCars = 5;

// ---- the countdown ----

// The sign shown at a count time: -1 none, 0 "3", 1 "2", 2 "1", 3 "GO".
int32_t CountdownStageAt(double countSeconds);
const char* CountdownText(int32_t stage);
inline constexpr double kCountdownGo = 3.5;
inline constexpr double kCountdownClear = 5.5;
// The count sounds' times: three beeps, then the start.
inline constexpr double kCountSoundTimes[4] = {0.5, 1.5, 2.5, 3.398};
inline constexpr double kCountSoundEarly = 0.007;

class tCountdown {
public:
    // A countdown from 0 that runs when asked (a race without one starts released).
    void Begin(bool running);
    // Advances by the published frame time unless frozen; true in the frame it lets the cars go.
    // Sounds due within lead seconds are placed on the mixer with their delay.
    bool Update(float frameSeconds, bool frozen, double leadSeconds);
    bool Running() const { return running_; }
    double Time() const { return time_; }
    // The sign stage now and whether it changed in the last update.
    int32_t Stage() const { return stage_; }
    bool StageChanged() const { return changed_; }
    int32_t SoundsScheduled() const { return scheduled_; }

private:
    bool running_ = false, changed_ = false, signTime_ = false;
    double time_ = 0;
    int32_t scheduled_ = 0, stage_ = -1;
};

// ---- the grid drop ----

// The slot a car drops in: the player's car last, the others in grid order.
int32_t GridDropSlot(int32_t car, int32_t player, int32_t count);
// The count time a slot lands at.
double GridLandingTime(int32_t slot, int32_t count);
// The lift (world units up) and the turn (radians) of a car landing at landing, at count time t.
void GridDropPose(double t, double landing, float& lift, float& turn);

class tGridDrop {
public:
    // Lifts and turns the cars for count time t (keeping their true pose); the cars that landed
    // since the last call are given back in landed.
    void Place(tRaceRoster& roster, int32_t player, double t, std::vector<int32_t>& landed);
    // The true heights and headings back after drawing.
    void Restore(tRaceRoster& roster);
    bool Holding() const { return holding_; }
    // The marker's bob above the landed player's car, 0..1 px of 4, or -1 before it landed.
    static float MarkerBob(double t, double landing);

private:
    float z_[kHudCars] = {}, heading_[kHudCars] = {};
    bool holding_ = false;
    double last_ = -1000000000.0;
};

// ---- landings and the wrong way ----

// Each car whose rescue has just ended is heard landing.
class tLandingSounds {
public:
    void Step(const tRaceRoster& roster);

private:
    bool rescuing_[kHudCars] = {};
};

// How long a car must have been moving against the route before the arrow shows.
inline constexpr float kWrongWaySeconds = 1.0f;
bool GoingTheWrongWay(const tRaceRoster& roster, int32_t car);
// An arrow pointing on along the route and "GO BACK" in the view's upper middle.
void DrawWrongWay(tScreen& screen, const tRaceTrack& track, const tRaceRoster& roster, int32_t car);

// ---- the lap sign ----

class tLapSign {
public:
    // One frame after the countdown: finish sounds, lap signs, the final lap and the bell.
    // Paints the sign cloth of the track when the text changes.
    void Step(const tRaceRoster& roster, int32_t player, tRaceTrack* track, double now, uint32_t frame);
    // The text on the cloth now ("" when none).
    const std::string& Text() const { return text_; }
    void ShowOut();
    bool WinnerPlayed() const { return winnerPlayed_; }

private:
    void Show(tRaceTrack* track, const std::string& text, double now);

    int32_t lapsShown_ = 0;
    bool finishShown_ = false, finalShown_ = false, bellRung_ = false, winnerPlayed_ = false;
    bool finished_[kHudCars] = {};
    std::string text_, lastLap_;
    double shownAt_ = -1;
    bool timed_ = false;
};

// ---- the race panel ----

// "1ST", "2ND", "3RD", "4TH", "5TH".
std::string PlaceText(int32_t place);
// The panel's lines for a car: place, "LAP n/m" (none without laps), the race time.
void RacePanelLines(const tRaceRoster& roster, int32_t car, std::string& place, std::string& lap, std::string& time);
void DrawRacePanel(tScreen& screen, const tRaceRoster& roster, int32_t car);
// The countdown's sign text large in the view's upper middle.
void DrawCountdownText(tScreen& screen, const std::string& text);
// The player's marker: a small arrow pointing down at (x, y) of the map.
void DrawPlayerMarkerAt(tScreen& screen, int32_t x, int32_t y);

// ---- the minimap ----

struct tMinimapRun {
    int16_t y = 0, x = 0, length = 0;
};

class tMinimap {
public:
    // Bakes the track's route into runs sized to fit a box of maxW x maxH.
    tMinimap(const tRaceTrack& track, int32_t maxW, int32_t maxH);
    ~tMinimap();
    tMinimap(const tMinimap&) = delete;
    tMinimap& operator=(const tMinimap&) = delete;

    // The marks and the cars at the view's top-left corner.
    void Draw(tScreen& screen, const tRaceRoster& roster, int32_t player);
    // A world position in the map's pixels.
    tPoint ToMap(const V3D& p) const;
    int32_t Width() const { return w_; }
    int32_t Height() const { return h_; }
    const std::vector<tMinimapRun>& Runs() const { return runs_; }
    int32_t MarkedPixels() const { return marked_; }

private:
    const tRaceTrack& track_;
    std::vector<tMinimapRun> runs_;
    int32_t w_ = 0, h_ = 0, marked_ = 0;
    float scale_ = 1;
    double bakeMs_ = 0;
    tSampleSet draws_;
};

// ---- the special's icon ----

// The charge under the icon: "READY" once the meter is full, else its percent ("64%").
std::string SpecialChargeText(float meter);
// The short name on the badge drawn when the icon sheet is missing ("NOS", "FLIP", "OIL").
const char* SpecialBadgeText(uint8_t kind, uint8_t payload);
// The special's icon with its charge at the view's lower-left corner (nothing without one).
void DrawSpecialIcon(tScreen& screen, const tCar& car);

// ---- hints ----

struct tRaceHint {
    const char* name;  // as the profile notes it seen
    const char* text;  // with bracketed actions, expanded when drawn
};
// The first hint not yet seen (seen: the profile's words), in a championship race on its second
// try with hints on and a profile; none otherwise.
const tRaceHint* ChooseRaceHint(bool championship, int32_t tryNumber, bool hintsOn, bool hasProfile, bool hasSpecial,
                                const std::string& seen);
// "HINT", the hint's text and "[back]: DISABLE HINTS" in a box in the view's lower middle.
void DrawHintBox(tScreen& screen, const std::string& text);

// ---- the controls and help cards ----

// The controls card shows once for a profile, with hints on, until "controls" is seen.
inline constexpr const char* kControlsSeen = "controls";
bool ControlsCardDue(bool hasProfile, bool hintsOn, const std::string& seen);
// The card's lines, unexpanded: its title, the steering layout (keys or joystick) and the prompt.
std::vector<std::string> ControlsCardLines(bool joystick);
void DrawControlsCard(tScreen& screen, bool joystick);

// What the help card tells of the current settings.
struct tHelpState {
    uint8_t fps = 1;          // 0 off, 1 the meter, 2 with its graph
    bool sound = true;        // a sound card is there
    bool soundOn = true;
    std::string song;         // "" when no song plays
    bool musicPaused = false;
    bool minimap = true;
};
tHelpState CurrentHelpState();
// The card's rows, unexpanded ("[help]   Show / hide this help", ...).
std::vector<std::string> HelpCardRows(const tHelpState& state);
void DrawHelpCard(tScreen& screen, const tHelpState& state);

// ---- the developer overlays ----

// "Car:%.1fms SFX:%.0f%% MUS:%.0f%% [%d/%d]".
std::string PerformanceLine(double carMs, double sfxPercent, double musicPercent, int32_t busy, int32_t channels);
// "UP %d (%.0f)  CELLS %d": the ticks the last frame ran to catch up with the clock and the
// microseconds they took, and the cells the screen uploaded at its last flip.
std::string CatchUpLine(int32_t ticks, double microseconds, uint32_t cells);
// One line a car, "%3d %4s %6s": the car, its driver ("you", "AI", "hold", "-" for none) and
// how far along the route it is from the car the catch-up pulls toward (behind below 0; "ref"
// for that car, "-" while nothing pulls); a computer driver's line ends " x%.3f", the skill the
// catch-up gives it over its own.
std::vector<std::string> CatchUpCarLines(tRaceRoster& roster);
// The special's charge in detail: "CHARGE: no special", or the percent, the trickle and what
// each reason paid in.
std::vector<std::string> ChargeDetailLines(const tCar& car);
// "node %d/%d  off %.0f of %.0f  lap %d  next %s".
std::string CarInspectorLine(const tRaceRoster& roster, const tRaceTrack& track, int32_t car);
// The lines above the race panel, in the small font.
void DrawDeveloperLines(tScreen& screen, const std::vector<std::string>& lines);

// The views drawn over the track and the settings card, each under its switch: the contacts
// view under --contacts, the others under --debug.
enum tDeveloperView : uint8_t { dvShake = 1, dvSteering = 2, dvContacts = 4, dvSettings = 8 };
bool DeveloperViewOn(tDeveloperView view, bool debug, bool contacts);
// "SHAKE", one "%s %3.0f%% %3.0f/s" line per rumble (terrain, strength, rate), "jolt %3.0f%%".
std::vector<std::string> ShakeViewLines(const tCar& car);
// "steer " with the steering input and how fast the wheels turn: "%.2f  %s deg/s".
std::string SteeringViewLine(const tCar& car, float degreesPerSecond);
// "contacts", then per wheel " %s wheel %.2f shadow %.2f": the body's height over the ground
// at the wheel and the ground's height there, where the shadow falls.
std::vector<std::string> ContactsViewLines(const tCar& car);
struct tSettingsCardState {
    std::string carSize = "100%", carLight = "flat", camera = "lead", cameraHeight = "lagged", special = "none";
    bool slipCurve = true, heatGrip = true;
};
std::vector<std::string> SettingsCardLines(const tSettingsCardState& state);
// The views over the track for a car (shake and steering at the view's top left, contacts
// below them) as their switches allow; the views drawn (dv bits).
uint8_t DrawCarDeveloperViews(tScreen& screen, const tCar& car, float steerDegreesPerSecond, bool debug, bool contacts);
// The settings card at the view's top right under --debug; dvSettings when drawn.
uint8_t DrawSettingsCard(tScreen& screen, const tSettingsCardState& state, bool debug);

// ---- landing dust ----

// A puff of dust where a car lands from the grid drop (through the particles).
void EmitLandingDust(const tCar& car);
