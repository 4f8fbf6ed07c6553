// The floppy drive heard while the game loads: the disk going in with its latch, the room's
// hum fading in, read noises at timed steps, a closing pair of reads, the hum fading out, and
// the sounds let go once it has all played.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The read pattern: the seconds after the insert of each read and its sample (1..6), then the
// closing reads 6 and 3 at the end time.
struct tDiskPattern {
    std::vector<double> times;
    std::vector<int32_t> reads;
    double closing = 0;
};
tDiskPattern DiskPattern();

// "diskin", "diskroom" and "read1".."read6" decoded; false (logged) when one is missing.
bool LoadDiskSounds();
// The disk goes in (nothing when the start shows no splash, or without the sounds).
void DiskInsert(bool splash);
// The reads and the closing pair scheduled from the insert on.
void PlayDiskReads();
// Once a frame: the hum's level, and the sounds let go when everything has played.
void ServiceDiskSounds();
void StopDiskSounds();
bool DiskSoundsStopped();
