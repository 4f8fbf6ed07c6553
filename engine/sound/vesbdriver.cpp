/*
 * Drives a Sound Blaster 16 through a two-half DMA buffer that loops by itself. InitSound finds
 * the card, allocates the buffer, hooks the interrupt and starts the transfer; from then on the
 * card interrupts at the end of each half, and SoundIsr fills the half that is not playing from
 * MixHalfBuffer, or with zeros. The main code and the handler share the one state record gD, so
 * main code that reads the DMA position or touches the buffer holds interrupts off. DoneSound
 * undoes the start in order: fade, stop the DMA, unhook the interrupt, then free the buffer. The
 * same record also carries timing statistics for the closing report and an optional capture of the
 * output, written as a WAV file.
 */
#include "engine/sound/vesbdriver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

#include "engine/core/vecore.h"
#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veiotrace.h"
#include "engine/core/veprobes.h"
#include "engine/core/vestream.h"
#include "engine/core/veutils.h"
#include "engine/sound/vemixer.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/irqlock.h"
#include "platform/pc/ports.h"
#include "platform/pc/runtime.h"

namespace {

// The card's ports, from its base.
constexpr uint16_t kMixerIndexPort = 0x04, kMixerDataPort = 0x05, kResetPort = 0x06, kReadDataPort = 0x0A,
                   kWritePort = 0x0C, kReadStatusPort = 0x0E, kAck16Port = 0x0F;
// DSP commands.
constexpr uint8_t kSetOutputRate = 0x41, kOutput16Auto = 0xB6, kModeSignedStereo = 0x30, kModeSignedMono = 0x10,
                  kSpeakerOn = 0xD1, kSpeakerOff = 0xD3, kDspVersion = 0xE1;
// The second DMA controller and the interrupt controllers.
constexpr uint16_t kDmaMask = 0xD4, kDmaMode = 0xD6, kDmaFlipFlop = 0xD8;
constexpr uint8_t kDmaModeAutoPlay = 0x58;  // single transfer, increment, auto-initialise, memory to device
constexpr uint16_t kPicMasterCommand = 0x20, kPicMasterMask = 0x21, kPicSlaveCommand = 0xA0, kPicSlaveMask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;
// The ISA bridge whose DMA timing is tuned.
constexpr uint32_t kVT82C586 = 0x05861106u;
constexpr uint8_t kBridgeDevice = 7;

// Twice the DMA buffer, so that when the first 16 KB cross a 64 KB boundary the second 16 KB
// cannot.
constexpr uint32_t kDosBlockBytes = 32768;
// 4096 samples of 16 bits. The 16-bit DMA channel counts words, so positions in the buffer are
// kept in words and doubled for byte offsets.
constexpr uint32_t kHalfWords = kHalfBytes / 2;
constexpr double kDspTimeout = 1.0;
// An ISA port read takes about a microsecond: a million polls is the time-out as well, so that
// a wait ends even when no time passes (a stopped clock).
constexpr uint32_t kMaxPolls = 1000000;

// One record for all driver state, so that a single LockRegion covers what the handler touches
// here. The capture buffer is separate memory and is locked on its own.
struct tDriver {
    uint8_t state = ssNotStarted;
    uint16_t dataSelector = 0;
    uint16_t base = 0x220;
    // While set, a DSP time-out is an answer (no card) and not an error.
    bool probing = false;
    bool resetOk = false;
    uint8_t dspMajor = 0;
    uint8_t dmaChannel = 5;
    uint16_t addressPort = 0xC4, countPort = 0xC6, pagePort = 0x8B;
    uint8_t irq = 5, vector = 0x0D;
    uint8_t picBit = 0x20, picMask = 0xDF;
    pc::dpmi::InterruptHandler oldVector = nullptr;
    bool installed = false, memoryLocked = false;
    uint16_t dosSelector = 0, dosSegment = 0;
    // Byte offset of the DMA buffer in the DOS block: 0, or 0x4000 when the start would cross a 64
    // KB boundary.
    uint16_t bufferOffset = 0;
    bool dmaActive = false;
    bool mono = false;
    uint32_t framesPerHalf = 2048;
    // Which half was written last. Together with the DMA position it tells whether one or two
    // halves are still waiting to be heard.
    bool lastFilledSecond = true;
    bool muted = false;
    // The master volume in the chip's 5-bit scale, 0 to 31; the handler raises the level by one
    // step each interrupt until it meets the target.
    uint8_t masterLevel = 0, masterTarget = 31, masterStep = 1;
    uint32_t interrupts = 0, silentHalves = 0, missedHalves = 0;
    uint32_t worstLateness = 0, lateFills = 0;
    uint64_t previousStamp = 0;
    int32_t previousLateness = 0;
    double lastHandlerSeconds = 0, worstHandlerSeconds = 0;
    bool viaTweaked = false;
    uint8_t old41 = 0, old45 = 0;
    std::unique_ptr<uint8_t[]> dump;
    // The interrupt numbers of the first and last captured halves let WriteIntoHalf find a half
    // again inside the capture.
    uint32_t dumpPosition = 0, dumpLimit = 0, firstDumped = 0, lastDumped = 0;
    bool dumpFilled = false;
    bool exitRegistered = false;
};

tDriver gD;
const uint8_t kZeros[kHalfBytes] = {};

uint32_t BytesPerSecond() { return uint32_t(kSoundRate) * 2 * (gD.mono ? 1 : 2); }

// Waits for bit 7 of the port to be set (or clear), bounded by the time-out.
bool WaitForBit(uint16_t port, bool set) {
    // The port is polled before the clock is looked at, so a card that is ready at once succeeds
    // without waiting.
    double start = GetSec();
    for (uint32_t polls = 0; polls < kMaxPolls; polls++) {
        if (((pc::InB(port) & 0x80) != 0) == set) return true;
        if (GetSec() - start >= kDspTimeout) return false;
    }
    return false;
}

// A short wait on the time base, bounded the same way.
void Pause(double seconds) {
    double end = GetSec() + seconds;
    // The poll limit grows with the wait, 100 million polls a second, but stays between 100
    // thousand and 1 billion; it ends the loop if the clock stands still.
    uint32_t bound = static_cast<uint32_t>(std::min(1e9, std::max(1e5, seconds * 1e8)));
    for (uint32_t polls = 0; polls < bound && GetSec() < end; polls++) {
    }
}

void DspWrite(uint8_t v) {
    // Bit 7 of the write port is set while the DSP is busy. During probing a time-out is passed
    // over and the byte is written anyway; the reset that follows decides whether a card is there.
    if (!WaitForBit(static_cast<uint16_t>(gD.base + kWritePort), false) && !gD.probing) Error("Timeout waiting for DSPWrite");
    pc::OutB(static_cast<uint16_t>(gD.base + kWritePort), v);
}

uint8_t DspRead() {
    if (!WaitForBit(static_cast<uint16_t>(gD.base + kReadStatusPort), true)) {
        // Zero is not the 0xAA that a reset answers with, so DspReset reports failure when nothing
        // responds.
        if (gD.probing) return 0;
        Error("Timeout waiting for DSPRead");
    }
    return pc::InB(static_cast<uint16_t>(gD.base + kReadDataPort));
}

bool DspReset() {
    // The DSP resets on a 1 followed by a 0 on the reset port, then puts 0xAA in its read buffer.
    // The version is asked for only after that answer, so dspMajor keeps its old value on failure.
    pc::OutB(static_cast<uint16_t>(gD.base + kResetPort), 1);
    Pause(0.001);
    pc::OutB(static_cast<uint16_t>(gD.base + kResetPort), 0);
    Pause(0.001);
    gD.resetOk = DspRead() == 0xAA;
    if (gD.resetOk) {
        DspWrite(kDspVersion);
        gD.dspMajor = DspRead();
        DspRead();  // the minor version
    }
    return gD.resetOk;
}

void MixerWrite(uint8_t reg, uint8_t value) {
    // The index and the data are two port writes. The handler also writes mixer registers during
    // the volume ramp, and an interrupt between the two would send the data to the wrong register.
    pc::InterruptsOff off;
    pc::OutB(static_cast<uint16_t>(gD.base + kMixerIndexPort), reg);
    pc::OutB(static_cast<uint16_t>(gD.base + kMixerDataPort), value);
}

void ResetMixerChip() {
    // Register 0 resets the chip, so it must come before the levels. The master registers 0x30 and
    // 0x31 start silent and are raised by the handler; 0xF8 is the full level 31 in the upper five
    // bits.
    MixerWrite(0x00, 0);
    gD.masterTarget = 31;
    MixerWrite(0x30, 0);
    MixerWrite(0x31, 0);
    MixerWrite(0x32, 0xF8);
    MixerWrite(0x33, 0xF8);
    MixerWrite(0x34, 0);
    MixerWrite(0x35, 0);
    MixerWrite(0x41, 0);
    MixerWrite(0x42, 0);
    Info("mixer reset: master 0 until playback, voice full, midi silent, output gain 0 dB");
}

void SetDmaChannel(uint8_t channel) {
    gD.dmaChannel = channel;
    // The word channels have their address and count ports four apart: channel 5 gives 0xC4 and
    // 0xC6, channel 6 gives 0xC8 and 0xCA. The page ports follow no such pattern and are chosen
    // one by one.
    gD.addressPort = static_cast<uint16_t>(0xC0 + 4 * (channel - 4));
    gD.countPort = static_cast<uint16_t>(gD.addressPort + 2);
    gD.pagePort = channel == 5 ? 0x8B : (channel == 6 ? 0x89 : 0x8A);
}

// The channel's current count, low byte then high byte.
uint16_t ReadDmaCount(uint8_t* high = nullptr) {
    // Resetting the flip-flop makes the next read the low byte. The three accesses belong
    // together, so main code calls this with interrupts off.
    pc::OutB(kDmaFlipFlop, 0);
    uint8_t lo = pc::InB(gD.countPort);
    uint8_t hi = pc::InB(gD.countPort);
    if (high) *high = hi;
    return static_cast<uint16_t>(lo | hi << 8);
}

void SoundIsr();
// The handler's code with the routines it calls, as one locked stretch.
constexpr size_t kHandlerCodeBytes = 16384;

void LockSoundMemory() {
    if (gD.memoryLocked) {
        Warn("Tried to lock sound, but sound is already locked");
        return;
    }
    // The handler must not cause a page fault, so its code, the driver state and the block of
    // zeros are pinned in memory before the vector is set. UnlockSoundMemory must release the same
    // regions with the same sizes.
    pc::dpmi::LockRegion(reinterpret_cast<const void*>(&SoundIsr), kHandlerCodeBytes);
    pc::dpmi::LockRegion(&gD, sizeof gD);
    pc::dpmi::LockRegion(kZeros, sizeof kZeros);
    gD.memoryLocked = true;
}

void UnlockSoundMemory() {
    if (!gD.memoryLocked) {
        Warn("Tried to unlock sound, but soundis not locked");
        return;
    }
    pc::dpmi::UnlockRegion(reinterpret_cast<const void*>(&SoundIsr), kHandlerCodeBytes);
    pc::dpmi::UnlockRegion(&gD, sizeof gD);
    pc::dpmi::UnlockRegion(kZeros, sizeof kZeros);
    gD.memoryLocked = false;
}

// ---- the interrupt handler ----

// Runs on the thread that delivers the card's interrupt, interrupts off throughout. The host
// keeps the interrupted code's FPU and MMX state itself (each thread has its own), so the
// save and restore of the processor's handler have nothing to do here.
void SoundIsr() {
    const uint64_t startTsc = ReadTSC();
    const double spt = SecondsPerTick();
    gD.interrupts++;
    IOTraceCountSoundInterrupt();
    // Reading this port acknowledges the card's 16-bit interrupt; without it the card would not
    // raise the next one.
    pc::InB(static_cast<uint16_t>(gD.base + kAck16Port));

    const uint16_t count = ReadDmaCount();
    // The DMA count runs down from 0x1FFF. At 0x1000 or more the first half is playing, so the
    // second is free to be filled; below that it is the other way round.
    const bool second = count >= 0x1000;
    // Lateness is the number of words already played from the current half. A count of 0x1F00
    // means the first half plays and 0x1FFF - 0x1F00 = 255 words have gone by since the interrupt
    // was due.
    int32_t lateness = std::max(0, int32_t(second ? 0x1FFF : 0x0FFF) - int32_t(count));
    gD.worstLateness = std::max<uint32_t>(gD.worstLateness, uint32_t(lateness));
    // 0x800 words are half of a half-buffer.
    if (lateness >= 0x800) gD.lateFills++;

    const uint64_t stamp = ReadTSC();
    // A zero stamp means there is no earlier interrupt to measure from.
    if (gD.previousStamp) {
        const double bps = BytesPerSecond();
        double gap = double(stamp - gD.previousStamp) * spt;
        double halfTime = kHalfBytes / bps;
        // The gap between two entries is corrected by the change in lateness (words, hence times 2
        // for bytes), which leaves the time between the two due moments. At 44100 Hz stereo a half
        // lasts 46.4 ms, so a corrected gap of 93 ms rounds to 2 and one half was missed.
        int32_t halves = static_cast<int32_t>(std::lround((gap - 2.0 * (lateness - gD.previousLateness) / bps) / halfTime));
        if (halves >= 2) {
            gD.missedHalves += uint32_t(halves - 1);
            IOTraceAdd(evMissedHalf, halves - 1, static_cast<int32_t>(gap * 1e6));
        }
    }
    gD.previousStamp = stamp;
    gD.previousLateness = lateness;
    gD.lastFilledSecond = second;

    // No samples, because of the exit mute or an idle mixer, still means a write: the looping DMA
    // would otherwise play the old contents of this half again.
    const int16_t* samples = gD.muted ? nullptr : MixHalfBuffer(kHalfBytes, gD.mono, false);
    const void* half = samples ? static_cast<const void*>(samples) : static_cast<const void*>(kZeros);
    pc::dpmi::WriteSel(gD.dosSelector, gD.bufferOffset + (second ? kHalfBytes : 0), half, kHalfBytes);
    if (!samples) gD.silentHalves++;

    if (gD.dump) {
        // Only whole halves are captured. With a limit of 20000 bytes two halves (16384) fit and
        // the third sets dumpFilled.
        if (gD.dumpPosition + kHalfBytes <= gD.dumpLimit) {
            std::memcpy(gD.dump.get() + gD.dumpPosition, half, kHalfBytes);
            if (gD.dumpPosition == 0) gD.firstDumped = gD.interrupts;
            gD.lastDumped = gD.interrupts;
            gD.dumpPosition += kHalfBytes;
        } else {
            gD.dumpFilled = true;
        }
    }

    // The master volume climbs here, one step per half, so playback fades in without main code
    // taking part. The level goes into the upper five bits of the left and right registers.
    if (gD.masterLevel < gD.masterTarget) {
        gD.masterLevel = static_cast<uint8_t>(std::min<int>(gD.masterTarget, gD.masterLevel + gD.masterStep));
        MixerWrite(0x30, static_cast<uint8_t>(gD.masterLevel << 3));
        MixerWrite(0x31, static_cast<uint8_t>(gD.masterLevel << 3));
    }

    gD.lastHandlerSeconds = double(ReadTSC() - startTsc) * spt;
    gD.worstHandlerSeconds = std::max(gD.worstHandlerSeconds, gD.lastHandlerSeconds);
    // An IRQ of 8 or above comes through the slave controller, so both controllers need the
    // end-of-interrupt; a lower one needs the master alone.
    if (gD.irq >= 8) pc::OutB(kPicSlaveCommand, kEndOfInterrupt);
    pc::OutB(kPicMasterCommand, kEndOfInterrupt);
}

void InstallSoundIrq(uint8_t irq) {
    Info("Installing mixer interrupt on IRQ" + IntToStr(irq));
    // Locking comes before the vector is set and the IRQ is unmasked, since the handler can run
    // from that moment on.
    LockSoundMemory();
    // IRQ 0 to 7 arrive at vectors 0x08 to 0x0F and 8 to 15 at 0x70 to 0x77: IRQ 5 gives 0x0D, IRQ
    // 10 gives 0x72.
    if (irq < 8) gD.vector = static_cast<uint8_t>(8 + irq);
    else if (irq < 16) gD.vector = static_cast<uint8_t>(0x70 + irq - 8);
    else Error("Invalid IRQ for SB");
    gD.irq = irq;
    gD.picBit = static_cast<uint8_t>(1u << (irq & 7));
    gD.picMask = static_cast<uint8_t>(~gD.picBit);
    gD.oldVector = pc::dpmi::GetProtectedModeVector(gD.vector);
    pc::dpmi::SetProtectedModeVector(gD.vector, SoundIsr);
    uint16_t maskPort = irq >= 8 ? kPicSlaveMask : kPicMasterMask;
    {
        // The mask is read, changed and written back, and the register is shared with other
        // devices' IRQs, so no interrupt may come between.
        pc::InterruptsOff off;
        pc::OutB(maskPort, pc::InB(maskPort) & gD.picMask);
    }
    gD.installed = true;
}

void RemoveSoundIrq() {
    // Makes a second call harmless, so the failure path of InitSound can call this without knowing
    // how far the start got.
    if (!gD.installed) return;
    Info("Removing mixer interrupt");
    uint16_t maskPort = gD.irq >= 8 ? kPicSlaveMask : kPicMasterMask;
    {
        // The IRQ is masked before the old vector goes back, so that the card cannot interrupt
        // into a handler that does not know it.
        pc::InterruptsOff off;
        pc::OutB(maskPort, pc::InB(maskPort) | gD.picBit);
    }
    pc::dpmi::SetProtectedModeVector(gD.vector, gD.oldVector);
    gD.installed = false;
    UnlockSoundMemory();
}

void StartDma() {
    if (gD.dmaActive) Error("DMA transfer is already active");
    Info("Setting up DMA transfer.");
    if (!GlobalMixer()) Error("A mixer has not yet been assigned.");
    static const uint8_t zeros[kDmaBufferBytes] = {};
    pc::dpmi::WriteSel(gD.dosSelector, gD.bufferOffset, zeros, kDmaBufferBytes);
    // The zeroed buffer counts as two filled halves with the second written last. The first
    // interrupt comes when the second half begins to play, and the handler then fills the first.
    gD.lastFilledSecond = true;
    gD.muted = false;
    const uint32_t linear = uint32_t(gD.dosSegment) * 16 + gD.bufferOffset;
    // The page register does not advance during a transfer, so the buffer has to lie within one 64
    // KB page.
    if ((linear >> 16) != ((linear + kDmaBufferBytes - 1) >> 16)) Error("DMA destination buffer spans 64k boundary");
    const uint8_t ch = gD.dmaChannel & 3;
    // A 16-bit channel takes its address in words: linear 0x22000 becomes word address 0x1000
    // after the cut to 16 bits, with page 2.
    const uint16_t words = static_cast<uint16_t>(linear >> 1);
    // The channel stays masked while it is programmed, and the flip-flop is reset so that each
    // address and count pair goes in low byte first.
    pc::OutB(kDmaMask, static_cast<uint8_t>(4 | ch));
    pc::OutB(kDmaFlipFlop, 0);
    pc::OutB(kDmaMode, static_cast<uint8_t>(kDmaModeAutoPlay | ch));
    pc::OutB(gD.pagePort, static_cast<uint8_t>(linear >> 16));
    pc::OutB(gD.addressPort, static_cast<uint8_t>(words));
    pc::OutB(gD.addressPort, static_cast<uint8_t>(words >> 8));
    // The count is one less than the length: 0x1FFF for 0x2000 words, which is both halves.
    pc::OutB(gD.countPort, 0xFF);
    pc::OutB(gD.countPort, 0x1F);
    pc::OutB(kDmaMask, ch);
    // The DSP takes the rate high byte first, unlike the block length below. The channel is
    // already unmasked, so data can flow as soon as the DSP asks for it.
    DspWrite(kSetOutputRate);
    DspWrite(static_cast<uint8_t>(kSoundRate >> 8));
    DspWrite(static_cast<uint8_t>(kSoundRate & 0xFF));
    DspWrite(kOutput16Auto);
    DspWrite(gD.mono ? kModeSignedMono : kModeSignedStereo);
    // Block length 0x0FFF, again one less: 4096 samples. That is half the DMA length, which is why
    // the card interrupts once per half.
    DspWrite(0xFF);
    DspWrite(0x0F);
    gD.framesPerHalf = gD.mono ? 4096 : 2048;
    gD.dmaActive = true;
}

void StopDma() {
    pc::OutB(kDmaMask, static_cast<uint8_t>(4 | (gD.dmaChannel & 3)));
    gD.dmaActive = false;
    DspReset();
    // Clears a 16-bit interrupt that was still pending when the DSP was reset.
    pc::InB(static_cast<uint16_t>(gD.base + kAck16Port));
}

void TuneViaBridge() {
    if (PciReadDword(0, kBridgeDevice, 0, 0) != kVT82C586) {
        Info("ISA bridge is not a VT82C586, DMA timing left alone");
        return;
    }
    // The old bytes are kept so that RestoreViaBridge can put them back; viaTweaked is set only
    // after both writes.
    gD.old41 = PciReadByte(0, kBridgeDevice, 0, 0x41);
    gD.old45 = PciReadByte(0, kBridgeDevice, 0, 0x45);
    uint8_t new41 = gD.old41 | 0x08, new45 = gD.old45 | 0x80;
    PciWriteByte(0, kBridgeDevice, 0, 0x41, new41);
    PciWriteByte(0, kBridgeDevice, 0, 0x45, new45);
    gD.viaTweaked = true;
    Info(Format("VT82C586: DMA line buffer on, DMA clock doubled (41h %s->%s, 45h %s->%s)",
                {HexStr(gD.old41, 2), HexStr(new41, 2), HexStr(gD.old45, 2), HexStr(new45, 2)}));
}

void RestoreViaBridge() {
    if (!gD.viaTweaked) return;
    PciWriteByte(0, kBridgeDevice, 0, 0x41, gD.old41);
    PciWriteByte(0, kBridgeDevice, 0, 0x45, gD.old45);
    gD.viaTweaked = false;
}

void FreeDmaMemory() {
    if (gD.dosSelector) pc::dpmi::FreeDosMemory(gD.dosSelector);
    gD.dosSelector = gD.dosSegment = 0;
}

// The end of the played stream faded down over at most 25 ms; the seconds until it has played.
double ExitFade() {
    if (!gD.dmaActive) return 0;
    // Interrupts stay off through the whole fade, so the handler cannot refill a half while it is
    // being scaled.
    pc::InterruptsOff off;
    const int32_t channels = gD.mono ? 1 : 2;
    const int32_t p = std::max(0, 0x1FFF - int32_t(ReadDmaCount()));
    // The valid samples run to the end of the playing half, and one half further if the handler
    // has already filled the other. validEnd may thus pass the end of the ring; the accesses wrap
    // with the modulo.
    const bool inSecond = p >= int32_t(kHalfWords);
    int32_t validEnd = inSecond ? 2 * int32_t(kHalfWords) : int32_t(kHalfWords);
    // The other half counts too once the handler has filled it since.
    if (gD.lastFilledSecond != inSecond) validEnd += int32_t(kHalfWords);
    // The fade starts 176 frames (4 ms at 44100 Hz) ahead of the play position so that the DMA
    // does not overtake the rewriting, then is rounded up to a whole frame to keep left and right
    // paired.
    int32_t start = p + 176 * channels;
    start = (start + channels - 1) / channels * channels;
    // At most 1102 frames, about 25 ms at 44100 Hz. In stereo with p = 1000 and both halves
    // filled, start is 1352, validEnd is 8192, and (8192 - 1352) / 2 = 3420 is cut to 1102.
    int32_t n = std::min<int32_t>(std::max(0, (validEnd - start) / channels), 1102);
    if (n > 0) {
        const uint32_t ringWords = 2 * kHalfWords;
        std::vector<int16_t> words(size_t(n) * channels);
        for (int32_t i = 0; i < n * channels; i++) {
            uint32_t at = uint32_t(start + i) % ringWords;
            pc::dpmi::ReadSel(gD.dosSelector, gD.bufferOffset + at * 2, &words[size_t(i)], 2);
            // Both channels of a frame get the same factor, from n/n at the first frame down to
            // 1/n at the last.
            words[size_t(i)] = static_cast<int16_t>(int32_t(words[size_t(i)]) * (n - i / channels) / n);
            pc::dpmi::WriteSel(gD.dosSelector, gD.bufferOffset + at * 2, &words[size_t(i)], 2);
        }
        const int16_t zero = 0;
        // What is left of the valid samples after the fade is silenced, so the sound does not come
        // back at full level.
        for (int32_t w = start + n * channels; w < validEnd; w++)
            pc::dpmi::WriteSel(gD.dosSelector, gD.bufferOffset + (uint32_t(w) % ringWords) * 2, &zero, 2);
    }
    // Later interrupts write zeros instead of asking the mixer.
    gD.muted = true;
    // Measured from the play position: for the case above (1352 + 2204 - 1000) / 2 = 1278 frames,
    // about 29 ms.
    return double(std::max(0, start + n * channels - p)) / channels / kSoundRate;
}

// ---- the report at the end ----

const char* OperationName(uint8_t kind) {
    static const char* const kNames[] = {"-", "open", "read", "exists", "write", "list"};
    return kind < 6 ? kNames[kind] : "-";
}

std::string RingLevel(int32_t frames) {
    return frames < 0 ? std::string("-") : Format("%.0fms", {double(frames) * 1000.0 / kSoundRate});
}

void IOReport() {
    std::string line = Format("io trace: %d halves missed, %d ring underflows, music ring low %s",
                              {gD.missedHalves, MixerRingUnderflows(), RingLevel(IOTraceLowestMusicFillOfRun())});
    if (!IOTraceVerbose()) {
        Info(line);
        return;
    }
    const int count = IOTraceCount();
    Info(line + Format(", %d events (%d dropped)", {int32_t(count), IOTraceDropped()}));
    Info("io timeline:   s   irq phase           event");
    const double spt = SecondsPerTick();
    // Times in the timeline count from the first recorded event.
    const uint64_t first = count ? IOTraceEvent(0).counter : 0;
    struct tFileRow {
        std::string name;
        uint32_t opens = 0, lists = 0, reads = 0;
        uint64_t bytes = 0;
        double ms = 0, worstMs = 0;
        uint32_t worstBytes = 0;
    };
    std::vector<tFileRow> files;
    for (int i = 0; i < count; i++) {
        const tIOEvent& e = IOTraceEvent(i);
        std::string text;
        switch (e.kind) {
            case evMissedHalf: text = Format("MISSED %d half, isr gap %.1fms", {e.value1, e.value2 / 1000.0}); break;
            case evRingUnderflow: text = Format("RING EMPTY, short %d samples", {e.value1}); break;
            case evSlowIO:
                text = Format("slow %s %s %d bytes %.1fms", {OperationName(e.opKind), std::string(e.opName), e.value1, e.value2 / 1000.0});
                break;
            case evPhase: text = e.value1 < 0 ? std::string("--") : "-- ring low over the phase before: " + RingLevel(e.value1); break;
            default: text = ". " + Trim(e.opName); break;
        }
        // For a lost half or an empty ring the event also says what file operation the main code
        // was in at that moment, if it was in one.
        if (e.kind == evMissedHalf || e.kind == evRingUnderflow) {
            if (e.opKind)
                text += Format(" <- main in %s %s for %.1fms", {OperationName(e.opKind), std::string(e.opName), e.opMicroseconds / 1000.0});
            else
                text += " <- main not in io";
            if (e.stopwatch[0]) text += ", last timed " + std::string(e.stopwatch);
        }
        Info("  " + PadRight(Format("%.3f", {double(e.counter - first) * spt}), 8) + PadRight(IntToStr(e.soundInterrupts), 6) +
             " " + PadLeft(e.phase, 15) + " " + text);
        // Slow operations are summed per file name in order of first appearance. Bytes and time
        // are added for every kind of operation, but only opens, lists and reads have their own
        // count.
        if (e.kind == evSlowIO && e.opName[0]) {
            auto it = std::find_if(files.begin(), files.end(), [&](const tFileRow& r) { return r.name == e.opName; });
            if (it == files.end()) {
                files.push_back(tFileRow{e.opName});
                it = files.end() - 1;
            }
            if (e.opKind == 1) it->opens++;
            if (e.opKind == 5) it->lists++;
            if (e.opKind == 2) it->reads++;
            it->bytes += uint32_t(std::max(0, e.value1));
            double ms = e.value2 / 1000.0;
            it->ms += ms;
            if (ms > it->worstMs) it->worstMs = ms, it->worstBytes = uint32_t(std::max(0, e.value1));
        }
    }
    Info("io by file:    file           opens lists  reads      KB        ms   ms/KB  worst op");
    for (const tFileRow& r : files) {
        // The rate divides by at least 1 KB, so a file with less than that shows its total time
        // there.
        uint64_t kb = r.bytes / 1024;
        Info("  " + PadLeft(r.name, 14) + PadRight(IntToStr(r.opens), 6) + PadRight(IntToStr(r.lists), 6) +
             PadRight(IntToStr(r.reads), 7) + PadRight(IntToStr(int64_t(kb)), 8) + PadRight(Format("%.1f", {r.ms}), 10) +
             PadRight(Format("%.3f", {r.ms / double(std::max<uint64_t>(1, kb))}), 8) +
             PadRight(Format("%.1f", {r.worstMs}), 8) + "ms (" + IntToStr(r.worstBytes) + " bytes)");
    }
}

// Runs one step of the shut-down; keeps the first error for after the last step.
template <class F>
void Step(std::exception_ptr& first, F f) {
    try {
        f();
    } catch (...) {
        if (!first) first = std::current_exception();
    }
}

}  // namespace

