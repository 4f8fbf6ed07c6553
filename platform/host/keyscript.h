// The headless host's key script (QUORVEX_KEYS=FILE): one line per edge or move, SECONDS of
// machine time from switch-on first:
//   SECONDS KEY down|up       a key, named as the game names keys ("left", "space", "esc", "a")
//   SECONDS joyNA VALUE       an axis of the stick on the game port: joy1x, joy1y (the first
//                             stick), joy2x, joy2y (the second, or a throttle and a rudder), at a
//                             position from -1 (left, up) to 1 (right, down), 0 centred
//   SECONDS joy1bN down|up    one of the stick's four buttons, joy1b1 to joy1b4
//   SECONDS mouse X Y         the mouse moved to a place of the screen, in the driver's pixels
//   SECONDS mousebN down|up   the mouse's left (mouseb1) or right (mouseb2) button
// Blank lines are passed over. A script with any joy line plugs a stick with four axes and four
// buttons into the game port at switch-on, centred. Everything is played by the machine's devices
// at its time, under the stepped clock as under the real one.
#pragma once
#include <string>
#include <vector>

#include "platform/pc/gameport.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/mousedrv.h"

namespace host {

// The key of a game key name; 0 for a name the game does not have.
pc::KeyId KeyOfGameName(const std::string& name);

struct InputScript {
    std::vector<pc::TimedKeyEdge> keys;
    std::vector<pc::TimedStickEvent> stick;
    std::vector<pc::TimedMouseEvent> mouse;
    bool usesStick = false;
};

// False with a message naming the line for anything else.
bool ParseKeyScript(const std::string& text, InputScript& script, std::string& error);
bool LoadKeyScript(const std::string& path, InputScript& script, std::string& error);
// Hands the script to the machine's keyboard, game port (plugging the stick in) and mouse.
void PlayInputScript(pc::Machine& m, InputScript script);

}  // namespace host
