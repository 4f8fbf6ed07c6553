#include "game/shell/qvconfigfile.h"

#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veplatform.h"
#include "engine/core/vesavefile.h"
#include "game/render/qvcardraw.h"
#include "game/shell/qvsaves.h"
#include "platform/pc/dos.h"

tQuorvexConfig QuorvexConfig;
tHandedSettings HandedSettings;

namespace {

// The codes of the secret-code table, in its order; each has a hidden flag of its own name.
const char* const kSecretCodes[6] = {"bronzekite", "glyde", "quilted", "moxie", "kov", "fennimo"};

const char* const kPlayerKeys[] = {"ailevel", "aiskill", "practicecar", "autobrake", "camera",
                                   "hints",   "whatsnew", "title-replay", "name",      "minimap"};

int32_t SyncDefault() { return (HostState.kind == hkDOSBoxX || HostState.kind == hkJsDos) ? 30 : 10; }

// A whole number with an optional sign.
bool ParseWhole(const std::string& s, int32_t& v) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size()) return false;
    int64_t n = 0;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        n = n * 10 + (s[i] - '0');
        if (n > INT32_MAX) return false;
    }
    v = static_cast<int32_t>(neg ? -n : n);
    return true;
}


int32_t RoundHalfEven(double x) {
    double f = std::floor(x);
    double diff = x - f;
    int64_t n = static_cast<int64_t>(f);
    if (diff > 0.5 || (diff == 0.5 && (n % 2 != 0))) n++;
    return static_cast<int32_t>(n);
}

std::string StainDetailFromCarStains(const std::string& value) {
    std::string v = LowerCase(value);
    if (v == "local") return "on";
    if (v == "off" || v == "all") return v;
    return std::string();
}
std::string MusicToDb(const std::string& value) { return OldVolumeToDb(value, 60); }
std::string SfxToDb(const std::string& value) { return OldVolumeToDb(value, 100); }

}  // namespace

bool IsPlayerKey(const std::string& key) {
    std::string k = LowerCase(Trim(key));
    for (const char* p : kPlayerKeys)
        if (k == p) return true;
    return false;
}

std::string StainText(const tStainParams& s) {
    return Format("%d:%d:%d:%d:%s", {s.height, s.reach, s.rate, s.falloff,
                                     HexStr(s.r, 2) + HexStr(s.g, 2) + HexStr(s.b, 2)});
}

std::string OldVolumeToDb(const std::string& value, int32_t fullScale) {
    int32_t v = 0;
    if (!ParseWhole(Trim(value), v)) v = fullScale;
    if (v <= 0) return "off";
    int32_t db = 3 * RoundHalfEven(20.0 * std::log10(static_cast<double>(v) / fullScale) / 3.0);
    if (db < -30) db = -30;
    if (db > 6) db = 6;
    return std::to_string(db);
}

const tLegacySettings& LegacyTable() {
    static const tLegacySettings table = {
        {"aiband", laDrop, "", nullptr},         {"aibuffer", laDrop, "", nullptr},
        {"aimaxspeed", laDrop, "", nullptr},     {"aispread", laDrop, "", nullptr},
        {"aiwindup", laDrop, "", nullptr},       {"canvasmargin", laDrop, "", nullptr},
        {"canvasrepaint", laDrop, "", nullptr},  {"canvasslack", laDrop, "", nullptr},
        {"chargefill", laDrop, "", nullptr},     {"cpushift", laDrop, "", nullptr},
        {"diskseeks", laDrop, "", nullptr},      {"fullflip", laDrop, "", nullptr},
        {"latestart", laDrop, "", nullptr},      {"musicstart", laDrop, "", nullptr},
        {"no-go-back", laDrop, "", nullptr},     {"record-chunk", laDrop, "", nullptr},
        {"record-tail", laDrop, "", nullptr},    {"resspare", laDrop, "", nullptr},
        {"soundlab", laDrop, "", nullptr},       {"steer-ramp", laDrop, "", nullptr},
        {"steer-start", laDrop, "", nullptr},    {"super", laDrop, "", nullptr},
        {"tracer", laDrop, "", nullptr},         {"tracer-machine", laDrop, "", nullptr},
        {"tracer-timed", laDrop, "", nullptr},   {"trick-jumps", laDrop, "", nullptr},
        {"verifyflip", laDrop, "", nullptr},     {"music", laConvert, "musicdb", MusicToDb},
        {"sfx", laConvert, "sfxdb", SfxToDb},    {"engine", laConvert, "enginedb", SfxToDb},
        {"highres", laDrop, "", nullptr},        {"hdres", laDrop, "", nullptr},
        {"extra-features", laDrop, "", nullptr}, {"multiplayer", laDrop, "", nullptr},
        {"carstains", laConvert, "staindetail", StainDetailFromCarStains},
        {"controller", laDrop, "", nullptr},
    };
    return table;
}

// ---- the switch table ----

