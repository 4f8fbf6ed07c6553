// What every screen shares: the UI fonts and sounds, the present step that ends every frame
// (overlays drawn over the finished picture on save-unders, the flip, the retrace wait, the
// frame cap, the music streamed), the hot keys read at each frame start (sound on and off,
// music pause, next and previous song, scanning), the music banner and the frame meter, the
// choice of video mode and renderer, the canvas helpers, preloading under the menus, the
// version label and the race mode.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/verect.h"
#include "engine/ui/vecommandsprite.h"

class tFont;
class tPage;
class tSound;

enum tRaceMode : uint8_t { rmChallenge = 0, rmPractice = 1, rmNetwork = 2, rmChampionship = 3 };
extern tRaceMode RaceMode;
// "challenge", "practice", "network" or "championship", as reports name the mode.
const char* RaceModeName(tRaceMode mode);

// ---- what the shared UI takes of the settings ----

struct tGameUISettings {
    bool vsync = false;
    int32_t fpsCap = 120;
    uint8_t showFps = 1;  // 0 off, 1 the meter, 2 the meter with its graph
    float sfxGain = 1;
    int32_t bpp = 0;      // 0: up to 32
    std::string renderer = "auto";
    int32_t pages = 0;    // 0 auto, 2 or 3
};
// The settings record's values, read afresh each time (a benchmark lifts the caps for a while).
tGameUISettings GameUISettings();

// ---- fonts ----

tFont& SmallFont();
tFont& Silk8Font();
tFont& SmallFaceFont();
tFont& SmallBoldFaceFont();
tFont& MenuFont();
// The outline menu font; none when it is missing.
tFont* MenuOutlineFont();
// The prompt style of the moment: keys, or while the joystick is active a pad (its second stick
// is there) or a stick; and its command sprites, loaded with the fonts and again when the style
// changes (a style without a set, or with a damaged one, is named in the log and drawn as text).
tPromptStyle CurrentPromptStyle();
void RefreshCommandSprites();
// Shadowed text on the screen's surface, marked dirty.
tRect DrawSmallText(int32_t x, int32_t y, const std::string& text, RGBA colour);
tRect DrawSmallFaceText(int32_t x, int32_t y, const std::string& text, RGBA colour);

// ---- sounds ----

// "click" and "tick" loaded, "cantdo" made from the click, the UI kinds registered and the UI
// sounds' memory reserved in the set "ui sounds".
void LoadUISounds();
void PlayClick();
// The tick: louder when the selection moved.
void PlayTick(bool moved = true);
// The refusal sound.
void PlayUISound();
// A named UI sound, loaded on first use, at the effect gain times a factor.
void PlayNamedUISound(const std::string& name, float factor);
// Two copies of the click, slowed to 115/256 and 91/256, the second 4410 samples later, weighted
// 1.11 and 0.67, in stereo, scaled to fit 16 bits with its gain raised to match.
std::unique_ptr<tSound> MakeCantDo(const tSound& click);

// ---- frames ----

struct tFrameNotes {
    double lastSeconds = 0, totalSeconds = 0, smoothedSeconds = 0;
    uint32_t count = 0, presented = 0;
    uint64_t cellsCleared = 0, cellsCopied = 0;
};
const tFrameNotes& FrameNotes();
void NoteFrameTime(double seconds);
// The shared end of every frame.
void PresentFrame();
// At each play's start: the meter's setting written when the fps key changed it.
void SaveShowFps();
// Background loading under the menus for the seconds given (0 or less: 4 s).
void PreloadMenuResources(double seconds);

// The frame cap's wait: the seconds to wait now and the frame's end (the moment 1/cap after the
// previous end, or now when the frame is late). No cap: no wait, the end is now.
double FrameCapWait(double previousEnd, double now, int32_t cap, double& frameEnd);

// The frame meter: the rate over each half second, and with the graph the longest frame of
// each 0.05 s for the last 64 of them.
class tFrameMeter {
public:
    void Frame(double now, double frameSeconds);
    std::string RateText() const;  // "FPS 59.9"
    std::string MaxText() const;   // "MAX 16.7 MS"
    double Rate() const { return rate_; }
    double LongestMs() const;
    const double* Buckets() const { return buckets_; }
    static constexpr int kBuckets = 64;

private:
    int32_t frames_ = 0;
    double countStart_ = -1, rate_ = 0;
    double buckets_[kBuckets] = {};
    int32_t bucket_ = 0;
    double bucketStart_ = -1;
};

// ---- the hot keys ----

// The next- and previous-song keys: a tap skips one song, a hold of 0.5 s scans that way until
// released (and then skips nothing).
class tSongKeys {
public:
    struct tResult {
        int32_t skips = 0;  // songs to skip, + forward, - back
        bool scanChanged = false;
        int32_t scan = 0;  // the scan direction after the frame
    };
    // presses: first presses this frame; held: the key's state now.
    tResult Frame(double now, int32_t nextPresses, bool nextHeld, int32_t previousPresses, bool previousHeld);
    int32_t Scan() const { return scanning_ ? direction_ : 0; }

private:
    void Key(tResult& r, double now, int32_t dir, int32_t presses, bool held);
    int32_t direction_ = 0;
    double since_ = 0;
    bool scanning_ = false;
};
// The frame start's hot keys (the stage calls them before input).
void FrameStartKeys();
// The banner's text at a moment ("" when none shows).
std::string MusicBannerText(double now);
bool SoundIsOff();

// ---- video ----

// Sets the first of 320x240 and 320x200 at 32 then 16 bits (within the bpp setting) that the
// driver has, loads the fonts and icon sheets, makes the screen and chooses the renderer.
void PrepareUI();
void SetGameVideoMode();
bool HighLines();

struct tRendererChoice {
    std::string renderer;  // "copy" or "fast"
    int32_t pages = 2;
    std::string warning;   // "" when the choice is what was asked
};
// auto is copy on DOSBox and js-dos, else fast where the driver pages and the pages fit; fast
// without room or pages copies with a warning.
tRendererChoice ChooseRendererFor(const std::string& asked, int32_t pagesAsked, bool emulatorHost, bool driverPages,
                                  bool threePagesFit, bool twoPagesFit);
void ChooseRenderer();
const std::string& ChosenRenderer();
void BeginCanvasFrame();
void SetScreenCanvas(tPage* picture);
void TrackDisplayCanvas(tPage* picture);
void RestoreScreenLook();
std::string VersionLabel();

// The stage's hooks pointed at the shared UI, and the live-load reasons (unit start).
void InitGameUI();
// Forgets the fonts and sounds (the exit, tests).
void CloseGameUI();
