/*
 * Draws the end of a race in layers: falling confetti, a panel with the player's time, then
 * rockets and sparks in front, and a blinking prompt at the bottom. One state, gOver, holds the
 * particles, the medal pictures and the ready-made panel between frames. A frame first steps the
 * celebration to the current time, then draws the layers from back to front. Celebration positions
 * are in a 320 x 240 space that is scaled onto the view as each dot is drawn. ResetRaceOver starts
 * everything afresh, while PrepareRaceOver drops just the panel.
 */
#include "game/race/qvraceover.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/vemaths.h"
#include "engine/sound/vemixer.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vep37.h"
#include "engine/video/vescreen.h"
#include "game/race/qvworldtimes.h"
#include "game/shell/qvconfigfile.h"
#include "game/sound/qvsfxtable.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"

namespace {

constexpr float kSpaceW = 320, kSpaceH = 240;
constexpr int32_t kPanelW = 144;
constexpr double kBlinkPeriod = 0.8;
// The longest step in seconds the sparks are moved by, so a stalled frame doesn't fling them
// across the view.
constexpr double kMaxStep = 0.1;
const RGBA kHighlight = MakeRGBA(255, 220, 90);
const RGBA kTextColour = MakeRGBA(235, 235, 245);
const RGBA kDimText = MakeRGBA(150, 150, 170);
const RGBA kPanelColour = MakeRGBA(20, 28, 60, 235);

// Launches come about every interval seconds until busy seconds have passed, then four times as
// far apart. The confetti count indexes gOver.confetti, so it must not exceed kConfetti.
struct tTier {
    double interval, busy;
    int32_t confetti;
};
// Readers clamp the tier to 1..3, so entry 0 just keeps the index equal to the tier.
constexpr tTier kTiers[4] = {{1.1, 2.0, 25}, {1.1, 2.0, 25}, {0.6, 3.5, 55}, {0.35, 5.0, 90}};

const uint8_t kPalettes[5][3][3] = {
    {{255, 215, 80}, {255, 160, 50}, {255, 250, 220}},  {{255, 80, 70}, {255, 160, 140}, {255, 235, 220}},
    {{80, 160, 255}, {170, 215, 255}, {240, 250, 255}}, {{100, 230, 110}, {190, 255, 180}, {240, 255, 230}},
    {{190, 100, 255}, {235, 180, 255}, {255, 240, 255}}};
const uint8_t kConfettiColours[5][3] = {{255, 220, 90}, {255, 90, 90}, {90, 210, 255}, {110, 230, 120}, {255, 255, 255}};

// The curve's knots; the entries between them are interpolated smoothly.
const int32_t kBarKnots[][2] = {{0, 0},     {16, 20},   {32, 135},  {48, 404},  {64, 705},
                                {80, 894},  {96, 972},  {112, 995}, {127, 1000}};

// The launch is in seconds since the celebration began, on the same scale as elapsed; the height
// is worked out from it at drawing time.
struct tRocket {
    float x, peakY, launch, flight;
};
// Velocities are in units of the 320 x 240 space per second, with y growing downwards. Unlike
// rockets and confetti, a spark is moved step by step, so its place depends on the steps before.
struct tSpark {
    float x, y, vx, vy, age, life;
    RGBA colour;
};
struct tPiece {
    float x, startY, speed, phase, delay;
    RGBA colour;
};

// The first rocketCount rockets and sparkCount sparks are the live ones, kept without gaps; what
// lies behind them is stale.
struct tOverState {
    std::unique_ptr<tPage> medals[3];
    bool medalsTried = false;
    std::unique_ptr<tPage> panel;
    bool panelDrawn = false, withPanel = false;
    // The celebration.
    bool celebrate = false;
    int32_t tier = 3;
    // A start below 0 means the celebration hasn't begun; the first step sets it.
    double start = -1, last = 0, nextRocket = 0, elapsed = 0;
    uint32_t seed = 1;
    bool rocketFlew = false;
    std::array<tRocket, kMaxRockets> rockets{};
    int32_t rocketCount = 0;
    std::array<tSpark, kMaxSparks> sparks{};
    int32_t sparkCount = 0;
    std::array<tPiece, kConfetti> confetti{};
    int32_t confettiShown = 0;
};
tOverState gOver;

// Each draw moves the shared seed on. The fading sparks draw from it too, so the drawing also
// affects later launches and bursts.
float R() { return RandomFloat(gOver.seed); }

RGBA Rgb(const uint8_t c[3]) { return MakeRGBA(c[0], c[1], c[2], 255); }

void PlaySfx(int32_t id, float factor) {
    tSoundMixer* mixer = GlobalMixer();
    tSound* s = SfxSampleIfLoaded(id);
    float gain = GameUISettings().sfxGain * factor;
    if (mixer && s && gain > 0 && !SoundIsOff()) mixer->PlaySound(s, skSlot4, 2, 0, 1, gain);
}

// Throws up to 40 sparks in a ring around the point, each nudged a little in angle and speed. When
// the spark array fills up, the burst simply gets fewer. One k serves the whole burst: 0 to 4 pick
// a palette, 5 gives a rainbow.
void Burst(float x, float y) {
    PlaySfx(sfxFwPop, 0.65f * (0.92f + 0.16f * R()));
    int32_t k = int32_t(6 * R());
    for (int32_t n = 0; n < 40 && gOver.sparkCount < kMaxSparks; n++) {
        float angle = float(2 * kPi) * (float(n) / 40.0f + 0.05f * R());
        float speed = 45 + 55 * R();
        tSpark& s = gOver.sparks[size_t(gOver.sparkCount++)];
        s = tSpark{x, y, speed * std::cos(angle), speed * std::sin(angle), 0, 1.6f * (0.7f + 0.5f * R()), {}};
        if (k < 5) {
            s.colour = Rgb(kPalettes[k][std::min(2, int32_t(3 * R()))]);
        } else {
            // The hue runs once round the colour circle with the spark's number. For n = 10, h is
            // 1.5, so sector 1 and f = 128 give (127, 255, 0), a yellowish green.
            float h = 6.0f * float(n) / 40.0f;
            int32_t sector = int32_t(h);
            int32_t f = int32_t(std::lround((h - float(sector)) * 255));
            switch (sector % 6) {
                case 0: s.colour = MakeRGBA(255, f, 0); break;
                case 1: s.colour = MakeRGBA(255 - f, 255, 0); break;
                case 2: s.colour = MakeRGBA(0, 255, f); break;
                case 3: s.colour = MakeRGBA(0, 255 - f, 255); break;
                case 4: s.colour = MakeRGBA(f, 0, 255); break;
                default: s.colour = MakeRGBA(255, 0, 255 - f); break;
            }
        }
    }
}

// The celebration's state advanced to now; nothing drawn.
void StepCelebration(double now) {
    tOverState& o = gOver;
    const tTier& tier = kTiers[std::clamp(o.tier, 1, 3)];
    // The first step seeds the random numbers from the clock, with the lowest bit set so the seed
    // can't be 0. This has to come before the confetti draws from it.
    if (o.start < 0) {
        o.start = now;
        o.last = now;
        o.seed = uint32_t(std::llround(now * 1000)) | 1u;
        o.nextRocket = 0;
        for (int32_t i = 0; i < kConfetti; i++) {
            tPiece& p = o.confetti[size_t(i)];
            p.x = 320 * R();
            // Pieces start at or above the top edge and wait out their delay, so they drift in
            // gradually instead of appearing at once.
            p.startY = -120 * R();
            p.speed = 40 + 50 * R();
            p.phase = 6 * R();
            p.delay = 1.2f * R();
            p.colour = Rgb(kConfettiColours[i % 5]);
        }
    }
    o.elapsed = now - o.start;
    double dt = now - o.last;
    // The limit applies to the sparks' step alone. Rockets and confetti follow elapsed, which
    // isn't limited, so they stay true to the clock after a stall.
    if (dt >= kMaxStep) dt = kMaxStep;
    if (dt < 0) dt = 0;
    o.last = now;
    // Catches up on every launch that has fallen due, each with its own due time. The first is due
    // at 0, so a rocket goes up at once.
    while (o.nextRocket <= o.elapsed) {
        if (o.rocketCount < kMaxRockets) {
            o.rockets[size_t(o.rocketCount++)] = tRocket{40 + 240 * R(), 30 + 70 * R(), float(o.nextRocket), 0.35f + 0.6f * R()};
            o.rocketFlew = true;
        }
        PlaySfx(sfxFwUp, 1.0f);
        // With r from 0.5 to 1.5, tier 3 launches 0.175 to 0.525 s apart during its first 5 s and
        // 0.7 to 2.1 s apart afterwards. As r is at least 0.5, the due time moves on and the loop
        // ends.
        double r = 0.5 + double(R());
        o.nextRocket += o.elapsed < tier.busy ? r * tier.interval : 4 * tier.interval * r;
    }
    for (int32_t i = 0; i < o.rocketCount;) {
        tRocket& k = o.rockets[size_t(i)];
        if (o.elapsed - double(k.launch) < double(k.flight)) {
            i++;
            continue;
        }
        Burst(k.x, k.peakY);
        // The last rocket fills the gap and i stays put, so the moved one is checked next. The
        // sparks below are removed the same way.
        o.rockets[size_t(i)] = o.rockets[size_t(--o.rocketCount)];
    }
    float fdt = float(dt);
    // Exponential drag slows sparks equally at any frame rate: two steps of 1/60 s multiply to the
    // same factor as one of 1/30 s.
    float drag = std::exp(-1.8f * fdt);
    for (int32_t i = 0; i < o.sparkCount;) {
        tSpark& s = o.sparks[size_t(i)];
        s.age += fdt;
        if (s.age >= s.life) {
            o.sparks[size_t(i)] = o.sparks[size_t(--o.sparkCount)];
            continue;
        }
        s.vy += 40 * fdt;
        s.vx *= drag;
        s.vy *= drag;
        s.x += s.vx * fdt;
        s.y += s.vy * fdt;
        i++;
    }
}

// A dot of the 320 x 240 space on the view, blended by strength (256 overwrites).
void Dot(tScreen& screen, float x, float y, RGBA colour, int32_t strength) {
    const tRect& v = screen.view;
    int32_t sx = v.x + int32_t(x * float(v.w) / kSpaceW), sy = v.y + int32_t(y * float(v.h) / kSpaceH);
    // Negative places are refused before use because the cast rounds towards zero: x = -0.5 would
    // otherwise land on the view's first column.
    if (x < 0 || y < 0 || x >= kSpaceW || y >= kSpaceH || !screen.canvas) return;
    tPage& page = *screen.canvas;
    if (!RectContains(page.Rect(), sx, sy)) return;
    RGBA c = page.GetPixel(sx, sy);
    if (strength >= 256) {
        c.r = colour.r;
        c.g = colour.g;
        c.b = colour.b;
    } else {
        // Moves each channel towards the colour by strength/256: from 100 towards 200 at strength
        // 64 gives 125. The pixel's alpha stays as it was.
        c.r = uint8_t(c.r + ((int32_t(colour.r) - c.r) * strength) / 256);
        c.g = uint8_t(c.g + ((int32_t(colour.g) - c.g) * strength) / 256);
        c.b = uint8_t(c.b + ((int32_t(colour.b) - c.b) * strength) / 256);
    }
    page.PutPixel(sx, sy, c);
    screen.MarkDirty(tRect{sx, sy, 1, 1}, csUpload | csDrawn);
}

// Works out each piece's place from the elapsed time, so there is nothing to step. A piece falls
// once, swaying 3 units either way, and isn't brought back after leaving the bottom.
void DrawBackLayer(tScreen& screen) {
    const tOverState& o = gOver;
    int32_t n = kTiers[std::clamp(o.tier, 1, 3)].confetti;
    gOver.confettiShown = 0;
    for (int32_t i = 0; i < n; i++) {
        const tPiece& p = o.confetti[size_t(i)];
        double t = o.elapsed - double(p.delay);
        if (t < 0) continue;
        double y = double(p.startY) + t * double(p.speed);
        if (y < 0 || y >= kSpaceH) continue;
        float x = p.x + 3 * float(std::sin(5 * t + double(p.phase)));
        for (int32_t d = 0; d < 2; d++) Dot(screen, x + float(d), float(y), p.colour, 256);
        gOver.confettiShown++;
    }
}

void DrawFrontLayer(tScreen& screen) {
    tOverState& o = gOver;
    for (int32_t i = 0; i < o.rocketCount; i++) {
        const tRocket& k = o.rockets[size_t(i)];
        double p = (o.elapsed - double(k.launch)) / double(k.flight);
        // The climb slows towards the peak: with peakY = 60, halfway through the flight p = 0.5
        // and y = 240 - 180 * 0.75 = 105. The step has already removed rockets whose p reached 1.
        double y = kSpaceH - (kSpaceH - double(k.peakY)) * (1 - (1 - p) * (1 - p));
        Dot(screen, k.x, float(y), MakeRGBA(255, 244, 176, 255), 256);
    }
    for (int32_t i = 0; i < o.sparkCount; i++) {
        const tSpark& s = o.sparks[size_t(i)];
        float f = 1 - s.age / s.life;
        int32_t strength = 256;
        // In the last 40 % of its life a spark flickers and fades. At f = 0.2 it is drawn in about
        // 60 % of frames, at strength 128.
        if (f < 0.4f) {
            if (R() >= 0.4f + f) continue;
            strength = int32_t(std::lround(f * 256 / 0.4f));
        }
        Dot(screen, s.x, s.y, s.colour, strength);
        // Two weaker dots trail the spark, where its present velocity would have put it 0.03 and
        // 0.06 s ago.
        Dot(screen, s.x - 0.03f * s.vx, s.y - 0.03f * s.vy, s.colour, strength * 5 / 8);
        Dot(screen, s.x - 0.06f * s.vx, s.y - 0.06f * s.vy, s.colour, strength / 4);
    }
}

void LoadMedals() {
    if (gOver.medalsTried) return;
    // Set before loading, so a missing or broken picture is tried once and not again every time a
    // panel is made. Its entry stays null and the panel goes without it.
    gOver.medalsTried = true;
    for (int32_t i = 0; i < 3; i++) {
        std::string path = ResPath("gfx\\medal" + std::to_string(i + 1) + ".p37");
        if (!FileExists(path)) continue;
        try {
            gOver.medals[i] = LoadP37File(path);
        } catch (const Exception& e) {
            Warn("race over: " + e.Message());
        }
    }
}

// Draws the bell curve as columns, darker left of the marker and golden from it onwards. Columns
// are at most 11 high in the 13 rows, which leaves the top row free for the marker's cap.
void DrawWorldBar(const tDrawContext& c, int32_t left, int32_t top, int32_t w, int32_t permille) {
    const int32_t h = 13, base = top + h - 1;
    int32_t m = WorldBarMarker(permille);
    int32_t mx = left + m * w / kWorldBarEntries;
    for (int32_t col = 0; col < w; col++) {
        int32_t height = WorldBellEntry(col * kWorldBarEntries / w);
        RGBA colour = left + col < mx ? MakeRGBA(52, 52, 92, 255) : MakeRGBA(150, 124, 52, 255);
        VLine(c, tPoint{left + col, base - height}, height, colour);
    }
    HLine(c, tPoint{left, base}, w, kDimText);
    VLine(c, tPoint{mx, top}, h, kHighlight);
    HLine(c, tPoint{mx - 1, top}, 3, kHighlight);
}

// Draws the whole panel once into its own page, which later frames just copy. A changed record
// therefore doesn't show until PrepareRaceOver or ResetRaceOver drops the page.
void MakePanel(const tRaceScore& record) {
    tFont& small = SmallFaceFont();
    tFont& big = MenuFont();
    int32_t line = std::max(8, int32_t(small.lineHeight));
    int32_t bigLine = std::max(8, int32_t(big.lineHeight));
    bool rankLine = !RankLineText(record).empty();
    bool worldLine = record.worldPlace > 0;
    LoadMedals();
    // A rank line that isn't empty means raceRank is 1 to 3, which keeps this index in range.
    const tPage* medal = rankLine ? gOver.medals[record.raceRank - 1].get() : nullptr;
    int32_t h = line + 30 + (bigLine > line ? bigLine - line : 0);
    if (rankLine) h += line + 2;
    if (worldLine) h += line + 17;
    if (medal) h = std::max(h, int32_t(medal->height) + 8);
    gOver.panel = tPage::CreateSize(kPanelW, h, false);
    gOver.panel->Clear(kPanelColour);
    tDrawContext c = InitDrawContext(*gOver.panel, dmBlend);
    DrawRectOutline(c, tRect{0, 0, kPanelW, h}, kHighlight);
    int32_t y = 4;
    if (medal) {
        DrawPageAt(c, *medal, tPoint{(kPanelW - medal->width) / 2, y});
        y += medal->height + 2;
    }
    DrawTextCentred(c, small, kDimText, "YOUR TIME", 0, y, kPanelW);
    y += line + 2;
    DrawTextCentred(c, big, kHighlight, RaceTimeText(record.raceMs), 0, y, kPanelW);
    y += bigLine + 4;
    if (rankLine) {
        DrawTextCentred(c, small, kTextColour, RankLineText(record), 0, y, kPanelW);
        y += line + 2;
    }
    if (worldLine) {
        int32_t w = std::min(128, kPanelW - 16);
        int32_t left = (kPanelW - w) / 2;
        int32_t permille = WorldPermille(record.worldPlace, record.worldDrivers);
        DrawWorldBar(c, left, y, w, permille);
        y += 15;
        std::string text = WorldText(record.worldPlace, record.worldDrivers);
        int32_t tw = TextExtent(&small, text).w;
        int32_t mx = left + WorldBarMarker(permille) * w / kWorldBarEntries;
        // Centres the text under the marker but keeps it 4 pixels inside the panel: 60 wide with
        // the marker at 130, it goes to 80 instead of 100. The inner max keeps the limits in order
        // for text wider than the panel, as clamp requires.
        int32_t tx = std::clamp(mx - tw / 2, 4, std::max(4, kPanelW - 4 - tw));
        DrawText(c, small, kHighlight, text, tx, y);
    }
    gOver.panelDrawn = true;
}

void DrawPrompt(tScreen& screen, const std::string& text, double now) {
    tFont& font = SmallFaceFont();
    // The height is measured on the expanded text, since that is what gets drawn, not the
    // "[select]" mark.
    int32_t y = screen.view.y + screen.view.h - 5 - std::max(8, TextExtent(&font, ExpandPrompt(text)).h);
    double phase = now / kBlinkPeriod - std::floor(now / kBlinkPeriod);
    tDrawContext c;
    screen.GetSurface(c, dmBlend);
    // Lit for the first 60 % of each 0.8 s period, then dim: at 2.0 s the phase is 0.5, so lit.
    tRect r = DrawHintTextAcross(c, font, text, screen.view.x, screen.view.w, y,
                                 phase < 0.6 ? kTextColour : kDimText, true);
    screen.MarkDirty(tRect{r.x - 1, r.y - 1, r.w + 2, r.h + 2}, csUpload | csDrawn);
}

}  // namespace

