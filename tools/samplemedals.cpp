/*
 * Paints the award artwork pixel by pixel and returns it as 32-bit P37 files.
 * BuildChampionshipPictures draws a large and a small medal for each place, then the thanks page,
 * and encodes each page as soon as it is drawn. Both painters take their metal from kMetals and
 * their number from Digit, so a podium step matches its medal. Pixels are overwritten, not
 * blended, so whatever must show on top has to be drawn last.
 */
#include "tools/samplemedals.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vecolour.h"
#include "tools/p37encoder.h"

namespace tools {

namespace {

const RGBA kMetals[3] = {MakeRGBA(236, 194, 58), MakeRGBA(204, 208, 220), MakeRGBA(196, 126, 58)};
const RGBA kRibbons[3][2] = {{MakeRGBA(196, 36, 40), MakeRGBA(40, 72, 196)},
                             {MakeRGBA(40, 72, 196), MakeRGBA(230, 230, 236)},
                             {MakeRGBA(36, 140, 60), MakeRGBA(230, 200, 60)}};

// Each channel is multiplied by f, rounded and clamped, so f may exceed 1: at 1.15 gold's red of
// 236 stops at 255 instead of wrapping.
uint32_t Shade(const RGBA& c, float f, uint32_t alpha = 255) {
    auto part = [&](uint8_t v) { return uint32_t(std::clamp(int32_t(std::lround(v * f)), 0, 255)); };
    return alpha << 24 | part(c.r) << 16 | part(c.g) << 8 | part(c.b);
}

// The place's digit as a 3 x 5 stencil, scaled by s at (x, y).
void Digit(tPage& p, int32_t place, int32_t x, int32_t y, int32_t s, uint32_t v) {
    // Five rows of three cells per string, in the order 1, 2, 3, because place - 1 picks the
    // string.
    static const char* const kGlyphs[3] = {".#.##..#..#.###", "##...#.#.#..###", "##...#.#...###."};
    const char* g = kGlyphs[std::clamp(place, 1, 3) - 1];
    for (int32_t r = 0; r < 5; r++)
        for (int32_t c = 0; c < 3; c++)
            if (g[r * 3 + c] == '#')
                for (int32_t dy = 0; dy < s; dy++)
                    for (int32_t dx = 0; dx < s; dx++) {
                        int32_t px = x + c * s + dx, py = y + r * s + dy;
                        if (px >= 0 && py >= 0 && px < p.width && py < p.height) p.Row(py)[px] = v;
                    }
}

}  // namespace

std::unique_ptr<tPage> MedalPicture(int32_t place, bool small) {
    place = std::clamp(place, 1, 3);
    const int32_t w = small ? kSmallMedalWidth : kMedalWidth, h = small ? kSmallMedalHeight : kMedalHeight;
    auto page = tPage::CreateSize(w, h, false);
    page->Clear(RGBAClear());
    // At full size the radius is 13 and the centre (13.5, 21.5), so the ribbon ends before row 13.
    // At small size they are 6, (6.5, 10.5) and row 6.
    const float radius = float(w) / 2 - 1;
    const float cx = float(w) / 2 - 0.5f, cy = float(h) - radius - 1.5f;
    const int32_t ribbonEnd = int32_t(cy - radius * 0.6f);
    // The ribbon: two bands meeting in a V above the disc.
    for (int32_t y = 0; y < ribbonEnd; y++) {
        // How far the bands have moved inward. In the last row of a full-size ribbon it is 8: the
        // first band covers columns 8 to 16, and the second covers 11 to 19, overwriting the first
        // where they cross.
        int32_t in = y * w / (3 * std::max(1, ribbonEnd));
        for (int32_t x = in; x < w / 2 - 1 + in / 2 && x < w; x++)
            page->Row(y)[x] = Shade(kRibbons[place - 1][0], x % 3 == 0 ? 0.8f : 1.0f);
        for (int32_t x = w / 2 + 1 - in / 2; x < w - in; x++)
            if (x >= 0) page->Row(y)[x] = Shade(kRibbons[place - 1][1], x % 3 == 0 ? 0.8f : 1.0f);
    }
    // The disc: lit from the upper left, a darker rim, a soft edge.
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            float dx = (float(x) - cx) / radius, dy = (float(y) - cy) / radius;
            float d = std::sqrt(dx * dx + dy * dy);
            if (d > 1.08f) continue;
            float light = 1.12f - 0.3f * (dx + dy);
            if (d > 0.78f) light *= 0.72f;
            // Opacity falls from 255 at d = 1 to 0 at d = 1.08, so d = 1.04 is about half opaque.
            uint32_t alpha = d > 1.0f ? uint32_t(std::lround((1.08f - d) / 0.08f * 255)) : 255u;
            page->Row(y)[x] = Shade(kMetals[place - 1], light, alpha);
        }
    const int32_t s = small ? 1 : 2;
    Digit(*page, place, int32_t(cx) - (3 * s) / 2 + 1, int32_t(cy) - (5 * s) / 2, s, Shade(kMetals[place - 1], 0.55f));
    return page;
}

