/*
 * Turns the command line, the environment and the settings files into two global structs, and
 * keeps those files up to date. A table row names a switch, its default, its check and the member
 * it fills; the rows are first declared to the parser and later read back through the same table.
 * A bad value raises an error that names its switch, and ApplySettings drops it and reads again if
 * a file gave it, or else stops the start. The display rows use results of the game rows, so
 * ReadSettings has to run before ReadDisplaySettings. The rest upgrades old files line by line,
 * keeps the player's keys apart from the config and writes single settings back.
 */
#include "game/shell/qvconfigfile.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veplatform.h"
#include "engine/core/vesavefile.h"
#include "game/content/qvsecrets.h"
#include "game/race/qvhiscores.h"
#include "game/race/qvraceloop.h"
#include "game/render/qvcardraw.h"
#include "game/shell/qvsaves.h"
#include "platform/pc/dos.h"

// Shared by the whole settings code: the readers fill both structs in place, and ResPath, the
// gains and the other small getters read them at each call, so those give defaults until
// ReadSettings has run.
tQuorvexConfig QuorvexConfig;
tHandedSettings HandedSettings;

namespace {

// These keys belong in the player's file, the rest in the config. The list steers both
// WriteSettingLine and MovePlayerKeys, so a key added here is also moved out of existing config
// files. Keep the words in lower case, since they are compared with lowered keys.
const char* const kPlayerKeys[] = {"ailevel", "aiskill", "practicecar", "autobrake", "camera",
                                   "hints",   "whatsnew", "title-replay", "name",      "minimap"};

// A whole number with an optional sign.
bool ParseWhole(const std::string& s, int32_t& v) {
    // The text must be trimmed already. A lone sign, an empty text or a stray character fails, and
    // v is then left as it was, which ChoiceWords relies on.
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size()) return false;
    int64_t n = 0;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        n = n * 10 + (s[i] - '0');
        // Checked after each digit, so n cannot overflow however long the text is. The limit is on
        // the size without its sign, so -2147483647 is the lowest number taken.
        if (n > INT32_MAX) return false;
    }
    v = static_cast<int32_t>(neg ? -n : n);
    return true;
}


// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 has floor -3, which is odd,
// so it gives -2.
int32_t RoundHalfEven(double x) {
    double f = std::floor(x);
    double diff = x - f;
    int64_t n = static_cast<int64_t>(f);
    if (diff > 0.5 || (diff == 0.5 && (n % 2 != 0))) n++;
    return static_cast<int32_t>(n);
}

// An empty result makes ApplyLegacyEntries drop the line, so an unknown old word falls back to the
// default instead of being carried over.
std::string StainDetailFromCarStains(const std::string& value) {
    std::string v = LowerCase(value);
    if (v == "local") return "on";
    if (v == "off" || v == "all") return v;
    return std::string();
}
// The old music scale has 60 as its 0 dB point, so an old 100 becomes 3 dB: 20 log10(100/60) is
// 4.4, and the nearest step of 3 is 3.
std::string MusicToDb(const std::string& value) { return OldVolumeToDb(value, 60); }
std::string SfxToDb(const std::string& value) { return OldVolumeToDb(value, 100); }

}  // namespace

// Takes a key as it was typed, with spaces around it or in capitals.
bool IsPlayerKey(const std::string& key) {
    std::string k = LowerCase(Trim(key));
    for (const char* p : kPlayerKeys)
        if (k == p) return true;
    return false;
}

// Writes the form that ParseStain reads, so the stain defaults can be declared as text and read
// back through the same check as a given value.
std::string StainText(const tStainParams& s) {
    return Format("%d:%d:%d:%d:%s", {s.height, s.reach, s.rate, s.falloff,
                                     HexStr(s.r, 2) + HexStr(s.g, 2) + HexStr(s.b, 2)});
}

// Turns an old linear volume into the level texts LevelOf accepts, which is why it rounds to steps
// of 3 and clamps to -30..6. Half of full scale is -6.02 dB and gives "-6"; 1 of 100 is -40 dB,
// rounds to -39 and is held at "-30". Zero or less is "off", and a text that is no number counts
// as full scale, so it gives "0".
std::string OldVolumeToDb(const std::string& value, int32_t fullScale) {
    int32_t v = 0;
    if (!ParseWhole(Trim(value), v)) v = fullScale;
    if (v <= 0) return "off";
    int32_t db = 3 * RoundHalfEven(20.0 * std::log10(static_cast<double>(v) / fullScale) / 3.0);
    if (db < -30) db = -30;
    if (db > 6) db = 6;
    return std::to_string(db);
}

// The order matters: ConfigStep1To2 and ConfigStep2To3 pick their entries by index, 0 to 29 and 30
// to 34. An entry put in the middle would shift those ranges and change what an old file's upgrade
// does, so new ones go at the end.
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

// ---- the settings table ----

namespace {

using C = tQuorvexConfig;

// A refused value, raised without a log line of its own: the fallback's warning or the user's
// error says it once.
[[noreturn]] void Refuse(const std::string& text) { throw NewGeneralError(text); }
// Marked as not returning, which lets NumberOf end on a refusal without a return value.
[[noreturn]] void RefuseF(const std::string& fmt, tFmtArgs args) { Refuse(Format(fmt, args)); }
using H = tHandedSettings;
using R = tSettingRow;

bool OneOf(const std::string& v, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (v == w) return true;
    return false;
}

// An empty text has no items, but an empty item between or after commas is kept so that the caller
// can refuse it.
tStrings ListItems(const std::string& text) {
    tStrings items;
    std::string rest = text;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        items.push_back(Trim(rest.substr(0, comma)));
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        // The loop ends once the rest is empty, so the item after a last comma is added here:
        // "25,75," gives 25, 75 and an empty item, which ReadAiSkills then refuses.
        if (comma != std::string::npos && rest.empty()) items.push_back(std::string());
    }
    return items;
}

// Reads height:reach:rate:falloff:RRGGBB. The values are gathered in a local and copied over only
// when all five parts pass, so a refused text leaves the caller's stain untouched.
bool ParseStain(const std::string& text, tStainParams& s) {
    tStrings parts;
    std::string rest = text;
    for (;;) {
        size_t colon = rest.find(':');
        parts.push_back(Trim(rest.substr(0, colon)));
        if (colon == std::string::npos) break;
        rest = rest.substr(colon + 1);
    }
    // Exactly five parts, the colour exactly six digits long; a short form such as FFF is refused,
    // as is a leading #.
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
        // Each digit shifts the earlier ones up by four bits, so FF8000 ends as red 255, green 128
        // and blue 0.
        rgb = rgb * 16 + static_cast<uint32_t>(d);
    }
    out.r = static_cast<uint8_t>(rgb >> 16);
    out.g = static_cast<uint8_t>(rgb >> 8);
    out.b = static_cast<uint8_t>(rgb);
    s = out;
    return true;
}

// ---- the generic reader ----

// The value a row read, in each form its member may take.
struct tReadValue {
    bool on = false;
    int32_t number = 0;
    float real = 0;
    std::string text;
};

// The member's type picks which form of the value is stored. Anything that is not a bool, string
// or float takes the number by a plain cast, so the row's range or choices must keep it within
// what that member can hold.
template <class T>
void Put(T& field, const tReadValue& v) {
    if constexpr (std::is_same_v<T, bool>) field = v.on;
    else if constexpr (std::is_same_v<T, std::string>) field = v.text;
    else if constexpr (std::is_same_v<T, float>) field = v.real;
    else field = static_cast<T>(v.number);
}

// The pointer argument is null and serves only to choose the overload by the struct a row's member
// belongs to; it is not read. Settings in another struct need an overload of their own here before
// a row can point at them.
tQuorvexConfig& Part(tSettingReader& r, const tQuorvexConfig*) { return r.config; }
tHandedSettings& Part(tSettingReader& r, const tHandedSettings*) { return r.handed; }
tBandSettings& Part(tSettingReader& r, const tBandSettings*) { return r.handed.band; }
tSmoothSettings& Part(tSettingReader& r, const tSmoothSettings*) { return r.handed.smooth; }
tDisplaySettings& Part(tSettingReader& r, const tDisplaySettings*) { return r.handed.display; }

// A row without a member stores nothing.
void Store(tSettingReader&, std::monostate, const tReadValue&) {}
template <class T, class S>
void Store(tSettingReader& r, T S::*member, const tReadValue& v) {
    Put(Part(r, static_cast<const S*>(nullptr)).*member, v);
}

// A row's choices: each word with the number it stands for.
struct tChoiceWord {
    std::string word;
    int32_t value = 0;
};

