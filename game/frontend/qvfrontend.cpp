#include "game/frontend/qvfrontend.h"

#include <algorithm>
#include <functional>
#include <array>
#include <memory>
#include <utility>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veinfo.h"
#include "engine/core/veiotrace.h"
#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"
#include "engine/resources/veresources.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vestage.h"
#include "engine/video/vefont.h"
#include "engine/video/vej37.h"
#include "engine/video/vescreen.h"
#include "game/content/qvmusic.h"
#include "game/diag/qvbenchscreen.h"
#include "game/diag/qvconsentscreen.h"
#include "game/diag/qvframetimes.h"
#include "game/diag/qvgamefeedback.h"
#include "game/diag/qvtelemetry.h"
#include "engine/ui/vekeytime.h"
#include "game/frontend/qvaboutscreen.h"
#include "game/frontend/qvoptionsscreen.h"
#include "game/frontend/qvprofilescreen.h"
#include "game/frontend/qvquips.h"
#include "game/frontend/qvreplayscreen.h"
#include "game/frontend/qvstudiointro.h"
#include "game/frontend/qvtextscreen.h"
#include "game/frontend/qvscorescreen.h"
#include "game/net/qvlobbysetup.h"
#include "game/content/qvresources.h"
#include "game/frontend/qvtrackpicker.h"
#include "game/net/qvnetloop.h"
#include "game/race/qvraceload.h"
#include "game/race/qvraceloop.h"
#include "game/race/qvrecordingloop.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvloadclock.h"
#include "game/shell/qvprofile.h"
#include "game/shell/qvsaves.h"
#include "game/sound/qvcarsound.h"
#include "game/sound/qvdiskdrive.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvtrackmemory.h"
#include "game/ui/qvbackstack.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvmenulayer.h"
#include "game/ui/qvmenuzip.h"
#include "game/ui/qvmodals.h"
#include "game/ui/qvstage.h"
#include "platform/pc/runtime.h"

