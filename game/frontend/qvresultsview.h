// The results board of a championship race: one row per driver in place order with its place,
// medal, face, name, time and gap, and the round's leader as champion at the round's end.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/vegraph32.h"
#include "game/frontend/qvroundsave.h"

class tDriverFace;

struct tResultsDriver {
    std::string name;
    int32_t roster = -1;  // into the drivers table
    int32_t place = 0;
    double time = -1;  // seconds, -1: none
    bool out = false;
    int32_t points = 0;
};

struct tResultsShown {
    std::vector<tResultsDriver> field;  // one to four
    int32_t player = 0;
    tRaceVerdict verdict = rvAgain;
    int32_t try_ = 1;
    bool lastRace = false;
    std::string nextTitle;
    bool trackOpened = false;
    std::string champion;  // at the round's end, its leader's name
    int32_t recordRank = 0;
    tInt32s codes;
    std::string scenery;  // the round's scenery behind the page; empty for the plain backdrop
};

// "M:SS.t"; "DID NOT FINISH" for a car that is out.
std::string ResultTimeText(double seconds, bool out);
// "" when either time is missing, "-" for the leader, else "+S.t" (never below 0).
std::string ResultGapText(double time, double leaderTime, bool leader);
// The medal of a place: 1..3 when not out, else 0.
int32_t ResultMedal(int32_t place, bool out);

class tResultsView {
public:
    // Raises for a field of none or more than four.
    void Show(const tResultsShown& shown);
    void Step(double seconds);
    // The rows from y down.
    void Draw(tPage& page, int32_t y);
    const tResultsShown& Shown() const { return shown_; }
    // The rows' order: the field's indexes by place.
    const std::vector<int32_t>& Order() const { return order_; }
    // The small medal picture of a place (1..3), or null when its file is not there.
    const tPage* SmallMedal(int32_t place) const;

private:
    tResultsShown shown_;
    std::vector<int32_t> order_;
    std::vector<std::unique_ptr<tDriverFace>> faces_;
    std::unique_ptr<tPage> medals_[3];
};
