// The Sound Blaster driver on the virtual card with the manual clock: start-up and its log, the
// handler filling each half from the mixer, a known sound found in the capture, the interrupt
// lines, the DMA buffer's placement, the exit fade and the shut-down.
#include "engine/sound/vesbdriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/sound/vemixer.h"
#include "platform/pc/dma8237.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/dpmi_internal.h"
#include "platform/pc/irqlock.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/pci.h"
#include "platform/pc/pic.h"
#include "platform/pc/portbus.h"
#include "platform/pc/ports.h"
#include "platform/pc/sb16dsp.h"
#include "platform/pc/sb16mixer.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// One half of the stereo DMA buffer, about 46.4 ms. The card raises one interrupt at the end of
// each half, so multiples of this value count interrupts.
constexpr double kHalfSeconds = 2048.0 / 44100;

// The machine is built in Start, not in SetUp, so that each test can pick its own hardware profile
// or change the machine before InitSound. A test that loops over cards calls Start and TearDown
// itself, once a card.
class SoundDriver : public ::testing::Test {
protected:
    void Start(const pc::Profile& p = pc::Profile::Default()) {
        tm_ = std::make_unique<TestMachine>(p);
        SetClockRate(double(p.cpu.clockHz));
        InitSBDriver();
        InitMixerUnit();
        // Vector 0Dh is IRQ 5 (08h + 5). It is read before InitSound hooks it, so a test can tell
        // the driver's handler from the one that was there and check that the old one returns.
        biosVectors_[0] = pc::dpmi::GetProtectedModeVector(0x0D);
        first_ = LogLineCount();
    }
    // Also runs after tests that have shut the sound down or called TearDown themselves; in the
    // latter case the machine is gone and nothing is left to do. An engine exception from
    // DoneSound is dropped so that the mixer and the machine are still released.
    void TearDown() override {
        if (tm_) {
            try {
                DoneSound();
            } catch (const Exception&) {
            }
            CloseMixer();
        }
        tm_.reset();
    }
    pc::Machine& M() { return tm_->machine(); }
    // Rounds up to a whole nanosecond, so that an interrupt due exactly at the end has happened:
    // three halves are 139319727.9 ns, and the clock moves 139319728.
    void Play(double seconds) { M().clock().Advance(static_cast<uint64_t>(std::ceil(seconds * 1e9))); }
    // The same rounding up in whole numbers: 100 frames give 2267574 ns, just past the end of the
    // hundredth frame.
    void PlayFrames(uint64_t frames) { M().clock().Advance((frames * 1000000000ull + 44099) / 44100); }
    std::string Log() const {
        std::string s;
        for (uint32_t i = first_; i < LogLineCount(); i++) s += LogRingText(i) + "\n";
        return s;
    }
    bool Logged(const std::string& part) const { return Log().find(part) != std::string::npos; }
    // The DMA buffer's linear address, as the driver programmed the channel.
    uint32_t Buffer(uint8_t channel = 5) {
        // Channel 5 is channel 1 of the second controller, whose addresses count 16-bit words,
        // hence the shift by one. The shifted address reaches into bit 16, which the page holds
        // too, so the two are joined with OR, not added. Page 2 with base 1000h gives 22000h.
        const pc::DmaChannelState& c = M().dma2()->State().ch[channel - 4];
        return (uint32_t(c.page) << 16) | (uint32_t(c.baseAddress) << 1);
    }
    int16_t Word(uint32_t linear) { return static_cast<int16_t>(pc::PeekW(linear)); }

    std::unique_ptr<TestMachine> tm_;
    pc::dpmi::InterruptHandler biosVectors_[1] = {};
    uint32_t first_ = 0;
};

