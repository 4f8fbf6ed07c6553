/*
 * Keeps the bindings of keys and joystick controls to game actions and answers what the player is
 * pressing, in menus, per simulation tick and in prompts. Joystick buttons and half-axes become
 * pseudo keys that JoystickPoll injects at each keyboard frame end, so PollInput takes both
 * devices from one stream and the action tests match against its last event. One state record,
 * gIn, holds the tables, the capture, the standard-controls switch and whether the joystick is
 * awake. InitInputs comes first, LoadControlSettings reads options that DeclareControlOptions
 * declared, and PollInput must run before the event tests mean anything.
 */
#include "game/ui/qvinputs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/core/veargs.h"
#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/ui/vejoystick.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeytime.h"
#include "game/shell/qvconfigfile.h"

namespace {

// Key codes of the defaults.
constexpr uint8_t kEsc = 0x01, kMinus = 0x0C, kEquals = 0x0D, kBackspace = 0x0E, kTab = 0x0F, kR = 0x13,
                  kY = 0x15, kP = 0x19, kEnter = 0x1C, kCtrl = 0x1D, kA = 0x1E, kS = 0x1F, kD = 0x20,
                  kGrave = 0x29, kLShift = 0x2A, kZ = 0x2C, kX = 0x2D, kC = 0x2E, kN = 0x31, kM = 0x32,
                  kRShift = 0x36, kAlt = 0x38, kSpace = 0x39, kF1 = 0x3B, kF4 = 0x3E, kF7 = 0x41, kF8 = 0x42,
                  kF9 = 0x43, kF10 = 0x44, kHome = 0x47, kUp = 0x48, kPageUp = 0x49, kLeft = 0x4B,
                  kRight = 0x4D, kEnd = 0x4F, kDown = 0x50, kPageDown = 0x51, kDelete = 0x53, kF11 = 0x57,
                  kF12 = 0x58;

constexpr tBinding kNone{};
constexpr tBinding Button(uint8_t b) { return {bkButton, b}; }
constexpr tBinding Minus(uint8_t axis) { return {bkAxisMinus, axis}; }
constexpr tBinding Plus(uint8_t axis) { return {bkAxisPlus, axis}; }

// The hysteresis of the stick as keys, and the pushes that wake the joystick or count as held.
constexpr float kPressAt = 0.6f, kReleaseBelow = 0.4f, kWakeBeyond = 0.75f, kHeldBeyond = 0.4f;
// The upper limit of the stick-rest option; the error texts and the option's help spell it out as
// 0.5, so they change together.
constexpr float kStickRestMax = 0.5f;
constexpr const char* kJoyOptionHelp = " by joystick: a button b1..b4, or half an axis, x- x+ y- y+ x2- x2+ y2- y2+";

}  // namespace

// The position of a row is the action's number, which the binding tables share. Rows before
// kJoystickActions must have a joystick default, because ReadBindings falls back on it. The flag
// after the group marks an action whose binding must differ from those of the other groups too:
// Select and Back are menu actions, yet no driving action may take their keys.
const tGameAction GameActions[kActionCount] = {
    {"steer-left", "STEER LEFT", agDriving, false, kLeft, 0, asBoth, Minus(0)},
    {"steer-right", "STEER RIGHT", agDriving, false, kRight, 0, asBoth, Plus(0)},
    {"accelerate", "ACCELERATE", agDriving, false, kUp, 0, asBoth, Plus(3)},
    {"brake", "BRAKE / REVERSE", agDriving, false, kDown, 0, asBoth, Button(3)},
    {"menu-up", "UP", agMenu, false, kUp, 0, asBoth, Minus(1)},
    {"menu-down", "DOWN", agMenu, false, kDown, 0, asBoth, Plus(1)},
    {"menu-left", "LEFT", agMenu, false, kLeft, 0, asBoth, Minus(0)},
    {"menu-right", "RIGHT", agMenu, false, kRight, 0, asBoth, Plus(0)},
    {"select", "SELECT", agMenu, true, kEnter, 0, asBoth, Button(0)},
    {"back", "BACK", agMenu, true, kEsc, 0, asBoth, Button(1)},
    {"special", "SPECIAL", agDriving, false, kZ, 0, asBoth, Button(2)},
    {"hand-brake", "HAND BRAKE", agDriving, false, kLShift, 0, asBoth, Plus(2)},
    {"page-up", "PAGE UP", agMenu, false, kPageUp, 0, asBoth, kNone},
    {"page-down", "PAGE DOWN", agMenu, false, kPageDown, 0, asBoth, kNone},
    {"map", "MINIMAP", agDriving, false, kM, 0, asBoth, kNone},
    {"help", "HELP", agGlobal, true, kF1, 0, asJoystickOnly, kNone},
    {"fps", "FPS", agGlobal, true, kF4, 0, asJoystickOnly, kNone},
    {"previous-song", "PREVIOUS SONG", agGlobal, true, kF7, 0, asJoystickOnly, kNone},
    {"next-song", "NEXT SONG", agGlobal, true, kF8, 0, asJoystickOnly, kNone},
    {"pause-music", "PAUSE MUSIC", agGlobal, true, kF9, 0, asJoystickOnly, kNone},
    {"mute", "SOUND ON / OFF", agGlobal, true, kF9, kmShift, asJoystickOnly, kNone},
    {"player-list", "PLAYER LIST", agDriving, false, kTab, 0, asJoystickOnly, kNone},
    {"hurry", "HURRY", agMenu, false, 0, kmShift, asFixed, Plus(3)},
    {"yes", "YES", agMenu, false, kY, 0, asScreenKey, kNone},
    {"no", "NO", agMenu, false, kN, 0, asScreenKey, kNone},
    {"car", "CAR", agMenu, false, kC, 0, asScreenKey, kNone},
    {"apply", "APPLY", agMenu, false, kA, 0, asScreenKey, kNone},
    {"clear-key", "CLEAR KEY", agMenu, false, kDelete, 0, asScreenKey, kNone},
    {"profile", "PROFILE", agMenu, false, kP, 0, asScreenKey, kNone},
    {"top", "TOP", agMenu, false, kHome, 0, asScreenKey, kNone},
    {"bottom", "BOTTOM", agMenu, false, kEnd, 0, asScreenKey, kNone},
    {"replay-pause", "PAUSE REPLAY", agMenu, false, kSpace, 0, asScreenKey, kNone},
    {"name", "NAME", agMenu, false, kN, 0, asScreenKey, kNone},
    {"remove", "REMOVE", agMenu, false, kX, 0, asScreenKey, kNone},
    {"fewer-seats", "FEWER SEATS", agMenu, false, kMinus, 0, asScreenKey, kNone},
    {"more-seats", "MORE SEATS", agMenu, false, kEquals, 0, asScreenKey, kNone},
    {"all-ready", "ALL READY", agMenu, false, kR, kmCtrl, asScreenKey, kNone},
    {"driver", "DRIVER", agMenu, false, kD, 0, asScreenKey, kNone},
    {"next-slot", "NEXT SLOT", agMenu, false, kC, 0, asScreenKey, kNone},
    {"save-paint", "SAVE PAINT", agMenu, false, kS, 0, asScreenKey, kNone},
    {"next-group", "NEXT GROUP", agMenu, false, kTab, 0, asScreenKey, kNone},
};

