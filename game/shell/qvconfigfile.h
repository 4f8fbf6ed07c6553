// The game's settings: the switch table it declares, the one settings record filled from the
// parser (with a bad value from a settings file falling back to its default), the settings
// files config.ini and prefs.ini with their format upgrades and the player keys moved between
// them, the write-back of a changed setting, the save and asset folders, and derived values.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "engine/core/veargs.h"
#include "engine/core/veutils.h"
#include "game/sim/qvracesettings.h"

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
    std::string scoreSalt;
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
    tCarDrawSettings cars;           // edge smoothing, light, shadow, wheels, tyre stains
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
// Reads that text; false when a part is out of its range (s is left alone).
bool ParseStainText(const std::string& text, tStainParams& s);

// ---- the settings table ----

// How a row's value goes into its member of the record.
enum tSettingRead : uint8_t {
    srNone,     // declared only: a later step or another unit reads it
    srAsIs,     // the value as it is
    srLower,    // a text in lower case
    srNotZero,  // an integer switch into a flag: on when not 0
    srInverse,  // a flag into its opposite (the "no-" switches)
    srChoice,   // one of the row's choices, in any case: the word, or for a number its value
    srLevel,    // a sound level: "off", or -30 to +6 dB in steps of 3
    srNumber,   // a text that is a number within the row's range, as a single
    srCustom,   // the row's own reader
};

// The member a row fills: in the settings record, or in the parts read for other units.
using tSettingMember =
    std::variant<std::monostate, bool tQuorvexConfig::*, uint8_t tQuorvexConfig::*, int32_t tQuorvexConfig::*,
                 float tQuorvexConfig::*, std::string tQuorvexConfig::*, tCameraMode tHandedSettings::*,
                 bool tBandSettings::*, uint8_t tBandSettings::*, float tBandSettings::*, bool tSmoothSettings::*,
                 float tSmoothSettings::*, std::string tDisplaySettings::*>;

// The form of a name a text row holds.
enum tNameForm : uint8_t {
    nfAny,       // any text
    nfPlain,     // a plain name: no folder, drive, leading "\" or ".."
    nfConfined,  // a name inside the current folder: sub-folders, but no drive, leading "\" or ".."
};

class tSettingReader;

// One setting: the switch it is declared as (name, kind, help, environment variable, default,
// range) and how its value is checked and stored. A row with a section title opens that
// section instead. Rows are made by the kind's maker and finished by the modifiers:
//   tSettingRow::Text("camera", "...", "lead").Choice(&tHandedSettings::camera, "locked|follow|lead")
// Choices are words separated by "|"; a word may carry the number it stands for ("off=0"),
// else it stands for its place in the list. A text whose default is empty may also be empty.
// A refused value gives "--name must be a, b or c" unless the row has its own refusal. A row
// that names something (a track, a car) checks its form, and a needed one refuses to be empty
// when it has a default or was given.
struct tSettingRow {
    const char* section = nullptr;
    const char* name = "";
    tArgKind kind = akText;
    const char* help = "";
    const char* env = "";
    const char* text = "";  // a text's default; a flag's default word in the help
    int32_t number = 0, low = 0, high = 0;  // an integer's default and range
    std::string (*textDefault)() = nullptr;  // a default known only at run time
    int32_t (*numberDefault)() = nullptr;
    bool showDefault = true, hidden = false;
    const char* implicit = "";
    tSettingRead read = srNone;
    tSettingMember member;
    const char* choices = "";
    double from = 0, to = 0;   // srNumber's range
    const char* refusal = "";  // its own message; for srNumber "%s" is the value given
    void (*custom)(tSettingReader&) = nullptr;
    const char* names = "";    // what the value names: "a track"
    tNameForm form = nfAny;
    bool needed = false;

private:
    // A copy of the row with one change; the modifiers below are made of it.
    template <class F>
    constexpr tSettingRow With(F change) const {
        tSettingRow r = *this;
        change(r);
        return r;
    }
    template <class M>
    constexpr tSettingRow Reads(tSettingRead how, M m) const {
        return With([&](tSettingRow& r) {
            r.read = how;
            // Made anew rather than assigned, which a constant expression may not do to a variant.
            std::destroy_at(&r.member);
            std::construct_at(&r.member, m);
        });
    }

public:
    static constexpr tSettingRow Section(const char* title) {
        tSettingRow r;
        r.section = title;
        return r;
    }
    static constexpr tSettingRow Flag(const char* name, const char* help) {
        tSettingRow r;
        r.name = name;
        r.kind = akFlag;
        r.help = help;
        return r;
    }
    static constexpr tSettingRow Text(const char* name, const char* help, const char* defaultText) {
        tSettingRow r;
        r.name = name;
        r.kind = akText;
        r.help = help;
        r.text = defaultText;
        return r;
    }
    static constexpr tSettingRow Int(const char* name, const char* help, int32_t defaultValue, int32_t low,
                                     int32_t high) {
        tSettingRow r;
        r.name = name;
        r.kind = akInt;
        r.help = help;
        r.number = defaultValue;
        r.low = low;
        r.high = high;
        return r;
    }

