// A build without SDL2 has no window host; the headless host serves every run.
#include "platform/host/window.h"

namespace host {

std::unique_ptr<WindowHost> WindowHost::Create() { return nullptr; }

}  // namespace host
