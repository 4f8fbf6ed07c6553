/*
 * Records frame durations in a ring and writes them out as text, and separately keeps a small
 * frame-count file fresh. StartFrameTimes must come first, as the note calls do nothing while the
 * trace is off; each note stores a duration with the index of its phase name, and WriteFrameTimes
 * turns the ring into rows and then clears everything. The heartbeat has its own state and runs
 * whether or not the trace is on.
 */
#include "game/diag/qvframetimes.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veiotrace.h"
#include "engine/core/vestream.h"
#include "engine/core/veutils.h"

namespace {

struct tFrameEntry {
    float ms = 0;
    uint8_t phase = 0;
};

struct tFrameTimes {
    bool on = false;
    std::string fileName;
    std::vector<tFrameEntry> ring;
    std::vector<std::string> phases;
    // The phase index returned last, tried first because successive frames mostly share a phase.
    uint8_t cached = 0;
    // Frames ever stored, not wrapped: modulo the ring size it gives the next slot to write.
    uint64_t total = 0;
    // Tick count of the last present; 0 means none yet, so the first FrameTimesNote only sets the
    // starting point.
    uint64_t previous = 0;
};

tFrameTimes gTimes;

struct tHeartbeat {
    uint64_t frames = 0;
    double lastWrite = -1;
    int8_t focus = -1;  // -1 not looked for yet
};

tHeartbeat gBeat;

void Store(float ms, uint8_t phase) {
    gTimes.ring[size_t(gTimes.total % kFrameTimesRing)] = {ms, phase};
    gTimes.total++;
}

}  // namespace

void StartFrameTimes(const std::string& fileName) {
    if (fileName.empty()) return;
    gTimes = tFrameTimes{};
    gTimes.on = true;
    gTimes.fileName = fileName;
    gTimes.ring.assign(kFrameTimesRing, tFrameEntry{});
}

bool FrameTimesOn() { return gTimes.on; }

uint8_t FrameTimesPhaseIndex(const std::string& name) {
    // Names that agree in their first 15 characters share one entry.
    const std::string cut = name.substr(0, 15);
    if (gTimes.cached < gTimes.phases.size() && gTimes.phases[gTimes.cached] == cut) return gTimes.cached;
    auto it = std::find(gTimes.phases.begin(), gTimes.phases.end(), cut);
    if (it != gTimes.phases.end()) {
        gTimes.cached = static_cast<uint8_t>(it - gTimes.phases.begin());
    } else if (gTimes.phases.size() < kFrameTimesPhases) {
        gTimes.phases.push_back(cut);
        gTimes.cached = static_cast<uint8_t>(gTimes.phases.size() - 1);
    } else {
        // Frames already stored under the last index read "?" from now on too, because entries
        // hold the index and not the name.
        gTimes.phases[kFrameTimesPhases - 1] = "?";
        gTimes.cached = kFrameTimesPhases - 1;
    }
    return gTimes.cached;
}

void FrameTimesNote() {
    if (!gTimes.on) return;
    const uint64_t now = ReadTSC();
    if (gTimes.previous != 0) {
        const double ms = double(now - gTimes.previous) * SecondsPerTick() * 1000.0;
        Store(static_cast<float>(ms), FrameTimesPhaseIndex(IOTraceCurrentPhase()));
    }
    gTimes.previous = now;
}

void FrameTimesNoteMs(float ms, const std::string& phase) {
    if (gTimes.on) Store(ms, FrameTimesPhaseIndex(phase));
}

std::string FrameTimesText() {
    const uint64_t kept = std::min<uint64_t>(gTimes.total, kFrameTimesRing);
    const uint64_t dropped = gTimes.total - kept;
    std::string text = Format("# frametimes 1, %.1f MHz, ", {ClockMhz()}) + std::to_string(kept) +
                       " frames kept, " + std::to_string(dropped) + " older dropped\r\nframe,ms,phase\r\n";
    for (uint64_t i = 0; i < kept; i++) {
        // Rows keep their number since the start. With 65540 frames stored, 4 are dropped and the
        // first row is frame 4, read from slot 4, the oldest one left.
        const uint64_t n = dropped + i;
        const tFrameEntry& e = gTimes.ring[size_t(n % kFrameTimesRing)];
        const std::string phase = e.phase < gTimes.phases.size() ? gTimes.phases[e.phase] : "";
        text += std::to_string(n) + Format(",%.3f,", {double(e.ms)}) + phase + "\r\n";
    }
    return text;
}

void WriteFrameTimes() {
    if (!gTimes.on) return;
    const std::string text = FrameTimesText();
    {
        // The inner block closes the file before the log line says it is written.
        tFileStream file(gTimes.fileName, fmWrite);
        file.Write(text.data(), static_cast<uint32_t>(text.size()));
    }
    InfoF("frame times: %d frames written to %s",
          {int32_t(std::min<uint64_t>(gTimes.total, kFrameTimesRing)), gTimes.fileName});
    StopFrameTimes();
}

void StopFrameTimes() { gTimes = tFrameTimes{}; }

void CountFrame(double now) {
    if (gBeat.focus < 0) gBeat.focus = FileExists("focus.txt") ? 1 : 0;
    if (!gBeat.focus) return;
    gBeat.frames++;
    // Skipped frames are still counted. After a write at 10.0, a call at 10.1 returns and one at
    // 10.3 writes; a clock that has gone back, say to 2.0, writes at once.
    if (gBeat.lastWrite >= 0 && gBeat.lastWrite <= now && now - gBeat.lastWrite < 0.25) return;
    gBeat.lastWrite = now;
    const std::string text = "frames=" + std::to_string(gBeat.frames) + "\r\nms=" +
                             std::to_string(static_cast<int64_t>(now * 1000.0)) + "\r\n";
    WriteFileCommitted("frames.txt", text, false);
}

void ResetHeartbeat() { gBeat = tHeartbeat{}; }
uint64_t HeartbeatFrames() { return gBeat.frames; }
