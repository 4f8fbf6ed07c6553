/*
 * Ties the engine's stage to the game through StageUI, a table of functions that the code here
 * tests for null before each call, so an entry may be left out. One stage object is made on first
 * request and freed by a unit finalizer. A page scene puts its picture on the screen in Load,
 * drops old key events in Enter, and ends its play from HandleInput.
 */
#include "game/ui/qvstage.h"

#include "engine/core/veiotrace.h"
#include "engine/core/veutils.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vekeytime.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevgadriver.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "platform/pc/runtime.h"

namespace {

constexpr float kGameFadeSeconds = 0.3f;

std::unique_ptr<tQvxStage> gStage;

// ---- what the shared game UI does not have yet ----

bool SelectOrBack() { return AnyActionPressed({gaSelect, gaBack}); }

}  // namespace

tStageUI StageUI = {PresentFrame, FrameStartKeys, SaveShowFps, SetScreenCanvas, NoteFrameTime, PlayClick, SelectOrBack};

// ---- the game's stage ----

tQvxStage::tQvxStage() : tScreenStage(Screen.get()) {}

double tQvxStage::FrameSeconds(bool invalidatedBefore) {
    screen = Screen.get();  // a mode change makes a new screen object
    KeyTimeBeginFrame();
    if (StageUI.frameStartKeys) StageUI.frameStartKeys();
    double now = GetSec();
    // After an invalidation the frame counts as 0 seconds, so a long pause is not passed on as one
    // huge step. Otherwise a last time of 10.0 and a clock of 10.5 give 0.5.
    if (invalidatedBefore) lastFrameTime = now;
    double seconds = now - lastFrameTime;
    lastFrameTime = now;
    return seconds;
}

void tQvxStage::Present() {
    if (StageUI.present) StageUI.present();
}

void tQvxStage::PutUpBlack() {
    screen = Screen.get();
    tScreenStage::PutUpBlack();
}

void tQvxStage::BeginPlay() {
    tScreenStage::BeginPlay();
    if (StageUI.saveShowFps) StageUI.saveShowFps();
}

tQvxStage& GetQvxStage() {
    if (!gStage) {
        gStage = std::make_unique<tQvxStage>();
        gStage->defaultFadeTime = kGameFadeSeconds;
        // Registered together with the creation, so a stage that is made again after FreeQvxStage
        // gets its clean-up too.
        pc::AddUnitFinalizer(FreeQvxStage);
    }
    return *gStage;
}

void FreeQvxStage() {
    gStage.reset();
}

// ---- page scenes ----

tPageScene::tPageScene(std::unique_ptr<tPage> picture, const std::string& name)
    : page(std::move(picture)), traceName(name.substr(0, 255)) {}

// The screen holds a bare pointer to the picture, and page is destroyed only after this body, so
// the pointer is cleared in time. The comparison leaves alone a background that another scene has
// set since.
tPageScene::~tPageScene() {
    if (Screen && Screen->background == page.get()) Screen->SetBackground(nullptr);
}

bool tPageScene::Load() {
    if (StageUI.setScreenCanvas) StageUI.setScreenCanvas(page.get());
    if (Screen) Screen->SetViewOrigin(0, 0);
    IOTracePhase(traceName);
    return true;
}

void tPageScene::Enter() { ClearKeyEvents(); }

void tPageScene::HandleInput() {
    if (!StageUI.selectOrBackPressed || !StageUI.selectOrBackPressed()) return;
    if (StageUI.playClick) StageUI.playClick();
    EndPlayDefault(0);
}

void tPageScene::Update(double seconds) {
    if (StageUI.noteFrameTime) StageUI.noteFrameTime(seconds);
}

void tPageScene::Draw() {
    if (Screen) Screen->Clear();
}
