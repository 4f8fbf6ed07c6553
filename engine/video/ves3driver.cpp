/*
 * Identifies S3 cards by how their registers lock, and runs them with fallbacks where the BIOS
 * lacks a mode. InstallVideoDriver picks the driver; from then on SetMode drops any streams
 * surface and engine, tries its ways of making the mode in turn, and builds a new engine for the
 * mode it got. A nonzero surfaceSelector marks a shown streams surface and switches the overridden
 * size, display start and page callback methods to their streams behaviour. S3 extension registers
 * are reached between UnlockS3 and RestoreS3, so the card's locks end as they were found.
 */
#include "engine/video/ves3driver.h"

#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/video/ves3strm.h"
#include "engine/video/vescreen.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/memory.h"
#include "platform/pc/ports.h"

namespace {

// CRTC, graphics controller and miscellaneous output ports.
constexpr uint16_t kCrtcIndex = 0x3D4, kCrtcData = 0x3D5;
constexpr uint16_t kGcIndex = 0x3CE, kGcData = 0x3CF;
constexpr uint16_t kMiscWrite = 0x3C2, kMiscRead = 0x3CC;
constexpr uint8_t kGcBitMask = 0x08;
// The vertical timing registers, in the order they are written.
constexpr uint8_t kRetraceEnd = 0x11;
// 06h and 07h come before 11h on purpose: bit 7 of 11h write-protects the low CRTC registers, and
// a stored value such as 8Bh sets that bit again.
constexpr uint8_t kTimingRegisters[7] = {0x06, 0x07, 0x10, 0x11, 0x12, 0x15, 0x16};
constexpr uint8_t kCrtcProtect = 0x80, kMiscSyncPolarity = 0x80;
// S3 CRTC extension registers.
constexpr uint8_t kS3ChipIdHigh = 0x2D, kS3ChipIdLow = 0x2E, kS3Revision = 0x2F;
constexpr uint8_t kS3Bank = 0x35, kS3Lock1 = 0x38, kS3Lock2 = 0x39;
constexpr uint8_t kS3Unlock1 = 0x48, kS3Unlock2 = 0xA5;
constexpr uint8_t kS3MemoryConfig = 0x31, kS3LinearControl = 0x58;
constexpr uint8_t kS3LinearHigh = 0x59, kS3LinearLow = 0x5A, kS3ExtMisc = 0x66;

constexpr uint16_t kVirgeIds[] = {0x5631, 0x883D, 0x8A01, 0x8A10};
constexpr uint16_t kTrioIds[] = {0x8810, 0x8811, 0x8900, 0x8901, 0x8902, 0x8903, 0x8904, 0x8905, 0x8906};

// The card whose 480-line timings are known.
struct tKnownTimings {
    // Chip id, revision and BIOS digest must all match before the row's timings are used.
    uint16_t chipId;
    uint8_t revision;
    uint32_t biosDigest;
    uint8_t crtc[7];  // 06h, 07h, 10h, 11h, 12h, 15h, 16h
    uint8_t misc;
};
// A matching row spares Set240LineMode the detour through a 480-line mode.
constexpr tKnownTimings kKnownTimings[] = {
    {0x8A01, 0x01, 0x315AD4CD, {0x0B, 0x3E, 0xE9, 0x8B, 0xDF, 0xE7, 0x04}, 0xEF},
};

// The video BIOS at C000:0000.
constexpr uint32_t kVideoBios = 0xC0000;
constexpr uint32_t kFnvBasis = 0x811C9DC5u, kFnvPrime = 0x01000193u;

// Streams surfaces: at most this wide and tall on the 8-bit screen, rows 16-byte aligned.
constexpr int kStreamsMaxScreen = 2048;
constexpr uint32_t kSurfaceAlign = 16;

// Rounds up to a multiple of 16: 17 gives 32, while 16 stays 16.
uint32_t Align16(uint32_t v) { return (v + kSurfaceAlign - 1) / kSurfaceAlign * kSurfaceAlign; }

// Whether the low four bits of CRTC 35h take a change with CRTC 38h holding lock1.
bool BankBitsChange(uint8_t lock1) {
    // Leaves CRTC 38h at lock1, so the caller has to put the old lock back; CRTC 35h itself is
    // restored here.
    WriteCrtc(kS3Lock1, lock1);
    const uint8_t before = ReadCrtc(kS3Bank);
    WriteCrtc(kS3Bank, before & 0xF0);
    const bool cleared = (ReadCrtc(kS3Bank) & 0x0F) == 0;
    WriteCrtc(kS3Bank, before | 0x0F);
    const bool set = (ReadCrtc(kS3Bank) & 0x0F) == 0x0F;
    WriteCrtc(kS3Bank, before);
    return cleared && set;
}

// An S3 keeps CRTC 35h locked until 38h holds 48h.
bool S3Present() {
    const uint8_t lock1 = ReadCrtc(kS3Lock1);
    // Both halves are needed: an ordinary read/write register would also change under the wrong
    // key, and an absent one would change under neither.
    const bool lockedStays = !BankBitsChange(0x00);
    const bool unlockedChanges = BankBitsChange(kS3Unlock1);
    WriteCrtc(kS3Lock1, lock1);
    return lockedStays && unlockedChanges;
}

bool EngineShiftOf(void* driver, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    // The pointer is the tS3Driver that PageCallbacks handed out. The engine is looked up on each
    // call because SetMode replaces it.
    auto* d = static_cast<tS3Driver*>(driver);
    if (!d->engine || !d->engine->ready || d->StreamsSurfaceShown()) return false;
    return d->engine->CopyRect(sx, sy, dx, dy, w, h);
}

bool EngineFinishedOf(void* driver) {
    auto* d = static_cast<tS3Driver*>(driver);
    // Without an engine there is nothing to wait for, which counts as finished.
    return !d->engine || d->engine->Sync();
}

}  // namespace

