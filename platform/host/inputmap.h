// What the window host's game controllers and mouse become on the virtual PC. The controller
// that drives the game port is the first one plugged in that is still there; when it goes, the
// next one still there takes over, centred, and when none is left the stick is pulled out of the
// port. Its left stick is the port's x and y, its left and right triggers the second stick's x
// and y (at rest at the middle, pressed towards the end), its A, B, X and Y buttons the port's
// four. The window's pointer is a share of the picture across and down for the mouse driver.
// Pure: the SDL side hands it numbers, so it is tested without a display.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/host/windowfit.h"

namespace host {

enum PadAxis : int { paLeftX, paLeftY, paRightX, paRightY, paLeftTrigger, paRightTrigger };
enum PadButton : int { pbA, pbB, pbX, pbY, pbOther };

// The game port's axis a controller axis drives (-1 for none), and its position there for the
// controller's value (-32768..32767; a trigger 0..32767).
int PortAxisOfPad(int padAxis);
float PortPositionOfPad(int padAxis, int value);
// The port's button for a controller button, -1 for none.
int PortButtonOfPad(int padButton);

class PadSwitch {
public:
    enum Change { kNothing, kPlugIn, kPullOut };
    // A controller came (plugged in at start or later): it drives when nothing did.
    Change Added(int32_t id);
    // One went: when it was the one driving, the next still there takes over (plug in again,
    // centred), else the stick is pulled out.
    Change Removed(int32_t id);
    // The controller that drives the port, -1 for none.
    int32_t Driving() const { return connected_.empty() ? -1 : connected_.front(); }

private:
    std::vector<int32_t> connected_;
};

// Where a point of the window's drawable area falls on the picture drawn into fit, as shares of
// its width and height (0..1, kept at the edges). False while no picture is shown.
bool PointerShare(const FitRect& fit, double x, double y, double& across, double& down);

}  // namespace host