// Cuts to hundredths without rounding up: 83456 ms becomes 8345 hundredths, "1:23.45". Minutes run
// on past 59.
std::string RaceTimeText(uint32_t ms) {
    uint32_t hundredths = ms / 10;
    return std::to_string(hundredths / 6000) + ":" + IntToStr(int64_t(hundredths / 100 % 60), 2, '0') + "." +
           IntToStr(int64_t(hundredths % 100), 2, '0');
}

// Interpolates in straight lines and whole numbers between the knots: entry 40 lies halfway from
// 135 to 404 and gives 135 + 134 = 269. The entries don't fall from one to the next, which
// WorldBarMarker relies on.
int32_t WorldBarEntry(int32_t i) {
    i = std::clamp(i, 0, kWorldBarEntries - 1);
    for (size_t k = 1; k < std::size(kBarKnots); k++) {
        if (i > kBarKnots[k][0]) continue;
        int32_t x0 = kBarKnots[k - 1][0], x1 = kBarKnots[k][0], y0 = kBarKnots[k - 1][1], y1 = kBarKnots[k][1];
        return y0 + (y1 - y0) * (i - x0) / (x1 - x0);
    }
    return 1000;
}

// Column height from 1 to 11: a flat top over entries 45 to 56 and a bell-shaped fall on both
// sides. Entry 27 is 18 away from the top and gives 1 + 4 = 5.
int32_t WorldBellEntry(int32_t i) {
    i = std::clamp(i, 0, kWorldBarEntries - 1);
    if (i >= 45 && i <= 56) return 11;
    double d = i < 45 ? 45 - i : i - 56;
    return 1 + int32_t(std::lround(10.0 * std::exp(-(d / 18.0) * (d / 18.0))));
}