namespace {

constexpr double kMemoryBannerSeconds = 10;
// The splash goes on to the menu after this long even when loads remain (they go on under the
// menu), so that a load that never finishes cannot hold it.
constexpr double kSplashLongest = 20;
constexpr double kSplashPreloadSeconds = 0.030;
constexpr double kStillPreloadSeconds = 0.012;

RGBA Rgb(uint8_t r, uint8_t g, uint8_t b) { return MakeRGBA(r, g, b); }

// ---- the menu's rows ----

uint8_t SelectSinglePlayer();
uint8_t SelectExtras();
uint8_t SelectChallenge();
uint8_t SelectPractice();
uint8_t SelectViewProfile();
uint8_t SelectFeedback();
template <uint8_t kResult>
uint8_t Give() {
    return kResult;
}

struct tMenuRow {
    uint8_t screen;
    const char* label;
    uint8_t id;
    uint8_t (*select)();
    bool debugOnly;
};

// One row an item: the screen it is on, its label and id, and what selecting it does.
const tMenuRow kMenuRows[] = {
    {msMain, "SINGLE PLAYER", 0, SelectSinglePlayer, false},
    {msMain, "MULTI PLAYER", 1, Give<mrMultiPlayer>, false},
    {msMain, "OPTIONS", 4, Give<mrOptions>, false},
    {msMain, "EXTRAS", 11, SelectExtras, false},
    {msMain, "FEEDBACK", 14, SelectFeedback, true},
    {msMain, "EXIT", 7, Give<mrQuit>, false},
    {msSinglePlayer, "CHAMPIONSHIP", 9, Give<mrChampionship>, false},
    {msSinglePlayer, "CHALLENGE", 8, SelectChallenge, false},
    {msSinglePlayer, "PRACTICE", 10, SelectPractice, false},
    {msSinglePlayer, "VIEW PROFILE", 15, SelectViewProfile, false},
    {msExtras, "SCORE BOARD", 2, Give<mrScoreBoard>, false},
    {msExtras, "ABOUT", 5, Give<mrAbout>, false},
    {msExtras, "REPLAYS", 3, Give<mrReplays>, false},
    {msExtras, "BENCHMARK", 6, Give<mrBenchmark>, false},
    {msExtras, "CHANGES", 12, Give<mrChanges>, false},
    {msExtras, "LICENSES", 13, Give<mrLicences>, false},
};

std::vector<const tMenuRow*> ShownRows(uint8_t screen) {
    std::vector<const tMenuRow*> rows;
    for (const tMenuRow& r : kMenuRows)
        if (r.screen == screen && (!r.debugOnly || QuorvexConfig.debug)) rows.push_back(&r);
    return rows;
}

// ---- the menu's state ----

struct tMenuState {
    uint8_t screen = msMain;
    std::array<int32_t, kMenuScreens> selection{};
    uint8_t overlay = moNone;
    tYesNoWindow quit;
    std::string banner;
    double bannerUntil = 0;
    bool firstFrameDone = false;
    std::string track;  // the menu's track ("" until the menu takes the setting)
    uint32_t menuFrames = 0;  // frames the menu scene played
    std::string pickedTrack;
    std::string chosenRecording;  // the recording the score board chose to watch
    std::unique_ptr<tTextPage> textPage;  // the text page overlay
    tAboutRows about;                      // the about page overlay's rows
    uint32_t overlayRedraws = 0;           // moves whenever the overlay's state changes
};
tMenuState& Menu() {
    static tMenuState& menu = *new tMenuState();
    return menu;
}

int32_t ShownCount(uint8_t screen) { return static_cast<int32_t>(ShownRows(screen).size()); }

// Making a back-stack entry current.
void ApplyTopEntry() {
    tBackEntry top = BackStackTop();
    if (top.screen == bsOptions) {
        if (!OptionsScreenOpen()) OpenOptionsScreen();
        return;
    }
    if (top.screen < 0 || top.screen >= kMenuScreens) return;
    tMenuState& m = Menu();
    m.screen = static_cast<uint8_t>(top.screen);
    if (top.selection >= 0 && top.selection < ShownCount(m.screen)) m.selection[m.screen] = top.selection;
}

void PushMenuScreen(int32_t screen) {
    BackStackKeepSelection(Menu().selection[Menu().screen]);
    BackStackPush(screen);
    ApplyTopEntry();
}

void PopMenuScreen() {
    if (BackStackPop() >= 0) ApplyTopEntry();
}

void MoveSelection(int32_t delta) {
    tMenuState& m = Menu();
    std::vector<const tMenuRow*> rows = ShownRows(m.screen);
    int32_t n = static_cast<int32_t>(rows.size());
    if (n == 0) return;
    int32_t before = m.selection[m.screen];
    // Every item is enabled: the next one, wrapping.
    int32_t s = ((before + delta) % n + n) % n;
    m.selection[m.screen] = s;
    PlayTick(s != before);
}

uint8_t SelectSinglePlayer() {
    if (!HasProfile()) return mrNewDriver;
    PushMenuScreen(msSinglePlayer);
    return mrNothing;
}

uint8_t SelectExtras() {
    PushMenuScreen(msExtras);
    return mrNothing;
}

uint8_t SelectChallenge() {
    RaceMode = rmChallenge;
    return mrRace;
}

uint8_t SelectPractice() {
    RaceMode = rmPractice;
    return mrRace;
}

uint8_t SelectViewProfile() { return HasProfile() ? mrProfile : mrNewDriver; }

// The feedback window over the menu's picture (only under --debug, where the reporter is made).
uint8_t SelectFeedback() {
    if (tQuorvexFeedback* feedback = GameFeedback()) feedback->Open();
    return mrNothing;
}

// ---- overlays ----

void CloseMenuOverlay() {
    tMenuState& m = Menu();
    CloseYesNo(m.quit);
    m.textPage.reset();
    SetStandardControls(false);
    m.overlay = moNone;
    MenuLayer().ClearOverlay();
    ClearKeyEvents();
    IOTracePhase("menu");
}

// Screens of their own over the menu take its layer off the screen; it comes back with the
// menu's next frame.
void MenuLayerOff() {
    if (Screen) MenuLayer().Detach(*Screen);
}

// The score board over the menu; a recording picked on it is watched next (result 12).
bool OpenScoreBoardOverlay() {
    MenuLayerOff();
    Menu().chosenRecording = ChooseScoreBoardReplay();
    return true;
}

// What the menu shows now, for a picture of the width given.
tMenuPicture CurrentMenuPicture(int32_t width) {
    tMenuState& m = Menu();
    tMenuPicture p;
    for (const tMenuRow* r : ShownRows(m.screen)) p.labels.emplace_back(r->label);
    p.selected = m.selection[m.screen];
    p.banner = MenuBannerText(GetSec());
    // The slide-in moves the column in from the right.
    p.shift = static_cast<int32_t>((1.0 - MenuZipProgress()) * width);
    return p;
}

void DrawMenu(const tDrawContext& c, int32_t width, int32_t height) {
    DrawMenuPicture(c, CurrentMenuPicture(width), width, height);
}

// The overlays drawn by the menu layer and stepped by the menu frame.
uint32_t OverlayRedraws() { return Menu().overlayRedraws; }

void OpenAboutOverlay() {
    tMenuState& m = Menu();
    BuildAboutRows(m.about, ExeDigest());
    m.overlay = moAbout;
    ClearKeyEvents();
    MenuLayer().SetOverlay(
        {[](const tDrawContext& c, int32_t width) { DrawAboutPage(c, SmallFaceFont(), Menu().about, width); }, nullptr,
         OverlayRedraws,
         [](int32_t, int32_t height) { return std::vector<tRect>{AboutBoardRect(SmallFaceFont(), height)}; }});
}

void OpenTextPage(std::unique_ptr<tTextPage> page) {
    tMenuState& m = Menu();
    m.textPage = std::move(page);
    m.overlay = moTextPage;
    ClearKeyEvents();
    tTextPage* p = m.textPage.get();
    MenuLayer().SetOverlay({[p](const tDrawContext& c, int32_t width) { p->Draw(c, width); },
                            [p](tMenuCache& cache) { return p->ScrollCache(cache); },
                            [p] { return p->RedrawCount(); }, [p](int32_t, int32_t) { return std::vector<tRect>{p->BoardRect()}; }});
}

void OpenTextPageOverlay(const std::string& what) {
    std::unique_ptr<tTextPage> page;
    if (what == "CHANGES") {
        page = std::make_unique<tTextPage>(tStrings{ResPath("changes.txt")}, true);
    } else {
        tStrings files;
        for (const char* name : {"notices.txt", "russo1.txt", "silk8.txt", "alegsc.txt", "cwsdpmi.txt"})
            files.push_back(ResPath(std::string("legal\\") + name));
        page = std::make_unique<tTextPage>(files, false);
    }
    OpenTextPage(std::move(page));
}

void OpenQuitQuestion() {
    tMenuState& m = Menu();
    OpenYesNo(m.quit, "ARE YOU SURE?", {}, false, 1);
    Info("menu: asks whether to quit");
    m.overlay = moQuitConfirm;
    MenuLayer().SetOverlay(
        {[](const tDrawContext& c, int32_t) { DrawYesNo(Menu().quit, c, tPoint{0, 0}); }, nullptr, OverlayRedraws,
         [](int32_t, int32_t) { return std::vector<tRect>{YesNoRect(Menu().quit)}; }});
}

bool OpenLobbyOverlay() {
    std::string banner;
    if (!StartMultiplayer(banner)) {
        ShowMenuBanner(banner, 4);
        return false;
    }
    MenuLayerOff();
    RunNetworkLobby();
    return true;
}
// The options screen's frame: its input while it is open; once it has closed its settings are
// written, its back-stack entry goes and the menu comes back. Result 11 when the video mode is
// to be set again.
uint8_t OptionsFrame() {
    uint8_t r = OptionsScreenInput();
    if (!OptionsScreenOpen()) {
        CloseOptionsScreen();
        ApplyPendingWithdrawal();
        if (BackStackScreen() == bsOptions) PopMenuScreen();
        ClearKeyEvents();
    }
    return r == mrVideoMode ? r : uint8_t(mrNothing);
}

// ---- the flow's stand-ins for screens built elsewhere ----

// Call site: the new-driver page. Its stand-in makes a profile under the player's name and lands
// on the single-player screen with its first item.
bool RunNewDriverPage() {
    tNewDriverScene driver;
    return driver.Run();
}

// ---- the title show's choice ----

// A title run ready to play: its row's recording and the vignette it plays on.
struct tTitleShowing {
    tTitleRun run;
    std::unique_ptr<tRaceReplay> replay;
    tTrackLoad* load = nullptr;
};

// The title rotation while a show runs: the next row made ready behind the flag, a step at a
// time, while the show plays.
struct tTitleRotation {
    int32_t state = 0;  // 0 pick, 1 recording, 2 declare, 3 load, 4 finish, 5 ready
    // No track behind the flag or no recording: the show loops its run for the rest of the visit.
    bool off = false;
    tTitleShowing next;
    double started = 0, work = 0;
    std::array<double, 5> stepMax{};
    std::vector<double> slices;
};

struct tTitleState {
    std::unique_ptr<tTitleFinder> finder;
    // No vignette or recording to play: the still for the rest of the run.
    bool replayOff = false;
    // The title set could not be loaded for want of memory: the still for the rest of the run.
    bool refused = false;
    // The first title's vignette would not load: the still stays until the menu is prepared again.
    bool vignetteFailed = false;
    tQuipBanner banner;
};

tTitleState& TitleState() {
    static tTitleState& state = *new tTitleState();
    return state;
}

// A title show can play: the "title-replay" setting is not "off", no test map is asked for and
// the track memory has a primary title slot.
bool TitleShowPossible() {
    if (LowerCase(Trim(QuorvexConfig.titleReplay)) == "off" || TitleState().replayOff || TitleState().refused) return false;
    if (IsTestMap(QuorvexConfig.track)) return false;
    if (!TrackMemoryPlanned()) {
        // Planned here as the first track load would: a machine too small for it finds out when
        // it races.
        try {
            PlanTrackMemory(int64_t(pc::HeapFreeBytes() + pc::DpmiFreeBytes()), QuorvexConfig.lowMem);
        } catch (const tNoMemory&) {
            return false;
        }
    }
    return HasPrimaryVignette();
}

// The title finder, read on first use: "on" plays every row, any other value only the rows on
// the vignette it names.
tTitleFinder& TitleFinder() {
    tTitleState& t = TitleState();
    if (t.finder) return *t.finder;
    t.finder = std::make_unique<tTitleFinder>();
    try {
        t.finder->Load();
    } catch (const Exception& e) {
        Info(Format("title: no title replays: %s", {e.ToString()}));
        t.finder->rows.clear();
    }
    std::string named = LowerCase(Trim(QuorvexConfig.titleReplay));
    if (named != "on") {
        std::vector<tTitleRow>& rows = t.finder->rows;
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const tTitleRow& r) { return LowerCase(r.vignette) != named; }),
                   rows.end());
    }
    return *t.finder;
}

