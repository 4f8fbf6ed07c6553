/*
 * Keeps one track load going in the background and finishes it when a race starts. QueueTrackLoad
 * names the track and starts or reuses its load; LoadRaceAssets puts that load into a resource
 * set, runs the set while ProgressStep draws the bar and feeds the music, and returns the finished
 * track. The shared state in gQ borrows its tracks, loads and sets, and the two track memory hooks
 * clear its pointers when their targets go away.
 */
#include "game/race/qvraceload.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"
#include "engine/resources/veresources.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "engine/video/vesplat.h"
#include "game/content/qvmusic.h"
#include "game/content/qvresources.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvloadclock.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvtrackmemory.h"
#include "game/ui/qvgameui.h"
#include "platform/pc/runtime.h"

namespace {

constexpr double kRedrawSeconds = 0.1;
constexpr int32_t kRoundMs = 30;

// Nothing here is owned: clearing a pointer forgets the object and frees nothing.
struct tQueue {
    tRaceTrack* parked = nullptr;
    tTrackLoad* load = nullptr;
    tResourceSet* loading = nullptr;
    std::string pending, path;
    // Below 0 means no draw yet, so the first progress step draws at once.
    double lastDraw = -1;
    double drawSeconds = 0, musicSeconds = 0;
    int32_t draws = 0;
};
tQueue gQ;

std::string TrackPath(const std::string& name) { return ContentPath(ResPath("tracks"), name); }

// The screen lets go of a track's picture.
void ClearScreenTrack(const tRaceTrack* track) {
    if (!Screen || !track || !Screen->canvas) return;
    // The background is taken away only when it is this track's own picture; another picture on
    // the screen stays.
    if (track->Picture() && Screen->background == track->Picture()) Screen->SetBackground(nullptr);
}

void DrawLoadingScreen() {
    if (!Screen || !gQ.loading) return;
    tScreen& s = *Screen;
    const int32_t w = s.view.w, h = s.view.h;
    const double scale = double(w) / 640.0;
    const int32_t barH = std::max(4, int32_t(std::lround(8 * scale))), margin = int32_t(std::lround(16 * scale));
    tFont& font = SmallFaceFont();
    const int32_t textH = std::max(8, int32_t(font.lineHeight));
    const int32_t barTop = s.view.y + h - margin - barH;
    tDrawContext c;
    s.GetSurface(c, dmCopy);
    tRect band{s.view.x, barTop - textH - 4, w, s.view.y + h - (barTop - textH - 4)};
    FillRect(c, band, MakeRGBA(0, 0, 0, 255));
    std::string text = LoadingText(gQ.loading->PendingName(0));
    DrawTextCentred(c, font, MakeRGBA(235, 235, 245, 255), text, s.view.x, barTop - textH - 2, w);
    int32_t left = s.view.x + w / 4;
    FillRect(c, tRect{left, barTop, w / 2, barH}, MakeRGBA(50, 50, 80, 255));
    // The filled part is painted over the dark bar from the same left edge, so the bar needs no
    // clearing between draws.
    FillRect(c, tRect{left, barTop, LoadingBarFill(w, gQ.loading->Progress(0)), barH}, MakeRGBA(255, 220, 90, 255));
    s.MarkDirty(band, csUpload | csDrawn);
    s.UploadRectNow(band);
    gQ.draws++;
}

// Called over and over while a set loads. The picture is redrawn at most every 0.1 s, but the
// music is served on each call because it would run dry during a long load. Both times are added
// up for the log line at the end.
void ProgressStep() {
    double now = GetSec();
    if (gQ.lastDraw < 0 || now - gQ.lastDraw >= kRedrawSeconds) {
        gQ.lastDraw = now;
        DrawLoadingScreen();
        gQ.drawSeconds += GetSec() - now;
    }
    double m = GetSec();
    ServiceMusic();
    gQ.musicSeconds += GetSec() - m;
    std::string pending = gQ.loading ? gQ.loading->PendingName(0) : "";
    // A changed pending name means that the previous resource is done, so the mark is written
    // under the old name before the new one is taken.
    if (pending != gQ.pending) {
        if (!gQ.pending.empty()) LoadMark("  loaded " + gQ.pending);
        gQ.pending = pending;
    }
}

// The screen lets go of the picture before the track's memory is used again, and the parked
// pointer is dropped with it, or both would point at overwritten data.
void OnTrackReplaced(tRaceTrack* track) {
    ClearScreenTrack(track);
    if (track && track == gQ.parked) {
        InfoF("track: %s let go as it is overwritten", {track->Name()});
        gQ.parked = nullptr;
    }
}

void OnLoadFreed(tTrackLoad* load) {
    if (load == gQ.load) gQ.load = nullptr;
}

}  // namespace

std::string LoadingText(const std::string& pending) { return pending.empty() ? "Loaded" : "Loading " + pending; }

int32_t LoadingBarFill(int32_t screenWidth, float progress) {
    // The bar is half the screen wide: at 640 pixels and progress 0.5 the fill is 160 of 320.
    // Progress outside 0 to 1 is clamped.
    return int32_t(std::lround(double(screenWidth / 2) * std::clamp(double(progress), 0.0, 1.0)));
}

