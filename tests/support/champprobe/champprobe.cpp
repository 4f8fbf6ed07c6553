// A small program that starts the game as the main routine does and then plays the championship
// straight away, without the front end's menu: PlayChampionship, or with QUORVEX_CHAMP=profile
// the profile page, or with QUORVEX_CHAMP=scores the score board. The headless tests drive it with QUORVEX_KEYS.
#include <string>

#include "engine/video/vescreen.h"
#include "game/frontend/qvprofilescreen.h"
#include "game/frontend/qvscorescreen.h"
#include "game/shell/qvprogram.h"
#include "game/shell/qvstart.h"
#include "game/ui/qvstage.h"
#include "platform/host/hostmain.h"
#include "platform/pc/dos.h"
#include "platform/pc/machine.h"
#include "platform/pc/runtime.h"

namespace {

int Probe() {
    InitUnits();
    RunMainBlock([] {
        StartMain(kGameName, "Quorvex");
        if (pc::QuitRequested()) return;
        SetGameMode();
        if (!Screen) StartScreen();
        if (pc::GetEnv("QUORVEX_CHAMP") == "profile") {
            tProfileScene page;
            GetQvxStage().Play(&page, nullptr, -1);
        } else if (pc::GetEnv("QUORVEX_CHAMP") == "scores") {
            RunScoreBoard();
        } else {
            PlayChampionship();
        }
    });
    ExitProgram();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return host::RunProgram(argc, argv, Probe); }