bool TitleSetLoaded() { return !TitleSet() || TitleSet()->IsLoaded(1); }

bool TitleRecordingReady() { return TitleShowPossible() && TitleSetLoaded() && !TitleFinder().rows.empty(); }

// The title set put off by the preloads is loaded, then the title sets are given up to 15 s,
// in 50 ms slices. Out of memory: the banner says so and the title keeps its still.
constexpr double kTitleSetWaitSeconds = 15;
constexpr int32_t kTitleSetSliceMs = 50;
}  // namespace

bool WaitForTitleSets() {
    if (!TitleSet()) return !TitleState().refused;
    try {
        tResourceSet& set = *TitleSet();
        if (!set.IsLoaded(1)) {
            // The room it needs first: a title set that cannot have it is refused.
            InfoF("resources: %s put off by the preloads, loading it now", {set.name});
            set.LoadNow(0);
        }
        const double until = GetSec() + kTitleSetWaitSeconds;
        // The slices are counted as well, for a clock that does not move while they wait.
        for (int32_t i = 0; i * kTitleSetSliceMs < kTitleSetWaitSeconds * 1000 && GetSec() < until; i++)
            if (set.LoadFor(true, 1, kTitleSetSliceMs)) break;
    } catch (const tNoMemory& e) {
        const std::string text = NotEnoughMemoryText(RefusalSubject(e), e.wanted, e.free);
        Info("title: " + text);
        ShowMenuBanner(text, kMemoryBannerSeconds);
        TitleState().refused = true;
    }
    return !TitleState().refused;
}

