/*
 * Draws the sample drivers' portraits and the front end's backdrops and packs them as content
 * files. BuildFaceSheets joins three texts: the driver sections give a sheet's path, paint and eye
 * row, the paints give its colours, and the face lines give the look. FaceSheetPage then draws one
 * column of 64 x 64 tiles through tTile, passing the same eye row to the head, face and outfit so
 * that they line up. A roster that does not fit the drawer throws, and no partial list is
 * returned. BuildSceneries works apart from the faces, from a fixed table, and its pages carry
 * depth instead of opacity in the top byte.
 */
#include "tools/sampleroster.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "engine/core/vecolour.h"
#include "engine/video/vegraph8.h"
#include "tools/j37encoder.h"
#include "tools/p37encoder.h"

namespace tools {

namespace {

constexpr int32_t kCell = 64;
// The frames the face drawer knows, and the outfits.
const char* const kFrames[8] = {"still", "blink", "smile", "frown", "look_l", "look_r", "talk", "wow"};
// The index here is also the tile's position after the eight frames, and DrawOutfit compares the
// same names, so a change must be made there and in drivers.ini as well.
const char* const kOutfits[3] = {"amateur", "professional", "star"};

// Sections and keys of an INI text: "section:key" to the value (keys lower-cased, values trimmed).
std::map<std::string, std::string> KeyMap(const std::vector<std::string>& lines, std::vector<std::string>* sections = nullptr) {
    std::map<std::string, std::string> out;
    std::string section;
    for (const std::string& raw : lines) {
        std::string l = Trim(raw);
        if (l.empty() || l[0] == ';' || l[0] == '#') continue;
        if (l[0] == '[') {
            // Drops the first and last characters without looking for the bracket; a lone "["
            // gives an empty name. The section's case is kept, unlike a key's.
            section = l.substr(1, l.size() >= 2 ? l.size() - 2 : 0);
            if (sections) sections->push_back(section);
            continue;
        }
        std::string k, v;
        // "Paint = red" under [driver.ann] is stored as "driver.ann:paint". A later duplicate
        // replaces the earlier value, and a ';' after the value stays part of it.
        if (SplitAt(l, '=', k, v)) out[section + ":" + LowerCase(Trim(k))] = Trim(v);
    }
    return out;
}

RGBA Hex(const std::string& text) {
    RGBA c;
    if (!HexToRGBA(text, c)) throw std::runtime_error("faces: \"" + text + "\" is not rrggbb");
    return c;
}

// The result is opaque for any colour, so it is never 0, the value that tTile::Ellipse takes to
// mean nothing to draw.
uint32_t Pixel(const RGBA& c, float f = 1) {
    auto part = [&](uint8_t v) { return uint32_t(std::clamp(int32_t(std::lround(v * f)), 0, 255)); };
    return 0xFF000000u | part(c.r) << 16 | part(c.g) << 8 | part(c.b);
}

// One tile being drawn: 64 x 64 pixels of the sheet, transparent where nothing is drawn.
struct tTile {
    tPage& page;
    int32_t top;
    void Put(int32_t x, int32_t y, uint32_t v) {
        // Clipping to the tile, not the page, keeps a shape from spilling into the next tile of
        // the column. The shoulders rely on this, as their ellipse reaches far below row 63.
        if (x >= 0 && y >= 0 && x < kCell && y < kCell) page.Row(top + y)[x] = v;
    }
    bool Inked(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < kCell && y < kCell && (page.Row(top + y)[x] >> 24) != 0;
    }
    template <class F>
    void Ellipse(float cx, float cy, float rx, float ry, F colour) {
        for (int32_t y = 0; y < kCell; y++)
            for (int32_t x = 0; x < kCell; x++) {
                // Pixels are tested at their centres, with dx and dy running from -1 to 1 across
                // the ellipse. The callback shades by them and returns 0 to leave a pixel as it
                // was, which is how shapes are cut off at a row.
                float dx = (x + 0.5f - cx) / rx, dy = (y + 0.5f - cy) / ry;
                if (dx * dx + dy * dy <= 1) {
                    uint32_t v = colour(x, y, dx, dy);
                    if (v) Put(x, y, v);
                }
            }
    }
    void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t v) {
        // One point per step along the longer axis leaves no gaps. The tests on n below avoid
        // dividing by zero when both ends are the same point.
        int32_t n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int32_t i = 0; i <= n; i++)
            Put(x0 + (n ? (x1 - x0) * i / n : 0), y0 + (n ? (y1 - y0) * i / n : 0), v);
    }
};

