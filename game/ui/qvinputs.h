// Game actions: every screen and the player's driver ask for actions (steer, select, back, help)
// instead of keys. This unit keeps the table of the 41 actions, each one's key binding and
// joystick binding, the options that change them (key-<action>, joy-<action>, joystick,
// stick-rest), the frame's key event that menus test against actions, the values per
// simulation tick that the race reads, the joystick's pseudo keys (its buttons and half-axes as
// keys 60h-6Bh, pressed with hysteresis: on at 0.6, off below 0.4), the rules that keep the
// bindings apart, and the expansion of [action] tags in prompts into the names of what is bound.
// Main thread.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/ui/vekeyqueue.h"

class tArgParser;

enum tActionGroup : uint8_t { agDriving = 0, agMenu = 1, agGlobal = 2 };
// 0 a key- and a joy- option; 1 a joy- option only (the key is fixed); 2 a screen key (fixed key,
// no joystick); 3 fixed (hurry).
enum tActionScope : uint8_t { asBoth = 0, asJoystickOnly = 1, asScreenKey = 2, asFixed = 3 };

enum tAction : uint8_t {
    gaSteerLeft, gaSteerRight, gaAccelerate, gaBrake, gaMenuUp, gaMenuDown, gaMenuLeft, gaMenuRight,
    gaSelect, gaBack, gaSpecial, gaHandBrake, gaPageUp, gaPageDown, gaMap, gaHelp, gaFps, gaPreviousSong,
    gaNextSong, gaPauseMusic, gaMute, gaPlayerList, gaHurry, gaYes, gaNo, gaCar, gaApply, gaClearKey,
    gaProfile, gaTop, gaBottom, gaReplayPause, gaName, gaRemove, gaFewerSeats, gaMoreSeats, gaAllReady,
    gaDriver, gaNextSlot, gaSavePaint, gaNextGroup,
};
inline constexpr int kActionCount = 41;
// The actions that always need a joystick control, and have one by default: steer-left to
// hand-brake.
inline constexpr int kJoystickActions = 12;

// Binding kinds: none, a key (index: its code), a joystick button (index 0..3), the positive or
// the negative half of a joystick axis (index 0..3: x, y, x2, y2).
enum tBindingKind : uint8_t { bkNone = 0, bkKey = 1, bkButton = 2, bkAxisPlus = 3, bkAxisMinus = 4 };

struct tBinding {
    uint8_t kind = bkNone;
    uint8_t index = 0;
    constexpr bool operator==(const tBinding&) const = default;
};
constexpr tBinding KeyBinding(uint8_t code) { return {bkKey, code}; }

struct tGameAction {
    const char* name;   // at most 16 characters
    const char* label;  // at most 16 characters
    tActionGroup group;
    bool shared;        // its key may not be reused by any other action, whatever its group
    uint8_t key;        // the default key; 0: none (hurry)
    uint8_t modifiers;  // the default modifiers, kmShift | kmCtrl
    tActionScope scope;
    tBinding joystick;  // the default joystick control
};

extern const tGameAction GameActions[kActionCount];

using tBindingTable = std::array<tBinding, kActionCount>;
enum tBindingSet : uint8_t { bsKeys = 0, bsJoystick = 1 };

// The joystick's pseudo keys: button b is 60h + b, the negative half of axis a 64h + 2a, the
// positive half 65h + 2a.
inline constexpr uint8_t kJoyPseudoFirst = 0x60, kJoyPseudoLast = 0x6B;
uint8_t PseudoKeyOf(tBinding b);  // 0 for a binding that is no joystick control
tBinding JoystickControlOf(uint8_t pseudoKey);
bool IsJoystickKey(uint8_t key);

// The built-in share of the stick's travel before it drives.
inline constexpr float kStickRestDefault = 0.05f;

// ---- set-up and options ----

// Installs the joystick poll at the end of every key frame, the game keys (F1..F12) and the
// steering stick.
void InitInputs();
// The "Controls" section: key-<name> for every scope-0 action, joy-<name> for scopes 0 and 1,
// joystick and stick-rest.
void DeclareControlOptions(tArgParser& parser);
// Both tables back to their defaults, then the key- options, the joy- options, stick-rest and
// joystick (which looks for the joystick when on); the generation grows. A bad value from the
// command line is the user's mistake (one "Error: " line, exit code 2); one from a settings file
// is warned about and the binding it would have changed stays as it came. Nothing is written.
void LoadControlSettings(const tArgParser& parser);

