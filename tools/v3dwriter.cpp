#include "tools/v3dwriter.h"

#include <algorithm>
#include <stdexcept>

#include "engine/resources/vev3d.h"
#include "engine/core/vestream.h"
#include "tools/p37encoder.h"

namespace tools {

namespace {

void PutText(std::vector<uint8_t>& out, const std::string& text) {
    if (text.size() > 23) throw std::runtime_error("V3D writer: text \"" + text + "\" is longer than 23 characters");
    for (size_t i = 0; i < 24; i++) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

// Distance codes of one frame as the reader computes them: 8 passes over the 26 neighbours.
std::vector<uint8_t> Distances(const tV3DSource& m, int32_t f) {
    const int32_t w = m.width, h = m.height, d = m.depth;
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
                    if (dist[index(x, y, z)] != p) continue;
                    for (int32_t dz = -1; dz <= 1; dz++)
                        for (int32_t dy = -1; dy <= 1; dy++)
                            for (int32_t dx = -1; dx <= 1; dx++)
                                if (m.Inside(x + dx, y + dy, z + dz) && dist[index(x + dx, y + dy, z + dz)] == 255)
                                    dist[index(x + dx, y + dy, z + dz)] = static_cast<uint8_t>(p + 1);
                }
    return dist;
}

}  // namespace

void tV3DSource::Resize(int32_t w, int32_t h, int32_t d, int32_t f) {
    width = w;
    height = h;
    depth = d;
    frames = f;
    cells.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(d) * static_cast<size_t>(f),
                 tVoxelCell());
}

tVoxelCell& tV3DSource::At(int32_t x, int32_t y, int32_t z, int32_t f) {
    return cells[static_cast<size_t>(((f * depth + z) * height + y) * width + x)];
}

const tVoxelCell& tV3DSource::At(int32_t x, int32_t y, int32_t z, int32_t f) const {
    return cells[static_cast<size_t>(((f * depth + z) * height + y) * width + x)];
}

uint8_t tV3DSource::Material(const std::string& name, const RGBA& colour, uint8_t slot) {
    for (size_t i = 0; i < materials.size(); i++)
        if (materials[i].name == name) return static_cast<uint8_t>(i + 1);
    if (materials.size() >= 255) throw std::runtime_error("V3D writer: more than 255 materials");
    tV3DMaterialSpec m;
    m.name = name;
    m.slot = slot;
    tSwatch s = BuildSwatch(shades, 0, colour);
    std::copy(s.begin(), s.end(), m.colours.begin());
    materials.push_back(m);
    return static_cast<uint8_t>(materials.size());
}

std::vector<uint8_t> WriteV3D(const tV3DSource& m) {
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
                    offLadder |= alpha != 0 && (alpha & 3) != 3;
                    size_t row = static_cast<size_t>(f * rowsPerFrame + z * m.height + y);
                    pixels[row * static_cast<size_t>(m.width) + static_cast<size_t>(x)] =
                        (alpha << 24) | (uint32_t(c.material) << 16) | (uint32_t(c.shade) << 8);
                }
        if (m.storeDistances) {
            if (hi[0] == 0) lo[0] = lo[1] = lo[2] = 0, hi[0] = m.width, hi[1] = m.height, hi[2] = m.depth;
            for (int i = 0; i < 3; i++) frameTable.push_back(static_cast<uint8_t>(lo[i]));
            for (int i = 0; i < 3; i++) frameTable.push_back(static_cast<uint8_t>(hi[i]));
            frameTable.push_back(static_cast<uint8_t>(lowest));
            frameTable.push_back(offLadder ? 1 : 0);
        } else {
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
