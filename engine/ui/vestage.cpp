/*
 * Runs plays: Play loads the scenes behind black, puts them in their slots, and calls Frame until
 * `over` is set or a stop is requested. A frame advances the fades, gives input to the focus
 * scene, updates and draws both scenes, presents, and then lets SettleFades act on a fade that has
 * reached black. EndPlay and ToBlackForWork mostly record a wish and start a fade; the later
 * frames carry it out. Alongside, the name of the live scene is kept in file-wide state that the
 * loaders' hook and the save files consult.
 */
#include "engine/ui/vestage.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vesavefile.h"
#include "engine/video/vescreen.h"

tLiveSceneHook LiveSceneHook = nullptr;

namespace {

std::string gLiveScene;
bool gLivePaced = true;

// Stores the values before calling the hook, so a hook that asks StageLiveScene gets the new ones.
void SetLiveContext(const std::string& scene, bool paced) {
    gLiveScene = scene;
    gLivePaced = paced;
    if (LiveSceneHook) LiveSceneHook(scene, paced);
}

void ClearLiveContext() { SetLiveContext("", true); }

// The live-load context saved around a scene's own loading, and put back.
class tLiveContextSaved {
public:
    // Loading and entering a scene run with no live scene named. The destructor restores the
    // earlier context on each way out of PutScene, an exception included.
    tLiveContextSaved() : scene_(gLiveScene), paced_(gLivePaced) { ClearLiveContext(); }
    ~tLiveContextSaved() { SetLiveContext(scene_, paced_); }

private:
    std::string scene_;
    bool paced_;
};

const char* NameOf(const tScene* s) { return s ? s->ClassName() : "none"; }

}  // namespace

const std::string& StageLiveScene() { return gLiveScene; }
bool StageLiveScenePaced() { return gLivePaced; }

// ---- scenes ----

void tScene::EndPlay(int32_t result, float fadeOut) {
    if (stage) stage->EndPlay(result, fadeOut);
}

void tScene::EndPlayDefault(int32_t result) {
    if (stage) stage->EndPlay(result, stage->defaultEndFadeTime);
}

// ---- the stage ----

void tStage::StartFade(int channel, float target, float seconds) {
    tFadeChannel& c = fades[channel];
    c.target = target;
    if (seconds <= 0) {
        c.level = target;
        c.rate = 0;
    } else {
        c.rate = 1.0f / seconds;
    }
}

int32_t tStage::Play(tScene* back, tScene* front, float fadeIn) {
    if (playing) Error("stage: Play inside a play");
    if (fadeIn < 0) fadeIn = defaultFadeTime;
    ClearLiveContext();
    playing = true;
    ending = false;
    over = false;
    result = kNoResult;
    pendingWork = nullptr;
    StartFade(0, 0, 0);
    StartFade(1, 1, 0);
    StartFade(2, 1, 0);
    // The first frame then counts as zero seconds, so the time spent loading does not eat into the
    // fade-in.
    invalidated = true;
    try {
        BeginPlay();
        ownCovers = (back && back->ownCovers) || (front && front->ownCovers);
        const char* how = ownCovers ? "under their own covers" : blackUp ? "from the black held" : "from black put up";
        InfoF("stage: play %s at the back, %s at the front, %s", {NameOf(back), NameOf(front), how});
        if (ownCovers) {
            StartFade(0, 1, 0);
            blackUp = false;
        } else {
            // Black held over from the last play needs no new flip. The flag stays set after this
            // play too, until HandOverBlack, a play with its own covers or an exception clears it.
            if (blackUp) {
                DrawFades();
            } else {
                PutUpBlack();
            }
            blackUp = true;
        }
        // Both scenes load before either enters. If one fails, neither gets a slot, no frame runs,
        // and the removals below find empty slots and do nothing.
        bool ready = true;
        for (tScene* s : {back, front}) {
            if (!s || !ready) continue;
            if (!s->loaded) s->loaded = s->Load();
            if (!s->loaded) {
                Warn(std::string("stage: ") + s->ClassName() + " did not load");
                ready = false;
            }
        }
        if (ready) {
            PutScene(back, slBack);
            PutScene(front, slFront);
            if (!ownCovers) StartFade(0, 1, fadeIn);
            while (!over && !StopRequested()) Frame();
        }
        // The front scene leaves first, the reverse of the order of entry.
        RemoveScene(slFront);
        RemoveScene(slBack);
    } catch (...) {
        Warn("stage: the play raised, its scenes left as they were");
        // The slots are dropped without calling Leave. `playing` has to be cleared or the next
        // Play would be refused, and clearing blackUp makes that play put up black afresh.
        backScene = frontScene = nullptr;
        pendingWork = nullptr;
        playing = false;
        ending = false;
        blackUp = false;
        ClearLiveContext();
        throw;
    }
    pendingWork = nullptr;
    if (!ownCovers) StartFade(0, 0, 0);
    StartFade(1, 1, 0);
    StartFade(2, 1, 0);
    playing = false;
    ending = false;
    ClearLiveContext();
    // Comes after the live context is cleared: by now the diskShy test set in InitStage answers
    // false, so saves held back during the play can be written.
    SaveFiles().FlushDeferred();
    Debug("stage: play over");
    return result;
}

