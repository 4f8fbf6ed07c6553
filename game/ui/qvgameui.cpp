/*
 * Keeps the state the screens share and runs what surrounds each of their frames: display mode and
 * fonts at the start, hot keys at a frame's beginning, and overlays, pacing and music service at
 * its end. Nearly all of it lives in one state object, gUI, which the free functions read and
 * change. PresentFrame saves the pixels under the meter and the banner, draws them, flips, waits,
 * then puts the pixels back, so a screen never finds an overlay in its canvas. Fonts load on
 * demand and again when the resource store changes. InitGameUI and CloseGameUI bracket a run, and
 * the second must come while the saved pages still exist.
 */
#include "game/ui/qvgameui.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/core/vecore.h"
#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veplatform.h"
#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"
#include "engine/resources/veresources.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesound.h"
#include "engine/ui/vecommandsprite.h"
#include "engine/ui/vejoystick.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/video/vefont.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevgadriver.h"
#include "game/content/qvmusic.h"
#include "game/content/qvresources.h"
#include "game/content/qvuiassets.h"
#include "game/diag/qvframetimes.h"
#include "game/diag/qvgamefeedback.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvrequire.h"
#include "game/sound/qvdiskdrive.h"
#include "game/shell/qvloadclock.h"
#include "game/ui/qvinputs.h"
#include "platform/pc/irqlock.h"

tRaceMode RaceMode = rmChallenge;

const char* RaceModeName(tRaceMode mode) {
    switch (mode) {
        case rmPractice: return "practice";
        case rmNetwork: return "network";
        case rmChampionship: return "championship";
        default: return "challenge";
    }
}