struct tLook {
    RGBA skin, hair, eyes;
    std::string style;
};

// The body, head and hair that every frame shares.
void DrawHead(tTile& t, const tLook& look, const RGBA colours[3], int32_t e) {
    // Parts are painted back to front: the neck and ears go before the head, which covers their
    // inner edges, and the hair goes after it. Vertical positions follow the eye row e, except for
    // the shoulders, which stay fixed in the tile.
    float cx = 32, cy = float(e + 1);
    // Shoulders in the driver's paint, a zip in the second colour and the collar in the trim.
    t.Ellipse(32, 74, 29, 23, [&](int32_t x, int32_t, float dx, float) {
        if (x >= 31 && x <= 32) return Pixel(colours[1]);
        return Pixel(colours[0], 1.05f - 0.25f * std::fabs(dx));
    });
    t.Ellipse(32, float(e + 22), 9, 4, [&](int32_t, int32_t, float, float) { return Pixel(colours[2]); });
    for (int32_t y = e + 12; y <= e + 21; y++)
        for (int32_t x = 27; x <= 37; x++) t.Put(x, y, Pixel(look.skin, 0.82f));
    for (float ex : {17.5f, 46.5f})
        t.Ellipse(ex, cy + 2, 3, 5, [&](int32_t, int32_t, float, float) { return Pixel(look.skin, 0.88f); });
    // Lit from the upper left.
    t.Ellipse(cx, cy, 14, 18, [&](int32_t, int32_t, float dx, float dy) {
        return Pixel(look.skin, 1.06f - 0.10f * dx - 0.06f * dy - 0.12f * (dx * dx + dy * dy));
    });
    auto hair = [&](float f) { return Pixel(look.hair, f); };
    const std::string& s = look.style;
    if (s == "short" || s == "bob" || s == "bun" || s == "curls") {
        t.Ellipse(cx, cy - 3, 16, 19, [&](int32_t x, int32_t y, float dx, float) {
            // Below row e - 7 the hair gives way to the face. Only a bob goes on there, at the
            // sides where dx is beyond 0.72, down to row e + 9.
            if (y > e - 7 && !(s == "bob" && std::fabs(dx) > 0.72f && y < e + 10)) return 0u;
            return hair(1.0f - 0.15f * dx - 0.05f * float((x + y) % 3));
        });
    }
    if (s == "curls")
        for (int32_t i = 0; i < 9; i++) {
            // Nine curls run in an arc from the left side to the right. At i = 4 the angle is a
            // quarter turn, so that curl sits at the top, 21 pixels above cy.
            float a = 3.14159f * (0.05f + 0.9f * float(i) / 8.0f);
            t.Ellipse(cx - 15 * std::cos(a), cy - 4 - 17 * std::sin(a), 4.5f, 4.5f,
                      [&](int32_t, int32_t, float dx, float dy) { return hair(0.9f + 0.2f * (dx + dy < 0)); });
        }
    if (s == "bun") t.Ellipse(cx, float(e - 21), 6, 5, [&](int32_t, int32_t, float dx, float) { return hair(1.05f - 0.2f * dx); });
    // Above row e - 16 the crest stands free of the head. From there down it recolours only pixels
    // that are already drawn, so it must come after the head.
    if (s == "crest")
        for (int32_t y = e - 25; y <= e - 6; y++)
            for (int32_t x = 28; x <= 36; x++)
                if (t.Inked(x, y) || y < e - 16) t.Put(x, y, hair(1.0f - 0.04f * float(y % 2)));
    if (s == "bald" || s == "crest")
        for (int32_t y = e - 4; y <= e + 4; y++) {
            t.Put(18, y, hair(0.8f));
            t.Put(19, y, hair(0.8f));
            t.Put(45, y, hair(0.8f));
            t.Put(46, y, hair(0.8f));
        }
}