// A word's number is its place in the list unless the item gives one: "rookie|amateur|pro|ace"
// counts 0 to 3, while "2=2|3=3|auto=0" gives 2, 3 and 0. Reordering a list without numbers
// therefore changes the values stored for numeric members.
std::vector<tChoiceWord> ChoiceWords(const char* choices) {
    std::vector<tChoiceWord> out;
    std::string rest = choices;
    for (int32_t index = 0; !rest.empty(); index++) {
        size_t bar = rest.find('|');
        std::string item = rest.substr(0, bar);
        rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
        tChoiceWord w{item, index};
        std::string word, value;
        // If what follows the = is no whole number, the item stays whole as the word and keeps its
        // place as the number.
        if (SplitAt(item, '=', word, value) && ParseWhole(value, w.value)) w.word = word;
        out.push_back(w);
    }
    return out;
}

// "--name must be a, b or c", or the row's own refusal.
std::string ChoiceRefusal(const tSettingRow& row) {
    if (*row.refusal) return row.refusal;
    std::vector<tChoiceWord> words = ChoiceWords(row.choices);
    std::string list;
    for (size_t i = 0; i < words.size(); i++) {
        // The last word is joined with "or": the pages row reads "--pages must be 2, 3 or auto".
        if (i > 0) list += i + 1 == words.size() ? " or " : ", ";
        list += words[i].word;
    }
    return std::string("--") + row.name + " must be " + list;
}

// Sets the text, the number and the truth of the number together, so the same row works for a
// string, a numeric or a bool member: --band=off leaves the text "off", number 0 and on false. An
// integer row is matched by the decimal text ReadRow made from it.
void Choose(const tSettingRow& row, tReadValue& v) {
    std::string given = LowerCase(v.text);
    // A text that is empty by default may be left empty.
    if (row.kind == akText && given.empty() && !*row.text && !row.textDefault) {
        v.text.clear();
        return;
    }
    for (const tChoiceWord& w : ChoiceWords(row.choices)) {
        if (given != w.word) continue;
        v.text = given;
        // An integer keeps its own number; the choices only limit it.
        if (row.kind != akInt) v.number = w.value;
        v.on = v.number != 0;
        return;
    }
    Refuse(ChoiceRefusal(row));
}

// "off" is -99, else a whole number from -30 to 6 in steps of 3.
int32_t LevelOf(const tSettingRow& row, const std::string& text) {
    // The -99 lies outside the range a level can have, and DbFactor turns it into silence. The
    // remainder test holds for negative levels too: -4 % 3 is -1 and is refused, -3 % 3 is 0 and
    // passes.
    std::string v = Trim(text);
    if (LowerCase(v) == "off") return -99;
    int32_t db = 0;
    if (!ParseWhole(v, db) || db < -30 || db > 6 || db % 3 != 0)
        RefuseF("--%s: \"%s\" is not a level: off, or %d to +%d dB in steps of %d", {row.name, text, -30, 6, 3});
    return db;
}

float NumberOf(const tSettingRow& row, const std::string& text) {
    double v = 0;
    // Both ends of the range are allowed. A NaN fails both compares and so ends in the refusal.
    if (TryStrToFloat(Trim(text), v) && v >= row.from && v <= row.to) return static_cast<float>(v);
    if (*row.refusal) RefuseF(row.refusal, {text});
    RefuseF("--%s: \"%s\" is not %.2f to %.2f", {row.name, text, row.from, row.to});
}

// A name's form; a needed name left empty.
void CheckName(tSettingReader& r, const tSettingRow& row) {
    // Names alone come here: rows of text that either say what they name or must not be empty.
    if (row.kind != akText || (!*row.names && !row.needed)) return;
    std::string v = r.Text(row.name);
    if (v.empty()) {
        bool hasDefault = *row.text || row.textDefault;
        // An empty name is a fault only where the row has a default that was blanked or the switch
        // was given. So --track= is refused, while a --race that was not given passes and is
        // ignored by its reader.
        if (row.needed && (hasDefault || r.IsGiven(row.name))) RefuseF("--%s needs %s's name", {row.name, row.names});
        return;
    }
    if (row.form == nfPlain && !IsPlainName(v))
        RefuseF("--%s: \"%s\" is not %s's name: a plain name, with no folder, drive or \"..\" in it",
               {row.name, v, row.names});
    if (row.form == nfConfined && !pc::dos::IsConfinedName(v))
        RefuseF("--%s: \"%s\" is not %s's name: a name inside this folder, with no drive, leading \"\\\" or \"..\" in it",
               {row.name, v, row.names});
}

// Reads one row in three steps: check the name, bring the parsed value into each form a member may
// need, then let the row's way of reading adjust it before it is stored.
void ReadRow(tSettingReader& r, const tSettingRow& row) {
    // A row with no reader is declared but takes no value here; title-replay is one, which
    // CheckAcross reads itself.
    if (row.read == srNone || row.section) return;
    // Done ahead of the custom readers, so ReadRace, ReadReplay and ReadAssetFolder get a name
    // that has passed its form check.
    CheckName(r, row);
    if (row.read == srCustom) {
        row.custom(r);
        return;
    }
    tReadValue v;
    if (row.kind == akFlag) {
        v.on = r.Flag(row.name);
    } else if (row.kind == akInt) {
        v.number = r.Int(row.name);
        // An integer row may fill a float or a string member, and Choose compares the text, so all
        // three forms are set.
        v.real = static_cast<float>(v.number);
        v.text = IntToStr(v.number);
    } else {
        v.text = r.Text(row.name);
    }
    switch (row.read) {
        case srLower: v.text = LowerCase(v.text); break;
        case srNotZero: v.on = v.number != 0; break;
        case srInverse: v.on = !v.on; break;
        case srChoice: Choose(row, v); break;
        case srLevel: v.number = LevelOf(row, v.text); break;
        case srNumber: v.real = NumberOf(row, v.text); break;
        default: break;
    }
    // The row's member pointer is one of several types; visiting it picks the Store for that type,
    // and through it the struct and the conversion.
    std::visit([&](auto member) { Store(r, member, v); }, row.member);
}

}  // namespace

bool ParseStainText(const std::string& text, tStainParams& s) { return ParseStain(text, s); }

// The table's order is the order the switches are declared in, with a section row opening a new
// heading in between.
void DeclareSettingRows(tArgParser& p, std::span<const tSettingRow> rows) {
    for (const tSettingRow& row : rows) {
        if (row.section) {
            p.AddSection(row.section);
            continue;
        }
        // Defaults given by a function are worked out now, at declaration, and not when the value
        // is read. What such a function depends on must be set before this call.
        std::string text = row.textDefault ? row.textDefault() : std::string(row.text);
        if (row.kind == akFlag) p.AddFlag(row.name, 0, row.help, row.env, text);
        else if (row.kind == akText) p.AddString(row.name, 0, row.help, row.env, text, row.showDefault, row.implicit);
        else
            p.AddInt(row.name, 0, row.help, row.env, row.numberDefault ? row.numberDefault() : row.number, row.low,
                     row.high, row.showDefault);
        if (row.hidden) p.Hide(row.name);
    }
}

// Rows are read from first to last, and some readers rely on it: race comes after track and
// skip-title, uncapped after vsync and fpscap, staindetail after quality, and no-record after
// record. Each of these overrides or uses what the earlier row stored. A refusal leaves the rest
// of the rows unread.
void ReadSettingRows(tSettingReader& reader, std::span<const tSettingRow> rows) {
    for (const tSettingRow& row : rows) ReadRow(reader, row);
}

// ---- the game's rows ----

