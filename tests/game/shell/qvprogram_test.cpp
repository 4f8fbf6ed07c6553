// The main routine's initialisation table: its units run in the program's one fixed order.
#include "game/shell/qvprogram.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Every unit whose initialisation may do work, in the order the program starts them.
const std::vector<std::string> kUnitOrder = {
    "veMachine", "qvRequire", "veTimer", "veTest", "veVgaDriver", "veDebug", "veInfo", "veUtils", "veJob",
    "veMd5", "veResource", "veCore", "veKeyboard", "veGraph32", "veBits", "veP37", "veJ37", "veLive",
    "veResources", "veBmp", "veSaveFile", "veConsole", "vePlatform", "vePoly", "veSprite", "veBlur",
    "veUIProfile", "veScreen", "veA37", "veX37Play", "veMixer", "veSBDriver", "veWave", "veHarness",
    "qvMenuTrace", "veTransition", "qvPaceTrace", "qvFrameTimes", "qvTerrainTypes", "qvLoadClock",
    "qvSimClock", "qvRaceTrack", "qvParticles", "qvGroundStamp", "veSplat", "qvWheelCache", "qvProjectiles",
    "qvEvents", "qvTyres", "veWatches", "qvSfxTable", "qvCarLight", "qvGarage", "veBakedProps",
    "qvTrackMemory", "qvLiveLoads", "qvQuips", "qvFolders", "qvHiScores", "qvRounds", "veJoystick", "qvInputs",
    "qvModals", "veStage", "qvSaves", "qvProfile", "qvSpSiren", "qvSpecials", "qvAIController", "qvCarBuild",
    "qvCarWater", "veOutline", "qvEdgeAA", "qvPropCanvas", "qvLiveProps", "veScenery", "qvTrackPreview",
    "qvTrackPanel", "qvMenuCorner", "qvResources", "qvCar", "qvScoreScreen", "qvRaceCamera", "qvPlyFormat",
    "qvRaceRecord", "qvReplayLib", "veLayout", "qvLayoutWindow", "qvPauseMenu", "qvRaceTimings", "qvMenuZip",
    "qvWorldTimes", "qvRaceScore", "qvRoundSave", "qvTelemetry", "qvMenuLayer", "qvJitterTrace", "qvRaceHUD",
    "qvRaceCount", "qvControlsCard", "qvLapSign", "veCommandSprite", "qvCarPanel", "qvColourWindow",
    "qvCarWindow", "qvNetBand", "qvNetGuess", "qvRaceOver", "qvNetDraw", "qvRace", "veMouse", "qvReplayScreen",
    "qvPhotoFinish", "qvRaceLoad", "qvRaceLoop", "qvMixerBench", "qvOptionsScreen", "qvBackStack", "qvPackage",
    "qvGameUI", "qvDrivers", "qvSecrets", "qvConfigFile", "qvUIAssets", "qvBenchScreen", "veShownTrace",
    "veStudioIntro", "qvConsentScreen", "qvProfileScreen", "qvPlayerScreen", "qvResultsView",
    "qvResultsScreen", "qvRaceView", "qvRaceScreen", "veGrey", "qvFrontEnd", "qvSimulate"};

// The table may leave out units that do nothing yet, but never reorders those it holds.
TEST(Program, UnitsInitialiseInTheFixedOrder) {
    // The list comes from the program itself, so this test covers the table as built and not a
    // copy of it.
    std::vector<std::string> names = UnitNames();
    // An empty list would pass the loop below without a single check, so the test stops here.
    ASSERT_FALSE(names.empty());
    // The first place in kUnitOrder that the next name may still take; it only moves forward.
    auto at = kUnitOrder.begin();
    for (const std::string& name : names) {
        // The search starts at the current place, not at the beginning, so gaps pass but a step
        // back fails. With veTimer followed by veUtils, the four units between them are skipped; a
        // veTest after that would lie behind the search and not be found.
        auto found = std::find(at, kUnitOrder.end(), name);
        // This has to end the test and not just record a failure, because stepping past the end
        // iterator below would be undefined.
        ASSERT_NE(found, kUnitOrder.end()) << name << " is out of order or no unit of the program";
        // One past the match, so a unit listed twice fails as well: its second search no longer
        // covers its own place.
        at = found + 1;
    }
}

}  // namespace