namespace {

constexpr double kSoundMessageSeconds = 2.0, kNowPlayingSeconds = 4.0;
constexpr double kMeterPeriod = 0.5, kBucketSeconds = 0.05;
constexpr double kGraphMs = 50.0;
constexpr double kDefaultPreloadSeconds = 4.0;
constexpr float kTickMoved = 0.6f, kTickStill = 0.15f;
// Counted in output frames of the mixed sound: how far the second copy in MakeCantDo starts behind
// the first.
constexpr int32_t kCantDoDelay = 4410;
const RGBA kBannerColour = MakeRGBA(250, 190, 40);
const char* const kVersion = "v0.11.2 (alpha)";
const char* const kBuildSuffix = "";
const char* const kIconSheets[] = {"icons\\ai", "icons\\ai32", "icons\\plat", "icons\\special"};

// Pixels under an overlay, put back after the flip.
struct tSaveUnder {
    // Not owned. The page must outlive the entry, which lasts until RestoreSaveUnders.
    tPage* page = nullptr;
    tRect rect;
    std::vector<uint32_t> pixels;
};

// The plain pointers belong to the resource store and are good only while its generation equals
// store; the two faces are owned here. Go through Fonts(), which checks this, and don't keep the
// pointers.
struct tFonts {
    bool loaded = false;
    uint32_t store = 0;  // the generation of the resource store the fonts belong to
    tFont* small = nullptr;
    tFont* silk8 = nullptr;
    tFont* menu = nullptr;
    tFont* menuOutline = nullptr;
    std::unique_ptr<tFont> smallFace, smallBoldFace;
};

struct tGameUIState {
    tFrameNotes notes;
    tFrameMeter meter;
    bool meterShown = true, meterGraph = false, meterChanged = false, meterRead = false;
    // A negative lastPresent means that no frame was presented yet, so the first one is noted as
    // lasting 0 seconds. frameEnd is the pacing mark that FrameCapWait carries from one frame to
    // the next.
    double lastPresent = -1, frameEnd = 0;
    tSongKeys songKeys;
    bool soundOff = false;
    std::string soundMessage;
    double soundMessageTime = -1;
    std::string skipMark;
    std::vector<tSaveUnder> saveUnders;
    tFonts fonts;
    std::unique_ptr<tSound> click, tick, cantDo;
    // A null sound marks a name whose loading failed; see PlayNamedUISound.
    std::map<std::string, std::unique_ptr<tSound>> named;
    std::unique_ptr<tResourceSet> soundSet;
    bool highLines = true;
    std::string renderer = "copy";
    bool preloadReported = false;
    int32_t spriteStyleTried = -1;  // the style of the last command sprites loaded or looked for
};
// Lives until the process ends: what it holds belongs to the machine, which a test's process
// outlives, so it is freed by the unit's own clean-up, never by a static destructor.
tGameUIState& gUI = *new tGameUIState();

// ---- keys of the global actions (their keys are fixed) ----

struct tActionKey {
    uint8_t key = 0;
    uint8_t modifiers = 0;
};

// The action is used directly as an index, so GameActions must stay in the order of the enum.
tActionKey ActionKey(tAction action) { return {GameActions[action].key, GameActions[action].modifiers}; }

// Key 0 means that the action has no key. A press is taken from the queue when it is seen, so only
// the first caller to ask gets it.
bool Pressed(const tActionKey& k) {
    tKeyEvent e;
    return k.key && TakeKeyPress(k.key, k.modifiers, e);
}

// Empties the queue of this key's presses. A slow frame can hold several, and each one counts.
int32_t Presses(const tActionKey& k) {
    int32_t n = 0;
    while (Pressed(k)) n++;
    return n;
}

// ---- fonts ----

tFont* TryUiFont(const char* name) {
    // A font that fails to load becomes a log line and a null, and the getters below then fall
    // back to another font.
    try {
        return UiFont(name);
    } catch (const Exception& e) {
        Info(std::string("ui: font ") + name + ": " + e.Message());
        return nullptr;
    }
}

// Works on a new font made at scale 1, so the baseline change does not reach the store's font that
// other text uses. Null gives null.
std::unique_ptr<tFont> FaceOf(tFont* font) {
    if (!font) return nullptr;
    std::unique_ptr<tFont> face = tFont::CreateScaled(*font, 1);
    FontBaselineFromI(*face);
    return face;
}

void LoadUIFonts() {
    tFonts& f = gUI.fonts;
    f = tFonts();
    // Set before anything is loaded, and even when there is no store, so that Fonts() does not try
    // again on every call. A new store generation is what brings the next attempt.
    f.loaded = true;
    f.store = ResourceStoreGeneration();
    if (!ResourceStore()) return;
    f.small = TryUiFont("small");
    f.silk8 = TryUiFont("silk8");
    f.menu = TryUiFont("menu");
    f.menuOutline = TryUiFont("menu_o");
    f.smallFace = FaceOf(f.silk8);
    f.smallBoldFace = FaceOf(TryUiFont("silk8b"));
    // The icon sheets the asset folder has (the HUD's and the menus' pictures come later).
    std::string missing;
    for (const char* sheet : kIconSheets) {
        // Absent sheets are gathered into a single log line after the loop; a sheet that is there
        // but fails to load gets a line of its own and does not stop the others.
        if (!FileExists(ResPath(std::string(sheet) + ".p37"))) {
            missing += std::string(missing.empty() ? "" : ", ") + sheet;
            continue;
        }
        try {
            LoadUiSheetInto(*UiSet(), sheet);
        } catch (const Exception& e) {
            Info(std::string("ui: sheet ") + sheet + ": " + e.Message());
        }
    }
    if (!missing.empty()) Info("ui: no icon sheets " + missing + " in the asset folder; their icons are not drawn");
    // Forgetting the style makes the call below load the sprites again; with the same style still
    // noted it would return at once.
    gUI.spriteStyleTried = -1;
    RefreshCommandSprites();
}

const tFonts& Fonts() {
    // Fonts from a store that has since been made anew went with it.
    if (!gUI.fonts.loaded || gUI.fonts.store != ResourceStoreGeneration()) LoadUIFonts();
    return gUI.fonts;
}

// ---- overlays ----

// The page overlays are drawn on and where the view's top left lies on it.
tPage* OverlayPage(int32_t& x0, int32_t& y0) {
    // A panel page, when there is one, takes the overlays in place of the canvas, and its top left
    // is the view's. On the canvas the view may be scrolled, hence the offset. On null, x0 and y0
    // are left as they were.
    if (!Screen) return nullptr;
    if (Screen->panelPage) {
        x0 = y0 = 0;
        return Screen->panelPage;
    }
    x0 = Screen->view.x;
    y0 = Screen->view.y;
    return Screen->canvas.get();
}

// Call this before drawing and with a rectangle that covers all that will be drawn: pixels outside
// it are not put back. The part off the page is cut away, and nothing is noted if none is left.
void SaveUnder(tPage& page, const tRect& wanted) {
    tRect r = wanted;
    RectIntersect(r, page.Rect());
    if (RectEmpty(r)) return;
    tSaveUnder s;
    s.page = &page;
    s.rect = r;
    s.pixels.resize(size_t(r.w) * size_t(r.h));
    for (int32_t y = 0; y < r.h; y++) {
        // The rectangle is in the page's coordinates, while rows and pixels count from its first
        // one. With originY 10, a rectangle at y 12 starts at row 2.
        const uint32_t* row = page.Row(r.y + y - page.originY) + (r.x - page.originX);
        std::copy(row, row + r.w, s.pixels.begin() + ptrdiff_t(y) * r.w);
    }
    gUI.saveUnders.push_back(std::move(s));
    // The overlay drawn here next has to reach the display with this flip. Only the canvas needs
    // the mark.
    if (Screen && &page == Screen->canvas.get()) Screen->MarkForUpload(r);
}

void RestoreSaveUnders() {
    // Newest first. Where two areas overlap, the later one was saved with the earlier overlay
    // already in it; undoing it first lets the earlier entry bring back the real picture.
    for (auto it = gUI.saveUnders.rbegin(); it != gUI.saveUnders.rend(); ++it) {
        tPage& page = *it->page;
        const tRect& r = it->rect;
        for (int32_t y = 0; y < r.h; y++) {
            uint32_t* row = page.Row(r.y + y - page.originY) + (r.x - page.originX);
            std::copy(it->pixels.begin() + ptrdiff_t(y) * r.w, it->pixels.begin() + ptrdiff_t(y + 1) * r.w, row);
        }
        // The restored pixels go up with the next frame.
        if (Screen && &page == Screen->canvas.get()) Screen->MarkForUpload(r);
    }
    gUI.saveUnders.clear();
}

// The limits are one and two periods of a 60 Hz display: 16.67 ms or less is green, 33.33 ms or
// less yellow, anything longer red.
RGBA BarColour(double ms) {
    if (ms <= 16.67) return MakeRGBA(80, 220, 80);
    if (ms <= 33.33) return MakeRGBA(240, 210, 60);
    return MakeRGBA(240, 70, 60);
}

void DrawFrameMeter() {
    int32_t x0 = 0, y0 = 0;
    tPage* page = OverlayPage(x0, y0);
    if (!page || !Screen) return;
    tFont& font = SmallFont();
    std::vector<std::string> lines = {gUI.meter.RateText()};
    if (gUI.meterGraph) lines.push_back(gUI.meter.MaxText());
    int32_t lineHeight = std::max(1, font.lineHeight), width = 0;
    for (const std::string& l : lines) width = std::max(width, TextExtent(&font, l).w);
    int32_t graphHeight = gUI.meterGraph ? 20 : 0;
    // The graph takes one pixel column for each bucket, so the area is at least that wide.
    width = std::max(width, gUI.meterGraph ? tFrameMeter::kBuckets : 0);
    int32_t right = x0 + Screen->view.w - 3, top = y0 + 2;
    // One pixel wider than the text on each side. With x0 0, a view 320 wide and text 40 wide,
    // right is 317 and the area runs from 276 up to, not including, 318.
    tRect area{right - width - 1, top, width + 2, lineHeight * int32_t(lines.size()) + graphHeight + 2};
    SaveUnder(*page, area);
    tDrawContext c = InitDrawContext(*page, dmCopy);
    for (size_t i = 0; i < lines.size(); i++) {
        int32_t w = TextExtent(&font, lines[i]).w;
        DrawTextShadowed(c, font, RGBAWhite(), lines[i], right - w, top + lineHeight * int32_t(i));
    }
    if (!gUI.meterGraph) return;
    int32_t base = top + lineHeight * int32_t(lines.size()) + graphHeight;
    for (int32_t b = 0; b < tFrameMeter::kBuckets; b++) {
        // Bars stop growing at kGraphMs. With a graph 20 pixels high, 25 ms gives 10 pixels, and 1
        // ms rounds to 0 and draws nothing. Buckets are drawn in array order, so the newest bar
        // moves to the right and wraps round instead of the graph scrolling.
        double ms = std::clamp(gUI.meter.Buckets()[b], 0.0, kGraphMs);
        int32_t h = int32_t(std::lround(ms / kGraphMs * graphHeight));
        if (h > 0) VLine(c, tPoint{right - tFrameMeter::kBuckets + b, base - h}, h, BarColour(ms));
    }
}

void DrawMusicBanner(double now) {
    std::string text = MusicBannerText(now);
    int32_t x0 = 0, y0 = 0;
    tPage* page = OverlayPage(x0, y0);
    // The text is empty when there is nothing to announce, and then no pixels are saved either.
    if (text.empty() || !page || !Screen) return;
    tFont& font = SmallFaceFont();
    tRect extent = TextExtent(&font, text);
    int32_t x = x0 + 4, y = y0 + Screen->view.h - 20;
    SaveUnder(*page, tRect{x, y, extent.w + 2, std::max(1, font.lineHeight) + 2});
    tDrawContext c = InitDrawContext(*page, dmCopy);
    DrawTextShadowed(c, font, kBannerColour, text, x, y);
}

void ToggleSound() {
    gUI.soundOff = !gUI.soundOff;
    if (tSoundMixer* mixer = GlobalMixer()) {
        mixer->muted = gUI.soundOff;
        // What was started while the sound was off does not come back with it.
        if (!gUI.soundOff)
            for (int32_t slot = 1; slot <= kMixerChannels; slot++) {
                // Slots count from 1. Reserved channels are left alone; the others that are
                // playing are reset, with interrupts held off so that no interrupt handler meets a
                // channel half reset.
                tSoundChannel& c = mixer->Channel(slot);
                if (!c.reserved && !c.Idle()) {
                    pc::InterruptsOff off;
                    c.Reset();
                }
            }
    }
    gUI.soundMessage = gUI.soundOff ? "Sound off" : "Sound on";
    gUI.soundMessageTime = GetSec();
    Info(gUI.soundOff ? "Sound: off" : "Sound: on");
}

// Does nothing without a sound, without a mixer or at volume 0, so callers need not check whether
// their sound was loaded.
void PlayUI(tSound* s, tSoundKind kind, float volume) {
    tSoundMixer* mixer = GlobalMixer();
    if (s && mixer && volume > 0) mixer->PlaySound(s, kind, 0, 0, 1, volume);
}

void MeterFromSettings() {
    // The settings are read once in a run. After that the hot key owns meterShown, and reading
    // again would undo the player's toggle at the next frame.
    if (gUI.meterRead) return;
    tGameUISettings s = GameUISettings();
    gUI.meterShown = s.showFps != 0;
    gUI.meterGraph = s.showFps == 2;
    gUI.meterRead = true;
}

}  // namespace