void DeclareGameSwitches(tArgParser& p) {
    p.AddSection("Race");
    p.AddString("track", 0, "the track to race", "", "track11");
    p.AddInt("ai", 0, "AI cars on the grid, 0 to 3", "", 3, 0, 3);
    p.AddString("ailevel", 0, "the challenge difficulty: rookie, amateur, pro (486) or ace; Up/Down in the track picker changes it", "", "pro");
    p.AddString("practicecar", 0, "the car Practice and the challenge race, as cars.dat names it; C on the track page picks it, and none is the championship's", "", "");
    p.AddString("tracktheme", 0, "meadow | racetrack: the theme every track's race screen is shown in, to try one; none is each track's own", "", "");
    p.AddString("package", 0, "the package table to play, by name; empty for the ordinary one", "", "");
    p.AddInt("aiskill", 0, "the best AI's skill, 0..100 percent; 0 takes it from --ailevel", "", 0, 0, 100);
    p.AddString("aiskills", 0, "one AI a percent, each held at it on the line it implies, the band and the spread off: 25,75,95 is three; in place of --ai and the level", "", "");
    p.AddInt("try2ease", 0, "championship: the skill, percent, every rival gives up at your second try at a race", "", 5, 0, 100);
    p.AddInt("try3ease", 0, "championship: the skill, percent, every rival gives up at your third try at a race", "", 8, 0, 100);
    p.AddFlag("dynband", 0, "debug, dynamic banding: with no player (--autopilot), the AIs band to the car in second place; for the race bench");
    p.AddFlag("skip-title", 0, "straight into the race");
    p.AddFlag("askconsent", 0, "asks the usage-data question at start again, even off the web, where the answer changes nothing");
    p.AddFlag("newprofile", 0, "SINGLE PLAYER asks for a profile when there is none, under the harness too");
    p.AddString("controls", 0, "keys or joystick: the controls picture at every race's count", "", "");
    p.AddFlag("unlockall", 0, "every track open to practise and to challenge, whatever the championship has reached");
    p.AddString("race", 0, "straight into a challenge race on this track: --track and --skip-title in one", "", "");
    p.AddInt("autobrake", 0, "percent of the brake the car brakes by with accelerate let go, 0 off; on, the brake key does nothing (options: CONTROLS)", "", 0, 0, 100);
    p.AddString("camera", 0, "locked | follow | lead: the view on your car; follow eases after it, lead looks ahead along the track", "", "lead");
    p.AddSection("Display");
    p.AddFlag("props", 0, "test: a wall of hay bales and two tyres on the route ahead of the start, live");
    p.AddFlag("noprops", 0, "bench: the level's props left out");
    p.AddString("replay-without", 0, "bench: what a replay leaves out, a list: specials (none used, nothing launched), cars (none drawn)", "", "");
    p.AddInt("propstress", 0, "test: this many hay bales and tyres in a block ahead of the start, every one kicked awake every two seconds, in place of the level's", "", 0, 0, 64);
    p.AddInt("prop-every", 0, "test: an awake prop is moved every this many physics ticks, that many steps at once: cheaper, coarser; 1 every tick. Not for a network race", "", 1, 1, 4);
    p.AddFlag("splatprofile", 0, "test: the live props' body draws on the screen split by stage, and the slowest prop repaint and body draw, in the race log");
    p.AddInt("bpp", 0, "display depth 8/15/16/24/32, 0 = deepest offered", "", 0, 0, 32);
    p.AddFlag("vsync", 0, "wait for the retrace before each flip");
    p.AddInt("fpscap", 0, "frames a second at most, 0 for no cap", "", 120, 0, 1000);
    p.AddFlag("uncapped", 0, "timing runs: no fps cap, no vsync");
    p.AddString("quality", 0, "low | medium | high | custom: the options' preset, which names the lighting, wheels, stain detail, shadows and AA; custom if they do not match it", "", "medium");
    p.AddString("staindetail", 0, "off | on: your car's body stained by the oil and mud it drives through and the dirt thrown on it; high quality defaults to on (test: all, every car's)", "", "off");
    p.AddInt("particles", 0, "world particles: 0 off, 1 on", "", 1, 0, 1);
    p.AddInt("hints", 0, "the rules shown as they come up, such as the championship's tries: 0 off, 1 on", "", 1, 0, 1);
    p.AddInt("minimap", 0, "the track's map in the race's top-left corner, the cars on it: 0 off, 1 on", "", 1, 0, 1);
    p.AddInt("whatsnew", 0, "the new version's changes before the menu: 0 never, 1 once after an upgrade (not in a scripted run), 2 at every start", "", 1, 0, 2);
    p.AddInt("telemetry", 0, "write race results to TELEM\\: 0 off, 1 on, 2 on and each race's replay", "", 0, 0, 2);
    p.AddString("install", 0, "this install's ID for its race results", "", "");
    p.AddString("delete-requests", 0, "IDs whose request to delete their race results is still to be sent", "", "");
    p.AddString("consent", 0, "the usage-data state: user-yes, user-no, ask or default-no", "", "");
    p.AddInt("consent-version", 0, "the version of the question that answer was to", "", 0, 0, 999);
    p.AddInt("showfps", 0, "the frame rate in the corner: 0 off, 1 on, 2 with the frame-time graph in a dev build (F4)", "", 1, 0, 2);
    p.AddString("renderer", 0, "copy | fast | auto: frames copied up whole, or video pages the S3 engine shifts; auto is fast where there is an engine, copy in classic DOSBox/js-dos", "", "auto");
    p.AddString("pages", 0, "video pages the fast renderer flips between: 2, 3 (triple buffered), or auto for 3 where video memory holds them", "", "auto");
    p.AddString("splash", 0, "on | off (or 1 | 0): the studio intro while the game loads, then the loading screen; off loads it in black", "", "on");
    p.AddFlag("preload", 0, "every car, and the menus' faces, loaded behind the splash (or the black with --splash=off); other tracks still load when raced");
    p.AddFlag("lowmem", 0, "low-memory mode: no preload even with room for one, as a machine short of memory has; the title loads each vignette behind its flag wipe");
    p.AddString("menubg", 0, "solid | trans | blur: the background of all UI panels", "", "solid");
    p.AddString("menuanim", 0, "off | fast | slow: how a menu's screen comes in", "", "fast");
    p.AddSection("Sound");
    p.AddString("masterdb", 0, "every sound's level in dB, as musicdb's, on top of each one's own", "", "0");
    p.AddString("musicdb", 0, "the music's level in dB: off, or -30 to +6 in steps of 3; 0 is as the game was mixed, past it the over", "", "-3");
    p.AddInt("musicfade", 0, "ms the theme fades in over, 0 for none", "", 500, 0, 10000);
    p.AddString("sfxdb", 0, "the sound effects' level in dB, as musicdb's: skids, landings, boosts and the menu", "", "0");
    p.AddString("enginedb", 0, "the engines' level in dB, as musicdb's", "", "0");
    p.AddInt("sync", 0, "ms a sound is heard after its frame, + later (synctest finds it)", "", SyncDefault(), -500, 500);
    p.AddFlag("stereo", 0, "stereo out of the card: the default under an emulator; on real hardware mono halves the DMA", "", "auto");
    p.AddString("lowlatency", 0, "auto | on | off: a sound starts in what the card already holds, under a ms ahead of it, not in the next half-buffer; auto is on", "", "auto");
    p.AddSection("Network race");
    p.AddString("net", 0, "IPX race: host | join", "", "");
    p.AddString("name", 0, "network racer name (16 ASCII characters)", "QVX_NAME", "Racer");
    p.AddInt("room", 0, "room code; 0 creates a code or joins an available room", "", 0, 0, 999999);
    p.AddString("platform", 0, "network badge: auto | real | emu | web", "QVX_PLATFORM", "auto");
    p.AddInt("lag", 0, "network: fake round trip this machine adds, ms", "QVX_LAG", 0, 0, 2000);
    p.AddString("lag-bad", 0, "network: percent of this machine's packets, each way, that go bad (0 to 50)", "QVX_LAG_BAD", "0");
    p.AddString("lag-bad-mode", 0, "network: a bad packet is dropped (drop) or comes half a second late (late)", "QVX_LAG_BAD_MODE", "drop");
    p.AddInt("inputdelay", 0, "network: physics ticks (120 a second) the keys wait before they drive the car; a host that sets it races every room with it, else it picks 3, 5 or 7 by its joiners' pings", "QVX_INPUTDELAY", 3, 0, 12);
    p.AddString("net-draw", 0, "network: a joiner draws the other cars at its own copies of them, faded (copies), or from the host's states (states)", "QVX_NETDRAW", "copies");
    p.AddInt("net-fade-pos", 0, "network: ms a copy's jump in place takes to fade, drawn at the copies", "QVX_NET_FADE_POS", 100, 0, 2000);
    p.AddInt("net-fade-heading", 0, "network: ms a copy's jump in heading takes to fade", "QVX_NET_FADE_HEADING", 100, 0, 2000);
    p.AddInt("net-fade-close", 0, "network: ms a jump of a car near your own takes to fade, if less", "QVX_NET_FADE_CLOSE", 30, 0, 2000);
    p.AddInt("net-snap-pos", 0, "network: units of jump past which it is not faded", "QVX_NET_SNAP_POS", 48, 1, 500);
    p.AddInt("net-snap-heading", 0, "network: degrees of turn past which it is not faded", "QVX_NET_SNAP_HEADING", 60, 1, 180);
    p.AddInt("net-carry", 0, "network: a joiner moves a copy found a little off (1) or replays it from the state (0)", "QVX_NET_CARRY", 1, 0, 1);
    p.AddInt("net-rerun-gap", 0, "network: the fewest ticks of states between a joiner's replays; 0 no limit", "QVX_NET_RERUN_GAP", 0, 0, 64);
    p.AddInt("net-auto", 0, "test: start after this many racers join", "QVX_NET_AUTO", 0, 0, 4);
    p.AddInt("net-seconds", 0, "test: exit after this many wall seconds, 0 disables", "QVX_NET_SECONDS", 0, 0, 3600);
    p.AddFlag("net-ai", 0, "test: AI drives this network peer");
    p.AddFlag("net-stay", 0, "test: an --net-ai racer stays in its room between races, going only when the room ends", "QVX_NET_STAY");
    p.AddString("band", 0, "host: the catch-up, on | off: people behind drive harder, ahead softer, the AIs banded to the same point", "QVX_BAND", "on");
    p.AddString("band-ref", 0, "host: what the catch-up pulls toward: humans (the people's median) | median | second | mean | leader", "QVX_BAND_REF", "humans");
    p.AddString("band-dead", 0, "host: route units either side of the reference with no catch-up", "QVX_BAND_DEAD", "150");
    p.AddString("band-full", 0, "host: route units from the reference where the catch-up is whole", "QVX_BAND_FULL", "1500");
    p.AddString("band-up", 0, "host: the most drive added behind, 0.10 a tenth (0 to 0.25)", "QVX_BAND_UP", "0.10");
    p.AddString("band-down", 0, "host: the most drive taken ahead (0 to 0.25)", "QVX_BAND_DOWN", "0.05");
    p.AddString("band-curve", 0, "host: the catch-up's pull past the dead zone to this power: 1 straight, 2 gentle at first", "QVX_BAND_CURVE", "1");
    p.AddString("band-step", 0, "host: the most a pace moves in 64 steps (0.53 s); 0 no limit", "QVX_BAND_STEP", "0.01");
    p.AddString("band-final-lap", 0, "host: the catch-up's share on the last lap, 0 to 1", "QVX_BAND_FINAL_LAP", "1");
    p.AddString("band-ai", 0, "host: an AI's skill band either way, 0 to 1, as a race of your own's", "QVX_BAND_AI", "0.50");
    p.AddSection("Recording and replay");
    p.AddString("record", 0, "race recordings: standard (31.25 samples a second) | full (every physics step) | off | n (every n steps)", "", "standard");
    p.AddFlag("no-record", 0, "do not record races (the same as --record=off)");
    p.AddString("grid", 0, "the grid, slot 0 first: car[:scheme[:wheel]],... (scheme 0 its own paint)", "QVX_GRID", "");
    p.AddString("replay", 0, "play back a recorded race (.ply) instead of racing", "", "");
    p.AddString("title-replay", 0, "on | off | a vignette (res\\title\\<name>): title replays or splash behind the menus", "", "on");
    p.AddSection("Machine");
    p.AddFlag("force-low-ram", 0, "start with less than the 40 MB free Quorvex needs");
    p.AddFlag("force", 0, "skip every machine check and start anyway (a sound card the game cannot drive is played silent): unsupported, it may crash");
    p.AddString("speedcheck", 0, "auto | on | off: the start-up speed check; auto runs it once on each machine", "", "auto");
    p.AddInt("speed-score", 0, "the speed check's score: written by the game", "", 0, 0, 2147483647, false);
    p.AddString("speed-machine", 0, "the machine the speed check was taken on: written by the game", "", "", false);
    p.AddSection("Debug");
    p.AddFlag("debug", 0, "debug labels and watches; , and . tune the car size");
    p.AddFlag("autopilot", 0, "an AI drives your car; the race is not ranked");
    p.AddFlag("photo", 0, "with --replay: play it as its photo finish, the first two home as the recording has them");
    p.AddString("specialbench", 0, "standard bench: fire (slot 0 uses its special every second, no other car does) | hold (none does) | mix (every car each special in turn, one every 3 s)", "", "");
    p.AddString("undersmoke", 0, "depth | flat | off: smoke from under your car, behind the car (depth) or over it (flat); off: none, the standard bench's control", "", "");
    p.AddFlag("chargemeter", 0, "the special's charge as a bar and a percentage, and what filled it in the last second (Shift+X)");
    p.AddFlag("no-heat-grip", 0, "tyre heat takes no grip, but still skids and sounds (Shift+H); the race is not ranked");
    p.AddFlag("no-slip-curve", 0, "grip does not fall by how sideways the wheels go, only by tyre heat (Shift+G); the race is not ranked");
    p.AddString("splashcurve", 0, "old | sqrt | root4 | cap | calm: the splash going into water by the speed: 0.9.11's (its sheets by the square of the speed lost), or by the root of the speed with its crown by the root, the fourth root, the root up to a slow entry's, or root4's thrown no harder than a medium entry's", "QVX_SPLASHCURVE", "calm");
    p.AddString("special", 0, "your special in place of your car's: nos | kickflip | none | splat:oil|mud|sand | lob:oil|mud|sand; not ranked", "", "");
    p.AddString("pullover", 0, "the AI pulling over for a siren: range:<units>,edge:<share of the half width>,speed:<units a second>,react:<s>,ease:<a second>", "", "");
    p.AddString("sirenlab", 0, "the Siren Lab: look:A..E the police lights' look, at:<tick> the siren fired then", "", "");
    p.AddFlag("specialfull", 0, "your special starts the race full, not half; the race is not ranked");
    p.AddString("specialrefill", 0, "test: a special refills from empty in this many seconds, 0.1 say; 0 the game's own; the race is not ranked", "QVX_SPECIAL_REFILL", "0");
    p.AddInt("podium", 0, "CHAMPIONSHIP goes straight to the Final's results and the round over, you in this place; 0 off", "QVX_PODIUM", 0, 0, 4);
    p.AddInt("podium-race", 0, "with --podium, the results are this race's of the round, 1 to 4; the round over only after the Final", "QVX_PODIUM_RACE", 4, 1, 4);
    p.AddString("resultstagger", 0, "ltr | random | off: a race result's cards react one after another from the left, each after a random wait, or all at once", "", "ltr");
    p.AddInt("podium-try", 0, "with --podium, the results are this try at the race, 1 to 3, as its attempt window says", "QVX_PODIUM_TRY", 1, 1, 3);
    p.AddInt("podium-record", 0, "with --podium, your time is this place among the track's best, 1 to 3; 0 none", "QVX_PODIUM_RECORD", 0, 0, 3);
    p.AddInt("podium-dnf", 0, "with --podium, the rival in this place did not finish, 1 to 4; 0 none", "QVX_PODIUM_DNF", 0, 0, 4);
    p.AddFlag("podium-opens", 0, "with --podium, a win opens the next track whether or not it is open");
    p.AddInt("round", 0, "CHAMPIONSHIP starts a new one at this round, whatever is under way; 0 off", "QVX_ROUND", 0, 0, 9);
    p.AddString("at", 0, "start the player at world x,y[,deg]", "", "");
    p.AddInt("oilpools", 0, "test: this many pools of oil along the route at the start, to drive through", "", 0, 0, 20);
    p.AddInt("hold", 0, "test: your car holds the throttle at this percent, wheels straight, from where it starts (with --at, the props bench's push); 0 drives", "", 0, 0, 100);
    p.AddFlag("contacts", 0, "mark where each wheel meets the ground, and the shadow there");
    p.AddFlag("lowfps", 0, "simulate 20 fps: work after input, before presentation");
    p.AddString("soundtrace", 0, "the title replay's cars, hearing and channels, a row a frame, to this .csv; what the card played to the .wav of its name", "", "");
    p.AddFlag("dumpvideo", 0, "headless frames are what video memory shows, not the canvas");
    p.AddString("res", 0, "where the baked assets are; . for beside the exe", "", "res");
    p.AddInt("roll", 0, "the studio intro throws this reading: 12 to 66, or 37", "", 0, 0, 66);
    p.Hide("roll");
    for (const char* code : kSecretCodes) {
        p.AddFlag(code, 0, "");
        p.Hide(code);
    }
    p.AddLegacy(LegacyTable());
}