// ---- register access and identification ----

uint8_t ReadCrtc(uint8_t index) {
    // The index port selects the register that the data port reaches, so it is written first.
    pc::OutB(kCrtcIndex, index);
    return pc::InB(kCrtcData);
}

void WriteCrtc(uint8_t index, uint8_t value) {
    pc::OutB(kCrtcIndex, index);
    pc::OutB(kCrtcData, value);
}

tS3Locks UnlockS3() {
    // Whatever state is found gets saved, so a pair nested inside another puts back the open locks
    // and does not close them too early.
    tS3Locks saved{ReadCrtc(kS3Lock1), ReadCrtc(kS3Lock2)};
    WriteCrtc(kS3Lock1, kS3Unlock1);
    WriteCrtc(kS3Lock2, kS3Unlock2);
    return saved;
}

void RestoreS3(const tS3Locks& saved) {
    WriteCrtc(kS3Lock1, saved.lock1);
    WriteCrtc(kS3Lock2, saved.lock2);
}

int DetectS3ChipId(uint16_t& chipId) {
    chipId = 0;
    // The id registers only mean something on an S3, so the lock test comes first. Bytes 88h and
    // 11h then give 8811h, a Trio.
    if (!S3Present()) return s3kNone;
    tS3Locks locks = UnlockS3();
    chipId = static_cast<uint16_t>(ReadCrtc(kS3ChipIdHigh) << 8 | ReadCrtc(kS3ChipIdLow));
    RestoreS3(locks);
    for (uint16_t id : kVirgeIds)
        if (id == chipId) return s3kVirge;
    for (uint16_t id : kTrioIds)
        if (id == chipId) return s3kTrio;
    Warn("unrecognised S3 chip id " + HexStr(chipId, 4) + " -- assuming trio engine");
    return s3kTrio;
}

std::unique_ptr<tS3Engine> CreateS3Engine(tVesaDriver& driver, bool newWindow) {
    uint16_t chipId = 0;
    std::unique_ptr<tS3Engine> engine;
    switch (DetectS3ChipId(chipId)) {
        case s3kTrio: engine = std::make_unique<tTrioEngine>(driver, chipId); break;
        case s3kVirge: engine = std::make_unique<tVirgeEngine>(driver, chipId, newWindow); break;
        default: Warn("no S3 accelerator detected"); return nullptr;
    }
    // Runs after construction because it is virtual and reads the driver's present mode, so a mode
    // must already be set. The engine may come back with ready false.
    engine->ModeChanged();
    return engine;
}

bool S3StreamsUsable(int kind) { return kind == s3kVirge; }

void OpenS3LinearWindow(uint32_t address, uint32_t memoryBytes) {
    // 4 MB or more gives 3, 2 MB gives 2 and anything smaller 1.
    uint8_t sizeCode = memoryBytes >= (4u << 20) ? 3 : memoryBytes >= (2u << 20) ? 2 : 1;
    tS3Locks saved = UnlockS3();
    WriteCrtc(kS3ExtMisc, ReadCrtc(kS3ExtMisc) | 0x01);
    WriteCrtc(kS3MemoryConfig, ReadCrtc(kS3MemoryConfig) | 0x09);
    // Only the upper 16 address bits are stored, so the window starts on a 64 KB boundary:
    // E0000000h becomes E0h and 00h.
    WriteCrtc(kS3LinearHigh, static_cast<uint8_t>(address >> 24));
    WriteCrtc(kS3LinearLow, static_cast<uint8_t>(address >> 16));
    // Written after the position. The mask clears bits 0, 1 and 4, which the size code and 10h
    // then fill: a 4 MB card gets 13h there, with the other bits kept.
    WriteCrtc(kS3LinearControl, static_cast<uint8_t>((ReadCrtc(kS3LinearControl) & 0xEC) | sizeCode | 0x10));
    // A bit mask of all ones lets every bit of a processor write through to video memory.
    pc::OutB(kGcIndex, kGcBitMask);
    pc::OutB(kGcData, 0xFF);
    RestoreS3(saved);
}

