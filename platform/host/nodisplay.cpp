/*
 * Ignores text pictures; the first graphics picture prints the error and requests the halt.
 */
#include "platform/host/nodisplay.h"

#include <cstdio>

#include "platform/pc/runtime.h"

namespace host {

void NoDisplay::ShowPicture(const pc::Picture& p) {
    // The text test comes first, so that a text picture does not use up the one message.
    if (p.IsText() || said_.exchange(true)) return;
    std::fprintf(stderr,
                 "Error: no display (%s): the game's graphics need a window; "
                 "QUORVEX_HOST=headless runs it without one\n",
                 why_.c_str());
    std::fflush(stderr);
    pc::RequestHalt(2);
}

}  // namespace host
