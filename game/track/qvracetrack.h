// A race track (or a title vignette cut from one): a picture of a landscape pre-rendered through
// the game's one fixed oblique view, with three byte maps over the same picture plane (heights,
// terrain kinds, half-resolution light), the parsed level and the parts built from it. It loads
// in time-budgeted steps and answers the ground queries of the simulation and the renderer.
//
// The view: a 45-degree turn about the vertical, then 60 degrees of tilt. World z grows
// downward; a height byte h lies at z = -(h + zero) / 6. The ground maps are indexed by the
// picture pixel of the ground point at z = 0, in 8.8 fixed point (map position = the upper-left
// 2x2 block of the view times 256).
//
// The picture's alpha is depth: 64 + the height in picture rows of the drawn surface above its
// own ground point, 0 where nothing stands.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vechunk.h"
#include "engine/core/vemaths.h"
#include "engine/core/veutils.h"
#include "engine/resources/veassets.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"
#include "engine/video/vej37.h"
#include "engine/video/vep37.h"
#include "game/track/qvcanopy.h"
#include "game/track/qvlevel.h"
#include "game/track/qvlevelparts.h"
#include "game/track/qvterraintypes.h"
#include "game/track/qvtrackroute.h"
#include "game/track/qvtracksigns.h"

inline constexpr int32_t kUnlimitedBudget = 2147483647;
inline constexpr int32_t kTrackCell = 8;                  // picture pixels a side of a cell
inline constexpr int32_t kTrackMaxSide = 16384;
inline constexpr int32_t kTrackChunk = 128;
inline constexpr int32_t kTrackMaxChunks = 100;
inline constexpr int32_t kZeroLimit = 8192;
inline constexpr uint32_t kSlotPictureFileShare = 65536;  // of a slot block given by the caller
inline constexpr int32_t kTablesVersion = 2;

// Cell mark bits.
enum : uint8_t { cmMasked = 1, cmSomeLiquid = 2, cmAllLiquid = 4, cmScratch = 8 };

// The view transform shared by every track, set when qvRaceTrack starts.
struct tTrackView {
    double rows[3][3] = {};  // picture x, picture y, depth; columns x, y, z
    float c00 = 0, c01 = 0, c10 = 0, c11 = 0;  // the map coefficients (2x2 block x 256)
    float r0 = 0, r1 = 0;                      // reciprocal lengths of the two map rows
};
const tTrackView& TrackView();
// Picture x, picture y and depth of a world point (unrounded).
V3D ViewProject(const V3D& p);
// The world point (z = 0) whose ground lies at the picture pixel (x, y).
V3D GroundAtPicture(float x, float y);

class tRaceTrack {
public:
    // A race track at base ("tracks\<name>"): reads the picture's header and refuses a picture
    // that breaks the size rules, lays out the slot memory (the caller's block, else one of its
    // own) and prepares the maps. A headless track loads no picture and no light map.
    tRaceTrack(const std::string& base, uint8_t* slot, uint32_t slotSize, bool timing, bool headless = false);
    // A vignette at base ("title\<name>\v"); its preparation runs through Measure.
    static std::unique_ptr<tRaceTrack> CreateVignette(const std::string& base);
    // A new track in the old one's slot that keeps the old height and light maps.
    static std::unique_ptr<tRaceTrack> RecreateInPlace(std::unique_ptr<tRaceTrack> old);
    ~tRaceTrack();
    tRaceTrack(const tRaceTrack&) = delete;
    tRaceTrack& operator=(const tRaceTrack&) = delete;

    // Vignettes: one preparation step a call, true when all six are done.
    bool Measure(int64_t limitBytes);
    bool Measured() const { return measureStep_ >= 6; }
    // A measured vignette's maps laid out in the caller's block (the track memory's), ready to load.
    void GiveBlock(uint8_t* block, uint32_t size);
    // One load step within the budget (kUnlimitedBudget: the whole load); true once loaded.
    bool Load(int32_t budgetMs);
    float Progress() const;
    bool Loaded() const { return loaded_; }