uint32_t VideoBiosDigest() {
    // An adapter ROM starts with 55h AAh and then its length in 512-byte units: 40h means 32768
    // bytes.
    if (pc::PeekB(kVideoBios) != 0x55 || pc::PeekB(kVideoBios + 1) != 0xAA) return 0;
    const uint32_t bytes = uint32_t(pc::PeekB(kVideoBios + 2)) * 512;
    if (bytes == 0) return 0;
    std::vector<uint8_t> rom(bytes);
    pc::ReadLow(kVideoBios, rom.data(), bytes);
    uint32_t h = kFnvBasis;
    // The product wraps at 32 bits, as the hash intends.
    for (uint8_t b : rom) h = (h ^ b) * kFnvPrime;
    return h;
}

// ---- the driver ----

tS3Driver::~tS3Driver() {
    // The streams processor was started with this engine, so it is switched off while the engine
    // still exists.
    SwitchOffSurface();
    engine.reset();
}

uint16_t tS3Driver::SurfaceSelector() { return StreamsSurfaceShown() ? surfaceSelector : tVesaDriver::SurfaceSelector(); }

std::string tS3Driver::Description() {
    std::string d = tVesaDriver::Description();
    if (engine) d += ", engine " + engine->ClassName();
    if (StreamsSurfaceShown()) d += ", streams surface x2";
    return d;
}

// Passing false makes a ViRGE engine use the register window at A0000h instead of mapping one over
// PCI.
void tS3Driver::CreateEngine() { engine = CreateS3Engine(*this, false); }

bool tS3Driver::SetMode(int w, int h, int depth) {
    // Both go before the mode changes: the surface holds a selector into the old layout, and a
    // ViRGE engine puts back the CRTC registers it saved.
    SwitchOffSurface();
    engine.reset();
    if (tVesaDriver::SetMode(w, h, depth)) {
        CreateEngine();
        return true;
    }
    if (h == 240 && Set240LineMode(w, depth)) {
        CreateEngine();
        return true;
    }
    // The surface is shown at twice its size, so 320x240 needs a 640x480 screen in 8 bits and
    // neither side may exceed 1024.
    if (!allowMadeUpModes || (depth != 16 && depth != 32) || 2 * w > kStreamsMaxScreen || 2 * h > kStreamsMaxScreen)
        return false;
    // The engine was freed above, so a failed mode set leaves it null and the next test refuses.
    if (tVesaDriver::SetMode(2 * w, 2 * h, 8)) CreateEngine();
    if (!engine || !S3StreamsUsable(engine->kind)) {
        InfoF("no %dx%d mode and no streams processor to make one", {int32_t(w), int32_t(h)});
        return false;
    }
    return SetStreamsSurface(w, h, depth);
}

