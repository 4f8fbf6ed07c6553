// The host of a run with no display to open and no host asked for: text modes live in the
// terminal as on every host, so the help text and the headless simulation run as usual; the
// first graphics picture that the card scans out ends the program through its exit procedures
// with one line that says why there is no window and how to run without one (exit code 2), so
// that an invisible race never runs by accident.
#pragma once
#include <atomic>
#include <string>

#include "platform/pc/hostif.h"

namespace host {

class NoDisplay : public pc::HostDisplay {
public:
    // why: what was missing ("DISPLAY and WAYLAND_DISPLAY are not set", or why a named display
    // did not open).
    explicit NoDisplay(std::string why) : why_(std::move(why)) {}
    void ShowPicture(const pc::Picture& picture) override;

private:
    std::string why_;
    std::atomic<bool> said_{false};
};

}  // namespace host
