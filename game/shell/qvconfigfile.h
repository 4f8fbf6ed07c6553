// The game's settings: the switch table it declares, the one settings record filled from the
// parser (with a bad value from a settings file falling back to its default), the settings
// files config.ini and prefs.ini with their format upgrades and the player keys moved between
// them, the write-back of a changed setting, the save and asset folders, and derived values.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/veargs.h"
#include "engine/core/veutils.h"

struct tQuorvexConfig {
    // Race
    uint8_t ai = 3;
    uint8_t aiSkill = 0;
    std::string aiSkills;
    std::string aiLevel = "pro", practiceCar, trackTheme, package;
    bool dynBand = false;
    int32_t try2Ease = 5, try3Ease = 8;
    bool particles = true, hints = true, minimap = true;
    int32_t whatsNew = 1, autoBrake = 0;
    std::string at;
    int32_t hold = 0, oilPools = 0;
    std::string special;
    bool specialFull = false;
    float specialRefill = 0;  // seconds
    std::string sirenLab, pullOver, specialBench, underSmoke;
    bool chargeMeter = false;
    bool heatGripOn = true, slipCurveOn = true;
    // Handling tuning; no switch sets them.
    float slideGrip = 0.4f, gripHold = 0.15f, rocket = 0.7f;
    int32_t splashCurve = 4;  // old 0, sqrt 1, root4 2, cap 3, calm 4
    bool secretFlags[6] = {};
    // Display
    bool vsync = false;
    int32_t fpsCap = 120;
    bool lowFps = false;
    std::string quality = "medium", stainDetail = "off";
    bool debug = false;
    bool frameMeterShown = true, frameGraphShown = false;
    bool props = false, noProps = false;
    std::string replayWithout;
    int32_t propStress = 0, propEvery = 1;
    bool splatProfile = false;
    std::string renderer = "auto";
    int32_t pages = 0;  // 0 auto, 2 or 3
    std::string menuBg = "solid", menuAnim = "fast";
    bool dumpVideo = false, skipTitle = false, newProfile = false;
    std::string controls;
    bool askConsent = false, unlockAll = false;
    bool splash = true, splashGivenDirectly = false, splashForDiskSound = true;
    int32_t roll = 0;
    // Machine and sound
    bool forceLowRam = false, force = false;
    std::string speedCheck = "auto";
    int32_t speedScore = 0;
    std::string speedMachine;
    bool stereo = false;
    std::string lowLatency = "auto";
    // Set by the recording loader for a recording given with --replay.
    bool replayFlags[5] = {};
    uint8_t bpp = 0;
    std::string track = "track11";
    bool preload = false, lowMem = false;
    int32_t masterDb = 0, musicDb = -3;  // dB, -99 for off
    int32_t musicFade = 500;             // ms
    int32_t sfxDb = 0, engineDb = 0;
    int32_t sync = 10;                   // ms
    std::string assetPrefix = "res\\";
    bool contacts = false;
    std::string soundTrace;
    bool recordingOn = true;
    bool telemetryOn = false, telemetryReplays = false;
    std::string install, deleteRequests, consent;
    int32_t consentVersion = 0;
    int32_t recordStep = 4;  // ticks between recording samples
    // Network race
    std::string grid, net, name = "Racer", platform = "auto";
    int32_t room = 0, netSeconds = 0, lag = 0;
    float lagBad = 0;  // percent
    bool lagLate = false;
    int32_t inputDelay = 3;
    bool inputDelayGiven = false;
    uint8_t netAuto = 0;
    bool netAi = false, netStay = false;
    // Recording and replay, debug
    std::string replayFile, titleReplay = "on";
    bool autopilot = false, photo = false;
    int32_t podium = 0, podiumRace = 4, podiumTry = 1, podiumRecord = 0, podiumDnf = 0;
    bool podiumOpens = false;
    int32_t round = 0;
    int32_t resultStagger = 1;  // off 0, ltr 1, random 2
};