namespace {

// Offsets from the first pseudo key: 0 to 3 are the buttons, then each axis has two, 4 + 2 * axis
// for its minus half and 5 + 2 * axis for its plus half. The plus half of axis 1 is offset 7.
constexpr int kPseudoKeys = kJoyPseudoLast - kJoyPseudoFirst + 1;

// A zero key code in the table means no key, as for "hurry", which is a modifier alone.
tBinding DefaultKey(int a) { return GameActions[a].key ? KeyBinding(GameActions[a].key) : kNone; }
tBinding DefaultJoystick(int a) { return GameActions[a].joystick; }
uint8_t Modifiers(int a) { return GameActions[a].modifiers; }
tActionScope Scope(int a) { return GameActions[a].scope; }

// Fills a row for each action, also for those without an option in this set, so that lookups need
// no special case.
tBindingTable DefaultTable(tBindingSet set) {
    tBindingTable t;
    for (int a = 0; a < kActionCount; a++) t[size_t(a)] = set == bsKeys ? DefaultKey(a) : DefaultJoystick(a);
    return t;
}

struct tInputs {
    tBindingTable keys = DefaultTable(bsKeys), joystick = DefaultTable(bsJoystick);
    // Raised whenever a table is loaded or assigned; RefreshGameKeys and PromptStyleIndex notice
    // changed bindings by it.
    uint32_t generation = 0;
    // While set, ActiveKey and ActiveJoystick give the defaults; the player's tables stay
    // untouched beneath and count again once it is cleared.
    bool standard = false;
    bool capture = false;
    tBindingSet captureSet = bsKeys;
    // joystickOn is the player's setting; awake says the joystick is the device in use now. A
    // fresh press or a far push wakes it, and using the keyboard puts it to sleep.
    bool joystickOn = true, awake = false;
    uint8_t heldButtons = 0, heldAxes = 0;  // held as the joystick went to sleep: ignored until let go
    // What was last reported for each pseudo key, so that only changes are injected as edges.
    bool pseudo[kPseudoKeys] = {};
    int stickHalf[2] = {-1, -1};  // the pseudo key (its offset) each stick presses, -1 none
    // The event PollInput took last; its key is 0 when there was none.
    tKeyEvent frameEvent;
    tKeyStick steer{0.1f, 0.05f};
    // The stamp the game keys were last set for. Real stamps are not negative, so -1 forces the
    // next refresh.
    int64_t gameKeysFor = -1;
    std::string lastWarnedTag;
};

tInputs gIn;

tBindingTable& Table(tBindingSet set) { return set == bsKeys ? gIn.keys : gIn.joystick; }
const char* OptionPrefix(tBindingSet set) { return set == bsKeys ? "key-" : "joy-"; }
// Screen keys and fixed actions have no option at all; joystick-only actions have a "joy-" option
// and no "key-" one.
bool HasOption(int a, tBindingSet set) {
    return set == bsKeys ? Scope(a) == asBoth : Scope(a) == asBoth || Scope(a) == asJoystickOnly;
}
std::string OptionName(int a, tBindingSet set) { return std::string(OptionPrefix(set)) + GameActions[a].name; }

int ActionByName(const std::string& name) {
    for (int a = 0; a < kActionCount; a++)
        if (name == GameActions[a].name) return a;
    return -1;
}

// ---- the rules between bindings ----

bool MayConflict(int a, int b) {
    // Two actions may hold the same binding when they are in different groups and neither is
    // shared: steer-left and menu-left both use the left arrow. Screen keys and fixed actions are
    // exempt; KeyUsable settles the screen keys' clashes instead.
    if (a == b) return false;
    for (int x : {a, b})
        if (Scope(x) == asScreenKey || Scope(x) == asFixed) return false;
    if (GameActions[a].group == GameActions[b].group) return true;
    return GameActions[a].shared || GameActions[b].shared;
}

bool Collide(tBindingSet set, int a, tBinding ba, int b, tBinding bb) {
    // Two empty bindings do not collide. Keys collide only with equal modifiers, so F9 for
    // pause-music and Shift+F9 for mute live side by side; joystick controls have no modifiers to
    // tell them apart.
    if (ba.kind == bkNone || !(ba == bb)) return false;
    return set != bsKeys || Modifiers(a) == Modifiers(b);
}

// A screen key is switched off while a driving action that the player can rebind has been bound
// to it (with the same modifiers). The driving actions with fixed keys do not count: the player
// list's Tab leaves the next group's Tab alone.
bool KeyUsable(int a) {
    // With hand-brake bound to N, the screen keys "no" and "name" go quiet. Bound to R it leaves
    // Ctrl+R alone, since the modifiers differ. Standard controls ignore the player's table, so
    // nothing is switched off there.
    if (Scope(a) != asScreenKey || gIn.standard) return true;
    tBinding own = DefaultKey(a);
    for (int d = 0; d < kActionCount; d++)
        if (GameActions[d].group == agDriving && Scope(d) == asBoth && gIn.keys[size_t(d)] == own &&
            Modifiers(d) == Modifiers(a))
            return false;
    return true;
}

std::string ComboText(tBinding key, uint8_t modifiers) {
    std::string s;
    if (modifiers & kmShift) s += "SHIFT+";
    if (modifiers & kmCtrl) s += "CTRL+";
    // Without a key the modifier stands alone and loses its plus sign: "SHIFT+" becomes "SHIFT",
    // as "hurry" is shown.
    if (key.kind == bkNone) return s.empty() ? InputName(key) : s.substr(0, s.size() - 1);
    return s + InputName(key);
}

uint8_t HeldModifiers() {
    uint8_t m = 0;
    if (KeyDown(kLShift) || KeyDown(kRShift)) m |= kmShift;
    if (KeyDown(kCtrl)) m |= kmCtrl;
    if (KeyDown(kAlt)) m |= kmAlt;
    return m;
}

// ---- the joystick ----

bool JoystickReadable() { return gIn.joystickOn && !KeyboardTaken() && Joystick().Present(); }

// What a joystick control gives now: 0 unless the joystick is awake; a button 1 while down, an
// axis half the shaped value in its direction; what was held as it went to sleep gives nothing.
float JoystickValue(tBinding b) {
    // Asleep, unreadable or out of range all read as 0, so callers can take the maximum with the
    // keyboard's value without asking first.
    if (!gIn.awake || !JoystickReadable()) return 0;
    tJoystick& j = Joystick();
    if (b.kind == bkButton)
        return b.index < kJoyButtons && j.ButtonDown(b.index) && !((gIn.heldButtons >> b.index) & 1) ? 1.0f : 0.0f;
    if (b.kind != bkAxisPlus && b.kind != bkAxisMinus) return 0;
    if (b.index >= kJoyAxes || ((gIn.heldAxes >> b.index) & 1)) return 0;
    // The shaped value is split by direction: at -0.3 the minus half gives 0.3 and the plus half
    // 0.
    float v = j.AxisShaped(b.index);
    return b.kind == bkAxisPlus ? std::max(0.0f, v) : std::max(0.0f, -v);
}

// Marks what is pushed at this moment as already used. Without it, a button still down or a stick
// still leaning would wake the joystick again at the next poll, or act at once after a capture.
// JoystickPoll removes each mark when its control is let go.
void RememberHeld() {
    tJoystick& j = Joystick();
    gIn.heldButtons = j.Buttons();
    gIn.heldAxes = 0;
    for (int a = 0; a < kJoyAxes; a++)
        if (std::fabs(j.AxisShaped(a)) > kHeldBeyond) gIn.heldAxes |= uint8_t(1u << a);
}

void Sleep() {
    gIn.awake = false;
    RememberHeld();
}

// The half-axis one stick presses: the one pressed stays while its axis is pushed that way past
// the release point; otherwise the axis pushed further (x when equal) presses a half at the press
// point. Offsets from the first pseudo key.
int StickHalf(int stick, int pressed) {
    tJoystick& j = Joystick();
    // An axis still marked as held counts as centred until it has been let go.
    auto value = [&](int axis) { return (gIn.heldAxes >> axis) & 1 ? 0.0f : j.AxisShaped(axis); };
    // Undoes the offset: 7 gives axis (7 - 4) / 2 = 1, and the odd remainder means the plus half.
    // With press at 0.6 and release below 0.4, a stick wavering around 0.5 keeps its state instead
    // of chattering.
    if (pressed >= 0) {
        int axis = (pressed - 4) / 2;
        bool positive = (pressed - 4) % 2 == 1;
        float v = value(axis);
        if (positive ? v >= kReleaseBelow : v <= -kReleaseBelow) return pressed;
    }
    // Stick 0 has axes 0 and 1, stick 1 has axes 2 and 3. Only the axis pushed further can press,
    // so a diagonal gives one direction and not two.
    int ax = 2 * stick, ay = 2 * stick + 1;
    int axis = std::fabs(value(ax)) >= std::fabs(value(ay)) ? ax : ay;
    float v = value(axis);
    if (v <= -kPressAt) return 4 + 2 * axis;
    if (v >= kPressAt) return 5 + 2 * axis;
    return -1;
}

// Once a frame, after the keyboard's edges: the joystick's buttons and half-axes as pseudo keys.
void JoystickPoll() {
    // Starts with nothing pressed. If the joystick is off, gone, asleep or the keyboard is taken,
    // this stays so, and the loop at the end releases whatever was still down; no pseudo key can
    // stick.
    bool now[kPseudoKeys] = {};
    bool readable = JoystickReadable();
    if (readable) {
        tJoystick& j = Joystick();
        j.Poll();
        // Asked again because polling may have found the joystick gone.
        readable = j.Present();
        if (readable) {
            // A held mark lasts only while its button stays down, and this must come before the
            // wake test: with marks 0011 and buttons 0101 the marks become 0001, and button 2 is
            // the fresh press that wakes.
            gIn.heldButtons &= j.Buttons();
            if (j.Buttons() & ~gIn.heldButtons) gIn.awake = true;
            for (int a = 0; a < kJoyAxes; a++) {
                float v = std::fabs(j.AxisShaped(a));
                uint8_t bit = uint8_t(1u << a);
                // An axis loses its mark on returning to 0.4 or less and wakes the joystick beyond
                // 0.75. The gap keeps a stick that is slightly off centre from taking over from
                // the keyboard.
                if ((gIn.heldAxes & bit) && v <= kHeldBeyond) gIn.heldAxes &= uint8_t(~bit);
                if (!(gIn.heldAxes & bit) && v > kWakeBeyond) gIn.awake = true;
            }
            if (gIn.awake) {
                for (int b = 0; b < kJoyButtons; b++) now[b] = j.ButtonDown(b) && !((gIn.heldButtons >> b) & 1);
                // Each stick presses at most one half-axis at a time; the half chosen in the last
                // frame goes back in for the hysteresis.
                for (int s = 0; s < 2; s++) {
                    gIn.stickHalf[s] = StickHalf(s, gIn.stickHalf[s]);
                    if (gIn.stickHalf[s] >= 0) now[gIn.stickHalf[s]] = true;
                }
            }
        }
    }
    // Forgets the pressed halves, so that after waking a stick must reach the press point again
    // rather than only stay above the release point.
    if (!readable || !gIn.awake) gIn.stickHalf[0] = gIn.stickHalf[1] = -1;
    for (int i = 0; i < kPseudoKeys; i++) {
        if (now[i] == gIn.pseudo[i]) continue;
        gIn.pseudo[i] = now[i];
        KeyTimeInjectEdge(uint8_t(kJoyPseudoFirst + i), now[i]);
        if (now[i]) gIn.awake = true;
    }
}

// ---- events ----

void RefreshGameKeys() {
    // Packs the three inputs into one number without overlap: generation 3 with standard controls
    // and no capture gives 12 + 2 + 0 = 14. This runs at each PollInput, and an equal stamp means
    // the set need not be built again.
    int64_t stamp = int64_t(gIn.capture) + 2 * int64_t(gIn.standard) + 4 * int64_t(gIn.generation);
    if (stamp == gIn.gameKeysFor) return;
    gIn.gameKeysFor = stamp;
    // The F keys belong to the game, and so do the joystick controls of the global actions. During
    // a capture those controls are left out, so that the player can press one of them to bind it.
    tKeySet keys;
    for (uint8_t k = kF1; k <= kF10; k++) keys.set(k);
    keys.set(kF11);
    keys.set(kF12);
    if (!gIn.capture)
        for (int a = 0; a < kActionCount; a++)
            if (GameActions[a].group == agGlobal)
                if (uint8_t p = PseudoKeyOf(ActiveJoystick(a))) keys.set(p);
    SetGameKeys(keys);
}

// A key press puts the joystick to sleep when the player plainly uses the keyboard: Esc,
// Backspace, any key in standard controls, or a key some action is bound to.
void NoteKeyboardUsed(uint8_t key) {
    // Pseudo keys come through the same events; without this test the joystick would put itself to
    // sleep.
    if (IsJoystickKey(key)) return;
    bool used = key == kEsc || key == kBackspace || gIn.standard;
    // Modifiers are not compared here. A key that no action uses, such as most letters typed into
    // a name, leaves the joystick awake and the prompts in its style.
    for (int a = 0; a < kActionCount && !used; a++) used = ActiveKey(a) == KeyBinding(key);
    if (used) Sleep();
}

bool EventMatches(int a, const tKeyEvent& e) {
    // Key 0 is the empty event and must not match an action that has no key.
    if (e.key == 0 || !KeyUsable(a)) return false;
    tBinding k = ActiveKey(a);
    // An action without modifiers accepts the key whatever else is held, so Shift+Enter still
    // selects; one with modifiers needs exactly those.
    if (k.kind == bkKey && e.key == k.index && (Modifiers(a) == 0 || e.modifiers == Modifiers(a))) return true;
    // Esc is Back whatever is bound, so the player cannot lose the way out of a menu. Backspace is
    // too, except in standard controls.
    if (a == gaBack && (e.key == kEsc || (!gIn.standard && e.key == kBackspace))) return true;
    // While a binding is being captured, the joystick's global controls do not act, in step with
    // RefreshGameKeys.
    if (gIn.capture && GameActions[a].group == agGlobal) return false;
    uint8_t p = PseudoKeyOf(ActiveJoystick(a));
    return p != 0 && e.key == p;
}

// A chord of a screen key (Ctrl+R) is no menu event: it is taken by its own key and modifiers.
bool TakeChord(tKeyEvent& e) {
    // A keyboard taken by something else gives no chords. Only screen keys with Ctrl or Alt are
    // looked for, and one switched off by KeyUsable is passed over.
    if (KeyboardTaken()) return false;
    for (int a = 0; a < kActionCount; a++)
        if (Scope(a) == asScreenKey && (Modifiers(a) & (kmCtrl | kmAlt)) && KeyUsable(a) &&
            TakeKeyPress(GameActions[a].key, Modifiers(a), e))
            return true;
    return false;
}

// ---- options ----

enum tOrigin : uint8_t { orDefault = 0, orFile = 1, orCommandLine = 2 };

// The actions that win a clash whatever the origin of their binding: Select against the rest, and
// on the joystick an action that needs a control against one that can do without.
bool Keeps(tBindingSet set, int keeper, int other) {
    if (keeper == gaSelect) return true;
    return set == bsJoystick && keeper < kJoystickActions && other >= kJoystickActions;
}

// Reads the options of one set over the table already there, in three steps: take each valid
// value, settle the clashes, then see that each needed joystick action has a control. A mistake on
// the command line is an error; one in the config file is a warning and the game goes on.
void ReadBindings(const tArgParser& parser, tBindingSet set, bool commandLineOnly) {
    tBindingTable& table = Table(set);
    uint8_t origin[kActionCount] = {};
    for (int a = 0; a < kActionCount; a++) {
        if (!HasOption(a, set)) continue;
        std::string option = OptionName(a, set);
        if (!parser.IsGiven(option)) continue;
        bool direct = parser.IsGivenDirectly(option);
        // The second pass, after the joystick table was put back to its defaults, leaves out the
        // config file's values that caused the trouble.
        if (commandLineOnly && !direct) continue;
        std::string value = parser.GetString(option);
        tBinding b;
        std::string message;
        if (!ParseBinding(value, b))
            message = std::string(set == bsKeys ? "no key called \"" : "no joystick control called \"") + value + "\"";
        else
            message = ValidateBinding(a, set, b);
        if (!message.empty()) {
            if (direct) RaiseUserError("--" + option + ": " + message);
            // The table still holds the earlier binding here, so the warning names what remains in
            // force.
            Warn("config: " + option + "=" + value + ": " + message + ", so " + BindingText(table[size_t(a)]) +
                 " as it came");
            continue;
        }
        table[size_t(a)] = b;
        origin[a] = direct ? orCommandLine : orFile;
    }
    // Each pair is looked at once, after all values are in, so two actions that swap their
    // bindings in the file do not clash halfway.
    for (int i = 0; i < kActionCount; i++)
        for (int j = i + 1; j < kActionCount; j++) {
            if (!HasOption(i, set) || !HasOption(j, set) || !MayConflict(i, j) ||
                !Collide(set, i, table[size_t(i)], j, table[size_t(j)]))
                continue;
            std::string text = BindingText(table[size_t(i)]);
            if (origin[i] == orCommandLine && origin[j] == orCommandLine)
                RaiseUserError("--" + OptionName(i, set) + " and --" + OptionName(j, set) + " are both " + text);
            // The weaker origin loses, and the later action when they are equal. With key-brake=z
            // in the file, special still has Z by default and ends with none. With
            // key-special=enter the origin would favour special, but Keeps protects Select and
            // special loses.
            int loser = origin[i] < origin[j] ? i : j;
            if (Keeps(set, i, j)) loser = j;
            else if (Keeps(set, j, i)) loser = i;
            int keeper = loser == i ? j : i;
            if (origin[loser] == orCommandLine)
                RaiseUserError("--" + OptionName(loser, set) + ": " + text + " is " + GameActions[keeper].name + "'s");
            Warn("config: " + OptionName(i, set) + " and " + OptionName(j, set) + " are both " + text + ", so " +
                 OptionName(loser, set) + " has none");
            // An empty binding collides with nothing, so the loser drops out of the remaining
            // pairs.
            table[size_t(loser)] = kNone;
            origin[loser] = orDefault;
        }
    if (set != bsJoystick) return;
    // A needed action can be empty here only because it lost a clash above. It gets its default
    // back if no conflicting action holds that control.
    for (int a = 0; a < kJoystickActions; a++) {
        if (table[size_t(a)].kind != bkNone) continue;
        tBinding d = DefaultJoystick(a);
        std::string text = BindingText(d);
        int holder = -1;
        for (int h = 0; h < kActionCount && holder < 0; h++)
            if (MayConflict(a, h) && Collide(set, a, d, h, table[size_t(h)])) holder = h;
        if (holder < 0) {
            table[size_t(a)] = d;
            Warn(std::string("config: joy-") + GameActions[a].name + " has none, so " + text + " as it came");
            continue;
        }
        if (origin[holder] == orCommandLine)
            RaiseUserError(std::string("--joy-") + GameActions[holder].name + ": " + text + " is " +
                           GameActions[a].name + "'s");
        // The default is taken as well, so patching one action would only move the gap. The whole
        // table returns to the defaults and the command line is read again over it. In that pass a
        // foreign holder can only come from the command line, which is an error, so this does not
        // recurse further.
        Warn(std::string("config: joy-") + GameActions[a].name + " has none and " + text + " is joy-" +
             GameActions[holder].name + "'s, so every joystick control as it came");
        table = DefaultTable(bsJoystick);
        ReadBindings(parser, bsJoystick, true);
        return;
    }
}

void ReadStickRest(const tArgParser& parser) {
    std::string value = parser.GetString("stick-rest");
    float rest = kStickRestDefault;
    bool ok = false;
    // strtod reads an empty text as 0 with the end pointer at its end, which would pass for a
    // valid rest of 0.
    if (!Trim(value).empty()) {
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        // The number must reach the end of the text, so "0.2x" is refused; infinities and NaN are
        // refused as well.
        ok = end && *end == 0 && std::isfinite(v) && v >= 0 && v <= kStickRestMax;
        if (ok) rest = float(v);
    }
    if (!ok) {
        if (parser.IsGivenDirectly("stick-rest")) RaiseUserError("--stick-rest must be 0 to 0.5");
        Warn("config: stick-rest=" + value + ": not 0 to 0.5, so " + FloatToStr(kStickRestDefault, 2));
    }
    Joystick().deadZone = rest;
}

void ReadJoystickSwitch(const tArgParser& parser) {
    std::string value = parser.GetString("joystick");
    std::string v = LowerCase(Trim(value));
    bool on = true;
    // Case and surrounding blanks do not matter. An unknown word in the config file warns and
    // counts as on.
    if (v == "on" || v == "1") on = true;
    else if (v == "off" || v == "0") on = false;
    else if (parser.IsGivenDirectly("joystick")) RaiseUserError("--joystick must be on or off");
    else Warn("config: joystick=" + value + ": not on or off, so on");
    SwitchJoystick(on);
}

// ---- prompts ----

std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        w.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return w;
}

