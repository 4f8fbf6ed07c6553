/*
 * Loads a race track from its files a slice at a time and then answers point queries about height,
 * terrain, depth mask, light and liquid. One block of memory holds picture, terrain, cell marks,
 * picture file and light map; LayOutSlot divides it before the assets are read. Load walks a chain
 * of stages in which later ones lean on earlier results, and returns false while work remains for
 * another call. Queries turn world points into map positions through the shared view that
 * InitRaceTrack must have filled. A vignette goes through Measure and GiveBlock before Load.
 */
#include "game/track/qvracetrack.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/velz4.h"
#include "engine/core/vestream.h"
#include "engine/video/vep37.h"
#include "engine/video/vevgadriver.h"
#include "game/shell/qvloadclock.h"

namespace {

// Shared by all tracks. InitRaceTrack must fill it before a point is projected or a vignette's ini
// is read, since GroundAtPicture divides by a determinant taken from it.
tTrackView gView;

constexpr float kRowsPerUnit = 0.866025f;  // the view's z-to-picture-row factor
// SampleV's weights add up to 256 * 256 = 65536 and a height step is a sixth of a world unit, so a
// sample of 12 steps, 12 * 65536, comes out as 2 units.
constexpr float kHeightDivisor = 6.0f * 65536.0f;
constexpr int32_t kRowsPerStep = 16;
constexpr int32_t kMapStepMs = 64;
constexpr uint32_t kReadPiece = 1u << 20;

uint64_t Cycles() { return ReadTSC(); }

// Nearest whole number, ties to even (the processor's rounding), without a library call.
inline int32_t RoundToInt(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }

std::string FileNameOf(const std::string& path) { return ExtractFileName(path); }

// Takes exactly two whole numbers parted by commas, spaces or tabs: "12, -5" gives 12 and -5. On
// false, a may already have been written, as when the second word alone fails.
bool ParsePair(const std::string& text, int32_t& a, int32_t& b) {
    std::string t = text;
    for (char& c : t)
        if (c == ',' || c == '\t') c = ' ';
    tStrings words = SplitWords(t);
    if (words.size() != 2) return false;
    try {
        a = StrToInt(words[0]);
        b = StrToInt(words[1]);
    } catch (const Exception&) {
        return false;
    }
    return true;
}

}  // namespace

// ---- the view ----

const tTrackView& TrackView() { return gView; }

V3D ViewProject(const V3D& p) {
    const tTrackView& v = gView;
    return MakeV3D(float(v.rows[0][0] * p.x + v.rows[0][1] * p.y + v.rows[0][2] * p.z),
                   float(v.rows[1][0] * p.x + v.rows[1][1] * p.y + v.rows[1][2] * p.z),
                   float(v.rows[2][0] * p.x + v.rows[2][1] * p.y + v.rows[2][2] * p.z));
}

// Finds the world point with z = 0 that ViewProject sends to (x, y). With the view's determinant
// of 0.5, picture point (100, 50) comes from about (141.4, 0).
V3D GroundAtPicture(float x, float y) {
    // The inverse of the upper-left 2x2 block.
    const tTrackView& v = gView;
    double a = v.rows[0][0], b = v.rows[0][1], c = v.rows[1][0], d = v.rows[1][1];
    double det = a * d - b * c;
    return MakeV3D(float((d * x - b * y) / det), float((a * y - c * x) / det), 0);
}

