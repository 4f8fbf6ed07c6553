/*
 * Fills a test machine's scratch folder with track assets and brings the game's track units to a
 * known state on top of them. Files come either from the built sample assets, by copying, or from
 * byte maps that WriteTinyTrack encodes. The game then reads them by backslash paths relative to
 * that folder, so the files have to be in place before a loader is called. FlatTrack combines
 * these steps into a loaded track for stamp and projectile tests. The terrain table, garage,
 * projectiles and stamps are global, which is why the fixtures reset them.
 */
#include "support/trackfiles.h"

#include <filesystem>
#include <fstream>

#include "engine/core/vechunk.h"
#include "engine/core/vedebug.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"
#include "engine/video/vevgadriver.h"
#include "game/content/qvgarage.h"
#include "game/sim/qvgroundstamp.h"
#include "game/sim/qvprojectiles.h"
#include "game/sim/qvsimclock.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvterraintypes.h"
#include "support/simworld.h"
#include "tools/p37encoder.h"
#include "tools/racescene.h"

namespace fs = std::filesystem;

namespace testing_support {

// The TestMachine base is built first, so the scratch folder exists and the machine is installed
// before anything is copied or started.
SceneMachine::SceneMachine() {
    fs::path res(QUORVEX_RES), to(folder.path());
    // The garage reads through the asset folder, the track and terrain table from the current one.
    fs::create_directories(to / "res");
    for (const char* dir : {"data", "cars", "wheels"})
        fs::copy(res / dir, to / "res" / dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(res / "data", to / "data", fs::copy_options::recursive);
    fs::create_directories(to / "tracks");
    // rfind with position 0 matches at the start of the name alone, so this takes the files whose
    // names begin with track11.
    for (const auto& e : fs::directory_iterator(res / "tracks"))
        if (e.path().filename().string().rfind("track11", 0) == 0) fs::copy_file(e.path(), to / "tracks" / e.path().filename());
    tools::StartRaceSceneUnits();
}

// Runs before the base destructor, so the garage is cleared while the machine is still installed.
SceneMachine::~SceneMachine() { ClearGarage(); }

namespace {

// Makes the target folder and overwrites, so the helpers below can be called repeatedly on one
// machine. A missing source throws.
void Copy(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string Bytes(const tBytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// The table file is copied first because LoadTerrains reads it from the machine's current folder,
// after both units have been started.
void LoadSampleTerrains(TestMachine& tm) {
    Copy(fs::path(QUORVEX_RES) / "data" / "terrain.dat", fs::path(tm.folder.path()) / "data" / "terrain.dat");
    InitTerrainTypes();
    InitRaceTrack();
    LoadTerrains("data\\terrain.dat");
}

void InstallSampleTrack(TestMachine& tm, const std::string& name) {
    LoadSampleTerrains(tm);
    // All five files must exist for the named track. They are just put in place here; the test
    // constructs and loads the track itself.
    for (const char* suffix : {".lvl", "h.p37", "t.p37", "l.p37", ".p37"})
        Copy(fs::path(QUORVEX_RES) / "tracks" / (name + suffix), fs::path(tm.folder.path()) / "tracks" / (name + suffix));
}

void LoadSampleCars(TestMachine& tm) {
    for (const char* file : {"world.dat", "cars.dat"})
        Copy(fs::path(QUORVEX_RES) / "data" / file, fs::path(tm.folder.path()) / "data" / file);
    // Empties the garage first, so that cars of an earlier load do not mix with the sample ones.
    ClearGarage();
    LoadWorld("data\\world.dat");
    LoadCars("data\\cars.dat");
}

void InstallSampleProps(TestMachine& tm) {
    Copy(fs::path(QUORVEX_RES) / "data" / "props.dat", fs::path(tm.folder.path()) / "data" / "props.dat");
    // Not recursive: the props folder is expected to hold plain files, which Copy takes one by
    // one.
    for (const auto& e : fs::directory_iterator(fs::path(QUORVEX_RES) / "props"))
        Copy(e.path(), fs::path(tm.folder.path()) / "props" / e.path().filename());
}

// Encodes the maps of a tiny track and writes them under the names a track load looks for. A map
// that is not empty must hold width x height bytes, as no size is checked.
void WriteTinyTrack(TestMachine& tm, const tTinyTrack& t) {
    auto heights = tPage8::Create(t.width, t.height);
    auto terrain = tPage8::Create(t.width, t.height);
    auto picture = tPage::CreateCleared(t.width, t.height);
    for (int32_t y = 0; y < t.height; y++)
        for (int32_t x = 0; x < t.width; x++) {
            // Row by row: at width 8, the cell x = 3, y = 2 is byte 2 * 8 + 3 = 19.
            size_t i = size_t(y) * size_t(t.width) + size_t(x);
            heights->Row(y)[x] = t.heights.empty() ? 0 : t.heights[i];
            terrain->Row(y)[x] = t.terrain.empty() ? uint8_t(terGrass) : t.terrain[i];
            picture->Row(y)[x] = 0x40204020u;  // depth 64: every pixel stands on its own ground point
        }
    tMeta meta;
    // A test can pass its own meta text to see how a load treats other values; it then replaces
    // all four entries, and zero is not used.
    if (t.heightsMeta.empty()) {
        meta.Set("quantity", "height");
        meta.Set("unit", "world");
        meta.Set("scale", "6");
        meta.Set("zero", std::to_string(t.zero));
    } else {
        meta.ParseText(t.heightsMeta);
    }
    tP37EncodeOptions withMeta;
    // The options hold a pointer, so meta must stay alive until the heights are encoded.
    withMeta.meta = &meta;
    std::string base = "tracks/" + t.name;
    tm.folder.Write(base + "h.p37", Bytes(EncodeP37(*heights, withMeta)));
    tm.folder.Write(base + "t.p37", Bytes(EncodeP37(*terrain, tP37EncodeOptions{})));
    tm.folder.Write(base + ".p37", Bytes(EncodeP37(*picture, 32, tP37EncodeOptions{})));
    if (t.light) {
        // The light map has half the size, rounded up: a track 9 wide gets 5 columns.
        auto light = tPage8::Create((t.width + 1) / 2, (t.height + 1) / 2, 0, 128);
        tm.folder.Write(base + "l.p37", Bytes(EncodeP37(*light, tP37EncodeOptions{})));
    }
    if (!t.level.empty()) tm.folder.Write(base + ".lvl", t.level);
}

FlatTrack::FlatTrack(uint8_t terrain, const std::vector<uint8_t>& map) {
    LoadSimTables();
    InitRaceTrack();
    SetVideoDriver(nullptr);
    tTinyTrack t;
    t.width = t.height = kFlatSide;
    // A map of its own replaces the terrain argument entirely and needs 128 * 128 = 16384 bytes.
    t.terrain = map.empty() ? std::vector<uint8_t>(size_t(kFlatSide * kFlatSide), terrain) : map;
    WriteTinyTrack(tm, t);
    track = std::make_unique<tRaceTrack>("tracks\\tiny", nullptr, 0, false);
    // With an unlimited budget one call must finish the load; the resets that follow rely on a
    // complete track.
    if (!track->Load(kUnlimitedBudget)) Error("flat track: not loaded in one step");
    ResetProjectiles();
    ForgetStampShapes();
    ResetGroundStamps(track.get());
}

// The stamps are cleared while the track they were reset on still exists. Afterwards track is
// destroyed before tm, since members go in reverse order.
FlatTrack::~FlatTrack() {
    ClearGroundStamps();
    ResetProjectiles();
    Simulating = false;
}

// Column first in the arguments, row first in the page; neither is checked against 0 to 127.
uint8_t FlatTrack::At(int32_t c, int32_t r) const { return track->Terrain()->Row(r)[c]; }

int32_t FlatTrack::Count(uint8_t terrain) const {
    int32_t n = 0;
    for (int32_t r = 0; r < kFlatSide; r++)
        for (int32_t c = 0; c < kFlatSide; c++) n += At(c, r) == terrain ? 1 : 0;
    return n;
}

// Works because the tiny track's picture puts its pixels on their own ground points, so map cells
// and picture pixels share coordinates.
V3D FlatTrack::Cell(float c, float r) { return GroundAtPicture(c, r); }

void FlatTrack::Lay(uint8_t terrain, uint32_t seed, int32_t steps, int32_t start, float radius, float c, float r) {
    // As a race does at its load: the shape of this radius is made, whatever shapes an
    // earlier race or test left.
    PrepareStampShape(radius);
    V3D p = Cell(c, r);
    LayGroundStamp(track.get(), terrain, StampPainterFor(terrain), seed, steps, start, radius, p.x, p.y);
}

// The route is a square through (0,0), (100,0), (100,100) and (0,100), and its arrays and the
// line's offsets have four entries to match. The extra text follows a finished line, so it can
// open with a section header; a key without one would fall under [line].
std::string MinimalLevel(const std::string& extra) {
    return "[level]\r\nversion=3\r\ntrack=1.0\r\nname=\"tiny\"\r\ncols=1\r\nrows=1\r\ncell=8\r\nlaps=3\r\n"
           "[route]\r\nx=[0,100,100,0]\r\ny=[0,0,100,100]\r\nhalfwidth=[10,10,10,10]\r\n"
           "[line]\r\nskill=0\r\noffsets=[0,0,0,0]\r\n" +
           extra;
}

}  // namespace testing_support