namespace {


// Called while the rows are declared, so HostState must already say which host this is. It takes
// the place of the 0 written in the sync row.
int32_t SyncDefault() { return (HostState.kind == hkDOSBoxX || HostState.kind == hkJsDos) ? 30 : 10; }

// Keeps the text as given and the parsed percents beside it. The list is emptied first because
// ApplySettings may run the readers more than once; an empty text leaves it empty.
void ReadAiSkills(tSettingReader& r) {
    r.config.aiSkills = r.Text("aiskills");
    tInt32s& list = r.handed.aiSkillList;
    list.clear();
    for (const std::string& item : ListItems(r.config.aiSkills)) {
        int32_t v = 0;
        if (!ParseWhole(item, v) || v < 0 || v > 100) RefuseF("--aiskills: \"%s\" is not a percent, 0..100", {item});
        list.push_back(v);
    }
    // Counted once every item has parsed, so a bad item is reported ahead of a list that is too
    // long.
    if (list.size() > 3) RefuseF("--aiskills: %d AIs, 3 at most", {static_cast<int32_t>(list.size())});
}

// A race names the track and skips the title.
void ReadRace(tSettingReader& r) {
    std::string race = r.Text("race");
    // Without --race the values already read for the track and skip-title stay as they are.
    if (race.empty()) return;
    r.config.track = race;
    r.config.skipTitle = true;
}

void ReadReplayWithout(tSettingReader& r) {
    // Stored in lower case because ReplayWithout compares against lowered words. An empty text
    // passes with no items, but a trailing comma makes an empty item, which is refused.
    r.config.replayWithout = r.Lower("replay-without");
    for (const std::string& item : ListItems(r.config.replayWithout))
        if (item != "specials" && item != "cars") Refuse("--replay-without takes specials and cars, not " + item);
}

void ReadUncapped(tSettingReader& r) {
    // Runs after the fpscap and vsync rows and replaces what they stored, even values that were
    // given.
    if (!r.Flag("uncapped")) return;
    r.config.fpsCap = 0;
    r.config.vsync = false;
}

// The given detail, else "on" at high quality.
void ReadStainDetail(tSettingReader& r) {
    C& c = r.config;
    // The row's own default is not used: when the switch is not given, the quality, already read
    // and lowered by its row, decides. Only "high" turns the stains on, so "custom" gets "off".
    if (r.IsGiven("staindetail")) c.stainDetail = r.Lower("staindetail");
    else c.stainDetail = c.quality == "high" ? "on" : "off";
    if (!OneOf(c.stainDetail, {"off", "on", "all"})) Refuse("--staindetail must be off or on");
}

// Two bits of state from one number: 1 sets the first, 2 sets both, 0 clears both.
void ReadTelemetry(tSettingReader& r) {
    r.config.telemetryOn = r.Int("telemetry") != 0;
    r.config.telemetryReplays = r.Int("telemetry") == 2;
}

void ReadShowFps(tSettingReader& r) {
    r.config.frameMeterShown = r.Int("showfps") != 0;
    r.config.frameGraphShown = r.Int("showfps") == 2;
}

void ReadSplash(tSettingReader& r) {
    std::string splash = r.Lower("splash");
    if (splash == "on" || splash == "1") r.config.splash = true;
    else if (splash == "off" || splash == "0") r.config.splash = false;
    else Refuse("--splash must be on or off");
    r.config.splashGivenDirectly = r.parser.IsGivenDirectly("splash");
}

// Stereo is the default under an emulator.
void ReadStereo(tSettingReader& r) {
    // A given switch wins either way, so stereo can also be turned off under an emulator.
    if (r.IsGiven("stereo")) r.config.stereo = r.Flag("stereo");
    else r.config.stereo = HostState.kind == hkDOSBox || HostState.kind == hkDOSBoxX || HostState.kind == hkJsDos;
}

void ReadInputDelay(tSettingReader& r) {
    r.config.inputDelay = r.Int("inputdelay");
    // Kept apart because a given 3 equals the default 3, and the number alone could not tell a
    // host's own choice from no choice.
    r.config.inputDelayGiven = r.IsGiven("inputdelay");
}

// A step of ticks between recording samples, or recording off.
void ReadRecord(tSettingReader& r) {
    C& c = r.config;
    std::string record = r.Lower("record");
    // Set on each read before the word is looked at, so a second pass does not inherit an earlier
    // "off". With "off" the step keeps its former value.
    c.recordingOn = true;
    if (record == "standard") c.recordStep = 4;
    else if (record == "full") c.recordStep = 1;
    else if (record == "off") c.recordingOn = false;
    else {
        int32_t step = 0;
        if (!ParseWhole(record, step) || step < 1 || step > 255)
            Refuse("--record must be standard, full, off or a step count 1..255");
        c.recordStep = step;
    }
}

void ReadNoRecord(tSettingReader& r) {
    // Comes after the record row and overrides it; without the flag that row's result stands.
    if (r.Flag("no-record")) r.config.recordingOn = false;
}

void ReadReplay(tSettingReader& r) {
    std::string& file = r.config.replayFile;
    file = r.Text("replay");
    // Only a name without an extension gets one: "race1" becomes "race1.ply", while "race1.dat" is
    // left alone.
    if (!file.empty() && ExtractFileExt(file).empty()) file += ".ply";
}

void ReadStartAt(tSettingReader& r) {
    r.config.at = r.Text("at");
    float x = 0, y = 0, heading = 0;
    bool hasHeading = false;
    // The parsed numbers are thrown away; parsing here just checks the form, and the text itself
    // is what the config keeps.
    if (!r.config.at.empty() && !ParseStartAt(r.config.at, x, y, hasHeading, heading)) Refuse("--at needs x,y[,deg]");
}

// "." is the current folder.
void ReadAssetFolder(tSettingReader& r) {
    std::string res = r.Text("res");
    // The prefix ends in a backslash because ResPath simply puts it in front of a name;
    // CheckAssetFolder takes that last character off again for its message.
    r.config.assetPrefix = res == "." ? std::string() : res + "\\";
}

// The intro's dice: 0, 37, or two dice 12..66 but never 11.
void ReadRoll(tSettingReader& r) {
    int32_t roll = r.Int("roll");
    int32_t tens = roll / 10, ones = roll % 10;
    // Tens and ones are the two dice: 46 is 4 and 6 and passes, 47 fails on its 7, and 50 fails on
    // its 0. The value 37 would fail too, so it is let through by name below, as is 0, the
    // default.
    bool dice = tens >= 1 && tens <= 6 && ones >= 1 && ones <= 6 && roll != 11;
    if (roll != 0 && roll != 37 && !dice) Refuse("--roll must be two dice 12 to 66 (11 never stands), or 37");
    r.config.roll = roll;
}

// The game table, in help order (sections in the order first declared).
constexpr tSettingRow kGameRows[] = {
    R::Section("Race"),
    R::Text("track", "the track to race", "track11").Names("a track", nfPlain).Needed().Into(&C::track),
    R::Int("ai", "AI cars on the grid, 0 to 3", 3, 0, 3).Into(&C::ai),
    R::Text("ailevel", "the challenge difficulty: rookie, amateur, pro (486) or ace; Up/Down in the track picker changes it", "pro").Choice(&C::aiLevel, "rookie|amateur|pro|ace"),
    R::Text("practicecar", "the car Practice and the challenge race, as cars.dat names it; C on the track page picks it, and none is the championship's", "").Names("a car", nfPlain).Lower(&C::practiceCar),
    R::Text("tracktheme", "meadow | racetrack: the theme every track's race screen is shown in, to try one; none is each track's own", "").Lower(&C::trackTheme),
    R::Text("package", "the package table to play, by name; empty for the ordinary one", "").Lower(&C::package),
    R::Int("aiskill", "the best AI's skill, 0..100 percent; 0 takes it from --ailevel", 0, 0, 100).Into(&C::aiSkill),
    R::Text("aiskills", "one AI a percent, each held at it on the line it implies, the band and the spread off: 25,75,95 is three; in place of --ai and the level", "").Custom(ReadAiSkills),
    R::Int("try2ease", "championship: the skill, percent, every rival gives up at your second try at a race", 5, 0, 100).Into(&C::try2Ease),
    R::Int("try3ease", "championship: the skill, percent, every rival gives up at your third try at a race", 8, 0, 100).Into(&C::try3Ease),
    R::Flag("dynband", "debug, dynamic banding: with no player (--autopilot), the AIs band to the car in second place; for the race bench").Into(&C::dynBand),
    R::Flag("skip-title", "straight into the race").Into(&C::skipTitle),
    R::Flag("askconsent", "asks the usage-data question at start again, even off the web, where the answer changes nothing").Into(&C::askConsent),
    R::Flag("newprofile", "SINGLE PLAYER asks for a profile when there is none, under the harness too").Into(&C::newProfile),
    R::Text("controls", "keys or joystick: the controls picture at every race's count", "").Choice(&C::controls, "keys|joystick"),
    R::Flag("unlockall", "every track open to practise and to challenge, whatever the championship has reached").Into(&C::unlockAll),
    R::Text("race", "straight into a challenge race on this track: --track and --skip-title in one", "").Names("a track", nfPlain).Needed().Custom(ReadRace),
    R::Int("autobrake", "percent of the brake the car brakes by with accelerate let go, 0 off; on, the brake key does nothing (options: CONTROLS)", 0, 0, 100).Into(&C::autoBrake),
    R::Text("camera", "locked | follow | lead: the view on your car; follow eases after it, lead looks ahead along the track", "lead").Choice(&H::camera, "locked|follow|lead"),
    R::Section("Display"),
    R::Flag("props", "test: a wall of hay bales and two tyres on the route ahead of the start, live").Into(&C::props),
    R::Flag("noprops", "bench: the level's props left out").Into(&C::noProps),
    R::Text("replay-without", "bench: what a replay leaves out, a list: specials (none used, nothing launched), cars (none drawn)", "").Custom(ReadReplayWithout),
    R::Int("propstress", "test: this many hay bales and tyres in a block ahead of the start, every one kicked awake every two seconds, in place of the level's", 0, 0, 64).Into(&C::propStress),
    R::Int("prop-every", "test: an awake prop is moved every this many physics ticks, that many steps at once: cheaper, coarser; 1 every tick. Not for a network race", 1, 1, 4).Into(&C::propEvery),
    R::Flag("splatprofile", "test: the live props' body draws on the screen split by stage, and the slowest prop repaint and body draw, in the race log").Into(&C::splatProfile),
    R::Int("bpp", "display depth 8/15/16/24/32, 0 = deepest offered", 0, 0, 32).Choice(&C::bpp, "0|8|15|16|24|32").Refusal("--bpp must be 8, 15, 16, 24 or 32, or 0 for auto"),
    R::Flag("vsync", "wait for the retrace before each flip").Into(&C::vsync),
    R::Int("fpscap", "frames a second at most, 0 for no cap", 120, 0, 1000).Into(&C::fpsCap),
    R::Flag("uncapped", "timing runs: no fps cap, no vsync").Custom(ReadUncapped),
    R::Text("quality", "low | medium | high | custom: the options' preset, which names the lighting, wheels, stain detail, shadows and AA; custom if they do not match it", "medium").Choice(&C::quality, "low|medium|high|custom"),
    R::Text("staindetail", "off | on: your car's body stained by the oil and mud it drives through and the dirt thrown on it; high quality defaults to on (test: all, every car's)", "off").Custom(ReadStainDetail),
    R::Int("particles", "world particles: 0 off, 1 on", 1, 0, 1).NotZero(&C::particles),
    R::Int("hints", "the rules shown as they come up, such as the championship's tries: 0 off, 1 on", 1, 0, 1).NotZero(&C::hints),
    R::Int("minimap", "the track's map in the race's top-left corner, the cars on it: 0 off, 1 on", 1, 0, 1).NotZero(&C::minimap),
    R::Int("whatsnew", "the new version's changes before the menu: 0 never, 1 once after an upgrade, 2 at every start", 1, 0, 2).Into(&C::whatsNew),
    R::Int("telemetry", "write race results to TELEM\\: 0 off, 1 on, 2 on and each race's replay", 0, 0, 2).Custom(ReadTelemetry),
    R::Text("install", "this install's ID for its race results", "").Into(&C::install),
    R::Text("scoresalt", "the high-score file's integrity text: a file written under another does not check out", kDefaultScoreSalt).Hidden().Into(&C::scoreSalt),
    R::Text("delete-requests", "IDs whose request to delete their race results is still to be sent", "").Into(&C::deleteRequests),
    R::Text("consent", "the usage-data state: user-yes, user-no, ask or default-no", "").Into(&C::consent),
    R::Int("consent-version", "the version of the question that answer was to", 0, 0, 999).Into(&C::consentVersion),
    R::Int("showfps", "the frame rate in the corner: 0 off, 1 on, 2 with the frame-time graph in a dev build (F4)", 1, 0, 2).Custom(ReadShowFps),
    R::Text("renderer", "copy | fast | auto: frames copied up whole, or video pages the S3 engine shifts; auto is fast where there is an engine, copy in classic DOSBox/js-dos", "auto").Choice(&C::renderer, "copy|fast|auto"),
    R::Text("pages", "video pages the fast renderer flips between: 2, 3 (triple buffered), or auto for 3 where video memory holds them", "auto").Choice(&C::pages, "2=2|3=3|auto=0"),
    R::Text("splash", "on | off (or 1 | 0): the studio intro while the game loads, then the loading screen; off loads it in black", "on").Custom(ReadSplash),
    R::Flag("preload", "every car, and the menus' faces, loaded behind the splash (or the black with --splash=off); other tracks still load when raced").Into(&C::preload),
    R::Flag("lowmem", "low-memory mode: no preload even with room for one, as a machine short of memory has; the title loads each vignette behind its flag wipe").Into(&C::lowMem),
    R::Text("menubg", "solid | trans | blur: the background of all UI panels", "solid").Choice(&C::menuBg, "solid|trans|blur"),
    R::Text("menuanim", "off | fast | slow: how a menu's screen comes in", "fast").Choice(&C::menuAnim, "off|fast|slow"),
    R::Section("Sound"),
    R::Text("masterdb", "every sound's level in dB, as musicdb's, on top of each one's own", "0").Level(&C::masterDb),
    R::Text("musicdb", "the music's level in dB: off, or -30 to +6 in steps of 3; 0 is as the game was mixed, past it the over", "-3").Level(&C::musicDb),
    R::Int("musicfade", "ms the theme fades in over, 0 for none", 500, 0, 10000).Into(&C::musicFade),
    R::Text("sfxdb", "the sound effects' level in dB, as musicdb's: skids, landings, boosts and the menu", "0").Level(&C::sfxDb),
    R::Text("enginedb", "the engines' level in dB, as musicdb's", "0").Level(&C::engineDb),
    R::Int("sync", "ms a sound is heard after its frame, + later (synctest finds it)", 0, -500, 500).DefaultBy(SyncDefault).Into(&C::sync),
    R::Flag("stereo", "stereo out of the card: the default under an emulator; on real hardware mono halves the DMA").DefaultWord("auto").Custom(ReadStereo),
    R::Text("lowlatency", "auto | on | off: a sound starts in what the card already holds, under a ms ahead of it, not in the next half-buffer; auto is on", "auto").Choice(&C::lowLatency, "auto|on|off"),
    R::Section("Network race"),
    R::Text("net", "IPX race: host | join | menu (the network menu first)", "").Choice(&C::net, "host|join|menu"),
    R::Text("name", "network racer name (16 ASCII characters)", "Racer").Env("QVX_NAME").Into(&C::name),
    R::Int("room", "room code; 0 creates a code or joins an available room", 0, 0, 999999).Into(&C::room),
    R::Text("platform", "network badge: auto | real | emu | web", "auto").Env("QVX_PLATFORM").Into(&C::platform),
    R::Int("lag", "network: fake round trip this machine adds, ms", 0, 0, 2000).Env("QVX_LAG").Into(&C::lag),
    R::Text("lag-bad", "network: percent of this machine's packets, each way, that go bad (0 to 50)", "0").Env("QVX_LAG_BAD").Number(&C::lagBad, 0, 50).Refusal("--lag-bad must be a percent, 0 to 50"),
    R::Text("lag-bad-mode", "network: a bad packet is dropped (drop) or comes half a second late (late)", "drop").Env("QVX_LAG_BAD_MODE").Choice(&C::lagLate, "drop=0|late=1"),
    R::Int("inputdelay", "network: physics ticks (120 a second) the keys wait before they drive the car; a host that sets it races every room with it, else it picks 3, 5 or 7 by its joiners' pings", 3, 0, 12).Env("QVX_INPUTDELAY").Custom(ReadInputDelay),
    R::Text("net-draw", "network: a joiner draws the other cars at its own copies of them, faded (copies), or from the host's states (states)", "copies").Env("QVX_NETDRAW").Choice(&tSmoothSettings::drawCopies, "copies=1|states=0"),
    R::Int("net-fade-pos", "network: ms a copy's jump in place takes to fade, drawn at the copies", 100, 0, 2000).Env("QVX_NET_FADE_POS").Into(&tSmoothSettings::fadePos),
    R::Int("net-fade-heading", "network: ms a copy's jump in heading takes to fade", 100, 0, 2000).Env("QVX_NET_FADE_HEADING").Into(&tSmoothSettings::fadeHeading),
    R::Int("net-fade-close", "network: ms a jump of a car near your own takes to fade, if less", 30, 0, 2000).Env("QVX_NET_FADE_CLOSE").Into(&tSmoothSettings::closeFade),
    R::Int("net-snap-pos", "network: units of jump past which it is not faded", 48, 1, 500).Env("QVX_NET_SNAP_POS").Into(&tSmoothSettings::snapPos),
    R::Int("net-snap-heading", "network: degrees of turn past which it is not faded", 60, 1, 180).Env("QVX_NET_SNAP_HEADING").Into(&tSmoothSettings::snapHeading),
    R::Int("net-carry", "network: a joiner moves a copy found a little off (1) or replays it from the state (0)", 1, 0, 1).Env("QVX_NET_CARRY").NotZero(&tSmoothSettings::carry),
    R::Int("net-rerun-gap", "network: the fewest ticks of states between a joiner's replays; 0 no limit", 0, 0, 64).Env("QVX_NET_RERUN_GAP").Into(&tSmoothSettings::rerunGap),
    R::Int("net-auto", "test: start after this many racers join", 0, 0, 4).Env("QVX_NET_AUTO").Into(&C::netAuto),
    R::Int("net-seconds", "test: exit after this many wall seconds, 0 disables", 0, 0, 3600).Env("QVX_NET_SECONDS").Into(&C::netSeconds),
    R::Flag("net-ai", "test: AI drives this network peer").Into(&C::netAi),
    R::Flag("net-stay", "test: an --net-ai racer stays in its room between races, going only when the room ends").Env("QVX_NET_STAY").Into(&C::netStay),
    R::Text("band", "host: the catch-up, on | off: people behind drive harder, ahead softer, the AIs banded to the same point", "on").Env("QVX_BAND").Choice(&tBandSettings::enabled, "on=1|off=0"),
    R::Text("band-ref", "host: what the catch-up pulls toward: humans (the people's median) | median | second | mean | leader", "humans").Env("QVX_BAND_REF").Choice(&tBandSettings::reference, "humans|median|second|mean|leader"),
    R::Text("band-dead", "host: route units either side of the reference with no catch-up", "150").Env("QVX_BAND_DEAD").Number(&tBandSettings::dead, 0, 5000),
    R::Text("band-full", "host: route units from the reference where the catch-up is whole", "1500").Env("QVX_BAND_FULL").Number(&tBandSettings::full, 0, 10000),
    R::Text("band-up", "host: the most drive added behind, 0.10 a tenth (0 to 0.25)", "0.10").Env("QVX_BAND_UP").Number(&tBandSettings::up, 0, 0.25),
    R::Text("band-down", "host: the most drive taken ahead (0 to 0.25)", "0.05").Env("QVX_BAND_DOWN").Number(&tBandSettings::down, 0, 0.25),
    R::Text("band-curve", "host: the catch-up's pull past the dead zone to this power: 1 straight, 2 gentle at first", "1").Env("QVX_BAND_CURVE").Number(&tBandSettings::curve, 0.1, 10),
    R::Text("band-step", "host: the most a pace moves in 64 steps (0.53 s); 0 no limit", "0.01").Env("QVX_BAND_STEP").Number(&tBandSettings::step, 0, 0.25),
    R::Text("band-final-lap", "host: the catch-up's share on the last lap, 0 to 1", "1").Env("QVX_BAND_FINAL_LAP").Number(&tBandSettings::finalLap, 0, 1),
    R::Text("band-ai", "host: an AI's skill band either way, 0 to 1, as a race of your own's", "0.50").Env("QVX_BAND_AI").Number(&tBandSettings::ai, 0, 1),
    R::Section("Recording and replay"),
    R::Text("record", "race recordings: standard (31.25 samples a second) | full (every physics step) | off | n (every n steps)", "standard").Custom(ReadRecord),
    R::Flag("no-record", "do not record races (the same as --record=off)").Custom(ReadNoRecord),
    R::Text("grid", "the grid, slot 0 first: car[:scheme[:wheel]],... (scheme 0 its own paint)", "").Env("QVX_GRID").Lower(&C::grid),
    R::Text("replay", "play back a recorded race (.ply) instead of racing", "").Names("a recording", nfConfined).Custom(ReadReplay),
    R::Text("title-replay", "on | off | a vignette (res\\title\\<name>): title replays or splash behind the menus", "on"),
    R::Section("Machine"),
    R::Flag("force-low-ram", "start with less than the 40 MB free Quorvex needs").Into(&C::forceLowRam),
    R::Flag("force", "skip every machine check and start anyway (a sound card the game cannot drive is played silent): unsupported, it may crash").Into(&C::force),
    R::Text("speedcheck", "auto | on | off: the start-up speed check; auto runs it once on each machine", "auto").Choice(&C::speedCheck, "auto|on|off"),
    R::Int("speed-score", "the speed check's score: written by the game", 0, 0, 2147483647).DefaultHidden().Into(&C::speedScore),
    R::Text("speed-machine", "the machine the speed check was taken on: written by the game", "").DefaultHidden().Into(&C::speedMachine),
    R::Section("Debug"),
    R::Flag("debug", "debug labels and watches; , and . tune the car size").Into(&C::debug),
    R::Flag("autopilot", "an AI drives your car; the race is not ranked").Into(&C::autopilot),
    R::Flag("photo", "with --replay: play it as its photo finish, the first two home as the recording has them").Into(&C::photo),
    R::Text("specialbench", "standard bench: fire (slot 0 uses its special every second, no other car does) | hold (none does) | mix (every car each special in turn, one every 3 s)", "").Choice(&C::specialBench, "fire|hold|mix"),
    R::Text("undersmoke", "depth | flat | off: smoke from under your car, behind the car (depth) or over it (flat); off: none, the standard bench's control", "").Choice(&C::underSmoke, "depth|flat|off"),
    R::Flag("chargemeter", "the special's charge as a bar and a percentage, and what filled it in the last second (Shift+X)").Into(&C::chargeMeter),
    R::Flag("no-heat-grip", "tyre heat takes no grip, but still skids and sounds (Shift+H); the race is not ranked").Inverse(&C::heatGripOn),
    R::Flag("no-slip-curve", "grip does not fall by how sideways the wheels go, only by tyre heat (Shift+G); the race is not ranked").Inverse(&C::slipCurveOn),
    R::Text("splashcurve", "old | sqrt | root4 | cap | calm: the splash going into water by the speed: 0.9.11's (its sheets by the square of the speed lost), or by the root of the speed with its crown by the root, the fourth root, the root up to a slow entry's, or root4's thrown no harder than a medium entry's", "calm").Env("QVX_SPLASHCURVE").Choice(&C::splashCurve, "old|sqrt|root4|cap|calm"),
    R::Text("special", "your special in place of your car's: nos | kickflip | none | splat:oil|mud|sand | lob:oil|mud|sand; not ranked", "").Choice(&C::special, "nos|kickflip|none|splat:oil|splat:mud|splat:sand|lob:oil|lob:mud|lob:sand"),
    R::Text("pullover", "the AI pulling over for a siren: range:<units>,edge:<share of the half width>,speed:<units a second>,react:<s>,ease:<a second>", "").Lower(&C::pullOver),
    R::Text("sirenlab", "the Siren Lab: look:A..E the police lights' look, at:<tick> the siren fired then", "").Lower(&C::sirenLab),
    R::Flag("specialfull", "your special starts the race full, not half; the race is not ranked").Into(&C::specialFull),
    R::Text("specialrefill", "test: a special refills from empty in this many seconds, 0.1 say; 0 the game's own; the race is not ranked", "0").Env("QVX_SPECIAL_REFILL").Number(&C::specialRefill, 0, 60).Refusal("--specialrefill: \"%s\" is not 0 to 60 seconds"),
    R::Int("podium", "CHAMPIONSHIP goes straight to the Final's results and the round over, you in this place; 0 off", 0, 0, 4).Env("QVX_PODIUM").Into(&C::podium),
    R::Int("podium-race", "with --podium, the results are this race's of the round, 1 to 4; the round over only after the Final", 4, 1, 4).Env("QVX_PODIUM_RACE").Into(&C::podiumRace),
    R::Text("resultstagger", "ltr | random | off: a race result's cards react one after another from the left, each after a random wait, or all at once", "ltr").Choice(&C::resultStagger, "ltr=1|random=2|off=0"),
    R::Int("podium-try", "with --podium, the results are this try at the race, 1 to 3, as its attempt window says", 1, 1, 3).Env("QVX_PODIUM_TRY").Into(&C::podiumTry),
    R::Int("podium-record", "with --podium, your time is this place among the track's best, 1 to 3; 0 none", 0, 0, 3).Env("QVX_PODIUM_RECORD").Into(&C::podiumRecord),
    R::Int("podium-dnf", "with --podium, the rival in this place did not finish, 1 to 4; 0 none", 0, 0, 4).Env("QVX_PODIUM_DNF").Into(&C::podiumDnf),
    R::Flag("podium-opens", "with --podium, a win opens the next track whether or not it is open").Into(&C::podiumOpens),
    R::Int("round", "CHAMPIONSHIP starts a new one at this round, whatever is under way; 0 off", 0, 0, 9).Env("QVX_ROUND").Into(&C::round),
    R::Text("at", "start the player at world x,y[,deg]", "").Custom(ReadStartAt),
    R::Int("oilpools", "test: this many pools of oil along the route at the start, to drive through", 0, 0, 20).Into(&C::oilPools),
    R::Int("hold", "test: your car holds the throttle at this percent, wheels straight, from where it starts (with --at, the props bench's push); 0 drives", 0, 0, 100).Into(&C::hold),
    R::Flag("contacts", "mark where each wheel meets the ground, and the shadow there").Into(&C::contacts),
    R::Flag("lowfps", "simulate 20 fps: work after input, before presentation").Into(&C::lowFps),
    R::Text("soundtrace", "the title replay's cars, hearing and channels, a row a frame, to this .csv; what the card played to the .wav of its name", "").Into(&C::soundTrace),
    R::Flag("dumpvideo", "headless frames are what video memory shows, not the canvas").Into(&C::dumpVideo),
    R::Text("res", "where the baked assets are; . for beside the exe", "res").Names("a folder", nfAny).Needed().Custom(ReadAssetFolder),
    R::Int("roll", "the studio intro throws this reading: 12 to 66, or 37", 0, 0, 66).Hidden().Custom(ReadRoll),
    R::Flag("bronzekite", "").Hidden(),
    R::Flag("glyde", "").Hidden(),
    R::Flag("quilted", "").Hidden(),
    R::Flag("moxie", "").Hidden(),
    R::Flag("kov", "").Hidden(),
    R::Flag("fennimo", "").Hidden(),
};

// The checks across switches, once every row is read.
void CheckAcross(tSettingReader& r) {
    // Compares settings with each other, so it can only run when all game rows have been read. Its
    // refusals begin with the switch to blame where there is one, since ApplySettings takes the
    // name from the start of the text.
    C& c = r.config;
    if (c.netAi && c.net.empty()) Refuse("--net-ai needs --net");
    if (c.netStay && !c.netAi) Refuse("--net-stay needs --net-ai");

    // One name limit for the setting and the profile.
    if (c.name.size() > 12) {
        InfoF("name: %s is cut to %d characters", {c.name, 12});
        // The cut is only logged, not refused, and replaces the stored name, so whatever reads the
        // config later sees the short one.
        c.name.resize(12);
    }

    if (!c.net.empty()) {
        if (c.name.empty() || c.name.size() > 16) Refuse("--name needs 1 to 16 characters");
        if (!OneOf(LowerCase(c.platform), {"auto", "real", "emu", "web"}))
            Refuse("--platform must be auto, real, emu or web");
        if (!c.replayFile.empty() || !c.at.empty()) Refuse("Network racing needs an ordinary track and grid");
        // A network race goes past the title whether or not --skip-title was given.
        c.skipTitle = true;
    }

    // The title's replays: a named vignette must be there.
    c.titleReplay = r.Text("title-replay");
    if (!OneOf(c.titleReplay, {"auto", "on", "off"})) {
        c.titleReplay = LowerCase(c.titleReplay);
        // The name must be plain before it is put into a path. The lookup goes through ResPath, so
        // it needs the asset folder that the res row has stored by now.
        if (!IsPlainName(c.titleReplay) || !FileExists(ResPath("title\\" + c.titleReplay + "\\v.ini"))) {
            Warn(Format("--title-replay: no vignette \"%s\", the title plays its list", {c.titleReplay}));
            // A vignette that is not there does not stop the start, unlike the refusals around it:
            // the setting falls back with a warning.
            c.titleReplay = "on";
        }
    }

    // The benches that are offline only.
    if (!c.specialBench.empty() && !c.net.empty()) Refuse("--specialbench is offline only");
    if (!c.underSmoke.empty() && !c.net.empty()) Refuse("--undersmoke is offline only");

    // Each code of the secret-code table has a hidden flag of its own name.
    for (int i = 0; i < 6; i++) c.secretFlags[i] = r.Flag(SecretCode(i).code);

    // The first test keeps the defaults out of it: with both at 0 they are equal, yet nothing was
    // asked for. With --podium=2, --podium-dnf=2 is refused and 3 is fine.
    if (c.podium > 0 && c.podiumDnf == c.podium) Refuse("--podium-dnf is a rival's place, not your own (--podium)");
    if (c.podiumDnf == 1) Refuse("--podium-dnf: a car that did not finish is not first");
}

// ---- the start procedure's display rows ----

std::string OilStainDefault() { return StainText(tDisplaySettings().oilStain); }
// The text comes from a freshly made tDisplaySettings, so the default colours and sizes live in
// that struct alone and the help shows the same values.
std::string MudStainDefault() { return StainText(tDisplaySettings().mudStain); }

// Edge smoothing: on at high quality unless --aa says otherwise.
void ReadEdgeAA(tSettingReader& r) {
    bool& edge = r.handed.display.cars.edgeAA;
    // Uses the quality that ReadSettings stored, so the game rows must have been read before. The
    // default shown for --aa is not consulted; without the switch the quality alone decides.
    edge = r.config.quality == "high";
    if (r.IsGiven("aa")) {
        std::string aa = r.Lower("aa");
        if (aa == "edge") edge = true;
        else if (aa == "off") edge = false;
        else Refuse("--aa must be off or edge");
    }
    InfoF("edge AA: %s", {BoolToStr(edge)});
}

// The car drawing's settings, their aliases taken.
void ReadLight(tSettingReader& r) {
    std::string error;
    // The parser of the mode supplies the refusal's text itself, and the shadow and wheel readers
    // work the same way.
    if (!ParseLightMode(r.Lower("light"), r.handed.display.cars.light, error)) Refuse(error);
}

void ReadShadow(tSettingReader& r) {
    std::string error;
    if (!ParseShadowMode(r.Lower("shadow"), r.handed.display.cars.shadow, error)) Refuse(error);
}

void ReadWheels(tSettingReader& r) {
    std::string error;
    if (!ParseWheelQuality(r.Lower("wheels"), r.handed.display.cars.wheels, error)) Refuse(error);
}

// Tyre stains unless "off"; the body stains as the stain detail says.
void ReadStains(tSettingReader& r) {
    tDisplaySettings& d = r.handed.display;
    // Any word other than "off" counts as on here, without a refusal.
    d.cars.tyres = r.Lower("stains") != "off";
    // Copies the detail ReadStainDetail settled on, another value that must be there before the
    // display rows are read.
    d.bodyStains = r.config.stainDetail;
}

void ReadOilStain(tSettingReader& r) {
    // ParseStain writes nothing on failure, so the stain keeps its former value when this refuses.
    if (!ParseStain(r.Text("oilstain"), r.handed.display.oilStain))
        Refuse("--oilstain must be height:reach:rate:falloff:RRGGBB");
}

void ReadMudStain(tSettingReader& r) {
    if (!ParseStain(r.Text("mudstain"), r.handed.display.mudStain))
        Refuse("--mudstain must be height:reach:rate:falloff:RRGGBB");
}

constexpr tSettingRow kDisplayRows[] = {
    R::Section("Display"),
    R::Text("aa", "off | edge: car outline smoothing (high quality defaults to edge)", "off").Custom(ReadEdgeAA),
    R::Text("light", "off | ao | flat | smooth: how the cars are lit", "flat").Custom(ReadLight),
    R::Text("shadow", "off | low | soft: car shadows", "low").Custom(ReadShadow),
    R::Text("wheels", "low | medium | high: every wheel drawn from views baked before the race; every wheel drawn from its model; or as medium, with the player's tyres their own voxels at twice the detail, stained by what they roll through", "medium").Custom(ReadWheels),
    R::Text("stains", "on | off: tyres stained by the mud or oil they roll through, at high wheels", "on").Custom(ReadStains),
    R::Text("oilstain", "test: height:reach:rate:falloff:RRGGBB: how oil lands on a car (rows up, voxels along from a wheel, voxels a wheel lays a look in 256ths, 1 for fewer higher up, colour)", "").DefaultBy(OilStainDefault).Custom(ReadOilStain),
    R::Text("mudstain", "test: height:reach:rate:falloff:RRGGBB: how mud lands on a car, as --oilstain", "").DefaultBy(MudStainDefault).Custom(ReadMudStain),
    R::Text("mixer", "auto | mmx | 486: which code the sound mixer runs, the same sound either way; auto times the two once on this machine and keeps the faster", "auto").Choice(&tDisplaySettings::mixer, "auto|mmx|486"),
    R::Text("mixer-timed", "the code --mixer=auto chose: written by the game", "").DefaultHidden().Into(&tDisplaySettings::mixerTimed),
    R::Text("mixer-machine", "the machine --mixer=auto was timed on: written by the game", "").DefaultHidden().Into(&tDisplaySettings::mixerMachine),
};

}  // namespace

