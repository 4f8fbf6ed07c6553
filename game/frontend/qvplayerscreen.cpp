/*
 * Lets the player step through the garage's cars and stores the confirmed one in the profile. Load
 * gathers the choices, loads the drivers if needed and starts on the profile's current car;
 * HandleInput moves choice_, and Paint shows the car at that place beside the animated driver. Run
 * plays the scene to its end and reports confirmed_, which only the select branch sets.
 */
#include "game/frontend/qvplayerscreen.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "game/content/qvdrivers.h"
#include "game/content/qvgarage.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvstage.h"

tPlayerScene::tPlayerScene() = default;

bool tPlayerScene::Load() {
    Info("player: begin");
    cars_ = CarChoices();
    if (GarageCars().empty() || cars_.empty()) Error("Define your player needs the garage (cars.dat)");
    if (!DriversLoaded()) LoadDrivers(ResPath("paints.ini"), ResPath("drivers\\drivers.ini"));
    // A portrait that matches no driver leaves face_ null, so Update and Paint test it before use.
    int32_t driver = FindDriver(Profile().portrait);
    if (driver >= 0) {
        InfoF("define player: %s, the profile's driver, straight to the car", {Drivers()[size_t(driver)].id});
        face_ = tDriverFace::Create(ResPath("drivers\\drivers.ini"), driver);
        face_->SetSkillOutfit(ProfileSkillTier());
    }
    int32_t current = FindCar(Profile().car);
    auto at = std::find(cars_.begin(), cars_.end(), current);
    // choice_ is a place in cars_, whose entries are themselves garage indexes. With cars_ {2, 5,
    // 7} and garage car 5 in the profile, choice_ is 1; a car not among the choices starts at 0.
    choice_ = at == cars_.end() ? 0 : int32_t(at - cars_.begin());
    return tBoardScene::Load();
}

void tPlayerScene::HandleInput() {
    while (PollInput()) {
        int32_t count = int32_t(cars_.size());
        if (ActionRepeated(gaMenuLeft) || ActionRepeated(gaSteerLeft)) {
            choice_ = WrapIndex(choice_, -1, count);
            PlayTick();
        } else if (ActionRepeated(gaMenuRight) || ActionRepeated(gaSteerRight)) {
            choice_ = WrapIndex(choice_, 1, count);
            PlayTick();
        } else if (ActionPressed(gaSelect)) {
            PlayClick();
            confirmed_ = true;
            // Two lookups are needed: choice_ picks the garage index, and that index picks the car
            // whose name is stored.
            SetProfileCar(GarageCars()[size_t(cars_[size_t(choice_)])].name);
            EndPlayDefault(1);
            return;
        } else if (ActionPressed(gaBack)) {
            PlayClick();
            EndPlayDefault(0);
            return;
        }
    }
}

void tPlayerScene::Update(double seconds) {
    if (face_) face_->Advance(seconds);
    tBoardScene::Update(seconds);
}

void tPlayerScene::Paint(tPage& board) {
    PaintBackdrop(board);
    PaintCentred(board, 10, "YOUR CAR", true, RGBAWhite());
    if (face_) face_->DrawFaceScaled(board, (320 - FaceWidth(8)) / 2, 50, 8);
    if (!cars_.empty())
        PaintCentred(board, 140, UntaggedText("< " + UpperCase(GarageCars()[size_t(cars_[size_t(choice_)])].name) + " >"), true,
                     MakeRGBA(255, 230, 150));
    PaintPromptCentred(board, 224, "[menu-left]/[menu-right]: CHOOSE   [select]: OK   [back]: BACK",
                       MakeRGBA(220, 220, 220));
}

bool tPlayerScene::Run() {
    GetQvxStage().Play(this, nullptr, -1);
    return confirmed_;
}
