/*
 * Reads a voxel model from a stream, checks it, and turns single frames of it into coloured
 * volumes. The header step validates the tables, stores them in the model and leaves a decoder
 * pending; repeated sheet steps run that decoder until a finished page replaces it and is checked.
 * Sheet pixels hold a material number, shade, ao and alpha instead of a colour, so extracting a
 * frame looks colours up in a table and keeps the alpha. The order is therefore header, sheet
 * steps until done, then frames.
 */
#include "engine/resources/vev3d.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"

namespace {

// Clamps before narrowing, since a bare cast to a byte would wrap a value outside 0..255.
uint8_t Channel(double v) { return static_cast<uint8_t>(std::clamp<long>(std::lround(v), 0, 255)); }

}  // namespace

tSwatch BuildSwatch(int32_t shades, int32_t style, const RGBA& colour) {
    if (shades < 1 || shades > 16) RaiseValueErrorF("V3D swatch of %d shades, the range is 1..%d", {shades, 16});
    tSwatch s;
    // Entries past the last shade stay opaque black.
    for (RGBA& e : s) e = MakeRGBA(0, 0, 0, 255);
    const double f = style == 0 ? 0.3 : 0.12, g = style == 0 ? 0.35 : 0.8;
    // Index of the pure colour, about two thirds up the ramp: 16 shades give 10, so 0..9 are
    // darker and 11..15 lighter. With 1 shade it is 0 and only the middle case runs, so the
    // division by shades - 1 - m is never reached with zero.
    const int32_t m = (2 * shades - 2) / 3;
    const double c[3] = {double(colour.r), double(colour.g), double(colour.b)};
    for (int32_t k = 0; k < shades; k++) {
        double out[3];
        for (int i = 0; i < 3; i++) {
            // Style 0, 16 shades, channel 100: k = 0 gives 100 * 0.3 = 30, k = 10 gives 100, and k
            // = 15 gives 100 + 155 * 0.35 = 154.25, stored as 154.
            if (k < m) out[i] = c[i] * (f + (1 - f) * k / m);
            else if (k == m) out[i] = c[i];
            else out[i] = c[i] + (255 - c[i]) * ((k - m) * g / (shades - 1 - m));
        }
        s[static_cast<size_t>(k)] = MakeRGBA(Channel(out[0]), Channel(out[1]), Channel(out[2]), 255);
    }
    return s;
}

tMatrix3 RotateByEuler(const M4& matrix, float a, float b, float c) {
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                 sc = std::sin(c);
    // Rz(c) Ry(b) Rx(a), row-major.
    const double r[9] = {cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa,
                         sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa,
                         -sb,     cb * sa,                cb * ca};
    tMatrix3 out;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double v = 0;
            // The matrix has rows of four and r has rows of three; the fourth column, k = 3, is
            // not read.
            for (int k = 0; k < 3; k++) v += matrix.m[i * 4 + k] * r[k * 3 + j];
            out.m[j * 3 + i] = static_cast<float>(v);  // transposed
        }
    return out;
}

// ---- volumes ----

namespace {

constexpr uint32_t kMaxSheetRows = 16384;
constexpr uint8_t kKnownFlags = 3;
constexpr uint8_t kPlainRGB = 0;

std::string Hex(uint32_t v) {
    // The do-while makes zero come out as "0" instead of an empty string.
    static const char* digits = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return s;
}

// A power of two has a single bit set, so n & (n - 1) clears it to 0: 64 & 63 = 0, but 96 & 95 =
// 64. The n >= 1 test keeps out zero, which would pass the bit test.
bool PowerOfTwoUpTo128(int32_t n) { return n >= 1 && n <= 128 && (n & (n - 1)) == 0; }

// The smallest l with 2^l >= n, which is exact here because SetUp admits powers of two only: 64
// gives 6.
uint8_t Log2(int32_t n) {
    uint8_t l = 0;
    while ((1 << l) < n) l++;
    return l;
}

inline uint8_t AlphaOf(uint32_t p) { return static_cast<uint8_t>(p >> 24); }

}  // namespace

tVoxel::tVoxel(std::unique_ptr<tPage> voxelPage, int32_t voxelHeight) : page(std::move(voxelPage)) {
    SetUp(voxelHeight);
    ComputeBounds();
}

// Keeps the given bounds without scanning the page, so they must describe this page's alpha.
tVoxel::tVoxel(std::unique_ptr<tPage> voxelPage, int32_t voxelHeight, const tVoxelBounds& voxelBounds)
    : bounds(voxelBounds), page(std::move(voxelPage)) {
    SetUp(voxelHeight);
}

