// The front end: the splash that plays while the start's resources load, the title (a still
// picture, or a recorded race once the title show is in) with the main menu in front, the
// menu's three screens and its overlays, and the dispatch of menu results to the screens and
// races they ask for; and the race the main routine runs straight when it starts into one.
// Main thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ---- the menu model ----

enum tMenuScreen : uint8_t { msMain = 0, msSinglePlayer = 1, msExtras = 2 };
inline constexpr int32_t kMenuScreens = 3;

// The back stack's screens beyond the three menu screens.
enum : int32_t { bsOptions = 3, bsProfile = 4, bsNewDriver = 5, bsChampionship = 6, bsReplays = 7, bsBenchmark = 8,
                 bsWatching = 9 };

enum tMenuResult : uint8_t {
    mrNothing = 0, mrRace = 1, mrScoreBoard = 3, mrReplays = 4, mrOptions = 5, mrAbout = 6, mrBenchmark = 7,
    mrChanges = 8, mrLicences = 9, mrQuit = 10, mrVideoMode = 11, mrWatch = 12, mrMultiPlayer = 13,
    mrChampionship = 14, mrNewDriver = 15, mrProfile = 16, mrAskQuit = 17,
};

enum tMenuOverlay : uint8_t { moNone = 0, moScoreBoard = 1, moAbout = 2, moTextPage = 3, moLobby = 4, moConsent = 5,
                              moQuitConfirm = 6 };

struct tMenuItem {
    std::string label;
    uint8_t id = 0;
    bool enabled = true;
};

// The items a menu screen shows now, in order ("FEEDBACK" only with the debug switch).
std::vector<tMenuItem> MenuItems(uint8_t screen);
uint8_t CurrentMenuScreen();
int32_t MenuSelection(uint8_t screen);
uint8_t MenuOverlay();
// The banner (upper case) shown until the time given, on the engine clock.
void ShowMenuBanner(const std::string& text, double seconds);
// Before a title show: the title set put off by the preloads is loaded, and the title sets are
// given up to 15 s to load in 50 ms slices. Out of memory, the banner says so for 10 s and the
// title keeps its still picture (false) until the menu is reset.
bool WaitForTitleSets();
std::string MenuBannerText(double now);
// Back to the main screen with every selection at the top, no overlay, no banner (the start of
// the front end, tests).
void ResetMenu();

struct tDrawContext;
// The menu's items, banner and notice drawn over a picture of the size given.
void DrawMenuScreen(const tDrawContext& c, int32_t width, int32_t height);

// Feeds this frame's key events to the menu until one gives a result.
uint8_t RunMenuInput();
// One input step of the menu with its overlays.
uint8_t MenuFrame();
// Runs the screens that are no overlay (replays, benchmark, watching, championship, new
// driver, profile page); false for any other result.
bool RunMenuAction(uint8_t result);

// ---- the flow ----

// The splash while the start's resources load; true to go on to the menu.
bool RunSplash();
// The title menu again and again until the player leaves.
void RunFrontEnd();
// One title menu; true to be called again, false to end the program.
bool RunTitleMenu();
// Races of the menu's mode (direct: the menu's track, once); whether to stay in the front end.
bool StartMenuRace(bool direct);
// Plays races of the current mode until one does not ask for a restart.
void RunRace();
// The direct race of the main routine: the theme music, then RunRace.
void RunDirectRace();

// Plays a recording file on its track as a replay watch (its photo finish when that is asked);
// a missing file, one that does not load and one whose track is not here are logged and play
// nothing. False when nothing played.
bool WatchRecording(const std::string& file);

// The page of the changes since the version the profile last saw, when the "whatsnew" setting
// asks for it: 0 never, 1 with a profile that saw an older version, 2 always. The profile then
// has seen this version. True when a page was shown.
bool ShowChangesOnce();

// The front end's clean-up at the program's end: the text and about pages' boards and the
// program-file digest.
void DoneFrontEnd();