void DeclareGameSwitches(tArgParser& p) {
    DeclareSettingRows(p, kGameRows);
    // The parser gets the same table of old names that the file upgrades work from, so an old name
    // needs only one entry.
    p.AddLegacy(LegacyTable());
}

void DeclareDisplaySwitches(tArgParser& p) { DeclareSettingRows(p, kDisplayRows); }

// Writes straight into the global structs. When a row refuses its value, the rows before it have
// already been stored, and the next pass through ApplySettings stores them again.
void ReadSettings(const tArgParser& parser) {
    tSettingReader r(parser, QuorvexConfig, HandedSettings);
    ReadSettingRows(r, kGameRows);
    CheckAcross(r);
}

// Call after ReadSettings: the edge smoothing looks at the quality and the body stains at the
// stain detail.
void ReadDisplaySettings(const tArgParser& parser) {
    tSettingReader r(parser, QuorvexConfig, HandedSettings);
    ReadSettingRows(r, kDisplayRows);
}

// Runs a reader until it goes through. Each refused value that a settings file gave is taken out
// of the parser, and the whole reader starts over with the default in its place, so several bad
// lines cost one pass and one warning each. A reader must therefore give the same result when it
// is run again.
void ApplySettings(tArgParser& parser, void (*reader)(const tArgParser&)) {
    for (;;) {
        try {
            reader(parser);
            return;
        } catch (const tGeneralError& e) {
            const std::string& text = e.Message();
            std::string place;
            if (StartsWith(text, "--")) {
                // The switch's name ends at the first space or colon: "--bpp must be" gives bpp
                // and "--aiskills: ..." gives aiskills. A refusal that does not begin with
                // "--name" cannot be tied to a file and stops the start.
                size_t end = text.find_first_of(" :", 2);
                place = parser.TakeConfigValue(text.substr(2, end == std::string::npos ? std::string::npos : end - 2));
            }
            // From the command line or the environment: the user's mistake stops the start.
            if (place.empty()) RaiseUserError(text);
            Warn("settings: " + place + ": " + text + ", so its default");
        }
    }
}

