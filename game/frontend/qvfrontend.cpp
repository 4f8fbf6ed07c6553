#include "game/frontend/qvfrontend.h"

#include "engine/core/vedebug.h"
#include "engine/core/veiotrace.h"
#include "game/content/qvmusic.h"
#include "game/net/qvnetloop.h"
#include "game/race/qvraceloop.h"
#include "game/race/qvrecordingloop.h"
#include "game/shell/qvconfigfile.h"

void RunRace() {
    LogSection("race");
    IOTracePhase("race");
    RaceCameraMode = HandedSettings.camera;
    if (tRaceReplay* replay = CommandLineRecording()) {
        // --replay: the recording is watched, or with --photo its photo finish.
        RunCommandLineReplay(*replay, QuorvexConfig.photo);
        QuitAfterRace = true;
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
