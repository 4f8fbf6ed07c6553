/*
 * Plays a timeline of drive noises whose times are all seconds since the insert, over a hum that
 * ServiceDiskSounds fades by hand. DiskInsert stamps that moment and starts the hum, PlayDiskReads
 * hands the reads to the mixer as delayed sounds, and the service call, made every frame, ends it
 * after the last read. They share gDisk, whose flags turn away reads before an insert or planned
 * twice. StopDiskSounds sets it back to its first state, so a new insert starts afresh.
 */
#include "game/sound/qvdiskdrive.h"

#include <algorithm>
#include <memory>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesound.h"
#include "game/content/qvresources.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvloadclock.h"

namespace {

constexpr double kLatchAt = 0.42;
// The hum starts to rise 0.3 s after the insert, is full at 1.1 s, and takes 0.7 s to fall once
// the last read has started.
constexpr double kRoomFrom = 0.3, kRoomRise = 0.8, kRoomFall = 0.7;
constexpr double kFirstRead = 0.9;
constexpr int32_t kReads = 9;
constexpr double kClosingGap = 0.35;
constexpr double kTail = 0.8;  // after the closing reads, before the sounds go

// The samples are owned here while the mixer's channels point at them, so channels have to let go
// before this is cleared.
struct tDiskState {
    std::unique_ptr<tSound> insert, room, reads[6];
    tSoundChannel* roomChannel = nullptr;
    bool loaded = false, inserted = false, readsPlanned = false, stopped = true;
    double insertTime = 0, lastRead = 0;
    float level = 1;
};
// Lives until the process ends: what it holds belongs to the machine, which a test's process
// outlives, so it is freed by the unit's own clean-up, never by a static destructor.
tDiskState& gDisk = *new tDiskState();

// Turns a time since the insert into a delay from now: for a read at 0.9 s asked for 0.5 s after
// the insert the delay is 0.4 s. A moment already past gets 0.
void Play(tSound* s, double atSeconds, float volume) {
    tSoundMixer* mixer = GlobalMixer();
    if (!mixer || !s) return;
    double delay = std::max(0.0, gDisk.insertTime + atSeconds - GetSec());
    mixer->StartSound(s, skNormal, 1, false, float(delay), 1, volume);
}

int64_t HeldBytes() {
    int64_t n = 0;
    for (const tSound* s : {gDisk.insert.get(), gDisk.room.get()})
        if (s) n += s->SizeBytes();
    for (const auto& r : gDisk.reads)
        if (r) n += r->SizeBytes();
    return n;
}

}  // namespace

// The gaps add up to reads at 0.90, 1.06, 1.19, 1.50, 1.64, 1.76, 2.18, 2.33 and 2.51 s, with the
// closing pair at 2.86 s.
tDiskPattern DiskPattern() {
    // A drive reads in bursts: short gaps within a track, longer ones while the head steps.
    static const double kGaps[kReads] = {0.0, 0.16, 0.13, 0.31, 0.14, 0.12, 0.42, 0.15, 0.18};
    static const int32_t kSamples[kReads] = {1, 2, 4, 1, 5, 2, 3, 4, 1};
    tDiskPattern p;
    double t = kFirstRead;
    for (int32_t i = 0; i < kReads; i++) {
        t += kGaps[i];
        p.times.push_back(t);
        p.reads.push_back(kSamples[i]);
    }
    p.closing = t + kClosingGap;
    return p;
}

// A failure leaves loaded false, so the next call tries every sample again.
bool LoadDiskSounds() {
    if (gDisk.loaded) return true;
    try {
        gDisk.insert = LoadSound("diskin");
        gDisk.room = LoadSound("diskroom");
        for (int32_t i = 0; i < 6; i++) gDisk.reads[i] = LoadSound("read" + std::to_string(i + 1));
    } catch (const Exception& e) {
        Info("disk: " + e.Message() + "; the drive stays silent");
        return false;
    }
    gDisk.loaded = true;
    return true;
}

