// The garage's definition files: what they hold, what they default, and each error they name.
#include "game/content/qvgarage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/core/vebits.h"
#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/video/vep37.h"
#include "game/shell/qvconfigfile.h"
#include "support/testmachine.h"
#include "tools/samplecars.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// The eight handling keys, a line each. The line numbers expected in BadCarFilesNameThePlace count
// on there being eight, so a key added here moves them.
const char* kHandling =
    "power = 380\npowerLow = 0\npowerMid = 0\nmass = 1\ngrip = 0.8\nairDrag = 25\nairDragFlying = 1\nturn = 2.9\n";

// The model takes the car's name. The extra lines come last in the [car] section and may give a
// key again, in which case the later value counts: wheel = slick replaces wheel = std.
std::string Car(const std::string& name, const std::string& extra = "") {
    return "[car]\nname = " + name + "\nmodel = " + name + "\nwheel = std\n" + kHandling + extra;
}

const std::string kWheel = "[wheel]\nname = std\nmodel = std\n";

// Changes the first match and returns the text as it was when there is none; a case built on a
// misspelt search text would then load without an error and fail its test.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// The garage is global, so it is emptied on both sides of a test. As TestMachine is the base
// class, it is up before the first ClearGarage and still stands during the last.
struct GarageMachine : TestMachine {
    GarageMachine() { ClearGarage(); }
    ~GarageMachine() { ClearGarage(); }
    // Writes the text below data/ and hands the same file to load by its engine path with a
    // backslash. The loader is a plain function pointer, so a lambda can be passed only if it
    // captures nothing.
    std::string Fails(const std::string& text, void (*load)(const std::string&), const std::string& name) {
        folder.Write("data/" + name, text);
        try {
            // Only the engine's general error is caught; another kind of exception leaves this
            // function and fails the test.
            load("data\\" + name);
        } catch (const tGeneralError& e) {
            return e.Message();
        }
        // Makes a load that wrongly succeeds show up as a mismatch with the expected message.
        return "(no error)";
    }
};