namespace {

// ---- the scenes ----

// The studio intro's call sites: until it is wired in the splash shows the game's name while
// the start's resources load.
void DrawSplashStandIn(double seconds) {
    if (!Screen) return;
    tDrawContext c;
    Screen->GetSurface(c, dmBlend);
    int32_t h = Screen->view.h;
    uint8_t level = static_cast<uint8_t>(std::min(1.0, seconds * 2) * 255);
    DrawTextCentredShadowed(c, MenuFont(), "QUORVEX", Rgb(level, level, level), h / 2 - 16);
    DrawTextCentredShadowed(c, Silk8Font(), "LOADING", GreyTextColour(), h / 2 + 12);
}
// Call site: the program-file digest worked at in steps; ready at once until it is wired.
bool AdvanceProgramDigest(double budget) { return ExeDigestStep(budget); }

class tSplashScene : public tScene {
public:
    const char* ClassName() const override { return "tSplashScene"; }
    bool Load() override {
        if (QuorvexConfig.splash) intro_ = StartStudioIntro();
        introOn = intro_ != nullptr;
        introTime = 0;
        blackTime = -1;
        MenuFont();
        SmallFaceFont();
        LoadMark("splash: menu fonts");
        LoadDiskSounds();
        LoadMark("splash: disk sounds");
        return true;
    }
    void Enter() override { ClearKeyEvents(); }
    void HandleInput() override {
        if (ending_) return;
        // Any of select, back and hurry ends the splash; the loads go on under the menu.
        if (AnyActionPressed({gaSelect, gaBack, gaHurry}) || pc::QuitRequested()) {
            InfoF("splash: left by a key at %.2f s", {introTime});
            End(pc::QuitRequested() ? 1 : 0);
        }
    }
    void Update(double seconds) override {
        IOTracePhase("frame");
        NoteFrameTime(seconds);
        introTime += seconds;
        ServiceDiskSounds();
        if (blackTime < 0) blackTime = introTime;
        bool digestReady = AdvanceProgramDigest(0.025);
        TimerStart("splash load");
        PreloadMenuResources(kSplashPreloadSeconds);
        TimerStop("splash load");
        bool loading = !PreloadStep(0);
        if (intro_) intro_->PlayCues(introTime);
        if (ending_) return;
        const bool introDone = !intro_ || introTime >= intro_->EndTime();
        if (!loading && digestReady && DiskSoundsStopped() && introDone) {
            InfoF("splash: black at %.2f s, out at %.2f s, still loading %d", {blackTime, introTime, int32_t(loading)});
            End(0);
        } else if (introTime >= kSplashLongest) {
            InfoF("splash: still loading after %.0f s, on to the menu", {kSplashLongest});
            End(0);
        }
    }
    void Draw() override {
        if (!Screen) return;
        Screen->Clear();
        frames++;
        if (intro_)
            intro_->Draw(*Screen, introTime);
        else
            DrawSplashStandIn(introTime);
    }

    bool introOn = false;
    std::unique_ptr<tStudioIntro> intro_;
    double introTime = 0, blackTime = -1;
    int32_t frames = 0;

private:
    void End(int32_t result) {
        ending_ = true;
        EndPlay(result, 0.5f);
    }
    bool ending_ = false;
};

// The title's still picture behind the menu: it loads the menu's resources meanwhile.
class tStillScene : public tScene {
public:
    const char* ClassName() const override { return "tStillScene"; }
    void Update(double seconds) override {
        NoteFrameTime(seconds);
        PreloadMenuResources(kStillPreloadSeconds);
        // A title show that can play now takes over from the still.
        if (!ended_ && !TitleState().vignetteFailed && TitleRecordingReady()) {
            ended_ = true;
            EndPlayDefault(mrNothing);
        }
    }
    void Draw() override {
        if (Screen) Screen->Clear();
    }

private:
    bool ended_ = false;
};

class tMenuScene : public tScene {
public:
    const char* ClassName() const override { return "tMenuScene"; }
    void Enter() override {
        ClearKeyEvents();
        if (Menu().screen == msMain && Menu().overlay == moNone) StartMenuZipOnce();
        else StopMenuZip();
    }
    void HandleInput() override {
        if (result != mrNothing) return;
        uint8_t screenBefore = Menu().screen, overlayBefore = Menu().overlay;
        int32_t selectionBefore = Menu().selection[Menu().screen];
        const bool optionsBefore = OptionsScreenOpen();
        const std::function<uint8_t()>& hook = MenuLayer().InputHook();
        uint8_t r = pc::QuitRequested() ? uint8_t(mrQuit)
                    : hook              ? hook()
                    : optionsBefore     ? OptionsFrame()
                                        : RunMenuInput();
        if (r == mrOptions) {
            PushMenuScreen(bsOptions);
            r = mrNothing;
        }
        result = r;
        switch (r) {
            case mrNothing:
                if (screenBefore != Menu().screen || overlayBefore != Menu().overlay ||
                    selectionBefore != Menu().selection[Menu().screen] || optionsBefore != OptionsScreenOpen())
                    StopMenuZip();
                break;
            case mrRace: case mrScoreBoard: case mrReplays: case mrAbout: case mrBenchmark: case mrChanges:
            case mrLicences: case mrWatch:
                EndPlay(r, 0.3f);
                break;
            case mrQuit: case mrVideoMode: case 2:
                EndPlay(r, 0);
                break;
            case mrChampionship: case mrNewDriver: case mrProfile:
                EndPlay(r, 0.25f);
                break;
            default:
                EndPlay(r, 0.3f);
                break;
        }
    }
    void Update(double seconds) override {
        StepMenuZip(seconds);
        Menu().menuFrames++;
        // The title's frames, still or show, keep the heartbeat for a page that embeds the game.
        CountFrame(GetSec());
        if (overShow) {
            NoteFrameTime(seconds);
            PreloadMenuResources(kStillPreloadSeconds);
        }
    }
    void Draw() override {
        if (!Screen) return;
        if (OptionsScreenOpen()) {
            // The options screen is drawn onto the picture, where its apply window's dim look
            // works; over the still title the picture is put back first, the show draws anew.
            MenuLayerOff();
            if (!overShow) Screen->Clear();
            DrawOptionsScreen();
            DrawOptionsOverlay();
            return;
        }
        // The menu and its overlay are the screen's layer, over the title wherever its view stands.
        MenuLayer().Frame(*Screen, CurrentMenuPicture(Screen->view.w));
    }
    void Leave() override {
        StopMenuZip();
        MenuLayerOff();
    }

