// The sound card's chips as pure transitions (DSP, mixer chip, second DMA controller), the ISA
// bridge's writable registers, and the DSP playing through its DMA channel at the clock's pace
// or a host's.
#include <gtest/gtest.h>

#include <cmath>

#include <vector>

#include "platform/pc/dma8237.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/pci.h"
#include "platform/pc/pic.h"
#include "platform/pc/ports.h"
#include "platform/pc/sb16dsp.h"
#include "platform/pc/sb16mixer.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

struct DspStep {
    bool write;
    uint8_t offset, value;  // a written value, or the value a read must give
};

pc::DspState Steps(pc::DspState s, const std::vector<DspStep>& steps) {
    for (const DspStep& st : steps) {
        if (st.write) {
            s = pc::DspWritePort(s, st.offset, st.value);
        } else {
            uint8_t v;
            s = pc::DspReadPort(s, st.offset, v);
            EXPECT_EQ(v, st.value) << "read of offset " << int(st.offset);
        }
    }
    return s;
}

TEST(Sb16Dsp, CommandsAsTransitions) {
    const bool W = true, R = false;
    // Reset handshake, version, busy after every byte, rate, 16-bit auto output.
    pc::DspState s = Steps(pc::DspPowerOn(4, 5), {{W, 6, 1}, {R, 0x0E, 0x7F}, {W, 6, 0}, {R, 0x0E, 0xFF}, {R, 0x0A, 0xAA},
                                                 {R, 0x0E, 0x7F}, {W, 0x0C, 0xE1}, {R, 0x0C, 0xFF}, {R, 0x0C, 0x7F},
                                                 {R, 0x0A, 4}, {R, 0x0A, 5}, {W, 0x0C, 0x41}, {W, 0x0C, 0xAC},
                                                 {W, 0x0C, 0x44}, {W, 0x0C, 0xD1}, {W, 0x0C, 0xB6}, {W, 0x0C, 0x30},
                                                 {W, 0x0C, 0xFF}, {W, 0x0C, 0x0F}});
    EXPECT_EQ(s.outputRate, 44100);
    EXPECT_TRUE(s.speaker && s.playing && s.autoInit && s.stereo && s.signedData);
    EXPECT_EQ(s.blockWords, 4096u);
    s = Steps(s, {{W, 0x0C, 0xD9}, {W, 0x0C, 0xD8}, {R, 0x0A, 0xFF}});
    EXPECT_TRUE(s.endAfterBlock);
    s = Steps(s, {{W, 6, 1}, {W, 6, 0}});
    EXPECT_FALSE(s.playing);
    // A DSP older than 4 knows neither the rate nor 16-bit output.
    pc::DspState old = Steps(pc::DspPowerOn(3, 2), {{W, 0x0C, 0x41}, {W, 0x0C, 0xB6}, {W, 0x0C, 0x10}, {W, 0x0C, 0xE1},
                                                  {R, 0x0A, 3}, {R, 0x0A, 2}});
    EXPECT_FALSE(old.playing);
    EXPECT_EQ(old.outputRate, 0);
}

TEST(Sb16MixerChip, ResetAndTheSelectRegisters) {
    pc::SoundProfile card = pc::SoundProfile::Irq10Dma6();
    pc::MixerChipState s = pc::MixerChipReset(card);
    auto reg = [&](uint8_t r) {
        s = pc::MixerChipWrite(s, true, r, card);
        return pc::MixerChipRead(s, false);
    };
    EXPECT_EQ(reg(pc::kMixIrqSelect), 8);
    EXPECT_EQ(reg(pc::kMixDmaSelect), 0x42);  // 8-bit 1, 16-bit 6
    s = pc::MixerChipWrite(s, true, pc::kMixMasterLeft, card);
    s = pc::MixerChipWrite(s, false, 0xF8, card);
    EXPECT_EQ(reg(pc::kMixMasterLeft), 0xF8);
    s = pc::MixerChipWrite(s, true, pc::kMixIrqSelect, card);
    s = pc::MixerChipWrite(s, false, 0x01, card);  // read-only here
    EXPECT_EQ(reg(pc::kMixIrqSelect), 8);
    s = pc::MixerChipWrite(s, true, pc::kMixReset, card);
    s = pc::MixerChipWrite(s, false, 0, card);
    EXPECT_EQ(reg(pc::kMixMasterLeft), 0xC0);
}