extern tQuorvexConfig QuorvexConfig;

// Settings read here for the units that use them (race camera, network race, car drawing,
// stains, mixer): parsed and checked once, then taken by those units.
enum tCameraMode : uint8_t { cmLocked = 0, cmFollow = 1, cmLead = 2 };

struct tBandSettings {
    bool enabled = true;
    uint8_t reference = 0;  // humans, median, second, mean, leader
    float dead = 150, full = 1500, up = 0.10f, down = 0.05f, curve = 1, step = 0.01f, finalLap = 1, ai = 0.50f;
};

struct tSmoothSettings {
    bool drawCopies = true;
    float fadePos = 100, fadeHeading = 100, snapPos = 48, snapHeading = 60;
    float closeDistance = 40, closeFade = 30;
    bool carry = true;
    float rerunGap = 0;
};

struct tStainParams {
    int32_t height = 4, reach = 6, rate = 512, falloff = 0;
    uint8_t r = 0, g = 0, b = 0;
};

struct tDisplaySettings {
    bool edgeAA = false;
    std::string light = "flat", shadow = "low", wheels = "medium";
    bool tyreStains = true;
    std::string bodyStains = "off";  // off, on (the player's cars), all
    tStainParams oilStain{4, 6, 512, 0, 43, 33, 24};
    tStainParams mudStain{4, 6, 512, 0, 81, 71, 64};
    std::string mixer = "auto", mixerTimed, mixerMachine;
};

struct tHandedSettings {
    tCameraMode camera = cmLead;
    tInt32s aiSkillList;  // --aiskills as percentages, at most 3
    tBandSettings band;
    tSmoothSettings smooth;
    tDisplaySettings display;
};

extern tHandedSettings HandedSettings;

// The player keys: kept in prefs.ini instead of config.ini.
bool IsPlayerKey(const std::string& key);
// The stain parameters' settings text, "%d:%d:%d:%d:RRGGBB".
std::string StainText(const tStainParams& s);

void DeclareGameSwitches(tArgParser& parser);
// The main reader and the start procedure's display reader: raise through Error at the first
// failed check.
void ReadSettings(const tArgParser& parser);
void ReadDisplaySettings(const tArgParser& parser);
// Runs a reader; a bad value that came from a settings file is warned about and put back to its
// default, and the reader runs again. Any other failure passes through.
void ApplySettings(tArgParser& parser, void (*reader)(const tArgParser&));

// The settings files in the save-file set: registers the set when needed and gives the config
// and prefs members their upgrade steps and format guesses.
void RegisterSettingsFiles();
// The format of a config.ini without a header, by the game version of its old header line.
int32_t ConfigFormatGuess(const std::string& contents);
// At start, before the files are layered in: each settings file brought up to its format, then
// the player keys moved out of config.ini into prefs.ini.
void UpgradeSettingsFiles();
void MovePlayerKeys();
// config.ini of the current folder (when a save folder is set), config.ini and prefs.ini of the
// save folder, as the parser's settings sources.
void AddSettingsSources(tArgParser& parser);
// Writes settings back at once: the player keys into prefs.ini, the others into config.ini of
// the save folder. False when a file could not be written (or must not be).
bool WriteSettingLine(const tStrings& keys, const tStrings& values);
bool SaveSetting(const std::string& key, const std::string& value);

// The asset folder prefix followed by a relative name.
std::string ResPath(const std::string& name);

// Derived values.
float DbFactor(int32_t db);
float SfxGain();
float EngineGain();
float MusicGain();
float MenuAnimPace();
bool ReplayWithout(const std::string& what);
bool IsStockHandling();

// The legacy table of old setting names (36 entries).
const tLegacySettings& LegacyTable();
// The volume conversion of the old music, sfx and engine settings.
std::string OldVolumeToDb(const std::string& value, int32_t fullScale);
