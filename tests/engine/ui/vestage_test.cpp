// The stage: plays of two scenes with fades, the order of a frame's steps, input only for the
// focus scene once the picture is in, the ends of a play, work at black, failures; and the
// screen stage's fades on a real screen.
#include "engine/ui/vestage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vesavefile.h"
#include "engine/video/ves3driver.h"
#include "engine/video/vescreen.h"
#include "engine/video/vetransition.h"
#include "engine/video/vevesadriver.h"
#include "platform/pc/machine.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::LogSince;

namespace {


// A stage with frames of a fixed length that records what each frame showed.
class tTestStage : public tScreenStage {
public:
    tTestStage() : tScreenStage(nullptr) {}
    double FrameSeconds(bool) override { return frameSeconds; }
    void Present() override {
        trace += "present ";
        levels.push_back(FadeLevel(0));
        if (++frames > 1000) throw std::runtime_error("the play does not end");
    }
    void DrawFades() override {
        drawFades++;
        trace += "fades ";
    }
    void PutUpBlack() override { trace += "black "; }
    double frameSeconds = 0.1;
    int frames = 0, drawFades = 0;
    std::vector<float> levels;
    std::string trace;
};

// A scene that writes what is done to it into the stage's trace and ends the play when told.
class tTestScene : public tScene {
public:
    tTestScene(tTestStage& st, const char* name) : st_(st), name_(name) {}
    const char* ClassName() const override { return name_; }
    bool Load() override {
        loads++;
        return loads_;
    }
    void Enter() override { Note("enter"); }
    void HandleInput() override {
        Note("input");
        inputs++;
        if (endAtInput > 0 && inputs == endAtInput) EndPlay(result, fadeOut);
    }
    void Update(double seconds) override {
        Note("update");
        updates++;
        if (endAtUpdate > 0 && updates == endAtUpdate) {
            EndPlay(result, fadeOut);
            EndPlay(result + 1, fadeOut);  // a second call changes nothing
        }
        if (raiseAtUpdate > 0 && updates == raiseAtUpdate) throw std::runtime_error("scene trouble");
        (void)seconds;
    }
    void Draw() override { Note("draw"); }
    void DrawOver() override { Note("over"); }
    void Shown() override { Note("shown"); }
    void Leave() override { Note("leave"); }
    void Note(const char* what) { st_.trace += std::string(name_) + "." + what + " "; }