void SetMonoOutput(bool mono) {
    // The DSP mode and the frame count per half are fixed when the DMA starts, so a change during
    // playback would make mixer and card disagree.
    if (gD.state == ssRunning) Error("Output format must be set before initSound");
    pc::InterruptsOff off;
    gD.mono = mono;
    gD.framesPerHalf = mono ? 4096 : 2048;
}

bool MonoOutput() { return gD.mono; }
uint16_t OutputRate() { return kSoundRate; }
uint32_t MixFramesPerHalf() { return gD.framesPerHalf; }
uint8_t SoundState() { return gD.state; }
bool DmaActive() { return gD.dmaActive; }

void InitSound() {
    if (gD.state == ssRunning) {
        Warn("Calling initSound, but sound already initialized");
        return;
    }
    LogIndent("[init] Sound");
    struct tUndent {
        ~tUndent() { LogUndent(); }
    } undent;
    tSoundProbe probe;
    ProbeBlasterPorts(probe);
    gD.base = probe.port;
    // DspReset also runs here with time-outs tolerated; from the end of probing on, a time-out is
    // an error.
    gD.probing = true;
    DspWrite(kSpeakerOff);
    bool ok = DspReset();
    gD.probing = false;
    const std::string card = ProbeSoundBlaster(probe);
    // Output uses the 16-bit commands, which need DSP version 4 and a DMA channel from 5 to 7.
    if (!ok || gD.dspMajor < 4 || probe.highDma < 5 || probe.highDma > 7) {
        Warn(card + ": the game plays only through a Sound Blaster 16");
        gD.state = ssRefused;
        return;
    }
    try {
        SetDmaChannel(probe.highDma);
        LogGood(Format("%s, IRQ %d, DMA %d", {card, int32_t(probe.irq), int32_t(probe.highDma)}));
        ResetMixerChip();
        pc::dpmi::DosBlock block;
        if (!pc::dpmi::AllocDosMemory(kDosBlockBytes, block) || block.segment == 0) Error("Failed to allocate dos memory");
        gD.dosSelector = block.selector;
        gD.dosSegment = block.segment;
        const uint32_t linear = uint32_t(block.segment) * 16;
        gD.bufferOffset = 0;
        // A block at 0x1E000 would put the buffer across 0x20000; moved by 0x4000 it occupies
        // 0x22000 to 0x25FFF, inside one page and still inside the block.
        if ((linear >> 16) != ((linear + kDmaBufferBytes - 1) >> 16)) {
            gD.bufferOffset = 0x4000;
            LogGood("SB Buffer allocation spanned a page, so I moved it.");
        }
        Info(Format("successfully allocated dos memory for DMA (%d|%d)", {gD.dosSelector, gD.dosSegment}));
        SetIOTraceClock(1.0 / SecondsPerTick());
        TuneViaBridge();
        // A card set to IRQ 2 interrupts on the cascaded IRQ 9.
        InstallSoundIrq(probe.irq == 2 ? 9 : probe.irq);
        StartDma();
        DspWrite(kSpeakerOn);
    } catch (...) {
        // Undo what was done, then let the error go on.
        if (gD.dmaActive) {
            pc::OutB(kDmaMask, static_cast<uint8_t>(4 | (gD.dmaChannel & 3)));
            gD.dmaActive = false;
        }
        RemoveSoundIrq();
        // Covers a failure between locking and the end of the installation, where RemoveSoundIrq
        // returns early and unlocks nothing.
        if (gD.memoryLocked) UnlockSoundMemory();
        RestoreViaBridge();
        FreeDmaMemory();
        throw;
    }
    uint32_t halvesPerSecond = std::max<uint32_t>(1, BytesPerSecond() / kHalfBytes);
    // The step is rounded up so that the fade-in takes no more than about a second. At 44100 Hz
    // stereo there are 21 halves a second, so (31 + 20) / 21 = 2 and the target is reached after
    // 16 halves.
    gD.masterStep = static_cast<uint8_t>(std::max<uint32_t>(1, (gD.masterTarget + halvesPerSecond - 1) / halvesPerSecond));
    gD.masterLevel = 0;
    // The exit procedure is registered once, even if sound is stopped and started again.
    if (!gD.exitRegistered) {
        pc::AddExitProc(DoneSound);
        gD.exitRegistered = true;
    }
    gD.state = ssRunning;
}

