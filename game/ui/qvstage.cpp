#include "game/ui/qvstage.h"

#include "engine/core/veiotrace.h"
#include "engine/core/veutils.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vekeytime.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevgadriver.h"
#include "game/shell/qvconfigfile.h"
#include "platform/pc/runtime.h"

namespace {

constexpr float kGameFadeSeconds = 0.3f;

std::unique_ptr<tQvxStage> gStage;

// ---- stand-ins for the shared game UI ----

double gFrameEnd = 0;

void FlipAndPace() {
    if (Screen) Screen->Flip();
    if (QuorvexConfig.vsync && VideoDriver()) VideoDriver()->WaitRetrace();
    if (QuorvexConfig.fpsCap > 0) {
        double now = GetSec();
        // A time base started afresh (a new machine) starts the pacing afresh too.
        if (now < gFrameEnd) gFrameEnd = now;
        double due = gFrameEnd + 1.0 / QuorvexConfig.fpsCap;
        if (now < due) {
            WaitSeconds(due - now);
            gFrameEnd = due;
        } else {
            gFrameEnd = now;
        }
    }
}

void PictureAsCanvas(tPage* picture) {
    if (!Screen) return;
    Screen->SetBackground(picture);
    Screen->RestoreAll();
}

bool EnterOrEsc() {
    tKeyEvent e;
    while (TakeMenuKeyEvent(e))
        if (!e.repeat && (e.key == kKeyEnter || e.key == kKeyEsc)) return true;
    return false;
}

}  // namespace

tStageUI StageUI = {FlipAndPace, nullptr, nullptr, PictureAsCanvas, nullptr, nullptr, EnterOrEsc};

// ---- the game's stage ----

tQvxStage::tQvxStage() : tScreenStage(Screen.get()) {}

double tQvxStage::FrameSeconds(bool invalidatedBefore) {
    screen = Screen.get();  // a mode change makes a new screen object
    KeyTimeBeginFrame();
    if (StageUI.frameStartKeys) StageUI.frameStartKeys();
    double now = GetSec();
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
        pc::AddUnitFinalizer(FreeQvxStage);
    }
    return *gStage;
}

void FreeQvxStage() { gStage.reset(); }

// ---- page scenes ----

tPageScene::tPageScene(std::unique_ptr<tPage> picture, const std::string& name)
    : page(std::move(picture)), traceName(name.substr(0, 255)) {}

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
