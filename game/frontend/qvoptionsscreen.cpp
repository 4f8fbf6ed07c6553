/*
 * Runs the options menu: main page, sub-pages, key and joystick binding capture, and the question
 * about unapplied video changes. A page is a list of sections holding row ids, and a row id leads
 * to its label, its settings key, its current value and the way it steps. Input goes through
 * OptionsScreenInput, which hands events to the one mode that is active; StepOption then writes
 * straight into the live settings, while a snapshot in gOpt tells which video choices still wait
 * to be applied. OpenOptionsScreen must run first because it takes the baselines that
 * CloseOptionsScreen compares against when it saves. Drawing reads the same state and also keeps
 * the scroll position.
 */
#include "game/frontend/qvoptionsscreen.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/veinfo.h"
#include "engine/core/veiotrace.h"
#include "engine/sound/vemixer.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vejoystick.h"
#include "engine/video/vefont.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevgadriver.h"
#include "game/content/qvmusic.h"
#include "game/render/qvcardraw.h"
#include "game/diag/qvtelemetry.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvlayoutwindow.h"
#include "game/ui/qvmodals.h"
#include "game/ui/qvpaneltext.h"

namespace {

constexpr const char* kApplyLayout = "ui\\apply.ui";
// A level at or below this means silence. StepLevel jumps between it and -30, so the values in
// between are not reached by stepping.
constexpr int32_t kLevelOff = -99;

// ---- the rows ----

struct tRowInfo {
    const char* label;
    const char* key;  // the settings name it is stored under
};

// Indexed directly by row id, so the entries must stand in the order of the row enum. An empty key
// marks a row that has no setting of its own, and OptionsToConfig leaves such rows out.
const tRowInfo kRows[orFirstBinding] = {
    {"QUALITY", "quality"},          {"LIGHTING", "light"},        {"WHEELS", "wheels"},
    {"STAIN DETAIL", "staindetail"}, {"SHADOWS", "shadow"},        {"AA", "aa"},
    {"VSYNC", "vsync"},              {"FPS CAP", "fpscap"},        {"SHOW FPS", "showfps"},
    {"MINIMAP", "minimap"},          {"MASTER VOLUME", "masterdb"}, {"MUSIC", "musicdb"},
    {"EFFECTS", "sfxdb"},            {"ENGINE", "enginedb"},       {"CAMERA", "camera"},
    {"HINTS", "hints"},              {"KEYBOARD", ""},             {"JOYSTICK", ""},
    {"ADVANCED", ""},                {"ADVANCED", ""},             {"ADVANCED", ""},
    {"ADVANCED", ""},                {"SOUND SYNC", "sync"},       {"LOW LATENCY", "lowlatency"},
    {"OUTPUT", "stereo"},            {"RENDERER", "renderer"},     {"BUFFERING", "pages"},
    {"COLOUR DEPTH", "bpp"},         {"SOUND MIXER", "mixer"},     {"PARTICLES", "particles"},
    {"PANEL BACKGROUND", "menubg"},  {"MENU ANIMATIONS", "menuanim"}, {"STUDIO INTRO", "splash"},
    {"TITLE REPLAY", "title-replay"}, {"RECORDING", "record"},     {"AUTO BRAKE", "autobrake"},
    {"SHARE USAGE DATA", "telemetry"}, {"USE JOYSTICK", "joystick"}, {"STEER", ""},
};

// Indexed by tQuality from qLow to qHigh. The words must be ones that LightWord, WheelsWord and
// ShadowWord can return, since CurrentQuality compares them as text; a word spelled otherwise
// would make its preset show as custom.
const tQualityPreset kPresets[3] = {
    {"ao", "low", "off", "low", "off"},
    {"flat", "medium", "off", "low", "off"},
    {"smooth", "high", "edge", "soft", "on"},
};
// One name more than there are presets: the last one serves qCustom, which CurrentQuality returns
// when no preset fits.
const char* const kQualityNames[4] = {"low", "medium", "high", "custom"};

// Binding rows are numbered orFirstBinding plus the action's index, and ActionOf takes that offset
// off again. They have no entry in kRows, so code that indexes the table must rule them out first.
bool IsBindingRow(int32_t row) { return row >= orFirstBinding && row < orRestoreDefaults; }
// Relies on the six link rows standing together in the enum, from orKeyboard to orAdvancedGame. A
// row put between them would be treated as a link to a page.
bool IsLinkRow(int32_t row) { return row >= orKeyboard && row <= orAdvancedGame; }
int32_t ActionOf(int32_t row) { return row - orFirstBinding; }

// ---- the screens ----

struct tSection {
    const char* title;
    std::vector<int32_t> rows;
};

// Builds the page anew on each call, so the list can depend on the machine. The order here is the
// order on screen and also what gOpt.selected counts through, so moving a row moves the meaning of
// an index.
std::vector<tSection> PageSections(uint8_t page) {
    auto binding = [](int32_t action) { return orFirstBinding + action; };
    switch (page) {
    case opGraphics:
        return {{"ADVANCED GRAPHICS", {orLighting, orWheels, orShadows, orAA, orStainDetail, orParticles}},
                {"VIDEO", {orVsync, orFpsCap, orRenderer, orBuffering, orColourDepth}}};
    case opUI:
        return {{"ADVANCED UI", {orPanelBackground, orMenuAnimations}}, {"TITLE", {orStudioIntro, orTitleReplay}}};
    case opSound: {
        std::vector<int32_t> advanced = {orSoundSync, orLowLatency, orOutput};
        // Without MMX the mixer row is left out, and OptionsToConfig leaves its setting out of the
        // saved line by the same test.
        if (MachineInfo.hasMMX) advanced.push_back(orMixer);
        return {{"VOLUME", {orMusic, orEffects, orEngine}}, {"ADVANCED SOUND", advanced}};
    }
    case opGame: return {{"ADVANCED GAME", {orRecording}}};
    case opKeyBindings:
    case opJoyBindings: {
        std::vector<int32_t> driving = {binding(gaSteerLeft), binding(gaSteerRight)};
        // The steer row sets both steering directions with one push of a stick, so it is offered
        // for the joystick only, right after the two single directions.
        if (page == opJoyBindings) driving.push_back(orSteer);
        for (int32_t a : {gaAccelerate, gaBrake, gaHandBrake, gaSpecial, gaMap}) driving.push_back(binding(a));
        return {{"DRIVING", driving}, {"MENUS", {binding(gaSelect), binding(gaBack), orRestoreDefaults}}};
    }
    default:
        return {{"GRAPHICS", {orQuality, orAdvancedGraphics}},
                {"UI", {orShowFps, orMinimap, orAdvancedUI}},
                {"DRIVING", {orAutoBrake}},
                {"CONTROLS", {orUseJoystick, orKeyboard, orJoystick}},
                {"SOUND", {orMasterVolume, orAdvancedSound}},
                {"GAME", {orCamera, orHints, orShareUsage, orAdvancedGame}}};
    }
}

// Flattens the sections into one list without the headings. gOpt.selected is an index into this
// list, not a row id; CurrentRow turns it into one.
std::vector<int32_t> PageRows(uint8_t page) {
    std::vector<int32_t> rows;
    for (const tSection& s : PageSections(page)) rows.insert(rows.end(), s.rows.begin(), s.rows.end());
    return rows;
}

const char* PageTitle(uint8_t page) {
    switch (page) {
    case opGraphics: return "GRAPHICS";
    case opUI: return "UI";
    case opSound: return "SOUND";
    case opGame: return "GAME";
    case opKeyBindings: return "KEYBOARD";
    case opJoyBindings: return "JOYSTICK";
    default: return "OPTIONS";
    }
}

// ---- the screen's state ----

struct tSnapshot {
    std::string stainDetail, renderer;
    int32_t pages = 0, bpp = 0;
};

struct tOptionsState {
    bool open = false;
    uint8_t page = opMain;
    int32_t selected = 0;
    // The index on the main page from which a sub-page was entered, so that Back returns the
    // selection to the same link.
    int32_t mainRow = 0;
    bool capture = false;
    std::string message;
    tSnapshot snapshot;
    tYesNoWindow restore;
    // Set on the first attempt to load the layout, even a failed one, so that reopening the screen
    // neither reads the file again nor repeats the warning. FreeOptionsScreen clears it.
    bool applyTried = false;
    std::unique_ptr<tLayout> applyLayout;
    // Opened with a raw pointer to applyLayout, so the layout has to outlive it.
    // CloseOptionsScreen destroys the window and leaves the layout for the next opening.
    std::unique_ptr<tQvxLayoutWindow> applyWindow;
    bool savedDimOn = false;
    int32_t savedDimEven = 256, savedDimOdd = 256;
    // Times in seconds for the sound sync test, with -1 for not started. Moving the selection or
    // changing page sets syncSince back to -1, which makes the next input call start the ticking
    // afresh.
    double syncSince = -1, syncTicked = -1;
    tBindingTable keysBefore{}, joyBefore{};
    int32_t telemetryAtOpen = 0;
    // The first visible line, counted with the section headings, unlike selected, which counts
    // rows only. DrawOptionsScreen adjusts it.
    int32_t firstShown = 0;
};
tOptionsState gOpt;

tSnapshot TakeSnapshot() {
    return {QuorvexConfig.stainDetail, QuorvexConfig.renderer, QuorvexConfig.pages, QuorvexConfig.bpp};
}

// Leaves stain detail out on purpose of its result: a change of that alone waits to be applied
// like the others, but yields 0 and not 11 from Apply.
bool VideoChanged() {
    const tSnapshot& s = gOpt.snapshot;
    return s.renderer != QuorvexConfig.renderer || s.pages != QuorvexConfig.pages || s.bpp != QuorvexConfig.bpp;
}

// Adds up four comparisons, each worth 0 or 1. Stepping the quality row can raise the count too,
// because a preset sets the stain detail: going from medium to high turns it from off to on, which
// is one change waiting.
int32_t ChangesWaiting() {
    const tSnapshot& s = gOpt.snapshot;
    return (s.stainDetail != QuorvexConfig.stainDetail) + (s.renderer != QuorvexConfig.renderer) +
           (s.pages != QuorvexConfig.pages) + (s.bpp != QuorvexConfig.bpp);
}

bool JoystickFound() { return Joystick().Present(); }

// ---- values ----

int32_t IndexIn(std::initializer_list<const char*> list, const std::string& value) {
    int32_t i = 0;
    for (const char* w : list) {
        if (value == w) return i;
        i++;
    }
    return -1;
}

// The next or previous word of a list, wrapping; a value not in it starts from the ends.
std::string Cycle(std::initializer_list<const char*> list, const std::string& value, int32_t change) {
    int32_t n = static_cast<int32_t>(list.size()), i = IndexIn(list, value);
    // Starting just outside the list makes the step land on an end: with a change of 1 an unknown
    // value goes from -1 to 0, the first word, and with -1 it goes from n to n - 1, the last.
    if (i < 0) i = change > 0 ? -1 : n;
    // The second modulo is for steps below zero, where C++ gives a negative remainder. With three
    // words, stepping back from 0 gives -1 % 3 = -1, then -1 + 3 = 2, the last word.
    i = ((i + change) % n + n) % n;
    return *(list.begin() + i);
}

const char* LightWord(uint8_t light) {
    switch (light) {
    case lmOff: return "off";
    case lmAO: return "ao";
    case lmSmooth: return "smooth";
    default: return "flat";
    }
}
const char* ShadowWord(uint8_t shadow) { return shadow == shOff ? "off" : shadow == shSoft ? "soft" : "low"; }
const char* WheelsWord(uint8_t wheels) { return wheels == wqLow ? "low" : wheels == wqHigh ? "high" : "medium"; }

// The error text is dropped here and in the two setters below, as the words passed in come from
// the presets or from the fixed lists in StepOption, not from the player's typing.
void SetLight(const std::string& w) {
    std::string error;
    ParseLightMode(w, HandedSettings.display.cars.light, error);
}
void SetShadow(const std::string& w) {
    std::string error;
    ParseShadowMode(w, HandedSettings.display.cars.shadow, error);
}
void SetWheels(const std::string& w) {
    std::string error;
    ParseWheelQuality(w, HandedSettings.display.cars.wheels, error);
}
// The value is held in two places, and both must change together: the config copy is compared with
// the snapshot and the presets, the display copy goes with the drawing settings.
void SetStainDetail(const std::string& w) {
    QuorvexConfig.stainDetail = w;
    HandedSettings.display.bodyStains = w;
}

// Hands out a pointer into the live config, so StepOption can write through it as well as read.
// Null means the row is not a volume, and callers use that to pick their branch.
int32_t* LevelOfRow(int32_t row) {
    switch (row) {
    case orMasterVolume: return &QuorvexConfig.masterDb;
    case orMusic: return &QuorvexConfig.musicDb;
    case orEffects: return &QuorvexConfig.sfxDb;
    case orEngine: return &QuorvexConfig.engineDb;
    default: return nullptr;
    }
}

// Moves in steps of 3 between -30 and 6, with off below the bottom. From -30 a step down gives
// -33, which becomes off; a step up from off returns to -30; from 6 a step up gives 9 and is held
// at 6.
int32_t StepLevel(int32_t db, int32_t change) {
    if (db <= kLevelOff) return change > 0 ? -30 : kLevelOff;
    db += 3 * change;
    if (db < -30) return kLevelOff;
    return std::min(db, 6);
}

std::string LevelText(int32_t db) {
    if (db <= kLevelOff) return "OFF";
    // Only values above zero need a sign put in front, since to_string writes the minus itself: 3
    // gives "+3 DB", 0 gives "0 DB" and -6 gives "-6 DB".
    return (db > 0 ? "+" : "") + std::to_string(db) + " DB";
}

std::string RecordWord() {
    if (!QuorvexConfig.recordingOn) return "off";
    if (QuorvexConfig.recordStep == 1) return "full";
    if (QuorvexConfig.recordStep == 4) return "standard";
    // A step other than 1 or 4 shows as its bare number. That is not one of the words StepOption
    // cycles through, so from there a step right goes to off and a step left to full.
    return std::to_string(QuorvexConfig.recordStep);
}

// Choosing off keeps recordStep as it was. A word that is none of the three turns recording on and
// also leaves the step alone.
void SetRecord(const std::string& w) {
    QuorvexConfig.recordingOn = w != "off";
    if (w == "full") QuorvexConfig.recordStep = 1;
    else if (w == "standard") QuorvexConfig.recordStep = 4;
}

// Folds two flags into one level: 0 is off, 1 sends without replays, 2 with them. The replay flag
// has no effect on the result while telemetry is off.
int32_t Telemetry() { return QuorvexConfig.telemetryOn ? (QuorvexConfig.telemetryReplays ? 2 : 1) : 0; }

// Sends the present gain, held within 0 to 2, through SetMusicVolume again after a level was
// written. While the music is paused nothing is sent.
void MusicLevelsChanged() {
    if (!MusicPaused()) SetMusicVolume(std::clamp(MusicGain(), 0.0f, 2.0f));
}

std::string SteerText() {
    const tBindingTable& joy = Bindings(bsJoystick);
    tBinding left = joy[gaSteerLeft], right = joy[gaSteerRight];
    // Names the pair as one stick only if left and right are the two halves of the same even axis:
    // axis 0 reads "STICK 1" and axis 2 reads "STICK 2". An odd axis, two different axes or
    // swapped directions are written out as two input names.
    if (left.kind == bkAxisMinus && right.kind == bkAxisPlus && left.index == right.index && left.index % 2 == 0)
        return "STICK " + std::to_string(left.index / 2 + 1);
    return InputName(left) + "/" + InputName(right);
}

// These rows must match the cases in OnOffValue and SetOnOff. A row listed here but missing there
// would read as off and ignore each step.
bool OnOffRow(int32_t row) {
    return row == orVsync || row == orShowFps || row == orMinimap || row == orHints || row == orParticles ||
           row == orStudioIntro || row == orUseJoystick;
}

bool OnOffValue(int32_t row) {
    switch (row) {
    case orVsync: return QuorvexConfig.vsync;
    case orShowFps: return QuorvexConfig.frameMeterShown;
    case orMinimap: return QuorvexConfig.minimap;
    case orHints: return QuorvexConfig.hints;
    case orParticles: return QuorvexConfig.particles;
    case orStudioIntro: return QuorvexConfig.splash;
    case orUseJoystick: return JoystickOn();
    default: return false;
    }
}

void SetOnOff(int32_t row, bool on) {
    switch (row) {
    case orVsync: QuorvexConfig.vsync = on; break;
    case orShowFps:
        QuorvexConfig.frameMeterShown = on;
        // The graph goes off along with the meter, so turning the meter on again brings back the
        // setting \"1\", not \"2\".
        if (!on) QuorvexConfig.frameGraphShown = false;
        break;
    case orMinimap: QuorvexConfig.minimap = on; break;
    case orHints: QuorvexConfig.hints = on; break;
    case orParticles: QuorvexConfig.particles = on; break;
    case orStudioIntro: QuorvexConfig.splash = on; break;
    case orUseJoystick: SwitchJoystick(on); break;
    default: break;
    }
}

std::string Capitals(const std::string& s) { return UpperCase(s); }

// ---- bindings ----

tBindingSet PageSet() { return gOpt.page == opJoyBindings ? bsJoystick : bsKeys; }

tBinding DefaultBinding(int32_t action, tBindingSet set) {
    const tGameAction& a = GameActions[action];
    if (set == bsJoystick) return a.joystick;
    // An action whose key is 0 has no default key and gets the empty binding.
    return a.key ? KeyBinding(a.key) : tBinding{};
}

// Takes the control just captured for a row and either assigns it or leaves a message saying why
// not. An empty message from AssignBindings is read as success; its text replaces the usual
// confirmation otherwise.
void Captured(int32_t row, tBinding b) {
    tBindingSet set = PageSet();
    const std::string name = InputName(b);
    if (row == orSteer) {
        if (b.kind != bkAxisMinus && b.kind != bkAxisPlus) {
            gOpt.message = "STEER WANTS A STICK: PUSH ONE";
            return;
        }
        // Only the axis counts, not the direction it was pushed: pushing either way on axis 2
        // gives left its minus half and right its plus half. Both go in one call, so SteerText
        // then finds a matching pair.
        tAssignResult r = AssignBindings(set, {{gaSteerLeft, tBinding{bkAxisMinus, b.index}},
                                               {gaSteerRight, tBinding{bkAxisPlus, b.index}}});
        gOpt.message = r.message.empty() ? "STEER IS NOW " + SteerText() : r.message;
        return;
    }
    int32_t action = ActionOf(row);
    std::string label = GameActions[action].label;
    std::string refusal = ValidateBinding(action, set, b);
    if (!refusal.empty()) {
        gOpt.message = refusal;
        return;
    }
    const tBindingTable& table = Bindings(set);
    int32_t holder = -1;
    // Looks for the first other action that already has this control. For keys, actions with
    // different modifiers do not clash; actions of scope asScreenKey and asFixed are passed over,
    // and an empty binding matches nobody.
    for (int32_t o = 0; o < kActionCount && holder < 0; o++) {
        if (o == action || !(table[size_t(o)] == b) || b.kind == bkNone) continue;
        if (set == bsKeys && GameActions[o].modifiers != GameActions[action].modifiers) continue;
        if (GameActions[o].scope == asScreenKey || GameActions[o].scope == asFixed) continue;
        holder = o;
    }
    // Three outcomes when the control is taken. Within one group the new action takes it and the
    // old one is left empty; across groups, if either action is marked shared, the request is
    // refused; across groups with neither shared, the code falls through and both actions hold the
    // control.
    if (holder >= 0) {
        const tGameAction& other = GameActions[holder];
        bool sameGroup = other.group == GameActions[action].group;
        if (!sameGroup && (other.shared || GameActions[action].shared)) {
            // Another group's action that keeps its control: nothing changes.
            gOpt.message = name + (other.group == agMenu ? " IS MENU " : " IS ") + other.label;
            return;
        }
        if (sameGroup) {
            // Giving the control to one action and emptying the other are passed together, so the
            // table is not asked to accept a state in which both of the group hold it.
            tAssignResult r = AssignBindings(set, {{action, b}, {holder, tBinding{}}});
            if (!r.message.empty()) {
                gOpt.message = r.message;
                return;
            }
            gOpt.message = name + " WAS " + other.label + ": " + other.label +
                           (set == bsJoystick ? " HAS NONE" : " HAS NO KEY");
            return;
        }
    }
    tAssignResult r = AssignBindings(set, {{action, b}});
    gOpt.message = r.message.empty() ? label + " IS NOW " + name : r.message;
}

// Restores the set of the page being shown and leaves the other one alone. Actions are taken by
// scope: asBoth for either set, asJoystickOnly for the joystick as well; the rest are not touched.
void RestoreDefaultBindings() {
    tBindingSet set = PageSet();
    std::vector<std::pair<int, tBinding>> all;
    for (int32_t a = 0; a < kActionCount; a++) {
        uint8_t scope = GameActions[a].scope;
        if (scope == asBoth || (set == bsJoystick && scope == asJoystickOnly)) all.push_back({a, DefaultBinding(a, set)});
    }
    tAssignResult r = AssignBindings(set, all);
    gOpt.message = !r.message.empty() ? r.message
                                      : set == bsJoystick ? "EVERY CONTROL IS AS IT CAME" : "EVERY KEY IS AS IT CAME";
}

// ---- screen moves ----

void ShowPage(uint8_t page, int32_t selected) {
    gOpt.page = page;
    std::vector<int32_t> rows = PageRows(page);
    // The clamp needs at least one row, which each page has. It matters on the way back to the
    // main page, where the remembered index is passed in.
    gOpt.selected = std::clamp(selected, 0, static_cast<int32_t>(rows.size()) - 1);
    gOpt.firstShown = 0;
    gOpt.message.clear();
    gOpt.syncSince = -1;
}

// The bridge from the selected index to a row id. The index is clamped against the page as it is
// now built, and -1 stands for a page with no rows.
int32_t CurrentRow() {
    std::vector<int32_t> rows = PageRows(gOpt.page);
    if (rows.empty()) return -1;
    return rows[size_t(std::clamp(gOpt.selected, 0, static_cast<int32_t>(rows.size()) - 1))];
}

uint8_t Apply() {
    PlayClick();
    // Must be read before the new snapshot is taken, as afterwards nothing differs and the answer
    // would be 0 each time. The result is 11 if the renderer, buffering or colour depth changed.
    uint8_t result = VideoChanged() ? 11 : 0;
    gOpt.snapshot = TakeSnapshot();
    return result;
}

void OpenApplyWindow() {
    // The current dim values are saved before they are overwritten. A second call with the window
    // already open would save the altered values instead; RowInput, the only caller, does not run
    // while the window is open.
    gOpt.savedDimOn = Screen ? Screen->dimOn : false;
    if (Screen) {
        gOpt.savedDimEven = Screen->dimEven;
        gOpt.savedDimOdd = Screen->dimOdd;
        Screen->dimOn = true;
        Screen->dimEven = 192;
        Screen->dimOdd = 136;
    }
    if (!gOpt.applyWindow) gOpt.applyWindow = std::make_unique<tQvxLayoutWindow>();
    gOpt.applyWindow->Open(gOpt.applyLayout.get(), "apply", false);
}

void RestoreDimLook() {
    if (!Screen) return;
    Screen->dimOn = gOpt.savedDimOn;
    Screen->dimEven = gOpt.savedDimEven;
    Screen->dimOdd = gOpt.savedDimOdd;
}

void DiscardVideoChanges() {
    const tSnapshot& s = gOpt.snapshot;
    QuorvexConfig.bpp = static_cast<uint8_t>(s.bpp);
    QuorvexConfig.renderer = s.renderer;
    QuorvexConfig.pages = s.pages;
    // Goes through the setter so that the display copy is put back along with the config copy.
    SetStainDetail(s.stainDetail);
}

// The row input of one event; a result, or -1 for none.
int32_t RowInput() {
    std::vector<int32_t> rows = PageRows(gOpt.page);
    int32_t count = static_cast<int32_t>(rows.size());
    int32_t row = CurrentRow();
    auto moveTo = [&](int32_t index) {
        bool moved = index != gOpt.selected;
        gOpt.selected = index;
        PlayTick(moved);
        gOpt.message.clear();
        gOpt.syncSince = -1;
    };
    if (ActionRepeated(gaMenuUp)) {
        moveTo(std::max(0, gOpt.selected - 1));
        return -1;
    }
    if (ActionRepeated(gaMenuDown)) {
        moveTo(std::min(count - 1, gOpt.selected + 1));
        return -1;
    }
    if (ActionRepeated(gaPageUp)) {
        moveTo(0);
        return -1;
    }
    if (ActionRepeated(gaPageDown)) {
        moveTo(count - 1);
        return -1;
    }
    int32_t change = 0;
    // This row answers to a fresh press only, so holding the key down does not flip it back and
    // forth; the other rows also step on key repeat.
    bool pressOnly = row == orTitleReplay;
    if (pressOnly ? ActionPressed(gaMenuLeft) : ActionRepeated(gaMenuLeft)) change = -1;
    else if (pressOnly ? ActionPressed(gaMenuRight) : ActionRepeated(gaMenuRight)) change = 1;
    if (change != 0) {
        // StepOption returns false for links, bindings, the steer row and restore defaults, so
        // left and right make no click there.
        if (StepOption(row, change)) PlayClick();
        return -1;
    }
    if (ActionPressed(gaSelect)) {
        if (IsLinkRow(row)) {
            PlayClick();
            // Remembered before ShowPage replaces the selection, because the Back branch below
            // needs it.
            if (gOpt.page == opMain) gOpt.mainRow = gOpt.selected;
            uint8_t page = row == orKeyboard ? opKeyBindings
                         : row == orJoystick ? opJoyBindings
                         : row == orAdvancedGraphics ? opGraphics
                         : row == orAdvancedUI ? opUI
                         : row == orAdvancedSound ? opSound
                                                  : opGame;
            ShowPage(page, 0);
        } else if (IsBindingRow(row) || row == orSteer) {
            // Without a joystick a capture could not be answered from that device, so it is
            // refused before it begins.
            if (gOpt.page == opJoyBindings && !JoystickFound()) {
                PlayTick(false);
                gOpt.message = "NO JOYSTICK FOUND";
            } else {
                PlayClick();
                gOpt.message.clear();
                BeginBindingCapture(PageSet());
                // From here OptionsScreenInput sends its calls to the capture and not to this
                // function; the loop that called it also ends on this flag.
                gOpt.capture = true;
            }
        } else if (row == orRestoreDefaults) {
            PlayClick();
            OpenYesNo(gOpt.restore, "ARE YOU SURE?", {}, false, 1);
        } else if (ChangesWaiting() > 0) {
            return Apply();
        }
        return -1;
    }
    if (ActionPressed(gaClearKey) && IsBindingRow(row)) {
        tAssignResult r = AssignBindings(PageSet(), {{ActionOf(row), tBinding{}}});
        // On success the message is empty, which also wipes any earlier text from the line.
        gOpt.message = r.message;
        PlayClick();
        return -1;
    }
    if (ActionPressed(gaApply) && ChangesWaiting() > 0) return Apply();
    if (ActionPressed(gaBack)) {
        PlayTick(false);
        gOpt.message.clear();
        if (gOpt.page != opMain) {
            ShowPage(opMain, gOpt.mainRow);
            return -1;
        }
        // Leaving the main page asks only if something waits and a usable layout was loaded. With
        // no layout the code below closes the screen with the changes kept, and returns 11 if a
        // video mode choice is among them.
        if (ChangesWaiting() > 0 && gOpt.applyLayout) {
            OpenApplyWindow();
            return -1;
        }
        uint8_t result = VideoChanged() ? 11 : 0;
        CloseOptionsScreen();
        return result;
    }
    return -1;
}

int32_t ApplyWindowInput() {
    // Back closes just the question: the options stay open and the changes keep waiting.
    if (ActionPressed(gaBack)) {
        PlayTick(false);
        gOpt.applyWindow->Close();
        RestoreDimLook();
        return -1;
    }
    std::string pressed = gOpt.applyWindow->HandleInput();
    if (pressed == "apply") {
        uint8_t result = Apply();
        gOpt.applyWindow->Close();
        RestoreDimLook();
        CloseOptionsScreen();
        return result;
    }
    if (pressed == "discard") {
        // Has to come before CloseOptionsScreen, which writes the live settings out; in the other
        // order the discarded choices would be saved.
        DiscardVideoChanges();
        gOpt.applyWindow->Close();
        RestoreDimLook();
        CloseOptionsScreen();
        return 0;
    }
    return -1;
}

}  // namespace