// Finds the first entry that reaches the permille: for 500, entry 53 holds 498 and entry 54 holds
// 516, so 54. Values of 0 or less give the first entry, values above 1000 the last.
int32_t WorldBarMarker(int32_t permille) {
    for (int32_t i = 0; i < kWorldBarEntries; i++)
        if (WorldBarEntry(i) >= permille) return i;
    return kWorldBarEntries - 1;
}

std::string WaitingText(int32_t cars) {
    // A count of 0 or less reads as one car, and more than 4 as four.
    cars = std::clamp(cars, 1, 4);
    if (cars == 1) return "WAITING FOR 1 MORE CAR TO FINISH";
    return "WAITING FOR " + std::to_string(cars) + " MORE CARS TO FINISH";
}

// Tier 0 means no celebration. The best time in the race's own ranking gets the top tier whatever
// the world place; second and third are judged by the world place alone.
int32_t CelebrationTier(const tRaceScore& record) {
    if (!record.has) return 0;
    if (record.ranked && record.raceRank == 1) return 3;
    return WorldTier(record.worldPlace, record.worldDrivers);
}

// The empty string also tells MakePanel to leave out the line and the medal.
std::string RankLineText(const tRaceScore& record) {
    if (!record.has || !record.ranked) return "";
    switch (record.raceRank) {
        case 1: return "NEW RECORD";
        case 2: return "2ND BEST TIME";
        case 3: return "3RD BEST TIME";
        default: return "";
    }
}