void DrawFace(tTile& t, const tLook& look, const std::string& frame, int32_t e) {
    uint32_t white = 0xFFF4F4F0u, pupil = Pixel(look.eyes, 0.8f), brow = Pixel(look.hair, 0.7f), lid = Pixel(look.skin, 0.6f);
    // The sideways frames move only the pupils, by one pixel; the whites and brows stay where they
    // are.
    int32_t look_x = frame == "look_l" ? -1 : frame == "look_r" ? 1 : 0;
    bool wide = frame == "wow";
    for (int32_t ex : {26, 38}) {
        if (frame == "blink") {
            t.Line(ex - 3, e, ex + 2, e, lid);
        } else {
            // The whites take three rows, or four in "wow", where the eye opens upward. The pupil
            // goes over them, so it has to be drawn second.
            for (int32_t y = e - (wide ? 2 : 1); y <= e + 1; y++)
                for (int32_t x = ex - 3; x <= ex + 2; x++) t.Put(x, y, white);
            for (int32_t y = e - (wide ? 1 : 0); y <= e + 1; y++)
                for (int32_t x = ex - 1 + look_x; x <= ex + look_x; x++) t.Put(x, y, pupil);
        }
        int32_t by = wide ? e - 6 : e - 4;
        bool inner = ex == 26;
        if (frame == "frown") {
            // The end nearer the nose is the lower one: the left brow runs from by - 1 to by + 1,
            // and the right brow mirrors it.
            t.Line(ex - 3, by - (inner ? 1 : -1), ex + 2, by + (inner ? 1 : -1), brow);
        } else {
            t.Line(ex - 3, by, ex + 2, by, brow);
        }
    }
    uint32_t nose = Pixel(look.skin, 0.8f);
    for (int32_t y = e + 4; y <= e + 7; y++) t.Put(32, y, nose);
    t.Line(31, e + 7, 33, e + 7, nose);
    uint32_t lip = Pixel(MakeRGBA(150, 62, 60)), dark = 0xFF3A1414u;
    // The mouth's middle row. A smile lifts the corner strokes to m - 1 and a frown drops them to
    // m + 1, while "still", "blink" and the sideways looks reach the plain line at the end.
    int32_t m = e + 11;
    if (frame == "smile") {
        t.Line(29, m, 35, m, lip);
        t.Line(27, m - 1, 28, m - 1, lip);
        t.Line(36, m - 1, 37, m - 1, lip);
        t.Line(30, m - 1, 34, m - 1, white);
    } else if (frame == "frown") {
        t.Line(29, m, 35, m, lip);
        t.Line(27, m + 1, 28, m + 1, lip);
        t.Line(36, m + 1, 37, m + 1, lip);
    } else if (frame == "talk") {
        t.Ellipse(32, float(m) + 0.5f, 4, 2.2f, [&](int32_t, int32_t y, float, float) { return y == m - 1 ? white : dark; });
    } else if (frame == "wow") {
        t.Ellipse(32, float(m) + 0.5f, 2.2f, 3, [&](int32_t, int32_t, float, float) { return dark; });
    } else {
        t.Line(28, m, 36, m, lip);
    }
}