// ---- what a race straight from the start needs ----

namespace {

// " (res= at config.ini line 2)" when a settings file gave the switch, else "".
std::string FilePlace(const tArgParser& parser, const char* name) {
    std::string place = parser.ConfigPlace(name);
    return place.empty() ? std::string() : Format(" (%s= at %s)", {name, place});
}

// The full DOS path of a folder, even of one that is not there.
std::string FullPath(const std::string& folder) {
    std::string full;
    if (pc::dos::TrueName(folder, full) == pc::dos::errNone) return full;
    // Relative means no leading backslash and no drive colon. Such a folder is put behind the
    // current one when the first call fails: "res" in C:\GAME reads C:\GAME\res. Otherwise the
    // text comes back as given, so the message still names something.
    bool relative = !folder.empty() && folder[0] != '\\' && (folder.size() < 2 || folder[1] != ':');
    if (relative && pc::dos::TrueName(".", full) == pc::dos::errNone)
        return full + (full.empty() || full.back() == '\\' ? "" : "\\") + folder;
    return folder;
}

// The tracks of the asset folder, by name.
std::string TrackNames() {
    tStrings names;
    for (const std::string& file : ListFiles(ResPath("tracks\\*.lvl"))) names.push_back(RemoveFileExt(file));
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    // An empty folder gives the word "none", which keeps the sentence in CheckRaceAssets readable.
    return list.empty() ? std::string("none") : list;
}

}  // namespace

