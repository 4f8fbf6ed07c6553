// The start's sound step in whole runs: the card started unless sound is off, the low-latency
// line, and the capture named after --soundtrace written at exit.
#include <gtest/gtest.h>

#include "support/testmachine.h"

using testing_support::RunProgram;
using testing_support::ScratchFolder;

namespace {

// The program runs to its end before anything is read, so the log lines from closing down and the
// capture written at exit are both there to check. A failed exit code stops the test at once,
// since the later checks would only repeat that failure.
TEST(StartSound, TheCardStartsAndTheCaptureIsWritten) {
    ScratchFolder dir;
    testing_support::LinkGameResources(dir);
    // The switch names a .csv file, yet the sound itself is looked for in replay.wav: same base
    // name, other extension.
    auto r = RunProgram(QUORVEX_EXE, {"--soundtrace=replay.csv", "--lowlatency=off"}, dir.path(),
                        testing_support::MenuQuitEnv(dir));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string log = dir.Read("quorvex.log");
    for (const char* want : {"[init] Sound", "Sound Blaster 16 (DSP 4.05) at 220h, IRQ 5, DMA 5",
                             "low latency sound (off): off", "DMA dump taking, up to 24576k", "[done] sound",
                             "[close] Mixer", "DMA dump: "})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    ASSERT_TRUE(dir.Exists("replay.wav"));
    EXPECT_EQ(dir.Read("replay.wav").substr(0, 4), "RIFF");
}

TEST(StartSound, NoSoundLeavesTheCardAlone) {
    ScratchFolder dir;
    testing_support::LinkGameResources(dir);
    // The capture is asked for here too, so the missing replay.wav comes from --nosound and not
    // from a switch left out.
    auto r = RunProgram(QUORVEX_EXE, {"--nosound", "--soundtrace=replay.csv"}, dir.path(),
                        testing_support::MenuQuitEnv(dir));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string log = dir.Read("quorvex.log");
    EXPECT_EQ(log.find("[init] Sound"), std::string::npos) << log;
    EXPECT_NE(log.find("[init] Mixer"), std::string::npos) << log;
    EXPECT_FALSE(dir.Exists("replay.wav"));
}

}  // namespace