void DoneSound() {
    if (gD.state != ssRunning) return;
    LogIndent("[done] sound");
    std::exception_ptr first;
    Step(first, [] {
        const double bps = BytesPerSecond();
        Info("IRQ was triggered " + IntToStr(gD.interrupts) + " times.");
        Info("half-buffers filled with silence: " + IntToStr(gD.silentHalves));
        Info(Format("master level %d of %d, %d a step", {gD.masterLevel, gD.masterTarget, gD.masterStep}));
        Info(Format("ISR lateness: worst %.1fms (%d words) of a %.1fms half-buffer; %d fills over half of that",
                    {gD.worstLateness * 2000.0 / bps, gD.worstLateness, 8192000.0 / bps, gD.lateFills}));
        IOReport();
    });
    // The fade needs the DMA still running to be heard, so it comes before the speaker and the
    // transfer are turned off.
    Step(first, [] {
        double seconds = ExitFade();
        Pause(seconds + 0.002);
    });
    Step(first, [] { DspWrite(kSpeakerOff); });
    Step(first, [] { StopDma(); });
    gD.dmaActive = false;
    Step(first, [] { RemoveSoundIrq(); });
    Step(first, [] { RestoreViaBridge(); });
    // Freed only after the DMA has been stopped, as the controller would go on reading memory that
    // belongs to someone else.
    FreeDmaMemory();
    gD.state = ssNotStarted;
    LogUndent();
    if (first) std::rethrow_exception(first);
}

