/*
 * Holds the rules of a championship round and its saved form. NewRound sets up a tRoundState,
 * ScoreTry takes in each finished try, and the standings functions order the drivers. For saving,
 * SavedFromState copies the state to a tSavedRound, which SavedRoundLines writes as sections of
 * key and value lines. Loading runs the other way through ParseSavedRound, a check by
 * SavedRoundProblem, and StateFromSaved. Races and tries count from 1 while the arrays count from
 * 0, and points of -1 mark a race not yet scored.
 */
#include "game/frontend/qvroundsave.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "game/race/qvraceloop.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "game/track/qvlevel.h"

namespace {

// The leading semicolon makes ParseSavedRound skip this line.
const char* const kRoundComment = "; the championship under way, saved after every race";

int32_t ReadInt(const std::string& text, int32_t fallback) {
    int64_t v = 0;
    // Text that is no number, or one outside 32 bits, gives the fallback, so a damaged value
    // leaves the field as it was.
    if (!TryStrToInt64(Trim(text), v) || v < INT32_MIN || v > INT32_MAX) return fallback;
    return int32_t(v);
}

float ReadFloat(const std::string& text, float fallback) {
    double v = 0;
    // Infinity and NaN are refused too, as they would spoil later skill sums.
    if (!TryStrToFloat(Trim(text), v) || !std::isfinite(v)) return fallback;
    return float(v);
}

std::string ColoursText(const RGBA* c) {
    return RGBAToHex(c[0]) + " " + RGBAToHex(c[1]) + " " + RGBAToHex(c[2]);
}

void ReadColours(const std::string& text, RGBA* c) {
    // Read into a spare list first, so a bad list leaves all three old colours and never a mix of
    // old and new.
    std::vector<RGBA> read(3);
    if (ParseColourList(Trim(text), read))
        for (int32_t i = 0; i < 3; i++) c[i] = read[size_t(i)];
}

// Whether driver a goes before driver b in the standings.
bool Ahead(const tRoundDriver& a, const tRoundDriver& b) {
    // Most points first; on level points the better place in the last race goes ahead. Drivers
    // equal in both are not ahead of each other, which keeps their order in SortStandings.
    if (a.total != b.total) return a.total > b.total;
    return a.last < b.last;
}

}  // namespace

int32_t FinishPlace(int32_t place, bool out) { return out ? kPlaceOut : place; }

// tries includes the try just raced. First place wins even on the last try allowed, because it is
// tested first.
tRaceVerdict RaceVerdict(int32_t place, int32_t tries) {
    if (place == 1) return rvWon;
    return tries >= kRaceTries ? rvOut : rvAgain;
}

int32_t PointsForPlace(int32_t place, bool out) {
    static const int32_t kPoints[5] = {3, 2, 1, 0, 0};
    if (out) return 0;
    // Places 1 to 5 give 3, 2, 1, 0 and 0 points. The clamp keeps any other place inside the
    // table.
    return kPoints[ClampInt(place, 1, 5) - 1];
}

int32_t PointsForPlace(const tRaceOutcome& outcome, int32_t car) {
    if (car < 0 || car >= kOutcomeCars) return 0;
    return PointsForPlace(outcome.places[car], outcome.out[car]);
}

float TryEasePercent(int32_t try_) {
    // Negative, so that it lowers the rivals' skill; the first try is not eased.
    if (try_ == 2) return -float(QuorvexConfig.try2Ease);
    if (try_ == 3) return -float(QuorvexConfig.try3Ease);
    return 0;
}

float RivalSkillAtTry(int32_t try_, float basePercent, float trackPercent) {
    // The three percentages add up before becoming a factor: an ease of 5, a base of 75 and a
    // track value of 10 give (-5 + 75 + 10) / 100 = 0.8.
    return (TryEasePercent(try_) + basePercent + trackPercent) / 100;
}

float RandomBaseSkill() {
    // A float holds every whole number up to 1 << 24 exactly, so the draw loses nothing here. The
    // result spreads 3 either side of 75: r = 0 gives 72, r = 0.5 gives 75.
    float r = float(RandomInt(1 << 24)) / float(1 << 24);
    return 75 + 3 * (2 * r - 1);
}