TEST(Dma8237, ChannelFiveAutoInitialised) {
    pc::Dma2State s;
    for (auto [port, value] : std::vector<std::pair<uint16_t, uint8_t>>{
             {0xD4, 5}, {0xD8, 0}, {0xD6, 0x59}, {0xC4, 0x00}, {0xC4, 0x10}, {0xC6, 0xFF}, {0xC6, 0x1F}, {0xD4, 1}})
        s = pc::DmaWrite(s, port, value);
    EXPECT_FALSE(s.ch[1].masked);
    EXPECT_EQ(s.ch[1].baseAddress, 0x1000);
    EXPECT_EQ(s.ch[1].currentCount, 0x1FFF);
    uint32_t done;
    s = pc::DmaAdvance(s, 1, 4096, done);
    EXPECT_EQ(done, 4096u);
    uint8_t lo, hi;
    s = pc::DmaWrite(s, 0xD8, 0);
    s = pc::DmaRead(s, 0xC6, lo);
    s = pc::DmaRead(s, 0xC6, hi);
    EXPECT_EQ(lo | hi << 8, 0x0FFF);
    s = pc::DmaAdvance(s, 1, 4096 + 10, done);  // through the terminal count: reloaded
    EXPECT_EQ(s.ch[1].currentCount, 0x1FFF - 10);
    EXPECT_EQ(s.ch[1].currentAddress, 0x1000 + 10);
    uint8_t status;
    s = pc::DmaRead(s, 0xD0, status);
    EXPECT_EQ(status & 2, 2);
    // Single cycle: the channel masks itself at the terminal count.
    s = pc::DmaWrite(s, 0xD6, 0x49);
    s = pc::DmaAdvance(s, 1, 9000, done);
    EXPECT_EQ(done, 0x1FFFu - 10 + 1);
    EXPECT_TRUE(s.ch[1].masked);
}

TEST(IsaBridge, ChipsetRegistersTakeWrites) {
    TestMachine tm;
    auto at = [](uint8_t reg) { return pc::kPciEnable | uint32_t(pc::kIsaBridgeDevice) << 11 | reg; };
    pc::OutD(pc::kPciAddress, at(0));
    EXPECT_EQ(pc::InD(pc::kPciData), 0x05861106u);
    pc::OutD(pc::kPciAddress, at(0x40));
    pc::OutD(pc::kPciData, 0x00000800);
    EXPECT_EQ(pc::InD(pc::kPciData), 0x00000800u);
    pc::OutD(pc::kPciAddress, at(0));
    pc::OutD(pc::kPciData, 0);  // the ids are not writable
    EXPECT_EQ(pc::InD(pc::kPciData), 0x05861106u);
}

// A host that pulls, as an audio device does.
class PullingHost : public pc::HostAudio {
public:
    bool Start(uint32_t, int channels, pc::AudioSource& s) override {
        source = &s;
        this->channels = channels;
        return true;
    }
    void Stop() override { stopped = true; }
    pc::AudioSource* source = nullptr;
    int channels = 0;
    bool stopped = false;
};

int gInterrupts = 0;
void CountingHandler() {
    gInterrupts++;
    pc::OutB(0x20, 0x20);
}

// Programs channel 5 and the DSP for auto-initialised stereo output of a buffer at 20000h.
void StartPlaying(uint16_t blockWords) {
    for (uint32_t w = 0; w < 8192; w++) pc::PokeW(0x20000 + 2 * w, static_cast<uint16_t>(w));
    for (auto [port, value] : std::vector<std::pair<uint16_t, uint8_t>>{
             {0xD4, 5}, {0xD8, 0}, {0xD6, 0x59}, {0x8B, 0x02}, {0xC4, 0}, {0xC4, 0}, {0xC6, 0xFF}, {0xC6, 0x1F}, {0xD4, 1}})
        pc::OutB(port, value);
    for (uint8_t b : {uint8_t(0x41), uint8_t(0xAC), uint8_t(0x44), uint8_t(0xB6), uint8_t(0x30),
                      static_cast<uint8_t>((blockWords - 1) & 0xFF), static_cast<uint8_t>((blockWords - 1) >> 8)})
        pc::OutB(0x22C, b);
}