// ---- the bindings ----

const tBindingTable& Bindings(tBindingSet set);
uint32_t BindingsGeneration();
// What an action uses now (its default in standard controls).
tBinding ActiveKey(int action);
tBinding ActiveJoystick(int action);

// An empty message when the action may have the binding, else why not (shown on screen).
std::string ValidateBinding(int action, tBindingSet set, tBinding binding);
struct tAssignResult {
    std::string message;  // empty: done
    int action = -1;      // the action the message concerns
};
// Assigns bindings together; another action that held one of them takes the assigner's old
// binding, or none. All or nothing.
tAssignResult AssignBindings(tBindingSet set, const std::vector<std::pair<int, tBinding>>& assignments);
// Writes the options of the actions whose binding differs from before into the settings files.
bool SaveBindings(tBindingSet set, const tBindingTable& before);

void BeginBindingCapture(tBindingSet set);
// 0 nothing yet, 1 captured (into binding), 2 cancelled.
int CaptureBinding(tBinding& binding);
bool CaptureRunning();

// The option text ("left", "key86", "b2", "x2-", "none") and the value of one (a key or a
// joystick control, whichever it names; validation tells which set may have it); false when the
// text names nothing.
std::string BindingText(tBinding b);
bool ParseBinding(const std::string& text, tBinding& b);
// The name on screen ("LEFT SHIFT", "A", "STICK LEFT", "---").
std::string InputName(tBinding b);
// The action's name on screen: its joystick control's while the joystick is active and bound.
std::string ActionInputName(int action);
// What the action's name on screen stands for, and the modifiers named before it.
tBinding ActionShownBinding(int action, uint8_t& modifiers);

// Standard controls: every action uses its defaults, Backspace is no longer back, any key press
// puts the joystick to sleep (while a name is typed).
void SetStandardControls(bool on);
bool StandardControls();

// ---- per frame ----

// Takes the next queued key event into the frame's event (key 0 when none); false when none.
bool PollInput();
const tKeyEvent& FrameKeyEvent();
bool ActionPressed(int action);
bool ActionRepeated(int action);
// Takes events until one matches an action of the set.
bool AnyActionPressed(std::initializer_list<int> actions);
// Takes a first press of the action's key with exactly its default modifiers (or, outside a
// capture, of its joystick control) out of the queue (the global keys).
bool ActionDownWithModifier(int action);
// index + delta wrapped into 0..count-1 on a first press; a repeat stops at the ends.
int32_t WrapIndex(int32_t index, int32_t delta, int32_t count);
// With no event this frame: whether the joystick is active; with one: whether it came from it.
bool JoystickActiveNoEvent();
bool JoystickActive();
// The joystick switch, and whether it is awake (it drives after a button press or a push).
bool JoystickOn();
// Switches the joystick on (looking for it, logging when none answers) or off (asleep).
void SwitchJoystick(bool on);
bool JoystickAwake();

// ---- per simulation tick ----

float ActionValue(int action);
// Right minus left, -1..1.
float SteerValue();
int32_t ActionTickPresses(int action);
bool AxisPastRest(int action);
bool HurryHeld();

// ---- prompts ----

// "[select]: QUIT" becomes "ENTER: QUIT"; "keys>" and "joy>" prompts show only for one of them.
std::string ExpandPrompt(const std::string& text);
// Where an expanded prompt names a binding: the name's place in the text and what it names
// (names with modifiers are not marked).
struct tPromptMark {
    size_t offset = 0, length = 0;
    tBinding binding;
};
std::string ExpandPromptMarked(const std::string& text, std::vector<tPromptMark>& marks);
std::string JoinExpandedPrompts(const std::vector<std::string>& prompts);
// The prompts of the list that show now, their "keys>" and "joy>" taken off, joined as
// JoinExpandedPrompts joins them but not yet expanded (for drawing with the key glyphs).
std::string JoinShownPrompts(const std::vector<std::string>& prompts);
// A key under which screens cache prompts drawn for the current bindings.
uint32_t PromptStyleIndex();

// Back to the defaults with no capture, no standard controls, the joystick asleep and the
// frame's event empty (for the start and for tests).
void ResetInputs();
