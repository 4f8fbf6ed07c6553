// The keyboard handler, key timing and the menu key queue, with every key driven through the
// virtual keyboard and its controller (IRQ 1), at machine times of the manual clock.
#include "engine/ui/vekeytime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/dpmi_internal.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::LogSince;

namespace {

constexpr double kTick = 1.0 / 120.0;
constexpr uint8_t kA = 0x1E, kQ = 0x10, kW = 0x11, kE = 0x12, kLeft = 0x4B, kRight = 0x4D;
constexpr pc::KeyId kGreyLeft = 0xE04B, kGreyRight = 0xE04D, kRightCtrl = 0xE01D;


class KeyTiming : public ::testing::Test {
protected:
    explicit KeyTiming(pc::ClockMode clock = pc::ClockMode::manual) : tm_(pc::Profile::Default(), clock) {}
    void SetUp() override {
        InitUtils();
        SetClockRate(static_cast<double>(tm_.machine().profile().cpu.clockHz));
        InitKeyboard(true);
        KeyTimeResync();
        DiscardKeyEvents();
        start_ = Now();
    }
    void TearDown() override {
        CloseKeyboard();
        SetKeyboardTaken(false);
        SetKeyFrameEndHook(nullptr);
    }
    pc::Keyboard& Kb() { return tm_.machine().keyboard(); }
    uint64_t Now() { return tm_.machine().clock().PeekNs(); }
    static uint64_t Ns(double seconds) { return static_cast<uint64_t>(std::llround(seconds * 1e9)); }
    // Machine time to start_ + seconds; scheduled key edges happen on the way.
    void RunTo(double seconds) {
        uint64_t at = start_ + Ns(seconds);
        if (at > Now()) tm_.machine().clock().Advance(at - Now());
    }
    void At(double seconds, pc::KeyId key, bool down) { script_.push_back({start_ + Ns(seconds), key, down}); }
    void Play() { Kb().Schedule(script_); }
    // A race frame of n ticks ending at the given time: the frame record, then the ticks.
    std::vector<float> RaceFrame(double endSeconds, int ticks, uint8_t key) {
        double before = frameEnd_;
        RunTo(endSeconds);
        frameEnd_ = endSeconds;
        KeyTimeTick(endSeconds - before);
        std::vector<float> held;
        for (int i = 0; i < ticks; i++) {
            KeyTimeStepTick(kTick);
            held.push_back(KeyTickHeldFraction(key));
        }
        return held;
    }