    // ---- ground queries (world points) ----
    float HeightAtWorld(const V3D& p) const;
    int32_t TerrainAtWorld(const V3D& p) const;
    tTerrainRecord TerrainRecordAtWorld(const V3D& p) const;
    bool RoadAt(const V3D& p) const;
    bool HeightAndTerrainAt(const V3D& p, int32_t& terrain, float& z) const;
    bool TryHeightAt(const V3D& p, float& z) const;
    bool OnTerrainMap(const V3D& p) const;
    V3D NormalAt(const V3D& p, float d) const;
    void GroundPlaneAt(const V3D& p, float& z, V3D& slope) const;
    float DistanceToEdge(const V3D& p, float& dirX, float& dirY) const;
    tPoint ProjectToPicture(const V3D& p) const;
    void ProjectToPicture(const V3D& p, tPoint& out) const;
    uint8_t MaskAt(int32_t x, int32_t y) const;
    bool MaskCovers(const V3D& p) const;
    RGBA LightColour(int32_t x, int32_t y, RGBA colour) const;
    RGBA RemoveLight(int32_t x, int32_t y, RGBA colour) const;
    bool LiquidSurfaceAt(const V3D& p, float& z) const;
    bool InWaterAt(const V3D& p, float& z) const;
    bool InSandAt(const V3D& p, float& z) const;
    bool InLiquidAt(const V3D& p, float& z) const;
    // A race track: the id; a vignette: its place in the vignette's props list, -1 when absent.
    int32_t PropsLookup(int32_t propId) const;

    // ---- signs ----
    // The banner the race paints its lap and finish signs on (-1 without banners).
    int32_t SignCloth() const { return signs_.Count() > 0 ? 0 : -1; }
    void PaintSignText(int32_t banner, const std::string& text, const std::vector<RGBA>* colours = nullptr);
    const tSignTables& Signs() const { return signs_; }

    // ---- what it holds ----
    const std::string& BasePath() const { return base_; }
    const std::string& Name() const { return name_; }
    const tLevel* Level() const { return level_.get(); }
    const tTrackRoute& Route() const { return route_; }
    const tFences& Fences() const { return *fences_; }
    const tFixedProps& FixedProps() const { return *fixedProps_; }
    const tHazards& Hazards() const { return *hazards_; }
    const tSolids& Solids() const { return *solids_; }
    const tCanopyGrid& Canopy() const;
    tPage8* Heights() const { return heights_.get(); }
    tPage8* Terrain() const { return terrain_.get(); }
    tPage8* Light() const { return light_.get(); }
    tPage* Picture() const { return picture_.get(); }
    int32_t Zero() const { return zero_; }
    // Where the ground maps sit on the picture: map cell (c, r) is picture pixel (c + x, r + y) at z = 0.
    int32_t LayersX() const { return layersX_; }
    int32_t LayersY() const { return layersY_; }
    int32_t MaskWidth() const { return maskW_; }
    int32_t MaskHeight() const { return maskH_; }
    int32_t CellsAcross() const { return cellsAcross_; }
    int32_t CellsDown() const { return cellsDown_; }
    uint8_t CellMark(int32_t cx, int32_t cy) const { return cells_[size_t(cy) * size_t(cellsAcross_) + size_t(cx)]; }
    bool IsVignette() const { return vignette_; }
    bool TablesRead() const { return tablesRead_; }
    bool Headless() const { return headless_; }
    // The vignette's race track, a confined path under "tracks".
    const std::string& VignetteTrack() const { return vignetteTrack_; }
    uint32_t SlotSize() const { return slotSize_; }
    bool OwnsSlot() const { return ownSlot_ != nullptr; }
    uint64_t TerrainCheckCycles() const { return terrainCycles_; }
    uint64_t CellMarkCycles() const { return cellCycles_; }

private:
    tRaceTrack() = default;
    void Prepare();
    void LayOutSlot();
    void CheckPictureSize(int32_t w, int32_t h) const;
    // The level's trees with their feet on this track's ground.
    void BuildCanopy() const;
    void ReadVignetteIni();
    bool StepAssets(int32_t budgetMs, double until);
    void TakePages();
    void ReadLevel();
    bool ReadTables();
    bool CheckTerrainRows(int32_t rows);
    void BuildParts();
    bool DecodePictureStep(int32_t budgetMs);
    bool DecodeTiledPictureStep(int32_t budgetMs);
    void ReadPictureSize();
    bool MarkCellRows(int32_t rows);
    void CheckLayers();
    void RefuseTables(const std::string& file, const std::string& reason) const;
    // The bilinear sampler on map position gx, gy (8.8).
    int32_t SampleV(int32_t gx, int32_t gy) const;
    void MapPos(const V3D& p, int32_t& gx, int32_t& gy) const;
    bool NearestCell(const V3D& p, int32_t& cx, int32_t& cy) const;