TEST_F(SoundDriver, StartsTheCardAndFillsEachHalfFromTheMixer) {
    Start();
    InitSound();
    ASSERT_EQ(SoundState(), ssRunning);
    EXPECT_TRUE(Logged("Sound Blaster 16 (DSP 4.05) at 220h, IRQ 5, DMA 5\n"));
    EXPECT_TRUE(Logged("mixer reset: master 0 until playback, voice full, midi silent, output gain 0 dB"));
    EXPECT_TRUE(Logged("Installing mixer interrupt on IRQ5\n"));
    EXPECT_TRUE(Logged("VT82C586: DMA line buffer on, DMA clock doubled (41h 00->08, 45h 00->80)"));
    pc::DspState dsp = M().dsp()->State();
    EXPECT_TRUE(dsp.playing && dsp.autoInit && dsp.stereo && dsp.signedData);
    EXPECT_EQ(dsp.outputRate, 44100);
    // One half: 2048 frames of two words each.
    EXPECT_EQ(dsp.blockWords, 4096u);
    pc::DmaChannelState ch = M().dma2()->State().ch[1];
    // In the 8237's mode byte 59h is single transfer, address counting up, auto-init, memory to
    // device, on channel 1 of this controller.
    EXPECT_EQ(ch.mode, 0x59);
    // The controller takes the count less one: 8192 words, both halves of the buffer.
    EXPECT_EQ(ch.baseCount, 0x1FFF);
    EXPECT_FALSE(ch.masked);
    EXPECT_NE(pc::dpmi::GetProtectedModeVector(0x0D), biosVectors_[0]);
    EXPECT_EQ(pc::InB(0x21) & 0x20, 0);  // unmasked at the master

    Play(3 * kHalfSeconds);
    EXPECT_EQ(SoundInterruptCount(), 3u);
    EXPECT_EQ(MixedFrames(), 3 * 2048);
    EXPECT_FALSE(LastFilledSecondHalf());  // the third fill went to the first half
    // The master level ramps up 2 a half: full after 16 interrupts.
    Play(13 * kHalfSeconds);
    // Fifteen steps of 2 reach 30, and the sixteenth stops at 31, the top of the scale.
    EXPECT_EQ(M().sbMixer()->MasterLeft(), 31);
    EXPECT_EQ(SilentHalves(), 0u);
    EXPECT_EQ(MissedHalves(), 0u);

    // A second start only warns.
    InitSound();
    EXPECT_TRUE(Logged("Calling initSound, but sound already initialized"));
    DoneSound();
    // The 3 and the 13 halves played above; the refused second start added none and lost none.
    EXPECT_TRUE(Logged("IRQ was triggered 16 times.\n"));
    EXPECT_TRUE(Logged("master level 31 of 31, 2 a step"));
    EXPECT_TRUE(Logged("Removing mixer interrupt"));
    EXPECT_EQ(SoundState(), ssNotStarted);
    EXPECT_EQ(pc::dpmi::GetProtectedModeVector(0x0D), biosVectors_[0]);
    EXPECT_TRUE(M().dma2()->State().ch[1].masked);
    // PCI device 7, function 0, the dword at register 40h. The shift by 8 in the next line picks
    // byte 41h, which the start had changed to 08h.
    pc::OutD(pc::kPciAddress, pc::kPciEnable | 7u << 11 | 0x40);
    EXPECT_EQ((pc::InD(pc::kPciData) >> 8) & 0xFF, 0x00u);  // 41h restored
}

