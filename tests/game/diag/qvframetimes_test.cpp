// The frame-times trace (its CSV, the ring's overflow, the phase table's last slot) and the
// heartbeat file.
#include "game/diag/qvframetimes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/core/vefilesystem.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// Splits at the line feeds and takes off the carriage return that every line must have. A line
// without one fails the test but is still returned, so the later checks can show it. The line end
// that closes the text adds no empty last line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        EXPECT_TRUE(!l.empty() && l.back() == '\r') << l;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// The trace and the heartbeat counters are global, so they are stopped after each test. TearDown
// runs before tm is destroyed, while the machine and its folder are still there.
struct FrameTimes : ::testing::Test {
    void TearDown() override {
        StopFrameTimes();
        ResetHeartbeat();
    }
    TestMachine tm;
};

TEST_F(FrameTimes, WritesTheKeptFramesOldestFirst) {
    StartFrameTimes("ft.csv");
    FrameTimesNoteMs(16.5f, "menu");
    FrameTimesNoteMs(33.25f, "race");
    testing_support::tLogMark mark;
    WriteFrameTimes();
    EXPECT_TRUE(mark.Has("frame times: 2 frames written to ft.csv"));
    const auto lines = Lines(ReadWholeFile("ft.csv"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(" MHz, 2 frames kept, 0 older dropped"), std::string::npos) << lines[0];
    // rfind with position 0 can match just at the start, so this asks whether the line begins with
    // the text.
    EXPECT_EQ(lines[0].rfind("# frametimes 1, ", 0), 0u);
    EXPECT_EQ(lines[1], "frame,ms,phase");
    EXPECT_EQ(lines[2], "0,16.500,menu");
    EXPECT_EQ(lines[3], "1,33.250,race");
    // Writing also ends the trace.
    EXPECT_FALSE(FrameTimesOn());
}

TEST_F(FrameTimes, TheRingKeepsTheLastFramesAndNumbersOnFromTheDropped) {
    StartFrameTimes("ft.csv");
    // Frames 0 to 65540 go into 65536 places, so the first 5 are overwritten. The oldest left is
    // frame 5 with 5 % 7 = 5 ms, and the last is 65540 with 65540 % 7 = 6 ms.
    for (int i = 0; i < kFrameTimesRing + 5; i++) FrameTimesNoteMs(float(i % 7), "race");
    const auto lines = Lines(FrameTimesText());
    ASSERT_EQ(lines.size(), size_t(kFrameTimesRing) + 2);
    EXPECT_NE(lines[0].find("65536 frames kept, 5 older dropped"), std::string::npos);
    EXPECT_EQ(lines[2], "5,5.000,race");
    EXPECT_EQ(lines.back(), "65540,6.000,race");
}

TEST_F(FrameTimes, PhasesPastTheTableShareItsLastSlotAsAQuestionMark) {
    StartFrameTimes("ft.csv");
    // 33 names for a table of 32. A frame refers to its slot and not to the name, so when phase32
    // turns slot 31 into a question mark, frame 31 that was noted earlier changes with it. Frame n
    // is at lines[n + 2], after the two heading lines.
    for (int i = 0; i < 33; i++) FrameTimesNoteMs(1, "phase" + std::to_string(i));
    FrameTimesNoteMs(1, "a name far longer than fifteen");
    const auto lines = Lines(FrameTimesText());
    EXPECT_EQ(lines[2], "0,1.000,phase0");
    EXPECT_EQ(lines[32], "30,1.000,phase30");
    EXPECT_EQ(lines[33], "31,1.000,?");  // the 32nd name was replaced when the 33rd came
    EXPECT_EQ(lines[34], "32,1.000,?");
    EXPECT_EQ(lines[35], "33,1.000,?");
    EXPECT_EQ(FrameTimesPhaseIndex("phase3"), 3);
}

TEST_F(FrameTimes, NothingWithoutAName) {
    // An empty name leaves the trace off: noting and writing are then allowed and do nothing.
    StartFrameTimes("");
    FrameTimesNoteMs(1, "x");
    WriteFrameTimes();
    EXPECT_FALSE(FileExists("frametim.csv"));
}

TEST_F(FrameTimes, HeartbeatOnlyWithFocusFileAndAtMostFourTimesASecond) {
    CountFrame(1.0);
    EXPECT_FALSE(FileExists("frames.txt"));
    // Starts the count again, or the frame counted without focus.txt would make the first file say
    // 2.
    ResetHeartbeat();
    ASSERT_TRUE(CreateEmptyFile("focus.txt"));
    CountFrame(1.0);
    EXPECT_EQ(ReadWholeFile("frames.txt"), "frames=1\r\nms=1000\r\n");
    CountFrame(1.1);  // too soon: counted, not written
    EXPECT_EQ(ReadWholeFile("frames.txt"), "frames=1\r\nms=1000\r\n");
    // 0.2509 s after the last write is past the quarter second. The count 3 includes the frame
    // that was not written, and the milliseconds are cut, not rounded: 1250.9 gives 1250.
    CountFrame(1.2509);
    EXPECT_EQ(ReadWholeFile("frames.txt"), "frames=3\r\nms=1250\r\n");
    CountFrame(0.5);  // a time before the last write writes at once
    EXPECT_EQ(ReadWholeFile("frames.txt"), "frames=4\r\nms=500\r\n");
}

}  // namespace
