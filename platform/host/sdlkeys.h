// The window host's keys: SDL scan codes (positions on the keyboard, not the characters they
// type) as the PC keyboard's set-1 keys.
#pragma once
#include "platform/pc/keyboard.h"

namespace host {

// 0 for a key the PC keyboard does not have.
pc::KeyId PcKeyOfSdlScancode(int scancode);

}  // namespace host