// Fills gView once for the whole game; each query below depends on it. The first two columns come
// to about (0.707, -0.707) for the picture's x and (0.354, 0.354) for its y.
void InitRaceTrack() {
    // Rx(-60) . Rz(45), applied to column vectors.
    double c = std::cos(kPi / 4), s = std::sin(kPi / 4);
    double ct = std::cos(-kPi / 3), st = std::sin(-kPi / 3);
    double rz[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
    double rx[3][3] = {{1, 0, 0}, {0, ct, -st}, {0, st, ct}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double sum = 0;
            for (int k = 0; k < 3; k++) sum += rx[i][k] * rz[k][j];
            gView.rows[i][j] = sum;
        }
    // The same coefficients in 1/256 of a map cell, the fixed-point unit of MapPos: about 181.02
    // and -181.02 across, 90.51 and 90.51 down.
    gView.c00 = float(gView.rows[0][0] * 256);
    gView.c01 = float(gView.rows[0][1] * 256);
    gView.c10 = float(gView.rows[1][0] * 256);
    gView.c11 = float(gView.rows[1][1] * 256);
    // One over the length of each coefficient pair, 1/256 and 1/128. DistanceToEdge multiplies by
    // them to turn map units back into world units.
    gView.r0 = float(1.0 / std::sqrt(double(gView.c00) * gView.c00 + double(gView.c01) * gView.c01));
    gView.r1 = float(1.0 / std::sqrt(double(gView.c10) * gView.c10 + double(gView.c11) * gView.c11));
}

// ---- the maps' assets ----

// A file read in pieces into memory the track holds (the picture file's part of the slot).
class tSlotFileAsset : public tFileAsset {
public:
    tSlotFileAsset(const std::string& filePath, uint8_t* target, uint32_t size)
        : tFileAsset(filePath, true), target_(target), size_(size) {}

protected:
    void StartDecode() override {
        // LayOutSlot set the room aside from the size the file had then. A file that has changed
        // since could run over the next part of the slot, so it is refused before the copy.
        if (memory->Size() != size_)
            RaiseValueErrorF("%s is %d bytes, it was %d when the track was made", {path, memory->Size(), size_});
        memory->Read(target_, size_);
    }
    // StartDecode has already copied the whole file, so there is nothing left to do in steps.
    bool DecodeStep(int32_t) override { return true; }

private:
    uint8_t* target_;
    uint32_t size_;
};

// ---- creation ----

enum tStage : int32_t { tsAssets, tsLevel, tsTables, tsTerrain, tsParts, tsPicture, tsCells, tsLayers, tsDone };

// The slot is borrowed and must outlive the track. With a null slot its size counts as 0 and
// LayOutSlot allocates a block that the track owns.
tRaceTrack::tRaceTrack(const std::string& base, uint8_t* slot, uint32_t slotSize, bool timing, bool headless) {
    base_ = base;
    name_ = FileNameOf(base);
    timing_ = timing;
    headless_ = headless;
    slot_ = slot;
    slotSize_ = slot ? slotSize : 0;
    Prepare();
}

tRaceTrack::~tRaceTrack() = default;

void tRaceTrack::CheckPictureSize(int32_t w, int32_t h) const {
    std::string reason;
    // Both sides are rounded up, so a side one pixel past a chunk's edge costs a whole further row
    // or column of chunks.
    int32_t chunks = ((w + kTrackChunk - 1) / kTrackChunk) * ((h + kTrackChunk - 1) / kTrackChunk);
    tVideoDriver* driver = VideoDriver();
    // Without a video driver the screen counts as 0x0, and the test for a too small picture cannot
    // fail.
    int32_t sw = driver ? driver->Width() : 0, sh = driver ? driver->Height() : 0;
    if (w > kTrackMaxSide || h > kTrackMaxSide) reason = Format("a side is over %d", {kTrackMaxSide});
    else if (chunks > kTrackMaxChunks) reason = Format("%d chunks of %d, over %d", {chunks, kTrackChunk, kTrackMaxChunks});
    else if (w < sw || h < sh) reason = Format("smaller than the %dx%d screen", {sw, sh});
    if (!reason.empty()) ErrorF("track %s is %dx%d: %s", {name_, w, h, reason});
}

// The picture's size from its header; a tiled J37 is streamed, a tile row at a time.
void tRaceTrack::ReadPictureSize() {
    if (!pictureIsJ37_) {
        tP37Header h = LoadP37Header(picturePath_);
        pictureW_ = h.width;
        pictureH_ = h.height;
        return;
    }
    tJ37Header h = LoadJ37Header(picturePath_);
    pictureW_ = h.width;
    pictureH_ = h.height;
    pictureHasAlpha_ = h.HasAlpha();
    streamed_ = h.Tiled();
    if (streamed_ && h.TileCount() > kTrackMaxChunks)
        ErrorF("%s: %d tiles, over %d", {picturePath_, h.TileCount(), kTrackMaxChunks});
}

// Reads headers for the sizes, divides the slot and then lists the files to load. LayOutSlot has
// to run before the list is made: it may clear lit_ or keepLight_, which decide whether the light
// map is read, and it sets the target and size that the picture's asset is given.
void tRaceTrack::Prepare() {
    if (!TerrainsLoaded()) Error("A track needs the terrains: call loadTerrains first.");
    std::string heightsPath = base_ + "h.p37", terrainPath = base_ + "t.p37", lightPath = base_ + "l.p37";
    if (!headless_) {
        pictureIsJ37_ = FileExists(base_ + ".j37");
        picturePath_ = pictureIsJ37_ ? base_ + ".j37" : base_ + ".p37";
        if (!FileExists(picturePath_)) ErrorF("Missing asset \"%s\".", {picturePath_});
        ReadPictureSize();
        // A vignette may be smaller than the screen, so the limits of a full track are not put to
        // it.
        if (!vignette_) CheckPictureSize(pictureW_, pictureH_);
    }
    if (!keepHeights_ && !FileExists(heightsPath)) ErrorF("Missing asset \"%s\".", {heightsPath});
    if (!FileExists(terrainPath)) ErrorF("Missing asset \"%s\".", {terrainPath});
    tP37Header th = LoadP37Header(terrainPath);
    terrainW_ = th.width;
    terrainH_ = th.height;
    if (!headless_ && !keepLight_ && FileExists(lightPath)) {
        tP37Header lh = LoadP37Header(lightPath);
        lightW_ = lh.width;
        lightH_ = lh.height;
        lit_ = true;
    }
    // Without a picture the terrain map's size stands in for the mask's, which keeps the cell
    // counts defined on a headless track.
    maskW_ = headless_ ? terrainW_ : pictureW_;
    maskH_ = headless_ ? terrainH_ : pictureH_;
    // Rounded up so that a partly filled last cell is counted: 1001 pixels in cells of 8 make 126.
    cellsAcross_ = (maskW_ + kTrackCell - 1) / kTrackCell;
    cellsDown_ = (maskH_ + kTrackCell - 1) / kTrackCell;
    LayOutSlot();

    maps_ = std::make_unique<tAssetList>();
    heightsAsset_ = terrainAsset_ = lightAsset_ = nullptr;
    auto layer = [&](const std::string& path) {
        return static_cast<tLayer8Asset*>(maps_->Add(std::make_unique<tLayer8Asset>(path, true, true)));
    };
    if (!keepHeights_) heightsAsset_ = layer(heightsPath);
    terrainAsset_ = layer(terrainPath);
    if (lit_ && !keepLight_) lightAsset_ = layer(lightPath);
    if (!headless_) maps_->Add(std::make_unique<tSlotFileAsset>(picturePath_, file_, fileBytes_));
}

// Divides the block in this order: picture at 4 bytes a pixel, terrain at 1, cell marks, residency
// bytes, the picture file's share and the light map. The offsets used further down must follow the
// same order.
void tRaceTrack::LayOutSlot() {
    pictureBytes_ = headless_ ? 0 : uint32_t(pictureW_) * uint32_t(pictureH_) * 4;
    terrainBytes_ = uint32_t(terrainW_) * uint32_t(terrainH_);
    cellBytes_ = 2 * uint32_t(cellsAcross_) * uint32_t(cellsDown_);
    fileBytes_ = headless_ ? 0 : static_cast<uint32_t>(FileSize(picturePath_));
    uint32_t lightNeed = lit_ ? uint32_t(lightW_) * uint32_t(lightH_) : 0;
    uint32_t fixed = pictureBytes_ + terrainBytes_ + cellBytes_;
    // After RecreateInPlace slot_ can point into a block the track owns, so a pointer that is not
    // null does not by itself mean that the caller gave the slot.
    bool given = slot_ != nullptr && !ownSlot_;
    if (given) {
        fileShare_ = headless_ ? 0 : kSlotPictureFileShare;
        if (uint64_t(fixed) + fileShare_ > slotSize_)
            ErrorF("track %s takes %d bytes of maps, more than its slot of %d", {name_, uint64_t(fixed) + fileShare_,
                                                                                  slotSize_});
        // In a given slot the light map has whatever the other parts leave over, and that
        // remainder decides below whether it fits.
        lightBytes_ = slotSize_ - fixed - fileShare_;
    } else {
        fileShare_ = fileBytes_;
        uint32_t need = fixed + fileShare_ + lightNeed;
        // A block taken over from an earlier track is used again if it is large enough, which is
        // what lets maps stay in it across a reload.
        if (!ownSlot_ || slotSize_ < need) {
            ownSlot_ = std::make_unique<uint8_t[]>(need);
            slot_ = ownSlot_.get();
            slotSize_ = need;
            keepLight_ = false;  // a new block holds no light map to keep
        }
        lightBytes_ = slotSize_ - fixed - fileShare_;
    }
    if (lit_ && lightNeed > lightBytes_) {
        InfoF("track: %sl.p37 is %dx%d, more than its part of the slot: not lit", {base_, lightW_, lightH_});
        // Clearing lit_ also stops Prepare from listing the light map, and LightColour and
        // RemoveLight then hand colours back unchanged.
        lit_ = false;
    }
    if (fileBytes_ > fileShare_) {
        InfoF("track: %s is %d bytes, more than the %d of its part of the slot: it is read into a block of its own",
              {picturePath_, fileBytes_, fileShare_});
        ownFile_ = std::make_unique<uint8_t[]>(fileBytes_);
        file_ = ownFile_.get();
    } else {
        file_ = slot_ + fixed;
    }
    cells_ = slot_ + pictureBytes_ + terrainBytes_;
    // The second half of cellBytes_: one byte for each cell, right behind the marks.
    residency_ = cells_ + size_t(cellsAcross_) * size_t(cellsDown_);
    // MarkCellRows sets bits with |=, so marks left in a reused slot would show through if they
    // were not cleared here.
    std::memset(cells_, 0, cellBytes_);
    terrain_ = tPage8::CreateBorrow(terrainW_, terrainH_, slot_ + pictureBytes_, terrainBytes_);
    if (lit_) light_ = tPage8::CreateBorrow(lightW_, lightH_, slot_ + fixed + fileShare_, lightBytes_);
    else light_.reset();
}

// Only names the vignette and reads nothing yet. Calls go on in the order Measure until it returns
// true, GiveBlock, then Load until it returns true.
std::unique_ptr<tRaceTrack> tRaceTrack::CreateVignette(const std::string& base) {
    std::unique_ptr<tRaceTrack> t(new tRaceTrack());
    t->base_ = base;
    t->name_ = FileNameOf(base);
    t->vignette_ = true;
    t->bounded_ = false;
    return t;
}

// Replaces a track by a new one in the same block. The height map moves over with its zero, so
// that neither is read again, and the light map is kept only together with it.
std::unique_ptr<tRaceTrack> tRaceTrack::RecreateInPlace(std::unique_ptr<tRaceTrack> old) {
    std::unique_ptr<tRaceTrack> t(new tRaceTrack());
    t->base_ = old->base_;
    t->name_ = old->name_;
    t->timing_ = old->timing_;
    t->headless_ = old->headless_;
    t->vignette_ = old->vignette_;
    t->bounded_ = old->bounded_;
    t->keepHeights_ = old->heights_ != nullptr;
    t->heights_ = std::move(old->heights_);
    t->zero_ = old->zero_;
    t->zero65536_ = old->zero65536_;
    t->slot_ = old->slot_;
    t->slotSize_ = old->slotSize_;
    t->ownSlot_ = std::move(old->ownSlot_);
    bool wasLit = old->lit_;
    int32_t lw = old->lightW_, lh = old->lightH_;
    // These pages borrow the slot's memory. They go, and the old track with them, before Prepare
    // lays the slot out anew and clears its cells.
    old->terrain_.reset();
    old->light_.reset();
    old->picture_.reset();
    old.reset();
    if (t->keepHeights_ && wasLit) {
        t->keepLight_ = true;
        t->lit_ = true;
        t->lightW_ = lw;
        t->lightH_ = lh;
    }
    t->Prepare();
    InfoF("track: %s reloaded where it was, its height and light maps kept", {t->name_});
    return t;
}

// ---- vignettes ----

void tRaceTrack::ReadVignetteIni() {
    std::string path = base_ + ".ini";
    tINIReader reader(path);
    std::string track;
    bool hasTrack = false;
    // Reads the lines before the first section; an empty line ends the loop too. Keys count in
    // either case, and lines without '=' or with an unknown key are passed over.
    for (std::string line = reader.NextLine(); !line.empty() && line[0] != '['; line = reader.NextLine()) {
        std::string key, value;
        if (!SplitAt(line, '=', key, value)) continue;
        key = LowerCase(Trim(key));
        value = Trim(value);
        if (key == "track") {
            track = value;
            hasTrack = !value.empty();
        } else if (key == "view" || key == "layers" || key == "light") {
            int32_t a = 0, b = 0;
            if (!ParsePair(value, a, b)) RaiseValueErrorF("%s: %s=%s is not x, y", {path, key, value});
            if (key == "view") viewX_ = a, viewY_ = b;
            else if (key == "layers") layersX_ = a, layersY_ = b;
            else lightX_ = a, lightY_ = b;
        } else if (key == "props") {
            std::string t = value;
            for (char& c : t)
                if (c == ',' || c == '\t') c = ' ';
            props_.clear();
            for (const std::string& w : SplitWords(t)) {
                try {
                    props_.push_back(StrToInt(w));
                } catch (const Exception&) {
                    RaiseValueErrorF("%s: props=%s is not a list of whole numbers", {path, value});
                }
            }
        }
    }
    if (!hasTrack) RaiseValueErrorF("%s names no track", {path});
    // The name becomes a path: it must stay inside the tracks folder.
    vignetteTrack_ = ContentPath("tracks", track);
    // Map positions are in 1/256 of a map pixel, so the layers' offset is scaled once here and
    // MapPos can simply subtract it.
    mapOriginX_ = layersX_ * 256;
    mapOriginY_ = layersY_ * 256;
    // The world point on the ground, z = 0, under the view's top left pixel.
    viewWorld_ = GroundAtPicture(float(viewX_), float(viewY_));
}

// Does one step a call, so that a caller can spread the file reads, and returns true once the
// sixth is done. A step that raises an error is not counted and would run again on the next call.
bool tRaceTrack::Measure(int64_t limitBytes) {
    if (measureStep_ >= 6) return true;
    switch (measureStep_) {
        case 0: {
            bool picture = FileExists(base_ + ".j37") || FileExists(base_ + ".p37");
            if (!FileExists(base_ + ".ini") || !picture || !FileExists(base_ + "h.p37") || !FileExists(base_ + "t.p37"))
                RaiseValueErrorF("vignette %s is not whole", {base_});
            break;
        }
        case 1:
            ReadVignetteIni();
            break;
        case 2:
            if (!FileExists(base_ + ".j37") || !LoadJ37Header(base_ + ".j37").Tiled())
                RaiseValueErrorF("vignette %s: its view is not a tiled J37", {base_});
            picturePath_ = base_ + ".j37";
            pictureIsJ37_ = true;
            break;
        case 3:
            ReadPictureSize();
            break;
        case 4:
            if (FileExists(base_ + "l.p37")) {
                tP37Header h = LoadP37Header(base_ + "l.p37");
                lightW_ = h.width;
                lightH_ = h.height;
                lit_ = true;
            }
            break;
        case 5: {
            tP37Header h = LoadP37Header(base_ + "t.p37");
            terrainW_ = h.width;
            terrainH_ = h.height;
            int32_t across = (pictureW_ + kTrackCell - 1) / kTrackCell, down = (pictureH_ + kTrackCell - 1) / kTrackCell;
            // The picture, terrain, two bytes a cell, picture file and light map, summed in 64
            // bits so that large headers cannot wrap round below the limit. A limit of 0 or less
            // means none.
            int64_t bytes = int64_t(pictureW_) * pictureH_ * 4 + int64_t(terrainW_) * terrainH_ +
                            2 * int64_t(across) * down + FileSize(picturePath_) + int64_t(lightW_) * lightH_;
            if (limitBytes > 0 && bytes > limitBytes)
                RaiseValueErrorF("vignette %s takes %d bytes, over its limit of %d", {base_, bytes, limitBytes});
            break;
        }
        default:
            break;
    }
    measureStep_++;
    return measureStep_ >= 6;
}

// Needs the sizes and offsets that Measure has read. A null block makes LayOutSlot allocate one;
// otherwise the block stays the caller's and must outlive the track.
void tRaceTrack::GiveBlock(uint8_t* block, uint32_t size) {
    if (!Measured()) Error("track " + name_ + ": measure the vignette before giving it a block");
    slot_ = block;
    slotSize_ = block ? size : 0;
    Prepare();
}

// ---- loading ----

float tRaceTrack::Progress() const {
    // Files make up the first 95 percent and the terrain check the rest: 300 of 600 rows give
    // 0.975. It reads 1 from tsParts on, before the picture is decoded, so the end of loading is
    // told by Load and not by this.
    if (loaded_) return 1;
    if (!maps_) return 0;
    if (stage_ == tsAssets) return 0.95f * maps_->Progress();
    if (stage_ < tsTerrain) return 0.95f;
    if (stage_ == tsTerrain) return 0.95f + 0.05f * (terrainH_ > 0 ? float(rowsDone_) / float(terrainH_) : 1.0f);
    return 1.0f;
}

// Loads files until the list is done or the time is up; true means done. The time is looked at
// between steps, so the last step may run past it.
bool tRaceTrack::StepAssets(int32_t budgetMs, double until) {
    for (;;) {
        if (maps_->Done()) return true;
        std::string name = FileNameOf(maps_->LoadingName());
        // The mark is written when the name changes, once for a file and not once for each step.
        if (name != lastAsset_) {
            LoadMark("    track file " + name);
            lastAsset_ = name;
        }
        // Steps of at most 64 ms, as lists load within a budget; no limit for the whole load.
        int32_t left = budgetMs;
        // At least 1 ms, so that a call whose time has already run out still moves the loading on.
        if (budgetMs != kUnlimitedBudget) left = std::clamp(int32_t((until - GetSec()) * 1000.0), 1, kMapStepMs);
        if (maps_->LoadStep(left)) {
            lastAsset_.clear();
            return true;
        }
        if (budgetMs != kUnlimitedBudget && GetSec() >= until) return false;
    }
}

// Checks the height map's meta data and moves the decoded layers to where the queries read them.
// The height page stays outside the slot, owned by the track, which is why RecreateInPlace can
// hand it over by pointer.
void tRaceTrack::TakePages() {
    if (timing_)
        InfoF("track preload: worst asset step %.2f ms on %s", {SlowestStep(*maps_), FileNameOf(maps_->slowestName)});
    if (heightsAsset_) {
        const tMeta& m = heightsAsset_->meta;
        std::string q = m.Get("quantity"), u = m.Get("unit"), s = m.Get("scale");
        if (q != "height" || u != "world" || m.GetInt("scale", 0) != 6 || !m.Has("zero") ||
            m.GetInt("zero", INT64_MIN) == INT64_MIN)
            ErrorF("%s does not say it is heights at %d steps a world unit (quantity=%s unit=%s scale=%s)",
                   {base_ + "h.p37", int32_t(6), q, u, s});
        int64_t zero = m.GetInt("zero", 0);
        // The limit must leave room in 32 bits: SampleV adds up to 255 * 65536 to zero * 65536, so
        // kZeroLimit may not be above 32512.
        if (zero > kZeroLimit || zero < -kZeroLimit)
            ErrorF("%s: zero=%d is past %d steps", {base_ + "h.p37", zero, kZeroLimit});
        zero_ = static_cast<int32_t>(zero);
        zero65536_ = zero_ * 65536;
        heights_ = heightsAsset_->TakeLayer();
    }
    // The terrain and light maps go into their parts of the slot.
    std::unique_ptr<tPage8> t = terrainAsset_->TakeLayer();
    if (t->width != terrainW_ || t->height != terrainH_) Error("TerrainMap dims do not match background");
    for (int32_t y = 0; y < terrainH_; y++) std::memcpy(terrain_->Row(y), t->Row(y), size_t(terrainW_));
    t.reset();
    if (lightAsset_) {
        std::unique_ptr<tPage8> l = lightAsset_->TakeLayer();
        if (l->width == lightW_ && l->height == lightH_)
            for (int32_t y = 0; y < lightH_; y++) std::memcpy(light_->Row(y), l->Row(y), size_t(lightW_));
    }
    LoadMark("    track pages taken");
    if (!headless_) {
        // Borrows the slot's first part. Its pixels mean nothing until DecodePictureStep has
        // finished.
        picture_ = tPage::CreateBorrow(pictureW_, pictureH_, reinterpret_cast<uint32_t*>(slot_));
        if (picture_->width != maskW_ || picture_->height != maskH_) Error("Mask dims do not match background");
    }
}

void tRaceTrack::ReadLevel() {
    level_ = LoadLevel(base_ + ".lvl");
    LoadMark("    level read");
    static const tLevel kNoLevel;
    // With no level the parts are built from an empty one, so the later stages and the queries
    // need not test for each part.
    const tLevel& level = level_ ? *level_ : kNoLevel;
    fixedProps_ = FixedPropsFromLevel(level);
    InfoF("track: %d fixed props of %d kinds", {fixedProps_->Count(), int32_t(fixedProps_->kinds.size())});
}

// A refusal is no error: Load goes on to check the terrain and mark the cells itself.
void tRaceTrack::RefuseTables(const std::string& file, const std::string& reason) const {
    InfoF("track: %s is %s: its tables are worked out", {file, reason});
}

// Takes the cell marks and banner fields from the prepared file if it fits this track. Results
// gather in local tables and are stored after the last check, so a refused file leaves cells_
// clear for MarkCellRows. It runs after ReadLevel because the banner count is compared with the
// level's.
bool tRaceTrack::ReadTables() {
    std::string path = base_ + "d.dat";
    if (!FileExists(path)) return false;
    std::vector<tSignField> fields;
    std::vector<uint8_t> marks;
    std::string damage;
    try {
        std::unique_ptr<tMemoryStream> stream = std::make_unique<tMemoryStream>(1u << 20);
        stream->LoadFromFile(path, kReadPiece, 0xFFFFFFFFu);
        tChunkReader reader(*stream, 0, "LT37");
        reader.Find('H');
        if (reader.Length() < 32) {
            RefuseTables(path, Format("damaged: its H chunk is %d bytes, not %d", {reader.Length(), int32_t(32)}));
            return false;
        }
        uint8_t h[32];
        reader.Read(h, 32);
        int32_t version = int32_t(LoadLE(h, 2));
        uint32_t terrainSize = LoadLE(h + 4, 4), pictureSize = LoadLE(h + 8, 4), levelSize = LoadLE(h + 12, 4);
        int32_t layersW = int32_t(LoadLE(h + 16, 2)), layersH = int32_t(LoadLE(h + 18, 2));
        int32_t across = int32_t(LoadLE(h + 20, 2)), down = int32_t(LoadLE(h + 22, 2));
        uint32_t banners = LoadLE(h + 24, 4), bannerBytes = LoadLE(h + 28, 4);
        if (version != kTablesVersion) {
            RefuseTables(path, Format("version %d, the game reads %d", {version, kTablesVersion}));
            return false;
        }
        // A headless track has no picture path, so its picture size is 0 and tables made with a
        // picture are refused.
        int64_t pictureNow = picturePath_.empty() || !FileExists(picturePath_) ? 0 : FileSize(picturePath_);
        // The sizes of the source files tie the tables to them; an edit that changes a file's
        // length makes the tables stale.
        if (int64_t(terrainSize) != FileSize(base_ + "t.p37") || int64_t(pictureSize) != pictureNow ||
            int64_t(levelSize) != FileSize(base_ + ".lvl")) {
            RefuseTables(path, "worked out from other files");
            return false;
        }
        if (layersW != terrainW_ || layersH != terrainH_) {
            RefuseTables(path, "for layers of another size");
            return false;
        }
        if (across != cellsAcross_ || down != cellsDown_) {
            RefuseTables(path, Format("damaged: tables %dx%d cells; the layers make %dx%d",
                                      {across, down, cellsAcross_, cellsDown_}));
            return false;
        }
        reader.Find('C');
        tBytes packed;
        stream->ReadBytes(reader.Remaining(), packed);
        marks.assign(size_t(across) * size_t(down), 0);
        if (LZ4DecodeBlock(packed.data(), uint32_t(packed.size()), marks.data(), uint32_t(marks.size()), true) !=
            marks.size())
            damage = "damaged: its cell marks do not unpack";
        int32_t levelBanners = level_ ? static_cast<int32_t>(level_->banners.size()) : 0;
        if (damage.empty() && int64_t(banners) != levelBanners)
            damage = Format("damaged: %d banners for a level of %d", {banners, levelBanners});
        if (damage.empty() && bannerBytes > 0) {
            reader.Find('B');
            tBytes packedBanners;
            stream->ReadBytes(reader.Remaining(), packedBanners);
            tBytes table(bannerBytes);
            if (LZ4DecodeBlock(packedBanners.data(), uint32_t(packedBanners.size()), table.data(), bannerBytes, true) !=
                bannerBytes) {
                damage = "damaged: its banners' table does not unpack";
            } else {
                size_t at = 0;
                bool early = false;
                // Reads little-endian numbers and, past the end, sets early and returns 0. The
                // loops test early, so a short table ends them instead of being read beyond its
                // last byte.
                auto take = [&](int bytes) -> uint32_t {
                    if (at + size_t(bytes) > table.size()) {
                        early = true;
                        return 0;
                    }
                    uint32_t v = LoadLE(table.data() + at, bytes);
                    at += size_t(bytes);
                    return v;
                };
                for (uint32_t b = 0; b < banners && !early && damage.empty(); b++) {
                    tSignField f;
                    f.rect.x = int32_t(take(4));
                    f.rect.y = int32_t(take(4));
                    f.rect.w = int32_t(take(4));
                    f.rect.h = int32_t(take(4));
                    uint32_t columns = take(4);
                    if (early) break;
                    // The sums are made in 64 bits, because x + w of two large damaged values
                    // would overflow 32 bits and could seem to fit.
                    if (f.rect.x < 0 || f.rect.y < 0 || f.rect.w < 0 || f.rect.h < 0 ||
                        int64_t(f.rect.x) + f.rect.w > maskW_ || int64_t(f.rect.y) + f.rect.h > maskH_) {
                        damage = Format("damaged: banner %d lies outside the picture", {b});
                        break;
                    }
                    if (int64_t(columns) != f.rect.w) {
                        damage = Format("damaged: banner %d has %d columns for %d pixels", {b, columns, f.rect.w});
                        break;
                    }
                    for (uint32_t c = 0; c < columns && !early && damage.empty(); c++) {
                        tSignColumn col;
                        col.edge[0].firstRow = int32_t(take(4));
                        col.edge[1].firstRow = int32_t(take(4));
                        uint32_t n0 = take(4), n1 = take(4);
                        for (int e = 0; e < 2 && !early; e++) {
                            uint32_t n = e == 0 ? n0 : n1;
                            int32_t first = col.edge[e].firstRow;
                            // This also bounds n by the banner's height before the loop trusts it.
                            // For rows 100 to 139, a first row of 130 may have 10 covers but not
                            // 11.
                            if (first < f.rect.y || int64_t(first) + n > int64_t(f.rect.y) + f.rect.h) {
                                damage = Format("damaged: banner %d column %d runs past its rows", {b, c});
                                break;
                            }
                            for (uint32_t i = 0; i < n && !early; i++) {
                                uint32_t v = take(1);
                                if (v > 64) damage = Format("damaged: banner %d column %d covers past 64", {b, c});
                                col.edge[e].cover.push_back(uint8_t(v));
                            }
                        }
                        f.columns.push_back(std::move(col));
                    }
                    fields.push_back(std::move(f));
                }
                if (damage.empty() && early) damage = "damaged: the banners' table ends early";
                // Bytes left over mean that the counts and the table disagree, which is as much
                // damage as a table that ends early.
                if (damage.empty() && at != table.size())
                    damage = Format("damaged: the banners' table is %d bytes, its fields take %d",
                                    {bannerBytes, uint64_t(at)});
            }
        }
    } catch (const Exception& e) {
        damage = "damaged: " + e.Message();
    }
    if (!damage.empty()) {
        RefuseTables(path, damage);
        return false;
    }
    // From here nothing can refuse the file any more, so the track's own state may change.
    std::memcpy(cells_, marks.data(), marks.size());
    if (level_) signs_.SetFields(*level_, std::move(fields));
    return true;
}

// Goes on from rowsDone_ and returns true once the last row is checked. An id above
// kHighestTerrain is an error that names its place, since the terrain queries use the map's bytes
// without a test.
bool tRaceTrack::CheckTerrainRows(int32_t rows) {
    uint64_t t0 = Cycles();
    int32_t end = std::min(terrainH_, rowsDone_ + rows);
    for (int32_t y = rowsDone_; y < end; y++) {
        const uint8_t* row = terrain_->Row(y);
        int32_t x = 0;
        bool bad = false;
        // Tests four ids at a time; the bytes that do not fill a group of four are looked at one
        // by one below.
        for (; x + 4 <= terrainW_; x += 4) {
            uint32_t v;
            // Copied because the row's address need not be a multiple of 4.
            std::memcpy(&v, row + x, 4);
            if (TerrainDwordBad(v)) {
                bad = true;
                break;
            }
        }
        if (bad || x < terrainW_)
            for (int32_t i = bad ? x : x; i < terrainW_; i++)
                if (row[i] > kHighestTerrain)
                    ErrorF("%st.p37: terrain id %d at %d,%d, the highest is %d",
                           {base_, int32_t(row[i]), i, y, kHighestTerrain});
    }
    rowsDone_ = end;
    terrainCycles_ += Cycles() - t0;
    return rowsDone_ >= terrainH_;
}

// Needs the level and fixed props from ReadLevel, and the height map for the canopy. It has to run
// before the picture stage, which paints the banners into the fields set here.
void tRaceTrack::BuildParts() {
    static const tLevel kNoLevel;
    const tLevel& level = level_ ? *level_ : kNoLevel;
    // Fields that ReadTables has set are kept as long as there is one for each of the level's
    // banners.
    if (!tablesRead_ || signs_.Count() != static_cast<int32_t>(level.banners.size())) signs_.Build(level);
    LoadMark("    sign fields");
    LoadMark("    level");
    route_ = tTrackRoute(level);
    LoadMark("    route");
    fences_ = FencesFromLevel(level);
    // The fences come first because SolidsFromLevel flags the faces and corners that meet them.
    solids_ = SolidsFromLevel(level, fixedProps_.get(), fences_.get());
    hazards_ = HazardsFromLevel(level);
    BuildCanopy();
    LoadMark("    fences, hazards and canopy");
}

// A tiled J37 picture: whole tile rows into the picture's rows, as many as the budget leaves
// time for (at least one a step).
bool tRaceTrack::DecodeTiledPictureStep(int32_t budgetMs) {
    if (!pictureSource_) {
        pictureSource_ = std::make_unique<tJ37Source>();
        pictureSource_->Open(*pictureStream_);
        tileRowsDone_ = 0;
    }
    const int32_t rows = pictureSource_->Header().TilesDown();
    // Counted from this call, so time used by earlier stages of the same Load does not shorten it.
    const double until = GetSec() + budgetMs / 1000.0;
    do {
        // The last tile row is cut to the picture's height, or the band would reach past the
        // picture into the terrain's part of the slot.
        const int32_t y = tileRowsDone_ * kJ37Tile, h = std::min(kJ37Tile, pictureH_ - y);
        // The band borrows the picture's own rows, so tiles are decoded into the slot without a
        // copy.
        auto band = tPage::CreateBorrow(pictureW_, h, picture_->Row(y));
        DecodeJ37Region(*pictureSource_, MakeRect(0, y, pictureW_, h), *band);
        tileRowsDone_++;
    } while (tileRowsDone_ < rows && (budgetMs == kUnlimitedBudget || GetSec() < until));
    return tileRowsDone_ >= rows;
}

// The first call opens a stream over the file's bytes and chooses a decoder; a tiled J37 gets none
// here and takes the branch that reads tile rows. What follows the decoding runs once, in the call
// that finishes it.
bool tRaceTrack::DecodePictureStep(int32_t budgetMs) {
    if (!pictureStream_) {
        pictureStream_ = std::make_unique<tMemoryStream>(file_, fileBytes_);
        if (!pictureIsJ37_) pictureDecoder_ = std::make_unique<tP37PageDecoder>(*pictureStream_, picture_.get());
        else if (!streamed_) pictureDecoder_ = std::make_unique<tJ37Decoder>(*pictureStream_, picture_.get());
    }
    if (pictureDecoder_ ? !pictureDecoder_->Step(budgetMs) : !DecodeTiledPictureStep(budgetMs)) return false;
    // The decoder and the source read from the stream, so the stream is released last.
    pictureDecoder_.reset();
    pictureSource_.reset();
    pictureStream_.reset();
    if (!pictureHasAlpha_) {
        // The mask is the picture's alpha: without one nothing stands on the ground.
        InfoF("track: %s has no mask: its J37 has no alpha", {picturePath_});
        // Alpha 0 makes MaskAt return 0 for each pixel, so MaskCovers finds nothing in front of a
        // point.
        for (size_t i = 0; i < picture_->PixelCount(); i++) picture_->pixels[i] &= 0x00FFFFFFu;
    }
    // The level's banners carry the track's name until the race paints them.
    signs_.SaveUnder(*picture_);
    if (level_) {
        std::string text = UpperCase(level_->displayName.empty() ? level_->name : level_->displayName);
        for (int32_t i = 0; i < signs_.Count(); i++) signs_.Paint(*picture_, i, text, nullptr);
    }
    return true;
}

// Sums up the mask in cells of 8x8 pixels: masked, some liquid, all liquid. Marks build up in
// cells_ itself, so a call may stop at any row and the next one goes on.
bool tRaceTrack::MarkCellRows(int32_t rows) {
    uint64_t t0 = Cycles();
    int32_t end = std::min(maskH_, rowsDone_ + rows);
    for (int32_t y = rowsDone_; y < end; y++) {
        const uint32_t* row = picture_->Row(y);
        uint8_t* cellRow = cells_ + size_t(y >> 3) * size_t(cellsAcross_);
        for (int32_t x = 0; x < maskW_; x++) {
            int32_t a = int32_t(row[x] >> 24);
            if (a == 0) continue;
            // A mask value a says that the pixel belongs to the ground a - 64 rows further down: a
            // pixel on row 200 with 84 stands over row 220. The layers' offset then leads to the
            // terrain map.
            int32_t gy = y + a - 64 - layersY_, gx = x - layersX_;
            bool liquid = gy >= 0 && gy < terrainH_ && gx >= 0 && gx < terrainW_ &&
                          TerrainIsLiquid(terrain_->Row(gy)[gx]);
            // cmScratch notes that the cell has a masked pixel that is not liquid; ground outside
            // the terrain map counts as such.
            cellRow[x >> 3] |= liquid ? (cmMasked | cmSomeLiquid) : (cmMasked | cmScratch);
        }
        // The cell's last row, or the picture's, is where its pixels are complete. Some liquid
        // without cmScratch means all liquid, and the helper bit is then cleared so that it does
        // not reach readers of the marks.
        if ((y & 7) == 7 || y == maskH_ - 1)
            for (int32_t c = 0; c < cellsAcross_; c++) {
                uint8_t& m = cellRow[c];
                if ((m & cmSomeLiquid) && !(m & cmScratch)) m |= cmAllLiquid;
                m &= uint8_t(~cmScratch);
            }
    }
    rowsDone_ = end;
    cellCycles_ += Cycles() - t0;
    return rowsDone_ >= maskH_;
}

void tRaceTrack::CheckLayers() {
    // A bounded track maps picture and layers pixel for pixel, so the sizes must be equal. A
    // vignette has offsets between them, and there only heights and terrain must agree. Kept
    // heights are checked here against a terrain map that may have been replaced.
    if (bounded_) {
        if (terrain_->width != maskW_ || terrain_->height != maskH_) Error("TerrainMap dims do not match background");
        if (!heights_ || heights_->width != maskW_ || heights_->height != maskH_)
            Error("HeightMap dims do not match background");
        if (picture_ && (picture_->width != maskW_ || picture_->height != maskH_))
            Error("Mask dims do not match background");
    } else if (!heights_ || heights_->width != terrain_->width || heights_->height != terrain_->height) {
        Error("HeightMap dims do not match background");
    }
    LoadMark("    layers checked");
}

// Call it until it returns true. With a budget it returns false after the costlier stages to leave
// the frame; with kUnlimitedBudget it runs through to the end. More calls after that do nothing.
bool tRaceTrack::Load(int32_t budgetMs) {
    if (loaded_) return true;
    if (!maps_) Error("track " + name_ + ": measure the vignette before loading it");
    bool unlimited = budgetMs == kUnlimitedBudget;
    double until = GetSec() + budgetMs / 1000.0;
    for (;;) {
        switch (stage_) {
            case tsAssets:
                if (!StepAssets(budgetMs, until)) return false;
                TakePages();
                stage_ = tsLevel;
                // TakePages has just copied whole maps, so a budgeted call stops here and does not
                // add the level to the same frame.
                if (!unlimited) return false;
                break;
            case tsLevel:
                ReadLevel();
                stage_ = tsTables;
                break;
            case tsTables:
                // Tables that were read take the place of both the terrain check and the cell
                // marking.
                if (!vignette_ && ReadTables()) {
                    tablesRead_ = true;
                    LoadMark("    tables read");
                }
                // CheckTerrainRows and MarkCellRows share this counter, so it is set back before
                // each of them.
                rowsDone_ = 0;
                stage_ = tablesRead_ ? tsParts : tsTerrain;
                break;
            case tsTerrain:
                if (!CheckTerrainRows(unlimited ? terrainH_ : kRowsPerStep)) return false;
                InfoF("track: terrain ids checked in %d cycles", {terrainCycles_});
                LoadMark("    terrain ids checked");
                stage_ = tsParts;
                if (!unlimited) return false;
                break;
            case tsParts:
                BuildParts();
                stage_ = tsPicture;
                if (streamed_ && !unlimited) return false;
                break;
            case tsPicture:
                // A headless track has no picture to decode and, below, no mask to mark cells
                // from.
                if (!headless_ && !DecodePictureStep(budgetMs)) return false;
                rowsDone_ = 0;
                stage_ = tablesRead_ || headless_ ? tsLayers : tsCells;
                break;
            case tsCells:
                if (!MarkCellRows(unlimited ? maskH_ : kRowsPerStep)) return false;
                InfoF("track: cells marked in %d cycles", {cellCycles_});
                LoadMark("    cells marked");
                stage_ = tsLayers;
                if (!unlimited) return false;
                break;
            case tsLayers:
                CheckLayers();
                // The asset pointers point into this list, so they are cleared along with it.
                maps_.reset();
                heightsAsset_ = terrainAsset_ = lightAsset_ = nullptr;
                stage_ = tsDone;
                loaded_ = true;
                return true;
            default:
                return loaded_;
        }
    }
}

// ---- queries ----

[[gnu::always_inline]] inline void tRaceTrack::MapPos(const V3D& p, int32_t& gx, int32_t& gy) const {
    // Map position in 1/256 of a pixel; z plays no part. Rounding comes before the whole-number
    // origin is subtracted, so a vignette samples at the same fractions as the full map.
    gx = RoundToInt(p.x * gView.c00 + p.y * gView.c01) - mapOriginX_;
    gy = RoundToInt(p.x * gView.c10 + p.y * gView.c11) - mapOriginY_;
}

bool tRaceTrack::NearestCell(const V3D& p, int32_t& cx, int32_t& cy) const {
    int32_t gx, gy;
    MapPos(p, gx, gy);
    // Adds half a cell and shifts: positions -128 to 127 fall in cell 0, and -129 gives -1, off
    // the map.
    cx = (gx + 128) >> 8;
    cy = (gy + 128) >> 8;
    return cx >= 0 && cy >= 0 && cx < terrainW_ && cy < terrainH_;
}

// Blends the four samples round a position; the result is height steps * 65536 with zero added.
// Samples 10 and 20 above 30 and 40, at fx = 128 and fy = 64, give 20 * 65536. Needs heights_,
// which its callers test.
[[gnu::always_inline]] inline int32_t tRaceTrack::SampleV(int32_t gx, int32_t gy) const {
    const tPage8& h = *heights_;
    // Left of and above the map the edge samples go on; past the right and bottom edges the -256
    // below takes over.
    if (gx < 0) gx = 0;
    if (gy < 0) gy = 0;
    int32_t cx = gx >> 8, fx = gx & 255, cy = gy >> 8, fy = gy & 255;
    int32_t w = h.width, ht = h.height;
    if (cx + 1 < w && cy + 1 < ht) {
        const uint8_t* r0 = h.pixels + ptrdiff_t(cy) * h.pitch + cx;
        const uint8_t* r1 = r0 + h.pitch;
        int32_t top = (r0[1] - r0[0]) * fx + r0[0] * 256;
        int32_t bottom = (r1[1] - r1[0]) * fx + r1[0] * 256;
        return (bottom - top) * fy + top * 256 + zero65536_;
    }
    // The slow path for a position whose neighbours reach past the map. A missing sample counts as
    // -256 steps, so the ground falls away there, to z = 42.7 once all four are missing.
    auto s = [&](int32_t x, int32_t y) { return x < w && y < ht ? int32_t(h.pixels[ptrdiff_t(y) * h.pitch + x]) + zero_ : -256; };
    return s(cx, cy) * (256 - fx) * (256 - fy) + s(cx + 1, cy) * fx * (256 - fy) + s(cx, cy + 1) * (256 - fx) * fy +
           s(cx + 1, cy + 1) * fx * fy;
}

// The sign turns, since higher ground has smaller z. Points off the map still get a value from
// SampleV's edge rules; TryHeightAt is the one that tells them apart.
float tRaceTrack::HeightAtWorld(const V3D& p) const {
    if (!heights_) return 0;
    int32_t gx, gy;
    MapPos(p, gx, gy);
    return -float(SampleV(gx, gy)) / kHeightDivisor;
}

int32_t tRaceTrack::TerrainAtWorld(const V3D& p) const {
    int32_t cx, cy;
    // Off the map the ground counts as dirt, so callers get a valid id for any point.
    if (!NearestCell(p, cx, cy)) return terDirt;
    return terrain_->pixels[ptrdiff_t(cy) * terrain_->pitch + cx];
}

tTerrainRecord tRaceTrack::TerrainRecordAtWorld(const V3D& p) const { return TerrainRecord(TerrainAtWorld(p)); }

bool tRaceTrack::RoadAt(const V3D& p) const { return TerrainRecord(TerrainAtWorld(p)).road; }

// One conversion serves both lookups. The terrain is that of the nearest cell and the height is
// blended; off the map it gives dirt, 0 and false.
bool tRaceTrack::HeightAndTerrainAt(const V3D& p, int32_t& terrain, float& z) const {
    int32_t gx, gy;
    MapPos(p, gx, gy);
    int32_t cx = (gx + 128) >> 8, cy = (gy + 128) >> 8;
    if (!heights_ || cx < 0 || cy < 0 || cx >= terrainW_ || cy >= terrainH_) {
        terrain = terDirt;
        z = 0;
        return false;
    }
    terrain = terrain_->pixels[ptrdiff_t(cy) * terrain_->pitch + cx];
    z = -float(SampleV(gx, gy)) / kHeightDivisor;
    return true;
}

bool tRaceTrack::TryHeightAt(const V3D& p, float& z) const {
    z = 0;
    if (!heights_) return false;
    int32_t gx, gy;
    MapPos(p, gx, gy);
    // Tests the cell the position lies in, not the nearest one: at gx = -100 this fails, while
    // NearestCell still finds cell 0.
    if (gx < 0 || gy < 0 || (gx >> 8) >= heights_->width || (gy >> 8) >= heights_->height) return false;
    z = -float(SampleV(gx, gy)) / kHeightDivisor;
    return true;
}

bool tRaceTrack::OnTerrainMap(const V3D& p) const {
    int32_t cx, cy;
    return NearestCell(p, cx, cy);
}

// Returns the slope, not a unit normal: dz/dx in x and dz/dy in y, from heights d to either side
// of the point. Without heights, or for d of 0 or less, the slope is zero.
V3D tRaceTrack::NormalAt(const V3D& p, float d) const {
    if (!heights_ || d <= 0) return V3D();
    int32_t gx, gy;
    MapPos(p, gx, gy);
    // A world step turned into map units: d = 4 along x is (724, 362), and along y it is (-724,
    // 362).
    int32_t xx = RoundToInt(d * gView.c00), xy = RoundToInt(d * gView.c10);
    int32_t yx = RoundToInt(d * gView.c01), yy = RoundToInt(d * gView.c11);
    auto z = [&](int32_t x, int32_t y) { return -float(SampleV(x, y)) / kHeightDivisor; };
    float dzdx = (z(gx + xx, gy + xy) - z(gx - xx, gy - xy)) * 0.5f / d;
    float dzdy = (z(gx + yx, gy + yy) - z(gx - yx, gy - yy)) * 0.5f / d;
    return MakeV3D(dzdx, dzdy, 0, 0);
}

// Gives the height and the exact slope of the blended surface in the point's own cell, where
// NormalAt takes an average over a distance. Both are 0 without heights.
void tRaceTrack::GroundPlaneAt(const V3D& p, float& z, V3D& slope) const {
    slope = V3D();
    z = 0;
    if (!heights_) return;
    int32_t gx, gy;
    MapPos(p, gx, gy);
    z = -float(SampleV(gx, gy)) / kHeightDivisor;
    const tPage8& h = *heights_;
    int32_t cgx = std::max(gx, 0), cgy = std::max(gy, 0);
    int32_t cx = cgx >> 8, fx = cgx & 255, cy = cgy >> 8, fy = cgy & 255;
    // Must follow the same edge rule as SampleV, or slope and height would disagree at the map's
    // border.
    auto s = [&](int32_t x, int32_t y) {
        return x < h.width && y < h.height ? int32_t(h.pixels[ptrdiff_t(y) * h.pitch + x]) + zero_ : -256;
    };
    int32_t s00 = s(cx, cy), s10 = s(cx + 1, cy), s01 = s(cx, cy + 1), s11 = s(cx + 1, cy + 1);
    // The derivatives of the blend: the difference across the cell, weighted by how near each of
    // the two sides is.
    float dvdx = float((s10 - s00) * (256 - fy) + (s11 - s01) * fy);
    float dvdy = float((s01 - s00) * (256 - fx) + (s11 - s10) * fx);
    // z per map unit, then through the map coefficients into world units.
    float dzdgx = gx < 0 ? 0 : -dvdx / kHeightDivisor, dzdgy = gy < 0 ? 0 : -dvdy / kHeightDivisor;
    slope.x = dzdgx * gView.c00 + dzdgy * gView.c10;
    slope.y = dzdgx * gView.c01 + dzdgy * gView.c11;
}

// Signed distance in whole world units to a border 8 cells inside the map, negative within it,
// with the unit direction outwards. A track without bounds returns -1e30, which is far inside.
float tRaceTrack::DistanceToEdge(const V3D& p, float& dirX, float& dirY) const {
    dirX = dirY = 0;
    if (vignette_ || !bounded_) return -1e30f;
    int32_t w = heights_ ? heights_->width : terrainW_, h = heights_ ? heights_->height : terrainH_;
    float gx = p.x * gView.c00 + p.y * gView.c01 - float(mapOriginX_);
    float gy = p.x * gView.c10 + p.y * gView.c11 - float(mapOriginY_);
    // How far the point is past the left, right, top and bottom borders; 2048 is 8 cells of 256.
    // At gx = 1024 the first is 1024 / 256 = 4 units.
    float v[4] = {(2048 - gx) * gView.r0, (gx - float(w - 9) * 256) * gView.r0, (2048 - gy) * gView.r1,
                  (gy - float(h - 9) * 256) * gView.r1};
    int best = 0;
    // The largest value is the border passed furthest or, inside, the nearest one. Odd entries
    // face along the map axis and even ones against it.
    for (int i = 1; i < 4; i++)
        if (v[i] > v[best]) best = i;
    float rx = best < 2 ? gView.c00 * gView.r0 : gView.c10 * gView.r1;
    float ry = best < 2 ? gView.c01 * gView.r0 : gView.c11 * gView.r1;
    float sign = (best & 1) ? 1.0f : -1.0f;
    dirX = sign * rx;
    dirY = sign * ry;
    return std::nearbyint(v[best]);
}

tPoint tRaceTrack::ProjectToPicture(const V3D& p) const {
    tPoint out;
    ProjectToPicture(p, out);
    return out;
}

void tRaceTrack::ProjectToPicture(const V3D& p, tPoint& out) const {
    V3D v = ViewProject(p);
    // The view's offset is taken off, so in a vignette the result counts from its own top left
    // corner.
    out.x = RoundToInt(v.x) - viewX_;
    out.y = RoundToInt(v.y) - viewY_;
}

uint8_t tRaceTrack::MaskAt(int32_t x, int32_t y) const {
    // Outside the picture, or without one, the mask is 0, the value for bare ground.
    if (!picture_ || x < 0 || y < 0 || x >= maskW_ || y >= maskH_) return 0;
    return static_cast<uint8_t>(picture_->Row(y)[x] >> 24);
}

// Compares the picture's depth at the point's pixel with the depth that the point itself would
// have there.
bool tRaceTrack::MaskCovers(const V3D& p) const {
    tPoint at = ProjectToPicture(p);
    tPoint ground = ProjectToPicture(MakeV3D(p.x, p.y, 0));
    // The rows between the point and its spot on the ground, plus 64. At z = -20 that is about 17
    // rows, so a mask of 81 or more covers it. The lower bound of 1 keeps bare ground, mask 0,
    // from covering points below the ground.
    int32_t need = std::clamp(ground.y - at.y + 64, 1, 255);
    return MaskAt(at.x, at.y) >= need;
}

RGBA tRaceTrack::LightColour(int32_t x, int32_t y, RGBA colour) const {
    if (!lit_ || !light_) return colour;
    // A light pixel spans 2x2 picture pixels, counted from the full track's picture and then
    // shifted to where this light map begins.
    int32_t lx = ((x + viewX_) >> 1) - lightX_, ly = ((y + viewY_) >> 1) - lightY_;
    if (lx < 0 || ly < 0 || lx >= light_->width || ly >= light_->height) return colour;
    uint32_t l = light_->Row(ly)[lx];
    // 128 is full colour: less darkens and more brightens, held at 255. Light 192 turns 100 into
    // 150.
    if (l == 128) return colour;
    colour.r = uint8_t(std::min<uint32_t>(255, (colour.r * l) >> 7));
    colour.g = uint8_t(std::min<uint32_t>(255, (colour.g * l) >> 7));
    colour.b = uint8_t(std::min<uint32_t>(255, (colour.b * l) >> 7));
    return colour;
}

// Undoes LightColour for a colour taken from the lit picture: 150 at light 192 gives 100 again.
// Values that were cut off at 255 cannot be won back, and rounding may lose a step.
RGBA tRaceTrack::RemoveLight(int32_t x, int32_t y, RGBA colour) const {
    if (!lit_ || !light_) return colour;
    int32_t lx = ((x + viewX_) >> 1) - lightX_, ly = ((y + viewY_) >> 1) - lightY_;
    if (lx < 0 || ly < 0 || lx >= light_->width || ly >= light_->height) return colour;
    uint32_t l = light_->Row(ly)[lx];
    // Light 0 leaves nothing to divide by, so the colour stays as it is.
    if (l == 0 || l == 128) return colour;
    colour.r = uint8_t(std::min<uint32_t>(255, colour.r * 128u / l));
    colour.g = uint8_t(std::min<uint32_t>(255, colour.g * 128u / l));
    colour.b = uint8_t(std::min<uint32_t>(255, colour.b * 128u / l));
    return colour;
}

// Looks along the point's picture column for a pixel whose mask leads back to the point's own
// ground row. At k rows up that mask is k + 64: 77 found 13 rows up gives z of about -15.
bool tRaceTrack::LiquidSurfaceAt(const V3D& p, float& z) const {
    z = 0;
    tPoint s = ProjectToPicture(MakeV3D(p.x, p.y, 0));
    // Searches from 16 rows below to 32 above, cut to rows inside the picture. The lowest surface
    // comes first and wins.
    int32_t from = std::max(s.y - maskH_ + 1, -16), to = std::min(s.y, 32);
    for (int32_t k = from; k <= to; k++)
        if (MaskAt(s.x, s.y - k) == k + 64) {
            z = -float(k) / kRowsPerUnit;
            return true;
        }
    return false;
}

bool tRaceTrack::InWaterAt(const V3D& p, float& z) const {
    z = 0;
    // The terrain test comes first and spares the column search on dry ground. Where it fails z
    // stays 0, and the surface is sought only where the map says water.
    return TerrainAtWorld(p) == terWater && LiquidSurfaceAt(p, z);
}

bool tRaceTrack::InSandAt(const V3D& p, float& z) const {
    z = 0;
    return TerrainAtWorld(p) == terSand && LiquidSurfaceAt(p, z);
}

bool tRaceTrack::InLiquidAt(const V3D& p, float& z) const {
    z = 0;
    return TerrainIsLiquid(TerrainAtWorld(p)) && LiquidSurfaceAt(p, z);
}

// In a full track an id is its own index. A vignette holds a chosen list, so the id's first place
// in it is returned, or -1 if it is not there.
int32_t tRaceTrack::PropsLookup(int32_t propId) const {
    if (!vignette_) return propId;
    for (size_t i = 0; i < props_.size(); i++)
        if (props_[i] == propId) return static_cast<int32_t>(i);
    return -1;
}

void tRaceTrack::BuildCanopy() const {
    // The canopy takes its heights from this track, so the height map must be in place before the
    // build.
    canopy_.Build(level_.get(), [this](float x, float y) { return HeightAtWorld(MakeV3D(x, y, 0)); });
}

const tCanopyGrid& tRaceTrack::Canopy() const {
    // Load has normally built it in BuildParts; a call before that builds it here, so the first
    // call can be slow.
    if (!canopy_.Built()) BuildCanopy();
    return canopy_;
}

void tRaceTrack::PaintSignText(int32_t banner, const std::string& text, const std::vector<RGBA>* colours) {
    // A headless track has no picture, and neither has one whose files are still loading.
    if (!picture_) return;
    // The ground is saved before painting, as in DecodePictureStep, so that text does not go down
    // ahead of it.
    signs_.SaveUnder(*picture_);
    signs_.Paint(*picture_, banner, text, colours);
}