// Draws the outfit alone, in the same tile coordinates as DrawHead and DrawFace, so it fits a
// frame that was drawn with the same e. An unknown name draws nothing.
void DrawOutfit(tTile& t, const std::string& outfit, const RGBA colours[3], int32_t e) {
    float cy = float(e + 1);
    if (outfit == "amateur") {
        // A cap in the driver's colours, its peak to the front.
        t.Ellipse(32, cy - 7, 16, 15, [&](int32_t x, int32_t y, float dx, float) {
            if (y > e - 9) return 0u;
            return Pixel(x == 32 ? colours[2] : colours[0], 1.05f - 0.2f * dx);
        });
        // The peak's left end moves in by one pixel per row, from column 15 to 17, and its last
        // row is darker to give it an underside.
        for (int32_t y = e - 9; y <= e - 7; y++)
            for (int32_t x = 15 + (y - (e - 9)); x <= 45; x++) t.Put(x, y, Pixel(colours[1], y == e - 7 ? 0.75f : 1.0f));
    } else if (outfit == "professional") {
        // A headset: the band over the head, the cups over the ears and the microphone.
        uint32_t band = 0xFF30303Au, cup = Pixel(colours[2]);
        t.Ellipse(32, cy - 2, 17, 21, [&](int32_t, int32_t y, float dx, float dy) {
            // This is a squared distance, so 0.82 keeps only what lies beyond about 0.91 of the
            // radius. The row test stops the band from closing into a ring under the chin.
            float r = dx * dx + dy * dy;
            return (r > 0.82f && y < e + 1) ? band : 0u;
        });
        for (float ex : {16.5f, 47.5f})
            t.Ellipse(ex, cy + 2, 4, 6, [&](int32_t, int32_t, float dx, float dy) { return dx * dx + dy * dy < 0.35f ? cup : band; });
        t.Line(18, e + 8, 27, e + 12, band);
        t.Line(27, e + 12, 28, e + 12, 0xFF808088u);
    } else if (outfit == "star") {
        // Dark glasses with a glint, and a gold chain on the jacket.
        uint32_t glass = 0xFF101018u;
        // The lenses reach one column past the whites on both sides and cover rows e - 2 to e + 2,
        // enough to hide even the taller eyes of "wow".
        for (int32_t ex : {26, 38})
            for (int32_t y = e - 2; y <= e + 2; y++)
                for (int32_t x = ex - 4; x <= ex + 3; x++) t.Put(x, y, glass);
        t.Line(29, e - 1, 35, e - 1, glass);
        t.Put(24, e - 1, 0xFFFFFFFFu);
        t.Put(36, e - 1, 0xFFFFFFFFu);
        for (int32_t x = 22; x <= 42; x++) {
            // u runs from -1 to 1, so the chain hangs as a parabola: no drop at the ends, 3 rows
            // at x = 27 and 4 in the middle. Odd and even columns alternate two golds as links.
            float u = float(x - 32) / 10.0f;
            t.Put(x, e + 24 + int32_t(std::lround(4 * (1 - u * u))), (x % 2) ? 0xFFE8C040u : 0xFFB08820u);
        }
    }
}

void DrawMedal(tTile& t, const RGBA& metal) {
    for (int32_t y = 36; y <= 45; y++) {
        // The strips close in by one pixel every three rows. At row 36 they cover columns 45 to 48
        // and 52 to 55; at row 45 they cover 48 to 51 and 49 to 52, and the blue one lies over the
        // red.
        t.Line(45 + (y - 36) / 3, y, 48 + (y - 36) / 3, y, 0xFFC02828u);
        t.Line(52 - (y - 36) / 3, y, 55 - (y - 36) / 3, y, 0xFF2848C0u);
    }
    t.Ellipse(50, 52, 7.5f, 7.5f, [&](int32_t, int32_t, float dx, float dy) {
        float r = dx * dx + dy * dy;
        return Pixel(metal, r > 0.65f ? 0.7f : 1.1f - 0.25f * (dx + dy));
    });
}

std::unique_ptr<tPage> SheetPage(int32_t tiles) {
    auto p = tPage::CreateSize(kCell, kCell * tiles, false);
    p->Clear(RGBAClear());
    return p;
}

tBytes Encode(const tPage& page) { return EncodeP37(page, 32, tP37EncodeOptions()); }

tLook LookOf(const std::string& line) {
    tStrings w = SplitWords(line);
    if (w.size() != 6) throw std::runtime_error("faces: \"" + line + "\" is not face ID SKIN HAIR STYLE EYES");
    // The line gives the style before the eyes, but tLook holds the eyes before the style, hence
    // w[5] ahead of w[4].
    tLook look{Hex(w[2]), Hex(w[3]), Hex(w[5]), w[4]};
    static const char* const kStyles[] = {"short", "bob", "curls", "bun", "crest", "bald"};
    // DrawHead would simply draw no hair for a name it does not know, so a misspelt style is
    // stopped here.
    if (std::find(std::begin(kStyles), std::end(kStyles), look.style) == std::end(kStyles))
        throw std::runtime_error("faces: \"" + look.style + "\" is not a hair style");
    return look;
}

}  // namespace

// The sheet is 64 x 704: frames in tiles 0 to 7, then the outfits from row 512. The array behind
// colours must hold at least three entries, for the paint, the second colour and the trim.
std::unique_ptr<tPage> FaceSheetPage(const std::string& lookLine, const RGBA colours[3], int32_t eyesRow) {
    tLook look = LookOf(lookLine);
    auto page = SheetPage(8 + 3);
    for (int32_t f = 0; f < 8; f++) {
        tTile t{*page, f * kCell};
        DrawHead(t, look, colours, eyesRow);
        DrawFace(t, look, kFrames[f], eyesRow);
    }
    for (int32_t o = 0; o < 3; o++) {
        tTile t{*page, (8 + o) * kCell};
        DrawOutfit(t, kOutfits[o], colours, eyesRow);
    }
    return page;
}

