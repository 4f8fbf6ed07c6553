// QUORVEX_WAV: the capture of what the sound card plays. The header reads back, the card's
// frames on the virtual PC reach the capture whether the host's output pulls them or the clock
// plays them, and a headless stepped race with a key script gives the same file twice (its
// picture is written for the README under QUORVEX_SOUND_SHOTS).
#include "platform/host/wavcapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host/pngfile.h"
#include "support/testmachine.h"
#include "support/wavfile.h"
#include "tools/soundpicture.h"

using testing_support::RunProgram;
using testing_support::ScratchFolder;

namespace {

TEST(WavCapture, WritesTheFramesAndPutsTheSizesRightAtTheEnd) {
    ScratchFolder dir;
    host::WavCapture capture;
    std::string error;
    ASSERT_TRUE(capture.Open(dir.File("out.wav"), error)) << error;
    const int16_t frames[6] = {1, -1, 1000, -1000, 32767, -32768};
    capture.Played(frames, 3, 44100);
    capture.Played(frames, 1, 44100);
    capture.Finish();
    capture.Played(frames, 3, 44100);  // nothing after the end
    testing_support::WavData w = testing_support::ReadWav(dir.File("out.wav"));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.samples, (std::vector<int16_t>{1, -1, 1000, -1000, 32767, -32768, 1, -1}));
    EXPECT_EQ(dir.Read("out.wav").size(), 44u + 16);
    EXPECT_EQ(host::WavHeader(22050, 10).substr(0, 12), std::string("RIFF") + std::string("\x4c\0\0\0", 4) + "WAVE");

    host::WavCapture bad;
    EXPECT_FALSE(bad.Open(dir.File("no/such/folder/out.wav"), error));
    EXPECT_NE(error.find("QUORVEX_WAV="), std::string::npos) << error;
}

// A race of 10 s: accelerate, steer into the bends, the next song at 4 s, then the pause
// menu's exit.
std::string RaceKeys() {
    return "0.4 up down\n1.6 right down\n2.1 right up\n3.0 left down\n3.4 left up\n4.0 f8 down\n4.1 f8 up\n"
           "5.2 right down\n5.9 right up\n7.5 up up\n7.6 down down\n8.6 down up\n9.0 esc down\n9.1 esc up\n"
           "9.4 down down\n9.5 down up\n9.7 down down\n9.8 down up\n10.0 down down\n10.1 down up\n"
           "10.4 enter down\n10.5 enter up\n";
}

struct CapturedRace {
    ScratchFolder dir;
    testing_support::RunResult result;
    std::string wav, log;
    CapturedRace() {
        testing_support::LinkGameResources(dir);
        dir.Write("keys.txt", RaceKeys());
        result = RunProgram(QUORVEX_EXE, {"--race=track11"}, dir.path(),
                            {{"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_KEYS", dir.File("keys.txt")},
                             {"QUORVEX_WAV", dir.File("race.wav")}});
        wav = dir.Read("race.wav");
        log = dir.Read("quorvex.log");
    }
};

TEST(WavCapture, AHeadlessSteppedRaceSoundsTheSameTwice) {
    CapturedRace first, second;
    ASSERT_EQ(first.result.exitCode, 0) << first.result.err;
    ASSERT_EQ(second.result.exitCode, 0) << second.result.err;
    testing_support::WavData w = testing_support::ReadWav(first.dir.File("race.wav"));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate, 44100u);
    // The whole race, heard: about ten seconds, and loud while it runs.
    EXPECT_GT(w.Frames(), size_t(44100 * 10));
    EXPECT_LT(w.Frames(), size_t(44100 * 12));
    EXPECT_GT(testing_support::PitchMeasure(w, 44100 * 2, 44100, 1000), 0);
    // The song changed at the key, the old one fading out first.
    EXPECT_NE(first.log.find("Music: Rodiv Uruz"), std::string::npos) << first.log;
    EXPECT_NE(first.log.find(" started "), std::string::npos) << first.log;
    EXPECT_TRUE(first.wav == second.wav) << "the two captures differ";

    if (const char* shots = std::getenv("QUORVEX_SOUND_SHOTS")) {
        tools::tSoundPicture p = tools::DrawSoundPicture(w.samples.data(), w.Frames(), w.rate, 960, 120, 300);
        std::filesystem::create_directories(shots);
        std::string error;
        std::string file = (std::filesystem::path(shots) / "race-sound.png").string();
        EXPECT_TRUE(host::WritePng(file, p.pixels.data(), p.width, p.height, error)) << error;
    }
}

}  // namespace
