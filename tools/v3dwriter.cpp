/*
 * Turns a voxel model held in memory into the bytes of a V3D file. A caller sizes the model with
 * Resize, registers its materials, fills the cells through At and then passes it to WriteV3D. That
 * checks the whole model before it writes a byte, then appends the header, the material records,
 * an eight-byte entry for each frame and last a picture sheet packed as P37. Cells name their
 * material counting from 1, with 0 for empty, and this number goes into the sheet unchanged. A
 * model that breaks a limit ends in a std::runtime_error, so no partial file is returned.
 */
#include "tools/v3dwriter.h"

#include <algorithm>
#include <stdexcept>

#include "engine/resources/vev3d.h"
#include "engine/core/vestream.h"
#include "tools/p37encoder.h"

namespace tools {

namespace {

// Appends exactly 24 bytes whatever the length, so that the fields after it keep their offsets.
// The limit of 23 leaves at least one zero at the end: "abc" becomes 3 letters and 21 zeros.
void PutText(std::vector<uint8_t>& out, const std::string& text) {
    if (text.size() > 23) throw std::runtime_error("V3D writer: text \"" + text + "\" is longer than 23 characters");
    for (size_t i = 0; i < 24; i++) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

// Distance codes of one frame as the reader computes them: 8 passes over the 26 neighbours.
std::vector<uint8_t> Distances(const tV3DSource& m, int32_t f) {
    const int32_t w = m.width, h = m.height, d = m.depth;
    // 255 means not reached yet. A cell still holding it at the end has no solid voxel within 8
    // steps, as in a frame with no voxels at all.
    std::vector<uint8_t> dist(static_cast<size_t>(w * h * d), 255);
    auto index = [&](int32_t x, int32_t y, int32_t z) { return static_cast<size_t>((z * h + y) * w + x); };
    for (int32_t z = 0; z < d; z++)
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                if (m.At(x, y, z, f).material) dist[index(x, y, z)] = 0;
    for (int32_t p = 0; p < 8; p++)
        for (int32_t z = 0; z < d; z++)
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) {
                    // Pass p spreads only from cells at distance p. The cells it marks get p + 1
                    // and so wait for the next pass, which keeps the result independent of the
                    // scan order.
                    if (dist[index(x, y, z)] != p) continue;
                    // Diagonal steps cost the same as straight ones, so the distance is the
                    // largest of the three axis offsets: a cell 3, 1 and 2 away from the nearest
                    // voxel gets 3.
                    for (int32_t dz = -1; dz <= 1; dz++)
                        for (int32_t dy = -1; dy <= 1; dy++)
                            for (int32_t dx = -1; dx <= 1; dx++)
                                if (m.Inside(x + dx, y + dy, z + dz) && dist[index(x + dx, y + dy, z + dz)] == 255)
                                    dist[index(x + dx, y + dy, z + dz)] = static_cast<uint8_t>(p + 1);
                }
    return dist;
}

// The test n >= 1 is needed because 0 would pass the bit test. 96 fails, as 96 & 95 is 64; 64
// passes, as 64 & 63 is 0.
bool PowerOfTwoUpTo128(int32_t n) { return n >= 1 && n <= 128 && (n & (n - 1)) == 0; }

[[noreturn]] void Refuse(const std::string& what) { throw std::runtime_error("V3D writer: " + what); }

// The header's fields within what the format holds (the limits the reader checks), so that a
// model it cannot hold is refused here instead of written as a file that reads back wrong.
void CheckModel(const tV3DSource& m) {
    const std::string size = std::to_string(m.width) + "x" + std::to_string(m.height) + "x" + std::to_string(m.depth);
    if (!PowerOfTwoUpTo128(m.width)) Refuse("width " + std::to_string(m.width) + " must be a power of two, 1..128");
    if (!PowerOfTwoUpTo128(m.height)) Refuse("height " + std::to_string(m.height) + " must be a power of two, 1..128");
    if (m.depth < 1 || m.depth > 65535) Refuse("depth " + std::to_string(m.depth) + ", the range is 1..65535");
    if (m.frames < 1 || m.frames > 255) Refuse(std::to_string(m.frames) + " frames, the range is 1..255");
    const int64_t rows = int64_t(m.height) * m.depth * m.frames;
    // This limit also keeps the int32 sizes in WriteV3D and Distances in range: a sheet has at
    // most 128 x 16384 = 2,097,152 pixels.
    if (rows > 16384)
        Refuse("a " + size + " model of " + std::to_string(m.frames) + " frames needs a sheet of " +
               std::to_string(rows) + " rows, the limit is 16384");
    if (m.materials.empty() || m.materials.size() > 255)
        Refuse(std::to_string(m.materials.size()) + " materials, the range is 1..255");
    if (m.shades < 1 || m.shades > 16) Refuse(std::to_string(m.shades) + " shades, the range is 1..16");
    if (m.cells.size() != size_t(m.width) * size_t(m.height) * size_t(m.depth) * size_t(m.frames))
        Refuse("the cells do not fill a " + size + " model of " + std::to_string(m.frames) + " frames");
    for (size_t i = 0; i < m.materials.size(); i++) {
        const uint8_t slot = m.materials[i].slot;
        if (slot > 3) Refuse("material \"" + m.materials[i].name + "\" is custom slot " + std::to_string(slot) + ", the limit is 3");
        // Slot 0 may be shared by many materials; slots 1 to 3 can each belong to one only.
        for (size_t j = 0; j < i && slot != 0; j++)
            if (m.materials[j].slot == slot)
                Refuse("custom slot " + std::to_string(slot) + " is claimed by both \"" + m.materials[j].name +
                       "\" and \"" + m.materials[i].name + "\"");
    }
    // Material k stands for materials[k - 1], so a number equal to the count is still valid. The
    // shade is checked for empty cells too.
    for (const tVoxelCell& c : m.cells) {
        if (c.material > m.materials.size())
            Refuse("a voxel has material " + std::to_string(c.material) + " of " + std::to_string(m.materials.size()));
        if (c.shade >= m.shades) Refuse("a voxel has shade " + std::to_string(c.shade) + " of " + std::to_string(m.shades));
    }
}

}  // namespace

// Drops the earlier cells and leaves every cell at its default; the materials and the shade count
// stay as they are.
void tV3DSource::Resize(int32_t w, int32_t h, int32_t d, int32_t f) {
    width = w;
    height = h;
    depth = d;
    frames = f;
    cells.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(d) * static_cast<size_t>(f),
                 tVoxelCell());
}