    uint8_t result = mrNothing;
    // In front of the title show, which keeps no menu frame times of its own.
    bool overShow = false;
};

// ---- the title ----

std::unique_ptr<tPage>& StillPicture() {
    static std::unique_ptr<tPage>& still = *new std::unique_ptr<tPage>();
    return still;
}

// The first title row's still: "title\<name>\v.j37". Call site: the title list of the title
// show's rows; until it is wired the row is the menu's track.
std::string FirstTitleRow() { return Menu().track.empty() ? QuorvexConfig.track : Menu().track; }

void LoadTitleList() {
    if (StillPicture()) return;
    std::string name = "title\\" + FirstTitleRow() + "\\v.j37";
    try {
        StillPicture() = DecodeJ37File(ResPath(name));
    } catch (const Exception& e) {
        Info(Format("title: the still %s FAILED to load: %s", {name, e.ToString()}));
    }
}

void ShowStillPicture() {
    LoadTitleList();
    if (StillPicture()) SetScreenCanvas(StillPicture().get());
}

void PrepareMenu(bool show) {
    tMenuState& m = Menu();
    BeginCanvasFrame();
    MenuLayer().Reset();
    if (Screen) Screen->SetBackground(nullptr);
    if (m.track.empty()) m.track = QuorvexConfig.track;
    else QueueTrackLoad(m.track);
    LoadRaceSet();
    if (!show) ShowStillPicture();
    TitleState().vignetteFailed = false;
    RestoreScreenLook();
    ClearKeyEvents();
    IOTracePhase("menu");
}

uint8_t RunStillTitle() {
    tStillScene still;
    tMenuScene menu;
    int32_t r = GetQvxStage().Play(&still, &menu, -1);
    return r == kNoResult ? uint8_t(mrNothing) : static_cast<uint8_t>(r);
}

// The title banner over the show's track: the game's name between the day's quips.
void StepTitleBanner(tRaceTrack& track, bool reset) {
    tQuipBanner& banner = TitleState().banner;
    if (!reset) {
        StepQuipBanner(banner, track);
        return;
    }
    ResetQuipBanner(banner, &track);
    const int32_t cloth = track.SignCloth();
    if (Screen && cloth >= 0 && static_cast<size_t>(cloth) < track.Signs().fields.size())
        Screen->MarkDirty(track.Signs().fields[static_cast<size_t>(cloth)].rect, csStale | csUpload);
}

// ---- the title rotation ----

constexpr double kRotationLead = 8;       // seconds before a swap from which the rotation waits
constexpr double kRotationStepMs = 15;    // a step of the rotation's work...
constexpr int32_t kRotationSliceMs = 4;   // ...and a slice of the next track's load
constexpr double kShowCarEventGain = 0.5;  // the cars' sounds under the title show
constexpr double kShowCarOwnGain = 0;

std::string VignetteBase(const std::string& name) { return ContentPath(ResPath("title"), name) + "\\v"; }

// The vignette load of a slot kind when it is this vignette's and finished.
tTrackLoad* LoadedVignette(uint8_t kind, const std::string& name) {
    tTrackLoad* load = SlotLoad(kind);
    return load && load->finished && load->Base() == VignetteBase(name) ? load : nullptr;
}

// The next row taken and its recording loaded, then its vignette loaded into the primary slot.
// False (the still) when there is none or either will not load.
bool PrepareFirstTitle(tTitleShowing& showing) {
    showing.replay = PickTitleRecording(TitleFinder(), showing.run);
    if (!showing.replay) return false;
    const std::string& name = showing.run.vignette;
    try {
        showing.load = LoadedVignette(tsPrimaryVignette, name);
        if (!showing.load) {
            showing.load = StartPrimaryVignetteLoad(name);
            (void)Finish(showing.load);
        }
    } catch (const Exception& e) {
        InfoF("title: vignette %s would not load: %s", {name, e.Message()});
        showing.load = nullptr;
        TitleState().vignetteFailed = true;
        return false;
    }
    showing.run.titleTrack = showing.load->Track();
    return true;
}

double Ms(double seconds) { return seconds * 1000.0; }

// One call of the preload hook: the rotation's next state, within its budget, while at least
// 8 s remain before the swap.
void StepTitleRotation(tTitleRotation& r, double secondsLeft) {
    if (r.off || r.state >= 5 || secondsLeft < kRotationLead) return;
    const double t0 = GetSec();
    const int32_t step = r.state;
    tTitleShowing& next = r.next;
    try {
        switch (r.state) {
            case 0:
                r.started = t0;
                if (!HasPreloadVignette()) {
                    Info("title: no vignette behind the flag, the title replay off");
                    r.off = true;
                    return;
                }
                // The next row; without one the current run goes on.
                if (!TitleFinder().Take(next.run.row)) {
                    r.off = true;
                    return;
                }
                next.run.track = next.run.row.track;
                next.run.vignette = next.run.row.vignette;
                next.run.fromGiven = next.run.row.fromGiven;
                next.run.from = next.run.row.from;
                next.run.watchGiven = next.run.row.watchGiven;
                next.run.watchX = next.run.row.watchX;
                next.run.watchY = next.run.row.watchY;
                next.replay = std::make_unique<tRaceReplay>(ContentPath(ResPath("title"), next.run.row.replay));
                InfoF("title preload: %s, %.2f s left", {next.run.row.replay, secondsLeft});
                r.state = 1;
                break;
            case 1:
                while (!next.replay->Load())
                    if (Ms(GetSec() - t0) >= kRotationStepMs) break;
                if (next.replay->Loaded()) r.state = 2;
                break;
            case 2:
                next.load = StartPreloadVignetteLoad(next.run.vignette);
                r.state = 3;
                break;
            case 3: {
                const double s0 = GetSec();
                const bool done = next.load->LoadStep(kRotationSliceMs);
                next.load->steps++;
                next.load->time += Ms(GetSec() - s0);
                r.slices.push_back(Ms(GetSec() - s0));
                if (done) r.state = 4;
                break;
            }
            default: {
                next.run.titleTrack = Finish(next.load);
                r.state = 5;
                r.stepMax[4] = std::max(r.stepMax[4], Ms(GetSec() - t0));
                r.work += Ms(GetSec() - t0);
                std::vector<double> sorted = r.slices;
                std::sort(sorted.begin(), sorted.end());
                auto at = [&](double q) { return sorted.empty() ? 0.0 : sorted[size_t(q * double(sorted.size() - 1))]; };
                InfoF("title preload steps max ms: pick %.2f replay %.2f declare %.2f load %.2f roster %.2f",
                      {r.stepMax[0], r.stepMax[1], r.stepMax[2], r.stepMax[3], r.stepMax[4]});
                InfoF("title preload: ready in %.2f s, %.2f s left; work %.1f ms, %d slices p50 %.2f p95 %.2f max %.2f ms",
                      {GetSec() - r.started, secondsLeft, r.work, int32_t(sorted.size()), at(0.5), at(0.95),
                       sorted.empty() ? 0.0 : sorted.back()});
                InfoF("title hold: vignette %s in %.2f s behind the flag", {next.run.vignette, next.load->time / 1000.0});
                return;
            }
        }
    } catch (const Exception& e) {
        // The row that would not load is left out of the rotation.
        const bool vignette = r.state >= 2;
        Info(Format("title preload: %s", {e.Message()}));
        Info(vignette ? "title: no vignette behind the flag, the title replay off"
                      : "title: no recording to play next, the title replay off");
        LetGoLoad(next.load);
        next = tTitleShowing();
        r.state = 0;
        r.off = true;
        return;
    }
    const double ms = Ms(GetSec() - t0);
    r.stepMax[size_t(step)] = std::max(r.stepMax[size_t(step)], ms);
    r.work += ms;
}

// The swap: the preloaded vignette and recording become the current ones; the old vignette is
// let go behind the flag.
void SwapTitle(tTitleRotation& r, tTitleShowing& current) {
    IOTracePhase("tswap");
    SwapVignettes();
    const std::string old = current.run.vignette;
    tTrackLoad* oldLoad = current.load;
    current = std::move(r.next);
    InfoF("title: %s -- %s", {current.run.vignette, DescribeRecording(*current.replay)});
    InfoF("title: vignette %s let go behind the flag for %s", {old, current.run.vignette});
    LetGoLoad(oldLoad);
    r = tTitleRotation();
}

// Puts the car-sound factors of the show in place, and back to 1 when it ends.
struct tShowCarSounds {
    tShowCarSounds() { SetCarSoundGains(float(kShowCarEventGain), float(kShowCarOwnGain)); }
    ~tShowCarSounds() { SetCarSoundGains(1, 1); }
    tShowCarSounds(const tShowCarSounds&) = delete;
    tShowCarSounds& operator=(const tShowCarSounds&) = delete;
};

// The title show behind the menu, from the first title ready on its vignette: the rotation swaps
// in the next row each time a run ends with the next one ready. The menu's result, or mrNothing.
uint8_t RunTitleShow(tTitleShowing& current) {
    tTitleState& t = TitleState();
    InfoF("title: %s on vignette %s -- %s", {std::string("title"), current.run.vignette, DescribeRecording(*current.replay)});
    tMenuScene menu;
    menu.overShow = true;
    tTitleRotation rotation;
    int32_t r = kNoResult;
    bool failed = false;
    for (tShowCarSounds sounds;;) {
        current.run.frontScene = &menu;
        current.run.banner = StepTitleBanner;
        current.run.menuLastFrame = GetSec();
        current.run.preload = [&](double left) { StepTitleRotation(rotation, left); };
        current.run.swap = [&] { return rotation.state >= 5; };
        bool swapped = false;
        {
            tTitleShow show(current.replay.get(), current.run);
            r = show.Play();
            failed = show.FrameCount() == 0;
            swapped = show.Swapped() && !pc::QuitRequested();
        }
        current.run.preload = nullptr;
        current.run.swap = nullptr;
        if (failed || !swapped || (r != kNoResult && r != mrNothing)) break;
        SwapTitle(rotation, current);
    }
    // A next row made ready but never shown comes first next time.
    if (rotation.state >= 1) {
        TitleFinder().rows.insert(TitleFinder().rows.begin(), rotation.next.run.row);
        LetGoLoad(rotation.next.load);
    }
    const bool menuResult = r != kNoResult && r != mrNothing;
    if (!menuResult) TitleFinder().AddRow(current.run.row);
    if (failed) {
        Info(Format("title: no vignette for %s, the title replay off", {current.run.vignette}));
        t.replayOff = true;
        PrepareMenu(false);
        return RunStillTitle();
    }
    return menuResult ? static_cast<uint8_t>(r) : uint8_t(mrNothing);
}

}  // namespace