// The second of two joined names without the words both begin with ("STICK UP/DOWN").
std::string WithoutCommonWords(const std::string& previous, const std::string& next) {
    std::vector<std::string> a = Words(previous), b = Words(next);
    // Stops one short of the second name's length so that at least one word remains: "STICK UP"
    // then "STICK DOWN" leaves "DOWN", and "A" then "A" still leaves "A".
    size_t common = 0;
    while (common < a.size() && common + 1 < b.size() && a[common] == b[common]) common++;
    std::string out;
    for (size_t i = common; i < b.size(); i++) out += (i > common ? " " : "") + b[i];
    return out;
}

}  // namespace

void SwitchJoystick(bool on) {
    // Switching off does not touch the pseudo keys itself; the next JoystickPoll finds the
    // joystick unreadable and releases them. Switching on looks for a joystick but does not wake
    // it.
    gIn.joystickOn = on;
    if (!on) {
        gIn.awake = false;
        return;
    }
    if (!Joystick().Detect()) Info("joystick: none found, so the keys alone");
}

// ---- pseudo keys and names ----

uint8_t PseudoKeyOf(tBinding b) {
    // Gives 0 for a key, an empty binding or an index the joystick does not have, and callers test
    // for that. The plus half of axis 2 is 5 + 2 * 2 = 9 above the first pseudo key.
    // JoystickControlOf is the inverse and must keep the same layout.
    switch (b.kind) {
        case bkButton: return b.index < kJoyButtons ? uint8_t(kJoyPseudoFirst + b.index) : 0;
        case bkAxisMinus: return b.index < kJoyAxes ? uint8_t(kJoyPseudoFirst + 4 + 2 * b.index) : 0;
        case bkAxisPlus: return b.index < kJoyAxes ? uint8_t(kJoyPseudoFirst + 5 + 2 * b.index) : 0;
        default: return 0;
    }
}