tPromptStyle CurrentPromptStyle() {
    if (!JoystickActive()) return psKeys;
    // Either of axis bits 2 and 3 is enough for the pad prompts; a joystick with neither gets the
    // stick's.
    return (Joystick().AxesPresent() & 0x0C) ? psPad : psStick;
}

void RefreshCommandSprites() {
    const tPromptStyle style = CurrentPromptStyle();
    if (gUI.spriteStyleTried == int32_t(style)) return;
    // Noted before loading, so a style whose sprites are absent or damaged is tried and logged
    // once, not on every call.
    gUI.spriteStyleTried = style;
    try {
        if (!LoadCommandSprites(style, ResPath("")))
            Info(std::string("ui: no command sprites for the ") + PromptStyleName(style) + " prompts; keys are named");
    } catch (const Exception& e) {
        ClearCommandSprites();
        Warn(std::string("ui: command sprites for the ") + PromptStyleName(style) + " prompts: " + e.Message() +
             "; keys are named");
    }
}

// ---- settings ----

tGameUISettings GameUISettings() {
    // Built anew from the configuration at each call, so a change there shows at the next call.
    // showFps packs two flags: 0 is no meter, 1 the rate alone, 2 the rate with its graph; a graph
    // flag without the meter gives 0.
    tGameUISettings s;
    const tQuorvexConfig& c = QuorvexConfig;
    s.vsync = c.vsync;
    s.fpsCap = c.fpsCap;
    s.showFps = c.frameMeterShown ? (c.frameGraphShown ? 2 : 1) : 0;
    s.sfxGain = SfxGain();
    s.bpp = c.bpp;
    s.renderer = c.renderer;
    s.pages = c.pages;
    return s;
}