// ---- readers ----

namespace {

struct tReader {
    const tArgParser& p;
    std::string Text(const char* name) const { return p.GetString(name); }
    std::string Lower(const char* name) const { return LowerCase(p.GetString(name)); }
    int32_t Int(const char* name) const { return p.GetInt(name); }
    bool Flag(const char* name) const { return p.GetFlag(name); }
};

bool OneOf(const std::string& v, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (v == w) return true;
    return false;
}

// A dB level: "off" is -99, else a whole number from -30 to 6 in steps of 3.
int32_t ReadDb(const tReader& r, const char* name) {
    std::string v = Trim(r.Text(name));
    if (LowerCase(v) == "off") return -99;
    int32_t db = 0;
    if (!ParseWhole(v, db) || db < -30 || db > 6 || db % 3 != 0)
        ErrorF("--%s: \"%s\" is not a level: off, or %d to +%d dB in steps of %d", {name, r.Text(name), -30, 6, 3});
    return db;
}

float ReadRange(const tReader& r, const char* name, double low, double high) {
    double v = 0;
    if (!TryStrToFloat(Trim(r.Text(name)), v) || v < low || v > high)
        ErrorF("--%s: \"%s\" is not %.2f to %.2f", {name, r.Text(name), low, high});
    return static_cast<float>(v);
}

tStrings ListItems(const std::string& text) {
    tStrings items;
    std::string rest = text;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        items.push_back(Trim(rest.substr(0, comma)));
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        if (comma != std::string::npos && rest.empty()) items.push_back(std::string());
    }
    return items;
}