TEST(Garage, ReadsCarsWithTheirDefaults) {
    GarageMachine tm;
    // The file lists four cars, of which old is disabled and dropped while loading. That leaves
    // van, police and hatch at 0, 1 and 2, the places used below.
    tm.folder.Write("data/cars.dat",
                    "# the cars\n" + kWheel + "radius = 5\n\n" +
                        Car("van", "paint = body 3366cc trim FFFFFF\nstats = 3 2 5 1 4 4\nenginePitch = 1.25\n"
                                   "engine = enge2 enge6\nstate = enabled\nspecial = lob:sand\n") +
                        Car("police", "state = hidden\nspecial = siren\n") + Car("old", "state = disabled\n") +
                        Car("hatch", "length = 30\nspecial = oil\n") + "[grid]\nstart = hatch\n");
    LoadCars("data\\cars.dat");
    ASSERT_EQ(GarageCars().size(), 3u);
    EXPECT_EQ(GarageWheels()[0].radius, 5.0f);
    const tCarDef& van = GarageCars()[0];
    // The van gives neither length nor axles, so these are defaults; the hatch sets its own length
    // of 30.
    EXPECT_EQ(van.length, 32.0f);
    EXPECT_EQ(van.axleFront, -8.0f);
    ASSERT_EQ(van.paints[0].size(), 2u);
    EXPECT_EQ(van.paints[0][1].material, "trim");
    // Colours may be written in capitals and come back in small letters.
    EXPECT_EQ(RGBAToHex(van.paints[0][1].colour), "ffffff");
    EXPECT_EQ(RGBAToHex(van.paints[0][0].colour), "3366cc");
    EXPECT_EQ(van.stats[2], 5);
    // A single enginePitch serves the low loop and the high one alike.
    EXPECT_EQ(van.enginePitch[0], 1.25f);
    EXPECT_EQ(van.enginePitch[1], 1.25f);
    EXPECT_EQ(van.engineHigh, "enge6");
    // lob:sand is split into the special and its payload, each kept as a number.
    EXPECT_EQ(van.special, 5);
    EXPECT_EQ(van.specialPayload, 2);
    // The file's airDrag is divided by 10000: 25 becomes 0.0025.
    EXPECT_NEAR(van.handling.airDrag, 0.0025f, 1e-9);
    EXPECT_EQ(GarageCars()[2].length, 30.0f);
    EXPECT_EQ(GarageCars()[2].special, 2);  // "oil" alone is the oil splat
    // A disabled car cannot be found by name, whereas the hidden police car above holds its place
    // in the list.
    EXPECT_EQ(FindCar("old"), -1);
    EXPECT_EQ(LogRingText(LogLineCount() - 1), "garage: 3 cars (1 disabled left out), 1 wheels, 1 on the grid");
    ASSERT_EQ(GarageGrid().size(), 1u);
    EXPECT_EQ(GarageGrid()[0].car, "van");  // no grid: the first car alone

    // The choices: the game's order, hidden cars only once unlocked.
    EXPECT_EQ(CarChoices(), (std::vector<int32_t>{2, 0}));
    EXPECT_FALSE(UnlockCar("nosuch"));
    EXPECT_TRUE(UnlockCar("police"));
    EXPECT_EQ(LogRingText(LogLineCount() - 1), "garage: police unlocked");
    EXPECT_EQ(CarChoices(), (std::vector<int32_t>{2, 0, 1}));

    // An entry is car:paint:wheel, and the last two may be left out. Paint 12 is cut to 8, a paint
    // not given is 0, and the space before police is skipped.
    ApplyGridSwitch("van:12,hatch:2:std, police");
    ASSERT_EQ(GarageGrid().size(), 3u);
    EXPECT_EQ(GarageGrid()[0].paint, 8);
    EXPECT_EQ(GarageGrid()[0].wheel, "std");
    EXPECT_EQ(GarageGrid()[1].paint, 2);
    EXPECT_EQ(GarageGrid()[2].paint, 0);
    // A car or wheel the garage has not is the user's mistake, told with what there is.
    EXPECT_EQ(ErrorOf([] { ApplyGridSwitch("bus"); }), "--grid: no car \"bus\"; the cars are van, police, hatch");
    // ErrorOf compared the text; this asks for the type as well, which tells a user's mistake from
    // a general error.
    EXPECT_THROW(ApplyGridSwitch("bus"), tUserError);
    EXPECT_EQ(ErrorOf([] { ApplyGridSwitch("van:1:slick"); }), "--grid: no wheel \"slick\"; the wheels are std");
    EXPECT_EQ(GarageGrid().size(), 3u);  // the grid stays as it was
}