// ---- fonts ----

tFont& SmallFont() { return Fonts().small ? *Fonts().small : DefaultFont(); }
// The getters fall back in a chain: bold face, face, silk8, small, then the default font. Each
// therefore returns a usable reference even before a resource store exists.
tFont& Silk8Font() { return Fonts().silk8 ? *Fonts().silk8 : SmallFont(); }
tFont& SmallFaceFont() { return Fonts().smallFace ? *Fonts().smallFace : Silk8Font(); }
tFont& SmallBoldFaceFont() { return Fonts().smallBoldFace ? *Fonts().smallBoldFace : SmallFaceFont(); }
tFont& MenuFont() { return Fonts().menu ? *Fonts().menu : DefaultFont(); }
tFont* MenuOutlineFont() { return Fonts().menuOutline; }

namespace {
tRect DrawShadowedOnScreen(tFont& font, int32_t x, int32_t y, const std::string& text, RGBA colour) {
    if (!Screen) return tRect{};
    tDrawContext c;
    Screen->GetSurface(c, dmCopy);
    return DrawTextShadowed(c, font, colour, text, x, y);
}
}  // namespace

tRect DrawSmallText(int32_t x, int32_t y, const std::string& text, RGBA colour) {
    return DrawShadowedOnScreen(SmallFont(), x, y, text, colour);
}

tRect DrawSmallFaceText(int32_t x, int32_t y, const std::string& text, RGBA colour) {
    return DrawShadowedOnScreen(SmallFaceFont(), x, y, text, colour);
}

// ---- sounds ----

