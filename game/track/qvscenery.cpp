/*
 * Turns a scenery folder's text and picture into a tScenery and draws things into pages whose
 * alpha byte holds depth. LoadScenery runs a tSceneryAsset through its steps in order: the
 * description and picture first, then the baked props, which are placed on that picture, then the
 * live props, after which Take hands the scenery over. FillStanding and DrawStanding get one depth
 * per row from StandingDepth, write a pixel only where the page's depth is lower, and leave the
 * new depth behind, so the page itself carries the sort order from one draw to the next.
 */
#include "game/track/qvscenery.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vej37.h"
#include "game/render/qvpropcanvas.h"
#include "game/track/qvbakedprops.h"
#include "game/track/qvsceneryprops.h"

namespace {

// Splits at commas and raises on the first part that is not a whole number, so an empty part, as
// in "1,,2", is a mistake too. It returns at least one number or raises, which is why callers may
// take element 0 unchecked.
tInt32s Numbers(const std::string& file, const std::string& key, const std::string& value) {
    tInt32s out;
    std::string rest = value;
    for (;;) {
        std::string part, tail;
        const bool more = SplitAt(rest, ',', part, tail);
        if (!more) part = rest;
        int32_t v = 0;
        if (!SceneryWhole(part, v)) RaiseValueErrorF("%s: %s=%s is not a whole number", {file, key, value});
        out.push_back(v);
        if (!more) return out;
        rest = tail;
    }
}

}  // namespace

// The last character must be a digit, whatever else TryStrToInt64 would take, and the value is
// held in 64 bits until its range is checked. out is written only on success, so a caller's
// default survives a failure.
bool SceneryWhole(const std::string& text, int32_t& out) {
    const std::string t = Trim(text);
    int64_t v = 0;
    if (t.empty() || !std::isdigit(static_cast<unsigned char>(t.back())) || !TryStrToInt64(t, v) || v < INT32_MIN ||
        v > INT32_MAX)
        return false;
    out = int32_t(v);
    return true;
}


// Reads line by line, then checks, then scales. Section names and keys are lowercased, unknown
// ones are passed over, and a line without "=" is skipped. The range checks work on rows of 240,
// so they have to come before the scaling at the end.
tSceneryDescription ReadSceneryDescription(const std::string& file, const std::string& text) {
    tSceneryDescription d;
    std::string section;
    bool hasStep = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Going one past the size ends the loop after a last line that has no newline.
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        // Lines may end in CR LF, as the builder writes them.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = Trim(line);
        if (line.empty()) continue;
        if (line[0] == '[') {
            section = LowerCase(Trim(line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1)));
            continue;
        }
        std::string key, value;
        if (!SplitAt(line, '=', key, value)) continue;
        key = LowerCase(Trim(key));
        value = Trim(value);
        if (section == "scenery") {
            if (key == "name") d.name = value;
            else if (key == "step") {
                d.step = Numbers(file, key, value)[0];
                hasStep = true;
            } else if (key == "horizon") {
                std::string row, roll;
                if (!SplitAt(value, ',', row, roll) || !SceneryWhole(row, d.horizonRow) || !SceneryWhole(roll, d.horizonRoll))
                    RaiseValueErrorF("%s: horizon=%s is not a row and its roll", {file, value});
            } else if (key == "size") {
                tInt32s s = Numbers(file, key, value);
                if (s.size() != 2) RaiseValueErrorF("%s: %s=%s is not a whole number", {file, key, value});
                d.width = s[0];
                d.height = s[1];
            }
        } else if (section == "road") {
            if (key == "step") d.roadStep = Numbers(file, key, value)[0];
            else if (key == "rows") d.roadRows = Numbers(file, key, value);
            else if (key == "lift") d.roadLifts = Numbers(file, key, value);
        } else if (section == "lines") {
            for (const tSceneryLine& l : d.lines)
                if (l.name == key) RaiseValueErrorF("%s: line %s is there twice", {file, key});
            d.lines.push_back({key, Numbers(file, key, value)[0]});
        }
    }
    // The division rounds down, so both sizes are compared again with the multiple: 640,480 gives
    // k = 2 and passes, while 700,480 also gives 2 but fails because 700 is not 640.
    const int32_t k = d.width / 320;
    if (k < 1 || d.width != 320 * k || d.height != 240 * k)
        RaiseValueErrorF("%s: size=%d,%d is not %dx%d or a whole multiple of it", {file, d.width, d.height, 320, 240});
    d.scale = k;
    if (!hasStep) RaiseValueErrorF("%s names no depth step", {file});
    if (d.roadStep == 0 || d.roadRows.size() < 2) RaiseValueErrorF("%s: [road] wants a step and two rows or more", {file});
    for (int32_t r : d.roadRows)
        if (r < 0 || r > 239) RaiseValueErrorF("%s: the road is on row %d, off the screen", {file, r});
    // Rows and lifts are pairs by index, so their counts must agree.
    if (d.roadRows.size() != d.roadLifts.size())
        RaiseValueErrorF("%s: [road] has %d rows and %d lifts", {file, int32_t(d.roadRows.size()), int32_t(d.roadLifts.size())});
    for (const tSceneryLine& l : d.lines)
        if (l.row < 0 || l.row > 239) RaiseValueErrorF("%s: line %s is on row %d, off the screen", {file, l.name, l.row});
    // Rows are written in rows of 240 and scaled to the picture.
    d.horizonRow *= k;
    // With k = 2 a row written as 120 becomes 240. Steps, lifts and the horizon's roll stay as
    // written.
    for (int32_t& r : d.roadRows) r *= k;
    for (tSceneryLine& l : d.lines) l.row *= k;
    return d;
}