    TestMachine tm_;
    uint64_t start_ = 0;
    double frameEnd_ = 0;
    std::vector<pc::TimedKeyEdge> script_;
};

TEST_F(KeyTiming, TwinsShareTheirKeyAndPauseIsOnePress) {
    Kb().KeyEdge(kRightCtrl, true);
    Kb().KeyEdge(0x1D, true);
    Kb().KeyEdge(0x1D, false);
    EXPECT_TRUE(KeyDown(kKeyCtrl));
    EXPECT_EQ(KeyPressCount(kKeyCtrl), 1);
    Kb().KeyEdge(pc::kKeyPause, true);
    EXPECT_EQ(KeyPressCount(kKeyPause), 1);
    EXPECT_FALSE(KeyHeld(kKeyPause));
    // Grey and keypad arrows are one key too; the grey keys' fake shifts are no Shift.
    Kb().KeyEdge(kGreyLeft, true);
    Kb().KeyEdge(pc::kKeyPrintScreen, true);
    EXPECT_TRUE(KeyHeld(kLeft));
    EXPECT_FALSE(KeyHeld(kKeyLShift));

    RaceFrame(kTick, 1, kKeyCtrl);
    EXPECT_FLOAT_EQ(KeyTickHeldFraction(kKeyCtrl), 1.0f);
    EXPECT_EQ(KeyTickPresses(kKeyCtrl), 1);
    EXPECT_EQ(KeyTickPresses(kKeyPause), 1);
    EXPECT_FLOAT_EQ(KeyTickHeldFraction(kKeyPause), 0.0f);
    // The menu queue saw one press of each, Ctrl's with no Ctrl held yet.
    tKeyEvent e;
    EXPECT_TRUE(TakeKeyPress(kKeyCtrl, 0, e));
    EXPECT_FALSE(TakeKeyPress(kKeyCtrl, 0, e));
    EXPECT_TRUE(TakeKeyPress(kKeyPause, kmCtrl, e));

    Kb().KeyEdge(kRightCtrl, false);
    EXPECT_FALSE(KeyDown(kKeyCtrl));
}

TEST_F(KeyTiming, AKeyHeldAcrossTicksIsWholeInsideAndProportionalAtTheEnds) {
    // Frames of three ticks; the key goes down half-way through the second tick and up a
    // quarter into the eighth.
    At(1.5 * kTick, kA, true);
    At(7.25 * kTick, kA, false);
    Play();
    std::vector<float> held;
    for (int f = 1; f <= 3; f++) {
        std::vector<float> h = RaceFrame(3 * f * kTick, 3, kA);
        held.insert(held.end(), h.begin(), h.end());
    }
    const float want[] = {0, 0.5f, 1, 1, 1, 1, 1, 0.25f, 0};
    ASSERT_EQ(held.size(), 9u);
    for (size_t i = 0; i < 9; i++) EXPECT_NEAR(held[i], want[i], 1e-3) << "tick " << i;
}

TEST_F(KeyTiming, StickFollowsTheLaterKeyAndComesBackToTheCentre) {
    tKeyStick stick;  // 0.1 s to a side, 0.05 s back
    At(10 * kTick - 0.001, kGreyLeft, true);
    At(10 * kTick, kGreyRight, true);  // pressed later: the stick goes right
    At(40 * kTick, kGreyLeft, false);
    At(40 * kTick, kGreyRight, false);
    Play();
    std::vector<float> axis;
    for (int t = 1; t <= 60; t++) {
        RunTo(t * kTick);
        KeyTimeTick(kTick);
        KeyTimeStepTick(kTick);
        axis.push_back(stick.Axis(kLeft, kRight));
    }
    // Tick 10 starts at the right press; 0.1 s later (tick 22) it is at +1 for good.
    EXPECT_NEAR(axis[10 + 5], (5.5 * kTick - 0.0005) / 0.1, 2e-3);
    EXPECT_LT(axis[10 + 11], 0.999f);
    EXPECT_LT(axis[10 + 12], 1.0f);
    for (int t = 10 + 13; t < 40; t++) EXPECT_FLOAT_EQ(axis[t], 1.0f) << t;
    // Both let go at tick 40: back to 0 within 0.05 s, six ticks.
    for (int j = 0; j < 6; j++) EXPECT_NEAR(axis[40 + j], 1.0 - (j + 0.5) / 6.0, 1e-3) << j;
    for (int t = 46; t < 60; t++) EXPECT_NEAR(axis[t], 0.0f, 1e-9) << t;
    // The same tick asked again gives the same value.
    EXPECT_FLOAT_EQ(stick.Axis(kLeft, kRight), axis.back());
    EXPECT_FLOAT_EQ(stick.Axis(kLeft, kLeft), 0.0f);
}

TEST_F(KeyTiming, HeldKeysRepeatOnScheduleButShiftDoesNot) {
    At(0.105, kA, true);
    At(0.755, kA, false);
    At(1.0, kKeyLShift, true);
    At(2.0, kKeyLShift, false);
    Play();
    double pressedAt = 0;
    std::vector<tKeyEvent> events;
    for (int f = 1; f <= 150; f++) {  // frames of 1/60 s, every event read
        RunTo(f / 60.0);
        if (f == 7) pressedAt = GetSec() - (7 / 60.0 - 0.105);
        KeyTimeBeginFrame();
        tKeyEvent e;
        while (TakeMenuKeyEvent(e)) events.push_back(e);
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].key, kA);
    EXPECT_FALSE(events[0].repeat);
    EXPECT_NEAR(events[0].time, pressedAt, 1e-6);
    // 0.4 s, then every 0.08 s while held (0.505 ... 0.745): four repeats.
    ASSERT_EQ(events.size(), 1u + 4u + 1u);
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(events[1 + i].repeat);
        EXPECT_EQ(events[1 + i].key, kA);
        EXPECT_NEAR(events[1 + i].time, events[0].time + 0.4 + 0.08 * i, 1e-9);
    }
    EXPECT_EQ(events[5].key, kKeyLShift);
    EXPECT_FALSE(events[5].repeat);
}