void tVoxel::SetUp(int32_t voxelHeight) {
    width = page->width;
    height = voxelHeight;
    if (!PowerOfTwoUpTo128(width)) RaiseValueErrorF("Invalid voxel width %d, must be power of 2, and < 256", {width});
    // Must come before the depth is derived, because a height of 0 would divide by zero.
    if (!PowerOfTwoUpTo128(height)) RaiseValueErrorF("Invalid voxel height %d, must be power of 2, and < 256", {height});
    // Integer division: rows left over after the last whole slice belong to no slice and are not
    // visited.
    depth = page->height / height;
    logWidth = Log2(width);
    logHeight = Log2(height);
    diagonal = std::sqrt(static_cast<float>(width * width + height * height + depth * depth));
    count = width * height * depth;
}

// Passes the current bounds along, which spares the copy a second scan.
std::unique_ptr<tVoxel> tVoxel::Clone() const { return std::make_unique<tVoxel>(page->Clone(), height, bounds); }

// Half of (min + max - size) on each axis: a solid box 4..8 in a width of 16 gives (12 - 16) / 2 =
// -2, two voxels below the middle.
V3D tVoxel::Centre() const {
    return MakeV3D((bounds.min.x + bounds.max.x - width) * 0.5f, (bounds.min.y + bounds.max.y - height) * 0.5f,
                   (bounds.min.z + bounds.max.z - depth) * 0.5f, 0);
}

void tVoxel::ComputeBounds() {
    tVoxelBounds b;
    // Starts inverted, so the first solid voxel sets both ends of the box.
    int32_t lo[3] = {width, height, depth}, hi[3] = {0, 0, 0};
    bool any = false;
    for (int32_t z = 0; z < depth; z++)
        for (int32_t y = 0; y < height; y++) {
            const uint32_t* row = page->Row(z * height + y);
            for (int32_t x = 0; x < width; x++) {
                uint8_t a = AlphaOf(row[x]);
                if (a < b.lowestAlpha) b.lowestAlpha = a;
                // Ladder values 255, 251, 247 and so on all have their two low bits set, so this
                // mask finds the others. Alpha 0 is exempt.
                if (a != 0 && (a & 3) != 3) b.offLadder = true;
                // Only alpha 255 counts as solid and widens the box; lower alphas affect just the
                // two alpha fields.
                if (a != 255) continue;
                any = true;
                int32_t p[3] = {x, y, z};
                for (int i = 0; i < 3; i++) {
                    lo[i] = std::min(lo[i], p[i]);
                    hi[i] = std::max(hi[i], p[i] + 1);
                }
            }
        }
    // With no solid voxel the box becomes the whole volume rather than staying inverted.
    if (!any) {
        lo[0] = lo[1] = lo[2] = 0;
        hi[0] = width, hi[1] = height, hi[2] = depth;
    }
    b.min = MakeV3D(float(lo[0]), float(lo[1]), float(lo[2]), 0);
    b.max = MakeV3D(float(hi[0]), float(hi[1]), float(hi[2]), 0);
    bounds = b;
}

void tVoxel::ComputeDistances() {
    // 255 marks a voxel not reached yet; solid voxels start at 0.
    std::vector<uint8_t> dist(static_cast<size_t>(count), 255);
    auto at = [&](int32_t x, int32_t y, int32_t z) { return static_cast<size_t>((z * height + y) * width + x); };
    for (int32_t z = 0; z < depth; z++)
        for (int32_t y = 0; y < height; y++) {
            const uint32_t* row = page->Row(z * height + y);
            for (int32_t x = 0; x < width; x++)
                if (AlphaOf(row[x]) == 255) dist[at(x, y, z)] = 0;
        }
    // Pass p gives p + 1 to the unreached voxels among the 26 neighbours of those at distance p.
    // Diagonal steps count as one, so the distance is the largest of the three axis differences.
    // Working in place is sound because a pass writes p + 1 and looks only for p, so new marks
    // wait for the next pass.
    for (uint8_t p = 0; p < 8; p++)
        for (int32_t z = 0; z < depth; z++)
            for (int32_t y = 0; y < height; y++)
                for (int32_t x = 0; x < width; x++) {
                    if (dist[at(x, y, z)] != p) continue;
                    for (int32_t nz = std::max(0, z - 1); nz <= std::min(depth - 1, z + 1); nz++)
                        for (int32_t ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ny++)
                            for (int32_t nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); nx++)
                                if (dist[at(nx, ny, nz)] == 255) dist[at(nx, ny, nz)] = static_cast<uint8_t>(p + 1);
                }
    for (int32_t z = 0; z < depth; z++)
        for (int32_t y = 0; y < height; y++) {
            uint32_t* row = page->Row(z * height + y);
            for (int32_t x = 0; x < width; x++) {
                uint8_t d = dist[at(x, y, z)];
                if (d == 0) continue;
                // Distance 1 gives 251 and 8 gives 223. Voxels still unreached after eight passes
                // count as 8, so a volume with nothing solid becomes 223 throughout.
                int32_t alpha = std::clamp(255 - 4 * (d == 255 ? 8 : d), 0, 255);
                row[x] = (row[x] & 0x00FFFFFFu) | (static_cast<uint32_t>(alpha) << 24);
            }
        }
    // The solid box is unchanged, but the lowest alpha and the ladder flag must follow the
    // rewritten alphas.
    ComputeBounds();
}