std::unique_ptr<tSound> MakeCantDo(const tSound& click) {
    struct tCopy {
        // Playing speed in 256ths of the click's own. Below 256 the copy is lower and longer: 115
        // stretches 1000 frames to 1000 * 256 / 115 = 2226.
        uint32_t speed256;
        int64_t start;
        float weight;
    };
    const tCopy copies[2] = {{115, 0, 1.11f}, {91, kCantDoDelay, 0.67f}};
    // Long enough for the copy that ends last. For a click of 1000 frames the first ends at 2226
    // and the second at 4410 + 2813 = 7223, so 7223 frames are made.
    int64_t frames = 0;
    for (const tCopy& c : copies) frames = std::max(frames, c.start + int64_t(click.frames) * 256 / c.speed256);
    std::vector<float> mix(size_t(frames) * 2, 0.0f);
    for (const tCopy& c : copies) {
        int64_t length = int64_t(click.frames) * 256 / c.speed256;
        for (int64_t i = 0; i < length; i++) {
            int16_t l, r;
            // Takes the source frame at or just before the wanted place, without blending. For
            // 1000 frames at speed 115 the last i is 2225, which reads frame 999, so the index
            // stays inside the click.
            click.GetFrame(i * c.speed256 / 256, l, r);
            mix[size_t(c.start + i) * 2] += float(l) * c.weight;
            mix[size_t(c.start + i) * 2 + 1] += float(r) * c.weight;
        }
    }
    float peak = 0;
    for (float v : mix) peak = std::max(peak, std::fabs(v));
    // Only ever lowers the mix, to fit 16 bits. A peak of 40000 gives a scale of about 0.82;
    // dividing the volume by it below, about 1.22 times the click's, keeps the intended loudness.
    float scale = peak > 32767 ? 32767 / peak : 1.0f;
    auto out = std::make_unique<tSound>(sfStereo16, uint32_t(frames), "cantdo");
    for (int64_t i = 0; i < frames; i++)
        out->SetFrame(i, int16_t(std::lround(mix[size_t(i) * 2] * scale)), int16_t(std::lround(mix[size_t(i) * 2 + 1] * scale)));
    out->volume = click.volume / scale;
    return out;
}

void LoadUISounds() {
    // A start-up file: a missing or damaged one ends the start with one "Error: " line.
    uint8_t echo = ConsoleLogLevel();
    SetConsoleLogLevel(6);
    try {
        gUI.click = LoadSound("click");
        gUI.tick = LoadSound("tick");
    } catch (const Exception& e) {
        // The level is put back on this path too, and before the error is raised, so the message
        // goes out under the caller's own console level.
        SetConsoleLogLevel(echo);
        RaiseUserError(e.Message());
    }
    SetConsoleLogLevel(echo);
    // Made from the click, so it has to follow the loading above.
    gUI.cantDo = MakeCantDo(*gUI.click);
    RegisterUiFactories();
    if (ResourceStore()) {
        gUI.soundSet = std::make_unique<tResourceSet>("ui sounds");
        // Only the byte count is handed to the set; the sounds themselves stay owned by gUI.
        int64_t bytes = int64_t(gUI.click->SizeBytes()) + gUI.tick->SizeBytes() + gUI.cantDo->SizeBytes();
        tResourceSet::Reserve(gUI.soundSet.get(), "ui sounds", bytes);
        gUI.soundSet->TakeReserves();
    }
}

void PlayClick() { PlayUI(gUI.click.get(), skSlot1, GameUISettings().sfxGain); }

// With a gain of 0.5, a tick that moved something plays at 0.3 and one that moved nothing at
// 0.075.
void PlayTick(bool moved) { PlayUI(gUI.tick.get(), skSlot2, GameUISettings().sfxGain * (moved ? kTickMoved : kTickStill)); }

void PlayUISound() { PlayUI(gUI.cantDo.get(), skSlot3, GameUISettings().sfxGain); }

void PlayNamedUISound(const std::string& name, float factor) {
    auto it = gUI.named.find(name);
    if (it == gUI.named.end()) {
        std::unique_ptr<tSound> s;
        try {
            s = LoadSound(name);
        } catch (const Exception& e) {
            Warn("ui: " + e.Message());
        }
        // A failed load is stored too, as null. Later calls find it, play nothing, and neither
        // search the disk nor warn again.
        it = gUI.named.emplace(name, std::move(s)).first;
    }
    PlayUI(it->second.get(), skSlot4, GameUISettings().sfxGain * factor);
}

// ---- frames ----

const tFrameNotes& FrameNotes() { return gUI.notes; }

void NoteFrameTime(double seconds) {
    tFrameNotes& n = gUI.notes;
    n.lastSeconds = seconds;
    n.totalSeconds += seconds;
    // Each frame moves the average a twentieth of the way: from 20 ms, one frame of 40 ms brings
    // it to 21 ms.
    n.smoothedSeconds = n.smoothedSeconds * 0.95 + seconds * 0.05;
    n.count++;
}

// Returns the seconds still to wait and sets the mark for the next frame. With a cap of 50, a mark
// of 10.000 and now 10.005, the frame is due at 10.020: wait 0.015. At 10.030 it is late: no wait,
// and the mark becomes 10.030, so lost time is not made up by a rush of short frames. previousEnd
// is passed by value, which lets a caller give the same variable for both.
double FrameCapWait(double previousEnd, double now, int32_t cap, double& frameEnd) {
    if (cap <= 0) {
        frameEnd = now;
        return 0;
    }
    double due = previousEnd + 1.0 / cap;
    // A mark more than a frame ahead is from a clock that started again: pace from now.
    if (due - now > 1.0 / cap) due = now;
    frameEnd = now < due ? due : now;
    return now < due ? due - now : 0;
}

