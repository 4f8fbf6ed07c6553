/*
 * Holds one player's record in memory and moves it to and from a sectioned text file. ReadProfile
 * sends the player section through ParseLine and ApplyKey and keeps the lines outside it raw in
 * gOther; WriteProfile rebuilds the section from the fields and appends those lines. Some changes
 * are saved at once, others only set gChanged and wait for the next save or for the exit procedure
 * that InitProfile registers. An empty name means there is no profile.
 */
#include "game/shell/qvprofile.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "game/content/qvpackage.h"
#include "game/content/qvsecrets.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvsaves.h"
#include "platform/pc/runtime.h"

namespace {

tProfile gProfile;
tStrings gOther;
// Changes are waiting for a save. A failed write leaves it set, so the exit procedure tries again.
bool gChanged = false;
// Kept outside tProfile because it is not written to the file: it lasts for the run, through
// ReadProfile and StartOverProfile, until ClearProfile.
bool gRoundOneByCode = false;

// Codes of earlier games that later ones renamed: the old word and the code that replaced it.
struct tOldCode {
    const char* word;
    int32_t code;
};
const tOldCode kOldCodes[2] = {{"postie", 4}, {"copper", 5}};

const char* const kLicences[4] = {"", "AMATEUR", "PRO", "ROCKSTAR"};

// Registration comes first so that the upgrade steps are in place before the file is loaded or
// saved.
tSaveFile* File() {
    RegisterProfileFile();
    return GameSaves().profile;
}

// A whole number of the file; anything else, or a negative one, is 0.
int32_t Whole(const std::string& s) {
    // Ten digits are enough for INT32_MAX and cannot overflow the 64-bit sum; 2147483648 passes
    // this test and becomes 0 at the end.
    if (s.empty() || s.size() > 10) return 0;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}

// Unlike Whole, this tells a bad number from a real 0, and it leaves `out` untouched on failure.
// 4294967295 is accepted, 4294967296 refused.
bool Unsigned(const std::string& s, uint32_t& out) {
    if (s.empty() || s.size() > 10) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > UINT32_MAX) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Hexadecimal of up to 8 digits; empty or invalid is 0.
uint32_t Hex(const std::string& s) {
    // Eight digits fill 32 bits exactly, so the sum below cannot overflow.
    if (s.empty() || s.size() > 8) return 0;
    uint32_t v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return 0;
        v = v * 16 + uint32_t(d);
    }
    return v;
}

}  // namespace

bool HasWord(const std::string& words, const std::string& w) {
    for (const std::string& x : SplitWords(words))
        if (x == w) return true;
    return false;
}