bool ParseStain(const std::string& text, tStainParams& s) {
    tStrings parts;
    std::string rest = text;
    for (;;) {
        size_t colon = rest.find(':');
        parts.push_back(Trim(rest.substr(0, colon)));
        if (colon == std::string::npos) break;
        rest = rest.substr(colon + 1);
    }
    if (parts.size() != 5 || parts[4].size() != 6) return false;
    tStainParams out;
    if (!ParseWhole(parts[0], out.height) || out.height < 1 || out.height > 16) return false;
    if (!ParseWhole(parts[1], out.reach) || out.reach < 1 || out.reach > 40) return false;
    if (!ParseWhole(parts[2], out.rate) || out.rate < 0 || out.rate > 4096) return false;
    if (!ParseWhole(parts[3], out.falloff) || out.falloff < 0 || out.falloff > 1) return false;
    uint32_t rgb = 0;
    for (char c : parts[4]) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        rgb = rgb * 16 + static_cast<uint32_t>(d);
    }
    out.r = static_cast<uint8_t>(rgb >> 16);
    out.g = static_cast<uint8_t>(rgb >> 8);
    out.b = static_cast<uint8_t>(rgb);
    s = out;
    return true;
}

}  // namespace

void ReadSettings(const tArgParser& parser) {
    tReader r{parser};
    tQuorvexConfig& c = QuorvexConfig;
    tHandedSettings& h = HandedSettings;

    // 1. Race.
    c.particles = r.Int("particles") != 0;
    c.hints = r.Int("hints") != 0;
    c.minimap = r.Int("minimap") != 0;
    c.whatsNew = r.Int("whatsnew");
    c.autoBrake = r.Int("autobrake");
    c.frameMeterShown = r.Int("showfps") != 0;
    c.frameGraphShown = r.Int("showfps") == 2;
    c.track = r.Text("track");
    c.ai = static_cast<uint8_t>(r.Int("ai"));
    c.aiSkill = static_cast<uint8_t>(r.Int("aiskill"));
    c.aiSkills = r.Text("aiskills");
    h.aiSkillList.clear();
    for (const std::string& item : ListItems(c.aiSkills)) {
        int32_t v = 0;
        if (!ParseWhole(item, v) || v < 0 || v > 100) ErrorF("--aiskills: \"%s\" is not a percent, 0..100", {item});
        h.aiSkillList.push_back(v);
    }
    if (h.aiSkillList.size() > 3)
        ErrorF("--aiskills: %d AIs, 3 at most", {static_cast<int32_t>(h.aiSkillList.size())});
    c.aiLevel = r.Lower("ailevel");
    c.practiceCar = r.Lower("practicecar");
    c.trackTheme = r.Lower("tracktheme");
    c.package = r.Lower("package");
    c.dynBand = r.Flag("dynband");
    c.try2Ease = r.Int("try2ease");
    c.try3Ease = r.Int("try3ease");
    c.at = r.Text("at");
    c.hold = r.Int("hold");
    c.oilPools = r.Int("oilpools");

    // 2. Display depth and pace.
    int32_t bpp = r.Int("bpp");
    if (bpp != 0 && bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32)
        Error("--bpp must be 8, 15, 16, 24 or 32, or 0 for auto");
    c.bpp = static_cast<uint8_t>(bpp);
    c.vsync = r.Flag("vsync");
    c.fpsCap = r.Int("fpscap");

    // 3. Quality and stain detail.
    c.quality = r.Lower("quality");
    if (!OneOf(c.quality, {"low", "medium", "high", "custom"})) Error("--quality must be low, medium, high or custom");
    if (parser.IsGiven("staindetail")) c.stainDetail = r.Lower("staindetail");
    else c.stainDetail = c.quality == "high" ? "on" : "off";
    if (!OneOf(c.stainDetail, {"off", "on", "all"})) Error("--staindetail must be off or on");

    // 4. Props and replay benches.
    c.props = r.Flag("props");
    c.noProps = r.Flag("noprops");
    c.replayWithout = r.Lower("replay-without");
    for (const std::string& item : ListItems(c.replayWithout))
        if (item != "specials" && item != "cars") Error("--replay-without takes specials and cars, not " + item);
    c.propStress = r.Int("propstress");
    c.propEvery = r.Int("prop-every");
    c.splatProfile = r.Flag("splatprofile");

    // 5. Renderer and menus.
    c.renderer = r.Lower("renderer");
    if (!OneOf(c.renderer, {"copy", "fast", "auto"})) Error("--renderer must be copy, fast or auto");
    std::string pages = r.Lower("pages");
    if (pages == "auto") c.pages = 0;
    else if (pages == "2") c.pages = 2;
    else if (pages == "3") c.pages = 3;
    else Error("--pages must be 2, 3 or auto");
    c.menuBg = r.Lower("menubg");
    if (!OneOf(c.menuBg, {"solid", "trans", "blur"})) Error("--menubg must be solid, trans or blur");
    c.menuAnim = r.Lower("menuanim");
    if (!OneOf(c.menuAnim, {"off", "fast", "slow"})) Error("--menuanim must be off, fast or slow");

    // 6.
    c.dumpVideo = r.Flag("dumpvideo");
    c.skipTitle = r.Flag("skip-title");
    c.newProfile = r.Flag("newprofile");
    c.controls = r.Lower("controls");
    if (!OneOf(c.controls, {"", "keys", "joystick"})) Error("--controls must be keys or joystick");
    c.askConsent = r.Flag("askconsent");
    c.unlockAll = r.Flag("unlockall");

    // 7. A race names the track and skips the title.
    if (!r.Text("race").empty()) {
        c.track = r.Text("race");
        c.skipTitle = true;
    }

    // 8. The race camera.
    std::string camera = r.Lower("camera");
    if (camera == "locked") h.camera = cmLocked;
    else if (camera == "follow") h.camera = cmFollow;
    else if (camera == "lead") h.camera = cmLead;
    else Error("--camera must be locked, follow or lead");

    // 9. Splash.
    std::string splash = r.Lower("splash");
    if (splash == "on" || splash == "1") c.splash = true;
    else if (splash == "off" || splash == "0") c.splash = false;
    else Error("--splash must be on or off");
    c.splashGivenDirectly = parser.IsGivenDirectly("splash");

    // 10. The intro's dice: 0, 37, or two dice 12..66 but never 11.
    int32_t roll = r.Int("roll");
    int32_t tens = roll / 10, ones = roll % 10;
    bool dice = tens >= 1 && tens <= 6 && ones >= 1 && ones <= 6 && roll != 11;
    if (roll != 0 && roll != 37 && !dice) Error("--roll must be two dice 12 to 66 (11 never stands), or 37");
    c.roll = roll;

    // 11. Machine.
    c.forceLowRam = r.Flag("force-low-ram");
    c.force = r.Flag("force");
    c.speedCheck = r.Lower("speedcheck");
    if (!OneOf(c.speedCheck, {"auto", "on", "off"})) Error("--speedcheck must be auto, on or off");
    c.speedScore = r.Int("speed-score");
    c.speedMachine = r.Text("speed-machine");

    // 12. Stereo: the default under an emulator.
    if (parser.IsGiven("stereo")) c.stereo = r.Flag("stereo");
    else c.stereo = HostState.kind == hkDOSBox || HostState.kind == hkDOSBoxX || HostState.kind == hkJsDos;

    // 13.
    c.lowLatency = r.Lower("lowlatency");
    if (!OneOf(c.lowLatency, {"auto", "on", "off"})) Error("--lowlatency must be auto, on or off");
    if (r.Flag("uncapped")) {
        c.fpsCap = 0;
        c.vsync = false;
    }
    c.preload = r.Flag("preload");
    c.lowMem = r.Flag("lowmem");

    // 14. Sound levels.
    c.masterDb = ReadDb(r, "masterdb");
    c.musicDb = ReadDb(r, "musicdb");
    c.sfxDb = ReadDb(r, "sfxdb");
    c.engineDb = ReadDb(r, "enginedb");
    c.musicFade = r.Int("musicfade");
    c.sync = r.Int("sync");

    // 15. The asset folder.
    std::string res = r.Text("res");
    c.assetPrefix = res == "." ? std::string() : res + "\\";

    // 16.
    c.debug = r.Flag("debug");
    c.contacts = r.Flag("contacts");
    c.lowFps = r.Flag("lowfps");
    c.soundTrace = r.Text("soundtrace");
    bool noRecord = r.Flag("no-record");
    c.telemetryOn = r.Int("telemetry") != 0;
    c.telemetryReplays = r.Int("telemetry") == 2;
    c.install = r.Text("install");
    c.deleteRequests = r.Text("delete-requests");
    c.consent = r.Text("consent");
    c.consentVersion = r.Int("consent-version");

    // 17. Recording step.
    std::string record = r.Lower("record");
    c.recordingOn = !noRecord;
    if (record == "standard") c.recordStep = 4;
    else if (record == "full") c.recordStep = 1;
    else if (record == "off") c.recordingOn = false;
    else {
        int32_t step = 0;
        if (!ParseWhole(record, step) || step < 1 || step > 255)
            Error("--record must be standard, full, off or a step count 1..255");
        c.recordStep = step;
    }

    // 18. Grid, replay and the network race.
    c.grid = r.Lower("grid");
    c.replayFile = r.Text("replay");
    if (!c.replayFile.empty() && ExtractFileExt(c.replayFile).empty()) c.replayFile += ".ply";
    c.net = r.Lower("net");
    c.name = r.Text("name");
    c.platform = r.Text("platform");
    c.room = r.Int("room");
    c.netAuto = static_cast<uint8_t>(r.Int("net-auto"));
    c.netAi = r.Flag("net-ai");
    c.netStay = r.Flag("net-stay");
    c.netSeconds = r.Int("net-seconds");
    c.lag = r.Int("lag");
    double lagBad = 0;
    if (!TryStrToFloat(Trim(r.Text("lag-bad")), lagBad) || lagBad < 0 || lagBad > 50)
        Error("--lag-bad must be a percent, 0 to 50");
    c.lagBad = static_cast<float>(lagBad);
    std::string badMode = r.Lower("lag-bad-mode");
    if (!OneOf(badMode, {"drop", "late"})) Error("--lag-bad-mode must be drop or late");
    c.lagLate = badMode == "late";
    c.inputDelay = r.Int("inputdelay");
    c.inputDelayGiven = parser.IsGiven("inputdelay");
    std::string netDraw = r.Lower("net-draw");
    if (!OneOf(netDraw, {"copies", "states"})) Error("--net-draw must be copies or states");
    h.smooth.drawCopies = netDraw == "copies";
    h.smooth.fadePos = static_cast<float>(r.Int("net-fade-pos"));
    h.smooth.fadeHeading = static_cast<float>(r.Int("net-fade-heading"));
    h.smooth.closeFade = static_cast<float>(r.Int("net-fade-close"));
    h.smooth.snapPos = static_cast<float>(r.Int("net-snap-pos"));
    h.smooth.snapHeading = static_cast<float>(r.Int("net-snap-heading"));
    h.smooth.carry = r.Int("net-carry") != 0;
    h.smooth.rerunGap = static_cast<float>(r.Int("net-rerun-gap"));

    // 19. The host's catch-up band.
    std::string band = r.Lower("band");
    if (!OneOf(band, {"on", "off"})) Error("--band must be on or off");
    h.band.enabled = band == "on";
    static const char* const kReferences[] = {"humans", "median", "second", "mean", "leader"};
    std::string ref = r.Lower("band-ref");
    bool found = false;
    for (uint8_t i = 0; i < 5; i++)
        if (ref == kReferences[i]) {
            h.band.reference = i;
            found = true;
        }
    if (!found) Error("--band-ref must be humans, median, second, mean or leader");
    h.band.dead = ReadRange(r, "band-dead", 0, 5000);
    h.band.full = ReadRange(r, "band-full", 0, 10000);
    h.band.up = ReadRange(r, "band-up", 0, 0.25);
    h.band.down = ReadRange(r, "band-down", 0, 0.25);
    h.band.curve = ReadRange(r, "band-curve", 0.1, 10);
    h.band.step = ReadRange(r, "band-step", 0, 0.25);
    h.band.finalLap = ReadRange(r, "band-final-lap", 0, 1);
    h.band.ai = ReadRange(r, "band-ai", 0, 1);

    // 20.
    if (c.netAi && c.net.empty()) Error("--net-ai needs --net");
    if (c.netStay && !c.netAi) Error("--net-stay needs --net-ai");

    // 21. One name limit for the setting and the profile.
    if (c.name.size() > 12) {
        InfoF("name: %s is cut to %d characters", {c.name, 12});
        c.name.resize(12);
    }

    // 22. A network race.
    if (!c.net.empty()) {
        if (c.net != "host" && c.net != "join") Error("--net must be host or join");
        if (c.name.empty() || c.name.size() > 16) Error("--name needs 1 to 16 characters");
        if (!OneOf(LowerCase(c.platform), {"auto", "real", "emu", "web"}))
            Error("--platform must be auto, real, emu or web");
        if (!c.replayFile.empty() || !c.at.empty()) Error("Network racing needs an ordinary track and grid");
        c.skipTitle = true;
    }

    // 23. The title's replays: a named vignette must be there.
    c.titleReplay = r.Text("title-replay");
    if (!OneOf(c.titleReplay, {"auto", "on", "off"})) {
        c.titleReplay = LowerCase(c.titleReplay);
        if (!FileExists(ResPath("title\\" + c.titleReplay + "\\v.ini"))) {
            Warn(Format("--title-replay: no vignette \"%s\", the title plays its list", {c.titleReplay}));
            c.titleReplay = "on";
        }
    }

    // 24. Specials.
    c.autopilot = r.Flag("autopilot");
    c.photo = r.Flag("photo");
    c.special = r.Lower("special");
    if (!OneOf(c.special, {"", "nos", "kickflip", "none", "splat:oil", "splat:mud", "splat:sand", "lob:oil", "lob:mud",
                           "lob:sand"}))
        Error("--special must be nos, kickflip, none, splat:oil, splat:mud, splat:sand, lob:oil, lob:mud or lob:sand");
    c.specialFull = r.Flag("specialfull");
    double refill = 0;
    if (!TryStrToFloat(Trim(r.Text("specialrefill")), refill) || refill < 0 || refill > 60)
        ErrorF("--specialrefill: \"%s\" is not 0 to 60 seconds", {r.Text("specialrefill")});
    c.specialRefill = static_cast<float>(refill);
    c.sirenLab = r.Lower("sirenlab");
    c.pullOver = r.Lower("pullover");

    // 25. Benches that are offline only.
    c.specialBench = r.Lower("specialbench");
    if (!OneOf(c.specialBench, {"", "fire", "hold", "mix"})) Error("--specialbench must be fire, hold or mix");
    if (!c.specialBench.empty() && !c.net.empty()) Error("--specialbench is offline only");
    c.underSmoke = r.Lower("undersmoke");
    if (!OneOf(c.underSmoke, {"", "depth", "flat", "off"})) Error("--undersmoke must be depth, flat or off");
    if (!c.underSmoke.empty() && !c.net.empty()) Error("--undersmoke is offline only");

    // 26. Handling.
    c.chargeMeter = r.Flag("chargemeter");
    c.slipCurveOn = !r.Flag("no-slip-curve");
    c.heatGripOn = !r.Flag("no-heat-grip");
    static const char* const kSplashCurves[] = {"old", "sqrt", "root4", "cap", "calm"};
    std::string curve = r.Lower("splashcurve");
    found = false;
    for (int32_t i = 0; i < 5; i++)
        if (curve == kSplashCurves[i]) {
            c.splashCurve = i;
            found = true;
        }
    if (!found) Error("--splashcurve must be old, sqrt, root4, cap or calm");

    // 27. Secret codes.
    for (int i = 0; i < 6; i++) c.secretFlags[i] = r.Flag(kSecretCodes[i]);

    // 28. Championship shortcuts.
    c.podium = r.Int("podium");
    c.podiumRace = r.Int("podium-race");
    c.podiumTry = r.Int("podium-try");
    c.podiumRecord = r.Int("podium-record");
    c.podiumDnf = r.Int("podium-dnf");
    c.podiumOpens = r.Flag("podium-opens");
    c.round = r.Int("round");
    if (c.podium > 0 && c.podiumDnf == c.podium) Error("--podium-dnf is a rival's place, not your own (--podium)");
    if (c.podiumDnf == 1) Error("--podium-dnf: a car that did not finish is not first");

    // 29.
    std::string stagger = r.Lower("resultstagger");
    if (stagger == "off") c.resultStagger = 0;
    else if (stagger == "ltr") c.resultStagger = 1;
    else if (stagger == "random") c.resultStagger = 2;
    else Error("--resultstagger must be ltr, random or off");
}