// ---- presets ----

const tQualityPreset& QualityPreset(tQuality q) { return kPresets[std::min<int>(q, qHigh)]; }

// Works the quality out from the five live settings and does not trust the stored name. All five
// must match: from high, turning edge AA off fits no preset and gives qCustom.
tQuality CurrentQuality() {
    const tCarDrawSettings& cars = HandedSettings.display.cars;
    for (int q = qLow; q <= qHigh; q++) {
        const tQualityPreset& p = kPresets[q];
        if (LightWord(cars.light) == std::string(p.light) && WheelsWord(cars.wheels) == std::string(p.wheels) &&
            (cars.edgeAA ? "edge" : "off") == std::string(p.edge) && ShadowWord(cars.shadow) == std::string(p.shadow) &&
            QuorvexConfig.stainDetail == p.stainDetail)
            return static_cast<tQuality>(q);
    }
    return qCustom;
}

void ApplyQuality(tQuality q) {
    const tQualityPreset& p = QualityPreset(q);
    SetLight(p.light);
    SetWheels(p.wheels);
    HandedSettings.display.cars.edgeAA = std::string(p.edge) == "edge";
    SetShadow(p.shadow);
    SetStainDetail(p.stainDetail);
    QuorvexConfig.quality = kQualityNames[q];
}