bool tS3Driver::Set240LineMode(int w, int depth) {
    tS3Locks locks = UnlockS3();
    const uint16_t chip = static_cast<uint16_t>(ReadCrtc(kS3ChipIdHigh) << 8 | ReadCrtc(kS3ChipIdLow));
    const uint8_t revision = ReadCrtc(kS3Revision);
    RestoreS3(locks);
    const uint32_t digest = VideoBiosDigest();

    uint8_t timings[7] = {};
    uint8_t misc = 0;
    bool known = false;
    for (const tKnownTimings& k : kKnownTimings)
        if (k.chipId == chip && k.revision == revision && k.biosDigest == digest) {
            std::copy(k.crtc, k.crtc + 7, timings);
            misc = k.misc;
            known = true;
        }
    if (!known) {
        // The BIOS's own 480-line mode of this depth has them.
        if (!tVesaDriver::SetMode(2 * w, 480, depth)) return false;
        for (int i = 0; i < 7; i++) timings[i] = ReadCrtc(kTimingRegisters[i]);
        misc = pc::InB(kMiscRead);
        // The values are logged in the field order of tKnownTimings.
        std::vector<tFmtArg> args = {HexStr(chip, 4), HexStr(revision, 2), HexStr(digest, 8)};
        for (uint8_t t : timings) args.push_back(HexStr(t, 2));
        args.push_back(HexStr(misc, 2));
        Info(FormatV("480-line timings read off chip $%s rev $%s, video BIOS $%s: %s %s %s %s %s %s %s misc %s", args));
    }
    // Set only now, since reading the timings may have put the 480-line mode in these registers.
    if (!tVesaDriver::SetMode(w, 200, depth)) return false;
    locks = UnlockS3();
    // With the protect bit still set, the writes to 06h and 07h would be ignored.
    WriteCrtc(kRetraceEnd, ReadCrtc(kRetraceEnd) & ~kCrtcProtect);
    for (int i = 0; i < 7; i++) WriteCrtc(kTimingRegisters[i], timings[i]);
    // Only the sync polarity bit is taken from the 480-line mode; the clock selection and the rest
    // stay those of the 200-line mode.
    pc::OutB(kMiscWrite, uint8_t((pc::InB(kMiscRead) & ~kMiscSyncPolarity) | (misc & kMiscSyncPolarity)));
    RestoreS3(locks);
    // The base class was asked for 200 rows, so the new height is entered by hand.
    height = logicalHeight = 240;
    InfoF(known ? "%dx240x%d built from %dx200x%d and this card's known 480-line timings"
                : "%dx240x%d built from %dx200x%d and the 480-line timings",
          {int32_t(w), int32_t(depth), int32_t(w), int32_t(depth)});
    return true;
}

bool tS3Driver::SetStreamsSurface(int w, int h, int depth) {
    const uint32_t bytesPerPixel = uint32_t(depth) / 8;
    const uint32_t surfaceBytes = uint32_t(w) * uint32_t(h) * bytesPerPixel;
    const uint32_t memory = VideoMemoryBytes();
    // The surfaces lie behind the 8-bit screen, whose size the fields still hold. For 320x240x16
    // over a 640-byte pitch, offset0 is 307200, each surface takes 153600 bytes and offset1 is
    // 460800.
    const uint32_t offset0 = Align16(uint32_t(bytesPerScanLine) * height);
    const uint32_t offset1 = Align16(offset0 + surfaceBytes);
    // Summed in 64 bits so that a large surface cannot wrap round and seem to fit.
    if (uint64_t(offset1) + surfaceBytes > memory) {
        InfoF("%dx%dx%d surface does not fit VRAM (%dKB)",
              {int32_t(w), int32_t(h), int32_t(depth), int32_t(memory / 1024)});
        return false;
    }
    const uint16_t sel = pc::dpmi::AllocDescriptor();
    if (!pc::dpmi::SetSegmentBase(sel, LfbMapping().linear + offset0)) {
        if (sel) pc::dpmi::FreeDescriptor(sel);
        Error("surface selector base");
    }
    // A limit is the offset of the last byte, hence the 1 less. It reaches to the end of video
    // memory and so covers both surfaces.
    if (!pc::dpmi::SetSegmentLimit(sel, memory - offset0 - 1)) {
        pc::dpmi::FreeDescriptor(sel);
        Error("surface selector limit");
    }
    // Both surfaces start black.
    const std::vector<uint8_t> zeros(surfaceBytes, 0);
    pc::dpmi::WriteSel(sel, 0, zeros.data(), surfaceBytes);
    pc::dpmi::WriteSel(sel, offset1 - offset0, zeros.data(), surfaceBytes);
    // Kept before width and height are overwritten with the surface's own size below.
    const int32_t screenW = width, screenH = height;
    const uint32_t stride = uint32_t(w) * bytesPerPixel;
    // The cast gives null for any engine but a ViRGE, and the selector is then given back.
    auto* virge = dynamic_cast<tVirgeEngine*>(engine.get());
    if (!virge || !S3StreamsStart(*virge, screenW, screenH, 2, stride, offset1, offset0,
                                  depth == 16 ? sfRgb565 : sfXrgb32, w, h)) {
        pc::dpmi::FreeDescriptor(sel);
        return false;
    }
    // Set only after everything has succeeded, because a nonzero value is what makes
    // StreamsSurfaceShown true.
    surfaceSelector = sel;
    savedVideoSelector = videoSelector;
    videoSelector = sel;
    surfaceOffset0 = offset0;
    surfaceOffset1 = offset1;
    surfaceBytesPerPixel = bytesPerPixel;
    width = logicalWidth = static_cast<uint16_t>(w);
    height = logicalHeight = static_cast<uint16_t>(h);
    bpp = static_cast<uint16_t>(depth);
    bytesPerScanLine = static_cast<uint16_t>(stride);
    InfoF("%dx%dx%d is a streams surface over %dx%dx8, shown x%d (fb0 $%s, fb1 $%s)",
          {int32_t(w), int32_t(h), int32_t(depth), screenW, screenH, int32_t(2), HexStr(offset0, 8),
           HexStr(offset1, 8)});
    return true;
}