float TrackSkill(const std::string& track, const std::string& car) {
    std::unique_ptr<tLevel> level;
    try {
        level = LoadLevel(ResPath("tracks\\" + track + ".lvl"));
    } catch (const Exception&) {
        // A track that cannot be loaded adds nothing to the rivals' skill and does not stop the
        // race.
        return 0;
    }
    if (!level) return 0;
    for (const tCarAiPar& p : level->carAiPars)
        if (p.car == car) return float(p.percent);
    return float(level->aiPar);
}

// ---- the round ----

const std::string& tRoundState::Track() const {
    // Returned by reference for a race outside the round, so it has to outlive the call.
    static const std::string kNone;
    if (race < 1 || race > RaceCount()) return kNone;
    return def.tracks[size_t(race - 1)];
}

int32_t tRoundState::PlayerStanding() const {
    for (int32_t i = 0; i < kRoundDrivers; i++)
        if (standings[i] == player) return i + 1;
    return kRoundDrivers;
}

// The drivers and the player's index must already be in s. Standings start in the order of the
// drivers, and a best of 0 means no try has been scored yet.
void NewRound(tRoundState& s, int32_t round, const tRound& def, bool hard) {
    s.round = round;
    s.def = def;
    for (int32_t i = 0; i < int32_t(s.drivers.size()) && i < kRoundDrivers; i++) {
        tRoundDriver& d = s.drivers[size_t(i)];
        s.standings[i] = i;
        d.total = 0;
        d.last = 0;
        std::fill(std::begin(d.points), std::end(d.points), -1);
        d.keptPoints = d.keptPlace = 0;
        d.skill = RandomBaseSkill();
        if (i != s.player) InfoF("round: %s at skill %.1f", {d.name, double(d.skill)});
    }
    s.race = 1;
    s.tries = 0;
    s.best = 0;
    s.hard = hard;
    s.perfect = true;
    s.finished = false;
    s.codes.clear();
}

void SortStandings(tRoundState& s) {
    // An insertion sort over driver indexes; the drivers themselves stay put, so s.player remains
    // valid. It reads all kRoundDrivers standings, so there must be that many drivers.
    for (int32_t i = 1; i < kRoundDrivers; i++) {
        int32_t k = s.standings[i];
        int32_t j = i - 1;
        while (j >= 0 && Ahead(s.drivers[size_t(k)], s.drivers[size_t(s.standings[j])])) {
            s.standings[j + 1] = s.standings[j];
            j--;
        }
        s.standings[j + 1] = k;
    }
}

void PlayerBehindEqualRivals(tRoundState& s) {
    int32_t at = s.PlayerStanding() - 1;
    int32_t total = s.drivers[size_t(s.player)].total;
    // Needs sorted standings, where equal totals are neighbours. With totals 9, 7, 7, 4 and the
    // player second, one swap puts the player third, and the 4 stops the loop.
    while (at + 1 < kRoundDrivers && s.drivers[size_t(s.standings[at + 1])].total == total) {
        std::swap(s.standings[at], s.standings[at + 1]);
        at++;
    }
}

// places and out are indexed by driver, not by standing. The tries of a race compete and only the
// best one counts, for every driver and not just the player. Points reach the totals only once the
// race is won.
tTryScore ScoreTry(tRoundState& s, const int32_t* places, const bool* out) {
    tTryScore t;
    s.tries++;
    t.place = FinishPlace(places[s.player], out[s.player]);
    // A strictly better place is needed, so on equal places the earlier try stands. Third, then
    // fourth, then second keeps the first try and later replaces it with the third.
    if (s.best == 0 || t.place < s.best) {
        t.kept = true;
        s.best = t.place;
        for (size_t i = 0; i < s.drivers.size(); i++) {
            s.drivers[i].keptPoints = PointsForPlace(places[i], out[i]);
            s.drivers[i].keptPlace = int32_t(ClampInt(places[i], 1, 5));
        }
    }
    // Must follow the increment of tries, or the player would get one try too many.
    t.verdict = RaceVerdict(t.place, s.tries);
    if (t.verdict != rvWon) s.perfect = false;
    if (t.verdict == rvWon) {
        for (tRoundDriver& d : s.drivers) {
            // A win improves on any earlier best of 2 or worse, so the points banked here are
            // those of the winning try.
            d.points[ClampInt(s.race, 1, kRoundTracksMax) - 1] = d.keptPoints;
            d.total += d.keptPoints;
            d.last = d.keptPlace;
        }
        s.tries = 0;
        s.best = 0;
        // After the last race the race number stays inside the round and the standings are not
        // sorted here.
        if (!s.LastRace()) {
            s.race++;
            SortStandings(s);
        }
    }
    return t;
}

