#include "game/content/qvmusic.h"

#include <algorithm>
#include <memory>

#include "engine/core/vedebug.h"
#include "engine/core/vemaths.h"
#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"
#include "engine/resources/veassets.h"
#include "engine/resources/velive.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vex37.h"
#include "engine/sound/vex37play.h"
#include "game/diag/qvsimulate.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvloadclock.h"
#include "game/ui/qvliveloads.h"

const tSong kSongs[kSongCount] = {
    {"dtruc.x37", "Rodiv Uruz"},       {"hellyeah.x37", "hellyeah"},     {"chiptest.x37", "chiptest1000"},
    {"saveme.x37", "Save Me a Lap"},   {"absxtc.x37", "absolute xtc"},   {"skylark.x37", "skylark"},
};

namespace {

constexpr int32_t kMusicGain = 64;
constexpr float kSwitchFadeSeconds = 1.0f;
constexpr double kLoadBudgetSeconds = 0.0045;
constexpr double kScanReapplySeconds = 0.25;
constexpr double kBackWithinSeconds = 5.0;
constexpr float kPauseFade = 0.5f, kResumeFade = 0.1f;
constexpr int32_t kOpenBlocks = 16;

// A song's file read into memory and its module decoded a piece at a time.
class tX37Asset : public tFileAsset {
public:
    explicit tX37Asset(const std::string& file) : tFileAsset(file, true) {}
    std::unique_ptr<tX37Song> TakeSong() { return loader_ ? loader_->TakeSong() : nullptr; }

protected:
    void StartDecode() override { loader_ = std::make_unique<tX37Loader>(*memory); }
    bool DecodeStep(int32_t budgetMs) override {
        double budget = budgetMs >= kNoLimit ? 1e9 : double(budgetMs) / 1000.0;
        return loader_->Step(budget);
    }

private:
    std::unique_ptr<tX37Loader> loader_;
};

struct tMusicState {
    bool opened = false;
    tPlaylist playlist;
    int32_t song = -1;
    std::unique_ptr<tAssetList> loading;
    int32_t loadFrames = 0;
    double loadStart = 0, changeTime = 0;
    double songStart = -1;
    bool switching = false;
    float fadeInSeconds = 0, fadeInElapsed = 0;
    bool fadingIn = false;
    double lastFadeTime = 0;
    int32_t scan = 0;
    double scanTime = 0;
    bool paused = false;
};
// Lives until the process ends: what it holds belongs to the machine, which a test's process
// outlives, so it is freed by the unit's own clean-up, never by a static destructor.
tMusicState& gMusic = *new tMusicState();

std::string SongFile(int32_t song) { return ResPath(std::string("music\\") + kSongs[song].file); }

float TargetVolume() { return ClampSingle(MusicGain(), 0, 2); }

// Starts loading the current song for a crossfade from the one playing.
void LoadCurrentSong() {
    int32_t song = gMusic.playlist.Current();
    if (song < 0) return;
    gMusic.song = song;
    Info(std::string("Music: ") + kSongs[song].title);
    FadeOutForSwitch(kSwitchFadeSeconds);
    gMusic.switching = true;
    gMusic.changeTime = GetSec();
    gMusic.loading = std::make_unique<tAssetList>();
    gMusic.loadFrames = 0;
    gMusic.loadStart = GetSec();
    try {
        gMusic.loading->Add(std::make_unique<tX37Asset>(SongFile(song)));
    } catch (const Exception& e) {
        Warn("Music: " + e.Message());
        gMusic.loading.reset();
    }
}

void StepLoadingSong() {
    if (!gMusic.loading) return;
    gMusic.loadFrames++;
    LiveBypassBegin(lvMusicStreaming);
    bool done = false;
    try {
        double until = GetSec() + kLoadBudgetSeconds;
        do {
            done = gMusic.loading->LoadStep(1);
        } while (!done && GetSec() < until);
    } catch (const Exception& e) {
        LiveBypassEnd();
        Warn("Music: " + e.Message());
        gMusic.loading.reset();
        return;
    }
    LiveBypassEnd();
    if (!done) return;
    auto* asset = static_cast<tX37Asset*>(gMusic.loading->assets.front().get());
    std::unique_ptr<tX37Song> song = asset->TakeSong();
    InfoF("Music: %s loaded in %.2fs over %d frames, worst step %.1fms",
          {kSongs[gMusic.song].title, GetSec() - gMusic.loadStart, gMusic.loadFrames, SlowestStep(*gMusic.loading)});
    gMusic.loading.reset();
    if (!song) return;
    auto player = std::make_unique<tX37Player>(std::move(song), kMixerRate);
    player->masterGain = kMusicGain;
    QueueX37(std::move(player));
}

}  // namespace

int32_t SongIndex(const std::string& file) {
    for (int32_t i = 0; i < kSongCount; i++)
        if (LowerCase(file) == kSongs[i].file) return i;
    return -1;
}

// ---- the playlist ----

void tPlaylist::Start(uint32_t seed, int32_t firstSong) {
    seed_ = seed ? seed : 1;
    list_.clear();
    position_ = 0;
    AppendCycle(firstSong);
}