TEST_F(KeyTiming, APressNobodyReadsGoesAfterTwoFramesThatReadTheQueue) {
    tKeyEvent e;
    Kb().KeyEdge(kQ, true);
    KeyTimeBeginFrame();
    for (int i = 0; i < 5; i++) KeyTimeBeginFrame();  // frames without a read keep it
    ASSERT_TRUE(PeekKeyEvent(e));
    EXPECT_EQ(e.key, kQ);
    Kb().KeyEdge(kW, true);
    KeyTimeBeginFrame();
    ASSERT_TRUE(TakeKeyPress(kW, 0, e));
    KeyTimeBeginFrame();  // the first frame in which the queue was read ends
    ASSERT_TRUE(PeekKeyEvent(e));
    EXPECT_EQ(e.key, kQ);
    Kb().KeyEdge(kE, true);
    KeyTimeBeginFrame();
    ASSERT_TRUE(TakeKeyPress(kE, 0, e));
    KeyTimeBeginFrame();  // the second
    EXPECT_FALSE(PeekKeyEvent(e));
}

TEST_F(KeyTiming, MenuReadsPassOverGameKeysAndChords) {
    Kb().KeyEdge(0x3B, true);  // F1: a game key
    Kb().KeyEdge(0x1D, true);
    Kb().KeyEdge(0x13, true);  // Ctrl+R
    Kb().KeyEdge(0x1D, false);
    Kb().KeyEdge(kA, true);
    KeyTimeBeginFrame();
    tKeyEvent e;
    ASSERT_TRUE(TakeMenuKeyEvent(e));
    EXPECT_EQ(e.key, kKeyCtrl);  // Ctrl itself went down with no Ctrl held
    ASSERT_TRUE(TakeMenuKeyEvent(e));
    EXPECT_EQ(e.key, kA);
    EXPECT_FALSE(TakeMenuKeyEvent(e));
    EXPECT_TRUE(KeyPressedOnce(0x13, kmCtrl));
    EXPECT_TRUE(KeyPressedOnce(0x3B, 0));
    EXPECT_EQ(KeyEventCount(), 0u);
}

TEST_F(KeyTiming, ARingOverflowResyncsFromTheHeldKeys) {
    uint32_t first = LogLineCount();
    uint32_t overflowBefore = KeyRingOverflow();  // a count kept since the program started
    for (int i = 0; i < 40; i++) {  // 80 bytes into a ring of 64
        Kb().KeyEdge(kA, true);
        Kb().KeyEdge(kA, false);
    }
    Kb().KeyEdge(kQ, true);  // its byte is lost
    EXPECT_EQ(KeyRingOverflow() - overflowBefore, 17u);
    RaceFrame(kTick, 1, kQ);
    EXPECT_NE(LogSince(first).find("Key timing: the keyboard ring overflowed, so key state was resynced"),
              std::string::npos);
    EXPECT_EQ(KeyTickPresses(kQ), 1);  // down from the frame's end
    EXPECT_FALSE(KeyTickHeldFraction(kA) > 0);
    tKeyEvent e;
    EXPECT_TRUE(TakeKeyPress(kQ, 0, e));
    RaceFrame(2 * kTick, 1, kQ);
    EXPECT_FLOAT_EQ(KeyTickHeldFraction(kQ), 1.0f);
    // The next bytes of the resynced key decode as usual.
    Kb().KeyEdge(kQ, false);
    RaceFrame(3 * kTick, 1, kQ);
    EXPECT_LT(KeyTickHeldFraction(kQ), 0.01f);
}