tBinding JoystickControlOf(uint8_t key) {
    if (!IsJoystickKey(key)) return kNone;
    int i = key - kJoyPseudoFirst;
    if (i < 4) return Button(uint8_t(i));
    return i % 2 == 0 ? Minus(uint8_t((i - 4) / 2)) : Plus(uint8_t((i - 4) / 2));
}

bool IsJoystickKey(uint8_t key) { return key >= kJoyPseudoFirst && key <= kJoyPseudoLast; }

// The spelling used in options and the config file, which ParseBinding reads back; InputName gives
// the one shown to players. Buttons count from 1, so index 0 is "b1", and a key without a name is
// written by its code, such as "key99".
std::string BindingText(tBinding b) {
    static const char* const kAxes[4] = {"x", "y", "x2", "y2"};
    switch (b.kind) {
        case bkKey: {
            // Left Shift by the name that tells it from the right one.
            if (b.index == kLShift) return "lshift";
            std::string name;
            KeyName(b.index, name);
            return name.empty() ? "key" + std::to_string(b.index) : name;
        }
        case bkButton: return "b" + std::to_string(b.index + 1);
        case bkAxisPlus:
        case bkAxisMinus: {
            std::string axis = b.index < 4 ? kAxes[b.index] : "axis" + std::to_string(b.index + 1);
            return axis + (b.kind == bkAxisPlus ? "+" : "-");
        }
        default: return "none";
    }
}

