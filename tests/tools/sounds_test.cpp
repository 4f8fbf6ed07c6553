// The sample sounds and tunes: the synthesised effects, the tune text, and the built asset
// folder's songs and effects as the game reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/sound/vea37.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesbdriver.h"
#include "engine/sound/vex37.h"
#include "support/testmachine.h"
#include "tools/soundsynth.h"
#include "tools/x37text.h"

using testing_support::TestMachine;

namespace {

// The list must begin with the 28 names of fixed in this order; for the engine loops and two more
// that make up the rest, the order is not checked.
TEST(SynthSounds, EveryEffectAndLoopIsMadeAndLoopsHaveNoSeam) {
    auto sounds = tools::SynthesiseEffects();
    const char* fixed[] = {"skid",   "launch", "land",   "kerb",     "splash",  "grass",    "wade",     "beep",   "startgo", "win",
                           "record", "fwup",   "fwpop",  "nitro",    "sweet",   "carhit",   "mudsplat", "mudloop", "lobthrow",
                           "sandhit", "ready", "turnding", "nos",    "siren",   "lastlap",  "finish",   "cheer",  "gravel"};
    ASSERT_EQ(sounds.size(), 28 + tools::EngineLoopNames().size() + 2);
    for (size_t i = 0; i < 28; i++) EXPECT_EQ(sounds[i].name, fixed[i]);
    std::vector<std::string> loops = {"skid", "grass", "wade", "mudloop", "siren", "gravel"};
    loops.insert(loops.end(), tools::EngineLoopNames().begin(), tools::EngineLoopNames().end());
    for (const auto& s : sounds) {
        SCOPED_TRACE(s.name);
        int peak = 0, steepest = 0;
        for (size_t i = 0; i < s.samples.size(); i++) {
            peak = std::max(peak, std::abs(int(s.samples[i])));
            if (i) steepest = std::max(steepest, std::abs(s.samples[i] - s.samples[i - 1]));
        }
        EXPECT_GT(peak, 10000);
        if (std::find(loops.begin(), loops.end(), s.name) != loops.end()) {
            // A loop jumps from its last sample back to its first. That jump may pass the steepest
            // step inside the sound by at most 64: with a steepest step of 900, up to 964 is
            // accepted.
            EXPECT_LE(std::abs(s.samples.back() - s.samples.front()), steepest + 64);
        }
    }
}

TEST(TuneText, BuildsPatternsAndRefusesMistakes) {
    // Channel 0 of pattern a fills its 8 rows with C-4, an empty cell, E-4 and an empty cell twice
    // over, a key off, and an effect alone. That puts the second E-4 in row 4, ^ in row 6 and A0F
    // in row 7.
    std::vector<std::string> tune = {
        "file t.x37", "title A Tune", "mode 0", "channels 2", "speed 3", "bpm 140",
        "instrument 1 square volume=40 env=0:0,2:64 sustain=1", "instrument 2 kick length=0.1",
        "pattern a 8", "ch 0 @1: C-4 . [E-4 .]*2 ^ -:A0F", "ch 1: C-4@2 -v20 . F#3@2v30",
        "pattern b 8 from a", "ch 1:", "order a b a"};
    tools::tTune t = tools::BuildTune(tune, "t.txt");
    EXPECT_EQ(t.file, "t.x37");
    tX37Song& s = *t.song;
    EXPECT_EQ(s.name, "A Tune");
    EXPECT_EQ(s.orders, (std::vector<uint8_t>{0, 1, 0}));
    const tX37Pattern& a = s.patterns[0];
    // Twelve notes to the octave, counted from 1: C-4 is 4 * 12 + 1 = 49, E-4 is 53 and F#3 is 3 *
    // 12 + 7 = 43.
    EXPECT_EQ(a.Cell(0, 0).note, 49);
    EXPECT_EQ(a.Cell(0, 0).instrument, 1);
    EXPECT_EQ(a.Cell(0, 4).note, 53);
    EXPECT_EQ(a.Cell(0, 6).note, kX37KeyOff);
    EXPECT_EQ(a.Cell(0, 7).effect, 10);
    EXPECT_EQ(a.Cell(0, 7).param, 0x0F);
    // A volume is held 16 higher than it is written, so v20 is 36.
    EXPECT_EQ(a.Cell(1, 1).volume, 0x10 + 20);
    EXPECT_EQ(a.Cell(1, 3).note, 43);  // F#3
    EXPECT_EQ(a.Cell(1, 3).volume, 0x10 + 30);
    EXPECT_EQ(s.patterns[1].Cell(0, 4).note, 53);  // from a
    EXPECT_EQ(s.patterns[1].Cell(1, 0).note, 0);   // its channel line replaced the channel
    EXPECT_TRUE(s.instruments[0]->volumeEnvelope.sustain);
    EXPECT_EQ(s.instruments[0]->samples[0]->loopType, ltForward);

    struct Bad {
        size_t line;
        std::string text, want;
    };
    const Bad bad[] = {
        {9, "ch 0 @1: C-4 H-4", "t.txt:10: \"H-4\" is not a note"},
        {9, "ch 0 @1: [C-4 .", "t.txt:10: a [ without its ]*N"},
        {9, "ch 0 @1: [C-4 .]*9", "t.txt:10: 18 cells in a pattern of 8 rows"},
        {13, "order a c", "t.txt:14: order names a pattern \"c\" that is not there"},
        {6, "instrument 1 kazoo", "t.txt:7: unknown instrument kind \"kazoo\""},
    };
    for (const Bad& b : bad) {
        std::vector<std::string> lines = tune;
        lines[b.line] = b.text;
        std::string got;
        try {
            tools::BuildTune(lines, "t.txt");
        } catch (const std::runtime_error& e) {
            got = e.what();
        }
        // Only the start of the message has to match. On a mismatch the whole of got is compared,
        // so the failure prints it; when nothing was thrown got is empty and fails too.
        EXPECT_EQ(got.substr(0, b.want.size()) == b.want ? b.want : got, b.want);
    }
}

// A file that cannot be opened gives an empty string, which both callers check for.
std::string HostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(SampleAssets, EverySongPlaysIntoTheMusicRing) {
    const std::vector<std::string> songs = {"dtruc.x37", "hellyeah.x37", "chiptest.x37", "saveme.x37", "absxtc.x37", "skylark.x37"};
    TestMachine tm;
    InitSBDriver();
    InitMixerUnit();
    SetMusicGain(64);
    uint8_t modes = 0;
    for (const std::string& name : songs) {
        SCOPED_TRACE(name);
        std::string bytes = HostFile(std::string(QUORVEX_RES) + "/music/" + name);
        ASSERT_FALSE(bytes.empty());
        tm.folder.Write(name, bytes);
        // Gathers one bit for each playback mode met, so the check after the loop fails if the
        // songs leave one of the two out.
        modes |= static_cast<uint8_t>(1u << LoadX37File(name)->mode);
        PlayMusic(name, -1, false);
        int peak = 0;
        for (int h = 0; h < 40; h++) {  // about two seconds
            PumpMusic(-1);
            const int16_t* out = MixHalfBuffer(8192, false, false);
            // 4096 samples of 16 bits are the 8192 bytes asked for; a null half adds nothing to
            // the peak.
            for (int i = 0; out && i < 4096; i++) peak = std::max(peak, std::abs(int(out[i])));
        }
        EXPECT_GT(peak, 1500);
        // A peak at full scale could mean a clipped mix, so each song must stay below it.
        EXPECT_LT(peak, 32767);
    }
    EXPECT_EQ(modes, (1u << pmLinear) | (1u << pmAmiga));  // both playback modes are used
    EXPECT_EQ(MixerRingUnderflows(), 0u);
    CloseMixer();
}

TEST(SampleAssets, EveryEffectDecodes) {
    TestMachine tm;
    // The effects are made afresh and their lengths held against the built files, so a file built
    // from a sound of another length fails.
    for (const auto& s : tools::SynthesiseEffects()) {
        SCOPED_TRACE(s.name);
        std::string bytes = HostFile(std::string(QUORVEX_RES) + "/sfx/" + s.name + ".a37");
        ASSERT_FALSE(bytes.empty());
        tm.folder.Write("x.a37", bytes);
        auto sound = LoadA37File("x.a37");
        EXPECT_EQ(sound->frames, s.samples.size());
        EXPECT_EQ(sound->format, sfMono16);
    }
}

}  // namespace