// ---- the saved round ----

int32_t tSavedDriver::Total() const {
    int32_t total = 0;
    for (int32_t p : points)
        if (p > 0) total += p;
    return total;
}

tStrings SavedRoundLines(const tSavedRound& s) {
    tStrings l;
    auto put = [&](const char* key, const std::string& value) { l.push_back(std::string(key) + " = " + value); };
    l.push_back(kRoundComment);
    l.push_back("[profile]");
    put("version", "1");
    put("name", s.name);
    put("driver", s.driver);
    put("car", s.car);
    put("colours", ColoursText(s.colours));
    put("painted", s.painted ? "1" : "0");
    put("scheme", IntToStr(s.scheme));
    put("kit", IntToStr(s.kit));
    l.push_back("");
    l.push_back("[round]");
    put("round", IntToStr(s.round));
    put("race", IntToStr(s.race));
    put("tries", IntToStr(s.tries));
    put("best", IntToStr(s.best));
    put("hard", s.hard ? "1" : "0");
    put("perfect", s.perfect ? "1" : "0");
    for (const tSavedDriver& d : s.drivers) {
        l.push_back("");
        l.push_back("[driver." + d.name + "]");
        put("grid", IntToStr(d.grid));
        // ParseSavedRound accepts this line only with exactly kRoundTracksMax numbers, so the two
        // must change together.
        put("points", Format("%d %d %d %d", {d.points[0], d.points[1], d.points[2], d.points[3]}));
        put("last", IntToStr(d.last));
        put("kept", Format("%d %d", {d.keptPoints, d.keptPlace}));
        put("colours", ColoursText(d.colours));
        put("skill", FloatToStr(d.skill, 2));
    }
    return l;
}

