/*
 * Owns the current video driver and supplies what works on a plain VGA: retrace polling, blanking,
 * mode 13h and the way back to text. InitVgaDriver notes the BIOS text state, which SetTextMode
 * later tries to restore, so it has to run before any mode change. SetVideoDriver swaps the driver
 * and the log's display hooks together, so the log leaves graphics through whichever driver is
 * current.
 */
#include "engine/video/vevgadriver.h"

#include "engine/core/vedebug.h"
#include "engine/core/vestream.h"
#include "engine/core/veutils.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"
#include "platform/pc/ports.h"
#include "platform/pc/runtime.h"

namespace {

// VGA registers.
constexpr uint16_t kSeqIndex = 0x3C4, kSeqData = 0x3C5;
constexpr uint8_t kSeqClockingMode = 0x01, kSeqScreenOff = 0x20;
constexpr uint16_t kInputStatus1 = 0x3DA;
constexpr uint8_t kStatusRetrace = 0x08;
// About three refreshes at 60 Hz, so a working display shows a new retrace well before the wait
// gives up.
constexpr double kRetraceWaitSec = 0.05;

std::unique_ptr<tVideoDriver> gDriver;
tBiosVideoState gBiosAtStart;
tBeforeTextModeHook gBeforeTextMode = nullptr;

struct tVesaTextMode {
    uint16_t mode, columns, rows;
};
const tVesaTextMode kVesaTextModes[] = {
    {0x108, 80, 60}, {0x109, 132, 25}, {0x10A, 132, 43}, {0x10B, 132, 50}, {0x10C, 132, 60},
};

uint16_t BiosColumns() { return pc::PeekW(pc::kBdaColumns); }
// The BIOS data area holds the number of the last row counted from 0, so 24 means 25 rows.
uint16_t BiosRows() { return static_cast<uint16_t>(pc::PeekB(pc::kBdaLastRow) + 1); }

// The log echoes and leaves graphics for its crash screen through the current driver.
bool DriverInTextMode() { return gDriver && gDriver->IsTextMode(); }
void DriverToTextMode() {
    if (gDriver) gDriver->SetTextMode();
}

void FreeDriverAtExit() { SetVideoDriver(nullptr); }

}  // namespace

bool Text50Lines = true;
uint32_t RetraceTimeouts = 0;

tVideoDriver::tVideoDriver() {
    // A fresh driver describes the screen the BIOS has now.
    width = logicalWidth = BiosColumns();
    height = logicalHeight = BiosRows();
}

void tVideoDriver::WaitRetrace() {
    double deadline = GetSec() + kRetraceWaitSec;
    uint32_t polls = 0;
    // The clock is read once in 256 polls to keep the port polling tight. Both loops share the
    // counter and the deadline, so 0.05 seconds bounds the whole wait and not each half.
    auto givenUp = [&] { return (++polls & 255) == 0 && GetSec() > deadline; };
    // A retrace that is under way does not count: wait for the next one to begin.
    while (pc::InB(kInputStatus1) & kStatusRetrace)
        if (givenUp()) {
            RetraceTimeouts++;
            return;
        }
    while (!(pc::InB(kInputStatus1) & kStatusRetrace))
        if (givenUp()) {
            RetraceTimeouts++;
            return;
        }
}

bool tVideoDriver::SetMode(int, int, int) { return false; }
bool tVideoDriver::HasMode(int, int, int) { return false; }
void tVideoDriver::SetLogicalSize(int, int) {}
bool tVideoDriver::FitsVideoMemory(int w, int h) {
    // Widened to 64 bits before multiplying. 640x480 at 16 bits needs 614400 bytes, too much for
    // the 262144 of a plain VGA; drivers with more memory override VideoMemoryBytes.
    uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * ((bpp + 7u) / 8u);
    return bytes <= VideoMemoryBytes();
}
void tVideoDriver::SetDisplayStart(int, int, bool) {}

bool tVideoDriver::InRetrace() { return pc::InB(kInputStatus1) & kStatusRetrace; }

void tVideoDriver::ScreenOff() {
    pc::OutB(kSeqIndex, kSeqClockingMode);
    // The register is read back first so that its other clocking bits survive; the index must be
    // selected before either access.
    pc::OutB(kSeqData, pc::InB(kSeqData) | kSeqScreenOff);
    screenOff = true;
}

