/*
 * Starts the program, runs it and ends it. ProgramMain goes through the unit table first, then
 * runs the start procedure and either a direct race or the splash and front end inside
 * RunMainBlock's exception frame, and last calls the exit procedure. The table fixes the order in
 * which units start, and clean-ups are queued as the starts go, so a unit can lean on the rows
 * above it from its own start to its own clean-up. Moving a row changes both orders at once.
 */
#include "game/shell/qvprogram.h"

#include "engine/core/vebits.h"
#include "engine/core/vecore.h"
#include "engine/core/vedebug.h"
#include "engine/core/veinfo.h"
#include "engine/core/vemachine.h"
#include "engine/core/veplatform.h"
#include "engine/core/vesavefile.h"
#include "engine/core/vetimer.h"
#include "engine/sound/vea37.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesbdriver.h"
#include "engine/sound/vewave.h"
#include "engine/sound/vex37play.h"
#include "engine/core/veutils.h"
#include "engine/resources/velive.h"
#include "engine/resources/veresources.h"
#include "engine/video/vebmp.h"
#include "engine/video/vej37.h"
#include "engine/video/vep37.h"
#include "engine/video/vepoly.h"
#include "engine/ui/vejoystick.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vestage.h"
#include "engine/video/vescreen.h"
#include "engine/video/vesplat.h"
#include "engine/video/vetransition.h"
#include "engine/video/vevgadriver.h"
#include "game/diag/qvnetguess.h"
#include "game/diag/qvracetimings.h"
#include "game/race/qvplyformat.h"
#include "game/race/qvracerecord.h"
#include "game/render/qvcarlight.h"
#include "game/frontend/qvfrontend.h"
#include "game/frontend/qvoptionsscreen.h"
#include "game/frontend/qvquips.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvevents.h"
#include "game/sim/qvliveprops.h"
#include "game/sim/qvsimclock.h"
#include "game/sim/qvtyres.h"
#include "game/shell/qvloadclock.h"
#include "game/shell/qvprofile.h"
#include "game/shell/qvrequire.h"
#include "game/shell/qvsaves.h"
#include "game/shell/qvstart.h"
#include "game/ui/qvgameui.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvterraintypes.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvliveloads.h"
#include "platform/pc/runtime.h"

namespace {

// One row of the table. Either pointer may be null: qvQuips has a clean-up but no start, veMachine
// a start but no clean-up. The name serves UnitNames; running the table does not use it.
struct tUnit {
    const char* name;
    void (*init)();
    void (*done)();
};

// The units whose initialisation does work, in the program's fixed order. A unit's clean-up
// runs at the end in the reverse order, after the exit procedures.
const tUnit kUnits[] = {
    {"veMachine", InitMachine, nullptr},
    {"qvRequire", InitRequire, nullptr},
    {"veTimer", InitTimers, DoneTimers},
    {"veVgaDriver", InitVgaDriver, nullptr},
    {"veDebug", InitLogging, nullptr},
    {"veInfo", InitInfo, nullptr},
    {"veUtils", InitUtils, nullptr},
    {"veCore", InitCore, nullptr},
    {"veKeyboard", InitKeyboardUnit, nullptr},
    {"veBits", InitBits, DoneBits},
    {"veP37", InitP37, nullptr},
    {"veJ37", InitJ37, nullptr},
    {"veLive", InitLive, nullptr},
    {"veResources", InitResources, nullptr},
    {"veBmp", InitBmp, nullptr},
    {"veSaveFile", InitSaveFile, DoneSaveFile},
    {"vePlatform", DetectPlatform, nullptr},
    {"vePoly", InitPoly, nullptr},
    {"veScreen", InitScreen, nullptr},
    {"veA37", InitA37, nullptr},
    {"veX37Play", InitX37Play, nullptr},
    {"veMixer", InitMixerUnit, nullptr},
    {"veSBDriver", InitSBDriver, nullptr},
    {"veWave", InitWave, nullptr},
    {"veTransition", InitTransitions, nullptr},
    {"qvTerrainTypes", InitTerrainTypes, nullptr},
    {"qvLoadClock", InitLoadClock, nullptr},
    {"qvSimClock", InitSimClock, nullptr},
    {"qvRaceTrack", InitRaceTrack, nullptr},
    {"veSplat", InitSplat, nullptr},
    {"qvEvents", InitEvents, nullptr},
    {"qvTyres", InitTyres, nullptr},
    {"qvCarLight", InitCarLight, nullptr},
    {"qvLiveLoads", InitLiveLoads, nullptr},
    {"qvQuips", nullptr, FreeQuips},
    {"veJoystick", InitJoystick, DoneJoystick},
    {"qvInputs", InitInputs, nullptr},
    {"veStage", InitStage, nullptr},
    {"qvSaves", nullptr, DoneSaves},
    {"qvProfile", InitProfile, ClearProfile},
    {"qvLiveProps", InitLiveProps, nullptr},
    {"qvPlyFormat", InitPlyFormat, nullptr},
    {"qvRaceRecord", InitRaceRecord, nullptr},
    {"qvRaceTimings", InitRaceTimings, nullptr},
    {"qvNetGuess", InitNetGuess, nullptr},
    {"qvOptionsScreen", nullptr, FreeOptionsScreen},
    {"qvGameUI", InitGameUI, CloseGameUI},
    {"qvFrontEnd", nullptr, DoneFrontEnd},
};

}  // namespace

// Lists every row, including those with a null init such as qvSaves, so the result is the table's
// order and not a record of which starts ran.
std::vector<std::string> UnitNames() {
    std::vector<std::string> names;
    for (const tUnit& u : kUnits) names.push_back(u.name);
    return names;
}

void InitUnits() {
    for (const tUnit& u : kUnits) {
        if (u.init) u.init();
        // Queued once the unit's own start has returned. When qvRequire, the second row, refuses
        // the machine, no clean-up from this table is queued yet, because veMachine above it has
        // none.
        if (u.done) pc::AddUnitFinalizer(u.done);
    }
}

void RunMainBlock(const std::function<void()>& block) {
    try {
        block();
    } catch (const tNoMemory& e) {
        // This call prints the shortage and halts with code 1, so control does not come back to
        // ProgramMain and ExitProgram is not run on this path.
        ReportOutOfMemoryAtExit(e);
    }
}

int ProgramMain() {
    InitUnits();
    RunMainBlock([] {
        StartMain(kGameName, kGameDescription);
        // A host that asked the game to quit during the start (its window closed) gets no race.
        if (pc::QuitRequested()) return;
        // Must be tested after StartMain, which turns skipTitle on itself for --results-bench and
        // for a recording named by --replay. When RunSplash returns false the front end is skipped
        // and the program goes on to its exit.
        if (QuorvexConfig.skipTitle) RunDirectRace();
        else if (RunSplash()) RunFrontEnd();
    });
    // Reached whenever the block returns: after the race, after the front end, or after an early
    // quit, whose return leaves the lambda and not ProgramMain.
    ExitProgram();
    return 0;
}