void ReadDisplaySettings(const tArgParser& parser) {
    tReader r{parser};
    tDisplaySettings& d = HandedSettings.display;

    d.edgeAA = QuorvexConfig.quality == "high";
    if (parser.IsGiven("aa")) {
        std::string aa = r.Lower("aa");
        if (aa == "edge") d.edgeAA = true;
        else if (aa == "off") d.edgeAA = false;
        else Error("--aa must be off or edge");
    }
    InfoF("edge AA: %s", {BoolToStr(d.edgeAA)});

    // The car drawing's settings, their aliases taken; kept by their own names.
    tCarDrawSettings& cars = CarDrawSettings();
    std::string error;
    if (!ParseLightMode(r.Lower("light"), cars.light, error)) Error(error);
    if (!ParseShadowMode(r.Lower("shadow"), cars.shadow, error)) Error(error);
    if (!ParseWheelQuality(r.Lower("wheels"), cars.wheels, error)) Error(error);
    cars.edgeAA = d.edgeAA;
    d.light = LightModeName(cars.light);
    d.shadow = ShadowModeName(cars.shadow);
    d.wheels = WheelQualityName(cars.wheels);

    d.tyreStains = r.Lower("stains") != "off";
    cars.tyres = d.tyreStains;
    d.bodyStains = QuorvexConfig.stainDetail;
    if (!ParseStain(r.Text("oilstain"), d.oilStain)) Error("--oilstain must be height:reach:rate:falloff:RRGGBB");
    if (!ParseStain(r.Text("mudstain"), d.mudStain)) Error("--mudstain must be height:reach:rate:falloff:RRGGBB");

    d.mixer = r.Lower("mixer");
    if (!OneOf(d.mixer, {"auto", "mmx", "486"})) Error("--mixer must be auto, mmx or 486");
    d.mixerTimed = r.Text("mixer-timed");
    d.mixerMachine = r.Text("mixer-machine");
}