// One file stands for the whole folder: if it is there the assets are taken as present. The
// settings must have been read, since the path is built on the stored prefix.
void CheckAssetFolder(const tArgParser& parser) {
    const tQuorvexConfig& c = QuorvexConfig;
    const char* const marker = "data\\cars.dat";
    if (!FileExists(ResPath(marker))) {
        // Takes off the backslash ReadAssetFolder added; an empty prefix is the current folder and
        // is shown as a dot.
        std::string folder = c.assetPrefix.empty() ? "." : c.assetPrefix.substr(0, c.assetPrefix.size() - 1);
        RaiseUserErrorF("cannot find the game's assets: no %s in %s%s; start quorvex from build/, where the build "
                        "makes them, or name their folder with --res",
                        {marker, FullPath(folder), FilePlace(parser, "res")});
    }
}

void CheckRaceAssets(const tArgParser& parser) {
    const tQuorvexConfig& c = QuorvexConfig;
    // The folder comes first, or a wrong --res would be reported as a track that does not exist.
    CheckAssetFolder(parser);
    // The track is looked up in the tracks folder by its plain name.
    const char* given = !parser.GetString("race").empty() ? "race" : "track";
    std::string level;
    // The join has to succeed before the file is looked for. The message names the switch the
    // track came from, --race or --track, and lists the tracks there are.
    if (!pc::dos::JoinConfined(ResPath("tracks"), c.track + ".lvl", level) || !FileExists(level))
        RaiseUserErrorF("--%s: no track \"%s\"%s; the tracks are %s",
                        {given, c.track, FilePlace(parser, given), TrackNames()});
}

