// Runs the units, sets 320x240x32 through the video driver and draws a few frames, each in a
// colour taken from the time-stamp counter, waiting for the retrace after each. It prints the
// colours; the headless tests compare them with the pictures written by QUORVEX_SHOTS.
#include <string>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/video/ves3driver.h"
#include "game/shell/qvprogram.h"
#include "platform/host/hostmain.h"
#include "platform/pc/crt.h"
#include "platform/pc/dos.h"
#include "platform/pc/dpmi.h"

namespace {

int Probe() {
    InitUnits();
    InstallVideoDriver();
    tVideoDriver* d = VideoDriver();
    if (!d->SetMode(320, 240, 32)) return 3;
    auto* vesa = dynamic_cast<tVesaDriver*>(d);
    int frames = pc::ParamCount() >= 1 ? StrToInt(pc::ParamStr(1)) : 4;
    std::vector<uint32_t> row(320);
    for (int f = 0; f < frames; f++) {
        uint32_t colour = static_cast<uint32_t>(ReadTSC() >> 8) & 0xFFFFFF;
        pc::crt::WriteLn(Format("frame %d colour %s", {int32_t(f), HexStr(colour, 6)}));
        for (uint32_t y = 0; y < 240; y++) {
            for (uint32_t x = 0; x < 320; x++) row[x] = x == 0 ? colour : colour ^ (x + y * 320);
            pc::dpmi::WriteSel(d->VideoSelector(), y * vesa->BytesPerScanLine(), row.data(), 320 * 4);
        }
        d->WaitRetrace();
    }
    d->SetTextMode();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return host::RunProgram(argc, argv, Probe); }