TEST_F(SoundDriver, AKnownSoundIsInTheCaptureAtItsGainAndPosition) {
    Start();
    InitSound();
    StartDmaDump(1 << 20);
    tSound s(sfMono16, 1000, "ramp");
    for (int i = 0; i < 1000; i++) s.SetFrame(i, static_cast<int16_t>(i * 30 - 15000), static_cast<int16_t>(i * 30 - 15000));
    // The third half covers frames 4096 to 6143, so the ramp's 1000 frames lie wholly inside it,
    // away from its start. The capture begins before the clock moves, so its frame numbers are the
    // mixer's.
    const int64_t at = 5000;
    ASSERT_NE(GlobalMixer()->PlaySoundOnChannel(&s, skNormal, 0.5f, 0, 1.0f, 0.5f, at), nullptr);
    Play(5 * kHalfSeconds);
    WriteDmaDump("dump.wav");
    EXPECT_TRUE(Logged("DMA dump: 40960 bytes (0.23s) of 2-channel 44100Hz to dump.wav"));
    std::string wav = tm_->folder.Read("dump.wav");
    // Five halves of 2048 frames at 4 bytes each, after the 44-byte header.
    ASSERT_EQ(wav.size(), 44u + 40960);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    // Reads one side of a captured frame: little-endian 16-bit words, left before right.
    auto sample = [&](size_t frame, int side) {
        size_t at = 44 + frame * 4 + size_t(side) * 2;
        return static_cast<int16_t>(uint8_t(wav[at]) | uint8_t(wav[at + 1]) << 8);
    };
    // Volume 0.5 at pan 0.5: the left side at a quarter, the right at a half.
    for (int i : {0, 1, 500, 999}) {
        int16_t v = static_cast<int16_t>(i * 30 - 15000);
        // Follows the mixer's own shifts, because they round down where a division would round
        // toward zero. Full gain is 4000h here, so 1000h is a quarter: -15000 gives -3750, and
        // 14970 gives 3742, not 3742.5.
        EXPECT_EQ(sample(size_t(at + i), 0), (v * 0x1000 >> 6) >> 8) << i;
        EXPECT_EQ(sample(size_t(at + i), 1), (v * 0x2000 >> 6) >> 8) << i;
    }
    // The frames just before and just after the ramp are silent, which fixes its start and its
    // length to the frame.
    EXPECT_EQ(sample(size_t(at - 1), 0), 0);
    EXPECT_EQ(sample(size_t(at + 1000), 1), 0);
    EXPECT_TRUE(GlobalMixer()->Channel(1).Idle());
}

TEST_F(SoundDriver, ALowLatencyStartIsWrittenIntoTheQueuedHalves) {
    Start();
    InitSound();
    SetLowLatencyMode(1);
    Play(2 * kHalfSeconds);  // two halves of real mix queued
    PlayFrames(100);
    tSound s(sfStereo16, 300, "click");
    for (int i = 0; i < 300; i++) s.SetFrame(i, 8000, -8000);
    ASSERT_NE(GlobalMixer()->PlaySound(&s, skNormal, 0, 0, 1.0f, 1.0f), nullptr);
    // Heard at frame 4096 + 100, started 16 frames later and a multiple of 8 in: in the DMA
    // buffer already, in the half now playing.
    uint32_t buffer = Buffer();
    int found = -1;
    // 4096 frames are one full turn of the buffer, so the card is now 100 frames into the first
    // half and only that half is searched. Nothing else is playing, so a word of 8000 can only
    // come from the click.
    for (int f = 0; f < 2048 && found < 0; f++)
        if (Word(buffer + uint32_t(f) * 4) == 8000) found = f;
    EXPECT_GE(found, 116);
    EXPECT_LE(found, 124);
    EXPECT_EQ(Word(buffer + uint32_t(found) * 4 + 2), -8000);
}

// The border case in choosing a half. In mono a half is 4096 words, and after 4095 frames the
// count has gone from 1FFFh to 1000h: the card is on the last word of the first half, so the
// second half is the one to fill.
TEST_F(SoundDriver, ACountOf1000hFillsTheSecondHalf) {
    Start();
    SetMonoOutput(true);
    EXPECT_EQ(MixFramesPerHalf(), 4096u);
    InitSound();
    EXPECT_EQ(ErrorOf([] { SetMonoOutput(false); }), "Output format must be set before initSound");
    PlayFrames(4095);  // one word a frame: the count stands at 1000h
    ASSERT_EQ(SoundInterruptCount(), 0u);
    uint8_t lo, hi;
    {
        // The count comes out as two bytes through one port. With interrupts off, the handler
        // cannot read the controller between them and swap low and high.
        pc::InterruptsOff off;
        // Resets the second controller's byte pointer, so the next read of C6h, the count of
        // channel 5, gives the low byte.
        pc::OutB(0xD8, 0);
        lo = pc::InB(0xC6), hi = pc::InB(0xC6);
    }
    ASSERT_EQ(lo | hi << 8, 0x1000);
    pc::OutB(0xD8, 0);
    // Raised by hand, because the card's own interrupt is still one frame away.
    pc::RaiseIrq(5);
    EXPECT_EQ(SoundInterruptCount(), 1u);
    EXPECT_TRUE(LastFilledSecondHalf());
}