void tVideoDriver::ScreenOn() {
    pc::OutB(kSeqIndex, kSeqClockingMode);
    pc::OutB(kSeqData, pc::InB(kSeqData) & ~kSeqScreenOff);
    screenOff = false;
}

void tVideoDriver::SetTrueColourMode(int w, int h, int maxBpp) {
    for (int depth : {24, 32, 16, 15}) {
        if (depth > maxBpp) continue;
        if (SetMode(w, h, depth)) return;
    }
    ErrorF("Could not set true color video mode (%dx%d) [maxBPP=%d]", {int32_t(w), int32_t(h), int32_t(maxBpp)});
}

void tVideoDriver::PokeVideo(const tVideoPoke* list, int count) {
    for (int i = 0; i < count; i++) {
        uint32_t v = list[i].value;
        uint8_t bytes[4];
        StoreLE32(bytes, v);
        // The bytes are stored low first, so a write of 2 takes the low half: 11223344h puts down
        // 44h, 33h.
        pc::dpmi::WriteSel(videoSelector, list[i].offset, bytes, bpp == 32 ? 4 : 2);
    }
}

bool tVGADriver::SetMode(int w, int h, int depth) {
    if (w != 320 || h != 200 || depth != 8) return false;
    pc::Regs r;
    r.setAx(0x0013);
    pc::RealModeInt(0x10, r);
    width = logicalWidth = 320;
    height = logicalHeight = 200;
    bpp = 8;
    return true;
}

void tVGADriver::SetTextMode() {
    if (gBeforeTextMode) gBeforeTextMode();
    bool done = false;
    for (const tVesaTextMode& t : kVesaTextModes) {
        if (t.columns != gBiosAtStart.columns || t.rows != gBiosAtStart.rows) continue;
        // If the screen is already in the starting mode, no mode is set and its text stays.
        if (pc::PeekB(pc::kBdaVideoMode) == gBiosAtStart.mode && BiosColumns() == t.columns &&
            BiosRows() == t.rows) {
            done = true;
        } else {
            pc::Regs r;
            r.setAx(0x4F02);
            r.setBx(t.mode);
            pc::RealModeInt(0x10, r);
            // The BIOS data area must confirm the size too; otherwise the standard 80 column path
            // below takes over.
            done = r.ax() == 0x004F && BiosColumns() == t.columns && BiosRows() == t.rows;
        }
        if (done) {
            width = t.columns;
            height = t.rows;
        }
        break;
    }
    if (!done) {
        pc::Regs r;
        r.setAx(0x0F00);
        pc::RealModeInt(0x10, r);
        // Mode 3 is set only when another mode is active, since setting it clears the screen.
        if (r.al() != 3) {
            pc::Regs m;
            m.setAx(0x0003);
            pc::RealModeInt(0x10, m);
        }
        pc::Regs f;
        // The 8 x 8 font gives 50 lines and the 8 x 16 font 25. Loading it changes the BIOS row
        // count, so the height is read afterwards.
        f.setAx(Text50Lines ? 0x1112 : 0x1114);
        f.setBl(0);
        pc::RealModeInt(0x10, f);
        width = 80;
        height = BiosRows();
    }
    bpp = 0;
    logicalWidth = width;
    logicalHeight = height;
    // A driver that blanked the display for a mode set would otherwise leave the text invisible.
    if (screenOff) ScreenOn();
}

tVideoDriver* VideoDriver() { return gDriver.get(); }
void SetVideoDriver(std::unique_ptr<tVideoDriver> driver) {
    // This destroys the previous driver, so pointers taken from VideoDriver() earlier must not be
    // used any more.
    gDriver = std::move(driver);
    SetLogDisplayHooks(gDriver ? tLogDisplayHooks{DriverInTextMode, DriverToTextMode} : tLogDisplayHooks{});
}
const tBiosVideoState& BiosVideoAtStart() { return gBiosAtStart; }
void SetBeforeTextModeHook(tBeforeTextModeHook hook) { gBeforeTextMode = hook; }

void InitVgaDriver() {
    gBiosAtStart.mode = pc::PeekB(pc::kBdaVideoMode);
    gBiosAtStart.columns = BiosColumns();
    gBiosAtStart.rows = BiosRows();
    // A driver installed before this call is kept.
    if (!gDriver) SetVideoDriver(std::make_unique<tVGADriver>());
    pc::AddExitProc(FreeDriverAtExit);
}