std::vector<tContentFile> BuildFaceSheets(const std::vector<std::string>& driversIni, const std::vector<std::string>& paintsIni,
                                          const std::vector<std::string>& faces) {
    std::vector<std::string> sections;
    auto drivers = KeyMap(driversIni, &sections);
    auto paints = KeyMap(paintsIni);
    // The drawer draws the frames and outfits in its own order: the roster must name them so.
    tStrings frames = SplitWords(drivers["portrait:frames"]), outfits = SplitWords(drivers["portrait:outfits"]);
    // Order counts as well as names: a roster that swaps "smile" and "frown" throws, since the
    // tiles carry no names of their own.
    if (frames != tStrings(std::begin(kFrames), std::end(kFrames)) || outfits != tStrings(std::begin(kOutfits), std::end(kOutfits)))
        throw std::runtime_error("faces: drivers.ini names frames or outfits the face drawer does not draw");
    std::map<std::string, std::string> looks;
    for (const std::string& l : faces) {
        tStrings w = SplitWords(l);
        // The test for an empty list must come first, because a blank line has no w[0] to look at.
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] != "face" || w.size() < 2) throw std::runtime_error("faces: \"" + l + "\" is not a face line");
        // The line is kept whole and read by LookOf only when its driver is drawn. A second line
        // for the same id replaces the first.
        looks[w[1]] = l;
    }
    std::vector<tContentFile> out;
    for (const std::string& s : sections) {
        if (s.rfind("driver.", 0) != 0) continue;
        std::string id = s.substr(7);
        if (!looks.count(id)) throw std::runtime_error("faces: no look for driver " + id);
        std::vector<RGBA> c(3);
        // A driver with "paint = red" takes the colours of section [paint.red]. c starts with
        // three entries because FaceSheetPage reads three through c.data().
        if (!ParseColourList(paints["paint." + drivers[s + ":paint"] + ":colours"], c))
            throw std::runtime_error("faces: driver " + id + " wears no paint of paints.ini");
        std::string sheet = drivers[s + ":sheet"];
        // The roster may write its paths with backslashes, while the content files here are named
        // with forward slashes.
        std::replace(sheet.begin(), sheet.end(), '\\', '/');
        out.push_back({"drivers/" + sheet, Encode(*FaceSheetPage(looks[id], c.data(), StrToInt(drivers[s + ":eyes"])))});
    }
    auto medals = SheetPage(3);
    const RGBA metals[3] = {MakeRGBA(232, 192, 64), MakeRGBA(200, 204, 216), MakeRGBA(192, 128, 60)};
    for (int32_t m = 0; m < 3; m++) {
        tTile t{*medals, m * kCell};
        DrawMedal(t, metals[m]);
    }
    std::string medalSheet = drivers["portrait:medalsheet"];
    std::replace(medalSheet.begin(), medalSheet.end(), '\\', '/');
    out.push_back({"drivers/" + medalSheet, Encode(*medals)});
    return out;
}