uint32_t FramesQueued() {
    if (!gD.dmaActive) return 0;
    pc::InterruptsOff off;
    uint8_t h1, h2;
    // The count may step between the reads of its two bytes. If both high bytes agree, the second
    // low byte was read between them and fits; if they differ, the step came after the first pair,
    // which is then the consistent one.
    uint16_t c1 = ReadDmaCount(&h1);
    uint16_t c2 = ReadDmaCount(&h2);
    int32_t count = h1 == h2 ? c2 : c1;
    // p becomes the words played since the start of the older waiting half. When the first half
    // was filled last, that start is at 0x1000, and a negative result means the play position has
    // already wrapped into the first half.
    int32_t p = 0x1FFF - count;
    if (!gD.lastFilledSecond) p -= 0x1000;
    if (p < 0) p += 0x2000;
    p = std::min(p, 0x1FFF);
    // Stereo with p = 1000: 4096 - 1000 * 2048 / 4096 = 3596 frames still to be heard.
    return static_cast<uint32_t>(std::max<int64_t>(0, 2 * int64_t(gD.framesPerHalf) - int64_t(p) * gD.framesPerHalf / 4096));
}

void WriteIntoHalf(bool lastFilled, uint32_t byteOffset, const void* source, uint32_t bytes) {
    // A write that would run past the end of its half is dropped whole, not shortened.
    if (!gD.dmaActive || byteOffset + bytes > kHalfBytes) return;
    pc::InterruptsOff off;
    // The half not filled last is the older one, the one playing when the handler has kept up.
    bool second = lastFilled ? gD.lastFilledSecond : !gD.lastFilledSecond;
    pc::dpmi::WriteSel(gD.dosSelector, gD.bufferOffset + (second ? kHalfBytes : 0) + byteOffset, source, bytes);
    // The capture keeps what is heard: a half already in it takes the same bytes.
    if (gD.dump && gD.lastDumped == gD.interrupts) {
        uint32_t back = lastFilled ? kHalfBytes : 2 * kHalfBytes;
        // The older half is in the capture only if an interrupt after the first captured one has
        // added another half behind it.
        bool captured = lastFilled || (gD.interrupts > gD.firstDumped);
        if (captured && gD.dumpPosition >= back)
            std::memcpy(gD.dump.get() + gD.dumpPosition - back + byteOffset, source, bytes);
    }
}