// The first call wins; later ones return early and keep its result. With own covers the play is
// over at once. At full level the fade-out starts here, while during a fade-in it waits for Frame
// to start it. If the picture is already on its way to black for work, that fade ends the play and
// the work is dropped.
void tStage::EndPlay(int32_t value, float fadeOut) {
    if (!playing || ending) return;
    if (fadeOut < 0) fadeOut = defaultFadeTime;
    result = value;
    ending = true;
    endFadeTime = fadeOut;
    DebugF("stage: the play ends, result %d", {value});
    if (ownCovers) {
        over = true;
    } else if (fades[0].level >= 1) {
        StartFade(0, 0, fadeOut);
    }
}

void tStage::ToBlackForWork(std::function<void()> work, float fadeTime) {
    if (!playing) Error("stage: Through with no play running");
    if (ending) return;
    if (fadeTime < 0) fadeTime = defaultFadeTime;
    Debug("stage: to black for work, and back");
    pendingWork = std::move(work);
    workFadeTime = fadeTime;
    StartFade(0, 0, fadeTime);
}

void tStage::PutScene(tScene* scene, tStageSlot slot) {
    if (!scene) return;
    tLiveContextSaved saved;
    scene->stage = this;
    scene->slot = slot;
    if (!scene->loaded) {
        scene->loaded = scene->Load();
        invalidated = true;
    }
    if (!scene->loaded) {
        Warn(std::string("stage: ") + scene->ClassName() + " did not load");
        return;
    }
    // The slot is filled before Enter, so the scene can already find itself on the stage there.
    Slot(slot) = scene;
    scene->Enter();
}

void tStage::RemoveScene(tStageSlot slot) {
    tScene* scene = Slot(slot);
    if (!scene) return;
    // The slot is emptied before Leave, but the scene's stage pointer stays set until Leave has
    // returned.
    Slot(slot) = nullptr;
    scene->Leave();
    scene->stage = nullptr;
}

void tStage::AdvanceFades(double seconds) {
    for (tFadeChannel& c : fades) {
        if (c.level == c.target) continue;
        // The cap limits a long frame: 0.5 seconds at rate 2 would be a step of 1, cut to 0.25 by
        // default. Clamping to the target below makes the level land on it exactly, which the ==
        // tests in Frame and SettleFades rely on.
        float step = std::min(static_cast<float>(seconds * c.rate), maxFadeStep);
        c.level = c.level < c.target ? std::min(c.level + step, c.target) : std::max(c.level - step, c.target);
    }
}

bool tStage::InputBlocked(const tScene& focus) const {
    const tFadeChannel& own = fades[focus.slot == slBack ? 1 : 2];
    // The targets are tested as well as the levels, so input stops as soon as a fade down is asked
    // for, while the level is still 1.
    return ending || pendingWork || fades[0].level < 1 || fades[0].target < 1 || own.level < 1 || own.target < 1;
}

void tStage::Frame() {
    double seconds = FrameSeconds(invalidated);
    if (invalidated) seconds = 0;
    // Cleared before the scenes run, so an Invalidate called from one of them holds for the next
    // frame.
    invalidated = false;
    AdvanceFades(seconds);
    // An end asked for while the fade-in still ran fades out once the picture is fully in.
    if (ending && !ownCovers && fades[0].level == 1 && fades[0].target == 1) StartFade(0, 0, endFadeTime);
    tScene* focus = frontScene ? frontScene : backScene;
    if (focus) {
        bool whole = (backScene && backScene->wholeLoads) || (frontScene && frontScene->wholeLoads);
        // In force through input, update, drawing and Shown, then cleared before SettleFades, so
        // pending work runs with no live scene named.
        SetLiveContext(focus->ClassName(), !whole);
        if (!InputBlocked(*focus)) focus->HandleInput();
    }
    if (backScene) backScene->Update(seconds);
    if (frontScene) frontScene->Update(seconds);
    // An end under own covers, or one set directly, skips drawing and presenting this frame.
    if (over) {
        ClearLiveContext();
        return;
    }
    if (backScene) backScene->Draw();
    if (frontScene) frontScene->Draw();
    if (!ownCovers) DrawFades();
    if (backScene) backScene->DrawOver();
    if (frontScene) frontScene->DrawOver();
    Present();
    if (backScene) backScene->Shown();
    if (frontScene) frontScene->Shown();
    ClearLiveContext();
    SettleFades();
}