void tFrameMeter::Frame(double now, double frameSeconds) {
    // The frames that end in a period count for it; the first one only starts the count.
    if (countStart_ < 0) countStart_ = now;
    else frames_++;
    if (now - countStart_ >= kMeterPeriod) {
        // Divides by the time that really passed, which may exceed the period: 30 frames in 0.5 s
        // give 60.0. The ceiling keeps the text from growing past five characters.
        rate_ = std::min(999.9, frames_ / (now - countStart_));
        frames_ = 0;
        countStart_ = now;
    }
    if (bucketStart_ < 0) bucketStart_ = now;
    // Steps to the bucket that now falls in, clearing those it enters. A frame of 120 ms that
    // began with a bucket crosses two boundaries, and its whole time is noted in the last one.
    while (now - bucketStart_ >= kBucketSeconds) {
        bucket_ = (bucket_ + 1) % kBuckets;
        buckets_[bucket_] = 0;
        bucketStart_ += kBucketSeconds;
        // After a gap longer than the whole graph, counting restarts from now, which ends the loop
        // instead of stepping through every missed bucket.
        if (now - bucketStart_ > kBuckets * kBucketSeconds) bucketStart_ = now;
    }
    buckets_[bucket_] = std::max(buckets_[bucket_], frameSeconds * 1000.0);
}

double tFrameMeter::LongestMs() const { return *std::max_element(buckets_, buckets_ + kBuckets); }

std::string tFrameMeter::RateText() const { return Format("FPS %.1f", {rate_}); }

std::string tFrameMeter::MaxText() const { return Format("MAX %.1f MS", {LongestMs()}); }

// Call once for each frame, after the screen has drawn. The order matters: overlays are saved,
// drawn and flipped, then come the waits, and only then are the pixels restored.
void PresentFrame() {
    MeterFromSettings();
    const tGameUISettings settings = GameUISettings();
    if (Pressed(ActionKey(gaFps))) {
        gUI.meterShown = !gUI.meterShown;
        gUI.meterChanged = true;
    }
    double now = GetSec();
    gUI.meter.Frame(now, gUI.lastPresent < 0 ? 0 : now - gUI.lastPresent);
    gUI.lastPresent = now;
    // Keys are handled even while the window is closed. It is drawn before the meter and the
    // banner, so those lie over it.
    if (tQuorvexFeedback* feedback = GameFeedback()) {
        feedback->HandleKeys(now);
        if (feedback->IsOpen() && Screen) {
            tDrawContext c;
            Screen->GetSurface(c, dmCopy);
            const tRect client = Screen->GetClientRect();
            feedback->Draw(c, client, SmallFont(), now);
            Screen->MarkForUpload(client);
        }
    }
    if (Screen) {
        if (gUI.meterShown) DrawFrameMeter();
        DrawMusicBanner(now);
        Screen->Flip();
    }
    FrameTimesNote();
    TimerStart("vsync");
    if (settings.vsync && VideoDriver()) VideoDriver()->WaitRetrace();
    TimerStop("vsync");
    // The clock is read again here so that the time spent drawing and waiting for the retrace
    // counts toward the cap.
    double wait = FrameCapWait(gUI.frameEnd, GetSec(), settings.fpsCap, gUI.frameEnd);
    if (wait > 0) WaitSeconds(wait);
    gUI.notes.presented++;
    if (Screen) {
        gUI.notes.cellsCleared += Screen->restoredCells;
        gUI.notes.cellsCopied += Screen->uploadedCells;
    }
    // Must happen before the next frame is drawn, or old pixels would be copied over new ones.
    RestoreSaveUnders();
    TimerStart("music");
    ServiceMusic();
    ServiceDiskSounds();
    TimerStop("music");
}

void SaveShowFps() {
    // Writes only when the hot key was used. The graph flag is kept while the meter is hidden, so
    // hiding and showing it again still saves 2.
    if (!gUI.meterChanged) return;
    gUI.meterChanged = false;
    int32_t value = gUI.meterShown ? (gUI.meterGraph ? 2 : 1) : 0;
    SaveSetting("showfps", std::to_string(value));
}

void PreloadMenuResources(double seconds) {
    if (seconds <= 0) seconds = kDefaultPreloadSeconds;
    TimerStart("preload");
    // The allowance is passed in milliseconds: 0.02 becomes 20, and 0 or less has already become
    // the default, 4000.
    bool done = PreloadStep(int32_t(std::lround(seconds * 1000)));
    TimerStop("preload");
    if (done && !gUI.preloadReported && ResourceStore()) {
        gUI.preloadReported = true;
        InfoF("resource sets loaded under the splash and menu: worst step %.1fms on %s",
              {ResourceStore()->slowestStepMs, ResourceStore()->slowestStepName});
    }
}

// ---- the hot keys ----