// ---- folders and derived values ----

std::string ResPath(const std::string& name) { return QuorvexConfig.assetPrefix + name; }

// Decibels to an amplitude factor: 0 gives 1, 6 gives about 2, -30 about 0.03. Only exactly -99,
// which LevelOf returns for "off", is full silence.
float DbFactor(int32_t db) { return db == -99 ? 0.0f : static_cast<float>(std::pow(10.0, db / 20.0)); }
// Factors multiply where decibels would add: a master of -3 and effects of -6 give 0.71 x 0.50,
// about 0.35, which is -9 dB. If either one is off the product is 0.
float SfxGain() { return DbFactor(QuorvexConfig.masterDb) * DbFactor(QuorvexConfig.sfxDb); }
float EngineGain() { return DbFactor(QuorvexConfig.masterDb) * DbFactor(QuorvexConfig.engineDb); }
// The music has a fixed 0.6 on top of the two levels, so at musicdb 0 it plays at 0.6 and at -3 at
// about 0.42.
float MusicGain() { return DbFactor(QuorvexConfig.masterDb) * 0.6f * DbFactor(QuorvexConfig.musicDb); }

// Zero is no animation and the larger number is the slower one; a text that is neither "off" nor
// "slow" counts as fast.
float MenuAnimPace() {
    if (QuorvexConfig.menuAnim == "off") return 0.0f;
    if (QuorvexConfig.menuAnim == "slow") return 1.6f;
    return 1.0f;
}

// Splits the stored text on each call. The stored side was lowered when it was read, so lowering
// the asked word is enough for a match.
bool ReplayWithout(const std::string& what) {
    for (const std::string& item : ListItems(QuorvexConfig.replayWithout))
        if (item == LowerCase(what)) return true;
    return false;
}

bool IsStockHandling() {
    const tQuorvexConfig& c = QuorvexConfig;
    // The floats are compared exactly, so these literals must stay the same as the stock values;
    // if one of those is retuned, change it here as well.
    return c.heatGripOn && c.slipCurveOn && c.slideGrip == 0.4f && c.gripHold == 0.15f && c.rocket == 0.7f;
}

// ---- settings files ----

namespace {

// The key of a setting line (trimmed, lower case), or "" for blank, comment and other lines.
std::string LineKey(const std::string& line) {
    // " FpsCap = 60" gives "fpscap". Callers take an empty key as a line to leave alone, which is
    // how comments and blank lines get through the upgrades.
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') return std::string();
    std::string key, value;
    if (!SplitAt(t, '=', key, value)) return std::string();
    return LowerCase(Trim(key));
}

// The value keeps its case, unlike the key, so callers that compare words lower it themselves.
// Meant for a line that LineKey found a key in.
std::string LineValue(const std::string& line) {
    std::string key, value;
    SplitAt(Trim(line), '=', key, value);
    return Trim(value);
}

// The key has to be in lower case, since that is how LineKey returns it.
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
        // Both ends are included. A line without a key skips the search and is kept.
        for (size_t i = first; i <= last && !key.empty(); i++) {
            const std::string& old = table[i].oldName;
            // An old name ending in * stands for every key that begins with the part before it.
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
        // An entry without a new name keeps the old key and may change only the value.
        std::string newKey = match->newName.empty() ? key : match->newName;
        std::string newValue = match->action == laConvert ? match->convert(value) : value;
        if (newValue.empty()) continue;  // the conversion drops it
        // Nothing changed, so the line is kept as it was written, spacing and capitals included.
        if (newKey == key && newValue == value) {
            out.push_back(line);
            continue;
        }
        // A file that already has the new key keeps that line, and the old one is dropped: with
        // musicdb=-3 present, music=50 disappears. Without it, music=60 becomes musicdb=0.
        if (HasKeyLine(lines, newKey)) continue;
        out.push_back(newKey + "=" + newValue);
    }
    return out;
}

