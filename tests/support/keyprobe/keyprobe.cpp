// Runs the units, installs the keyboard handler, looks for the joystick and the mouse, and reads
// key events frame by frame (one frame a retrace), printing each with its time from the first
// one (the joystick's buttons and half-axes as their controls, "b2", "x+"), and every change of
// the mouse ("mouse X Y BUTTONS"), until Esc or ten seconds of machine time.
// The headless tests drive it with QUORVEX_KEYS.
#include <string>

#include "engine/core/veutils.h"
#include "engine/ui/vejoystick.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vekeytime.h"
#include "engine/ui/vemouse.h"
#include "engine/video/ves3driver.h"
#include "game/shell/qvprogram.h"
#include "game/ui/qvinputs.h"
#include "platform/host/hostmain.h"
#include "platform/pc/crt.h"

namespace {

int Probe() {
    InitUnits();
    InstallVideoDriver();
    VideoDriver()->SetMode(320, 240, 32);  // a picture, so that a window shows and takes keys
    InitKeyboard(true);
    KeyTimeResync();
    Joystick().Detect();
    bool mouse = MouseDetect(320, 240);
    int32_t mx = 0, my = 0;
    uint8_t mb = 0;
    if (mouse) MouseRead(mx, my, mb);
    double start = GetSec(), first = -1;
    for (;;) {
        VideoDriver()->WaitRetrace();
        KeyTimeBeginFrame();
        int32_t x = 0, y = 0;
        uint8_t b = 0;
        if (mouse && MouseRead(x, y, b) && (x != mx || y != my || b != mb)) {
            mx = x;
            my = y;
            mb = b;
            if (first < 0) first = GetSec();
            pc::crt::WriteLn(Format("%.3f mouse %d %d %d", {GetSec() - first, x, y, int32_t(b)}));
        }
        tKeyEvent e;
        while (PeekKeyEvent(e)) {
            SkipKeyEvent();
            std::string name;
            if (IsJoystickKey(e.key)) name = BindingText(JoystickControlOf(e.key));
            else KeyName(e.key, name);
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