void tStage::SettleFades() {
    if (ending) {
        if (fades[0].level == 0 && fades[0].target == 0) over = true;
        return;
    }
    if (pendingWork && fades[0].level == 0) {
        // Moved out and cleared before the call, so the work runs once. It may itself end the
        // play: then no fade-in starts, and the next frame finds channel 0 at black and sets
        // `over`.
        std::function<void()> work = std::move(pendingWork);
        pendingWork = nullptr;
        work();
        invalidated = true;
        if (!ending) StartFade(0, 1, workFadeTime);
    }
}

// ---- on the screen ----

tScreenStage::tScreenStage(tScreen* s) : screen(s) {
    InitTransition(backCover, tkDissolve, RGBABlack(), 1.0f);
    InitTransition(blackCover, tkDissolve, RGBABlack(), 1.0f);
}

void tScreenStage::ApplyCover(tScreenTransition& cover, int channel) {
    float t = fades[channel].level;
    const uint8_t eased = cover.eased;
    // Eases out on the way in and in on the way down: a level of 0.5 becomes 0.75 when rising and
    // 0.25 when falling. 0 and 1 map to themselves, so the ends of a fade are not shifted.
    if (eased) t = FadingDown(channel) ? t * t : 1 - (1 - t) * (1 - t);
    cover.eased = 0;  // hidden from the transition while it is applied
    ApplyTransition(cover, *screen, t);
    cover.eased = eased;
}

// Channel 0 takes precedence over the back slot's cover, since one screen transition is applied at
// a time; the front slot is separate, as layer opacity. Levels are rounded to the screen's scales:
// 0.5 gives a layerLevel of 128 out of 255 and a fadeLevel of 128 out of 256.
void tScreenStage::DrawFades() {
    if (!screen) return;
    screen->layerLevel = static_cast<uint8_t>(std::lround(fades[2].level * 255.0f));
    const float black = fades[0].level;
    // Reaching full level drops the request for a cover, so it has to be made again for a later
    // fade.
    if (black >= 1) coverBlack = false;
    if (black < 1 && coverBlack) {
        ApplyCover(blackCover, 0);
        screen->stageFading = false;
        coverState = 2;
    } else if (black < 1) {
        screen->EndFade();
        screen->fadeKind = fkDarken;
        screen->fadeLevel = static_cast<int32_t>(std::lround(black * 256.0f));
        screen->stageFading = false;
        coverState = 1;
    } else if (fades[1].level < 1) {
        ApplyCover(backCover, 1);
        screen->stageFading = true;
        coverState = 2;
    } else if (coverState != 0) {
        // Undoes what the stage applied. If the last state was a brightness fade but the screen's
        // fadeKind has changed since, that other fade is left running.
        if (coverState == 2 || screen->fadeKind == fkDarken) {
            screen->EndFade();
            screen->stageFading = false;
        }
        coverState = 0;
    }
}

void tScreenStage::PutUpBlack() {
    if (!screen) {
        Warn("stage: black not put up: no screen");
        return;
    }
    InfoF("stage: black put up on %s", {screen->DescribeView()});
    // Relies on Play having set channel 0 to level 0; DrawFades then darkens the screen fully, and
    // the whole client area is uploaded and flipped.
    DrawFades();
    screen->fullRedraw = true;
    screen->MarkForUpload(screen->GetClientRect());
    screen->Flip();
}

void tScreenStage::HandOverBlack() {
    Info("stage: black handed over");
    // Cleared even without a screen, so the next play puts up its own black. The fade channels
    // keep their levels; only the screen's settings are reset.
    blackUp = false;
    if (!screen) return;
    screen->EndFade();
    screen->stageFading = false;
    screen->layerLevel = 255;
    coverState = 0;
}

void InitStage() {
    // A hook installed before this call is lost. The context below is reset directly, so no hook
    // is told of it.
    LiveSceneHook = nullptr;
    gLiveScene.clear();
    gLivePaced = true;
    // Saves that fall inside a play whose live scene takes no paced loads wait for its end.
    SaveFiles().diskShy = [] { return !gLiveScene.empty() && !gLivePaced; };
}