// Each row is a whole file with one mistake and the exact message it must give. Mistakes seen
// while reading name their line; those that need the finished file, such as a wheel that is not
// listed, name the file and the car.
TEST(Garage, BadCarFilesNameThePlace) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string ok = kWheel + Car("van");
    // A number outside a key's range is answered with that range, even one as large as 1e400. The
    // row with engineShimmer has 1e39, above the largest float of about 3.4e38, and is told that
    // the number is too large.
    const std::vector<Case> cases = {
        {ok + "[physics]\n", "data\\cars.dat line 16: [physics] is gone: world.dat holds what every car shares, and each [car] its own handling"},
        {ok + "[trailer]\n", "data\\cars.dat line 16: no section [trailer]"},
        {"speed = 3\n", "data\\cars.dat line 1: \"speed\" is outside any section"},
        {ok + "fast\n", "data\\cars.dat line 16: expected key=value"},
        {kWheel + "spokes = 5\n", "data\\cars.dat line 4: a wheel has no \"spokes\""},
        {ok + "speed = 3\n", "data\\cars.dat line 16: a car has no \"speed\""},
        {ok + "[grid]\nlaps = 3\n", "data\\cars.dat line 17: the grid has no \"laps\""},
        {ok + "length = long\n", "data\\cars.dat line 16: \"long\" is not a number"},
        {ok + "engineVolume = 1 2 3\n", "data\\cars.dat line 16: wanted 5 numbers, not \"1 2 3\""},
        {ok + "base = 12345\n", "data\\cars.dat line 16: colour \"12345\" is not rrggbb"},
        {ok + "paint = body\n", "data\\cars.dat line 16: paint is pairs of material and rrggbb"},
        {ok + "engine = a b c\n", "data\\cars.dat line 16: engine is one loop, or a low loop and a high one"},
        {ok + "engineBlend = 100\n", "data\\cars.dat line 16: engineBlend is the revs it starts at and ends at"},
        {ok + "engineBlend = 200 100\n", "data\\cars.dat line 16: engineBlend must end above where it starts"},
        {ok + "enginePitch = 1 2 3\n", "data\\cars.dat line 16: enginePitch is one factor, or the low loop's and the high's"},
        {ok + "engineTop = 1\n", "data\\cars.dat line 16: engineTop is above 1 rev"},
        {ok + "engineGear = 0\n", "data\\cars.dat line 16: engineGear is above 0 revs"},
        {ok + "engineRevs = 100 0.2 0\n", "data\\cars.dat line 16: engineRevs' half-lives are above 0"},
        {ok + "core = yes\n", "data\\cars.dat line 16: core is 1 or 0"},
        {ok + "state = parked\n", "data\\cars.dat line 16: a car is enabled, hidden or disabled, not \"parked\""},
        {ok + "special = rocket\n", "data\\cars.dat line 16: no special \"rocket\""},
        {ok + "special = lob\n", "data\\cars.dat line 16: no special \"lob\""},
        {ok + "stats = 1 2 3\n", "data\\cars.dat line 16: stats is 3 numbers, squares out of 5"},
        {ok + "stats = 1 2 3 4 5 6\n", "data\\cars.dat line 16: a stat is 1 to 5 squares, not \"6\""},
        {ok + "stats = 1 2 3 4 5 0\n", "data\\cars.dat line 16: a stat is 1 to 5 squares, not \"0\""},
        {ok + "stats = 1 2 3 4 5 2.5\n", "data\\cars.dat line 16: a stat is 1 to 5 squares, not \"2.5\""},
        {kWheel + "[car]\nname = van\nwheel = std\npower = 300\n", "data\\cars.dat: car \"van\" has no powerLow="},
        {kWheel + Car("van", "state = disabled\n"), "data\\cars.dat: no cars"},
        {kWheel + Car("van", "state = hidden\n"), "data\\cars.dat: no car is enabled"},
        {kWheel + "[car]\nwheel = std\n" + kHandling, "data\\cars.dat: car 1 has no name"},
        {kWheel + Car("van", "wheel = slick\n"), "data\\cars.dat: car \"van\" wears wheel \"slick\", which is not listed"},
        {ok + "[grid]\nstart = bus\n", "data\\cars.dat: start= names \"bus\", which is not a car"},
        {ok + "[grid]\ncars = van bus\n", "data\\cars.dat: the grid names \"bus\", which is not a car"},
        // Numbers the physics cannot use, with the key and what it takes.
        {ok + "mass = 0\n", "data\\cars.dat line 16: mass is 0.01 to 100, not \"0\""},
        {ok + "airDrag = -2147483648\n", "data\\cars.dat line 16: airDrag is 0 to 10000, not \"-2147483648\""},
        {ok + "power = 1e308\n", "data\\cars.dat line 16: power is 0 to 100000, not \"1e308\""},
        {ok + "turn = -3\n", "data\\cars.dat line 16: turn is 0 to 100, not \"-3\""},
        {ok + "axleHalfTrack = 0\n", "data\\cars.dat line 16: axleHalfTrack is 0.5 to 64, not \"0\""},
        {ok + "length = 1e400\n", "data\\cars.dat line 16: length is 1 to 256, not \"1e400\""},
        {kWheel + "radius = -4\n", "data\\cars.dat line 4: radius is 0 to 64, not \"-4\""},
        {ok + "engineShimmer = 1e39\n", "data\\cars.dat line 16: \"1e39\" is too large a number"},
    };
    for (const auto& c : cases) {
        // A new machine for each row, so the garage is empty before the load and whatever is found
        // in it afterwards was left by the failed file.
        GarageMachine tm;
        EXPECT_EQ(tm.Fails(c.text, LoadCars, "cars.dat"), c.message) << c.text;
        EXPECT_TRUE(GarageCars().empty());  // nothing half read is kept
    }
}