int32_t LoadingScreenDraws() { return gQ.draws; }

void InitRaceLoad() {
    SetTrackReplacedHook(OnTrackReplaced);
    SetTrackLoadFreedHook(OnLoadFreed);
}

void DoneRaceLoad() { gQ = tQueue(); }

tTrackLoad* QueuedTrackLoad() { return gQ.load; }
tRaceTrack* ParkedTrack() { return gQ.parked; }
void ParkTrack(tRaceTrack* track) { gQ.parked = track; }
tResourceSet* CurrentLoadSet() { return gQ.loading; }

// Returns early when the wanted track is already loading without an error. A finished load does
// not count there; it is picked up again further down through the track slot.
void QueueTrackLoad(const std::string& name) {
    InitRaceLoad();
    const std::string path = TrackPath(name);
    if (name == QuorvexConfig.track && gQ.load && !gQ.load->finished && gQ.load->errorText.empty() &&
        gQ.load->Base() == path)
        return;
    // The parked track is given up before a new load starts, even when it is the same track, and
    // the screen must not go on showing its picture.
    if (gQ.parked) {
        ClearScreenTrack(gQ.parked);
        gQ.parked = nullptr;
    }
    SplatResetMaterials();
    QuorvexConfig.track = name;
    // The memory plan is made once, from the heap and DPMI memory free at that moment; later calls
    // keep it.
    if (!TrackMemoryPlanned()) PlanTrackMemory(int64_t(pc::HeapFreeBytes() + pc::DpmiFreeBytes()), QuorvexConfig.lowMem);
    // The slot's track is taken when it is this track already; else a new load.
    tTrackLoad* installed = SlotLoad(tsRaceTrack);
    if (installed && installed->finished && installed->Base() == path && installed->errorText.empty()) gQ.load = installed;
    else gQ.load = StartRaceTrackLoad(path);
    if (tGameSet* race = RaceSet()) {
        // The race set carries the load on in the background. The flag set here is cleared again
        // in LoadRaceAssets before the load is finished.
        race->AddLoad(gQ.load, 0);
        gQ.load->storeOwned = true;
    }
    InfoF("track: %s queued, the last one parked: %dK of heap in use", {name, int64_t(pc::HeapUsedBytes() / 1024)});
}

// With reuse the title's set is loaded and the queue is left as it is. Otherwise the track is
// queued unless its load is there without an error, and the set is the replay's when that is
// preferred and holds something, else the race's.
tRaceTrack* LoadRaceAssets(bool reuse, bool preferReplay) {
    const std::string path = TrackPath(QuorvexConfig.track);
    if (!reuse && !(gQ.load && gQ.load->Base() == path && gQ.load->errorText.empty())) QueueTrackLoad(QuorvexConfig.track);
    tResourceSet* set = nullptr;
    if (reuse || !RaceSet()) set = TitleSet();
    else if (preferReplay && ReplaySet() && ReplaySet()->Count() > 0) set = ReplaySet();
    else set = LoadRaceSet();
    gQ.loading = set;
    gQ.pending = set ? set->PendingName(0) : "";
    gQ.lastDraw = -1;
    gQ.drawSeconds = gQ.musicSeconds = 0;
    gQ.draws = 0;
    gQ.path = path;
    // A load the set's refill let go is made again; the refilled set takes it.
    if (!gQ.load || gQ.load->Base() != path) gQ.load = StartRaceTrackLoad(path);
    if (set) {
        set->AddLoad(gQ.load, 0);
        gQ.load->storeOwned = true;
    }
    // Runs the set to its end and calls ProgressStep between the steps.
    if (set) TryLoadSet(set, ProgressStep);
    if (reuse && RaceSet() && RaceSet() != set) {
        gQ.loading = RaceSet();
        // With reuse the race set may still have resources waiting; they are loaded in rounds of
        // 30 ms so that the bar and the music are served in between.
        while (!RaceSet()->PendingName(0).empty()) {
            ProgressStep();
            RaceSet()->LoadFor(true, 0, kRoundMs);
        }
    }
    if (gQ.draws > 0) {
        // ProgressStep logs a resource when the next one shows up, so the last one is logged here.
        // Without a drawn loading screen this mark is left out.
        if (!gQ.pending.empty()) LoadMark("  loaded " + gQ.pending);
        InfoF("loading screen: draws %.1f ms, jukebox %.1f ms, inside the asset times",
              {gQ.drawSeconds * 1000.0, gQ.musicSeconds * 1000.0});
    }
    gQ.loading = nullptr;
    tTrackLoad* load = gQ.load;
    if (load) load->storeOwned = false;
    return Finish(load);
}

void ReleaseTrack() {
    if (!gQ.parked || gQ.parked->Name().empty()) return;
    InfoF("track: %s let go", {gQ.parked->Name()});
    ClearScreenTrack(gQ.parked);
    gQ.parked = nullptr;
}
