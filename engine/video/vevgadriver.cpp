#include "engine/video/vevgadriver.h"

#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"
#include "platform/pc/runtime.h"

namespace {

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
uint16_t BiosRows() { return static_cast<uint16_t>(pc::PeekB(pc::kBdaLastRow) + 1); }

void FreeDriverAtExit() { gDriver.reset(); }

}  // namespace

bool Text50Lines = true;
uint32_t RetraceTimeouts = 0;

tVideoDriver::tVideoDriver() {
    // A fresh driver describes the screen the BIOS has now.
    width = logicalWidth = BiosColumns();
    height = logicalHeight = BiosRows();
}

void tVideoDriver::WaitRetrace() {}
bool tVideoDriver::SetMode(int, int, int) { return false; }
bool tVideoDriver::HasMode(int, int, int) { return false; }
void tVideoDriver::SetLogicalSize(int, int) {}
bool tVideoDriver::FitsVideoMemory(int w, int h) {
    uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * ((bpp + 7u) / 8u);
    return bytes <= VideoMemoryBytes();
}
void tVideoDriver::SetDisplayStart(int, int, bool) {}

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
        if (pc::PeekB(pc::kBdaVideoMode) == gBiosAtStart.mode && BiosColumns() == t.columns &&
            BiosRows() == t.rows) {
            done = true;
        } else {
            pc::Regs r;
            r.setAx(0x4F02);
            r.setBx(t.mode);
            pc::RealModeInt(0x10, r);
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
        if (r.al() != 3) {
            pc::Regs m;
            m.setAx(0x0003);
            pc::RealModeInt(0x10, m);
        }
        pc::Regs f;
        f.setAx(Text50Lines ? 0x1112 : 0x1114);
        f.setBl(0);
        pc::RealModeInt(0x10, f);
        width = 80;
        height = BiosRows();
    }
    bpp = 0;
    logicalWidth = width;
    logicalHeight = height;
    if (screenOff) screenOff = false;
}

tVideoDriver* VideoDriver() { return gDriver.get(); }
void SetVideoDriver(std::unique_ptr<tVideoDriver> driver) { gDriver = std::move(driver); }
const tBiosVideoState& BiosVideoAtStart() { return gBiosAtStart; }
void SetBeforeTextModeHook(tBeforeTextModeHook hook) { gBeforeTextMode = hook; }

void InitVgaDriver() {
    gBiosAtStart.mode = pc::PeekB(pc::kBdaVideoMode);
    gBiosAtStart.columns = BiosColumns();
    gBiosAtStart.rows = BiosRows();
    if (!gDriver) gDriver = std::make_unique<tVGADriver>();
    pc::AddExitProc(FreeDriverAtExit);
}