void ApplySettings(tArgParser& parser, void (*reader)(const tArgParser&)) {
    for (;;) {
        try {
            reader(parser);
            return;
        } catch (const tGeneralError& e) {
            const std::string& text = e.Message();
            std::string place;
            if (StartsWith(text, "--")) {
                size_t end = text.find_first_of(" :", 2);
                place = parser.TakeConfigValue(text.substr(2, end == std::string::npos ? std::string::npos : end - 2));
            }
            if (place.empty()) throw;
            Warn("settings: " + place + ": " + text + ", so its default");
        }
    }
}

// ---- folders and derived values ----

std::string ResPath(const std::string& name) { return QuorvexConfig.assetPrefix + name; }

float DbFactor(int32_t db) { return db == -99 ? 0.0f : static_cast<float>(std::pow(10.0, db / 20.0)); }
float SfxGain() { return DbFactor(QuorvexConfig.masterDb) * DbFactor(QuorvexConfig.sfxDb); }
float EngineGain() { return DbFactor(QuorvexConfig.masterDb) * DbFactor(QuorvexConfig.engineDb); }
float MusicGain() { return DbFactor(QuorvexConfig.masterDb) * 0.6f * DbFactor(QuorvexConfig.musicDb); }

float MenuAnimPace() {
    if (QuorvexConfig.menuAnim == "off") return 0.0f;
    if (QuorvexConfig.menuAnim == "slow") return 1.6f;
    return 1.0f;
}