// ---- the menu model ----

void DrawMenuScreen(const tDrawContext& c, int32_t width, int32_t height) { DrawMenu(c, width, height); }

std::vector<tMenuItem> MenuItems(uint8_t screen) {
    std::vector<tMenuItem> items;
    for (const tMenuRow* r : ShownRows(screen)) items.push_back({r->label, r->id, true});
    return items;
}

uint8_t CurrentMenuScreen() { return Menu().screen; }
int32_t MenuSelection(uint8_t screen) { return screen < kMenuScreens ? Menu().selection[screen] : 0; }
uint8_t MenuOverlay() { return Menu().overlay; }

void ShowMenuBanner(const std::string& text, double seconds) {
    Menu().banner = UpperCase(text);
    Menu().bannerUntil = GetSec() + seconds;
}

std::string MenuBannerText(double now) { return now < Menu().bannerUntil ? Menu().banner : std::string(); }

void ResetMenu() {
    TitleState().refused = false;
    tMenuState& m = Menu();
    CloseYesNo(m.quit);
    MenuLayer().ClearOverlay();
    m = tMenuState();
    ResetBackStack(msMain, kKeepSelection);
}

uint8_t RunMenuInput() {
    tMenuState& m = Menu();
    while (PollInput()) {
        if (ActionPressed(gaProfile) && HasProfile()) {
            PlayClick();
            return mrProfile;
        }
        if (ActionRepeated(gaMenuUp)) {
            MoveSelection(-1);
        } else if (ActionRepeated(gaMenuDown)) {
            MoveSelection(1);
        } else if (ActionPressed(gaPageUp) || ActionPressed(gaPageDown)) {
            int32_t before = m.selection[m.screen];
            m.selection[m.screen] = ActionPressed(gaPageUp) ? 0 : std::max(0, ShownCount(m.screen) - 1);
            PlayTick(before != m.selection[m.screen]);
        } else if (ActionPressed(gaSelect)) {
            std::vector<const tMenuRow*> rows = ShownRows(m.screen);
            if (rows.empty()) continue;
            PlayClick();
            int32_t s = std::clamp(m.selection[m.screen], 0, static_cast<int32_t>(rows.size()) - 1);
            uint8_t r = rows[static_cast<size_t>(s)]->select();
            if (r != mrNothing) return r;
        } else if (ActionPressed(gaBack)) {
            PlayTick(true);
            if (m.screen == msMain && BackStackDepth() <= 1) return mrAskQuit;
            if (BackStackDepth() > 1) PopMenuScreen();
            else {
                ResetBackStack(msMain, kKeepSelection);
                ApplyTopEntry();
            }
        }
    }
    return mrNothing;
}

