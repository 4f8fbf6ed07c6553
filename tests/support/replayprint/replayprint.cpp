// Prints what the replay reader makes of a recording, exactly (floats as their bits): the header
// and cars, every sample's car states, and the states it blends between samples as a replay
// plays them. Builds of different compilers print the same lines for the same recording.
// replayprint FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "game/race/qvreplaylib.h"
#include "game/shell/qvprogram.h"
#include "platform/host/hostmain.h"
#include "platform/pc/crt.h"
#include "platform/pc/dos.h"

namespace {

std::string Bits(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    char s[12];
    std::snprintf(s, sizeof s, "%08x", u);
    return s;
}

std::string State(const tPlyCarState& s) {
    std::string out;
    for (float f : {s.position.x, s.position.y, s.position.z, s.velocity.x, s.velocity.y, s.velocity.z, s.tilt1,
                    s.tilt2, s.heading, s.turnRate, s.bodyLean, s.bodyDrop, s.wheelAngle, s.steer, s.throttle,
                    s.brake, s.revs, s.charge})
        out += Bits(f) + " ";
    for (int v : {int(s.carFlags), int(s.terrain), int(s.laps), int(s.effectState), int(s.effectTimer),
                  int(s.eventFlags)})
        out += std::to_string(v) + " ";
    out.pop_back();
    return out;
}

int Print() {
    InitUnits();
    if (pc::ParamCount() != 1) {
        pc::crt::WriteLn("usage: replayprint FILE");
        return 2;
    }
    std::unique_ptr<tRaceReplay> replay = LoadReplayFile(pc::ParamStr(1));
    const tPlyHeader& h = replay->Header();
    pc::crt::WriteLn("track " + h.track + ", " + std::to_string(replay->CarCount()) + " cars, " +
                     std::to_string(replay->SampleCount()) + " samples every " + std::to_string(h.sampleStep) +
                     " ticks, finish " + std::to_string(h.finishMs) + " ms, flags " + std::to_string(h.flags) +
                     ", player " + std::to_string(replay->PlayerCar()));
    for (int32_t c = 0; c < replay->CarCount(); c++)
        pc::crt::WriteLn("car " + std::to_string(c) + ": " + replay->Car(c).driver + " " + replay->Car(c).model);
    for (int32_t i = 0; i < replay->SampleCount(); i++) {
        // Between this sample and the next, where a replay frame falls.
        double between = replay->TickOf(i) + 0.37 * h.sampleStep;
        for (int32_t c = 0; c < replay->CarCount(); c++) {
            pc::crt::WriteLn(std::to_string(replay->TickOf(i)) + " " + std::to_string(c) + " " +
                             State(replay->SampleState(i, c)));
            pc::crt::WriteLn("  blended " + State(replay->CarStateAt(c, between, true)));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return host::RunProgram(argc, argv, Print); }
