// Game actions: the table of the 41 actions that screens and the driver read instead of keys, and
// the options that rebind them (key-<action>, joy-<action>, joystick, stick-rest).
#pragma once
#include <cstdint>

class tArgParser;

enum tActionGroup : uint8_t { agDriving = 0, agMenu = 1, agGlobal = 2 };
// 0 a key- and a joy- option; 1 a joy- option only; 2 a screen key; 3 fixed (hurry).
enum tActionScope : uint8_t { asBoth = 0, asJoystickOnly = 1, asScreenKey = 2, asFixed = 3 };

struct tGameAction {
    const char* name;
    const char* label;
    tActionGroup group;
    tActionScope scope;
    const char* defaultKey;       // option text of the default key
    const char* defaultJoystick;  // option text of the default joystick control, "" for none
};

inline constexpr int kActionCount = 41;
extern const tGameAction GameActions[kActionCount];

// The built-in share of the stick's travel before it drives.
inline constexpr float kStickRestDefault = 0.05f;

void DeclareControlOptions(tArgParser& parser);