// The machine as the about page shows it, for the usage data's session packet.
tTelemetryRows TelemetryMachineRows() {
    tAboutRows about;
    BuildAboutRows(about, ExeDigest());
    tTelemetryRows rows;
    for (int32_t i = 0; i < kAboutRows; i++) {
        std::string value = about.values[size_t(i)];
        if (about.labels[size_t(i)] == "CPU") value = AboutCpuText(10);
        if (about.labels[size_t(i)] == "MEMORY")
            value = Format("%d MB", {int32_t(((MachineInfo.memory >> 20) + 4) / 8 * 8)});
        rows.emplace_back(about.labels[size_t(i)], value);
    }
    return rows;
}

uint8_t MenuFrame() {
    tMenuState& m = Menu();
    if (!m.firstFrameDone && m.overlay == moNone) {
        // Once: the consent question, then the changes since the version last seen.
        m.firstFrameDone = true;
        if (ConsentAnswer()) {
            MenuLayerOff();
            RunConsentScreen();
        }
        if (ShowChangesOnce()) return mrNothing;
    }
    // Usage data: the run's session once consent is given, and the delete requests.
    if (QuorvexConfig.telemetryOn && !TelemetryRecording()) TelemetryStartSession(TelemetryMachineRows());
    PollTelemetryDeletes(GetSec());
    if (m.overlay != moNone) {
        uint8_t result = mrNothing;
        bool done = true;
        if (m.overlay == moAbout) {
            done = !AboutPageInput();
        } else if (m.overlay == moTextPage) {
            done = !m.textPage || !m.textPage->Input();
        } else if (m.overlay == moQuitConfirm) {
            uint8_t answer = 0;
            while (answer == 0 && PollInput()) answer = UpdateYesNo(m.quit);
            done = answer != 0 || !YesNoIsOpen(m.quit);
            if (answer == 1) result = mrQuit;
            if (answer != 0) Info(answer == 1 ? "menu: yes, the game ends" : "menu: no, the menu stays");
            // The question's board lights its lamps in turn: it is drawn anew every frame.
            m.overlayRedraws++;
        }
        if (done) CloseMenuOverlay();
        return result;
    }
    if (OptionsScreenOpen()) return OptionsFrame();
    uint8_t r = RunMenuInput();
    switch (r) {
        case mrOptions: PushMenuScreen(bsOptions); break;
        case mrScoreBoard:
            OpenScoreBoardOverlay();
            // A recording chosen on the board is watched from the menu's actions.
            return m.chosenRecording.empty() ? uint8_t(mrNothing) : uint8_t(mrWatch);
        case mrAbout: OpenAboutOverlay(); break;
        case mrChanges: OpenTextPageOverlay("CHANGES"); break;
        case mrLicences: OpenTextPageOverlay("LICENSES"); break;
        case mrMultiPlayer: OpenLobbyOverlay(); break;
        case mrAskQuit: OpenQuitQuestion(); break;
        default: return r;
    }
    return mrNothing;
}

bool RunMenuAction(uint8_t result) {
    int32_t screen = -1;
    switch (result) {
        case mrReplays: screen = bsReplays; break;
        case mrBenchmark: screen = bsBenchmark; break;
        case mrWatch: screen = bsWatching; break;
        case mrChampionship: screen = bsChampionship; break;
        case mrNewDriver: screen = bsNewDriver; break;
        case mrProfile: screen = bsProfile; break;
        default: return false;
    }
    PushMenuScreen(screen);
    // Call sites: the replay browser, the benchmark page, watching a recording, the
    // championship and the profile page; the new-driver page's stand-in makes the profile.
    bool madeDriver = false;
    switch (result) {
        case mrReplays:
            ShowReplays([](const std::string& file) { WatchRecording(file); });
            break;
        case mrBenchmark: tBenchResults::Show(false); break;
        case mrWatch: WatchRecording(std::exchange(Menu().chosenRecording, std::string())); break;
        case mrChampionship: PlayChampionship(); break;
        case mrNewDriver: madeDriver = RunNewDriverPage(); break;
        case mrProfile: {
            tProfileScene page;
            GetQvxStage().Play(&page, nullptr, -1);
            break;
        }
        default: break;
    }
    if (BackStackScreen() == screen) PopMenuScreen();
    if (madeDriver) {
        SetTopScreen(msSinglePlayer, 0);
        ApplyTopEntry();
    }
    return true;
}

// ---- the flow ----

bool RunSplash() {
    LogSection("splash");
    IOTracePhase("splash");
    LogMemory("Splash started");
    BeginCanvasFrame();
    LoadMark("splash: started");
    tSplashScene splash;
    int32_t result = GetQvxStage().Play(&splash, nullptr, 0);
    if (result != 0) StopDiskSounds();
    InfoF("splash: %d frames in %.2f s", {splash.frames, splash.introTime});
    if (Screen) Screen->SetBackground(nullptr);
    if (splash.introOn) StartMusic(static_cast<float>(QuorvexConfig.musicFade) / 1000.0f);
    return result == 0;
}

void RunFrontEnd() {
    ResetMenu();
    std::string lastRefusal;
    uint32_t framesAtRefusal = 0;
    for (;;) {
        try {
            if (!RunTitleMenu()) return;
        } catch (const tNoMemory& e) {
            tResourceSet* refused = RefusedSet();
            if (!refused || refused == TitleSet()) throw;
            // The same refusal again before the menu showed a frame would only come back: it
            // goes on to the start procedure's out-of-memory end.
            std::string subject = RefusalSubject(e);
            if (subject == lastRefusal && Menu().menuFrames == framesAtRefusal) throw;
            lastRefusal = subject;
            framesAtRefusal = Menu().menuFrames;
            std::string text = NotEnoughMemoryText(subject, e.wanted, e.free);
            Info(text);
            ShowMenuBanner(text, kMemoryBannerSeconds);
        }
    }
}