TEST(Garage, WorldValues) {
    const std::string good =
        "[world]\ngravity = 400\nflyingDrag = 20\n[ramps]\npush = 2.5\nspeedFloor = 20\nspeedCap = 200\ncurve = 1\n"
        "[hits]\nbounce = 0.3\nrub = 0.4\nheat = 1\nfit = 1\nround = 0.5\n[walls]\nspinFrom = 150\nspinGrip = 0.6\n";
    {
        GarageMachine tm;
        tm.folder.Write("data/world.dat", good);
        LoadWorld("data\\world.dat");
        EXPECT_EQ(World.gravity, 400.0f);
        EXPECT_EQ(World.spinGrip, 0.6f);
        EXPECT_EQ(LogRingText(LogLineCount() - 1), "world: gravity 400, flying drag 20%");
    }
    struct Case {
        std::string text;
        std::string message;
    };
    // A section may be opened a second time, as the row with wind does with [world]. Replace
    // changes a value and keeps the number of lines, so those rows name the line the key has in
    // good: bounce is on 10 and fit on 13.
    const std::vector<Case> cases = {
        {good + "[sky]\n", "data\\world.dat line 18: no section [sky]"},
        {"gravity = 3\n", "data\\world.dat line 1: \"gravity\" is outside any section"},
        {good + "[world]\nwind = 3\n", "data\\world.dat line 19: [world] has no \"wind\""},
        {"[world]\ngravity = 400\n", "data\\world.dat: [world] has no flyingDrag="},
        {"[world]\ngravity = lots\n", "data\\world.dat line 2: \"lots\" is not a number"},
        // Numbers the physics cannot use, with the key and what it takes.
        {Replace(good, "flyingDrag = 20", "flyingDrag = -2147483648"),
         "data\\world.dat line 3: flyingDrag is 0 to 100, not \"-2147483648\""},
        {Replace(good, "gravity = 400", "gravity = 1e308"), "data\\world.dat line 2: gravity is 1 to 10000, not \"1e308\""},
        {Replace(good, "bounce = 0.3", "bounce = 1.5"), "data\\world.dat line 10: bounce is 0 to 1, not \"1.5\""},
        {Replace(good, "fit = 1", "fit = 0"), "data\\world.dat line 13: fit is 0.1 to 10, not \"0\""},
    };
    // World is a global that GarageMachine does not reset, so the test keeps a copy and puts it
    // back after the loop.
    const tWorldValues before = World;
    for (const auto& c : cases) {
        GarageMachine tm;
        // Zeroed before each load: a gravity other than 0 afterwards would mean that a failed file
        // had been taken in part.
        World = tWorldValues{};
        EXPECT_EQ(tm.Fails(c.text, LoadWorld, "world.dat"), c.message);
        EXPECT_EQ(World.gravity, 0.0f);  // the world the file would have made is not taken
    }
    World = before;
    GarageMachine tm;
    // Fails writes an empty world.dat, but the lambda ignores the name it is given and asks for
    // none.dat, which does not exist.
    EXPECT_EQ(tm.Fails("", [](const std::string&) { LoadWorld("data\\none.dat"); }, "world.dat"),
              "Missing world \"data\\none.dat\".");
}

}  // namespace

