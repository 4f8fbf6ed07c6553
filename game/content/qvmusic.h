// The music service: the six songs, a playlist of shuffled cycles that never plays one song
// twice in a row, the music opened at start, songs changed with a crossfade (the old one fades
// out over a second while the new one loads in the background a few milliseconds a frame, then
// starts with the mixer's fade-in), pausing by fades, scanning fast forward and back, and the
// once-a-frame service that streams it all.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct tSong {
    const char* file;
    const char* title;
};
inline constexpr int32_t kSongCount = 6;
extern const tSong kSongs[kSongCount];
// The index of a song by its file name (case-insensitive), -1 for none.
int32_t SongIndex(const std::string& file);

// The play order: cycles of the six songs shuffled from a seed, the asked-for first song moved to
// the front of the first cycle, and a later cycle that would start with the song before it
// starting with its second song instead.
class tPlaylist {
public:
    void Start(uint32_t seed, int32_t firstSong);
    int32_t Current() const { return list_.empty() ? -1 : list_[size_t(position_)]; }
    int32_t Position() const { return position_; }
    // One song on; a new cycle is appended past the end.
    void Next();
    // Back one song when the song started less than 5 s ago and there is one before; otherwise
    // the same song again. True when it went back.
    bool Previous(double secondsPlayed);
    const std::vector<int32_t>& Songs() const { return list_; }

private:
    void AppendCycle(int32_t firstSong);
    uint32_t seed_ = 1;
    std::vector<int32_t> list_;
    int32_t position_ = 0;
};

// Opens the music once (not in a headless simulation): the first cycle from the clock, the
// player's gain 64, the current song played at once.
void OpenMusic(int32_t firstSong = 0);
bool MusicOpened();
// Opens the music; over seconds > 0 its volume rises from 0 to the settings' music volume.
void StartMusic(float seconds);
// Once a frame: scanning, the fade-in, the ring, the loading song, a song's end and a switch's.
void ServiceMusic();
void NextSong();
void PreviousSong();
// Plays the song named by a track or a screen; an unknown name is logged and left.
void PlayNamedSong(const std::string& file, const std::string& whoNames);
void ToggleMusicPause();
bool MusicPaused();
// The section given to the player: 0 plays, +n forward, -n backward.
void ScanMusic(int32_t n);
int32_t MusicScanIndex();
std::string CurrentMusicTitle();
// The engine time the current song started at (-1 before any).
double MusicStartedAt();
// Forgets the service's state (the exit, tests).
void CloseMusicService();
