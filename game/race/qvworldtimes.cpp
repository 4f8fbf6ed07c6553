/*
 * Keeps one curve of places and times for the race in hand and reads a player's time off it.
 * Loading drops the old curve first, then takes the driver count and the points from the section
 * that matches the race's key; a bad or partial section leaves no curve. WorldPlace interpolates
 * on that curve, and its place and driver count feed WorldPermille, WorldText and WorldTier, which
 * hold no state and take place 0 as "no place".
 */
#include "game/race/qvworldtimes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/vesavefile.h"

namespace {

struct tWorldCurve {
    int32_t drivers = 0;
    std::vector<int32_t> places;
    std::vector<uint32_t> times;
};
tWorldCurve gCurve;

// A whole number of at most 9 digits.
bool Whole(const std::string& s, int64_t& v) {
    // Nine digits keep the value below 2^31, so the casts to int32_t and uint32_t lose nothing.
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

bool ParseCurve(const std::string& text, tWorldCurve& curve) {
    std::string rest = Trim(text), word, after;
    while (!rest.empty()) {
        if (!SplitAt(rest, ' ', word, after)) {
            word = rest;
            after.clear();
        }
        rest = Trim(after);
        if (word.empty()) continue;
        std::string p, t;
        int64_t place = 0, ms = 0;
        if (!SplitAt(word, ':', p, t) || !Whole(p, place) || !Whole(t, ms) || place <= 0) return false;
        // Places must rise strictly and times must not fall, which the search and the
        // interpolation in WorldPlace rely on.
        if (!curve.places.empty() && (place <= curve.places.back() || uint32_t(ms) < curve.times.back())) return false;
        curve.places.push_back(int32_t(place));
        curve.times.push_back(uint32_t(ms));
    }
    return true;
}

}  // namespace

std::string WorldSection(const tHsKey& key) {
    return Format("%s %d %d %d", {key.track, key.trackMajor, key.laps, key.gameMajor});
}

void ClearWorldTimes() { gCurve = tWorldCurve(); }

void LoadWorldTimesText(const tHsKey& key, const std::string& text) {
    ClearWorldTimes();
    const std::string want = "[" + WorldSection(key) + "]";
    bool inside = false, curveBad = false;
    for (const std::string& raw : SplitSaveLines(text)) {
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inside = line == want;
            continue;
        }
        std::string k, v;
        if (!inside || !SplitAt(line, '=', k, v)) continue;
        k = Trim(k);
        v = Trim(v);
        if (k == "drivers") {
            int64_t n = 0;
            gCurve.drivers = Whole(v, n) ? int32_t(n) : 0;
        } else if (k == "at") {
            gCurve.places.clear();
            gCurve.times.clear();
            curveBad = !ParseCurve(v, gCurve);
        }
    }
    // ParseCurve may have stored some points before it failed; emptying the places makes the next
    // test drop the whole curve.
    if (curveBad) gCurve.places.clear();
    if (gCurve.drivers <= 0 || gCurve.places.empty()) {
        ClearWorldTimes();
        return;
    }
    gCurve.times.resize(gCurve.places.size());
    InfoF("world times: %s, %d drivers, %d places", {WorldSection(key), gCurve.drivers, int32_t(gCurve.places.size())});
}

void LoadWorldTimes(const tHsKey& key, const std::string& saveFolder, bool telemetryOn) {
    // Cleared before the early return, so that a skipped read does not leave the last race's
    // curve.
    ClearWorldTimes();
    std::string text;
    if (!telemetryOn || !ReadTextFileIfExists(saveFolder + "WORLD.INI", text)) return;
    LoadWorldTimesText(key, text);
}

void WorldPlace(uint32_t ms, int32_t& place, int32_t& drivers) {
    place = drivers = 0;
    if (gCurve.drivers <= 0) return;
    size_t i = 0;
    while (i < gCurve.times.size() && gCurve.times[i] < ms) i++;
    // Slower than the last point: the curve says nothing there, so no place is given.
    if (i == gCurve.times.size()) return;
    int64_t p = 1;
    if (i > 0) {
        int64_t p0 = gCurve.places[i - 1], p1 = gCurve.places[i];
        double t0 = gCurve.times[i - 1], t1 = gCurve.times[i];
        // Places strictly between two points are spread over their times. With place 10 at 60000
        // ms and 20 at 61000, a time of 60500 gives 11 + round(500 * 9 / 1000) = 16, and 61000
        // itself gives 20.
        p = t0 == t1 ? p0 + 1 : p0 + 1 + std::llround((double(ms) - t0) * double(p1 - p0 - 1) / (t1 - t0));
    }
    // Places in the slower half are not reported: with 99 drivers, 50 is the last one given.
    if (int64_t(gCurve.drivers) + 1 < 2 * p) return;
    place = int32_t(p);
    drivers = gCurve.drivers;
}

int32_t WorldPermille(int32_t place, int32_t drivers) {
    if (place <= 0) return 0;
    // Rounds up: place 11 of 999 drivers gives (11000 + 999) / 1000 = 11, which WorldText rounds
    // up again to 2%.
    int64_t v = (int64_t(place) * 1000 + drivers) / (int64_t(drivers) + 1);
    return int32_t(std::clamp<int64_t>(v, 1, 1000));
}

std::string WorldText(int32_t place, int32_t drivers) {
    if (place <= 0) return "";
    if (place == 1) return "WORLD RECORD";
    if (place <= 10) return std::to_string(place) + (place == 2 ? "ND" : place == 3 ? "RD" : "TH") + " IN THE WORLD";
    return "TOP " + std::to_string(std::max(1, (WorldPermille(place, drivers) + 9) / 10)) + "%";
}

int32_t WorldTier(int32_t place, int32_t drivers) {
    if (place <= 0) return 0;
    if (place == 1) return 3;
    if (place <= 10) return 2;
    return WorldPermille(place, drivers) <= 10 ? 1 : 0;
}