void DiskInsert(bool splash) {
    if (!splash || !GlobalMixer() || !LoadDiskSounds()) return;
    // The gain is taken once here; the reads and the hum keep it until the sounds stop.
    gDisk.level = SfxGain();
    InfoF("disk: level %.2f", {double(gDisk.level)});
    gDisk.insertTime = GetSec();
    gDisk.inserted = true;
    gDisk.stopped = false;
    Play(gDisk.insert.get(), 0, gDisk.level);
    Play(gDisk.reads[5].get(), kLatchAt, gDisk.level * 0.8f);
    gDisk.roomChannel = GlobalMixer()->AllocChannel();
    if (gDisk.roomChannel) {
        gDisk.roomChannel->delay = 0;
        GlobalMixer()->PlaySoundDefault(gDisk.roomChannel, gDisk.room.get(), 1, 0, true);
    }
    PrintLoadSoFar("disk latch");
}

void PlayDiskReads() {
    if (!gDisk.inserted || gDisk.readsPlanned) return;
    gDisk.readsPlanned = true;
    tDiskPattern p = DiskPattern();
    std::string at;
    for (size_t i = 0; i < p.times.size(); i++) {
        // Sample numbers run from 1, the array from 0.
        Play(gDisk.reads[p.reads[i] - 1].get(), p.times[i], gDisk.level);
        at += Format(" %.2f", {p.times[i]});
    }
    Play(gDisk.reads[5].get(), p.closing, gDisk.level);
    Play(gDisk.reads[2].get(), p.closing + 0.09, gDisk.level);
    gDisk.lastRead = p.closing + 0.09;
    InfoF("disk: %d reads at%s, then 6 and 3 at %.2f s", {int32_t(p.times.size()), at, p.closing});
    ServiceDiskSounds();
}

void ServiceDiskSounds() {
    if (!gDisk.inserted || gDisk.stopped) return;
    double t = GetSec() - gDisk.insertTime;
    // Until the reads are planned the end lies far off, so the hum holds for as long as loading
    // takes.
    double end = gDisk.readsPlanned ? gDisk.lastRead : 1e9;
    double rise = std::clamp((t - kRoomFrom) / kRoomRise, 0.0, 1.0);
    double fall = std::clamp(1 - (t - end) / kRoomFall, 0.0, 1.0);
    // The lower of the two ramps wins. At 0.7 s the rise is (0.7 - 0.3) / 0.8 = 0.5; with the last
    // read at 2.95 s the fall is 0.5 at 3.3 s, and all is let go after 3.75 s.
    if (gDisk.roomChannel) gDisk.roomChannel->volume = gDisk.level * float(std::min(rise, fall));
    if (gDisk.readsPlanned && t > end + std::max(kRoomFall, kTail)) StopDiskSounds();
}

void StopDiskSounds() {
    if (gDisk.stopped && !gDisk.loaded) return;
    tSoundMixer* mixer = GlobalMixer();
    if (mixer) {
        if (gDisk.roomChannel) mixer->ReleaseChannel(gDisk.roomChannel);
        // Reads still waiting in the mixer go with their samples.
        for (int32_t slot = 1; slot <= kMixerChannels; slot++) {
            tSoundChannel& c = mixer->Channel(slot);
            for (const tSound* s : {gDisk.insert.get(), gDisk.room.get(), gDisk.reads[0].get(), gDisk.reads[1].get(),
                                    gDisk.reads[2].get(), gDisk.reads[3].get(), gDisk.reads[4].get(), gDisk.reads[5].get()})
                if (s && c.sound == s) mixer->ReleaseChannel(&c);
        }
    }
    int64_t bytes = HeldBytes();
    if (gDisk.loaded) InfoF("disk: its sounds let go, %d KB", {int32_t(bytes / 1024)});
    // Frees the samples, so it comes after the channels are released and the bytes counted.
    gDisk = tDiskState();
}

bool DiskSoundsStopped() { return gDisk.stopped; }
