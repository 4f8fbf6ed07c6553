// The headless host's key script (QUORVEX_KEYS=FILE): one line per key edge,
// "SECONDS KEY down|up", SECONDS of machine time from switch-on, KEY named as the game names
// keys ("left", "space", "esc", "f1", "a", "/"). Blank lines are passed over. The edges are
// played by the machine's keyboard at their times, under the stepped clock as under the real one.
#pragma once
#include <string>
#include <vector>

#include "platform/pc/keyboard.h"

namespace host {

// The key of a game key name; 0 for a name the game does not have.
pc::KeyId KeyOfGameName(const std::string& name);

// False with a message naming the line for anything else.
bool ParseKeyScript(const std::string& text, std::vector<pc::TimedKeyEdge>& edges, std::string& error);
bool LoadKeyScript(const std::string& path, std::vector<pc::TimedKeyEdge>& edges, std::string& error);

}  // namespace host
