/*
 * Keeps the liquid stains on a car's body and shows them as an extra voxel layer of its splat
 * model. Create sets the liquids and the random seed, then Rebuild ties the stains to a body and a
 * model; until then staining and washing do nothing. StainAt picks voxels near a wheel and
 * ImpactStain follows a line to the body, and both leave the drawing to Paint. A mark and its
 * layer voxel share one index, which markAt_ holds for each cell, so whatever changes one list
 * must keep the other in step.
 */
#include "game/render/qvcarstain.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"

// Case and surrounding spaces don't matter. For any other word mode keeps its value and the result
// is false.
bool ParseStainSetting(const std::string& text, tCarStains& mode) {
    std::string t = LowerCase(Trim(text));
    if (t == "off") mode = csOff;
    else if (t == "on") mode = csLocal;
    else if (t == "all") mode = csAll;
    else return false;
    return true;
}

std::string StainKey(const tStainParams& params) { return StainText(params); }

bool StainCacheEntry(const std::string& text, tStainParams& params) { return ParseStainText(text, params); }

std::array<tStainParams, kStainLiquids> DefaultStainLiquids() {
    tDisplaySettings d;
    return {d.oilStain, d.mudStain, tStainParams{16, 40, 0, 0, 155, 112, 65}};
}

// One xorshift step a call, even when n is 0, so the same seed and the same order of calls repeat
// the same stains. The result lies in 0 to n - 1.
uint32_t tCarStain::Below(uint32_t n) {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return n ? (random_ >> 8) % n : 0;
}

void tCarStain::Create(uint32_t seed, const std::array<tStainParams, kStainLiquids>& liquids) {
    // A xorshift state of zero would stay zero for ever, so the lowest bit is forced on; seeds 4
    // and 5 therefore give the same stains.
    random_ = seed | 1;
    liquids_ = liquids;
    marks_.clear();
    model_ = nullptr;
    sizeX_ = sizeY_ = sizeZ_ = 0;
    noticed_ = false;
}

int32_t tCarStain::ReachCount(tStainLiquid liquid, int32_t wheel) const {
    // Only the first two liquids have reach lists; the third gets onto a body through ImpactStain
    // alone.
    if (liquid > slMud) return 0;
    return int32_t(reach_[liquid][size_t(wheel & 3)].size());
}

// Gives -1 both for a place outside the body's box and for a cell without a stain.
int32_t tCarStain::StainOf(int32_t x, int32_t y, int32_t z) const {
    if (!Inside(x, y, z)) return -1;
    int16_t m = markAt_[size_t(Cell(x, y, z))];
    return m < 0 ? -1 : marks_[size_t(m)].liquid;
}