// x runs fastest, then y, z and the frame, the same order as the sheet's pixels. In a 4x2x3 model,
// cell (1, 1, 2) of frame 1 is ((1 * 3 + 2) * 2 + 1) * 4 + 1 = 45. Nothing checks the range here,
// so callers must stay inside the model.
tVoxelCell& tV3DSource::At(int32_t x, int32_t y, int32_t z, int32_t f) {
    return cells[static_cast<size_t>(((f * depth + z) * height + y) * width + x)];
}

const tVoxelCell& tV3DSource::At(int32_t x, int32_t y, int32_t z, int32_t f) const {
    return cells[static_cast<size_t>(((f * depth + z) * height + y) * width + x)];
}

// Returns the number to store in a cell, counted from 1. A name already present gives its old
// number, and the colour and slot passed with it are ignored.
uint8_t tV3DSource::Material(const std::string& name, const RGBA& colour, uint8_t slot) {
    for (size_t i = 0; i < materials.size(); i++)
        if (materials[i].name == name) return static_cast<uint8_t>(i + 1);
    if (materials.size() >= 255) throw std::runtime_error("V3D writer: more than 255 materials");
    tV3DMaterialSpec m;
    m.name = name;
    m.slot = slot;
    // The swatch is built with the shade count of this moment, so shades must be set before the
    // first material is added.
    tSwatch s = BuildSwatch(shades, 0, colour);
    std::copy(s.begin(), s.end(), m.colours.begin());
    materials.push_back(m);
    return static_cast<uint8_t>(materials.size());
}