// Returns whether a known section was seen, not whether the round makes sense; SavedRoundProblem
// judges that. Unknown keys and lines without an equals sign are skipped, and values that cannot
// be read keep their defaults.
bool ParseSavedRound(const tStrings& lines, tSavedRound& s) {
    s = tSavedRound();
    bool found = false, roundSeen = false;
    std::string section;
    tSavedDriver* driver = nullptr;
    for (const std::string& raw : lines) {
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = LowerCase(Trim(line.substr(1, line.size() - 2)));
            driver = nullptr;
            if (section == "profile" || section == "round") {
                found = true;
            } else if (StartsWith(section, "driver.")) {
                found = true;
                s.drivers.emplace_back();
                // Taken anew for each section, since growing the vector may move the entries and
                // leave an older pointer dangling.
                driver = &s.drivers.back();
                // Cut from the line itself because section is in lower case and names are compared
                // exactly. In [driver.Bob], 12 characters long, the name starts at 8 and is 12 - 9
                // = 3 long.
                driver->name = Trim(line.substr(8, line.size() - 9));
            }
            continue;
        }
        std::string key, value;
        if (!SplitAt(line, '=', key, value)) continue;
        key = LowerCase(Trim(key));
        value = Trim(value);
        if (section == "profile") {
            if (key == "name") s.name = value;
            else if (key == "driver") s.driver = value;
            else if (key == "car") s.car = value;
            else if (key == "colours") ReadColours(value, s.colours);
            else if (key == "painted") s.painted = ReadInt(value, 0) != 0;
            else if (key == "scheme") s.scheme = ReadInt(value, s.scheme);
            else if (key == "kit") s.kit = ReadInt(value, s.kit);
        } else if (section == "round") {
            if (key == "round") {
                s.round = ReadInt(value, s.round);
                roundSeen = true;
            } else if (key == "race") s.race = ReadInt(value, s.race);
            else if (key == "tries") s.tries = ReadInt(value, s.tries);
            else if (key == "best") s.best = ReadInt(value, s.best);
            else if (key == "hard") s.hard = ReadInt(value, 0) != 0;
            else if (key == "perfect") {
                s.perfect = ReadInt(value, 1) != 0;
                // Tells a stored 0 or 1 from a missing key, in which case WorkOutPerfect supplies
                // the value.
                s.perfectSaved = true;
            }
        } else if (driver) {
            if (key == "grid") driver->grid = ReadInt(value, driver->grid);
            else if (key == "last") driver->last = ReadInt(value, driver->last);
            else if (key == "skill") driver->skill = ReadFloat(value, driver->skill);
            else if (key == "colours") ReadColours(value, driver->colours);
            else if (key == "points") {
                tStrings w = SplitWords(value);
                if (w.size() == kRoundTracksMax)
                    for (size_t i = 0; i < w.size(); i++) driver->points[i] = ReadInt(w[i], driver->points[i]);
            } else if (key == "kept") {
                tStrings w = SplitWords(value);
                if (w.size() == 2) {
                    driver->keptPoints = ReadInt(w[0], driver->keptPoints);
                    driver->keptPlace = ReadInt(w[1], driver->keptPlace);
                }
            }
        }
    }
    if (!roundSeen) s.round = 1;
    return found;
}

std::string SavedRoundProblem(const tSavedRound& s, int32_t raceCount) {
    if (s.driver.empty()) return "no driver";
    if (s.race <= 0 || s.race > raceCount) return "no such race";
    // The top value is one below kRaceTries, as losing the last try ends the round and leaves
    // nothing to carry on.
    if (s.tries < 0 || s.tries > kRaceTries - 1) return "tries out of range";
    if (s.best < 0) return "best below 0";
    if (s.drivers.empty()) return "no driver entries";
    return "";
}

bool WorkOutPerfect(const tSavedRound& s) {
    // Tries already spent on the current race mean a race was not won at once.
    if (s.tries != 0) return false;
    const tSavedDriver* me = nullptr;
    for (const tSavedDriver& d : s.drivers)
        if (d.name == s.driver) me = &d;
    if (!me) return false;
    // Only the races before the current one are compared: at race 3 these are indexes 0 and 1, at
    // race 1 none, which counts as perfect. Level points with a rival are enough to fail.
    for (int32_t r = 0; r < std::min(s.race - 1, kRoundTracksMax); r++)
        for (const tSavedDriver& d : s.drivers)
            if (&d != me && me->points[r] <= d.points[r]) return false;
    return true;
}

tSavedRound SavedFromState(const tRoundState& st, const std::string& car) {
    tSavedRound s;
    s.name = PlayerName();
    s.car = car;
    if (st.player >= 0 && st.player < int32_t(st.drivers.size())) {
        const tRoundDriver& me = st.drivers[size_t(st.player)];
        s.driver = me.name;
        std::copy(std::begin(me.colours), std::end(me.colours), s.colours);
    }
    tPlayerPaint paint = ProfilePaintFor(car);
    s.painted = paint.custom;
    s.scheme = paint.scheme;
    s.round = st.round;
    s.race = st.race;
    s.tries = st.tries;
    s.best = st.best;
    s.hard = st.hard;
    s.perfect = st.perfect;
    s.perfectSaved = true;
    for (int32_t g = 0; g < kRoundDrivers && g < int32_t(st.drivers.size()); g++) {
        // Written in standings order with grid as the position, so the file order alone restores
        // the standings.
        const tRoundDriver& d = st.drivers[size_t(st.standings[g])];
        tSavedDriver sd;
        sd.name = d.name;
        sd.grid = g;
        sd.last = d.last;
        std::copy(std::begin(d.points), std::end(d.points), sd.points);
        sd.keptPoints = d.keptPoints;
        sd.keptPlace = d.keptPlace;
        std::copy(std::begin(d.colours), std::end(d.colours), sd.colours);
        sd.skill = d.skill;
        s.drivers.push_back(sd);
    }
    return s;
}