// ---- rows ----

std::string OptionLabel(int32_t row) {
    if (IsBindingRow(row)) return GameActions[ActionOf(row)].label;
    if (row == orRestoreDefaults) return "RESTORE DEFAULTS";
    if (row >= 0 && row < orFirstBinding) return kRows[row].label;
    return "";
}

const char* OptionKey(int32_t row) { return row >= 0 && row < orFirstBinding ? kRows[row].key : ""; }

// Gives the value in the words used in the settings line, and StepOption also feeds some of them
// back into its cycles. Changing a word here therefore changes both what is saved and where a step
// starts. OptionValueText makes the version shown to the player.
std::string OptionSettingText(int32_t row) {
    const tCarDrawSettings& cars = HandedSettings.display.cars;
    const tQuorvexConfig& c = QuorvexConfig;
    if (OnOffRow(row)) {
        bool on = OnOffValue(row);
        if (row == orStudioIntro || row == orUseJoystick) return on ? "on" : "off";
        // Three states from two flags: 0 is off, 1 the meter alone, 2 the meter with its graph.
        // The row itself only switches the meter.
        if (row == orShowFps) return on ? (c.frameGraphShown ? "2" : "1") : "0";
        return on ? "1" : "0";
    }
    if (int32_t* level = LevelOfRow(row)) return *level <= kLevelOff ? "off" : std::to_string(*level);
    switch (row) {
    case orQuality: return kQualityNames[CurrentQuality()];
    case orLighting: return LightWord(cars.light);
    case orWheels: return WheelsWord(cars.wheels);
    case orStainDetail: return c.stainDetail;
    case orShadows: return ShadowWord(cars.shadow);
    case orAA: return cars.edgeAA ? "edge" : "off";
    case orFpsCap: return std::to_string(c.fpsCap);
    case orCamera: return HandedSettings.camera == cmLocked ? "locked" : HandedSettings.camera == cmFollow ? "follow" : "lead";
    case orSoundSync: return std::to_string(c.sync);
    case orLowLatency: return c.lowLatency;
    case orOutput: return c.stereo ? "1" : "0";
    case orRenderer: return c.renderer;
    case orBuffering: return c.pages == 0 ? "auto" : std::to_string(c.pages);
    case orColourDepth: return std::to_string(c.bpp);
    case orMixer: return HandedSettings.display.mixer;
    case orPanelBackground: return c.menuBg;
    case orMenuAnimations: return c.menuAnim;
    case orTitleReplay: return c.titleReplay;
    case orRecording: return RecordWord();
    case orAutoBrake: return std::to_string(c.autoBrake);
    case orShareUsage: return std::to_string(Telemetry());
    default: return "";
    }
}