// ---- models ----

tV3DModel::tV3DModel() = default;
tV3DModel::~tV3DModel() = default;

void tV3DModel::LoadFromFile(const std::string& path) {
    std::unique_ptr<tMemoryStream> s = LoadFileToMemoryStream(path);
    s->Seek(0);
    ReadHeader(*s);
    // Runs the decoder to its end while the local stream is still alive.
    while (!DecodeSheetStep(2147483647)) {  // no limit
    }
}

void tV3DModel::ReadHeader(tStream& s) {
    uint32_t left = s.Size() - s.Position();
    // The 16 bytes are the tag (4), the version and three sizes (2 each), then the material, shade
    // and frame counts and the flags (1 each).
    if (left < 16) RaiseValueErrorF("V3D file is %d bytes, the header alone is %d", {left, 16});
    char tag[4];
    s.Read(tag, 4);
    if (std::string(tag, 4) != "LV3D") RaiseValueErrorF("Not a v3d file (tag \"%s\")", {std::string(tag, 4)});
    int32_t version = s.ReadWord();
    if (version != 2) RaiseValueErrorF("V3D version %d, this build reads %d", {version, 2});
    int32_t w = s.ReadWord(), h = s.ReadWord(), d = s.ReadWord();
    int32_t m = s.ReadByte(), shadeCount = s.ReadByte(), f = s.ReadByte();
    // A frame count of 0 stands for one frame.
    if (f == 0) f = 1;
    uint8_t flags = s.ReadByte();
    if (flags & ~kKnownFlags)
        RaiseValueError("V3D has flags $" + Hex(flags) + ", this build knows $" + Hex(kKnownFlags));
    left = s.Size() - s.Position();
    // Checked before the tables are read: 128 bytes a material and 8 a frame, so 3 materials and 2
    // frames need 400.
    if (left < uint32_t(128 * m + 8 * f))
        RaiseValueErrorF("V3D file ends inside its tables of %d materials and %d frames", {m, f});
    std::vector<tV3DMaterial> mats(static_cast<size_t>(m));
    for (tV3DMaterial& mat : mats) {
        uint32_t start = s.Position();
        mat.name = s.ReadZString(24);
        mat.second = s.ReadZString(24);
        mat.slot = s.ReadByte();
        // The slot byte ends at offset 49 and the colours start at 52. Seeking from the record's
        // start skips the gap, as the seek to 128 does after the 48 colour bytes.
        s.Seek(start + 52);
        for (RGBA& c : mat.colours) {
            uint8_t rgb[3];
            s.Read(rgb, 3);
            c = MakeRGBA(rgb[0], rgb[1], rgb[2], 255);
        }
        s.Seek(start + 128);
    }
    if (!PowerOfTwoUpTo128(w)) RaiseValueErrorF("V3D width %d must be a power of two, 1..128", {w});
    if (!PowerOfTwoUpTo128(h)) RaiseValueErrorF("V3D height %d must be a power of two, 1..128", {h});
    if (d < 1 || d > 65535) RaiseValueErrorF("V3D depth %d, the range is 1..%d", {d, 65535});
    if (f < 1 || f > 255) RaiseValueErrorF("V3D has %d frames, the range is 1..%d", {f, 255});
    // One row per y, slice and frame: height 64, depth 64 and 4 frames make 16384 rows, just
    // within the limit; a fifth frame is refused.
    int64_t rows = int64_t(h) * d * f;
    if (rows > kMaxSheetRows)
        RaiseValueErrorF("V3D sheet of %d frames would be %d rows, the limit is %d", {f, rows, int32_t(kMaxSheetRows)});
    if (m < 1 || m > 255) RaiseValueErrorF("V3D needs 1..255 materials, this model has %d", {m});
    if (shadeCount < 1 || shadeCount > 16) RaiseValueErrorF("V3D has %d shades, the range is 1..%d", {shadeCount, 16});
    for (size_t i = 0; i < mats.size(); i++) {
        if (mats[i].slot > 3)
            RaiseValueErrorF("V3D material \"%s\" is custom slot %d, the limit is %d", {mats[i].name, mats[i].slot, 3});
        // Slot 0 means the material keeps its own colours, so many may share it; slots 1..3 may
        // each be claimed once.
        if (mats[i].slot == 0) continue;
        for (size_t j = 0; j < i; j++)
            if (mats[j].slot == mats[i].slot)
                RaiseValueErrorF("V3D custom slot %d is claimed by both \"%s\" and \"%s\"",
                                 {mats[i].slot, mats[j].name, mats[i].name});
    }
    // Bit 0 is inverted: when set, the file stores no distance. Bit 1, when set, says that ao is
    // stored.
    bool distances = !(flags & 1);
    std::vector<tV3DFrame> table(static_cast<size_t>(f));
    for (int32_t i = 0; i < f; i++) {
        uint8_t e[8];
        s.Read(e, 8);
        bool any = false;
        for (uint8_t b : e) any |= b != 0;
        // Eight zero bytes mean no stored bounds, and FrameToVoxel then has them computed. No real
        // box looks like this, since each minimum must be below its maximum.
        if (!any) continue;
        if (!distances) RaiseValueErrorF("V3D frame %d stores bounds but the file stores no distance", {i});
        if (e[7] & ~1)
            RaiseValueError(Format("V3D frame %d has alpha flags $", {i}) + Hex(e[7]) + ", this build knows $1");
        int32_t size[3] = {w, h, d};
        for (int k = 0; k < 3; k++)
            if (e[k] >= e[k + 3] || e[k + 3] > size[k])
                RaiseValueErrorF("V3D frame %d has a solid box %d,%d,%d..%d,%d,%d outside its %dx%dx%d",
                                 {i, e[0], e[1], e[2], e[3], e[4], e[5], w, h, d});
        tV3DFrame& fr = table[static_cast<size_t>(i)];
        fr.hasBounds = true;
        fr.bounds.min = MakeV3D(e[0], e[1], e[2], 0);
        fr.bounds.max = MakeV3D(e[3], e[4], e[5], 0);
        fr.bounds.lowestAlpha = e[6];
        fr.bounds.offLadder = e[7] & 1;
    }
    // Stays zero when fewer than 4 bytes remain, so a truncated file fails the tag comparison
    // below.
    char sheetTag[4] = {};
    if (s.Size() - s.Position() >= 4) s.Read(sheetTag, 4);
    if (std::string(sheetTag, 4) != "LP37")
        RaiseValueErrorF("V3D sheet does not start after its tables of %d materials and %d frames", {m, f});
    // Steps back over the tag so that the sheet is read from its beginning.
    s.Seek(s.Position() - 4);

    // The model is first changed here, so an error raised by the checks above leaves its previous
    // contents intact.
    width = w;
    height = h;
    depth = d;
    frames = f;
    storesDistance = distances ? 1 : 0;
    storesAO = (flags & 2) ? 1 : 0;
    shades = shadeCount;
    materials = std::move(mats);
    frameTable = std::move(table);
    // Drops the previous sheet and decoder, or DecodeSheetStep could report the old sheet as this
    // model's.
    sheet.reset();
    decoder.reset();
    sheetColourSpace = ReadP37Info(s).colourSpace;
    decoder = std::make_unique<tP37PageDecoder>(s);
}