TEST_F(KeyTiming, AFloodOfEdgesIsCutWithOneWarning) {
    uint32_t first = LogLineCount();
    KeyTimeBeginFrame();
    for (int i = 0; i < kFrameEdges + 20; i++) KeyTimeInjectEdge(0x60, i % 2 == 0);
    RaceFrame(kTick, 1, 0x60);
    std::string log = LogSince(first);
    size_t at = log.find("Key timing: more key edges than one frame can hold; the rest are dropped");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(log.find("more key edges", at + 20), std::string::npos);
}

TEST_F(KeyTiming, TakenKeyboardAnswersNothing) {
    Kb().KeyEdge(kA, true);
    RaceFrame(kTick, 1, kA);
    SetKeyboardTaken(true);
    EXPECT_FALSE(KeyDown(kA));
    EXPECT_TRUE(KeyHeld(kA));
    EXPECT_EQ(KeyTickHeldFraction(kA), 0.0f);
    EXPECT_EQ(KeyTickPresses(kA), 0);
    tKeyEvent e;
    EXPECT_FALSE(TakeMenuKeyEvent(e));
    EXPECT_FALSE(KeyPressedOnce(kA, 0));
    tKeyStick stick;
    EXPECT_EQ(stick.Axis(kLeft, kA), 0.0f);
}

std::atomic<int> gBreaks{0};
void CountBreak() { gBreaks++; }

TEST_F(KeyTiming, F12WithXIsTheEmergencyExit) {
    gBreaks = 0;
    pc::dpmi::SetProtectedModeVector(0x1B, CountBreak);
    Kb().KeyEdge(kKeyF12, true);
    EXPECT_EQ(gBreaks, 0);
    Kb().KeyEdge(kKeyX, true);
    EXPECT_EQ(gBreaks, 1);
}

TEST_F(KeyTiming, InstallAndRemoveTheHandler) {
    // Installed by SetUp with take-over: the BIOS sees no key.
    Kb().KeyEdge(kA, true);
    pc::Regs r;
    r.setAh(0x11);
    pc::RealModeInt(0x16, r);
    EXPECT_TRUE(r.zero());
    EXPECT_GT(tm_.machine().dpmi().LockedBytes(), 0u);
    uint32_t first = LogLineCount();
    CloseKeyboard();
    EXPECT_EQ(LogSince(first), "[close] Keyboard\n");
    EXPECT_EQ(tm_.machine().dpmi().LockedBytes(), 0u);
    EXPECT_FALSE(KeyboardInstalled());
    try {
        KeyDown(kA);
        FAIL() << "no error";
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(), "Key query without keyboard init.");
    }
    // Chained: the old handler (the BIOS) gets every byte too; its buffer is emptied on close.
    InitKeyboard(false);
    Kb().KeyEdge(kA, false);
    Kb().KeyEdge(kQ, true);
    EXPECT_TRUE(KeyHeld(kQ));
    r.setAh(0x11);
    pc::RealModeInt(0x16, r);
    EXPECT_FALSE(r.zero());
    EXPECT_EQ(r.ax(), 0x1071);
    CloseKeyboard();
    r.setAh(0x11);
    pc::RealModeInt(0x16, r);
    EXPECT_TRUE(r.zero());
}

