/*
 * Maps controller and pointer input to the virtual PC's terms, and keeps the controllers in order
 * of arrival, so that the front entry is the one driving the port.
 */
#include "platform/host/inputmap.h"

#include <algorithm>

namespace host {

int PortAxisOfPad(int padAxis) {
    switch (padAxis) {
        case paLeftX: return 0;
        case paLeftY: return 1;
        case paLeftTrigger: return 2;
        case paRightTrigger: return 3;
        default: return -1;
    }
}

float PortPositionOfPad(int padAxis, int value) {
    // The value -32768 divided by 32767 falls just below -1, so the clamp keeps the far end in
    // range.
    float v = std::clamp(float(value) / 32767.0f, -1.0f, 1.0f);
    // A trigger rests at 0 and is pressed towards its end: from the middle to the far end.
    if (padAxis == paLeftTrigger || padAxis == paRightTrigger) return std::max(0.0f, v);
    return v;
}

int PortButtonOfPad(int padButton) { return padButton >= pbA && padButton <= pbY ? padButton : -1; }

PadSwitch::Change PadSwitch::Added(int32_t id) {
    if (std::find(connected_.begin(), connected_.end(), id) != connected_.end()) return kNothing;
    connected_.push_back(id);
    return connected_.size() == 1 ? kPlugIn : kNothing;
}

PadSwitch::Change PadSwitch::Removed(int32_t id) {
    auto at = std::find(connected_.begin(), connected_.end(), id);
    if (at == connected_.end()) return kNothing;
    bool driving = at == connected_.begin();
    connected_.erase(at);
    // Losing a controller further back leaves the front one driving, so the port sees no change.
    // When the front one goes, the next entry has already moved up.
    if (!driving) return kNothing;
    return connected_.empty() ? kPullOut : kPlugIn;
}

bool PointerShare(const FitRect& fit, double x, double y, double& across, double& down) {
    if (fit.w <= 0 || fit.h <= 0) return false;
    across = std::clamp((x - fit.x) / fit.w, 0.0, 1.0);
    down = std::clamp((y - fit.y) / fit.h, 0.0, 1.0);
    return true;
}

}  // namespace host