// ---- the sample garage: the car table, its paints and built cars through the store ----

namespace {

// A garage on top of the resource store, with its models and tables made by the tools and written
// to the scratch folder. The files have to be there before LoadWorld and LoadCars read them at the
// end of the constructor.
struct SampleGarage : GarageMachine {
    SampleGarage() {
        SetClockRate(233e6);
        InitUtils();
        InitBits();
        InitP37();
        InitResources();
        for (const tools::tSampleModel& m : tools::SampleModels()) {
            std::string path = "res/" + m.file;
            // The sample's file names use the engine's backslashes and the scratch folder is
            // written with forward slashes: cars\van.v3d becomes res/cars/van.v3d.
            std::replace(path.begin(), path.end(), '\\', '/');
            std::vector<uint8_t> bytes = tools::WriteV3D(m.model);
            folder.Write(path, std::string(bytes.begin(), bytes.end()));
        }
        folder.Write("res/data/cars.dat", tools::CarsDatText());
        folder.Write("res/data/world.dat", tools::WorldDatText());
        LoadWorld(ResPath("data\\world.dat"));
        LoadCars(ResPath("data\\cars.dat"));
    }
    // Turns the places CarChoices gives into names, so that the expected lists do not depend on
    // the order of the cars in the file.
    std::vector<std::string> Choices() {
        std::vector<std::string> names;
        for (int32_t i : CarChoices()) names.push_back(GarageCars()[static_cast<size_t>(i)].name);
        return names;
    }
};

TEST(SampleGarage, TheCarTableAndItsPaints) {
    SampleGarage tm;
    EXPECT_EQ(tm.Choices(), (std::vector<std::string>{"hatch", "wedge", "truck", "van"}));
    for (const char* hidden : {"rider", "police", "mailvan"}) EXPECT_TRUE(UnlockCar(hidden));
    // The hidden cars join after the four enabled ones. They were unlocked as rider, police,
    // mailvan and appear as mailvan, police, rider, so the order of unlocking does not count.
    EXPECT_EQ(tm.Choices(), (std::vector<std::string>{"hatch", "wedge", "truck", "van", "mailvan", "police", "rider"}));
    for (size_t i = 0; i < GarageCars().size(); i++) {
        const tCarDef& c = GarageCars()[i];
        EXPECT_EQ(CarPaintChoices(static_cast<int32_t>(i)), (std::vector<int32_t>{0, 1, 2})) << c.name;
        EXPECT_GE(FindWheel(c.wheel), 0) << c.name;
        // 0xFF is eight set bits, as many as there are handling keys for a car to give.
        EXPECT_EQ(c.handlingGiven, 0xFF) << c.name;
    }
    EXPECT_EQ(GarageCars()[static_cast<size_t>(FindCar("police"))].special, 4);  // the siren
    EXPECT_EQ(GarageGrid().size(), 8u);
    EXPECT_EQ(World.gravity, 400.0f);
    EXPECT_EQ(GarageSelectCar("van"), FindCar("van"));
    // A name that is not in the garage returns -1 and leaves the van selected, as the next check
    // shows.
    EXPECT_EQ(GarageSelectCar("bus"), -1);
    EXPECT_EQ(SelectedCar(), FindCar("van"));
}

TEST(SampleGarage, BuiltCarsArePaintedFromTheirModels) {
    SampleGarage tm;
    int32_t van = FindCar("van");
    tResourceSet race("race");
    // Requiring one painted car brings in three entries, because the car is built from its model
    // and its wheel.
    tResEntry* e = race.Require0(rkCar, van, CarPaintKey(1, -1));
    EXPECT_EQ(e->DisplayName(), "car van:1:0");
    EXPECT_EQ(race.Count(), 3);  // the model and the wheel first
    // Up to here the entries are only listed; the built car can be fetched once this has loaded
    // them.
    race.LoadNow(0);
    tBuiltCar* car = e->UseAs<tBuiltCar>();
    ASSERT_NE(car, nullptr);
    ASSERT_TRUE(car->body);
    EXPECT_EQ(car->body->width, 32);
    EXPECT_GT(car->wheelModel->FindMaterial("rubber"), 0);
    // paint2 of the van: body 3c3c44. Every body voxel takes the ramp of that colour.
    tSwatch ramp = BuildSwatch(car->model->shades, 0, MakeRGBA(0x3c, 0x3c, 0x44));
    int32_t bodyMaterial = car->model->FindMaterial("body");
    // Counts the voxels compared. Without the check after the loops, a wrong material number would
    // skip each pixel and the test would pass having looked at nothing.
    int32_t checked = 0;
    for (int32_t y = 0; y < car->model->sheet->height; y++)
        for (int32_t x = 0; x < 32; x++) {
            // A pixel of the model's sheet is data, not a colour: the top byte is 255 where it is
            // solid, the next holds the material, and the low four bits of the one after pick the
            // shade. So 0xFF020700 is a solid voxel of material 2 in shade 7.
            uint32_t p = car->model->sheet->Row(y)[x];
            if ((p >> 24) != 255 || int32_t((p >> 16) & 255) != bodyMaterial) continue;
            // The painted page has the layout of the model's sheet, so the same x and y can be
            // compared. The top byte is masked off on both sides.
            EXPECT_EQ(car->body->page->Row(y)[x] & 0xFFFFFF, RGBAToLongWord(ramp[(p >> 8) & 15]) & 0xFFFFFF);
            checked++;
        }
    EXPECT_GT(checked, 100);

    // Three custom colours for the picker, kept and given again; the count is checked.
    std::vector<RGBA> three = {MakeRGBA(1, 2, 3), MakeRGBA(4, 5, 6), MakeRGBA(7, 8, 9)};
    const tVoxel& pick = PaintPick(van, 0, three);
    // Compares addresses: asking again with the same colours has to return the very same voxel,
    // not another one painted alike.
    EXPECT_EQ(&PaintPick(van, 0, three), &pick);
    try {
        PaintPick(van, 0, {MakeRGBA(1, 1, 1)});
        FAIL();
    } catch (const tGeneralError& x) {
        EXPECT_EQ(x.Message(), "a pick is painted in three colours, not 1");
    }
    // An empty list is refused as the list of one was, and the three colours in the next line are
    // accepted.
    EXPECT_THROW(BakeCar(van, 0, {}), tGeneralError);
    EXPECT_TRUE(BakeCar(van, 2, three));
}

// The collision body's box is the model's solid box, from the store's model when it is loaded
// and else from the file; a car whose model cannot be read has none, and says so once.
TEST(SampleGarage, ModelBoundsForTheCollisionBody) {
    SampleGarage tm;
    int32_t van = FindCar("van"), hatch = FindCar("hatch");
    // Read straight from the file, without the store, which gives the expected box a source of its
    // own.
    tV3DModel model;
    model.LoadFromFile(ResPath("cars\\" + GarageCars()[size_t(van)].model + ".v3d"));
    const tVoxelBounds want = model.FrameToVoxel(0, {})->GetBounds();
    tVoxelBounds got;
    V3D volume;
    ASSERT_TRUE(CarModelBounds(van, got, volume));
    EXPECT_EQ(got.min.x, want.min.x);
    // The start of the box is compared in x alone; in the other directions its extent is what must
    // agree.
    EXPECT_EQ(got.max.x - got.min.x, want.max.x - want.min.x);
    EXPECT_EQ(got.max.y - got.min.y, want.max.y - want.min.y);
    EXPECT_EQ(got.max.z - got.min.z, want.max.z - want.min.z);
    EXPECT_EQ(volume.x, float(model.width));
    EXPECT_EQ(volume.y, float(model.height));
    EXPECT_LT(got.max.x - got.min.x, 32.0f);  // a real body, not the whole volume
    // Without the file: no box, one warning however often it is asked for.
    std::filesystem::remove(tm.folder.File("res/cars/" + GarageCars()[size_t(hatch)].model + ".v3d"));
    // Taken before both calls, so a count of one more afterwards means that the second call logged
    // nothing.
    int32_t before = LogLineCount();
    EXPECT_FALSE(CarModelBounds(hatch, got, volume));
    EXPECT_FALSE(CarModelBounds(hatch, got, volume));
    EXPECT_EQ(LogLineCount(), before + 1);
    EXPECT_NE(LogRingText(LogLineCount() - 1).find("car \"hatch\": its collision body is a box of 16"),
              std::string::npos);
}

// The wrong material goes unnoticed while the table is read, since LoadCars does not look into the
// models. It is found when the car is painted.
TEST(SampleGarage, APaintOfAMissingMaterialFails) {
    SampleGarage tm;
    std::string cars = tools::CarsDatText();
    size_t at = cars.find("paint2 = body 2a7de0");
    // Checked first, because replace throws on npos. The 20 in the replacement is the length of
    // the text searched for.
    ASSERT_NE(at, std::string::npos);
    cars.replace(at, 20, "paint2 = roof 2a7de0");
    tm.folder.Write("res/data/cars.dat", cars);
    // Loads the table a second time, over the one the fixture has already read.
    LoadCars(ResPath("data\\cars.dat"));
    tResourceSet set("menu");
    // PaintCar paints from the car's model, so the model is loaded first. Paints count from 0,
    // which makes the 1 passed below paint2, the line changed above.
    set.Require0(rkModel, FindCar("hatch"));
    set.LoadNow(0);
    try {
        PaintCar(FindCar("hatch"), 1);
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_EQ(e.Message(), "car \"hatch\": no material \"roof\" to paint");
    }
}

// The store loads the garage's models in the background in steps of a time budget: with the
// manual clock moved on by each load step, the same budget takes the same calls on every run.
TEST(SampleGarage, BackgroundStepsAreTheSameOnEveryRun) {
    // One list per run: the number of LoadStep calls, followed by the steps each entry took.
    // Comparing whole lists also catches a run with the same number of calls but the steps shared
    // out differently.
    std::vector<int32_t> runs[2];
    for (auto& run : runs) {
        SampleGarage tm;
        // The clock stands still unless it is moved, so time passes by the same amount at each
        // load step however fast the host is. The hook holds a reference to tm, which is why it is
        // taken off again before tm goes at the end of the round.
        ResourceStore()->beforeLoad = [&](bool) { tm.machine().clock().Advance(5000000); };  // 5 ms a step
        tResourceSet menu("menu");
        for (int32_t i = 0; i < static_cast<int32_t>(GarageCars().size()); i++) menu.Require0(rkModel, i);
        // The store is given the set's address, so menu has to live until the loading is done.
        ResourceStore()->AddSet(&menu);
        // Starts at 1 to count the last call too, the one that returns true and ends the loop
        // without reaching calls++.
        int32_t calls = 1;
        while (!ResourceStore()->LoadStep(1, 20)) calls++;
        EXPECT_TRUE(menu.IsLoaded(0));
        run.push_back(calls);
        for (const auto& item : menu.entries) run.push_back(item.entry->steps);
        ResourceStore()->beforeLoad = nullptr;
    }
    EXPECT_EQ(runs[0], runs[1]);
    // More than one call shows that the budget really did cut the loading up; if it were all done
    // in one go, two equal runs would prove little.
    EXPECT_GT(runs[0][0], 1);
}

}  // namespace
