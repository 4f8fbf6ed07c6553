// The Sound Blaster 16's digital sound processor at the base port: the reset handshake (AAh),
// the version (E1h), the speaker, the output rate (41h) and 16-bit DMA output (Bxh), single-cycle
// or auto-initialised, stereo or mono, signed or unsigned. While it plays it takes words from
// its 16-bit DMA channel, one or two a frame at the output rate, and raises its IRQ at the end
// of every block of the length it was given. The pace is the host's audio device when one pulls
// (AudioSource), else the machine's clock.
// Models: the ports at base+6 (reset), +0Ah (read data), +0Ch (command and data; its read is the
// write status, busy for the first read after each byte), +0Eh (read status: data waiting; the
// read acknowledges an 8-bit interrupt), +0Fh (acknowledges a 16-bit interrupt); DSPs older than
// 4 know neither 41h nor the Bxh commands.
// Leaves out: 8-bit transfers (Cxh, 14h, 1Ch and the rest), recording, ADPCM, MIDI, the time
// constant (40h), the DSP's FIFO latency and the copyright text. Private to platform/pc.
#pragma once
#include <cstdint>
#include <mutex>

#include "platform/pc/clock.h"
#include "platform/pc/hostif.h"
#include "platform/pc/portbus.h"
#include "platform/pc/profile.h"

namespace pc {

// Offsets from the base port.
inline constexpr uint8_t kDspReset = 0x06, kDspReadData = 0x0A, kDspWrite = 0x0C, kDspReadStatus = 0x0E,
                         kDspAck16 = 0x0F;
inline constexpr uint8_t kDspResetAnswer = 0xAA;
// Commands.
inline constexpr uint8_t kDspSetOutputRate = 0x41, kDspSetInputRate = 0x42;
inline constexpr uint8_t kDspSpeakerOn = 0xD1, kDspSpeakerOff = 0xD3, kDspPause16 = 0xD5, kDspContinue16 = 0xD6,
                         kDspSpeakerStatus = 0xD8, kDspExitAuto16 = 0xD9, kDspVersion = 0xE1;
// Bxh: bit 3 input, bit 2 auto-initialise, bit 1 FIFO; its mode byte: bit 4 signed, bit 5 stereo.
inline constexpr uint8_t kDspCmd16Input = 0x08, kDspCmdAutoInit = 0x04;
inline constexpr uint8_t kDspModeSigned = 0x10, kDspModeStereo = 0x20;

struct DspState {
    uint8_t major = 4, minor = 5;
    bool resetLine = false;
    uint8_t out[4] = {};  // bytes waiting at the read-data port, oldest first
    uint8_t outCount = 0;
    uint8_t command = 0, argsWanted = 0, argsHave = 0;
    uint8_t args[3] = {};
    bool writeBusy = false;
    bool speaker = false;
    uint16_t outputRate = 0;
    bool playing = false, autoInit = false, paused = false, stereo = false, signedData = false, endAfterBlock = false;
    uint32_t blockWords = 0;
};

DspState DspPowerOn(uint8_t major, uint8_t minor);
// A byte written to the port at this offset.
DspState DspWritePort(DspState s, uint8_t offset, uint8_t value);
// A byte read from the port at this offset (reads have effects: the data queue, the busy flag).
DspState DspReadPort(DspState s, uint8_t offset, uint8_t& value);

class Machine;
class DmaController2;
class Sb16Mixer;

class Sb16Dsp : public PortDevice, public ClockListener, public AudioSource {
public:
    Sb16Dsp(Machine& m, const SoundProfile& card, DmaController2& dma, Sb16Mixer& mixer);
    ~Sb16Dsp() override;
    Sb16Dsp(const Sb16Dsp&) = delete;
    Sb16Dsp& operator=(const Sb16Dsp&) = delete;

    uint32_t PortIn(uint16_t port, unsigned bytes) override;
    void PortOut(uint16_t port, uint32_t value, unsigned bytes) override;
    void TimeMoved(uint64_t nowNs) override;
    uint64_t NextEventNs() const override;
    void Pull(int16_t* stereo, uint32_t frames) override;

    DspState State() const;
    // Frames played since the transfer began, and interrupts raised since power-on.
    uint64_t FramesPlayed() const;
    uint64_t InterruptsRaised() const;
    uint8_t IrqLine() const { return irqLine_; }

private:
    void Started(uint64_t nowNs);
    // Plays up to frames, at most to the end of the block; returns how many it played.
    uint32_t ConsumeStep(uint32_t frames, int16_t* stereo);
    // The mixer chip's master level on frames the host hears.
    void ApplyMasterLevel(int16_t* stereo, uint32_t frames) const;

    Machine& m_;
    SoundProfile card_;
    DmaController2& dma_;
    Sb16Mixer& mixer_;
    uint8_t irqLine_;
    mutable std::mutex lock_;
    DspState s_;
    bool hostPaced_ = false;
    uint64_t startNs_ = 0;
    uint64_t framesDone_ = 0;
    uint32_t wordsLeftInBlock_ = 0;
    uint64_t interrupts_ = 0;
    PortHook resetPort_, dataPorts_;
};

}  // namespace pc