bool ReplayWithout(const std::string& what) {
    for (const std::string& item : ListItems(QuorvexConfig.replayWithout))
        if (item == LowerCase(what)) return true;
    return false;
}

bool IsStockHandling() {
    const tQuorvexConfig& c = QuorvexConfig;
    return c.heatGripOn && c.slipCurveOn && c.slideGrip == 0.4f && c.gripHold == 0.15f && c.rocket == 0.7f;
}

// ---- settings files ----

namespace {

// The key of a setting line (trimmed, lower case), or "" for blank, comment and other lines.
std::string LineKey(const std::string& line) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') return std::string();
    std::string key, value;
    if (!SplitAt(t, '=', key, value)) return std::string();
    return LowerCase(Trim(key));
}

std::string LineValue(const std::string& line) {
    std::string key, value;
    SplitAt(Trim(line), '=', key, value);
    return Trim(value);
}

bool HasKeyLine(const tSaveLines& lines, const std::string& key) {
    for (const std::string& l : lines)
        if (LineKey(l) == key) return true;
    return false;
}

// Legacy entries [first, last] applied to a file's lines.
tSaveLines ApplyLegacyEntries(const tSaveLines& lines, size_t first, size_t last) {
    const tLegacySettings& table = LegacyTable();
    tSaveLines out;
    for (const std::string& line : lines) {
        std::string key = LineKey(line);
        const tLegacySetting* match = nullptr;
        for (size_t i = first; i <= last && !key.empty(); i++) {
            const std::string& old = table[i].oldName;
            bool prefix = !old.empty() && old.back() == '*';
            if (prefix ? StartsWith(key, old.substr(0, old.size() - 1)) : key == old) {
                match = &table[i];
                break;
            }
        }
        if (!match) {
            out.push_back(line);
            continue;
        }
        if (match->action == laDrop) continue;
        std::string value = LineValue(line);
        std::string newKey = match->newName.empty() ? key : match->newName;
        std::string newValue = match->action == laConvert ? match->convert(value) : value;
        if (newValue.empty()) continue;  // the conversion drops it
        if (newKey == key && newValue == value) {
            out.push_back(line);
            continue;
        }
        if (HasKeyLine(lines, newKey)) continue;
        out.push_back(newKey + "=" + newValue);
    }
    return out;
}

tSaveLines ConfigStep1To2(const tSaveLines& lines) { return ApplyLegacyEntries(lines, 0, 29); }

tSaveLines ConfigStep2To3(const tSaveLines& lines) {
    tSaveLines out = ApplyLegacyEntries(lines, 30, 34);
    bool high = false;
    for (const std::string& l : out)
        if (LineKey(l) == "quality") high = LowerCase(LineValue(l)) == "high";
    if (!high) return out;
    for (std::string& l : out)
        if (LineKey(l) == "wheels" && OneOf(LowerCase(LineValue(l)), {"auto", "medium"})) l = "wheels=high";
    return out;
}