TEST_F(SoundDriver, InterruptLinesAndTheirVectors) {
    struct Case {
        pc::SoundProfile card;
        uint8_t vector;
        uint16_t maskPort;
        uint8_t bit;
    };
    const Case cases[] = {
        {pc::SoundProfile::Irq10Dma6(), 0x72, 0xA1, 0x04},
        {pc::SoundProfile::Irq2Dma7(), 0x71, 0xA1, 0x02},  // the cascade: IRQ 2 arrives as 9
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.vector));
        Start(pc::Profile::WithSound(c.card));
        // Start keeps only the vector of IRQ 5, so each case saves the one for its own line.
        pc::dpmi::InterruptHandler bios = pc::dpmi::GetProtectedModeVector(c.vector);
        InitSound();
        ASSERT_EQ(SoundState(), ssRunning);
        EXPECT_NE(pc::dpmi::GetProtectedModeVector(c.vector), bios);
        EXPECT_EQ(pc::InB(c.maskPort) & c.bit, 0);
        Play(3 * kHalfSeconds);
        // Every interrupt came through: the handler ended it at both controllers.
        EXPECT_EQ(SoundInterruptCount(), 3u);
        EXPECT_EQ(M().pic().Master().isr, 0);
        EXPECT_EQ(M().pic().Slave().isr, 0);
        DoneSound();
        EXPECT_EQ(pc::dpmi::GetProtectedModeVector(c.vector), bios);
        EXPECT_NE(pc::InB(c.maskPort) & c.bit, 0);
        // Start builds the new machine before its assignment would release the old one, so the old
        // one has to go here first.
        TearDown();
    }
}

// A start that throws must leave the machine as it found it: locked memory, DOS blocks and the
// chipset register are compared with their state before InitSound.
TEST_F(SoundDriver, AFailedStartUndoesWhatItDid) {
    pc::SoundProfile card;
    card.irq = 16;  // no such line: the mixer leaves the BLASTER text's I16
    Start(pc::Profile::WithSound(card));
    M().SetEnv("BLASTER", "A220 I16 D1 H5 T6");
    // Taken after Start, so that only what InitSound locks can make a difference.
    const size_t lockedBefore = M().dpmi().LockedBytes();
    EXPECT_EQ(ErrorOf([] { InitSound(); }), "Invalid IRQ for SB");
    EXPECT_NE(SoundState(), ssRunning);
    EXPECT_EQ(M().dpmi().LockedBytes(), lockedBefore);
    EXPECT_TRUE(M().dpmi().dosBlocks.empty());
    pc::OutD(pc::kPciAddress, pc::kPciEnable | 7u << 11 | 0x40);
    EXPECT_EQ((pc::InD(pc::kPciData) >> 8) & 0xFF, 0x00u);  // 41h back as it was
}

TEST_F(SoundDriver, ABlockAcross64KMovesTheBufferUp) {
    Start();
    pc::dpmi::DosBlock filler;
    // The buffer takes 4000h bytes, so one at 1E000h would run across 20000h, which a DMA transfer
    // cannot cross. Moving up by its own size puts it at 22000h to 25FFFh.
    ASSERT_TRUE(pc::dpmi::AllocDosMemory(0xE000, filler));  // the next block starts at 1E000h
    InitSound();
    EXPECT_TRUE(Logged("SB Buffer allocation spanned a page, so I moved it."));
    EXPECT_EQ(Buffer(), 0x1E000u + 0x4000u);
}

