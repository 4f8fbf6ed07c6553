// Runs the units, installs the keyboard handler and reads key events frame by frame (one frame a
// retrace), printing each with its time from the first one, until Esc or ten seconds of machine
// time.
// The headless tests drive it with QUORVEX_KEYS.
#include <string>

#include "engine/core/veutils.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vekeytime.h"
#include "engine/video/ves3driver.h"
#include "game/shell/qvprogram.h"
#include "platform/host/hostmain.h"
#include "platform/pc/crt.h"

namespace {

int Probe() {
    InitUnits();
    InstallVideoDriver();
    VideoDriver()->SetMode(320, 240, 32);  // a picture, so that a window shows and takes keys
    InitKeyboard(true);
    KeyTimeResync();
    double start = GetSec(), first = -1;
    for (;;) {
        VideoDriver()->WaitRetrace();
        KeyTimeBeginFrame();
        tKeyEvent e;
        while (PeekKeyEvent(e)) {
            SkipKeyEvent();
            std::string name;
            KeyName(e.key, name);
            if (first < 0) first = e.time;
            pc::crt::WriteLn(Format("%.3f %s%s", {e.time - first, name, e.repeat ? " again" : ""}));
            if (e.key == kKeyEsc) {
                VideoDriver()->SetTextMode();
                return 0;
            }
        }
        if (GetSec() - start > 10) {
            VideoDriver()->SetTextMode();
            return 1;
        }
    }
}

}  // namespace

int main(int argc, char** argv) { return host::RunProgram(argc, argv, Probe); }