// Gives the text for the screen only. Rows with no wording of their own end in the default case,
// which shows the settings word in capitals.
std::string OptionValueText(int32_t row) {
    const tQuorvexConfig& c = QuorvexConfig;
    if (IsBindingRow(row)) return InputName(Bindings(PageSet())[size_t(ActionOf(row))]);
    if (row == orSteer) return SteerText();
    if (row == orUseJoystick) return std::string(JoystickOn() ? "ON" : "OFF") + (JoystickFound() ? "" : " (NONE FOUND)");
    if (OnOffRow(row)) return OnOffValue(row) ? "ON" : "OFF";
    if (int32_t* level = LevelOfRow(row)) return LevelText(*level);
    switch (row) {
    case orStainDetail: return c.stainDetail == "all" ? "ALL" : Capitals(c.stainDetail);
    case orShadows: {
        std::string s = OptionSettingText(row);
        return s == "low" ? "SIMPLE" : Capitals(s);
    }
    case orAA: return HandedSettings.display.cars.edgeAA ? "EDGE" : "OFF";
    case orFpsCap: return c.fpsCap == 0 ? "OFF" : std::to_string(c.fpsCap);
    case orSoundSync: return (c.sync > 0 ? "+" : "") + std::to_string(c.sync) + " MS";
    case orLowLatency:
        // Auto stands for on.
        return c.lowLatency == "auto" ? "AUTO (ON)" : Capitals(c.lowLatency);
    case orOutput: return c.stereo ? "STEREO" : "MONO";
    case orBuffering: return c.pages == 2 ? "DOUBLE" : c.pages == 3 ? "TRIPLE" : "AUTO";
    case orColourDepth: {
        if (c.bpp != 0) return std::to_string(c.bpp) + " BIT";
        // With no video driver to ask, 32 is shown as the automatic depth.
        int32_t mode = VideoDriver() ? VideoDriver()->bpp : 32;
        return "AUTO (" + std::to_string(mode) + " BIT)";
    }
    case orMixer: {
        const std::string& m = HandedSettings.display.mixer;
        if (m != "auto") return Capitals(m);
        // The mixer shown as in use falls back to mmx as long as mixerTimed is empty.
        std::string used = HandedSettings.display.mixerTimed.empty() ? "mmx" : HandedSettings.display.mixerTimed;
        return "AUTO (" + Capitals(used) + ")";
    }
    case orPanelBackground: return c.menuBg == "trans" ? "TRANSPARENT" : Capitals(c.menuBg);
    case orTitleReplay: return Capitals(c.titleReplay);
    case orAutoBrake: return c.autoBrake == 0 ? "OFF" : std::to_string(c.autoBrake) + " %";
    case orShareUsage: {
        int32_t t = Telemetry();
        return t == 0 ? "OFF" : t == 1 ? "STATS" : "STATS + REPLAYS";
    }
    default: return Capitals(OptionSettingText(row));
    }
}

