// The options screen over the main menu: six sections of settings and links on its main screen,
// advanced screens of graphics, UI, sound and game settings, and the key and joystick bindings.
// Each change takes effect at once on the settings record; the values are written back to the
// settings files when the screen closes. Video settings that need a new mode are applied or
// discarded through a small window when the player leaves. Main thread.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/veutils.h"

// Row ids: settings and links, then the binding rows of actions 0 to 14, then restore defaults.
enum tOptionRow : uint8_t {
    orQuality = 0, orLighting = 1, orWheels = 2, orStainDetail = 3, orShadows = 4, orAA = 5, orVsync = 6,
    orFpsCap = 7, orShowFps = 8, orMinimap = 9, orMasterVolume = 10, orMusic = 11, orEffects = 12, orEngine = 13,
    orCamera = 14, orHints = 15, orKeyboard = 16, orJoystick = 17, orAdvancedGraphics = 18, orAdvancedUI = 19,
    orAdvancedSound = 20, orAdvancedGame = 21, orSoundSync = 22, orLowLatency = 23, orOutput = 24,
    orRenderer = 25, orBuffering = 26, orColourDepth = 27, orMixer = 28, orParticles = 29, orPanelBackground = 30,
    orMenuAnimations = 31, orStudioIntro = 32, orTitleReplay = 33, orRecording = 34, orAutoBrake = 35,
    orShareUsage = 36, orUseJoystick = 37, orSteer = 38, orFirstBinding = 39, orRestoreDefaults = 54,
};
inline constexpr int32_t kOptionRowCount = 55;

enum tOptionsPage : uint8_t {
    opMain = 0, opGraphics = 1, opUI = 2, opSound = 3, opGame = 4, opKeyBindings = 5, opJoyBindings = 6,
};

// The quality presets and the five settings they name.
enum tQuality : uint8_t { qLow = 0, qMedium = 1, qHigh = 2, qCustom = 3 };
struct tQualityPreset {
    const char* light;
    const char* wheels;
    const char* edge;  // "off" or "edge"
    const char* shadow;
    const char* stainDetail;
};
const tQualityPreset& QualityPreset(tQuality q);
// The preset the five settings match now, or custom.
tQuality CurrentQuality();
void ApplyQuality(tQuality q);

// A row's label, the settings name it is stored under ("" for links and bindings), its value
// as shown, and its value in the settings file.
std::string OptionLabel(int32_t row);
const char* OptionKey(int32_t row);
std::string OptionValueText(int32_t row);
std::string OptionSettingText(int32_t row);
// One step of a settings row's value (-1 or +1); false when the row takes no change.
bool StepOption(int32_t row, int32_t change);

void OpenOptionsScreen();
bool OptionsScreenOpen();
// The frame's input; 0, or 11 when the video mode must be set again.
uint8_t OptionsScreenInput();
// Writes every setting row's key and value to the settings files; the count written.
int32_t OptionsToConfig();
void DrawOptionsScreen();
void DrawOptionsOverlay();
// Closes as leaving does, without asking (the program's end, tests).
void CloseOptionsScreen();
// Forgets the screen's state and its apply window's layout (the exit, tests).
void FreeOptionsScreen();

// What the screen shows now.
uint8_t OptionsPage();
int32_t SelectedOptionRow();
const std::string& OptionsMessage();
std::string OptionsHint();
std::string OptionsFooter();
// The hint and the footer as prompts still to expand, as they are drawn ("" for a hint that is
// not a prompt).
std::string OptionsHintPrompt();
std::string OptionsFooterPrompt();
bool OptionsApplyWindowOpen();
bool OptionsRestoreWindowOpen();
// The number of video and stain settings changed since the screen opened or last applied.
int32_t OptionsChangesWaiting();