// Also frees the medals and the panel and sets start back to -1, so the next celebration begins
// anew and the pictures are loaded again.
void ResetRaceOver() { gOver = tOverState(); }

// Leaves a running celebration and the loaded medals alone; the next overlay with a score makes a
// new panel.
void PrepareRaceOver(bool withResultPanel) {
    gOver.panelDrawn = false;
    gOver.panel.reset();
    gOver.withPanel = withResultPanel;
}

// The panel goes between the two layers, so confetti falls behind it while rockets and sparks pass
// in front. Without a score there is neither celebration nor panel, just the prompt.
void DrawRaceOverOverlay(const tRaceScore& record, double now) {
    if (!Screen) return;
    tScreen& screen = *Screen;
    screen.SetPanelBacking(bmNone, {});
    int32_t tier = CelebrationTier(record);
    gOver.celebrate = tier > 0;
    if (gOver.celebrate) {
        gOver.tier = tier;
        StepCelebration(now);
        DrawBackLayer(screen);
    }
    if (record.has) {
        if (!gOver.panelDrawn) MakePanel(record);
        tDrawContext c;
        screen.GetSurface(c, dmBlend);
        tPoint at{screen.view.x + (screen.view.w - kPanelW) / 2, screen.view.y + 8};
        DrawPageAt(c, *gOver.panel, at);
        screen.MarkDirty(tRect{at.x, at.y, gOver.panel->width, gOver.panel->height}, csUpload | csDrawn);
    }
    if (gOver.celebrate) DrawFrontLayer(screen);
    DrawPrompt(screen, "[select] TO FINISH", now);
}

