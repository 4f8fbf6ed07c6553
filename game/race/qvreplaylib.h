// Playing recordings back: tRaceReplay loads a recording in steps (8192 bytes a step, then the
// scan, then one R chunk a step) and answers what the playback loops ask (samples, ticks, car
// states at a fractional tick, launches, prop moves); tReplayList finds the kept recordings on
// disk by day. Main loop only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/vefilesystem.h"
#include "game/race/qvplyformat.h"

class tCar;

struct tReplayCar {
    std::string driver;
    uint8_t paint = 0;
    int32_t wheel = -1;  // -1: the car's own wheels
    std::string model;
    std::vector<RGBA> paintColours;
    int32_t livery = -1;
};

class tRaceReplay {
public:
    explicit tRaceReplay(const std::string& path);

    // One step; true once the whole recording is loaded. Raises the reader's value errors.
    bool Load();
    bool Loaded() const { return loaded_; }

    const std::string& Path() const { return path_; }
    const tPlyHeader& Header() const { return scan_.header; }
    int32_t CarCount() const { return scan_.header.cars; }
    const std::string& TrackName() const { return scan_.header.track; }
    const std::string& TrackVersion() const { return scan_.trackVersion; }
    const tReplayCar& Car(int32_t c) const { return cars_[size_t(c)]; }
    int32_t PlayerCar() const { return player_; }
    bool HasWatchPoint() const { return scan_.watchValid; }
    V2D WatchPoint() const;
    const std::vector<tPlyLaunch>& Launches() const { return scan_.launches; }
    const std::vector<tPlyPropMove>& PropMoves() const { return scan_.moves; }

    int32_t SampleCount() const { return decoded_; }
    uint32_t TickOf(int32_t i) const;
    double RaceTimeOf(int32_t i) const;  // seconds
    uint32_t FirstTick() const { return decoded_ ? TickOf(0) : 0; }
    uint32_t LastTick() const { return decoded_ ? TickOf(decoded_ - 1) : 0; }
    // The tick length in seconds: the header's, 1/120 s before anything is loaded.
    double TickSeconds() const;
    // The tick of the first sample whose race time is above 0 (the first sample's when none is).
    uint32_t GoTick() const;
    // One second before GO, not before the first sample.
    uint32_t StartTick() const;
    // The race time of sample i as the race had it: a whole number of ticks of 1/120 s.
    double ExactRaceTimeOf(int32_t i) const;
    // The last sample whose tick is at most t (0 before the first).
    int32_t SampleAtTick(double t) const;
    tPlyCarState SampleState(int32_t i, int32_t car) const;
    // Car c at a fractional tick: blended between its two samples with interpolation.
    tPlyCarState CarStateAt(int32_t car, double tick, bool interpolate) const;

private:
    void ReadBytes();
    void Parse();
    void DecodeNext();

    std::string path_;
    tBytes bytes_;
    uint32_t size_ = 0, read_ = 0;
    bool opened_ = false, parsed_ = false, loaded_ = false;
    tDosFile file_;
    tPlyScan scan_;
    std::vector<tReplayCar> cars_;
    int32_t player_ = 0;
    size_t nextChunk_ = 0;
    tBytes samples_;
    size_t sampleSize_ = 0;
    int32_t decoded_ = 0;
};

// A recording loaded whole.
std::unique_ptr<tRaceReplay> LoadReplayFile(const std::string& path);
// A recorded state put on a car: pose, motion, ground flags, tyre coat, special charge and
// controls; full also the tilts, turn rate, lean, body drop, wheel angle and revs (else the
// body drop comes from the ground under the car).
void ApplyCarState(const tPlyCarState& s, tCar& car, bool full);
// "track11, 61.2 s, 1958 samples, game 0.11.2 build 1a2b3c4d on lab, 2025-03-01 12:30, cars ..."
std::string DescribeRecording(const tRaceReplay& replay);

struct tReplayEntry {
    std::string path, folder, day, time;
    bool probed = false, unplayable = false, missingTrack = false;
    std::string track, car;
    uint32_t finishMs = 0;
    bool unranked = false;
    int32_t counter = 0;
};

// One row of "title\titles.ini": a recording under "title", its track, the vignette it plays
// on, where it starts and the point the camera watches.
struct tTitleRow {
    std::string replay, track, vignette;
    bool fromGiven = false;
    double from = 0;  // seconds after the start
    bool watchGiven = false;
    float watchX = 0, watchY = 0;
};

class tTitleFinder {
public:
    // Reads "title\titles.ini" of the asset folder; rows with a part missing are left out.
    void Load();
    // The row of a recording's name, -1 when none.
    int32_t Find(const std::string& name) const;
    // The next row to show, in turn; -1 when there are none.
    int32_t Pick();
    // The next row in turn taken off the list (AddRow puts a row back); false when there are none.
    bool Take(tTitleRow& row);
    void AddRow(const tTitleRow& row) { rows.push_back(row); }
    std::vector<tTitleRow> rows;

private:
    int32_t next_ = 0;
};

class tReplayList {
public:
    // Scans "scores" and "rec" of the save folder: day folders newest first, and in each the
    // recordings newest first.
    void Create();
    // Reads an entry's header; false when it could not be read (the entry is then unplayable).
    bool Probe(tReplayEntry& entry) const;

    std::vector<std::string> days;
    std::vector<tReplayEntry> entries;
    // Whether a track's files are there; the asset folder's level file by default.
    std::function<bool(const std::string&)> trackExists;
};