tSaveLines ConfigStep3To4(const tSaveLines& lines) {
    tSaveLines out = lines;
    for (std::string& l : out) {
        if (LineKey(l) != "consent") continue;
        std::string v = LowerCase(LineValue(l));
        if (v == "yes") l = "consent=user-yes";
        else if (v == "no") l = "consent=user-no";
    }
    return out;
}

// Dotted version texts; false when a part is not a number.
bool VersionParts(const std::string& text, tInt32s& parts) {
    parts.clear();
    std::string rest = text;
    for (;;) {
        size_t dot = rest.find('.');
        std::string part = rest.substr(0, dot);
        int32_t v = 0;
        if (part.empty() || part[0] == '+' || part[0] == '-' || !ParseWhole(part, v)) return false;
        parts.push_back(v);
        if (dot == std::string::npos) return true;
        rest = rest.substr(dot + 1);
    }
}

int CompareVersions(const tInt32s& a, const tInt32s& b) {
    for (size_t i = 0; i < a.size() || i < b.size(); i++) {
        int32_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

void AttachSettingsSteps(tSaveFile* file, bool prefs) {
    if (!file || !file->upgrades.empty()) return;
    if (prefs) {
        file->AddUpgrade(1, 2, RepairHeaderLines);
        file->formatGuess = [](const std::string&) { return 1; };
        return;
    }
    file->AddUpgrade(1, 2, ConfigStep1To2);
    file->AddUpgrade(2, 3, ConfigStep2To3);
    file->AddUpgrade(3, 4, ConfigStep3To4);
    file->AddUpgrade(4, 5);
    file->AddUpgrade(5, 6, RepairHeaderLines);
    file->formatGuess = ConfigFormatGuess;
}

// The three settings files in the order they are layered in.
std::vector<tSaveFile*> SettingsFiles() {
    const tGameSaves& g = GameSaves();
    std::vector<tSaveFile*> out;
    for (tSaveFile* f : {g.localConfig, g.config, g.prefs})
        if (f) out.push_back(f);
    return out;
}

}  // namespace

int32_t ConfigFormatGuess(const std::string& contents) {
    std::string version = OldHeaderText(kSaveGameName, SplitSaveLines(contents));
    if (version.empty()) return 1;
    tInt32s file;
    if (!VersionParts(version, file)) return -1;
    struct tStep {
        const char* after;
        int32_t format;
    };
    static const tStep kSteps[] = {{"0.11.0", 5}, {"0.9.16", 4}, {"0.9.15", 3}, {"0.9.11", 2}, {"0.9.10", 1}};
    for (const tStep& s : kSteps) {
        tInt32s v;
        VersionParts(s.after, v);
        if (CompareVersions(file, v) > 0) return s.format;
    }
    return 1;
}

void RegisterSettingsFiles() {
    RegisterSaves();
    const tGameSaves& g = GameSaves();
    AttachSettingsSteps(g.config, false);
    AttachSettingsSteps(g.localConfig, false);
    AttachSettingsSteps(g.prefs, true);
}

void UpgradeSettingsFiles() {
    RegisterSettingsFiles();
    for (tSaveFile* f : SettingsFiles()) {
        std::string body;
        tSaveLines lines;
        bool upgraded = false;
        if (f->Load(body, lines, upgraded) != slLoaded || !upgraded) continue;
        if (SaveFiles().SaveLines(*f, lines)) InfoF("config: %s brought up to format %d", {f->path, f->version});
    }
}

void MovePlayerKeys() {
    RegisterSettingsFiles();
    const tGameSaves& g = GameSaves();
    tSaveLines config, prefs;
    if (SaveFiles().LoadLines(*g.config, config) != slLoaded) return;
    uint8_t prefsStatus = SaveFiles().LoadLines(*g.prefs, prefs);
    if (prefsStatus == slPutAside || prefsStatus == slNewer) return;

    tSaveLines newConfig, newPrefs = prefs;
    for (const std::string& l : config)
        if (!IsPlayerKey(LineKey(l))) newConfig.push_back(l);
    if (newConfig == config) return;
    for (const char* key : kPlayerKeys) {
        const std::string* last = nullptr;
        for (const std::string& l : config)
            if (LineKey(l) == key) last = &l;
        if (!last) continue;
        std::string* target = nullptr;
        for (std::string& l : newPrefs)
            if (LineKey(l) == key) target = &l;
        if (target) *target = *last;
        else newPrefs.push_back(*last);
    }
    if (newPrefs != prefs && !SaveFiles().SaveLines(*g.prefs, newPrefs)) {
        Warn("could not move the player's settings to " + g.prefs->path);
        return;
    }
    if (!SaveFiles().SaveLines(*g.config, newConfig)) {
        Warn("could not take the player's settings out of " + g.config->path);
        return;
    }
    InfoF("config: the player's settings moved from %s to %s", {g.config->path, g.prefs->path});
}

void AddSettingsSources(tArgParser& parser) {
    RegisterSettingsFiles();
    for (tSaveFile* f : SettingsFiles()) {
        tSaveLines lines;
        if (SaveFiles().LoadLines(*f, lines) == slLoaded) parser.AddConfigSource(f->path, lines, 2);
    }
}

bool WriteSettingLine(const tStrings& keys, const tStrings& values) {
    RegisterSettingsFiles();
    std::string dir = SaveDir();
    if (!dir.empty()) {
        std::string folder = dir.substr(0, dir.size() - 1);
        if (!DirectoryExists(folder)) ForceFolder(folder);
    }
    const tGameSaves& g = GameSaves();
    bool ok = true;
    for (bool toPrefs : {true, false}) {
        tStrings k, v;
        for (size_t i = 0; i < keys.size() && i < values.size(); i++)
            if (IsPlayerKey(keys[i]) == toPrefs) {
                k.push_back(LowerCase(Trim(keys[i])));
                v.push_back(values[i]);
            }
        if (k.empty()) continue;
        tSaveFile& file = toPrefs ? *g.prefs : *g.config;
        tSaveLines lines;
        uint8_t status = SaveFiles().LoadLines(file, lines);
        if (status == slPutAside || status == slNewer) {
            ok = false;
            continue;
        }
        for (size_t i = 0; i < k.size(); i++) {
            bool found = false;
            for (std::string& l : lines)
                if (LineKey(l) == k[i]) {
                    l = k[i] + "=" + v[i];
                    found = true;
                }
            if (!found) lines.push_back(k[i] + "=" + v[i]);
        }
        if (!SaveFiles().SaveLines(file, lines)) ok = false;
    }
    return ok;
}

bool SaveSetting(const std::string& key, const std::string& value) { return WriteSettingLine({key}, {value}); }