void tS3Driver::SwitchOffSurface() {
    // Makes the call harmless when no surface is shown, so mode changes and the destructor need
    // not ask.
    if (!StreamsSurfaceShown()) return;
    S3StreamsOff();
    // Put back before the descriptor is freed, so that videoSelector does not name a freed one.
    // The size fields keep the surface's values until the next mode set.
    videoSelector = savedVideoSelector;
    pc::dpmi::FreeDescriptor(surfaceSelector);
    surfaceSelector = 0;
    savedVideoSelector = 0;
}

void tS3Driver::SetLogicalSize(int w, int h) {
    if (!StreamsSurfaceShown()) {
        tVesaDriver::SetLogicalSize(w, h);
        // The engine keeps its own copy of the stride, which must follow the new logical width.
        if (engine) engine->Refresh();
        return;
    }
    if (!FitsVideoMemory(w, h))
        ErrorF("Logical size (%dx%dx%d) too large for video memory (%dKB)",
               {int32_t(w), int32_t(h), int32_t(bpp), int32_t(VideoMemoryBytes() / 1024)});
    const uint32_t stride = uint32_t(w) * surfaceBytesPerPixel;
    LogF(llGood, "Setting logical size: %dx%d (streams pitch %d)", {int32_t(w), int32_t(h), int32_t(stride)});
    S3StreamsSetStride(stride);
    logicalWidth = static_cast<uint16_t>(w);
    logicalHeight = static_cast<uint16_t>(h);
    bytesPerScanLine = static_cast<uint16_t>(stride);
}

bool tS3Driver::FitsVideoMemory(int w, int h) {
    if (!StreamsSurfaceShown()) return tVesaDriver::FitsVideoMemory(w, h);
    // The area may run from the first surface to the end of video memory, so it can include the
    // second one.
    return uint64_t(w) * surfaceBytesPerPixel * uint64_t(h) + surfaceOffset0 <= VideoMemoryBytes();
}

void tS3Driver::SetDisplayStart(int x, int y, bool duringRetrace) {
    if (!StreamsSurfaceShown()) {
        tVesaDriver::SetDisplayStart(x, y, duringRetrace);
        return;
    }
    // Continuing the example with a pitch of 640 bytes, row 240 gives 307200 + 153600 = 460800,
    // the start of the second surface.
    S3StreamsSetAddress(surfaceOffset0 + uint32_t(y) * bytesPerScanLine + uint32_t(x) * surfaceBytesPerPixel);
    if (duringRetrace) WaitRetrace();
}

void tS3Driver::SetTextMode() {
    SwitchOffSurface();
    engine.reset();
    tVGADriver::SetTextMode();
}

bool tS3Driver::PageCallbacks(tEngineShift& shift, tShiftFinished& finished) {
    // The engine was set up for the 8-bit screen underneath, so its coordinates and stride do not
    // fit a streams surface.
    if (!engine || !engine->ready || StreamsSurfaceShown()) return false;
    // The callbacks hold a bare pointer to this driver, which has to outlive them.
    shift = tEngineShift{EngineShiftOf, this};
    finished = tShiftFinished{EngineFinishedOf, this};
    return true;
}

bool AcceleratedPageCallbacks(tEngineShift& shift, tShiftFinished& finished) {
    auto* s3 = dynamic_cast<tS3Driver*>(VideoDriver());
    return s3 && s3->PageCallbacks(shift, finished);
}

// ---- the driver choice ----

std::unique_ptr<tVideoDriver> CreateVideoDriver() {
    SetS3LinearWindowHook(OpenS3LinearWindow);
    if (!DetectVbe()) return std::make_unique<tVGADriver>();
    auto vesa = std::make_unique<tVesaDriver>();
    uint16_t chipId = 0;
    // The card's registers are probed only when the BIOS text does not name S3.
    if (Contains(vesa->oemText, "S3") || DetectS3ChipId(chipId) != s3kNone) {
        // The VESA driver made for the look at its text is freed first, so the two never exist
        // together.
        vesa.reset();
        return std::make_unique<tS3Driver>();
    }
    return vesa;
}

void InstallVideoDriver() {
    SetVideoDriver(CreateVideoDriver());
    InfoF("%s", {VideoDriver()->Description()});
}