// Returns false for text it cannot read and leaves the binding empty; empty text and "none" are
// valid and mean no binding. Only the spelling is judged: "b200" parses, and ValidateBinding
// decides whether the joystick has such a button.
bool ParseBinding(const std::string& text, tBinding& b) {
    std::string t = LowerCase(Trim(text));
    b = kNone;
    if (t.empty() || t == "none") return true;
    // At most three digits and no sign, so atoi cannot overflow or return a negative number.
    auto number = [](const std::string& digits, int32_t& n) {
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        n = std::atoi(digits.c_str());
        return true;
    };
    int32_t n = 0;
    // Needs a digit after the letter, so "b" alone goes on to the key names and means the B key.
    if (t.size() >= 2 && t[0] == 'b' && number(t.substr(1), n) && n >= 1 && n <= 255) {
        b = Button(uint8_t(n - 1));
        return true;
    }
    char sign = t.back();
    // "axis5+" gives index 4. A lone "-" leaves an empty axis name, matches nothing here and goes
    // on to be tried as a key name.
    if (sign == '+' || sign == '-') {
        std::string axis = t.substr(0, t.size() - 1);
        static const char* const kAxes[4] = {"x", "y", "x2", "y2"};
        int index = -1;
        for (int a = 0; a < 4; a++)
            if (axis == kAxes[a]) index = a;
        if (index < 0 && axis.rfind("axis", 0) == 0 && number(axis.substr(4), n) && n >= 1 && n <= 255) index = n - 1;
        if (index >= 0) {
            b = sign == '+' ? Plus(uint8_t(index)) : Minus(uint8_t(index));
            return true;
        }
    }
    int32_t code = ScanFromKeyName(t);
    if (code < 0 && t.rfind("key", 0) == 0 && number(Trim(t.substr(3)), n) && n <= 255) code = n;
    if (code < 0) return false;
    b = KeyBinding(uint8_t(code));
    return true;
}

std::string InputName(tBinding b) {
    switch (b.kind) {
        case bkKey: {
            switch (b.index) {
                case kLShift: return "LEFT SHIFT";
                case kRShift: return "RIGHT SHIFT";
                case kPageUp: return "PAGE UP";
                case kPageDown: return "PAGE DOWN";
                default: break;
            }
            std::string name;
            KeyName(b.index, name);
            return name.empty() ? std::to_string(b.index) : UpperCase(name);
        }
        case bkButton: {
            static const char* const kButtons[4] = {"A", "B", "X", "Y"};
            return b.index < 4 ? kButtons[b.index] : "BUTTON " + std::to_string(b.index + 1);
        }
        case bkAxisPlus:
        case bkAxisMinus: {
            static const char* const kMinus[4] = {"STICK LEFT", "STICK UP", "AXIS 3-", "AXIS 4-"};
            static const char* const kPlus[4] = {"STICK RIGHT", "STICK DOWN", "LT", "RT"};
            if (b.index < 4) return b.kind == bkAxisPlus ? kPlus[b.index] : kMinus[b.index];
            return "AXIS " + std::to_string(b.index + 1) + (b.kind == bkAxisPlus ? "+" : "-");
        }
        default: return "---";
    }
}

// What a prompt should show for the action now. An awake joystick comes first if the action has a
// control on it. Back without a key shows Esc, which works regardless. Actions whose key cannot be
// changed show the table's key with its modifiers; the rest show the active key.
tBinding ActionShownBinding(int a, uint8_t& modifiers) {
    modifiers = 0;
    tBinding j = ActiveJoystick(a);
    if (JoystickActive() && j.kind != bkNone) return j;
    if (a == gaBack && ActiveKey(a).kind == bkNone) return KeyBinding(kEsc);
    if (Scope(a) != asBoth) {
        modifiers = Modifiers(a);
        return DefaultKey(a);
    }
    return ActiveKey(a);
}