TEST(Sb16Playback, AtTheClocksPaceWithAnInterruptEachBlock) {
    TestMachine tm;
    gInterrupts = 0;
    pc::dpmi::SetProtectedModeVector(0x0D, CountingHandler);
    pc::OutB(0x21, pc::InB(0x21) & ~0x20);
    StartPlaying(4096);
    pc::Sb16Dsp& dsp = *tm.machine().dsp();
    // The next event is the end of the first block: 2048 frames.
    EXPECT_EQ(dsp.NextEventNs(), (2048ull * 1000000000ull + 44099) / 44100);
    tm.machine().clock().Advance(100000000);  // 0.1 s: 4410 frames, two blocks
    EXPECT_EQ(dsp.FramesPlayed(), 4410u);
    EXPECT_EQ(gInterrupts, 2);
    EXPECT_EQ(tm.machine().dma2()->State().ch[1].currentCount, 0x1FFF - (4410 - 4096) * 2);
}

TEST(Sb16Playback, AHostPullsTheWordsFromMemory) {
    TestMachine tm;
    PullingHost host;
    tm.machine().AttachAudio(&host);
    gInterrupts = 0;
    pc::dpmi::SetProtectedModeVector(0x0D, CountingHandler);
    pc::OutB(0x21, pc::InB(0x21) & ~0x20);
    pc::OutB(0x224, 0x30);  // master at 0 dB on both sides
    pc::OutB(0x225, 0xF8);
    pc::OutB(0x224, 0x31);
    pc::OutB(0x225, 0xF8);
    StartPlaying(256);
    ASSERT_NE(host.source, nullptr);
    EXPECT_EQ(tm.machine().dsp()->NextEventNs(), UINT64_MAX);  // the host sets the pace
    std::vector<int16_t> out(2 * 300);
    host.source->Pull(out.data(), 300);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2 * 299 + 1], 599);
    EXPECT_EQ(gInterrupts, 2);  // blocks of 128 frames
    pc::OutB(0x226, 1);
    pc::OutB(0x226, 0);
    EXPECT_TRUE(host.stopped);
    host.source->Pull(out.data(), 10);
    EXPECT_EQ(out[5], 0);
}

// Everything the card plays, in order, whoever sets the pace.
class ListeningCapture : public pc::AudioCapture {
public:
    void Played(const int16_t* stereo, uint32_t frames, uint32_t rate) override {
        heard.insert(heard.end(), stereo, stereo + 2 * size_t(frames));
        rateHz = rate;
    }
    std::vector<int16_t> heard;
    uint32_t rateHz = 0;
};

TEST(Sb16Playback, ACaptureHearsWhatTheClockPlaysAndWhatAHostPulls) {
    for (bool pulled : {false, true}) {
        SCOPED_TRACE(pulled ? "pulled" : "by the clock");
        TestMachine tm;
        PullingHost host;
        if (pulled) tm.machine().AttachAudio(&host);
        ListeningCapture capture;
        tm.machine().AttachAudioCapture(&capture);
        pc::dpmi::SetProtectedModeVector(0x0D, CountingHandler);
        pc::OutB(0x21, pc::InB(0x21) & ~0x20);
        pc::OutB(0x224, 0x30);  // master a step below 0 dB on the left, at 0 dB on the right
        pc::OutB(0x225, 0xF0);
        pc::OutB(0x224, 0x31);
        pc::OutB(0x225, 0xF8);
        StartPlaying(4096);
        std::vector<int16_t> out(2 * 4410);
        if (pulled) {
            host.source->Pull(out.data(), 4410);
        } else {
            tm.machine().clock().Advance(100000000);
        }
        ASSERT_EQ(capture.heard.size(), 2u * 4410);
        EXPECT_EQ(capture.rateHz, 44100u);
        // The words of the buffer, the master level on each side, as the host hears them.
        for (size_t f : {size_t(0), size_t(1), size_t(2047), size_t(2048), size_t(4409)}) {
            int16_t right = int16_t((2 * f + 1) % 8192);
            EXPECT_EQ(capture.heard[2 * f + 1], right) << f;
            EXPECT_EQ(capture.heard[2 * f], int16_t(std::lround(double((2 * f) % 8192) * std::pow(10.0, -0.1)))) << f;
            if (pulled) {
                EXPECT_EQ(out[2 * f + 1], right) << f;
            }
        }
        // The host and the capture go before the machine does.
        tm.machine().AttachAudioCapture(nullptr);
        tm.machine().AttachAudio(nullptr);
    }
}

}  // namespace
