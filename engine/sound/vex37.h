// X37, the engine's tracker music: a song of patterns, instruments and samples, converted
// offline from tracker modules. This unit reads one in budgeted steps (tX37Loader: the header
// and patterns, then each instrument and sample, LA37-coded samples decoded across steps, then
// the song prepared for the player); veX37Play plays it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vestream.h"

class tLA37Reader;

inline constexpr int kX37MaxChannels = 32;
inline constexpr int kX37MaxOrders = 256;   // the player's visited-row bitmap holds 256 orders
inline constexpr int kX37Notes = 8 * 12;
inline constexpr uint8_t kX37KeyOff = kX37Notes + 1;
inline constexpr int kX37EnvelopePoints = 12;
inline constexpr int kX37GuardSamples = 4;
inline constexpr uint16_t kX37Version = 2;

// Playback modes: the extended-module rules with linear periods, or the Amiga rules.
enum : uint8_t { pmLinear = 0, pmAmiga = 2 };
// Loop types.
enum : uint8_t { ltNone = 0, ltForward = 1, ltPingPong = 2 };
// Data codings of patterns and samples.
enum : uint8_t { xcStored = 0, xcLZ4 = 1, xcLA37 = 2 };

struct tX37Cell {
    uint8_t note = 0;        // 0 none, 1..96, 97 key off
    uint8_t instrument = 0;  // 0 none, else 1-based
    uint8_t volume = 0;      // the volume column
    uint8_t effect = 0;
    uint8_t param = 0;
};

struct tX37Pattern {
    uint16_t rows = 0;
    uint8_t channels = 0;
    std::vector<tX37Cell> cells;  // channel by channel: cell (c, r) at c x rows + r
    const tX37Cell& Cell(int channel, int row) const { return cells[size_t(channel) * rows + size_t(row)]; }
};

struct tX37Envelope {
    bool on = false, sustain = false, loop = false;
    uint8_t count = 0, sustainPoint = 0, loopStart = 0, loopEnd = 0;
    uint16_t tick[kX37EnvelopePoints] = {};
    uint8_t value[kX37EnvelopePoints] = {};
};

struct tX37Sample {
    std::string name;
    std::vector<int16_t> data;  // length samples and the guard samples after them
    uint32_t length = 0, loopStart = 0, loopLength = 0;
    uint8_t loopType = ltNone;
    uint8_t volume = 64;
    int8_t fineTune = 0;
    uint8_t pan = 128;
    int8_t relativeNote = 0;
};

struct tX37Instrument {
    std::string name;
    std::vector<std::unique_ptr<tX37Sample>> samples;
    uint8_t noteMap[kX37Notes] = {};
    uint16_t fadeOut = 0;
    uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
    tX37Envelope volumeEnvelope, panEnvelope;
};

class tX37Song {
public:
    uint8_t channels = 0;
    uint8_t speed = 6;
    uint16_t bpm = 125;
    uint16_t restartPosition = 0;
    uint8_t mode = pmLinear;
    uint8_t pan[kX37MaxChannels] = {};
    std::vector<uint8_t> orders;
    std::vector<tX37Pattern> patterns;
    std::vector<std::unique_ptr<tX37Instrument>> instruments;
    std::string name;
    bool prepared = false;

    // Loops made playable: ping-pong loops unrolled forward, samples cut at their loop end,
    // guard samples filled. Runs once.
    void Prepare();
};

class tX37Loader {
public:
    // Reads from the stream's position; the stream must outlive the loader.
    explicit tX37Loader(tStream& s);
    ~tX37Loader();
    tX37Loader(const tX37Loader&) = delete;
    tX37Loader& operator=(const tX37Loader&) = delete;

    // Works for about budget seconds (at least one piece of work); true once complete.
    bool Step(double budgetSeconds);
    bool Done() const { return done_; }
    tX37Song& Song();
    std::unique_ptr<tX37Song> TakeSong();

private:
    void ReadHeader();
    void ReadInstrument();
    void ReadEnvelope(tX37Envelope& e);
    void ReadSample();
    void FinishLA37Sample();

    tStream& s_;
    std::unique_ptr<tX37Song> song_;
    bool headerRead_ = false;
    bool done_ = false;
    uint16_t instrumentCount_ = 0;
    uint8_t samplesLeft_ = 0;  // of the current instrument
    std::unique_ptr<tMemoryStream> la37Data_;
    std::unique_ptr<tLA37Reader> la37_;
    tX37Sample* la37Sample_ = nullptr;
};

// Opens the file and loads it completely.
std::unique_ptr<tX37Song> LoadX37File(const std::string& fileName);