// Moves one row by one step and reports whether the row is of a kind that can step. True does not
// promise a new value: a volume at its top or quality at high stays put and still returns true.
bool StepOption(int32_t row, int32_t change) {
    if (change == 0 || IsLinkRow(row) || IsBindingRow(row) || row == orSteer || row == orRestoreDefaults ||
        row < 0 || row >= orFirstBinding)
        return false;
    tQuorvexConfig& c = QuorvexConfig;
    tCarDrawSettings& cars = HandedSettings.display.cars;
    if (OnOffRow(row)) {
        SetOnOff(row, !OnOffValue(row));
    } else if (int32_t* level = LevelOfRow(row)) {
        *level = StepLevel(*level, change);
        if (row == orMasterVolume || row == orMusic) MusicLevelsChanged();
    } else {
        switch (row) {
        case orQuality: {
            tQuality q = CurrentQuality();
            // From custom either direction leads to medium. Between the presets the step stops at
            // the ends and does not wrap, so a step right on high stays on high.
            int32_t next = q == qCustom ? qMedium : std::clamp(static_cast<int32_t>(q) + change, 0, 2);
            ApplyQuality(static_cast<tQuality>(next));
            break;
        }
        case orLighting: SetLight(Cycle({"off", "ao", "flat", "smooth"}, LightWord(cars.light), change)); break;
        case orWheels: SetWheels(Cycle({"low", "medium", "high"}, WheelsWord(cars.wheels), change)); break;
        case orStainDetail: SetStainDetail(Cycle({"off", "on"}, c.stainDetail, change)); break;
        case orShadows: SetShadow(Cycle({"off", "low", "soft"}, ShadowWord(cars.shadow), change)); break;
        case orAA: cars.edgeAA = !cars.edgeAA; break;
        case orFpsCap:
            // The 0, shown as OFF, stands after 120, so stepping right goes 120, off, 30. A cap
            // that is not in the list, say 90, goes to 30 on a step right and to off on a step
            // left.
            c.fpsCap = std::stoi(Cycle({"30", "60", "70", "100", "120", "0"}, std::to_string(c.fpsCap), change));
            break;
        case orCamera: {
            std::string w = Cycle({"locked", "follow", "lead"}, OptionSettingText(row), change);
            HandedSettings.camera = w == "locked" ? cmLocked : w == "follow" ? cmFollow : cmLead;
            break;
        }
        case orSoundSync: c.sync = std::clamp(c.sync + 5 * change, -500, 500); break;
        case orLowLatency: c.lowLatency = Cycle({"auto", "on", "off"}, c.lowLatency, change); break;
        case orOutput: c.stereo = !c.stereo; break;
        case orRenderer: c.renderer = Cycle({"auto", "copy", "fast"}, c.renderer, change); break;
        case orBuffering: {
            // Buffering is stored as a number with 0 for auto, so it passes through its settings
            // word to be cycled and is turned back into a number.
            std::string w = Cycle({"auto", "2", "3"}, OptionSettingText(row), change);
            c.pages = w == "auto" ? 0 : std::stoi(w);
            break;
        }
        case orColourDepth:
            c.bpp = static_cast<uint8_t>(std::stoi(Cycle({"0", "16", "32"}, std::to_string(c.bpp), change)));
            break;
        case orMixer:
            HandedSettings.display.mixer = Cycle({"auto", "mmx", "486"}, HandedSettings.display.mixer, change);
            break;
        case orPanelBackground: c.menuBg = Cycle({"solid", "trans", "blur"}, c.menuBg, change); break;
        case orMenuAnimations: c.menuAnim = Cycle({"off", "fast", "slow"}, c.menuAnim, change); break;
        case orTitleReplay: c.titleReplay = c.titleReplay == "off" ? "on" : "off"; break;
        case orRecording: SetRecord(Cycle({"off", "standard", "full"}, RecordWord(), change)); break;
        case orAutoBrake:
            // Moves to the next multiple of 5 in the chosen direction, even from a value between
            // two. From 12, right gives (2 + 1) * 5 = 15 and left gives (16 / 5 - 1) * 5 = 10;
            // from 10, left gives (14 / 5 - 1) * 5 = 5. The ends hold at 0 and 100.
            c.autoBrake = change > 0 ? std::min(100, (c.autoBrake / 5 + 1) * 5)
                                     : std::max(0, ((c.autoBrake + 4) / 5 - 1) * 5);
            break;
        case orShareUsage: {
            // Off withdraws the consent (its identity kept until the options close); on gives it.
            const int32_t before = Telemetry(), t = (before + change + 3) % 3;
            if (t == 0) {
                SetTelemetryConsent(false, true);
            } else {
                // Consent is given only on the way out of off. Going between 1 and 2 changes just
                // the level.
                if (before == 0) SetTelemetryConsent(true);
                SetTelemetryLevel(t == 2);
            }
            break;
        }
        default: return false;
        }
    }
    // A step on a single detail row can leave a preset or complete one, so the stored quality name
    // is worked out again after each step.
    c.quality = kQualityNames[CurrentQuality()];
    return true;
}