// Integer division rounds toward zero, so negative distances are rounded by hand to get a floor.
// Row 100 on ground row 110 with step 4 gives n = -10, q = -(13 / 4) = -3 and depth 61; the ground
// row itself gives 64. A step below 1 counts as 1, which also keeps the division from zero.
int32_t StandingDepth(int32_t row, int32_t groundRow, int32_t step) {
    const int32_t s = std::max(1, step), n = row - groundRow;
    const int32_t q = n >= 0 ? n / s : -((-n + s - 1) / s);
    return std::clamp(q + 64, 1, 255);
}

// Defined here because the header only declares the page and prop classes, and the unique_ptr
// members need the full types to delete them.
tScenery::~tScenery() = default;

// Takes ownership of the picture. A null picture is reported as 0x0. The props and the folder stay
// empty here; tSceneryAsset fills them in afterwards.
std::unique_ptr<tScenery> tScenery::Make(const tSceneryDescription& description, std::unique_ptr<tPage> picture) {
    if (!picture || picture->width != description.width || picture->height != description.height)
        RaiseValueErrorF("scenery %s: its picture is %dx%d and its header says %dx%d",
                         {description.name, picture ? picture->width : 0, picture ? picture->height : 0,
                          description.width, description.height});
    // One pixel with alpha other than 255 is enough, and the scan stops there. A picture that is
    // 255 throughout would hide everything drawn standing, since no depth goes above 255.
    bool depth = false;
    for (int32_t y = 0; y < picture->height && !depth; y++)
        for (int32_t x = 0; x < picture->width && !depth; x++) depth = (picture->Row(y)[x] >> 24) != 255;
    if (!depth) RaiseValueErrorF("scenery %s: its picture has no depth in its alpha", {description.name});
    auto s = std::unique_ptr<tScenery>(new tScenery());
    s->d_ = description;
    s->picture_ = std::move(picture);
    return s;
}

std::unique_ptr<tScenery> tScenery::Load(const std::string& folder) { return LoadScenery(folder); }

// A missing picture gives a weight of 0 here; the error for it comes from the first LoadStep.
tSceneryAsset::tSceneryAsset(const std::string& folder)
    : tAsset("scenery " + ExtractFileName(folder), float(FileExists(JoinPath(folder, "s.j37")) ? FileSize(JoinPath(folder, "s.j37")) : 0)),
      folder_(folder) {}

tSceneryAsset::~tSceneryAsset() = default;

// Does one step a call and returns true once all are done. The budget is not used, so a step runs
// to its end however long it takes. Later steps rely on the scenery_ that step 0 made.
bool tSceneryAsset::LoadStep(int32_t) {
    if (loaded) return true;
    switch (step_) {
        case 0: {
            const std::string ini = JoinPath(folder_, "s.ini"), pic = JoinPath(folder_, "s.j37");
            std::string text;
            for (const std::string& f : {ini, pic})
                if (!FileExists(f)) Error(Format("Missing asset \"%s\".", {f}));
            if (!ReadTextFileIfExists(ini, text)) Error(Format("Missing asset \"%s\".", {ini}));
            scenery_ = tScenery::Make(ReadSceneryDescription(ini, text), DecodeJ37File(pic));
            scenery_->folder_ = folder_;
            break;
        }
        case 1: {
            // The baked props have steps of their own, all run here within one asset step. Take
            // may give null, which leaves the scenery without baked props.
            tBakedPropsLoad baked(JoinPath(folder_, "s"), BakedCastSeed(folder_));
            while (!baked.Step()) {
            }
            scenery_->baked_ = baked.Take();
            if (scenery_->baked_) scenery_->baked_->Place(*scenery_->picture_);
            break;
        }
        default:
            if (FileExists(JoinPath(folder_, "sl.dat"))) scenery_->live_ = tSceneryLiveProps::Load(folder_);
            loaded = true;
            return true;
    }
    step_++;
    return false;
}

// step_ stops at 2 because the last step returns before the increment, so progress goes 0, 1/3,
// 2/3 and then 1 through loaded.
float tSceneryAsset::Progress() { return loaded ? 1.0f : float(step_) / 3.0f; }