bool tV3DModel::DecodeSheetStep(int32_t budgetMs) {
    // With nothing pending, the answer is whether a sheet is already there, so calling again after
    // completion is harmless.
    if (!decoder) return sheet != nullptr;
    if (!decoder->Step(budgetMs)) return false;
    sheet = decoder->CheckFinished();
    decoder.reset();
    CheckSheet();
    return true;
}

float tV3DModel::SheetProgress() const {
    if (decoder) return decoder->Progress();
    return sheet ? 1.0f : 0.0f;
}

void tV3DModel::CheckSheet() {
    if (!sheet || sheet->width != width || sheet->height != height * depth * frames)
        RaiseValueErrorF("V3D sheet is %dx%d, the model is %dx%dx%d in %d frames",
                         {sheet ? int32_t(sheet->width) : 0, sheet ? int32_t(sheet->height) : 0, width, height, depth,
                          frames});
    // Checked on the colour space the file stored: the decoder has already turned the pixels
    // into plain RGB.
    if (sheetColourSpace != kPlainRGB) RaiseValueError("V3D sheet must be csRGB");
    int32_t m = static_cast<int32_t>(materials.size());
    for (int32_t y = 0; y < sheet->height; y++) {
        const uint32_t* row = sheet->Row(y);
        for (int32_t x = 0; x < sheet->width; x++) {
            uint32_t p = row[x];
            int32_t mat = (p >> 16) & 255, shade = (p >> 8) & 255, blue = p & 255, alpha = p >> 24;
            // Material numbers run from 1 to m, with 0 for none, so m itself is valid; shades
            // count from 0, so there the limit is excluded.
            if (mat > m) RaiseValueErrorF("V3D voxel has material %d of %d", {mat, m});
            if (shade >= shades) RaiseValueErrorF("V3D voxel has shade %d of %d", {shade, shades});
            if (alpha == 255 && mat == 0) RaiseValueError("V3D has a solid voxel with no material");
            if (!storesDistance && alpha != 0 && alpha != 255)
                RaiseValueErrorF("V3D stores no distance, but a voxel has alpha %d", {alpha});
            if (!storesAO && blue != 0) RaiseValueErrorF("V3D stores no ao, but a voxel has B %d", {blue});
        }
    }
}