    constexpr tSettingRow Env(const char* variable) const { return With([&](tSettingRow& r) { r.env = variable; }); }
    constexpr tSettingRow Hidden() const { return With([](tSettingRow& r) { r.hidden = true; }); }
    constexpr tSettingRow DefaultHidden() const { return With([](tSettingRow& r) { r.showDefault = false; }); }
    constexpr tSettingRow DefaultWord(const char* word) const { return With([&](tSettingRow& r) { r.text = word; }); }
    constexpr tSettingRow Implicit(const char* value) const { return With([&](tSettingRow& r) { r.implicit = value; }); }
    constexpr tSettingRow DefaultBy(std::string (*f)()) const { return With([&](tSettingRow& r) { r.textDefault = f; }); }
    constexpr tSettingRow DefaultBy(int32_t (*f)()) const { return With([&](tSettingRow& r) { r.numberDefault = f; }); }
    constexpr tSettingRow Refusal(const char* text) const { return With([&](tSettingRow& r) { r.refusal = text; }); }
    constexpr tSettingRow Names(const char* what, tNameForm nameForm) const {
        return With([&](tSettingRow& r) {
            r.names = what;
            r.form = nameForm;
        });
    }
    constexpr tSettingRow Needed() const { return With([](tSettingRow& r) { r.needed = true; }); }

    template <class M>
    constexpr tSettingRow Into(M member) const { return Reads(srAsIs, member); }
    template <class M>
    constexpr tSettingRow Lower(M member) const { return Reads(srLower, member); }
    template <class M>
    constexpr tSettingRow NotZero(M member) const { return Reads(srNotZero, member); }
    template <class M>
    constexpr tSettingRow Inverse(M member) const { return Reads(srInverse, member); }
    template <class M>
    constexpr tSettingRow Level(M member) const { return Reads(srLevel, member); }
    template <class M>
    constexpr tSettingRow Choice(M member, const char* words) const {
        return Reads(srChoice, member).With([&](tSettingRow& r) { r.choices = words; });
    }
    template <class M>
    constexpr tSettingRow Number(M member, double low, double high) const {
        return Reads(srNumber, member).With([&](tSettingRow& r) {
            r.from = low;
            r.to = high;
        });
    }
    constexpr tSettingRow Custom(void (*reader)(tSettingReader&)) const {
        return With([&](tSettingRow& r) {
            r.read = srCustom;
            r.custom = reader;
        });
    }

};

// What a custom row reads its values through, and the parts of the record it fills.
class tSettingReader {
public:
    tSettingReader(const tArgParser& parser, tQuorvexConfig& config, tHandedSettings& handed)
        : parser(parser), config(config), handed(handed) {}
    std::string Text(const char* name) const { return parser.GetString(name); }
    std::string Lower(const char* name) const { return LowerCase(parser.GetString(name)); }
    int32_t Int(const char* name) const { return parser.GetInt(name); }
    bool Flag(const char* name) const { return parser.GetFlag(name); }
    bool IsGiven(const char* name) const { return parser.IsGiven(name); }

    const tArgParser& parser;
    tQuorvexConfig& config;
    tHandedSettings& handed;
};

// Declares the rows' sections and switches on the parser, in their order.
void DeclareSettingRows(tArgParser& parser, std::span<const tSettingRow> rows);
// Reads every row into the record, in their order; raises a tGeneralError (the row's message,
// with no log line of its own) at the first refused value.
void ReadSettingRows(tSettingReader& reader, std::span<const tSettingRow> rows);

void DeclareGameSwitches(tArgParser& parser);
// The start procedure's "Display" switches, read by the display reader.
void DeclareDisplaySwitches(tArgParser& parser);
// The main reader and the start procedure's display reader: raise a tGeneralError at the first
// failed check.
void ReadSettings(const tArgParser& parser);
void ReadDisplaySettings(const tArgParser& parser);
// Runs a reader; a bad value that came from a settings file is warned about and put back to its
// default, and the reader runs again; one from the command line or the environment is the
// user's mistake (a tUserError: one "Error: " line, exit code 2). Any other failure passes
// through.
void ApplySettings(tArgParser& parser, void (*reader)(const tArgParser&));

// For a run straight into a race or a simulation, before anything is drawn: the asset folder
// must hold the game's data and the track (--track, or --race) must be one of its tracks.
// Raises a tUserError that says what is missing, where it was looked for and, for a value from
// a settings file, its place.
void CheckRaceAssets(const tArgParser& parser);
// The asset folder alone: it must hold the game's data (the same error as above).
void CheckAssetFolder(const tArgParser& parser);

// The settings files in the save-file set: registers the set when needed and gives the config
// and prefs members their upgrade steps and format guesses.
void RegisterSettingsFiles();
// Dotted version texts ("0.9.14"): their numbers (false when a part is not one), compared
// part by part (-1, 0 or 1).
bool VersionParts(const std::string& text, tInt32s& parts);
int CompareVersions(const tInt32s& a, const tInt32s& b);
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