void tSongKeys::Key(tResult& r, double now, int32_t dir, int32_t presses, bool held) {
    // The hold under way ends when the key is up, or when it was let go and pressed again.
    if (direction_ == dir && (!held || presses > 0)) {
        // A release ends a scan, or, if scanning had not begun, turns the short hold into the tap
        // it was. That is why the skip comes on release and not on the press.
        if (scanning_) r.scanChanged = true;
        else r.skips += dir;
        scanning_ = false;
        direction_ = 0;
    }
    // Two presses with the key still down give one skip now and start a hold. Let go within half a
    // second, the hold adds the second skip; kept down, it becomes a scan.
    if (presses > 0) {
        // Every press but a last one still held was let go already: a tap each.
        r.skips += dir * (presses - (held ? 1 : 0));
        if (held) {
            direction_ = dir;
            since_ = now;
            scanning_ = false;
        }
        return;
    }
    // A key that is down without a press having been seen starts nothing, because direction_ is
    // set only by a press.
    if (direction_ == dir && held && !scanning_ && now - since_ >= 0.5) {
        scanning_ = true;
        r.scanChanged = true;
    }
}

tSongKeys::tResult tSongKeys::Frame(double now, int32_t nextPresses, bool nextHeld, int32_t previousPresses,
                                    bool previousHeld) {
    tResult r;
    Key(r, now, +1, nextPresses, nextHeld);
    Key(r, now, -1, previousPresses, previousHeld);
    // Read after both keys, so it tells the state they leave together.
    r.scan = Scan();
    return r;
}

void FrameStartKeys() {
    // When mute is taken, the pause key is not asked for, and its press waits in the queue for the
    // next frame. During a scan a pause press is taken and dropped.
    if (Pressed(ActionKey(gaMute))) {
        ToggleSound();
    } else if (Pressed(ActionKey(gaPauseMusic)) && MusicScanIndex() == 0) {
        ToggleMusicPause();
    }
    tActionKey next = ActionKey(gaNextSong), previous = ActionKey(gaPreviousSong);
    int32_t nextPresses = Presses(next), previousPresses = Presses(previous);
    const bool keyboard = KeyboardInstalled();
    // Without the keyboard handler no key counts as held, so every press is a tap and scanning
    // cannot start.
    bool nextHeld = keyboard && next.key && KeyDown(next.key);
    bool previousHeld = keyboard && previous.key && KeyDown(previous.key);
    tSongKeys::tResult r = gUI.songKeys.Frame(GetSec(), nextPresses, nextHeld, previousPresses, previousHeld);
    // Skipping or starting a scan resumes paused music first. The end of a scan does not, as
    // r.scan is 0 then.
    if ((r.skips != 0 || (r.scanChanged && r.scan != 0)) && MusicPaused()) ToggleMusicPause();
    // Presses of both keys in one frame cancel out: two next and one previous move one song
    // forward.
    for (int32_t i = 0; i < std::abs(r.skips); i++) {
        if (r.skips > 0) NextSong();
        else PreviousSong();
        gUI.skipMark = r.skips > 0 ? "\\>" : "\\<";
    }
    if (r.scanChanged) ScanMusic(r.scan);
}

std::string MusicBannerText(double now) {
    // The order of the tests is the order of importance: the sound message, then paused, then
    // scanning, then the title. The first and last expire by themselves; the other two stay as
    // long as their state does.
    if (gUI.soundMessageTime >= 0 && now - gUI.soundMessageTime < kSoundMessageSeconds) return gUI.soundMessage;
    if (MusicPaused()) return "Paused: music (" + CurrentMusicTitle() + ")";
    int32_t scan = MusicScanIndex();
    if (scan > 0) return "\\>\\>";
    if (scan < 0) return "\\<\\<";
    double started = MusicStartedAt();
    if (started >= 0 && now - started < kNowPlayingSeconds && !CurrentMusicTitle().empty())
        return "Now playing: " + CurrentMusicTitle() + (gUI.skipMark.empty() ? "" : " " + gUI.skipMark);
    return "";
}

bool SoundIsOff() { return gUI.soundOff; }

// ---- video ----

void SetGameVideoMode() {
    tVideoDriver* driver = VideoDriver();
    if (!driver) Error("No video driver");
    // Nothing shows until the screen uploads its first whole frame, which unblanks it.
    driver->blankOnModeSet = true;
    // The setting is an upper limit, and 0 or less means 32.
    int32_t limit = GameUISettings().bpp > 0 ? GameUISettings().bpp : 32;
    // Height is preferred to depth: 240 lines are tried at 32 and 16 bits before 200 lines are
    // considered.
    for (int32_t lines : {240, 200})
        for (int32_t bpp : {32, 16})
            if (bpp <= limit && driver->SetMode(320, lines, bpp)) {
                gUI.highLines = lines == 240;
                return;
            }
    // Back to text first, so that the refusal can be read.
    driver->SetTextMode();
    RefuseVideo("no 320-wide mode at 16 or 32 bits could be set");
}

// The mode comes first because the screen is built from the driver in the mode it has set, and the
// canvas then takes its size from the view.
void PrepareUI() {
    SetGameVideoMode();
    LoadUIFonts();
    Screen = tScreen::Create(*VideoDriver());
    Screen->SetCanvas(Screen->view.w, Screen->view.h, false);
    Screen->fullRedraw = true;
    InfoF("mode: %dx%d, %d bpp", {int32_t(VideoDriver()->Width()), int32_t(VideoDriver()->Height()), int32_t(VideoDriver()->bpp)});
}