std::unique_ptr<tVoxel> tV3DModel::FrameToVoxel(int32_t frame, const std::vector<tSwatch>& swatches) const {
    return FrameToVoxel(frame, swatches, materials);
}

std::unique_ptr<tVoxel> tV3DModel::FrameToVoxel(int32_t frame, const std::vector<tSwatch>& swatches,
                                                const std::vector<tV3DMaterial>& colouring) const {
    if (frame < 0 || frame >= frames) RaiseValueErrorF("V3D frame %d, this model has %d", {frame, frames});
    if (!sheet) RaiseValueError("V3D model has no sheet");
    if (colouring.size() != materials.size()) RaiseValueError("V3D colouring does not match the model's materials");
    // 256 materials by 16 shades. Row 0 stays zero for voxels without a material; material 2,
    // shade 5 is entry 2 * 16 + 5 = 37.
    std::vector<uint32_t> table(4096, 0);
    for (size_t i = 0; i < colouring.size(); i++) {
        // A slot's swatch wins only if the caller passed enough of them; otherwise the material's
        // own colours are used.
        const tV3DMaterial& mat = colouring[i];
        const tSwatch& colours =
            mat.slot != 0 && swatches.size() >= mat.slot ? swatches[mat.slot - 1] : mat.colours;
        for (int32_t k = 0; k < shades; k++)
            table[(i + 1) * 16 + static_cast<size_t>(k)] = RGBAToLongWord(colours[static_cast<size_t>(k)]);
    }
    int32_t rows = height * depth;
    std::unique_ptr<tPage> page = tPage::CreateSize(width, rows, false);
    for (int32_t y = 0; y < rows; y++) {
        // Frames lie one below another: with height 16 and depth 8 a frame takes 128 rows, and
        // frame 2 starts at row 256.
        const uint32_t* src = sheet->Row(frame * rows + y);
        uint32_t* dst = page->Row(y);
        for (int32_t x = 0; x < width; x++) {
            uint32_t p = src[x];
            uint32_t c = table[((p >> 16) & 255) * 16 + ((p >> 8) & 15)];
            // Takes the low 24 bits from the table and the alpha from the sheet, so solidity and
            // distance survive while the ao value is dropped.
            dst[x] = (c & 0x00FFFFFFu) | (p & 0xFF000000u);
        }
    }
    const tV3DFrame& f = frameTable[static_cast<size_t>(frame)];
    auto voxel = f.hasBounds ? std::make_unique<tVoxel>(std::move(page), height, f.bounds)
                             : std::make_unique<tVoxel>(std::move(page), height);
    // ReadHeader refuses stored bounds in a file without distances, so this replaces bounds that
    // were computed, not ones from the file.
    if (!storesDistance) voxel->ComputeDistances();
    return voxel;
}

int32_t tV3DModel::FindMaterial(const std::string& materialName) const {
    // Searches from the end so that the last of several equal names wins; i + 1 matches the
    // numbering used in the sheet's pixels.
    for (size_t i = materials.size(); i-- > 0;)
        if (materials[i].name == materialName) return static_cast<int32_t>(i + 1);
    return 0;
}