std::string ActionInputName(int a) {
    uint8_t modifiers = 0;
    tBinding b = ActionShownBinding(a, modifiers);
    return ComboText(b, modifiers);
}

// ---- set-up and options ----

void InitInputs() {
    // Runs the joystick poll at the keyboard's frame end, which is what turns its controls into
    // key edges.
    SetKeyFrameEndHook(JoystickPoll);
    ResetInputs();
}

void ResetInputs() {
    // Drops the player's tables, a running capture and standard controls too, so the settings must
    // be loaded again afterwards. The game keys are set at once rather than at the next PollInput.
    gIn = tInputs{};
    gIn.gameKeysFor = -1;
    RefreshGameKeys();
}

void DeclareControlOptions(tArgParser& parser) {
    static const char* const kGroupNames[3] = {"driving", "menu", "global"};
    auto help = [](int a) { return std::string(kGroupNames[GameActions[a].group]) + ": " + LowerCase(GameActions[a].label); };
    parser.AddSection("Controls");
    // Declares exactly the options that ReadBindings asks for, since both go through HasOption and
    // OptionName; a change in one place reaches the other.
    for (int a = 0; a < kActionCount; a++)
        if (HasOption(a, bsKeys)) parser.AddString(OptionName(a, bsKeys), 0, help(a), "", BindingText(DefaultKey(a)));
    for (int a = 0; a < kActionCount; a++)
        if (HasOption(a, bsJoystick)) {
            tBinding d = DefaultJoystick(a);
            parser.AddString(OptionName(a, bsJoystick), 0, help(a) + kJoyOptionHelp, "",
                             d.kind == bkNone ? "" : BindingText(d));
        }
    parser.AddString("joystick", 0,
                     "on | off (or 1 | 0): a joystick is read beside the keys, its sticks once a button of it is "
                     "pressed; off for a faulty one",
                     "", "on");
    parser.AddString("stick-rest", 0, "how far the joystick's stick is pushed, 0 to 0.5 of the way, before it drives",
                     "", FloatToStr(kStickRestDefault, 2));
}

void LoadControlSettings(const tArgParser& parser) {
    // Starts from the defaults, so loading a second time keeps nothing of the first. ReadBindings
    // relies on this when it settles clashes by origin.
    gIn.keys = DefaultTable(bsKeys);
    gIn.joystick = DefaultTable(bsJoystick);
    ReadBindings(parser, bsKeys, false);
    ReadBindings(parser, bsJoystick, false);
    ReadStickRest(parser);
    ReadJoystickSwitch(parser);
    gIn.generation++;
}

// ---- the bindings ----

const tBindingTable& Bindings(tBindingSet set) { return Table(set); }
uint32_t BindingsGeneration() { return gIn.generation; }
tBinding ActiveKey(int a) { return gIn.standard ? DefaultKey(a) : gIn.keys[size_t(a)]; }
tBinding ActiveJoystick(int a) { return gIn.standard ? DefaultJoystick(a) : gIn.joystick[size_t(a)]; }

// Returns "" when the binding is allowed, else the refusal to show. It judges one action by
// itself; clashes with other actions that can be rebound are left to ReadBindings and
// AssignBindings.
std::string ValidateBinding(int a, tBindingSet set, tBinding b) {
    const tGameAction& act = GameActions[a];
    std::string label = act.label;
    if (a == gaHurry) return b == (set == bsKeys ? DefaultKey(a) : DefaultJoystick(a)) ? "" : label + " NEVER MOVES";
    if (set == bsJoystick && act.scope == asScreenKey && b.kind != bkNone) return label + " IS A KEY ALONE";
    // Outside the actions that can be bound on both devices, the key is fixed: its own default
    // passes and anything else is refused.
    if (set == bsKeys && act.scope != asBoth) {
        if (b == DefaultKey(a)) return "";
        return label + " IS ALWAYS " + ComboText(DefaultKey(a), act.modifiers);
    }
    // Select needs a binding in both sets, and the first kJoystickActions need one on the
    // joystick; other actions may go without.
    if (b.kind == bkNone) {
        if (a == gaSelect) return set == bsJoystick ? "SELECT ALWAYS NEEDS A BUTTON" : "SELECT ALWAYS NEEDS A KEY";
        if (set == bsJoystick && a < kJoystickActions) return label + " ALWAYS NEEDS A CONTROL";
        return "";
    }
    if (set == bsJoystick) {
        if (b.kind == bkKey) return "THAT IS A KEY";
        if (b.kind == bkButton && b.index >= kJoyButtons) return "THE JOYSTICK HAS NO SUCH BUTTON";
        if (b.kind != bkButton && b.index >= kJoyAxes) return "THE JOYSTICK HAS NO SUCH AXIS";
        return "";
    }
    if (b.kind != bkKey) return "THAT IS THE JOYSTICK'S";
    uint8_t k = b.index;
    if (k == kEsc && a != gaBack) return "ESC IS ALWAYS BACK";
    if (k == kBackspace && a != gaBack) return "BACKSPACE IS ALWAYS BACK";
    if ((k >= kF1 && k <= kF10) || k == kF11 || k == kF12) return "THE F KEYS ARE THE GAME'S OWN";
    // Keeps a player's binding off the fixed keys of joystick-only actions. Tab is refused for a
    // driving action because it is the player list's, but menu-up may have it, since those two do
    // not conflict.
    for (int s = 0; s < kActionCount; s++)
        if (GameActions[s].scope == asJoystickOnly && GameActions[s].modifiers == 0 && GameActions[s].key == k &&
            MayConflict(a, s))
            return InputName(b) + " IS " + GameActions[s].label;
    if (k == kGrave) return "THAT KEY OPENS THE CONSOLE";
    if (k == 0 || k > 127 || IsJoystickKey(k)) return "THAT KEY CANNOT BE USED";
    return "";
}

// Applies all the assignments or none: the work is done on a copy that replaces the table only at
// the end. The result is empty on success, else the refusal and the action it concerns.
tAssignResult AssignBindings(tBindingSet set, const std::vector<std::pair<int, tBinding>>& assignments) {
    for (const auto& [a, b] : assignments) {
        std::string m = ValidateBinding(a, set, b);
        if (!m.empty()) return {m, a};
    }
    tBindingTable copy = Table(set);
    // Actions named in the request keep what was asked for and are not moved aside; two of them
    // asking for the same control are caught by the last check.
    bool assigned[kActionCount] = {};
    for (const auto& as : assignments) assigned[as.first] = true;
    // The first action an assignment took its binding from, to name in a refusal.
    int displacedBy = -1, displaced = -1;
    for (const auto& [a, b] : assignments) {
        tBinding old = copy[size_t(a)];
        copy[size_t(a)] = b;
        // An action that held the binding gets the old one in exchange. Giving map Z moves special
        // to M. Giving Select the up arrow moves both accelerate and menu-up to Enter, which is
        // allowed because they are in different groups. If the old binding does not suit, the
        // action is left with none.
        for (int o = 0; o < kActionCount; o++) {
            if (assigned[o] || !MayConflict(a, o) || !Collide(set, a, b, o, copy[size_t(o)])) continue;
            if (displaced < 0) {
                displaced = o;
                displacedBy = a;
            }
            if (ValidateBinding(o, set, old).empty()) {
                copy[size_t(o)] = old;
            } else if (ValidateBinding(o, set, kNone).empty()) {
                copy[size_t(o)] = kNone;
            } else {
                // Taking its control away would leave it without one it always needs.
                return {InputName(b) + " IS " + GameActions[o].label, a};
            }
        }
    }
    // The exchanges can cause new clashes, so the whole copy is checked before it is used. The
    // refusal names the first action displaced if there was one, else the pair found, preferring
    // an action the player assigned.
    for (int i = 0; i < kActionCount; i++)
        for (int j = 0; j < kActionCount; j++) {
            if (!MayConflict(i, j) || !Collide(set, i, copy[size_t(i)], j, copy[size_t(j)])) continue;
            if (displaced >= 0)
                return {InputName(copy[size_t(displacedBy)]) + " IS " + GameActions[displaced].label, displacedBy};
            int concern = assigned[j] && !assigned[i] ? j : i;
            int other = concern == i ? j : i;
            return {InputName(copy[size_t(concern)]) + " IS " + GameActions[other].label, concern};
        }
    Table(set) = copy;
    // Makes the game keys and the prompts follow the new table.
    gIn.generation++;
    return {};
}