bool HighLines() { return gUI.highLines; }

// Decides from its arguments alone. Pages other than 2 or 3 mean automatic: three if they fit,
// else two. An explicit 3 is not reduced to 2 when it does not fit; the renderer becomes "copy"
// instead. Only "fast" leads to a warning, and any name but "copy" and "fast" picks quietly, never
// pages on an emulator.
tRendererChoice ChooseRendererFor(const std::string& asked, int32_t pagesAsked, bool emulatorHost, bool driverPages,
                                  bool threePagesFit, bool twoPagesFit) {
    tRendererChoice c;
    c.pages = pagesAsked == 2 || pagesAsked == 3 ? pagesAsked : (threePagesFit ? 3 : 2);
    bool fit = driverPages && (c.pages == 3 ? threePagesFit : twoPagesFit);
    if (asked == "copy") {
        c.renderer = "copy";
    } else if (asked == "fast") {
        c.renderer = fit ? "fast" : "copy";
        if (!fit)
            c.warning = driverPages ? Format("--renderer=fast: %d pages do not fit video memory; copying", {c.pages})
                                    : "--renderer=fast: this video driver shows no pages of its own; copying";
    } else {
        c.renderer = !emulatorHost && fit ? "fast" : "copy";
    }
    return c;
}

void ChooseRenderer() {
    tGameUISettings s = GameUISettings();
    tVideoDriver* driver = VideoDriver();
    bool emulator = HostState.kind == hkDOSBox || HostState.kind == hkJsDos;
    // The drivers show one page from the display start; page flipping is not theirs yet.
    const bool driverPages = false;
    int32_t w = driver ? driver->Width() : 320, h = driver ? driver->Height() : 240;
    // Pages are measured as stacked one below another: three of 320x240 need room for 320x720.
    // Without a driver neither fits.
    bool three = driver && driver->FitsVideoMemory(w, h * 3), two = driver && driver->FitsVideoMemory(w, h * 2);
    tRendererChoice c = ChooseRendererFor(s.renderer, s.pages, emulator, driverPages, three, two);
    if (!c.warning.empty()) Warn(c.warning);
    gUI.renderer = c.renderer;
    if (Screen) Screen->pageMode = c.renderer == "fast" ? pmPages : pmDirect;
    std::string line = "video: renderer " + c.renderer + " (asked for " + s.renderer + ")";
    if (c.renderer == "fast") line += Format(", %d pages", {c.pages}) + ", CPU shift";
    Info(line);
    Info(CoreTierAvailable(ctMMX) ? "video: cells go up by MMX moves" : "video: cells go up by rep movsd");
}

const std::string& ChosenRenderer() { return gUI.renderer; }

// Gives a screen a canvas of the view's size with no background and no scrolling, undoing what
// TrackDisplayCanvas set.
void BeginCanvasFrame() {
    if (!Screen) return;
    Screen->SetCanvas(Screen->view.w, Screen->view.h, false);
    Screen->SetBackground(nullptr);
    Screen->SetViewOrigin(0, 0);
    Screen->fullRedraw = true;
}

void SetScreenCanvas(tPage* picture) {
    if (!Screen) return;
    Screen->SetBackground(picture);
    Screen->RestoreAll();
}

void TrackDisplayCanvas(tPage* picture) {
    LoadMark("track display");
    if (!Screen || !picture) return;
    // The canvas takes the picture's size before the picture becomes its background and is
    // painted, so the whole picture has room, even where it is larger than the view.
    Screen->SetCanvas(picture->width, picture->height, true);
    LoadMark("  canvas resized");
    Screen->SetBackground(picture);
    Screen->RestoreAll();
    LoadMark("  canvas painted");
    Screen->ShowAll();
    LoadMark("  canvas uploaded");
}

void RestoreScreenLook() {
    if (!Screen) return;
    Screen->dimOn = false;
    Screen->EndFade();
}

std::string VersionLabel() { return std::string(kVersion) + kBuildSuffix; }

// ---- the unit ----

void InitGameUI() {
    // Lets the next PresentFrame read the meter's setting afresh.
    gUI.meterRead = false;
    // The fonts of an earlier run belonged to its resource store, which may be gone.
    gUI.fonts = tFonts();
}

// Pixels go back first, since the saved entries point at pages owned elsewhere. Afterwards the
// sound pointers are null, which PlayUI accepts, so a late click is merely silent.
void CloseGameUI() {
    RestoreSaveUnders();
    gUI.fonts = tFonts();
    gUI.click.reset();
    gUI.tick.reset();
    gUI.cantDo.reset();
    gUI.named.clear();
    gUI.soundSet.reset();
    gUI.preloadReported = false;
    gUI.spriteStyleTried = -1;
    ClearCommandSprites();
}