    std::string base_;
    std::string name_;
    std::string picturePath_;
    bool pictureIsJ37_ = false;
    bool pictureHasAlpha_ = true;

    std::unique_ptr<tPage8> heights_;
    std::unique_ptr<tPage8> terrain_;
    std::unique_ptr<tPage8> light_;
    std::unique_ptr<tPage> picture_;
    int32_t layersX_ = 0, layersY_ = 0;
    int32_t mapOriginX_ = 0, mapOriginY_ = 0;  // layers x 256
    int32_t viewX_ = 0, viewY_ = 0;
    V3D viewWorld_;
    int32_t lightX_ = 0, lightY_ = 0;
    int32_t zero_ = 0;
    int32_t zero65536_ = 0;

    int32_t cellsAcross_ = 0, cellsDown_ = 0;
    uint8_t* cells_ = nullptr;      // cell marks
    uint8_t* residency_ = nullptr;  // non-zero: the cell's pixels come through the tile fetcher
    int32_t maskW_ = 0, maskH_ = 0;

    tSignTables signs_;
    std::unique_ptr<tLevel> level_;
    tTrackRoute route_;
    std::unique_ptr<tFences> fences_;
    std::unique_ptr<tFixedProps> fixedProps_;
    std::unique_ptr<tHazards> hazards_;
    std::unique_ptr<tSolids> solids_;
    mutable tCanopyGrid canopy_;
    tInt32s props_;
    std::string vignetteTrack_;

    bool vignette_ = false;
    bool bounded_ = true;
    bool streamed_ = false;
    bool tablesRead_ = false;
    bool headless_ = false;
    bool timing_ = false;
    bool keepHeights_ = false;
    bool keepLight_ = false;
    bool lit_ = false;
    bool loaded_ = false;
    int32_t stage_ = 0;
    int32_t measureStep_ = 0;
    int32_t rowsDone_ = 0;

    // The slot memory: picture pixels, terrain map, cell tables, picture file, light map.
    uint8_t* slot_ = nullptr;
    uint32_t slotSize_ = 0;
    std::unique_ptr<uint8_t[]> ownSlot_;
    uint32_t pictureBytes_ = 0, terrainBytes_ = 0, cellBytes_ = 0, fileBytes_ = 0, lightBytes_ = 0;
    uint32_t fileShare_ = 0;
    int32_t pictureW_ = 0, pictureH_ = 0;
    int32_t terrainW_ = 0, terrainH_ = 0;
    int32_t lightW_ = 0, lightH_ = 0;
    std::unique_ptr<uint8_t[]> ownFile_;  // a picture file larger than its share of the slot
    uint8_t* file_ = nullptr;

    // The maps' assets while they load; the layers are taken from them when the list is done.
    std::unique_ptr<tAssetList> maps_;
    tLayer8Asset* heightsAsset_ = nullptr;
    tLayer8Asset* terrainAsset_ = nullptr;
    tLayer8Asset* lightAsset_ = nullptr;
    std::unique_ptr<tMemoryStream> pictureStream_;
    std::unique_ptr<tPageDecoder> pictureDecoder_;
    std::unique_ptr<tJ37Source> pictureSource_;  // a tiled J37, a tile row at a time
    int32_t tileRowsDone_ = 0;
    std::string lastAsset_;
    uint64_t terrainCycles_ = 0;
    uint64_t cellCycles_ = 0;
};

// The SWAR test of the terrain check: true when some byte of the dword is above 20.
inline bool TerrainDwordBad(uint32_t v) { return (((v & 0x7F7F7F7Fu) + 0x6B6B6B6Bu) | v) & 0x80808080u; }

// Unit start of qvRaceTrack: the view transform.
void InitRaceTrack();