// ---- the screen ----

void OpenOptionsScreen() {
    gOpt.open = true;
    if (!gOpt.applyTried) {
        gOpt.applyTried = true;
        gOpt.applyLayout = LoadGameLayout(kApplyLayout);
        // ApplyWindowInput waits for exactly these two button names. A layout without them could
        // not be answered except with Back, so it is dropped and the screen behaves as if there
        // were none.
        if (gOpt.applyLayout &&
            !(gOpt.applyLayout->PartIs("apply", lkButton) && gOpt.applyLayout->PartIs("discard", lkButton))) {
            Warn(std::string("layout ") + kApplyLayout + ": no apply and discard buttons, so leaving applies unasked");
            gOpt.applyLayout.reset();
        }
    }
    if (gOpt.applyWindow && gOpt.applyWindow->IsOpen()) gOpt.applyWindow->Close();
    IOTracePhase("options");
    if (!MachineInfo.hasMMX) Info("options: no mixer row, no MMX");
    ShowPage(opMain, 0);
    gOpt.mainRow = 0;
    gOpt.capture = false;
    CloseYesNo(gOpt.restore);
    gOpt.message.clear();
    // These copies are the baseline for the visit: the snapshot for changes waiting, the telemetry
    // level for deciding whether consent is saved, and the two binding tables for SaveBindings on
    // closing.
    gOpt.snapshot = TakeSnapshot();
    gOpt.telemetryAtOpen = Telemetry();
    gOpt.keysBefore = Bindings(bsKeys);
    gOpt.joyBefore = Bindings(bsJoystick);
    ClearKeyEvents();
}