// Lets a caller put its own drawing between the layers: call this first, then DrawCelebrationFront
// in the same frame. The time advances here; the front draws what this step left.
void DrawCelebrationBack(int32_t tier, double now) {
    if (!Screen) return;
    gOver.celebrate = true;
    gOver.tier = std::clamp(tier, 1, 3);
    StepCelebration(now);
    DrawBackLayer(*Screen);
}

void DrawCelebrationFront() {
    if (Screen && gOver.celebrate) DrawFrontLayer(*Screen);
}

void DrawWaitingLine(int32_t carsRacing, double now) {
    if (!Screen) return;
    // A time rounded down to a whole blink period, such as 1.6 s for 2.0 s, stands at the start of
    // the blink, in its lit part.
    DrawPrompt(*Screen, WaitingText(carsRacing), std::floor(now / kBlinkPeriod) * kBlinkPeriod);
}

void DrawRoomPrompt(double now) {
    if (Screen) DrawPrompt(*Screen, "[select] TO RETURN TO THE ROOM", now);
}

// The confetti count is what the last back layer drew; the rockets and sparks are those alive
// after the last step.
tCelebrationCounts CelebrationCounts() {
    return tCelebrationCounts{gOver.start >= 0, gOver.tier, gOver.rocketCount, gOver.sparkCount, gOver.confettiShown,
                              gOver.elapsed};
}

void BurstForTest(float x, float y) { Burst(x, y); }

// Steps without drawing, so it needs no screen and the confetti count stays as it was.
void StepCelebrationForTest(int32_t tier, double now) {
    gOver.tier = tier;
    StepCelebration(now);
}

// An index can mean another spark after a step, because the last spark takes the place of one that
// has died. Outside the live range the result is a default state.
tSparkState SparkForTest(int32_t i) {
    if (i < 0 || i >= gOver.sparkCount) return {};
    const tSpark& s = gOver.sparks[size_t(i)];
    return tSparkState{s.x, s.y, s.vx, s.vy, s.age, s.life};
}