bool RunTitleMenu() {
    LogSection("title");
    MenuLayer().SetInputHook(MenuFrame);
    LogMemory("Menu started");
    StartMusic(static_cast<float>(QuorvexConfig.musicFade) / 1000.0f);
    bool again = false;
    for (;;) {
        const bool possible = TitleShowPossible();
        PrepareMenu(possible);
        if (possible) WaitForTitleSets();
        tTitleShowing first;
        const bool show = TitleRecordingReady() && PrepareFirstTitle(first);
        if (possible && !show) ShowStillPicture();
        uint8_t r = show ? RunTitleShow(first) : RunStillTitle();
        if (RunMenuAction(r)) {
            again = true;
            break;
        }
        if (r == mrRace) {
            if (Menu().overlay != moNone) CloseMenuOverlay();
            again = StartMenuRace(false);
            break;
        }
        if (r == mrQuit) break;
        if (r == mrVideoMode) SetGameVideoMode();
        if (pc::QuitRequested()) break;
    }
    MenuLayer().Reset();
    MenuLayerOff();
    if (Menu().overlay != moNone) CloseMenuOverlay();
    if (Screen) Screen->SetBackground(nullptr);
    return again && !pc::QuitRequested();
}

bool StartMenuRace(bool direct) {
    tMenuState& m = Menu();
    bool picking = (RaceMode == rmChallenge || RaceMode == rmPractice) && !direct;
    if (m.pickedTrack.empty()) m.pickedTrack = m.track.empty() ? QuorvexConfig.track : m.track;
    for (;;) {
        if (picking) {
            if (!ShowPickerScene(m.pickedTrack, RaceMode == rmChallenge)) return true;
            QuorvexConfig.track = m.pickedTrack;
            QueueTrackLoad(m.pickedTrack);
        } else {
            QueueTrackLoad(QuorvexConfig.track);
        }
        RunRace();
        if (!picking || QuitAfterRace || pc::QuitRequested()) break;
    }
    return !QuitAfterRace && !pc::QuitRequested();
}

void RunRace() {
    LogSection("race");
    IOTracePhase("race");
    ReleaseFacesSet();
    RaceCameraMode = HandedSettings.camera;
    if (tRaceReplay* replay = CommandLineRecording()) {
        // --replay: the recording is watched, or with --photo its photo finish.
        RunCommandLineReplay(*replay, QuorvexConfig.photo);
        QuitAfterRace = true;
        return;
    }
    if (QuorvexConfig.net == "menu") {
        // The network menu first, then the rooms it leads to.
        RunNetworkLobby();
        return;
    }
    if (!QuorvexConfig.net.empty()) {
        // A network race: its scene holds the room and every race in it.
        RaceMode = rmNetwork;
        tNetLoop race(&DefaultChampRace, NetLoopSettingsFromConfig());
        race.Play();
        return;
    }
    do {
        RestartRace = false;
        tOwnRace race(&DefaultChampRace);
        race.Play();
    } while (RestartRace && !QuitAfterRace);
    RestartRace = false;
}

void RunDirectRace() {
    StartedIntoRace = true;
    // The theme music, at once.
    StartMusic(0);
    RunRace();
}

// ---- recordings, changes and the end ----

bool WatchRecording(const std::string& file) {
    IOTracePhase("watch");
    if (file.empty() || !FileExists(file)) {
        Info("hiscores: no replay at \"" + file + "\"");
        return false;
    }
    std::unique_ptr<tRaceReplay> replay;
    try {
        replay = LoadReplayFile(file);
    } catch (const Exception&) {
        Info("hiscores: \"" + file + "\" will not play");
        return false;
    }
    const std::string& track = replay->TrackName();
    if (track.empty() || IsTestMap(track) || !FileExists(ResPath("tracks\\" + track + ".lvl"))) {
        InfoF("replay: %s is on %s, which is not here", {file, track});
        return false;
    }
    InfoF("replay: watching %s -- %s", {file, DescribeRecording(*replay)});
    ReleaseFacesSet();
    // The watch loads the recording's track as a race does; the menu's track stays as it was.
    std::string menuTrack = QuorvexConfig.track;
    QuorvexConfig.track = track;
    QueueTrackLoad(track);
    RaceCameraMode = HandedSettings.camera;
    double at = 0, last = 0, seconds = replay->TickSeconds();
    if (QuorvexConfig.photo) {
        tPhotoFinishWatch watch(replay.get(), tPhotoFinish{}, 0);
        watch.Play();
        at = watch.Playback().time;
        last = watch.Playback().LastTick();
    } else {
        tReplayWatch watch(replay.get());
        watch.Play();
        at = watch.Playback().time;
        last = watch.Playback().LastTick();
    }
    QuorvexConfig.track = menuTrack;
    InfoF("replay: left at %.2f s of %.2f s", {at * seconds, last * seconds});
    IOTracePhase("menu");
    return true;
}

bool ShowChangesOnce() {
    const int32_t whatsNew = QuorvexConfig.whatsNew;
    if (whatsNew == 0) return false;
    std::string seen = HasProfile() ? Profile().seen : std::string();
    if (whatsNew == 1 && (!HasProfile() || VersionNumber(seen) >= VersionNumber(kSaveGameVersion))) return false;
    std::unique_ptr<tTextPage> page = tTextPage::CreateChanges(ResPath("changes.txt"), kSaveGameVersion, seen);
    if (HasProfile()) SetProfileSeen(kSaveGameVersion);
    if (page->IsEmpty()) return false;
    InfoF("menu: the changes since %s", {seen.empty() ? std::string("none seen") : seen});
    OpenTextPage(std::move(page));
    return true;
}

void DoneFrontEnd() {
    FreeTextPageBoard();
    FreeAboutBoard();
    ResetExeDigest();
}