TEST(KeyNames, NamedKeysAndCharacters) {
    struct Case {
        uint8_t code;
        const char* name;
    } cases[] = {{0x01, "esc"}, {0x1D, "control"}, {0x2A, "shift"}, {0x49, "pageup"}, {0x51, "pagedown"},
                 {0x3B, "f1"},  {0x44, "f10"},     {0x58, "f12"},   {0x7E, "pause"},  {0x1E, "a"},
                 {0x0B, "0"},   {0x29, "~"},       {0x2B, "\\"},    {0x35, "/"},      {0x37, ""},
                 {0x45, ""},    {0x00, ""}};
    for (const Case& c : cases) {
        std::string name = "old";
        KeyName(c.code, name);
        EXPECT_EQ(name, c.name) << int(c.code);
    }
    EXPECT_EQ(ScanFromKeyName("ctrl"), 0x1D);
    EXPECT_EQ(ScanFromKeyName("pgdn"), 0x51);
    EXPECT_EQ(ScanFromKeyName("*"), 0x37);
    EXPECT_EQ(ScanFromKeyName("q"), 0x10);
    EXPECT_EQ(ScanFromKeyName("Q"), -1);
    EXPECT_EQ(ScanFromKeyName("menu"), -1);
    EXPECT_EQ(ScanFromKeyName(""), -1);
}

// The keys come from a host thread while the main loop drains the ring: nothing is lost or torn.
TEST_F(KeyTiming, KeysFromAnotherThread) {
    constexpr int kPresses = 300;
    uint32_t overflowBefore = KeyRingOverflow();
    uint8_t pressesBefore = KeyPressCount(kA);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < kPresses; i++) {
            Kb().KeyEdge(kA, true);
            Kb().KeyEdge(kA, false);
        }
        done = true;
    });
    int seen = 0;
    tKeyEvent e;
    while (!done) {
        KeyTimeBeginFrame();
        while (TakeKeyPress(kA, 0, e)) seen++;
    }
    host.join();
    KeyTimeBeginFrame();
    while (TakeKeyPress(kA, 0, e)) seen++;
    EXPECT_EQ(KeyPressCount(kA), uint8_t(pressesBefore + kPresses));
    EXPECT_FALSE(KeyHeld(kA));
    EXPECT_LE(seen, kPresses);
    if (KeyRingOverflow() == overflowBefore) {
        EXPECT_EQ(seen, kPresses);
    }
}

class KeyboardStart : public KeyTiming {
protected:
    KeyboardStart() : KeyTiming(pc::ClockMode::stepped) {}
    void SetUp() override {
        InitUtils();
        SetClockRate(static_cast<double>(tm_.machine().profile().cpu.clockHz));
        start_ = Now();
    }
};

TEST_F(KeyboardStart, WaitsForTheShiftKeysButNotForever) {
    Kb().KeyEdge(kKeyLShift, true);
    At(0.2, kKeyLShift, false);
    Play();
    uint32_t first = LogLineCount();
    InitKeyboard(true);
    EXPECT_GE(Now() - start_, Ns(0.2));
    EXPECT_EQ(LogSince(first), "[init] Keyboard\n");
    CloseKeyboard();
    Kb().KeyEdge(0x38, true);  // Alt held for good
    first = LogLineCount();
    double began = GetSec();
    InitKeyboard(true);
    EXPECT_NEAR(GetSec() - began, 3.0, 0.01);
    EXPECT_NE(LogSince(first).find("keyboard: Shift, Ctrl or Alt still held after 3 s; going on"), std::string::npos);
    EXPECT_TRUE(KeyboardInstalled());
}

// A key held when the handler goes would never be seen released.
TEST_F(KeyboardStart, ClosingLetsGoOfTheKeysHeld) {
    InitKeyboard(true);
    Kb().KeyEdge(kA, true);
    KeyTimeBeginFrame();
    ASSERT_TRUE(KeyHeld(kA));
    CloseKeyboard();
    EXPECT_FALSE(KeyHeld(kA));
}

}  // namespace