// Does not touch st.def, so the round's tracks must be set separately before Track can name one.
// The list order becomes the standings, and drivers beyond kRoundDrivers are dropped.
void StateFromSaved(const tSavedRound& saved, tRoundState& st) {
    st.round = saved.round;
    st.race = saved.race;
    st.tries = saved.tries;
    st.best = saved.best;
    st.hard = saved.hard;
    st.perfect = saved.perfectSaved ? saved.perfect : WorkOutPerfect(saved);
    st.finished = false;
    st.codes.clear();
    st.drivers.clear();
    st.player = 0;
    for (size_t i = 0; i < saved.drivers.size() && i < size_t(kRoundDrivers); i++) {
        const tSavedDriver& sd = saved.drivers[i];
        tRoundDriver d;
        d.name = sd.name;
        d.last = sd.last;
        std::copy(std::begin(sd.points), std::end(sd.points), d.points);
        // Totals are not stored; they are summed again from the points, so the two cannot
        // disagree.
        d.total = sd.Total();
        d.keptPoints = sd.keptPoints;
        d.keptPlace = sd.keptPlace;
        std::copy(std::begin(sd.colours), std::end(sd.colours), d.colours);
        d.skill = sd.skill;
        // If no entry carries the player's name, the player stays at index 0.
        if (sd.name == saved.driver) st.player = int32_t(i);
        st.standings[i] = int32_t(i);
        st.drivers.push_back(d);
    }
}

bool SaveRound(const tSavedRound& saved) { return ProfileLines(SavedRoundLines(saved)); }

// ParseSavedRound finds no section in an empty list and so reports no round.
bool ClearSavedRound() { return ProfileLines({}); }

bool LoadSavedRound(tSavedRound& saved) {
    // saved is overwritten even when the answer is false, so callers must not use it then.
    if (!ParseSavedRound(ProfileOtherLines(), saved)) return false;
    std::string problem = SavedRoundProblem(saved, RoundTrack(saved.round));
    if (!problem.empty()) {
        Warn("profile.ini is not a round this game can carry on");
        return false;
    }
    if (!saved.perfectSaved) saved.perfect = WorkOutPerfect(saved);
    return true;
}

void StandDown(tSavedRound& saved, int32_t wanted) {
    // The grid order decides ties below, so it has to be in place before anyone is taken out.
    std::stable_sort(saved.drivers.begin(), saved.drivers.end(),
                     [](const tSavedDriver& a, const tSavedDriver& b) { return a.grid < b.grid; });
    while (int32_t(saved.drivers.size()) > std::max(wanted, 1)) {
        int32_t weakest = -1;
        for (int32_t i = 0; i < int32_t(saved.drivers.size()); i++) {
            const tSavedDriver& d = saved.drivers[size_t(i)];
            if (d.name == saved.driver) continue;
            // Less or equal lets the later of two level drivers go: with rivals on 6, 3 and 3 the
            // last one stands down. The player is never chosen.
            if (weakest < 0 || d.Total() <= saved.drivers[size_t(weakest)].Total()) weakest = i;
        }
        // With only the player left there is nobody to remove, and without this the loop would not
        // end.
        if (weakest < 0) break;
        // Copied before the erase, which destroys the entry the log line names.
        std::string name = saved.drivers[size_t(weakest)].name;
        saved.drivers.erase(saved.drivers.begin() + weakest);
        InfoF("round: %s stands down, the field is %d now", {name, int32_t(saved.drivers.size())});
    }
    // Closes the holes left by those removed, so the grid runs from 0 without gaps.
    for (size_t i = 0; i < saved.drivers.size(); i++) saved.drivers[i].grid = int32_t(i);
}