namespace {

// Adds a word to a blank-separated list unless it is one of its words already.
void AddWord(std::string& words, const std::string& w) {
    if (HasWord(words, w)) return;
    // Trim removes the leading blank that an empty list would leave.
    words = Trim(words + " " + w);
}

// A line of the file: its section change, or its key and value (both trimmed, the key in lower
// case; a line without "=" has neither).
struct tProfileLine {
    bool comment = false, section = false;
    std::string name, key, value;
};

tProfileLine ParseLine(const std::string& raw) {
    tProfileLine l;
    std::string t = Trim(raw);
    if (t.empty() || t[0] == '#' || t[0] == ';') {
        l.comment = true;
    } else if (t[0] == '[') {
        l.section = true;
        // Drops the first and last characters: "[player]" has 8, so 6 are taken from index 1. A
        // lone "[" would make the length wrap, hence the size test.
        l.name = t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string();
    } else {
        std::string k, v;
        if (SplitAt(t, '=', k, v)) {
            l.key = LowerCase(Trim(k));
            l.value = Trim(v);
        }
    }
    return l;
}

// Keeps one entry per car. Stock scheme 0 is what ProfilePaintFor answers for a car without an
// entry, so choosing it removes the entry instead of storing it.
void StorePaint(const tPlayerPaint& p) {
    auto at = std::find_if(gProfile.paint.begin(), gProfile.paint.end(), [&](const tPlayerPaint& e) { return e.car == p.car; });
    if (!p.custom && p.scheme == 0) {
        if (at != gProfile.paint.end()) gProfile.paint.erase(at);
        return;
    }
    if (at != gProfile.paint.end()) *at = p;
    else gProfile.paint.push_back(p);
}

// The list stays sorted by round, then race, with one entry per pair. With 1/2 and 2/1 stored, a
// win at 1/3 stops at 2/1 and goes in before it, while another 1/2 replaces the old one.
void StoreLastWin(const tLastWin& w) {
    auto at = std::find_if(gProfile.lastwin.begin(), gProfile.lastwin.end(), [&](const tLastWin& e) {
        return e.round > w.round || (e.round == w.round && e.race >= w.race);
    });
    if (at != gProfile.lastwin.end() && at->round == w.round && at->race == w.race) *at = w;
    else gProfile.lastwin.insert(at, w);
}

void ReadRecords(const std::string& value) {
    gProfile.records.clear();
    for (const std::string& word : SplitWords(value)) {
        size_t a = word.find(':');
        // A missing colon carries npos through to c, so the one test below covers all three.
        // "abc:1:65000:00000010" splits into key abc, kind 1, time 65000 and code 16.
        size_t b = a == std::string::npos ? a : word.find(':', a + 1);
        size_t c = b == std::string::npos ? b : word.find(':', b + 1);
        if (c == std::string::npos) continue;
        tProfileRecord r;
        r.key = word.substr(0, a);
        std::string code = word.substr(c + 1);
        // A record needs a key, a code text and a valid time; a malformed kind or code merely
        // reads as 0.
        if (r.key.empty() || code.empty() || !Unsigned(word.substr(b + 1, c - b - 1), r.time)) continue;
        r.kind = Whole(word.substr(a + 1, b - a - 1));
        r.code = Hex(code);
        gProfile.records.push_back(r);
    }
}

void ReadLastWin(const std::string& value) {
    tLastWin w;
    for (const std::string& word : SplitWords(value)) {
        std::string field, v;
        if (!SplitAt(word, ':', field, v)) continue;
        if (field == "round") w.round = Whole(v);
        else if (field == "race") w.race = Whole(v);
        else if (field == "specials") w.specials = Whole(v);
        else if (field == "try") w.tries = Whole(v);
        else if (field == "licence") w.licence = Whole(v);
        else if (field == "track") w.track = v;
        else if (field == "car") w.car = v;
        else if (field == "ms") {
            if (!Unsigned(v, w.ms)) w.ms = 0;
        } else if (field == "when") w.when = Hex(v);
    }
    // Round and race are the sort key. Whole gives 0 for missing or malformed text, so a line
    // without both is dropped.
    if (w.round > 0 && w.race > 0) StoreLastWin(w);
}

void ReadPaint(const std::string& value) {
    tStrings words = SplitWords(value);
    // The car comes first and has no colon; a colon here means the line lacks its car.
    if (words.empty() || words[0].find(':') != std::string::npos) return;
    tPlayerPaint p;
    p.car = words[0];
    bool valid[3] = {}, scheme = false;
    for (size_t i = 1; i < words.size(); i++) {
        std::string field, v;
        if (!SplitAt(words[i], ':', field, v)) continue;
        if (field == "main") valid[0] = HexToRGBA(v, p.main);
        else if (field == "second") valid[1] = HexToRGBA(v, p.second);
        else if (field == "trim") valid[2] = HexToRGBA(v, p.trim);
        else if (field == "scheme") {
            // Whole is never negative, so the result is 0 to 2: "scheme:7" becomes 2.
            p.scheme = std::min(Whole(v), 2);
            scheme = true;
        }
    }
    // Three valid colours win over a scheme. If one is missing or malformed, the scheme counts
    // when given; otherwise the line is ignored and the car keeps what it had.
    if (valid[0] && valid[1] && valid[2]) {
        p.custom = true;
        p.scheme = 0;
    } else if (!scheme) {
        return;
    }
    StorePaint(p);
}

// Tells an absent key from one whose value is 0, which the field alone cannot show.
struct tSeenKeys {
    bool records = false, round = false, furthest = false;
};

// An unknown key is ignored, and because saving rebuilds the section from the fields, it is gone
// after the next save. lastwin and paint lines may repeat and add up, while a second records line
// replaces the first.
void ApplyKey(const std::string& key, const std::string& value, tSeenKeys& seen) {
    tProfile& p = gProfile;
    if (key == "name") p.name = value.substr(0, kProfileNameMax);
    else if (key == "portrait") p.portrait = value;
    else if (key == "open") p.open = value;
    else if (key == "secrets") p.secrets = value;
    else if (key == "hintsseen") p.hintsseen = value;
    else if (key == "seen") p.seen = value;
    else if (key == "car") p.car = value;
    else if (key == "races") p.races = Whole(value);
    else if (key == "wins") p.wins = Whole(value);
    else if (key == "rounds") p.rounds = Whole(value);
    else if (key == "roundwins") p.roundwins = Whole(value);
    else if (key == "best") p.best = Whole(value);
    else if (key == "perfects") p.perfects = Whole(value);
    else if (key == "round") {
        p.round = Whole(value);
        seen.round = true;
    } else if (key == "furthest") {
        p.furthest = Whole(value);
        seen.furthest = true;
    } else if (key == "given") p.given = Hex(value);
    else if (key == "records") {
        ReadRecords(value);
        seen.records = true;
    } else if (key == "lastwin") ReadLastWin(value);
    else if (key == "paint") ReadPaint(value);
}

// The codes of earlier games brought up to the ones that took their place.
std::string CurrentCodes(const std::string& secrets) {
    std::string out;
    for (std::string w : SplitWords(secrets)) {
        for (const tOldCode& old : kOldCodes)
            if (w == old.word) w = SecretCode(old.code).code;
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

// Without a player section only the other lines are written. If there are none either, the file is
// deleted rather than left empty.
bool WriteProfile(bool withPlayer) {
    tStrings lines;
    if (withPlayer) lines = ProfileSectionLines();
    lines.insert(lines.end(), gOther.begin(), gOther.end());
    bool ok = lines.empty() ? SaveFiles().Delete(*File()) : SaveFiles().SaveLines(*File(), lines);
    if (ok) gChanged = false;
    else if (gChanged) Warn("profile: not saved; its changes are kept for the next save");
    return ok;
}

// Paints and codes can be changed in memory without a profile; just the save is skipped.
void SaveIfProfile() {
    if (HasProfile()) SaveProfile();
}

bool TrackOfRoundOne(const std::string& track) {
    const std::vector<std::string>& one = RoundTracks(1);
    return std::find(one.begin(), one.end(), track) != one.end();
}

}  // namespace

const tProfile& Profile() { return gProfile; }

void RegisterProfileFile() {
    RegisterSaves();
    tSaveFile* f = GameSaves().profile;
    // A non-empty upgrade list shows that the steps were added before; adding them again would
    // double them.
    if (!f || !f->upgrades.empty()) return;
    f->AddUpgrade(1, 2);
    f->AddUpgrade(2, 3, ProfileStep2To3);
    for (int32_t v = 3; v < 7; v++) f->AddUpgrade(v, v + 1);
    f->AddUpgrade(7, 8, RepairHeaderLines);
    // With kProfileFormat at 11 this adds 8 to 9, 9 to 10 and 10 to 11. Raising the constant
    // extends the chain by itself, but a step that must convert data needs its own function.
    for (int32_t v = 8; v < kProfileFormat; v++) f->AddUpgrade(v, v + 1);
    f->formatGuess = ProfileFormatGuess;
}

int32_t ProfileFormatGuess(const std::string& contents) {
    std::string version = OldHeaderText(kSaveGameName, SplitSaveLines(contents));
    tInt32s file;
    if (version.empty() || !VersionParts(version, file)) return 1;
    struct tRow {
        const char* version;
        int32_t format;
    };
    // The rows must run from newest to oldest, since the first one not above the file's version
    // wins. Version 0.9.13 passes over three rows and gives 4; 0.12.0 would stop at the first and
    // give 7.
    static const tRow kRows[] = {{"0.11.0", 7}, {"0.10.0", 6}, {"0.9.14", 5}, {"0.9.13", 4},
                                 {"0.9.12", 3}, {"0.9.11", 2}, {"0.9.10", 1}};
    for (const tRow& r : kRows) {
        tInt32s v;
        VersionParts(r.version, v);
        if (CompareVersions(v, file) <= 0) return r.format;
    }
    return 1;
}

tSaveLines ProfileStep2To3(const tSaveLines& lines) {
    std::string section;
    int32_t nameLine = -1;
    std::string name;
    bool secrets = false;
    for (size_t i = 0; i < lines.size(); i++) {
        tProfileLine l = ParseLine(lines[i]);
        if (l.section) section = l.name;
        if (section != "player" || l.section || l.comment) continue;
        if (l.key == "secrets") secrets = true;
        if (l.key == "name" && nameLine < 0) {
            nameLine = static_cast<int32_t>(i);
            name = LowerCase(Trim(l.value));
        }
    }
    const std::string code = SecretCode(3).code;
    // A secrets line, even an empty one, leaves the file as it is. The name was put in lower case,
    // so it matches only a code that is itself in lower case.
    if (secrets || nameLine < 0 || name != code) return lines;
    tSaveLines out = lines;
    // Directly after the name line, which keeps the new key inside the player section.
    out.insert(out.begin() + nameLine + 1, "secrets = " + code);
    return out;
}

void ReadProfile() {
    gChanged = false;
    // Cleared before loading, so a file that does not load leaves no profile instead of the
    // previous one.
    gProfile = tProfile();
    gOther.clear();
    tSaveLines lines;
    if (SaveFiles().LoadLines(*File(), lines) != slLoaded) return;
    std::string section;
    tSeenKeys seen;
    for (const std::string& raw : lines) {
        tProfileLine l = ParseLine(raw);
        if (l.section) section = l.name;
        if (section != "player") {
            gOther.push_back(raw);
            continue;
        }
        if (l.section || l.comment) continue;
        ApplyKey(l.key, l.value, seen);
    }
    // A profile without a records line waits for TakeRecordsFromScoreBoard. An empty records line
    // counts as seen and does not wait.
    gProfile.recordsPending = HasProfile() && !seen.records;
    // Without a stored round, a won round still proves that round 1 was passed: the player stands
    // at round 2 with furthest 1.
    if (!seen.round && gProfile.roundwins > 0) gProfile.round = 2;
    if (!seen.furthest && gProfile.roundwins > 0) gProfile.furthest = 1;
    gProfile.secrets = CurrentCodes(gProfile.secrets);
    if (HasProfile()) InfoF("profile: %s (%s)", {gProfile.name, gProfile.portrait});
}

void TakeRecordsFromScoreBoard(const tProfileScoreTable& table) {
    if (!gProfile.recordsPending) return;
    gProfile.records.clear();
    // The table keeps a driver's name in 11 characters.
    std::string me = LowerCase(gProfile.name.substr(0, 11));
    // Takes at most one record from each group, the first row under the player's name, so the rows
    // must come best first for it to be the best.
    for (const tProfileScoreGroup& g : table)
        for (const tProfileScoreRow& r : g.rows) {
            if (r.text.empty() || LowerCase(r.driver) != me) continue;
            gProfile.records.push_back(tProfileRecord{g.key, g.kind, r.time, r.code});
            break;
        }
    // Has to be cleared before the save, because ProfileSectionLines leaves the records line out
    // while it is set.
    gProfile.recordsPending = false;
    SaveProfile();
    InfoF("profile: %d records taken from the score board", {static_cast<int32_t>(gProfile.records.size())});
}

tStrings ProfileSectionLines() {
    const tProfile& p = gProfile;
    tStrings l = {"[player]"};
    auto put = [&](const char* key, const std::string& value) { l.push_back(std::string(key) + " = " + value); };
    put("name", p.name);
    put("portrait", p.portrait);
    put("races", IntToStr(p.races));
    put("wins", IntToStr(p.wins));
    put("rounds", IntToStr(p.rounds));
    put("roundwins", IntToStr(p.roundwins));
    put("round", IntToStr(p.round));
    put("furthest", IntToStr(p.furthest));
    put("best", IntToStr(p.best));
    put("open", p.open);
    put("secrets", p.secrets);
    put("hintsseen", p.hintsseen);
    put("perfects", IntToStr(p.perfects));
    put("given", HexStr(p.given, 8));
    put("seen", p.seen);
    put("car", p.car);
    // Leaving the line out while pending makes the next ReadProfile wait for the score board
    // again; an empty line would end the wait.
    if (!p.recordsPending) {
        std::string words;
        for (const tProfileRecord& r : p.records)
            words += (words.empty() ? "" : " ") + r.key + ":" + IntToStr(r.kind) + ":" + IntToStr(r.time) + ":" + HexStr(r.code, 8);
        put("records", words);
    }
    for (const tLastWin& w : p.lastwin) put("lastwin", LastWinText(w));
    for (const tPlayerPaint& paint : p.paint) put("paint", PaintText(paint));
    // Separates the section from the lines that follow. ReadProfile skips it as part of the player
    // section, so blank lines do not pile up from save to save.
    l.push_back("");
    return l;
}

std::string PaintText(const tPlayerPaint& p) {
    if (p.custom)
        return p.car + " main:" + RGBAToHex(p.main) + " second:" + RGBAToHex(p.second) + " trim:" + RGBAToHex(p.trim);
    return p.car + " scheme:" + IntToStr(p.scheme);
}

// The field names must stay those ReadLastWin tests for, such as "try" for tries. Blanks separate
// the fields, so a track or car containing one would be cut short on reading.
std::string LastWinText(const tLastWin& w) {
    return Format("round:%d race:%d track:%s car:%s ms:", {w.round, w.race, w.track, w.car}) + IntToStr(w.ms) +
           Format(" specials:%d try:%d licence:%d when:", {w.specials, w.tries, w.licence}) + HexStr(w.when, 8);
}

bool SaveProfile() {
    bool ok = WriteProfile(HasProfile());
    if (ok) InfoF("profile: saved %s (%s)", {gProfile.name, gProfile.portrait});
    return ok;
}

void SaveProfileIfOpen() {
    // CountProfileRace and SetLastWin set gChanged even without a profile, hence the second test.
    if (gChanged && HasProfile()) SaveProfile();
}

bool ProfileChanged() { return gChanged; }
const tStrings& ProfileOtherLines() { return gOther; }

// Replaces all the other lines at once. With a profile they follow the player section, so they
// must open with a section header of their own, or ReadProfile takes them for player keys.
bool ProfileLines(const tStrings& lines) {
    gOther = lines;
    return WriteProfile(HasProfile());
}

void StartOverProfile() {
    gChanged = false;
    gProfile = tProfile();
    // The other sections go too; left in memory, they would return to the file with the next save.
    gOther.clear();
    QuorvexConfig.name = "Racer";
    SaveFiles().Delete(*File());
    Info("profile: started over");
}

bool HasProfile() { return !gProfile.name.empty(); }
std::string PlayerName() { return HasProfile() ? gProfile.name : std::string("Racer"); }

int32_t ProfileCurrentRound() {
    // A stored round that has no tracks counts as round 1.
    if (HasProfile() && !RoundTracks(gProfile.round).empty()) return gProfile.round;
    return 1;
}

std::string ProfileRoundFirstTrack() {
    const std::vector<std::string>& tracks = RoundTracks(ProfileCurrentRound());
    return tracks.empty() ? std::string() : tracks[0];
}

// Furthest 0, 1 and 2 give tiers 1, 2 and 3, and higher values stay at 3. The addition is done in
// 64 bits so that a furthest of INT32_MAX read from the file cannot overflow.
int32_t ProfileSkillTier() { return static_cast<int32_t>(ClampInt(int64_t(gProfile.furthest) + 1, 1, 3)); }
const char* LicenceName(int32_t tier) { return kLicences[ClampInt(tier, 1, 3)]; }

bool ProfileRoundIsOpen(const std::string& track) {
    if (QuorvexConfig.unlockAll || !HasProfile()) return true;
    if (gRoundOneByCode && TrackOfRoundOne(track)) return true;
    return HasWord(gProfile.open, track);
}

tPlayerPaint ProfilePaintFor(const std::string& car) {
    for (const tPlayerPaint& p : gProfile.paint)
        if (p.car == car) return p;
    tPlayerPaint p;
    p.car = car;
    return p;
}

const std::string& ProfileSecrets() { return gProfile.secrets; }

void SetPlayerName(const std::string& name) {
    gProfile.name = name;
    QuorvexConfig.name = name;
}

int32_t ProfileAddSecret(const std::string& typed) {
    int32_t i = FindSecretCode(typed);
    if (i < 0) return -1;
    ApplySecret(typed);
    // Stores the table's spelling rather than the typed text, so AddWord recognises the code when
    // it is entered again in another accepted form.
    AddWord(gProfile.secrets, SecretCode(i).code);
    return i;
}

void ProfileRoundPlayed() {
    if (!HasProfile()) return;
    gProfile.rounds++;
    SaveProfile();
}

void ProfileRoundResult(int32_t place, bool perfect) {
    if (!HasProfile() || place <= 0) return;
    if (place == 1) {
        gProfile.roundwins++;
        if (perfect) gProfile.perfects++;
    }
    // 0 means no result yet, and lower is better: a best of 3 becomes 2 after a second place and
    // stays 3 after a fifth.
    if (gProfile.best == 0 || gProfile.best > place) gProfile.best = place;
    SaveProfile();
}

void ProfileRoundPassed(int32_t round) {
    if (!HasProfile()) return;
    // Passing the last round leads back to round 1.
    gProfile.round = RoundTracks(round + 1).empty() ? 1 : round + 1;
    // Only ever rises, so replaying an earlier round moves the current round but does not cost a
    // licence. Passing round 2 with furthest 1 gives tier 3.
    if (round > gProfile.furthest) {
        gProfile.furthest = round;
        InfoF("profile: licence %s", {LicenceName(ProfileSkillTier())});
    }
    SaveProfile();
}

void ProfileResetRound() {
    if (!HasProfile()) return;
    // furthest is left alone, so the licence survives the reset.
    gProfile.round = 1;
    SaveProfile();
}

bool ProfileOpenRound(const std::string& track) {
    // A track that is playable for another reason, such as unlockAll or the round 1 code, also
    // returns false and is not stored.
    if (!HasProfile() || ProfileRoundIsOpen(track)) return false;
    gProfile.open = Trim(gProfile.open + " " + track);
    SaveProfile();
    InfoF("profile: %s open", {track});
    return true;
}

tInt32s ProfileGive(const tInt32s& rewards) {
    tInt32s out;
    for (int32_t n : rewards) {
        // Each reward is one bit of the 32-bit `given`, so other numbers are skipped. For a new
        // profile {3, 3, 40} returns {3} and sets `given` to 8. Without a profile nothing is
        // remembered, and the same call returns {3, 3} every time.
        if (n < 0 || n > 31) continue;
        if (HasProfile()) {
            if (gProfile.given & (1u << n)) continue;
            gProfile.given |= 1u << n;
        }
        out.push_back(n);
    }
    if (HasProfile() && !out.empty()) SaveProfile();
    return out;
}

void ProfileHintSeen(const std::string& hint) {
    if (!HasProfile()) return;
    AddWord(gProfile.hintsseen, hint);
    SaveProfile();
}

void SetProfileSeen(const std::string& text) {
    if (!HasProfile()) return;
    gProfile.seen = text;
    SaveProfile();
}

void SetProfilePortrait(const std::string& driver) {
    if (!HasProfile()) return;
    gProfile.portrait = driver;
    SaveProfile();
}

void SetProfileCar(const std::string& car) {
    if (!HasProfile()) return;
    gProfile.car = car;
    SaveProfile();
}

void SetPaint(const tPlayerPaint& paint) {
    StorePaint(paint);
    InfoF("profile: paint = %s", {PaintText(paint)});
    SaveIfProfile();
}

void SetProfileSecrets(const std::string& text) {
    gProfile.secrets = text;
    SaveIfProfile();
}

void ProfileOpenRoundOneByCode() { gRoundOneByCode = true; }

void CountProfileRace(int32_t place, int32_t cars) {
    gProfile.races++;
    // First place counts as a win only against at least one other car.
    if (place == 1 && cars > 1) gProfile.wins++;
    gChanged = true;
}

void ProfileSetRecord(const tProfileScoreTable& table, const std::string& key, int32_t kind, uint32_t time,
                      uint32_t code) {
    if (!HasProfile()) return;
    tProfileRecord fresh{key, kind, time, code};
    // Key and kind together identify a record; the same key may have one for each kind.
    auto at = std::find_if(gProfile.records.begin(), gProfile.records.end(),
                           [&](const tProfileRecord& r) { return r.key == key && r.kind == kind; });
    if (at == gProfile.records.end()) {
        gProfile.records.push_back(fresh);
        gChanged = true;
        return;
    }
    // A faster time replaces the record at once. With 60000 stored, a new 61000 is ignored if a
    // filled row of the same key and kind has 60000 with the same code; if that row is gone, 61000
    // takes over.
    if (time >= at->time) {
        // The old record stands while the table still holds it.
        for (const tProfileScoreGroup& g : table) {
            if (g.key != key || g.kind != kind) continue;
            for (const tProfileScoreRow& r : g.rows)
                if (!r.text.empty() && r.time == at->time && r.code == at->code) return;
        }
    }
    *at = fresh;
    gChanged = true;
}

void SetLastWin(const tLastWin& win) {
    StoreLastWin(win);
    InfoF("profile: lastwin = %s", {LastWinText(win)});
    gChanged = true;
}

// Drops unsaved changes without writing them.
void ClearProfile() {
    gProfile = tProfile();
    gOther.clear();
    gChanged = false;
    gRoundOneByCode = false;
}

void InitProfile() {
    ClearProfile();
    // Changes that only set gChanged depend on this to reach the file if no other save happens
    // before exit.
    pc::AddExitProc(SaveProfileIfOpen);
}
