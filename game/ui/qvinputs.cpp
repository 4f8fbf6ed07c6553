#include "game/ui/qvinputs.h"

#include "engine/core/veargs.h"
#include "engine/core/veutils.h"

const tGameAction GameActions[kActionCount] = {
    {"steer-left", "STEER LEFT", agDriving, asBoth, "left", "x-"},
    {"steer-right", "STEER RIGHT", agDriving, asBoth, "right", "x+"},
    {"accelerate", "ACCELERATE", agDriving, asBoth, "up", "y2+"},
    {"brake", "BRAKE / REVERSE", agDriving, asBoth, "down", "b4"},
    {"menu-up", "UP", agMenu, asBoth, "up", "y-"},
    {"menu-down", "DOWN", agMenu, asBoth, "down", "y+"},
    {"menu-left", "LEFT", agMenu, asBoth, "left", "x-"},
    {"menu-right", "RIGHT", agMenu, asBoth, "right", "x+"},
    {"select", "SELECT", agMenu, asBoth, "enter", "b1"},
    {"back", "BACK", agMenu, asBoth, "esc", "b2"},
    {"special", "SPECIAL", agDriving, asBoth, "z", "b3"},
    {"hand-brake", "HAND BRAKE", agDriving, asBoth, "lshift", "x2+"},
    {"page-up", "PAGE UP", agMenu, asBoth, "pageup", ""},
    {"page-down", "PAGE DOWN", agMenu, asBoth, "pagedown", ""},
    {"map", "MINIMAP", agDriving, asBoth, "m", ""},
    {"help", "HELP", agGlobal, asJoystickOnly, "f1", ""},
    {"fps", "FPS", agGlobal, asJoystickOnly, "f4", ""},
    {"previous-song", "PREVIOUS SONG", agGlobal, asJoystickOnly, "f7", ""},
    {"next-song", "NEXT SONG", agGlobal, asJoystickOnly, "f8", ""},
    {"pause-music", "PAUSE MUSIC", agGlobal, asJoystickOnly, "f9", ""},
    {"mute", "SOUND ON / OFF", agGlobal, asJoystickOnly, "shift+f9", ""},
    {"player-list", "PLAYER LIST", agDriving, asJoystickOnly, "tab", ""},
    {"hurry", "HURRY", agMenu, asFixed, "", "y2+"},
    {"yes", "YES", agMenu, asScreenKey, "y", ""},
    {"no", "NO", agMenu, asScreenKey, "n", ""},
    {"car", "CAR", agMenu, asScreenKey, "c", ""},
    {"apply", "APPLY", agMenu, asScreenKey, "a", ""},
    {"clear-key", "CLEAR KEY", agMenu, asScreenKey, "delete", ""},
    {"profile", "PROFILE", agMenu, asScreenKey, "p", ""},
    {"top", "TOP", agMenu, asScreenKey, "home", ""},
    {"bottom", "BOTTOM", agMenu, asScreenKey, "end", ""},
    {"replay-pause", "PAUSE REPLAY", agMenu, asScreenKey, "space", ""},
    {"name", "NAME", agMenu, asScreenKey, "n", ""},
    {"remove", "REMOVE", agMenu, asScreenKey, "x", ""},
    {"fewer-seats", "FEWER SEATS", agMenu, asScreenKey, "-", ""},
    {"more-seats", "MORE SEATS", agMenu, asScreenKey, "=", ""},
    {"all-ready", "ALL READY", agMenu, asScreenKey, "ctrl+r", ""},
    {"driver", "DRIVER", agMenu, asScreenKey, "d", ""},
    {"next-slot", "NEXT SLOT", agMenu, asScreenKey, "c", ""},
    {"save-paint", "SAVE PAINT", agMenu, asScreenKey, "s", ""},
    {"next-group", "NEXT GROUP", agMenu, asScreenKey, "tab", ""},
};

namespace {

const char* const kGroupNames[3] = {"driving", "menu", "global"};

std::string ActionHelp(const tGameAction& a) { return std::string(kGroupNames[a.group]) + ": " + LowerCase(a.label); }

}  // namespace

void DeclareControlOptions(tArgParser& parser) {
    parser.AddSection("Controls");
    for (const tGameAction& a : GameActions)
        if (a.scope == asBoth) parser.AddString(std::string("key-") + a.name, 0, ActionHelp(a), "", a.defaultKey);
    for (const tGameAction& a : GameActions)
        if (a.scope == asBoth || a.scope == asJoystickOnly)
            parser.AddString(std::string("joy-") + a.name, 0,
                             ActionHelp(a) + " by joystick: a button b1..b4, or half an axis, x- x+ y- y+ x2- x2+ y2- y2+",
                             "", a.defaultJoystick);
    parser.AddString("joystick", 0,
                     "on | off (or 1 | 0): a joystick is read beside the keys, its sticks once a button of it is "
                     "pressed; off for a faulty one",
                     "", "on");
    parser.AddString("stick-rest", 0, "how far the joystick's stick is pushed, 0 to 0.5 of the way, before it drives",
                     "", FloatToStr(kStickRestDefault, 2));
}