namespace {

struct tSceneryLook {
    const char* folder;
    const char* name;
    RGBA skyTop, skyLow, hills, ground, road;
    bool stands;
};

std::unique_ptr<tPage> SceneryPicture(const tSceneryLook& s) {
    constexpr int32_t kHorizon = 96;
    auto page = tPage::CreateSize(320, 240, false);
    for (int32_t y = 0; y < 240; y++)
        for (int32_t x = 0; x < 320; x++) {
            RGBA c;
            uint32_t depth;
            // Hills along the horizon, the road widening toward the viewer.
            int32_t hill = kHorizon - 10 - int32_t(8 * std::sin(x * 0.031) + 5 * std::sin(x * 0.087 + 1.3));
            // hill is the first row of the hills in this column. At x = 0 the sines add up to
            // about 4.8, cut to 4, so it is 96 - 10 - 4 = 82.
            if (y < hill) {
                c = RGBALerp(s.skyTop, s.skyLow, float(y) / float(kHorizon));
                depth = 1;
            } else if (y < kHorizon) {
                c = RGBALerp(s.hills, s.ground, float(y - hill) / float(std::max(1, kHorizon - hill)) * 0.5f);
                depth = 2;
            } else {
                float near = float(y - kHorizon) / float(240 - kHorizon);
                // The road widens and drifts to the right as it comes nearer. At row 168 near is
                // 0.5, so half is 81 and mid is 180, and the road covers columns 100 to 260.
                float half = 6 + near * 150, mid = 160 + near * 40;
                bool road = std::fabs(float(x) - mid) < half;
                // The edge line thickens with nearness, from 2 pixels at the horizon to almost 6
                // at the bottom.
                bool edge = road && std::fabs(float(x) - mid) > half - 2 - near * 4;
                c = road ? (edge ? RGBAWhite() : s.road) : s.ground;
                float f = 0.85f + 0.25f * near + ((x * 7 + y * 13) % 11 == 0 ? -0.06f : 0.0f);
                c = MakeRGBA(int32_t(c.r * f), int32_t(c.g * f), int32_t(c.b * f));
                // Runs from 3 at the horizon to 251 in the last row, so it fits in one byte and
                // stays above the 1 of the sky and the 2 of the hills.
                depth = 3 + uint32_t(near * 250);
            }
            // The stands replace the hills already chosen for these pixels and take the same
            // depth. From row 70 they repeat every five rows, three of crowd and two of dark gap.
            if (s.stands && y >= kHorizon - 26 && y < kHorizon && x > 200 && x < 300) {
                bool row = (y - (kHorizon - 26)) % 5 < 3;
                c = row ? MakeRGBA(90 + (x * 37 % 5) * 30, 70 + (x * 11 % 7) * 20, 80) : MakeRGBA(60, 60, 70);
                depth = 2;
            }
            // The colour's own top byte is masked off first, because that byte carries the depth
            // here.
            page->Row(y)[x] = (RGBAToLongWord(c) & 0xFFFFFFu) | depth << 24;
        }
    return page;
}

}  // namespace

std::vector<tContentFile> BuildSceneries() {
    const tSceneryLook looks[3] = {
        {"meadow", "Meadow", MakeRGBA(96, 150, 220), MakeRGBA(200, 226, 244), MakeRGBA(70, 120, 60), MakeRGBA(86, 150, 64),
         MakeRGBA(92, 92, 98), false},
        {"desert", "Desert", MakeRGBA(210, 120, 60), MakeRGBA(250, 210, 150), MakeRGBA(170, 84, 50), MakeRGBA(214, 160, 100),
         MakeRGBA(96, 88, 84), false},
        {"pits", "Pit Lane", MakeRGBA(40, 40, 90), MakeRGBA(230, 140, 110), MakeRGBA(80, 80, 96), MakeRGBA(110, 116, 110),
         MakeRGBA(70, 70, 76), true},
    };
    std::vector<tContentFile> out;
    for (const tSceneryLook& s : looks) {
        std::string dir = std::string("scenery/") + s.folder + "/";
        // The horizon and size written here repeat kHorizon and the page size in SceneryPicture,
        // so they must be changed together.
        std::string ini = std::string("; ") + s.name + ": the scenery the front end stands its boards and cars on.\r\n" +
                          "[scenery]\r\nname = " + s.name + "\r\nstep = 4\r\nhorizon = 96,0\r\nsize = 320,240\r\n" +
                          "[road]\r\nstep = 2\r\nrows = 140,160,180,200,220\r\nlift = 0,0,0,0,0\r\n" +
                          "[lines]\r\nboard = 150\r\ncars = 205\r\nfigures = 215\r\n";
        out.push_back({dir + "s.ini", tBytes(ini.begin(), ini.end())});
        tJ37EncodeOptions o;
        o.alpha = 1;
        out.push_back({dir + "s.j37", EncodeJ37(*SceneryPicture(s), o)});
        out.push_back({dir + "ss.p37", EmptyShadowAtlas()});
    }
    return out;
}

// Takes nothing from the scenery, so BuildSceneries stores the same undrawn 8 x 8 page beside each
// picture.
tBytes EmptyShadowAtlas() {
    auto page = tPage8::Create(8, 8, 0, 255);
    return EncodeP37(*page, tP37EncodeOptions());
}

}  // namespace tools