void StartDmaDump(uint32_t bytes) {
    if (gD.dump) Error("A DMA dump is already taking");
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes ? bytes : 1]());
    // The handler writes into this buffer, so it is allocated and locked before it is handed over
    // with interrupts off.
    LockData(buffer.get(), bytes);
    {
        pc::InterruptsOff off;
        gD.dumpPosition = 0;
        gD.dumpLimit = bytes;
        gD.dumpFilled = false;
        gD.firstDumped = gD.lastDumped = 0;
        gD.dump = std::move(buffer);
    }
    Info(Format("DMA dump taking, up to %dk", {bytes / 1024}));
}

void WriteDmaDump(const std::string& fileName) {
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t position, limit;
    bool filled;
    {
        pc::InterruptsOff off;
        if (!gD.dump) return;
        // Taking the pointer away with interrupts off ends the capture; the slow file writing then
        // runs with interrupts on.
        buffer = std::move(gD.dump);
        position = gD.dumpPosition;
        limit = gD.dumpLimit;
        filled = gD.dumpFilled;
    }
    UnlockData(buffer.get(), limit);
    const uint32_t channels = gD.mono ? 1 : 2;
    std::string file;
    // Appends the low bytes of the value, least significant first, as WAV headers require:
    // put16(2) adds 02 00.
    auto put = [&](uint32_t v, int bytes) {
        uint8_t b[4];
        StoreLE32(b, v);
        file.append(reinterpret_cast<const char*>(b), static_cast<size_t>(bytes));
    };
    auto put32 = [&](uint32_t v) { put(v, 4); };
    auto put16 = [&](uint32_t v) { put(v, 2); };
    file += "RIFF";
    // The RIFF size leaves out its own 8 bytes: 44 bytes of header minus 8 is 36, plus the
    // samples.
    put32(position + 36);
    file += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(channels);
    put32(kSoundRate);
    put32(kSoundRate * channels * 2);
    put16(channels * 2);
    put16(16);
    file += "data";
    put32(position);
    file.append(reinterpret_cast<const char*>(buffer.get()), position);
    if (!WriteFileCommitted(fileName, file, false)) Warn("DMA dump: could not write " + fileName);
    Info(Format("DMA dump: %d bytes (%.2fs) of %d-channel %dHz to %s",
                {position, double(position) / (kSoundRate * channels * 2), channels, int32_t(kSoundRate), fileName}));
    if (filled) Warn(" - the DMA dump filled up; the end of the run is not in it");
}

uint32_t SoundInterruptCount() { return gD.interrupts; }
double LastHandlerSeconds() { return gD.lastHandlerSeconds; }
double WorstHandlerSeconds() { return gD.worstHandlerSeconds; }
uint32_t SilentHalves() { return gD.silentHalves; }
uint32_t MissedHalves() { return gD.missedHalves; }
bool LastFilledSecondHalf() { return gD.lastFilledSecond; }

void InitSBDriver() {
    // The registration outlives the reset, or InitSound would add DoneSound to the exit list
    // twice. The saved vector, bridge bytes and DOS selector are forgotten here without being
    // restored, so this belongs before InitSound or after DoneSound.
    bool registered = gD.exitRegistered;
    gD.dump.reset();
    gD = tDriver{};
    gD.exitRegistered = registered;
}