bool OptionsScreenOpen() { return gOpt.open; }

// One mode gets the input per call, in this order: capture, the restore question, the apply
// window, the rows. Returns 11 when a change of renderer, buffering or colour depth was applied,
// otherwise 0.
uint8_t OptionsScreenInput() {
    if (!gOpt.open) return 0;
    int32_t result = -1;
    if (gOpt.capture) {
        tBinding b;
        int got = CaptureBinding(b);
        // A result of 0 means the capture is still waiting. Any other ends it, but only 1 brings a
        // binding to assign.
        if (got != 0) gOpt.capture = false;
        if (got == 1) Captured(CurrentRow(), b);
    } else if (YesNoIsOpen(gOpt.restore)) {
        while (YesNoIsOpen(gOpt.restore) && PollInput())
            if (UpdateYesNo(gOpt.restore) == 1) RestoreDefaultBindings();
    } else if (gOpt.applyWindow && gOpt.applyWindow->IsOpen()) {
        while (result < 0 && gOpt.open && PollInput()) result = ApplyWindowInput();
    } else {
        // The loop stops as soon as an event starts another mode, so the events still queued go to
        // that mode on the next call and are not read as row input.
        while (result < 0 && gOpt.open && !gOpt.capture && !YesNoIsOpen(gOpt.restore) &&
               !(gOpt.applyWindow && gOpt.applyWindow->IsOpen()) && PollInput())
            result = RowInput();
    }
    // The sound sync test: the effects at a quarter and a tick each second while it is chosen.
    if (gOpt.open && CurrentRow() == orSoundSync && !gOpt.capture) {
        double now = GetSec();
        SetEffectsVolume(0.25f);
        if (gOpt.syncSince < 0) {
            gOpt.syncSince = now;
            gOpt.syncTicked = -1;
        }
        if (gOpt.syncTicked < 0 || now - gOpt.syncTicked >= 1.0) {
            // Advances by exactly one second and not to the present time, so late calls do not add
            // up. A tick at 10.0 that is next checked at 11.02 is recorded as 11.0, and the
            // following one is due at 12.0.
            gOpt.syncTicked = gOpt.syncTicked < 0 ? now : gOpt.syncTicked + 1.0;
            PlayTick(true);
        }
    } else {
        SetEffectsVolume(1);
    }
    // Inside, 0 ends the polling and -1 means nothing happened; the caller sees 0 for both.
    return result > 0 ? static_cast<uint8_t>(result) : 0;
}

// Collects keys and values in two parallel lists, which must be pushed in pairs, and writes them
// with one call. The count returned includes the consent entry if there was one.
int32_t OptionsToConfig() {
    tStrings keys, values;
    for (int32_t row = 0; row < orFirstBinding; row++) {
        const char* key = OptionKey(row);
        if (!*key) continue;
        if (row == orMixer && !MachineInfo.hasMMX) continue;
        keys.push_back(key);
        values.push_back(OptionSettingText(row));
        // The consent is the player's answer: written only when this row gave one.
        if (row == orShareUsage && Telemetry() != gOpt.telemetryAtOpen) {
            keys.push_back("consent");
            values.push_back(QuorvexConfig.consent);
        }
    }
    WriteSettingLine(keys, values);
    InfoF("options: %d saved", {static_cast<int32_t>(keys.size())});
    return static_cast<int32_t>(keys.size());
}

void CloseOptionsScreen() {
    // Makes a second call harmless, which FreeOptionsScreen depends on, as it calls this whether
    // or not the screen is open.
    if (!gOpt.open) return;
    CloseYesNo(gOpt.restore);
    if (gOpt.applyWindow && gOpt.applyWindow->IsOpen()) {
        // Covers a close from outside while the question is still up: without it the screen would
        // keep the dimming that OpenApplyWindow set.
        gOpt.applyWindow->Close();
        RestoreDimLook();
    }
    gOpt.capture = false;
    SetEffectsVolume(1);
    OptionsToConfig();
    // The tables as they stood at opening go along, so the saving has the earlier bindings to
    // compare with.
    SaveBindings(bsKeys, gOpt.keysBefore);
    SaveBindings(bsJoystick, gOpt.joyBefore);
    gOpt.open = false;
    IOTracePhase("menu");
    gOpt.applyWindow.reset();
    ClearKeyEvents();
}

void FreeOptionsScreen() {
    // Closing comes first so that the settings are saved and the window is destroyed before the
    // assignment below frees the layout it was opened with.
    CloseOptionsScreen();
    gOpt = tOptionsState();
}

// ---- drawing ----

std::string OptionsHintPrompt() {
    if (!IsBindingRow(CurrentRow()) || gOpt.capture) return "";
    // Each half shows or not on its own, as when each is expanded alone.
    auto shown = [](const char* p) { return ExpandPrompt(p).empty() ? std::string() : std::string(p); };
    return shown("[select] TO CHANGE IT") + ", " + shown("[clear-key] TO CLEAR IT");
}