std::vector<uint8_t> WriteV3D(const tV3DSource& m) {
    CheckModel(m);
    std::vector<uint8_t> out = {'L', 'V', '3', 'D'};
    AppendLE16(out, 2);
    AppendLE16(out, static_cast<uint32_t>(m.width));
    AppendLE16(out, static_cast<uint32_t>(m.height));
    AppendLE16(out, static_cast<uint32_t>(m.depth));
    out.push_back(static_cast<uint8_t>(m.materials.size()));
    out.push_back(static_cast<uint8_t>(m.shades));
    out.push_back(static_cast<uint8_t>(m.frames));
    out.push_back(m.storeDistances ? 0 : 1);  // bit 0: no distances stored
    for (const tV3DMaterialSpec& mat : m.materials) {
        PutText(out, mat.name);
        PutText(out, mat.second);
        out.push_back(mat.slot);
        out.insert(out.end(), 3, 0);
        // All the colour entries are written, also those beyond the model's shade count, so each
        // material record has the same length.
        for (const RGBA& c : mat.colours) {
            out.push_back(c.r);
            out.push_back(c.g);
            out.push_back(c.b);
        }
        out.insert(out.end(), 28, 0);
    }
    // The sheet: W wide, H x D rows a frame; red material, green shade, alpha solid or distance.
    const int32_t rowsPerFrame = m.height * m.depth;
    std::vector<uint32_t> pixels(static_cast<size_t>(m.width * rowsPerFrame * m.frames));
    std::vector<uint8_t> frameTable;
    for (int32_t f = 0; f < m.frames; f++) {
        std::vector<uint8_t> dist;
        if (m.storeDistances) dist = Distances(m, f);
        // The box starts inside out, so the first solid voxel sets both corners. lo is inclusive
        // and hi exclusive: a lone voxel at x = 5 gives 5 and 6.
        int32_t lo[3] = {m.width, m.height, m.depth}, hi[3] = {0, 0, 0};
        uint32_t lowest = 255;
        bool offLadder = false;
        for (int32_t z = 0; z < m.depth; z++)
            for (int32_t y = 0; y < m.height; y++)
                for (int32_t x = 0; x < m.width; x++) {
                    const tVoxelCell& c = m.At(x, y, z, f);
                    uint32_t alpha = c.material ? 255 : 0;
                    if (!c.material && m.storeDistances) {
                        uint32_t d = dist[static_cast<size_t>((z * m.height + y) * m.width + x)];
                        // Each step of distance takes 4 off the alpha: 1 gives 251 and 8 gives
                        // 223. Cells out of reach count as 8, so empty space never looks as opaque
                        // as a solid voxel's 255.
                        alpha = static_cast<uint32_t>(std::clamp(255 - 4 * static_cast<int32_t>(d == 255 ? 8 : d), 0, 255));
                    }
                    if (c.material) {
                        int32_t p[3] = {x, y, z};
                        for (int i = 0; i < 3; i++) {
                            lo[i] = std::min(lo[i], p[i]);
                            hi[i] = std::max(hi[i], p[i] + 1);
                        }
                    }
                    lowest = std::min(lowest, alpha);
                    // The ladder is the alphas 255 - 4 * d, whose two lowest bits are both set; 0
                    // is exempt.
                    offLadder |= alpha != 0 && (alpha & 3) != 3;
                    size_t row = static_cast<size_t>(f * rowsPerFrame + z * m.height + y);
                    pixels[row * static_cast<size_t>(m.width) + static_cast<size_t>(x)] =
                        (alpha << 24) | (uint32_t(c.material) << 16) | (uint32_t(c.shade) << 8);
                }
        // A solid voxel makes hi[0] at least 1, so 0 means an empty frame. It gets the whole model
        // as its box instead of an inverted one.
        if (hi[0] == 0) lo[0] = lo[1] = lo[2] = 0, hi[0] = m.width, hi[1] = m.height, hi[2] = m.depth;
        // The frame table holds a corner in bytes: a box that reaches past 255 (a deep model's)
        // is stored as no bounds, and the reader computes the same box from the voxels.
        const bool boxFits = hi[0] <= 255 && hi[1] <= 255 && hi[2] <= 255;
        if (m.storeDistances && boxFits) {
            for (int i = 0; i < 3; i++) frameTable.push_back(static_cast<uint8_t>(lo[i]));
            for (int i = 0; i < 3; i++) frameTable.push_back(static_cast<uint8_t>(hi[i]));
            frameTable.push_back(static_cast<uint8_t>(lowest));
            frameTable.push_back(offLadder ? 1 : 0);
        } else {
            // Still eight bytes, as in the other branch, so that the entries of later frames and
            // the sheet after them stay in place.
            frameTable.insert(frameTable.end(), 8, 0);
        }
    }
    out.insert(out.end(), frameTable.begin(), frameTable.end());
    std::unique_ptr<tPage> page = tPage::CreateSize(m.width, rowsPerFrame * m.frames, false);
    std::copy(pixels.begin(), pixels.end(), page->pixels);
    tBytes sheet = EncodeP37(*page, 32, tP37EncodeOptions());
    out.insert(out.end(), sheet.begin(), sheet.end());
    return out;
}

}  // namespace tools