TEST_F(SoundDriver, CardsTheGameCannotDriveLeaveItSilent) {
    struct Case {
        pc::SoundProfile card;
        const char* warning;
    };
    // The last card has the right DSP version and is refused all the same: the version alone does
    // not decide.
    const Case cases[] = {
        {pc::SoundProfile::None(), "no Sound Blaster at 220h: the game plays only through a Sound Blaster 16"},
        {pc::SoundProfile::OldDsp(),
         "Sound Blaster Pro or compatible (DSP 3.02) at 220h: the game plays only through a Sound Blaster 16"},
        {pc::SoundProfile::NoHighDma(), "Sound Blaster 16 (DSP 4.05) at 220h: the game plays only through a Sound Blaster 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        Start(pc::Profile::WithSound(c.card));
        InitSound();
        EXPECT_EQ(SoundState(), ssRefused);
        EXPECT_TRUE(Logged(c.warning));
        EXPECT_FALSE(DmaActive());
        EXPECT_EQ(FramesQueued(), 0u);
        // The mixer is still fed.
        EXPECT_NE(MixHalfBuffer(8192, false, false), nullptr);
        TearDown();
    }
}

TEST_F(SoundDriver, TheExitFadeCoversOnlyTheFramesStillValid) {
    Start();
    InitSound();
    const uint32_t buffer = Buffer();
    // One constant level over both halves, so that each word the fade touches shows its factor and
    // an untouched word stays at 1000.
    for (uint32_t w = 0; w < 8192; w++) pc::PokeW(buffer + 2 * w, 1000);
    {
        // The handler is late: the card has gone 1500 frames into the second half unfilled.
        pc::InterruptsOff off;
        // With interrupts off the first half is not refilled after it has played. Past the end of
        // the second half there is only old sound, so the fade has to be over by then.
        PlayFrames(2048 + 1500);
        DoneSound();
    }
    // Position 7096 words; the fade starts 176 frames on and runs to the half's end.
    const int32_t p = 4096 + 3000, start = p + 352, n = (8192 - start) / 2;
    // Start is word 7448, which leaves n = 372 frames. Being under 1102 shows that the end of the
    // half, not the fade's full length, sets how long it runs.
    ASSERT_LT(n, 1102);
    EXPECT_EQ(Word(buffer + 2 * uint32_t(start)), 1000);
    // Frame k of the fade is scaled by (n - k) / n: the first stays at 1000, frame 186 is at 500,
    // and the last, at word 8191, is down to 2.
    EXPECT_EQ(Word(buffer + 2 * uint32_t(start + 2 * (n / 2))), 1000 * (n - n / 2) / n);
    EXPECT_EQ(Word(buffer + 2 * uint32_t(start + 2 * n - 1)), 1000 * 1 / n);
    EXPECT_EQ(Word(buffer + 2 * uint32_t(start - 1)), 1000);  // before the fade: untouched
    EXPECT_EQ(SoundState(), ssNotStarted);
}

// A DSP that stops answering its reset.
class Mute : public pc::PortDevice {
public:
    // Bit 7 of the status port tells that a byte is ready. It is clear in 7Fh, so a wait for the
    // DSP's answer runs until its timeout.
    uint32_t PortIn(uint16_t, unsigned) override { return 0x7F; }
    void PortOut(uint16_t, uint32_t, unsigned) override {}
};

TEST_F(SoundDriver, TheShutDownRunsEveryStepWhenTheResetFails) {
    Start();
    InitSound();
    Mute mute;
    // Covers the single port 22Eh, the read status of a card at 220h. The hook is declared after
    // the device it points to, so it is removed first.
    pc::PortHook silence(M().ports(), 0x22E, 1, mute);
    // The error still reaches the caller, but the steps after the failed reset must have run: the
    // checks below find the old vector back and the DOS memory freed.
    EXPECT_EQ(ErrorOf([] { DoneSound(); }), "Timeout waiting for DSPRead");
    EXPECT_EQ(SoundState(), ssNotStarted);
    EXPECT_EQ(pc::dpmi::GetProtectedModeVector(0x0D), biosVectors_[0]);
    EXPECT_TRUE(M().dpmi().dosBlocks.empty());
}

TEST_F(SoundDriver, FramesQueuedAndTheCaptureLimit) {
    Start();
    InitSound();
    // Right after the start both halves count as queued, 2 * 2048 frames; each frame played takes
    // one off.
    EXPECT_EQ(FramesQueued(), 4096u);
    PlayFrames(1000);
    EXPECT_EQ(FramesQueued(), 3096u);
    // Room for two halves of 8192 bytes, while more than four are played. The file must stop at
    // the limit and the log must say so.
    StartDmaDump(16384);
    EXPECT_EQ(ErrorOf([] { StartDmaDump(10); }), "A DMA dump is already taking");
    Play(4 * kHalfSeconds);
    WriteDmaDump("full.wav");
    EXPECT_EQ(tm_->folder.Read("full.wav").size(), 44u + 16384);
    EXPECT_TRUE(Logged(" - the DMA dump filled up; the end of the run is not in it"));
}

}  // namespace