// Writes only the actions that differ from the earlier table. Having nothing to write counts as
// success.
bool SaveBindings(tBindingSet set, const tBindingTable& before) {
    tStrings keys, values;
    for (int a = 0; a < kActionCount; a++)
        if (HasOption(a, set) && !(Table(set)[size_t(a)] == before[size_t(a)])) {
            keys.push_back(OptionName(a, set));
            values.push_back(BindingText(Table(set)[size_t(a)]));
        }
    return keys.empty() || WriteSettingLine(keys, values);
}

void BeginBindingCapture(tBindingSet set) {
    // Pseudo keys are made only while the joystick is awake, so it is woken to let the first press
    // through.
    if (set == bsJoystick) gIn.awake = true;
    // Drops waiting events, so that a press made before the capture began is not taken as the
    // answer.
    ClearKeyEvents();
    gIn.capture = true;
    gIn.captureSet = set;
}

bool CaptureRunning() { return gIn.capture; }

// Returns 0 while still waiting, 1 with a binding and 2 when the capture ended without one. The
// binding is not validated here; the caller still has to pass it through AssignBindings or
// ValidateBinding.
int CaptureBinding(tBinding& binding) {
    if (!gIn.capture) return 2;
    while (PollInput()) {
        const tKeyEvent& e = gIn.frameEvent;
        // A key held since before the capture sends repeats, which are not an answer.
        if (e.repeat) continue;
        if (e.key == kEsc || e.key == kBackspace) {
            gIn.capture = false;
            return 2;
        }
        if (gIn.captureSet == bsJoystick) {
            if (!IsJoystickKey(e.key)) {
                // A key captures nothing; with no joystick to wait for it ends the capture.
                if (Joystick().Present()) continue;
                gIn.capture = false;
                return 2;
            }
            tBinding b = JoystickControlOf(e.key);
            gIn.capture = false;
            // The control just captured must be let go before it acts, or it would trigger
            // something in the menu at once.
            RememberHeld();
            // The joystick's Back control cancels, as Esc does on the keyboard, so it cannot be
            // captured for another action.
            if (b == ActiveJoystick(gaBack)) return 2;
            binding = b;
            return 1;
        }
        if (IsJoystickKey(e.key)) continue;
        binding = KeyBinding(e.key);
        gIn.capture = false;
        return 1;
    }
    return 0;
}

// Needs no new generation, because the game-key stamp and the prompt index include this switch
// themselves.
void SetStandardControls(bool on) { gIn.standard = on; }
bool StandardControls() { return gIn.standard; }

// ---- per frame ----

bool PollInput() {
    // Takes one event per call and returns whether there was one; menus call it in a loop and test
    // actions after each call. The game keys are brought up to date first, so that the event is
    // sorted by the current bindings.
    RefreshGameKeys();
    tKeyEvent e;
    // The chord is tried only when no menu event is waiting, so none is taken and lost.
    bool taken = TakeMenuKeyEvent(e) || TakeChord(e);
    // Emptied when nothing was taken; otherwise the last press would match again in the next
    // frame.
    gIn.frameEvent = taken ? e : tKeyEvent{};
    if (taken && !e.repeat) NoteKeyboardUsed(e.key);
    return taken;
}

const tKeyEvent& FrameKeyEvent() { return gIn.frameEvent; }

bool ActionPressed(int a) { return !gIn.frameEvent.repeat && EventMatches(a, gIn.frameEvent); }
bool ActionRepeated(int a) { return EventMatches(a, gIn.frameEvent); }

bool AnyActionPressed(std::initializer_list<int> actions) {
    // Events that match none of the actions are used up. It stops at the first match, so
    // FrameKeyEvent still gives that event and later ones stay waiting.
    while (PollInput())
        for (int a : actions)
            if (ActionPressed(a)) return true;
    return false;
}

bool ActionDownWithModifier(int a) {
    tBinding k = ActiveKey(a);
    if (k.kind == bkKey && KeyPressedOnce(k.index, Modifiers(a))) return true;
    if (gIn.capture) return false;
    uint8_t p = PseudoKeyOf(ActiveJoystick(a));
    if (!p) return false;
    // A pseudo key should count whatever the keyboard's modifiers are, so all eight combinations
    // of the three flags are tried.
    for (uint8_t m = 0; m < 8; m++)
        if (KeyPressedOnce(p, m)) return true;
    return false;
}

int32_t WrapIndex(int32_t index, int32_t delta, int32_t count) {
    int32_t next = index + delta;
    // A fresh press wraps and a held key stops at the end: in a list of 5, going on from 4 gives 0
    // on a press and stays at 4 on a repeat. An empty list returns the index unchanged.
    if (count <= 0 || gIn.frameEvent.repeat) return next < 0 || next >= count ? index : next;
    // The remainder of a negative number is negative in C++, so the count is added first: from 0
    // back by one, -1 % 5 is -1, plus 5 is 4.
    return ((next % count) + count) % count;
}

bool JoystickActive() { return gIn.awake && JoystickReadable(); }
bool JoystickActiveNoEvent() {
    // When there is an event, the device it came from decides; otherwise the general state does.
    return gIn.frameEvent.key == 0 ? JoystickActive() : IsJoystickKey(gIn.frameEvent.key);
}
bool JoystickOn() { return gIn.joystickOn; }
bool JoystickAwake() { return gIn.awake; }

// ---- per simulation tick ----

float ActionValue(int a) {
    // A button is measured as a key is, by the fraction of the tick it was held, while an axis
    // gives its present value. The larger device wins, so using both does not add up.
    tBinding k = ActiveKey(a), j = ActiveJoystick(a);
    float key = k.kind == bkKey ? KeyTickHeldFraction(k.index) : 0.0f;
    float joy = j.kind == bkButton ? KeyTickHeldFraction(PseudoKeyOf(j)) : JoystickValue(j);
    return std::max(key, joy);
}

