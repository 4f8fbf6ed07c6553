/*
 * Fills voxel grids for the sample props and supplies the text that gives them their physics.
 * SamplePropModels asks BuildPropModel for each name and files the result under that name, which
 * the model keys in PropsDatText must repeat. A new prop therefore needs a change in all three
 * places.
 */
#include "tools/sampleprops.h"

#include <cmath>
#include <stdexcept>

namespace tools {

namespace {

// A tyre lying flat, 10 across and 4 high: a ring of rubber round a hollow middle.
tV3DSource Tyre() {
    tV3DSource m;
    m.Resize(16, 16, 4);
    m.storeDistances = true;
    uint8_t rubber = m.Material("rubber", MakeRGBA(34, 34, 38));
    for (int32_t z = 0; z < 4; z++)
        for (int32_t y = 0; y < 16; y++)
            for (int32_t x = 0; x < 16; x++) {
                // Distances are taken from cell centres to (8, 8), the corner between the middle
                // cells. Cells 3 and 12 lie 4.5 away along x, which makes the ring ten cells
                // across.
                double dx = x + 0.5 - 8, dy = y + 0.5 - 8, r = std::sqrt(dx * dx + dy * dy);
                if (r > 5 || r < 2.2) continue;
                tVoxelCell& c = m.At(x, y, z);
                c.material = rubber;
                c.shade = static_cast<uint8_t>(z == 0 ? 11 : (r > 4.2 ? 6 : 8));
            }
    return m;
}

// A large bale of straw, 16 x 10 x 10, twine round it twice.
tV3DSource Bale() {
    tV3DSource m;
    m.Resize(16, 16, 16);
    m.storeDistances = true;
    uint8_t straw = m.Material("straw", MakeRGBA(214, 178, 92));
    uint8_t twine = m.Material("twine", MakeRGBA(120, 70, 40));
    for (int32_t z = 0; z < 10; z++)
        for (int32_t y = 3; y < 13; y++)
            for (int32_t x = 0; x < 16; x++) {
                tVoxelCell& c = m.At(x, y, z);
                // Columns 4 and 11 are equally far from the two ends of the bale, since 15 - 4 =
                // 11.
                bool band = x == 4 || x == 11;
                c.material = band ? twine : straw;
                // The remainder gives a fixed straw texture of shades 6 to 9; cell (1, 3, 1) sums
                // to 21 and gets 7.
                c.shade = static_cast<uint8_t>(z == 0 ? 12 : 6 + ((x * 7 + y * 3 + z * 5) % 4));
            }
    return m;
}

}  // namespace

tV3DSource BuildPropModel(const std::string& name) {
    if (name == "tyre") return Tyre();
    if (name == "bale") return Bale();
    throw std::runtime_error("no sample prop " + name);
}

std::vector<tSampleModel> SamplePropModels() {
    std::vector<tSampleModel> out;
    for (const char* n : {"tyre", "bale"})
        out.push_back({std::string("props\\") + n + ".v3d", BuildPropModel(n)});
    return out;
}

std::string PropsDatText() {
    return "; Quorvex movable props: one section per kind. Sizes come from the models.\n\n"
           "[tyre]\nmodel = tyre\nmass = 0.12\nfriction = 0.9\nhitFriction = 0.4\nbounce = 0.45\n"
           "round = true\ndensity = 0.6\n\n"
           "[haybale/large]\nmodel = bale\nmass = 0.45\nfriction = 0.8\nhitFriction = 0.6\nbounce = 0.15\n"
           "density = 0.3\n";
}

}  // namespace tools
