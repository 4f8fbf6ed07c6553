// Runs the units, logs a little, then fails the way its argument names; the crash tests start
// it in a subprocess and read its screen, log and exit code.
#include <cstring>
#include <string>

#include "engine/core/vedebug.h"
#include "engine/resources/veresources.h"
#include "game/race/qvracerecord.h"
#include "game/sim/qvraceroster.h"
#include "game/shell/qvprogram.h"
#include "platform/host/hostmain.h"
#include "platform/pc/crt.h"
#include "platform/pc/dos.h"
#include "platform/pc/runtime.h"

namespace {

volatile int gZero = 0;
volatile int gSeven = 7;
volatile size_t gHuge = size_t(4) << 20;
// Where the big blocks go, so that the optimiser cannot drop their allocation.
char* volatile gKept = nullptr;

// A real divide instruction (the sanitizers would report the division before the processor does).
__attribute__((no_sanitize("undefined"), noinline)) int Divide(int a, int b) { return a / b; }

// Deeper and deeper until the stack runs out; the buffer keeps each frame on the stack.
volatile int gBottomless = 1 << 30;
__attribute__((noinline)) int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth > gBottomless) return frame[0];
    return Recurse(depth + 1) + frame[0];
}

// The first exit procedure to run gives the heap back (the ones after it may need it).
void LiftHeapBudget() { pc::ClearHeapBudget(); }

// A kind of one resource far bigger than the machine's memory.
class HugeFactory : public tResFactory {
public:
    HugeFactory() : tResFactory("huge", 1) {}
    std::string ResourceName(int32_t, int32_t) override { return "whale"; }
    int64_t ResourceSize(int32_t, int32_t) override { return int64_t(100) << 20; }
    std::unique_ptr<tAsset> MakeAsset(int32_t, int32_t) override { return nullptr; }
    std::unique_ptr<tResObject> TakeResult(tAsset&) override { return nullptr; }
};

// Flat open ground without a level, for a race that only needs to stand.
class FlatGround : public tGround {
public:
    float HeightAt(const V3D&) const override { return 0; }
    int32_t TerrainAt(const V3D&) const override { return 1; }
    bool OnMap(const V3D&) const override { return true; }
    bool WaterAt(const V3D&, float&) const override { return false; }
    const tLevel* Level() const override { return nullptr; }
    const tTrackRoute& Route() const override { return route_; }

private:
    tTrackRoute route_;
};

int Probe() {
    InitUnits();
    std::string what = pc::ParamStr(1);
    int lines = pc::ParamCount() >= 2 ? StrToInt(pc::ParamStr(2)) : 3;
    for (int i = 0; i < lines; i++) InfoF("probe: line %d", {i});
    Debug("probe: a debug line");
    if (what == "general") Error("probe: the general failure");
    if (what == "user") RaiseUserError("probe: the user's mistake");
    if (what == "value") RaiseValueError("probe: a bad value");
    if (what == "std") throw std::runtime_error("probe: a foreign exception");
    if (what == "divide") return Divide(gSeven, gZero);
    if (what == "range") RaiseRunError(201);
    if (what == "overflow") return Recurse(0);
    if (what == "segv-heapless") {
        // A fault while the heap can give nothing: the crash report must not need it.
        pc::AddExitProc(LiftHeapBudget);
        pc::SetHeapBudget(pc::HeapUsedBytes());
        return *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(gZero) + 16);
    }
    if (what == "segv") return *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(gZero) + 16);
    if (what == "heap" || what == "heap-guard") pc::SetHeapBudget(pc::HeapUsedBytes() + (1u << 20));
    if (what == "heap") {
        gKept = new char[gHuge];
        return 0;
    }
    if (what == "heap-guard") {
        BeginMemoryGuard();
        try {
            gKept = new char[gHuge];
            return 0;
        } catch (const tOutOfMemory& e) {
            EndMemoryGuard();
            pc::crt::WriteLn("caught " + e.ToString());
            return 0;
        }
    }
    if (what == "nomemory") {
        RunMainBlock([] {
            ResourceStore()->DefineKind(1, std::make_unique<HugeFactory>(), 1);
            tResourceSet set("title");
            set.Require0(1, 0);
            ResourceStore()->AddSet(&set);
            set.LoadNow(0);
        });
        pc::crt::WriteLn("the set fit");
    }
    if (what == "recording") {
        // The program ends while a race is being recorded.
        static FlatGround ground;
        static tRaceRoster roster;
        roster.Create(ground, 1, false, {}, false);
        static std::unique_ptr<tRaceRecorder> recorder = BeginRecording(roster, tRecordingSetup{});
        pc::Halt(0);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return host::RunProgram(argc, argv, Probe); }