// Entries aiband to engine of the legacy table.
tSaveLines ConfigStep1To2(const tSaveLines& lines) { return ApplyLegacyEntries(lines, 0, 29); }

tSaveLines ConfigStep2To3(const tSaveLines& lines) {
    // Entries highres to carstains of the legacy table.
    tSaveLines out = ApplyLegacyEntries(lines, 30, 34);
    bool high = false;
    for (const std::string& l : out)
        if (LineKey(l) == "quality") high = LowerCase(LineValue(l)) == "high";
    // The quality is searched for in full before any wheels line is touched, because it may stand
    // below it. With several quality lines the last one counts.
    if (!high) return out;
    // Only a wheels line that is there is rewritten; "low" and "high" are kept, and a file without
    // the line gets none.
    for (std::string& l : out)
        if (LineKey(l) == "wheels" && OneOf(LowerCase(LineValue(l)), {"auto", "medium"})) l = "wheels=high";
    return out;
}

// Rewrites just the two old answers; a line that already has one of the newer words, or anything
// else, is kept as it is.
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

void AttachSettingsSteps(tSaveFile* file, bool prefs) {
    // A file that already has its steps is skipped. RegisterSettingsFiles runs at the start of
    // several functions here, and without this test each call would add the same steps again.
    if (!file || !file->upgrades.empty()) return;
    if (prefs) {
        file->AddUpgrade(1, 2, RepairHeaderLines);
        // The player's file has no older formats to tell apart, so its guess is 1 and the header
        // repair is its one step.
        file->formatGuess = [](const std::string&) { return 1; };
        return;
    }
    file->AddUpgrade(1, 2, ConfigStep1To2);
    file->AddUpgrade(2, 3, ConfigStep2To3);
    file->AddUpgrade(3, 4, ConfigStep3To4);
    // This step has no function of its own: the format number moves on and the lines need no
    // rewriting.
    file->AddUpgrade(4, 5);
    file->AddUpgrade(5, 6, RepairHeaderLines);
    // Tells the format of a config from the game version in its old header.
    file->formatGuess = ConfigFormatGuess;
}

// The three settings files in the order they are layered in.
std::vector<tSaveFile*> SettingsFiles() {
    // A file that was not registered is null and is left out, so callers need no test of their
    // own.
    const tGameSaves& g = GameSaves();
    std::vector<tSaveFile*> out;
    for (tSaveFile* f : {g.localConfig, g.config, g.prefs})
        if (f) out.push_back(f);
    return out;
}

}  // namespace

// Dotted version texts; false when a part is not a number.
bool VersionParts(const std::string& text, tInt32s& parts) {
    // "0.9.11" gives 0, 9, 11. An empty part, as in "0..9", and a signed one are refused; the sign
    // needs its own test because ParseWhole would accept it. On failure the parts read so far stay
    // in the list.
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

// Compares part by part as numbers, so 0.9.16 is above 0.9.9, which a text compare would get
// wrong. A missing part counts as 0, which makes 0.9 equal to 0.9.0.
int CompareVersions(const tInt32s& a, const tInt32s& b) {
    for (size_t i = 0; i < a.size() || i < b.size(); i++) {
        int32_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

int32_t ConfigFormatGuess(const std::string& contents) {
    std::string version = OldHeaderText(kSaveGameName, SplitSaveLines(contents));
    // No version in an old header means the oldest format, so all the steps are run.
    if (version.empty()) return 1;
    tInt32s file;
    // A version text that cannot be read gives -1 rather than a guess at some format.
    if (!VersionParts(version, file)) return -1;
    struct tStep {
        const char* after;
        int32_t format;
    };
    // Newest first, as the first match wins, and a version must be past the one named. A file of
    // 0.9.15 is not above 0.9.16 or 0.9.15 but is above 0.9.11, so it has format 2; one of 0.9.16
    // has format 3.
    static const tStep kSteps[] = {{"0.11.0", 5}, {"0.9.16", 4}, {"0.9.15", 3}, {"0.9.11", 2}, {"0.9.10", 1}};
    for (const tStep& s : kSteps) {
        tInt32s v;
        VersionParts(s.after, v);
        if (CompareVersions(file, v) > 0) return s.format;
    }
    return 1;
}

void RegisterSettingsFiles() {
    // The saves are registered first, since the file pointers used below come from there.
    RegisterSaves();
    const tGameSaves& g = GameSaves();
    AttachSettingsSteps(g.config, false);
    // The local config goes through the same steps as the main one.
    AttachSettingsSteps(g.localConfig, false);
    AttachSettingsSteps(g.prefs, true);
}

// Loading already runs a file's upgrade steps on its lines; this writes the result back, so that
// the work is not repeated at each start. Files that did not load or needed no step are not
// written.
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

// Takes the player's keys out of the config and puts them in the player's file, where their values
// replace any already there. Once the config holds none of those keys, a further call changes
// nothing.
void MovePlayerKeys() {
    RegisterSettingsFiles();
    const tGameSaves& g = GameSaves();
    tSaveLines config, prefs;
    if (SaveFiles().LoadLines(*g.config, config) != slLoaded) return;
    uint8_t prefsStatus = SaveFiles().LoadLines(*g.prefs, prefs);
    // A player's file that was put aside or is of a newer format must not be written over, so the
    // config keeps its keys for now. A file that merely does not exist goes on with no lines.
    if (prefsStatus == slPutAside || prefsStatus == slNewer) return;

    tSaveLines newConfig, newPrefs = prefs;
    for (const std::string& l : config)
        if (!IsPlayerKey(LineKey(l))) newConfig.push_back(l);
    // No player's key was found, so neither file is written.
    if (newConfig == config) return;
    for (const char* key : kPlayerKeys) {
        // With a key given twice in the config the last line is the one moved, and it replaces the
        // last such line in the player's file.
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
    // The player's file is saved before the config loses the keys. If this save or the next one
    // fails, the settings are still in the config, and the next call tries the move again.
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

// Hands the parser the lines of each file that loaded, in the order local config, config, player's
// file. Call it before the settings are read, and after the upgrades if those should count in the
// file on disk.
void AddSettingsSources(tArgParser& parser) {
    RegisterSettingsFiles();
    for (tSaveFile* f : SettingsFiles()) {
        tSaveLines lines;
        if (SaveFiles().LoadLines(*f, lines) == slLoaded) parser.AddConfigSource(f->path, lines, 2);
    }
}

// Writes several settings at once, each to the file its key belongs in. The two lists go by
// position, and a key without a value is ignored. False means that at least one file could not be
// written; the other may have been.
bool WriteSettingLine(const tStrings& keys, const tStrings& values) {
    RegisterSettingsFiles();
    std::string dir = SaveDir();
    if (!dir.empty()) {
        // Takes the last character, the separator, off the folder's path before testing for it and
        // making it.
        std::string folder = dir.substr(0, dir.size() - 1);
        if (!DirectoryExists(folder)) ForceFolder(folder);
    }
    const tGameSaves& g = GameSaves();
    bool ok = true;
    // One pass for each file, so a file is loaded and saved once however many of the keys are its
    // own: "name" and "bpp" together take one save of the player's file and one of the config.
    for (bool toPrefs : {true, false}) {
        tStrings k, v;
        for (size_t i = 0; i < keys.size() && i < values.size(); i++)
            if (IsPlayerKey(keys[i]) == toPrefs) {
                k.push_back(LowerCase(Trim(keys[i])));
                v.push_back(values[i]);
            }
        // A file that none of the keys belongs to is not opened.
        if (k.empty()) continue;
        tSaveFile& file = toPrefs ? *g.prefs : *g.config;
        tSaveLines lines;
        uint8_t status = SaveFiles().LoadLines(file, lines);
        // A file in either state keeps its contents; the failure is noted and the pass for the
        // other file still runs.
        if (status == slPutAside || status == slNewer) {
            ok = false;
            continue;
        }
        for (size_t i = 0; i < k.size(); i++) {
            bool found = false;
            // Each line with the key is rewritten, duplicates too, so it does not matter which of
            // them a reader takes. A key not found is added at the end, and the other lines keep
            // their order and text.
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

// The one-setting form; the result has the same meaning as for a list.
bool SaveSetting(const std::string& key, const std::string& value) { return WriteSettingLine({key}, {value}); }