std::string OptionsHint() {
    int32_t row = CurrentRow();
    if (IsBindingRow(row)) {
        std::string label = OptionLabel(row);
        if (gOpt.capture)
            return (gOpt.page == opJoyBindings ? "PRESS OR PUSH THE NEW CONTROL FOR " : "PRESS THE NEW KEY FOR ") + label;
        return ExpandPrompt(OptionsHintPrompt());
    }
    switch (row) {
    case orSteer: return "PUSH THE STICK TO STEER WITH";
    case orUseJoystick:
        if (!JoystickFound()) return "NO JOYSTICK FOUND: PLUG ONE IN AND TURN IT ON AGAIN";
        return JoystickOn() ? "READ JOYSTICK/CONTROLLER AS WELL AS KEYBOARD" : "THE KEYS ALONE: OFF FOR A FAULTY JOYSTICK";
    case orAutoBrake: return "AUTOMATICALLY APPLY BRAKE WHEN NOT ACCELERATING";
    case orShareUsage: {
        std::string hint = "SENDS RACE RESULTS AND GAME PERFORMANCE";
        // The id is shown only while sharing is on and an id exists.
        if (Telemetry() > 0 && !QuorvexConfig.install.empty()) hint += ", YOUR ID IS " + UpperCase(QuorvexConfig.install);
        return hint;
    }
    default: return "";
    }
}

// Changes that wait take the place of the usual key help. After that the text follows what select
// or left and right do on the current row.
std::string OptionsFooterPrompt() {
    int32_t waiting = ChangesWaiting();
    if (waiting > 0) return Format("PRESS [select] TO APPLY THE %d CHANGES", {waiting});
    int32_t row = CurrentRow();
    if (IsLinkRow(row) || IsBindingRow(row) || row == orSteer || row == orRestoreDefaults)
        return "[select] CHANGE   [back] BACK";
    return "[menu-left]/[menu-right] CHANGE   [back] BACK";
}

std::string OptionsFooter() { return ExpandPrompt(OptionsFooterPrompt()); }

void DrawOptionsScreen() {
    if (!gOpt.open || !Screen) return;
    tDrawContext c;
    Screen->GetSurface(c, dmBlend);
    const tPanelTextStyle style = OptionsTextStyle();
    const tFont& font = *style.font;
    const tFont& bold = SmallBoldFaceFont();
    const RGBA gold = style.heading, text = style.text, dim = style.dim;
    int32_t width = Screen->Width();
    const tRect panel{12, 2, width - 24, 214};
    const tPanelTextLayout layout = PanelTextLayout(style, panel);
    DrawMenuPanel(c, panel, style.panel);
    DrawTextShadowed(c, bold, gold, PageTitle(gOpt.page), (width - TextExtent(&bold, PageTitle(gOpt.page)).w) / 2, 6);

    // The lines: section headings and rows; the list scrolls to keep the choice in sight.
    struct tLine {
        const char* heading;
        int32_t row, index;
    };
    std::vector<tLine> lines;
    int32_t index = 0, selectedLine = 0;
    for (const tSection& s : PageSections(gOpt.page)) {
        lines.push_back({s.title, -1, -1});
        for (int32_t r : s.rows) {
            if (index == gOpt.selected) selectedLine = static_cast<int32_t>(lines.size());
            lines.push_back({nullptr, r, index++});
        }
    }
    const int32_t lineHeight = layout.rowHeight;
    const int32_t fit = std::max(1, layout.rows);
    if (selectedLine < gOpt.firstShown) gOpt.firstShown = std::max(0, selectedLine - 1);
    if (selectedLine >= gOpt.firstShown + fit) gOpt.firstShown = selectedLine - fit + 1;
    int32_t y = layout.area.y;
    for (int32_t i = gOpt.firstShown; i < static_cast<int32_t>(lines.size()) && i < gOpt.firstShown + fit; i++, y += lineHeight) {
        const tLine& l = lines[size_t(i)];
        if (l.heading) {
            DrawTextShadowed(c, bold, gold, l.heading, layout.area.x, y);
            continue;
        }
        bool chosen = l.index == gOpt.selected;
        if (chosen) FillRect(c, {layout.area.x - 4, y - 1, layout.area.w + 8, lineHeight}, MakeRGBA(255, 220, 90, 56));
        DrawTextShadowed(c, font, chosen ? text : dim, OptionLabel(l.row), layout.area.x + 12, y);
        std::string value = IsLinkRow(l.row) || l.row == orRestoreDefaults ? ">" : OptionValueText(l.row);
        if (chosen && gOpt.capture) value = "...";
        // Values stand in their column, clear of the scroll marks at the area's right.
        const int32_t valueX = layout.area.x + 144;
        // The room left is the area's width less 160: 144 up to the value column and 16 kept free
        // at the right. Longer values are cut to that width.
        value = TruncateToWidth(font, UntaggedText(value), layout.area.x + layout.area.w - 16 - valueX);
        DrawTextShadowed(c, font, chosen ? gold : text, value, valueX, y);
    }
    DrawPanelScrollMarks(c, layout, gOpt.firstShown, static_cast<int32_t>(lines.size()), dim);
    // The sound sync's flash, with each test tick.
    if (CurrentRow() == orSoundSync && gOpt.syncTicked >= 0 && GetSec() - gOpt.syncTicked < 0.1)
        FillRect(c, {width / 2 - 40, 212, 80, 4}, MakeRGBA(255, 255, 255));
    if (!gOpt.message.empty())
        DrawTextShadowed(c, font, gold, UntaggedText(gOpt.message), (width - TextExtent(&font, UntaggedText(gOpt.message)).w) / 2, 190);
    // The hint and the footer: prompts with their keys' glyphs, a plain hint as it is.
    const std::string hintPrompt = OptionsHintPrompt();
    std::string hint = UntaggedText(OptionsHint());
    if (!hintPrompt.empty())
        DrawHintTextAcross(c, font, hintPrompt, 0, width, 202, dim, true);
    else if (!hint.empty())
        DrawTextShadowed(c, font, dim, hint, (width - TextExtent(&font, hint).w) / 2, 202);
    DrawHintTextAcross(c, font, OptionsFooterPrompt(), 0, width, 225, text, true);
    if (YesNoIsOpen(gOpt.restore)) DrawYesNo(gOpt.restore);
}

// Draws the apply window and adds its rectangle to the screen's undimmed list, so that the darker
// look set by OpenApplyWindow leaves the window out. With the list full, the rectangle is not
// added.
void DrawOptionsOverlay() {
    if (!gOpt.open || !gOpt.applyWindow || !gOpt.applyWindow->IsOpen()) return;
    gOpt.applyWindow->Draw(GetSec());
    if (Screen && Screen->undimmedCount < kMaxUndimmed)
        Screen->undimmed[size_t(Screen->undimmedCount++)] = gOpt.applyWindow->WindowRect({0, 0});
}

uint8_t OptionsPage() { return gOpt.page; }
int32_t SelectedOptionRow() { return CurrentRow(); }
// A reference into the live state, not a copy: the text behind it changes with later input and is
// emptied by FreeOptionsScreen.
const std::string& OptionsMessage() { return gOpt.message; }
bool OptionsApplyWindowOpen() { return gOpt.applyWindow && gOpt.applyWindow->IsOpen(); }
bool OptionsRestoreWindowOpen() { return YesNoIsOpen(gOpt.restore); }
int32_t OptionsChangesWaiting() { return ChangesWaiting(); }
