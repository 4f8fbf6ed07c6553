// The V3D writer: what it writes reads back through the game's reader with the same solid boxes,
// deep models included, and a model the format cannot hold is refused before anything is written.
#include "tools/v3dwriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "engine/core/vebits.h"
#include "engine/core/vestream.h"
#include "engine/core/veutils.h"
#include "engine/resources/vev3d.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

struct V3DWriterMachine : TestMachine {
    V3DWriterMachine() {
        SetClockRate(233e6);
        InitUtils();
        InitBits();
        InitP37();
    }
};

// The model read back from the writer's bytes, its sheet decoded and checked.
void ReadBack(std::vector<uint8_t> file, tV3DModel& model) {
    tMemoryStream s(file.data(), static_cast<uint32_t>(file.size()));
    model.ReadHeader(s);
    while (!model.DecodeSheetStep(1000)) {
    }
}

// A model 2 wide, 1 high and `depth` deep with solid voxels at the given depths, distances stored.
tools::tV3DSource Column(int32_t depth, std::initializer_list<int32_t> solid) {
    tools::tV3DSource m;
    m.shades = 4;
    m.Resize(2, 1, depth);
    m.storeDistances = true;
    uint8_t a = m.Material("a", MakeRGBA(90, 60, 30));
    for (int32_t z : solid) m.At(1, 0, z) = {a, 2};
    return m;
}

// Boxes of deep models read back as the voxels give them, whether the frame table can hold the
// box in its bytes or not.
TEST(V3DWriter, SolidBoxesOfDeepModelsReadBack) {
    V3DWriterMachine tm;
    struct Case {
        const char* name;
        tools::tV3DSource model;
        float minX, minZ, maxZ;
        bool stored;  // the frame table holds the box
    };
    const std::vector<Case> cases = {
        {"shallow", Column(40, {3, 20}), 1, 3, 21, true},
        {"deep, box within the first 255", Column(300, {3, 200}), 1, 3, 201, true},
        {"deep, box ends at 256", Column(256, {10, 255}), 1, 10, 256, false},
        {"deep, box past 255", Column(300, {10, 299}), 1, 10, 300, false},
        {"deep, box starts past 255", Column(300, {260, 270}), 1, 260, 271, false},
        {"deep, box across 255", Column(600, {200, 599}), 1, 200, 600, false},
        {"deep and empty: the whole volume", Column(300, {}), 0, 0, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tV3DModel model;
        ASSERT_NO_THROW(ReadBack(tools::WriteV3D(c.model), model));
        EXPECT_EQ(model.frameTable[0].hasBounds, c.stored);
        auto v = model.FrameToVoxel(0, {});
        EXPECT_EQ(v->bounds.min.x, c.minX);
        EXPECT_EQ(v->bounds.max.x, 2.0f);
        EXPECT_EQ(v->bounds.min.z, c.minZ);
        EXPECT_EQ(v->bounds.max.z, c.maxZ);
        EXPECT_EQ(v->bounds.lowestAlpha, 223);  // voxels more than eight from the solid ones
    }
}

// A model outside what the format holds is refused with the reason, not written wrong.
TEST(V3DWriter, ModelsTheFormatCannotHoldAreRefused) {
    V3DWriterMachine tm;
    auto with = [](std::function<void(tools::tV3DSource&)> change) {
        tools::tV3DSource m = Column(8, {1});
        change(m);
        return m;
    };
    struct Case {
        tools::tV3DSource model;
        std::string message;
    };
    const std::vector<Case> cases = {
        {with([](tools::tV3DSource& m) { m.Resize(48, 1, 8); }), "V3D writer: width 48 must be a power of two, 1..128"},
        {with([](tools::tV3DSource& m) { m.Resize(2, 256, 8); }), "V3D writer: height 256 must be a power of two, 1..128"},
        {with([](tools::tV3DSource& m) { m.Resize(2, 1, 0); }), "V3D writer: depth 0, the range is 1..65535"},
        {with([](tools::tV3DSource& m) { m.Resize(2, 1, 1, 256); }), "V3D writer: 256 frames, the range is 1..255"},
        {with([](tools::tV3DSource& m) { m.Resize(2, 1, 16385); }),
         "V3D writer: a 2x1x16385 model of 1 frames needs a sheet of 16385 rows, the limit is 16384"},
        {with([](tools::tV3DSource& m) { m.Resize(2, 4, 2049, 2); }),
         "V3D writer: a 2x4x2049 model of 2 frames needs a sheet of 16392 rows, the limit is 16384"},
        {with([](tools::tV3DSource& m) { m.materials.clear(); }), "V3D writer: 0 materials, the range is 1..255"},
        {with([](tools::tV3DSource& m) { m.shades = 17; }), "V3D writer: 17 shades, the range is 1..16"},
        {with([](tools::tV3DSource& m) { m.frames = 2; }), "V3D writer: the cells do not fill a 2x1x8 model of 2 frames"},
        {with([](tools::tV3DSource& m) { m.materials[0].slot = 4; }), "V3D writer: material \"a\" is custom slot 4, the limit is 3"},
        {with([](tools::tV3DSource& m) {
             m.materials[0].slot = 2;
             m.Material("b", MakeRGBA(1, 2, 3), 2);
         }),
         "V3D writer: custom slot 2 is claimed by both \"a\" and \"b\""},
        {with([](tools::tV3DSource& m) { m.At(0, 0, 0) = {2, 0}; }), "V3D writer: a voxel has material 2 of 1"},
        {with([](tools::tV3DSource& m) { m.At(0, 0, 0) = {1, 4}; }), "V3D writer: a voxel has shade 4 of 4"},
    };
    for (const Case& c : cases) {
        try {
            tools::WriteV3D(c.model);
            ADD_FAILURE() << "written: " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