tScenery& tSceneryAsset::Scenery() {
    if (!loaded || !scenery_) Error("Scenery asset is not loaded");
    return *scenery_;
}

std::unique_ptr<tScenery> tSceneryAsset::Take() {
    // Called for its check alone. After the move scenery_ is null, so a second Take, or Scenery,
    // raises the error although loaded stays true.
    Scenery();
    return std::move(scenery_);
}

std::unique_ptr<tScenery> LoadScenery(const std::string& folder) {
    for (const char* f : {"s.ini", "s.j37"})
        if (!FileExists(JoinPath(folder, f))) Error(Format("Missing asset \"%s\".", {JoinPath(folder, f)}));
    tSceneryAsset asset(folder);
    LoadAssetWhole(asset);
    return asset.Take();
}

std::vector<tRect> tScenery::DrawSceneryStanding(tPage& page, double seconds) {
    if (!live_) return {};
    // The clock sets each prop's frame, place and visibility, which Draw then reads, so it has to
    // come first.
    live_->SetClock(seconds);
    return live_->Draw(*this, page);
}

std::vector<tRect> tScenery::DrawBakedProps(tPage& page, double seconds) {
    std::vector<tRect> touched;
    if (!baked_) return touched;
    baked_->SetClock(seconds);
    baked_->Advance();
    const tPropDraw draw{&page, tRect{0, 0, page.width, page.height}};
    for (int32_t i = 0; i < baked_->InstanceCount(); i++) {
        // The shadow goes down before the body of the same prop, so the body lies over it. The two
        // rectangles are joined only when neither is empty, giving at most one rectangle per prop.
        tRect r = baked_->DrawLayer(i, plShadow, draw);
        const tRect b = baked_->DrawLayer(i, plBody, draw);
        if (RectEmpty(r)) r = b;
        else if (!RectEmpty(b)) RectUnion(r, b);
        if (!RectEmpty(r)) touched.push_back(r);
    }
    return touched;
}

// The name is lowercased because the reader stored the keys that way. The row is in the picture's
// own pixels, already scaled. An unknown name raises.
int32_t tScenery::LineRow(const std::string& name) const {
    for (const tSceneryLine& l : d_.lines)
        if (l.name == LowerCase(name)) return l.row;
    RaiseValueErrorF("scenery %s has no line \"%s\"", {d_.name, name});
}

// The colour's own alpha is ignored, as that byte receives the depth. At equal depth the pixel
// already there stays.
tRect tScenery::FillStanding(tPage& page, const tRect& rect, int32_t groundRow, RGBA colour) const {
    const tRect r = RectIntersection(rect, tRect{0, 0, page.width, page.height});
    const uint32_t rgb = (uint32_t(colour.r) << 16) | (uint32_t(colour.g) << 8) | colour.b;
    for (int32_t y = r.y; y < r.y + r.h; y++) {
        const uint32_t d = uint32_t(StandingDepthAt(y, groundRow));
        uint32_t* row = page.Row(y);
        for (int32_t x = r.x; x < r.x + r.w; x++)
            if ((row[x] >> 24) < d) row[x] = (d << 24) | rgb;
    }
    return r;
}

// Only the position of rect counts; the size comes from the cell, so nothing is stretched.
tRect tScenery::DrawStanding(tPage& page, const tPage& sprite, const tRect& rect, int32_t groundRow,
                             const tRect& cell) const {
    const tRect from = RectEmpty(cell) ? tRect{0, 0, sprite.width, sprite.height}
                                       : RectIntersection(cell, tRect{0, 0, sprite.width, sprite.height});
    const tRect r = RectIntersection(tRect{rect.x, rect.y, from.w, from.h}, tRect{0, 0, page.width, page.height});
    for (int32_t y = r.y; y < r.y + r.h; y++) {
        const uint32_t d = uint32_t(StandingDepthAt(y, groundRow));
        // Offset so that src can be indexed with the page's x. For a cell at x = 32 drawn at
        // rect.x = -5, page column 0 reads sprite column 37.
        const uint32_t* src = sprite.Row(from.y + y - rect.y) + from.x - rect.x;
        uint32_t* row = page.Row(y);
        for (int32_t x = r.x; x < r.x + r.w; x++) {
            const uint32_t s = src[x], a = s >> 24;
            if (a == 0 || (row[x] >> 24) >= d) continue;
            if (a == 255) {
                row[x] = (d << 24) | (s & 0xFFFFFFu);
                continue;
            }
            // A partly clear pixel also takes the full depth, so something drawn later at the same
            // depth or lower will not show through it. Adding 127 rounds to the nearest: 200 over
            // 100 at alpha 128 gives 38427 / 255 = 150.
            uint32_t out = d << 24;
            for (int32_t shift = 0; shift < 24; shift += 8) {
                const uint32_t c = (s >> shift) & 255, t = (row[x] >> shift) & 255;
                out |= ((c * a + t * (255 - a) + 127) / 255) << shift;
            }
            row[x] = out;
        }
    }
    return r;
}