float SteerValue() {
    tBinding l = ActiveKey(gaSteerLeft), r = ActiveKey(gaSteerRight);
    // Key 0 stands for a side without a key. The result is negative to the left, and each side
    // then takes the larger of keys and joystick. Opposite sides subtract: 0.4 left on the keys
    // against 0.7 right on the stick gives 0.3 right.
    float s = gIn.steer.Axis(l.kind == bkKey ? l.index : 0, r.kind == bkKey ? r.index : 0);
    float right = std::max(JoystickValue(ActiveJoystick(gaSteerRight)), std::max(0.0f, s));
    float left = std::max(JoystickValue(ActiveJoystick(gaSteerLeft)), std::max(0.0f, -s));
    return right - left;
}

int32_t ActionTickPresses(int a) {
    tBinding k = ActiveKey(a), j = ActiveJoystick(a);
    int32_t n = k.kind == bkKey ? KeyTickPresses(k.index) : 0;
    // Only buttons count as presses; a push on an axis adds none. The sum is capped at 255.
    if (j.kind == bkButton) n += KeyTickPresses(PseudoKeyOf(j));
    return std::min(n, 255);
}

bool AxisPastRest(int a) {
    float digital = 0;
    if (KeyUsable(a)) {
        uint8_t held = HeldModifiers();
        if (a == gaHurry) {
            // Hurry has no key, so its modifier alone is the input, and further modifiers held
            // with it do no harm.
            digital = (held & Modifiers(a)) == Modifiers(a) ? 1.0f : 0.0f;
        } else {
            tBinding k = ActiveKey(a);
            // Global actions compare modifiers even when they have none, so holding Shift+F9
            // counts for mute and not for pause-music.
            bool exact = GameActions[a].group == agGlobal || Modifiers(a) != 0;
            if (k.kind == bkKey && KeyDown(k.index) && (!exact || held == Modifiers(a))) digital = 1;
            if (a == gaBack && (KeyDown(kEsc) || (!gIn.standard && KeyDown(kBackspace)))) digital = 1;
        }
    }
    bool joyOut = gIn.capture && GameActions[a].group == agGlobal;
    float joy = joyOut ? 0.0f : JoystickValue(ActiveJoystick(a));
    return std::max(digital, joy) >= 0.5f;
}

bool HurryHeld() { return AxisPastRest(gaHurry); }

// ---- prompts ----

std::string ExpandPrompt(const std::string& prompt) {
    std::vector<tPromptMark> marks;
    return ExpandPromptMarked(prompt, marks);
}

// Replaces each [action] tag by the name of its present input and notes where those names stand,
// so that glyphs can be drawn there. A tag may list alternatives, [a|b], of which the first usable
// one is shown. "keys>" or "joy>" at the start limits the whole prompt to that device and gives ""
// on the other.
std::string ExpandPromptMarked(const std::string& prompt, std::vector<tPromptMark>& marks) {
    marks.clear();
    std::string text = prompt;
    if (text.rfind("keys>", 0) == 0) {
        if (JoystickActive()) return "";
        text = text.substr(5);
    } else if (text.rfind("joy>", 0) == 0) {
        if (!JoystickActive()) return "";
        text = text.substr(4);
    }
    bool joystick = JoystickActive();
    std::string out, previousTag;
    size_t previousEnd = std::string::npos;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '[') {
            out += text[i++];
            continue;
        }
        size_t close = text.find(']', i);
        if (close == std::string::npos) {
            out += text.substr(i);
            break;
        }
        std::string tag = text.substr(i + 1, close - i - 1), name, missing;
        bool found = false;
        tBinding shown;
        size_t from = 0;
        while (!found && from <= tag.size()) {
            size_t bar = tag.find('|', from);
            if (bar == std::string::npos) bar = tag.size();
            std::string n = tag.substr(from, bar - from);
            from = bar + 1;
            // A tag that is no action: Backspace as the key that deletes text, shown only while
            // the joystick is not in use.
            if (n == "rub-out") {
                if (!joystick) {
                    shown = KeyBinding(kBackspace);
                    name = InputName(shown);
                    found = true;
                }
                continue;
            }
            int a = ActionByName(n);
            if (a < 0) {
                if (missing.empty()) missing = n;
                continue;
            }
            // A screen key has no joystick control, so it is passed over while the joystick is
            // active.
            if (KeyUsable(a) && !(Scope(a) == asScreenKey && joystick)) {
                uint8_t modifiers = 0;
                shown = ActionShownBinding(a, modifiers);
                name = ComboText(shown, modifiers);
                if (modifiers) shown = tBinding{};  // a glyph would leave the modifiers out
                found = true;
            }
        }
        if (!found) {
            // If the names are known but none is usable now, the whole prompt disappears, since
            // the rest of its text would make no sense. An unknown name stays visible as
            // "[?name]".
            if (missing.empty()) {
                marks.clear();
                return "";
            }
            name = "[?" + missing + "]";
            // Prompts may be expanded again and again, so a name that repeats is put in the log
            // once.
            if (missing != gIn.lastWarnedTag) {
                gIn.lastWarnedTag = missing;
                Warn("prompt names no input: [" + missing + "]");
            }
        }
        // The full name is kept for the next comparison. In a chain joined by "/", "STICK UP",
        // "STICK DOWN" and "STICK LEFT" become "STICK UP/DOWN/LEFT"; comparing with the shortened
        // "DOWN" would bring "STICK" back.
        std::string full = name;
        if (found && previousEnd != std::string::npos) {
            std::string between = out.substr(previousEnd);
            if (between == " " || between == "/") name = WithoutCommonWords(previousTag, name);
        }
        // Taken before the name is added, so the output's length is the name's start; the length
        // marked is that of the shortened name.
        if (found && shown.kind != bkNone) marks.push_back(tPromptMark{out.size(), name.size(), shown});
        out += name;
        previousTag = full;
        previousEnd = out.size();
        i = close + 1;
    }
    return out;
}

std::string JoinExpandedPrompts(const std::vector<std::string>& prompts) {
    std::string out;
    for (const std::string& p : prompts) {
        std::string e = ExpandPrompt(p);
        // Prompts that do not apply now leave no gap behind.
        if (e.empty()) continue;
        if (!out.empty()) out += "   ";
        out += e;
    }
    return out;
}

// Chooses the prompts that apply now but keeps their tags, so the result can still be expanded.
// The device prefix is cut off because it is recognised only at the start of a text and would show
// as words in the middle.
std::string JoinShownPrompts(const std::vector<std::string>& prompts) {
    std::string out;
    for (const std::string& p : prompts) {
        if (ExpandPrompt(p).empty()) continue;
        if (!out.empty()) out += "   ";
        if (p.rfind("keys>", 0) == 0)
            out += p.substr(5);
        else if (p.rfind("joy>", 0) == 0)
            out += p.substr(4);
        else
            out += p;
    }
    return out;
}

uint32_t PromptStyleIndex() {
    // A number that changes with whatever can alter a prompt's text, for comparing with an earlier
    // one. Generation 3 with the player's controls and an active joystick gives 12 + 0 + 1 = 13.
    return 4 * gIn.generation + 2 * uint32_t(gIn.standard) + uint32_t(JoystickActive());
}