void tCarStain::Rebuild(const tSplatVolume& body, tSplatModel& model, const tStainWheels& wheels) {
    // The old marks are set aside because every index is about to change; they are painted again
    // at the end, when the new maps and the layer are ready.
    std::vector<tMark> old = std::move(marks_);
    marks_.clear();
    sizeX_ = body.sizeX;
    sizeY_ = body.sizeY;
    sizeZ_ = body.sizeZ;
    const size_t cells = size_t(sizeX_) * size_t(sizeY_) * size_t(sizeZ_);
    flags_.assign(cells, 0);
    shade_.assign(cells, 0);
    markAt_.assign(cells, -1);
    auto solid = [&](int32_t x, int32_t y, int32_t z) { return Inside(x, y, z) && body.At(0, x, y, z) >= 0; };
    static const int32_t kFace[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    // Visible voxels, and how bright each shade of the body is on the whole.
    std::array<double, 16> sum{}, count{};
    double all = 0, allCount = 0;
    for (int32_t z = 0; z < sizeZ_; z++)
        for (int32_t y = 0; y < sizeY_; y++)
            for (int32_t x = 0; x < sizeX_; x++) {
                int16_t c = body.At(0, x, y, z);
                if (c < 0) continue;
                size_t i = size_t(Cell(x, y, z));
                shade_[i] = uint8_t(c & 15);
                bool open = false;
                // Bit 2 marks a solid voxel with at least one open face. Places outside the box
                // count as open.
                for (const auto& f : kFace) open |= !solid(x + f[0], y + f[1], z + f[2]);
                if (!open) continue;
                flags_[i] |= 2;
                size_t m = size_t(c >> 4);
                if (m < body.materials.size()) {
                    const RGBA& k = body.materials[m].colours[size_t(c & 15)];
                    double l = 0.299 * k.r + 0.587 * k.g + 0.114 * k.b;
                    sum[size_t(c & 15)] += l;
                    count[size_t(c & 15)] += 1;
                    all += l;
                    allCount += 1;
                }
            }
    // The outer surface: each column's span from its first to its last visible voxel.
    for (int32_t y = 0; y < sizeY_; y++)
        for (int32_t x = 0; x < sizeX_; x++) {
            int32_t first = -1, last = -1;
            for (int32_t z = 0; z < sizeZ_; z++)
                if (flags_[size_t(Cell(x, y, z))] & 2) {
                    if (first < 0) first = z;
                    last = z;
                }
            // Bit 1 fills the whole span, hollow cells included, so a line entering through a gap
            // in the body still meets a surface in ImpactStain.
            for (int32_t z = first; first >= 0 && z <= last; z++) flags_[size_t(Cell(x, y, z))] |= 1;
        }
    double mean = allCount > 0 ? std::max(1.0, all / allCount) : 1.0;
    for (size_t s = 0; s < 16; s++)
        shadeLight_[s] = count[s] > 0 ? float(std::clamp(sum[s] / count[s] / mean, 0.3, 1.7)) : 1.0f;
    // The reach lists of each wheel.
    const float midX = float(sizeX_) * 0.5f, midY = float(sizeY_) * 0.5f;
    // z grows downwards, as Wash also assumes, so with low wheels the rank counts layers up from
    // the bottom one, otherwise down from the top one.
    const int32_t level = wheels.low ? sizeZ_ - 1 : 0;
    for (int32_t l = 0; l < 2; l++)
        for (int32_t w = 0; w < 4; w++) {
            std::vector<tReach>& list = reach_[size_t(l)][size_t(w)];
            list.clear();
            if (l == slMud) near_[size_t(w)].clear();
            const tStainParams& p = liquids_[size_t(l)];
            // Wheels 0 and 1 are at the front axle, 2 and 3 at the rear; odd ones take the half
            // with the larger y.
            float along = midX + (w < 2 ? wheels.axleFront : wheels.axleRear);
            bool right = (w & 1) != 0;
            std::vector<uint8_t> taken(l == slMud ? cells : 0, 0);
            for (int32_t z = 0; z < sizeZ_; z++)
                for (int32_t y = 0; y < sizeY_; y++)
                    for (int32_t x = 0; x < sizeX_; x++) {
                        size_t i = size_t(Cell(x, y, z));
                        if (!(flags_[i] & 2)) continue;
                        int32_t rank = std::abs(z - level);
                        if (rank >= p.height) continue;
                        // Measured from the voxel's centre: on a body 40 long with the axle at -8,
                        // along is 12, and a reach of 5 takes x from 7 to 16.
                        if (std::fabs(float(x) + 0.5f - along) > float(p.reach)) continue;
                        if ((float(y) + 0.5f >= midY) != right) continue;
                        // The lists hold cell numbers in 16 bits, so cells past 65535 can't be
                        // stained by a wheel.
                        if (i > 65535) continue;
                        list.push_back({uint16_t(i), uint8_t(rank)});
                        if (l != slMud) continue;
                        // The first four faces are the sideways ones, so mud can cling in the
                        // empty cells beside the body but not in those above or below it.
                        for (int32_t f = 0; f < 4; f++) {
                            int32_t nx = x + kFace[f][0], ny = y + kFace[f][1];
                            if (!Inside(nx, ny, z) || solid(nx, ny, z)) continue;
                            size_t n = size_t(Cell(nx, ny, z));
                            if (taken[n] || n > 65535) continue;
                            taken[n] = 1;
                            // An empty cell has no shade of its own; it borrows that of the voxel
                            // it touches, because StainAt looks the shade up by cell.
                            shade_[n] = shade_[i];
                            near_[size_t(w)].push_back(uint16_t(n));
                        }
                    }
        }
    // A fresh layer on the new model.
    if (model_ != &model || layer_ >= model.layers.size()) {
        model.layers.push_back(tSplatLayer{});
        layer_ = model.layers.size() - 1;
        material_.fill(-1);
        for (auto& k : keys_) k.fill(-1);
    }
    model_ = &model;
    tSplatLayer& layer = model.layers[layer_];
    layer.voxels.clear();
    layer.room = kStainRoom;
    layer.faces = 63;
    layer.over = true;
    // Marks that fall outside the new box are dropped; the others keep the shade they were painted
    // with.
    for (const tMark& m : old)
        if (Inside(m.x, m.y, m.z)) Paint(m.x, m.y, m.z, tStainLiquid(m.liquid), m.shade);
    InfoF("car stain: on a %dx%dx%d body, wheels reach %d %d %d %d voxels of oil, %d %d %d %d of mud and %d %d %d %d off it",
          {sizeX_, sizeY_, sizeZ_, ReachCount(slOil, 0), ReachCount(slOil, 1), ReachCount(slOil, 2),
           ReachCount(slOil, 3), ReachCount(slMud, 0), ReachCount(slMud, 1), ReachCount(slMud, 2),
           ReachCount(slMud, 3), NearCount(0), NearCount(1), NearCount(2), NearCount(3)});
}

// Materials and keys are made at first use and remembered, so a liquid that never lands takes none
// of the model's room.
int32_t tCarStain::KeyFor(tStainLiquid liquid, uint8_t shade) {
    int16_t& key = keys_[liquid][shade & 15];
    if (key >= 0) return key;
    if (material_[liquid] < 0) {
        // The liquid's ramp follows the body's shades, so its light shows through.
        tSplatMaterialDef def;
        def.shades = 16;
        const tStainParams& p = liquids_[liquid];
        for (size_t s = 0; s < 16; s++) {
            float k = shadeLight_[s];
            def.colours[s] = MakeRGBA(int32_t(std::lround(p.r * k)), int32_t(std::lround(p.g * k)),
                                      int32_t(std::lround(p.b * k)), 255);
        }
        model_->materials.push_back(def);
        material_[liquid] = int32_t(model_->materials.size()) - 1;
        model_->Refresh();
    }
    // A layer voxel stores its key in a byte, so there can be 256 keys. When they are used up,
    // only a key the model already has will do; otherwise -1 makes Paint skip the stain.
    if (model_->keys.size() >= 256 && model_->FindKey(material_[liquid], shade & 15) < 0) return -1;
    key = int16_t(model_->AddKey(material_[liquid], shade & 15));
    return key;
}

void tCarStain::RefreshLayer() {
    if (!model_) return;
    tSplatLayer& layer = model_->layers[layer_];
    layer.voxels.clear();
    // Going through the marks in order gives each voxel its mark's index again. No mark is
    // skipped, since Paint adds none without a key.
    for (const tMark& m : marks_) {
        int32_t key = keys_[m.liquid][m.shade & 15];
        if (key >= 0) layer.voxels.push_back({m.x, m.y, m.z, uint8_t(key)});
    }
}

void tCarStain::Paint(int32_t x, int32_t y, int32_t z, tStainLiquid liquid, uint8_t shade) {
    if (!model_ || !Inside(x, y, z)) return;
    int32_t key = KeyFor(liquid, shade);
    if (key < 0) return;
    size_t i = size_t(Cell(x, y, z));
    tSplatLayer& layer = model_->layers[layer_];
    int16_t at = markAt_[i];
    if (at >= 0) {
        // A new stain replaces the one there.
        marks_[size_t(at)] = {uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(liquid), shade};
        // Mark and voxel are overwritten at the same index, so this takes no room and works on a
        // full layer too.
        layer.voxels[size_t(at)] = {uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(key)};
        return;
    }
    if (int32_t(marks_.size()) >= layer.room) {
        // Warned about once; only Create allows the warning again.
        if (!noticed_) Warn(Format("car stain: the layer is full at %d voxels, further stains dropped", {layer.room}));
        noticed_ = true;
        return;
    }
    markAt_[i] = int16_t(marks_.size());
    marks_.push_back({uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(liquid), shade});
    layer.Add({uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(key)});
}

void tCarStain::StainAt(int32_t wheel, tStainLiquid liquid, int32_t amount) {
    if (!model_ || liquid > slMud || amount <= 0) return;
    const std::vector<tReach>& list = reach_[liquid][size_t(wheel & 3)];
    if (list.empty()) return;
    const std::vector<uint16_t>& nearList = near_[size_t(wheel & 3)];
    const tStainParams& p = liquids_[liquid];
    // The amount is in 256ths of a stain: 640 is 2.5, which gives two stains and a third one half
    // of the time.
    int32_t count = amount >> 8;
    if (int32_t(Below(256)) < (amount & 255)) count++;
    for (int32_t n = 0; n < count; n++) {
        uint32_t cell;
        int32_t rank = 0;
        // About half of the mud goes to the empty cells beside the body. These keep rank 0, so the
        // falloff never rejects them.
        if (liquid == slMud && !nearList.empty() && Below(256) < 128) {
            cell = nearList[Below(uint32_t(nearList.size()))];
        } else {
            const tReach& r = list[Below(uint32_t(list.size()))];
            cell = r.cell;
            rank = r.rank;
        }
        // With falloff, voxels higher up the body take fewer stains.
        if (p.falloff && rank > int32_t(Below(uint32_t(p.height)))) continue;
        // Undoes the cell number, where x runs fastest: on a body 40 by 20, cell 2505 is x 25, y
        // 2, z 3.
        int32_t x = int32_t(cell % uint32_t(sizeX_)), y = int32_t(cell / uint32_t(sizeX_) % uint32_t(sizeY_)),
                z = int32_t(cell / uint32_t(sizeX_ * sizeY_));
        Paint(x, y, z, liquid, shade_[cell]);
    }
}

void tCarStain::Wash(float waterVoxels) {
    if (!model_ || marks_.empty() || waterVoxels <= 0) return;
    const float line = float(sizeZ_) - waterVoxels;
    std::vector<tMark> kept;
    kept.reserve(marks_.size());
    bool changed = false;
    for (const tMark& m : marks_) {
        // With 20 layers and 6.5 voxels of water the line is 13.5, so layers 13 and below are
        // under water. Each mark there goes with a chance of one in four per call, so calling more
        // often washes faster.
        if (float(m.z) + 0.5f >= line && Below(256) < 64) {
            changed = true;
            continue;
        }
        kept.push_back(m);
    }
    if (!changed) return;
    marks_ = std::move(kept);
    // Removing marks shifts the indices of those behind them, so the cell map and the layer are
    // both built anew from the kept list.
    std::fill(markAt_.begin(), markAt_.end(), int16_t(-1));
    for (size_t i = 0; i < marks_.size(); i++) markAt_[size_t(Cell(marks_[i].x, marks_[i].y, marks_[i].z))] = int16_t(i);
    RefreshLayer();
}

bool tCarStain::ImpactStain(const V3D& from, const V3D& to, tStainLiquid liquid) {
    if (!model_) return false;
    const float dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
    const float longest = std::max({std::fabs(dx), std::fabs(dy), std::fabs(dz)});
    // A distance of 10 along the longest axis gives 5 steps of two voxels. At least one step is
    // taken, so the later divisions hold even when both ends are the same.
    const int32_t steps = std::max(1, int32_t(std::ceil(0.5f * longest)));
    auto cellAt = [&](float t, int32_t& x, int32_t& y, int32_t& z) {
        // Rounding down, not towards zero, keeps -0.5 out of cell 0.
        x = int32_t(std::floor(from.x + dx * t));
        y = int32_t(std::floor(from.y + dy * t));
        z = int32_t(std::floor(from.z + dz * t));
        return Inside(x, y, z) && (flags_[size_t(Cell(x, y, z))] & 1);
    };
    static const int32_t kFace[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    int32_t x = 0, y = 0, z = 0;
    for (int32_t s = 0; s <= steps; s++) {
        if (!cellAt(float(s) / float(steps), x, y, z)) continue;
        // The walk's steps are two voxels long: the first surface voxel of the last one, and
        // the voxel before it.
        int32_t px = INT32_MIN, py = 0, pz = 0;
        if (s > 0) {
            // Goes over the last coarse step again in quarter voxels or less: 4 * 10 / 5 = 8
            // parts. If rounding makes this walk miss, x, y and z still hold the coarse hit.
            const int32_t fine = std::max(1, int32_t(std::ceil(4 * longest / float(steps))));
            for (int32_t k = 0; k <= fine; k++) {
                const float t = (float(s - 1) + float(k) / float(fine)) / float(steps);
                int32_t fx, fy, fz;
                if (cellAt(t, fx, fy, fz)) {
                    x = fx;
                    y = fy;
                    z = fz;
                    break;
                }
                px = fx;
                py = fy;
                pz = fz;
            }
        }
        const uint8_t shade = shade_[size_t(Cell(x, y, z))];
        Paint(x, y, z, liquid, shade);
        for (const auto& f : kFace) {
            const int32_t nx = x + f[0], ny = y + f[1], nz = z + f[2];
            // Each visible neighbour is stained with an even chance, which gives the splash an
            // uneven edge.
            if (Inside(nx, ny, nz) && (flags_[size_t(Cell(nx, ny, nz))] & 2) && Below(2) == 0)
                Paint(nx, ny, nz, liquid, shade_[size_t(Cell(nx, ny, nz))]);
        }
        // The last cell before the surface may get a stain as well, standing out from the body. It
        // takes the hit voxel's shade, and nothing happens when the line started on the surface or
        // that cell is outside the box.
        if (px != INT32_MIN && Inside(px, py, pz) && Below(2) == 0) Paint(px, py, pz, liquid, shade);
        // Reports that the line met the body, even when Paint had no room or key for the stain.
        return true;
    }
    return false;
}