    int loads = 0, inputs = 0, updates = 0;
    int endAtInput = 0, endAtUpdate = 0, raiseAtUpdate = 0;
    bool loads_ = true;
    int32_t result = 5;
    float fadeOut = 0.5f;

private:
    tTestStage& st_;
    const char* name_;
};

class Stage : public ::testing::Test {
protected:
    void SetUp() override {
        InitSaveFile();
        InitStage();
    }
    void TearDown() override { DoneSaveFile(); }
    TestMachine tm_;
    tTestStage stage_;
};

TEST_F(Stage, AFrameRunsItsStepsInOrder) {
    tTestScene back(stage_, "B"), front(stage_, "F");
    front.endAtUpdate = 1;
    EXPECT_EQ(stage_.Play(&back, &front, 0), 5);
    // Loads, puts, then frames: input for the front (the focus), updates back then front, draws
    // back then front, the fades, the overs, present, shown; the front leaves first.
    EXPECT_EQ(stage_.trace.substr(0, stage_.trace.find("present")),
              "black B.enter F.enter F.input B.update F.update B.draw F.draw fades B.over F.over ");
    EXPECT_NE(stage_.trace.find("present B.shown F.shown "), std::string::npos);
    EXPECT_EQ(stage_.trace.substr(stage_.trace.size() - 16), "F.leave B.leave ");
    EXPECT_EQ(back.inputs, 0);
    EXPECT_EQ(back.loads, 1);
    EXPECT_EQ(back.stage, nullptr);
    // Played again it is not loaded again.
    back.endAtInput = 1;
    EXPECT_EQ(stage_.Play(&back, nullptr, 0), 5);
    EXPECT_EQ(back.loads, 1);
}

TEST_F(Stage, AnEndDuringTheFadeInWaitsForThePictureToBeIn) {
    tTestScene scene(stage_, "S");
    scene.endAtUpdate = 3;  // during the fade-in
    scene.result = 7;
    scene.fadeOut = 0.5f;
    stage_.frameSeconds = 0.125;
    EXPECT_EQ(stage_.Play(nullptr, &scene, 1.0f), 7);
    // The first frame counts no time; then 1/8 a frame up to 1, then 1/4 a frame down to 0.
    const std::vector<float> want = {0, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f,
                                     0.75f, 0.5f, 0.25f, 0.0f};
    EXPECT_EQ(stage_.levels, want);
    // No input reached the scene while the picture was not fully in, or once the end began.
    EXPECT_EQ(scene.inputs, 0);
}

TEST_F(Stage, ALongFrameMovesAFadeAQuarterAtMost) {
    tTestScene scene(stage_, "S");
    scene.endAtInput = 1;
    stage_.frameSeconds = 2.0;
    stage_.Play(&scene, nullptr, 1.0f);
    ASSERT_GE(stage_.levels.size(), 5u);
    const std::vector<float> want = {0, 0.25f, 0.5f, 0.75f, 1.0f};
    for (size_t i = 0; i < want.size(); i++) EXPECT_FLOAT_EQ(stage_.levels[i], want[i]) << i;
    EXPECT_EQ(scene.inputs, 1);  // the back scene alone is the focus
}

TEST_F(Stage, OwnCoversDrawNoFadesAndEndAtOnce) {
    tTestScene scene(stage_, "S");
    scene.ownCovers = true;
    scene.endAtUpdate = 3;
    uint32_t first = LogLineCount();
    EXPECT_EQ(stage_.Play(nullptr, &scene, -1), 5);
    EXPECT_EQ(stage_.drawFades, 0);
    EXPECT_EQ(stage_.trace.find("black"), std::string::npos);
    EXPECT_FLOAT_EQ(stage_.levels.front(), 1.0f);
    // Three frames updated; the frame of the end drew nothing.
    EXPECT_EQ(stage_.frames, 2);
    EXPECT_EQ(scene.inputs, 3);
    EXPECT_NE(LogSince(first).find("stage: play none at the back, S at the front, under their own covers"),
              std::string::npos);
    EXPECT_FALSE(stage_.blackUp);
}

TEST_F(Stage, BlackIsHeldFromOnePlayToTheNextUntilHandedOver) {
    tTestScene scene(stage_, "S");
    scene.endAtInput = 1;
    uint32_t first = LogLineCount();
    stage_.Play(&scene, nullptr, 0.1f);
    scene.inputs = 0;
    stage_.trace.clear();
    stage_.Play(&scene, nullptr, 0.1f);
    EXPECT_EQ(stage_.trace.find("black"), std::string::npos);  // no black put up again
    std::string log = LogSince(first);
    EXPECT_NE(log.find("stage: play S at the back, none at the front, from black put up"), std::string::npos);
    EXPECT_NE(log.find("stage: play S at the back, none at the front, from the black held"), std::string::npos);
    stage_.HandOverBlack();
    scene.inputs = 0;
    stage_.trace.clear();
    stage_.Play(&scene, nullptr, 0.1f);
    EXPECT_EQ(stage_.trace.find("black"), 0u);
}

TEST_F(Stage, ASceneThatDoesNotLoadSkipsThePlay) {
    tTestScene back(stage_, "B"), front(stage_, "F");
    back.loads_ = false;
    uint32_t first = LogLineCount();
    EXPECT_EQ(stage_.Play(&back, &front, 0.1f), kNoResult);
    EXPECT_NE(LogSince(first).find("stage: B did not load"), std::string::npos);
    EXPECT_EQ(front.loads, 0);  // not tried after the back failed
    EXPECT_EQ(stage_.frames, 0);
    EXPECT_EQ(stage_.trace.find("enter"), std::string::npos);
    EXPECT_EQ(stage_.trace.find("leave"), std::string::npos);
    EXPECT_FALSE(stage_.playing);
}

TEST_F(Stage, AnExceptionLeavesTheStageIdle) {
    tTestScene scene(stage_, "S");
    scene.raiseAtUpdate = 2;
    uint32_t first = LogLineCount();
    EXPECT_THROW(stage_.Play(&scene, nullptr, 0.1f), std::runtime_error);
    EXPECT_NE(LogSince(first).find("stage: the play raised, its scenes left as they were"), std::string::npos);
    EXPECT_EQ(stage_.trace.find("leave"), std::string::npos);
    EXPECT_FALSE(stage_.playing);
    EXPECT_FALSE(stage_.blackUp);
    EXPECT_EQ(stage_.backScene, nullptr);
    scene.raiseAtUpdate = 0;
    scene.endAtInput = 1;
    scene.inputs = 0;
    EXPECT_EQ(stage_.Play(&scene, nullptr, 0.1f), 5);
}

TEST_F(Stage, PlayInsidePlayAndWorkWithNoPlayAreErrors) {
    EXPECT_THROW(stage_.ToBlackForWork([] {}, 0.1f), tGeneralError);
    class tNested : public tScene {
    public:
        void Draw() override {}
        void Update(double) override {
            try {
                stage->Play(nullptr, nullptr, 0);
            } catch (const tGeneralError& e) {
                message = e.what();
            }
            EndPlay(1, 0);
        }
        std::string message;
    } nested;
    stage_.Play(&nested, nullptr, 0);
    EXPECT_EQ(nested.message, "stage: Play inside a play");
}

TEST_F(Stage, WorkAtBlackRunsOnceAndTheFadeComesBack) {
    class tWorker : public tScene {
    public:
        void Draw() override {}
        void HandleInput() override {
            inputs++;
            if (inputs == 1) stage->ToBlackForWork([this] { worked++; }, 0.2f);
            if (inputs == 2) EndPlay(3, 0.2f);
        }
        int inputs = 0, worked = 0;
    } worker;
    EXPECT_EQ(stage_.Play(&worker, nullptr, 0.2f), 3);
    EXPECT_EQ(worker.worked, 1);
    // In from black, down to black for the work, in again, down at the end.
    std::vector<float>& l = stage_.levels;
    auto firstAt = [&](float v, size_t from) {
        for (size_t i = from; i < l.size(); i++)
            if (std::fabs(l[i] - v) < 1e-5) return i;
        return l.size();
    };
    size_t in = firstAt(1, 0), black = firstAt(0, in), again = firstAt(1, black), end = firstAt(0, again);
    EXPECT_LT(in, black);
    EXPECT_LT(black, again);
    EXPECT_LT(again, end);
    EXPECT_EQ(end, l.size() - 1);
}

TEST_F(Stage, SavesOfADiskShyPlayWaitForItsEnd) {
    tSaveFile& file = SaveFiles().AddText("config", "config.ini", 1);
    class tRace : public tScene {
    public:
        void Draw() override {}
        void Update(double) override {
            saved = SaveFiles().Save(*file, "line\r\n");
            onDisk = tm->folder.Exists("config.ini");
            EndPlay(0, 0);
        }
        tSaveFile* file = nullptr;
        TestMachine* tm = nullptr;
        bool saved = false, onDisk = true;
    } race;
    race.file = &file;
    race.tm = &tm_;
    race.wholeLoads = true;
    stage_.Play(&race, nullptr, 0);
    EXPECT_TRUE(race.saved);
    EXPECT_FALSE(race.onDisk);
    EXPECT_TRUE(tm_.folder.Exists("config.ini"));
    EXPECT_EQ(StageLiveScene(), "");
}

// ---- on a screen ----

class tPlainScreenStage : public tScreenStage {
public:
    using tScreenStage::tScreenStage;
    double FrameSeconds(bool) override { return 0; }
    void Present() override {}
};

class ScreenStage : public ::testing::Test {
protected:
    void SetUp() override {
        InitVgaDriver();
        SetVideoDriver(CreateVideoDriver());
        ASSERT_TRUE(VideoDriver()->SetMode(320, 240, 32));
        screen_ = tScreen::Create(*VideoDriver());
        InitSaveFile();
        InitStage();
        InitTransitions();
    }
    void TearDown() override {
        DoneSaveFile();
        InitTransitions();
        screen_.reset();
        ReleaseLfb();
        SetVideoDriver(nullptr);
    }
    TestMachine tm_;
    std::unique_ptr<tScreen> screen_;
};

// The stage's channels on the screen: black as brightness, the front channel as the layer's
// level, the back channel and (with cover black) channel 0 as dissolves, eased when asked.
TEST_F(ScreenStage, FadesBecomeBrightnessLayerOpacityAndCovers) {
    tPlainScreenStage stage(screen_.get());
    EXPECT_EQ(stage.backCover.kind, tkDissolve);
    EXPECT_EQ(RGBAToLongWord(stage.blackCover.colour), 0xFF000000u);
    stage.fades[0] = {0.5f, 1, 1};
    stage.fades[2] = {0.2f, 1, 1};
    stage.DrawFades();
    EXPECT_EQ(screen_->fadeKind, fkDarken);
    EXPECT_EQ(screen_->fadeLevel, 128);
    EXPECT_EQ(screen_->layerLevel, 51);
    EXPECT_EQ(stage.coverState, 1);
    // The picture in: nothing applied any more.
    stage.fades[0] = {1, 1, 0};
    stage.DrawFades();
    EXPECT_EQ(screen_->fadeKind, fkNone);
    EXPECT_EQ(stage.coverState, 0);
    // The back channel fading up under an eased cover: the level 0.5 shows as 0.75.
    stage.backCover.eased = 1;
    stage.fades[1] = {0.5f, 1, 1};
    stage.DrawFades();
    EXPECT_EQ(screen_->fadeKind, fkTransition);
    EXPECT_FLOAT_EQ(TransitionRenderer().amount, 0.25f);
    EXPECT_EQ(stage.backCover.eased, 1);
    EXPECT_TRUE(screen_->stageFading);
    stage.fades[1] = {0.5f, 0, 1};  // fading down
    stage.DrawFades();
    EXPECT_FLOAT_EQ(TransitionRenderer().amount, 0.75f);
    stage.fades[1] = {1, 1, 0};
    stage.DrawFades();
    EXPECT_FALSE(screen_->stageFading);
    EXPECT_EQ(screen_->fadeKind, fkNone);
    EXPECT_EQ(stage.coverState, 0);
    // The black cover replaces the brightness fade while it is asked for.
    stage.coverBlack = true;
    stage.fades[0] = {0.4f, 0, 1};
    stage.DrawFades();
    EXPECT_EQ(screen_->fadeKind, fkTransition);
    EXPECT_FLOAT_EQ(TransitionRenderer().amount, 0.6f);
    EXPECT_EQ(stage.coverState, 2);
    stage.fades[0] = {1, 1, 0};
    stage.DrawFades();
    EXPECT_FALSE(stage.coverBlack);
    EXPECT_EQ(screen_->fadeKind, fkNone);
    stage.HandOverBlack();
    EXPECT_EQ(screen_->layerLevel, 255);
}

TEST_F(ScreenStage, BlackWithoutAScreenIsAWarning) {
    tPlainScreenStage stage(nullptr);
    uint32_t first = LogLineCount();
    stage.PutUpBlack();
    EXPECT_EQ(LogSince(first), "stage: black not put up: no screen\n");
    first = LogLineCount();
    tPlainScreenStage onScreen(screen_.get());
    onScreen.fades[0] = {0, 0, 0};  // as at the start of a play
    onScreen.PutUpBlack();
    EXPECT_EQ(LogSince(first), "stage: black put up on " + screen_->DescribeView() + "\n");
    EXPECT_EQ(screen_->fadeKind, fkDarken);
    EXPECT_EQ(screen_->fadeLevel, 0);
    EXPECT_FALSE(screen_->fullRedraw);  // the flip took the request
}

}  // namespace