void tPlaylist::AppendCycle(int32_t firstSong) {
    int32_t cycle[kSongCount];
    for (int32_t i = 0; i < kSongCount; i++) cycle[i] = i;
    Shuffle(seed_, cycle, kSongCount - 1);
    if (firstSong >= 0 && firstSong < kSongCount) {
        int32_t* at = std::find(cycle, cycle + kSongCount, firstSong);
        std::rotate(cycle, at, at + 1);
    }
    // The song before the new cycle does not play again at its start.
    if (!list_.empty() && cycle[0] == list_.back()) std::swap(cycle[0], cycle[1]);
    list_.insert(list_.end(), cycle, cycle + kSongCount);
}

void tPlaylist::Next() {
    position_++;
    if (position_ >= int32_t(list_.size())) AppendCycle(-1);
}

bool tPlaylist::Previous(double secondsPlayed) {
    if (secondsPlayed < kBackWithinSeconds && position_ > 0) {
        position_--;
        return true;
    }
    return false;
}

// ---- the service ----

void OpenMusic(int32_t firstSong) {
    if (gMusic.opened || IsSimulating()) return;
    gMusic.opened = true;
    gMusic.playlist.Start(uint32_t(ReadTSC() ^ (ReadTSC() >> 32)), firstSong);
    gMusic.song = gMusic.playlist.Current();
    SetMusicGain(kMusicGain);
    try {
        PlayMusic(SongFile(gMusic.song), kOpenBlocks, false);
        gMusic.songStart = GetSec();
        Info(std::string("Music: ") + kSongs[gMusic.song].title);
    } catch (const Exception& e) {
        Warn("Music: " + e.Message());
    }
    LoadMark("music opened");
}

bool MusicOpened() { return gMusic.opened; }

void StartMusic(float seconds) {
    OpenMusic();
    if (!gMusic.opened) return;
    if (seconds > 0) {
        SetMusicVolume(0);
        gMusic.fadingIn = true;
        gMusic.fadeInSeconds = seconds;
        gMusic.fadeInElapsed = 0;
        gMusic.lastFadeTime = GetSec();
    } else {
        gMusic.fadingIn = false;
        SetMusicVolume(TargetVolume());
    }
}

void ServiceMusic() {
    if (!gMusic.opened) return;
    double now = GetSec();
    if (gMusic.scan != 0 && now - gMusic.scanTime >= kScanReapplySeconds) {
        SetMusicSection(gMusic.scan);
        gMusic.scanTime = now;
    }
    if (gMusic.fadingIn) {
        gMusic.fadeInElapsed += float(now - gMusic.lastFadeTime);
        gMusic.lastFadeTime = now;
        // The rise is worked out from the elapsed time, clamped, so it never overshoots.
        float share = ClampSingle(gMusic.fadeInElapsed / gMusic.fadeInSeconds, 0, 1);
        SetMusicVolume(TargetVolume() * share);
        if (share >= 1) gMusic.fadingIn = false;
    }
    PumpMusic(-1);
    StepLoadingSong();
    if (gMusic.switching && !gMusic.loading && !MusicSwitchPending()) {
        gMusic.switching = false;
        gMusic.songStart = now;
        InfoF("Music: %s started %.2fs after the change", {kSongs[gMusic.song].title, now - gMusic.changeTime});
    } else if (!gMusic.switching && MusicFinished()) {
        InfoF("Music: %s came to its end", {kSongs[gMusic.song].title});
        NextSong();
    }
}

void NextSong() {
    if (!gMusic.opened) return;
    gMusic.playlist.Next();
    LoadCurrentSong();
}

void PreviousSong() {
    if (!gMusic.opened) return;
    double played = gMusic.songStart < 0 ? 0 : GetSec() - gMusic.songStart;
    gMusic.playlist.Previous(played);
    LoadCurrentSong();
}

void PlayNamedSong(const std::string& file, const std::string& whoNames) {
    int32_t song = SongIndex(file);
    if (song < 0) {
        if (whoNames.empty()) Info(Format("Music: a screen names %s, which is no song", {file}));
        else Info(Format("Music: track %s names %s, which is no song", {whoNames, file}));
        return;
    }
    if (!gMusic.opened) {
        OpenMusic(song);
        return;
    }
    if (song == gMusic.song) return;
    gMusic.playlist.Start(uint32_t(ReadTSC()), song);
    LoadCurrentSong();
}

void ToggleMusicPause() {
    if (!gMusic.opened || IsSimulating()) return;
    gMusic.paused = !gMusic.paused;
    if (gMusic.paused) {
        FadeMusic(true, kPauseFade);
        Info(std::string("Music: paused ") + (gMusic.song >= 0 ? kSongs[gMusic.song].title : ""));
    } else {
        FadeMusic(false, kResumeFade);
        Info("Music: unpaused");
    }
}

bool MusicPaused() { return gMusic.paused; }

void ScanMusic(int32_t n) {
    gMusic.scanTime = GetSec();
    if (n == gMusic.scan) return;
    gMusic.scan = n;
    InfoF("Music: scan %d", {n});
    SetMusicSection(n);
}

int32_t MusicScanIndex() { return gMusic.scan; }

std::string CurrentMusicTitle() { return gMusic.song >= 0 ? kSongs[gMusic.song].title : ""; }

double MusicStartedAt() { return gMusic.songStart; }

void CloseMusicService() { gMusic = tMusicState(); }