std::unique_ptr<tPage> ThanksPicture() {
    auto page = tPage::CreateSize(320, 240, false);
    const RGBA skyTop = MakeRGBA(24, 20, 70), skyLow = MakeRGBA(236, 130, 90);
    const RGBA ground = MakeRGBA(40, 70, 44), road = MakeRGBA(70, 70, 78);
    for (int32_t y = 0; y < 240; y++)
        for (int32_t x = 0; x < 320; x++) {
            RGBA c;
            if (y < 150) {
                c = RGBALerp(skyTop, skyLow, float(y) / 150.0f);
                // A few stars high up.
                if (y < 70 && (x * 131 + y * 71) % 397 == 0) c = MakeRGBA(250, 246, 220);
            } else {
                float near = float(y - 150) / 90.0f;
                float half = 30 + near * 130;
                bool onRoad = std::fabs(float(x) - 160) < half;
                c = onRoad ? road : ground;
                // The finish line's checks across the road.
                if (onRoad && y >= 200 && y < 212) {
                    // The position across the road is scaled to 16 columns, so the checks widen
                    // with the road. Adding the band number (rows 200 to 205, then 206 to 211)
                    // swaps the colours in the second band.
                    int32_t col = int32_t((float(x) - 160 + half) / (2 * half) * 16);
                    c = ((col + (y - 200) / 6) % 2) ? MakeRGBA(240, 240, 240) : MakeRGBA(20, 20, 24);
                }
                float f = 0.8f + 0.3f * near;
                c = MakeRGBA(int32_t(c.r * f), int32_t(c.g * f), int32_t(c.b * f));
            }
            page->Row(y)[x] = 0xFF000000u | (RGBAToLongWord(c) & 0xFFFFFFu);
        }
    // The podium: second, first and third steps with their medals' colours on the fronts.
    struct tStep {
        int32_t x, w, top, place;
    };
    // The steps touch: 104 + 36 = 140 and 140 + 40 = 180. They all end before row 190, so a
    // smaller top makes a taller step; the lowest starts at 166 and still has room for its digit
    // in rows 176 to 185.
    const tStep steps[3] = {{104, 36, 156, 2}, {140, 40, 140, 1}, {180, 36, 166, 3}};
    for (const tStep& st : steps) {
        for (int32_t y = st.top; y < 190; y++)
            for (int32_t x = st.x; x < st.x + st.w; x++)
                page->Row(y)[x] = Shade(kMetals[st.place - 1], y < st.top + 3 ? 1.15f : 0.85f - 0.2f * float(x - st.x) / float(st.w));
        Digit(*page, st.place, st.x + st.w / 2 - 3, st.top + 10, 2, Shade(kMetals[st.place - 1], 0.45f));
    }
    return page;
}

std::vector<tContentFile> BuildChampionshipPictures() {
    std::vector<tContentFile> out;
    for (int32_t place = 1; place <= 3; place++) {
        out.push_back({"gfx/medal" + std::to_string(place) + ".p37", EncodeP37(*MedalPicture(place, false), 32, tP37EncodeOptions())});
        out.push_back({"gfx/medal" + std::to_string(place) + "s.p37", EncodeP37(*MedalPicture(place, true), 32, tP37EncodeOptions())});
    }
    out.push_back({"gfx/thanks.p37", EncodeP37(*ThanksPicture(), 32, tP37EncodeOptions())});
    return out;
}

}  // namespace tools
