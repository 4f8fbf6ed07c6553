/*
 * Emulates the DSP in two layers. DspWritePort and DspReadPort are plain functions that take a
 * state and return the next one, gathering command bytes until Execute can act. Sb16Dsp keeps that
 * state under lock_ and turns a change of playing into the start or stop of output. Sound then
 * flows through ConsumeStep alone, called by Pull when the host's audio sets the pace or by
 * TimeMoved when the clock does; hostPaced_ says which. It takes words from the DMA channel,
 * counts down the block and raises the interrupt at its end.
 */
#include "platform/pc/sb16dsp.h"

#include <algorithm>
#include <cmath>

#include "platform/pc/dma8237.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic.h"
#include "platform/pc/sb16mixer.h"

namespace pc {

namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;
// Also sizes the stack buffers of ConsumeStep, which hold two words a frame.
constexpr uint32_t kPiece = 512;  // frames taken from the DMA channel at a time

void Queue(DspState& s, uint8_t v) {
    // A byte that finds the queue full is dropped.
    if (s.outCount < sizeof s.out) s.out[s.outCount++] = v;
}

// Argument bytes a command takes (0 for the ones this DSP does not know).
uint8_t ArgumentsOf(const DspState& s, uint8_t cmd) {
    bool sb16 = s.major >= 4;
    // Commands that Execute ignores still need their count here, or their data would run as
    // commands: after 40h, a data byte of D3h would switch the speaker off.
    if ((cmd == kDspSetOutputRate || cmd == kDspSetInputRate) && sb16) return 2;
    if ((cmd & 0xF0) == 0xB0 && sb16) return 3;
    if ((cmd & 0xF0) == 0xC0 && sb16) return 3;
    if (cmd == 0x40) return 1;
    if (cmd == 0x14 || cmd == 0x48) return 2;
    return 0;
}

void Execute(DspState& s) {
    const uint8_t cmd = s.command;
    const uint8_t* a = s.args;
    const bool sb16 = s.major >= 4;
    if (!sb16 && (cmd == kDspSetOutputRate || (cmd & 0xF0) == 0xB0)) return;
    if (cmd == kDspSetOutputRate) {
        // The rate comes high byte first, unlike the block length below: ACh, 44h is 44100.
        s.outputRate = static_cast<uint16_t>(a[0] << 8 | a[1]);
    } else if ((cmd & 0xF0) == 0xB0) {
        if (cmd & kDspCmd16Input) return;  // recording is not modelled
        // PortOut sees the change of this flag and starts the output. If it was already set, the
        // block under way keeps its count and the new length applies from the next reload.
        s.playing = true;
        s.paused = false;
        s.endAfterBlock = false;
        s.autoInit = cmd & kDspCmdAutoInit;
        s.stereo = a[0] & kDspModeStereo;
        s.signedData = a[0] & kDspModeSigned;
        // The length is in words, less one and low byte first: FFh, 07h is 2048 words, or 1024
        // stereo frames.
        s.blockWords = uint32_t(a[1] | a[2] << 8) + 1;
    } else {
        switch (cmd) {
            case kDspSpeakerOn: s.speaker = true; break;
            case kDspSpeakerOff: s.speaker = false; break;
            case kDspPause16: s.paused = true; break;
            case kDspContinue16: s.paused = false; break;
            // The current block still plays to its end; ConsumeStep then stops instead of
            // reloading.
            case kDspExitAuto16: s.endAfterBlock = true; break;
            case kDspSpeakerStatus: Queue(s, s.speaker ? 0xFF : 0x00); break;
            case kDspVersion:
                Queue(s, s.major);
                Queue(s, s.minor);
                break;
            default: break;
        }
    }
}

}  // namespace

DspState DspPowerOn(uint8_t major, uint8_t minor) {
    DspState s;
    s.major = major;
    s.minor = minor;
    return s;
}

DspState DspWritePort(DspState s, uint8_t offset, uint8_t value) {
    if (offset == kDspReset) {
        bool high = value & 1;
        if (s.resetLine && !high) {
            // The falling edge: everything stops and the DSP answers AAh.
            DspState fresh = DspPowerOn(s.major, s.minor);
            // The output rate outlives a reset; queued answers, a half-received command and the
            // transfer do not.
            fresh.outputRate = s.outputRate;
            s = fresh;
            Queue(s, kDspResetAnswer);
        }
        s.resetLine = high;
        return s;
    }
    // While the reset line is held high, command bytes are ignored.
    if (offset != kDspWrite || s.resetLine) return s;
    s.writeBusy = true;
    // Equal counts mean the next byte is a command. For 41h, ACh, 44h the wanted count becomes 2,
    // and the second data byte runs the command.
    if (s.argsWanted > s.argsHave) {
        s.args[s.argsHave++] = value;
        if (s.argsHave == s.argsWanted) Execute(s);
        return s;
    }
    s.command = value;
    s.argsHave = 0;
    s.argsWanted = ArgumentsOf(s, value);
    if (s.argsWanted == 0) Execute(s);
    return s;
}

DspState DspReadPort(DspState s, uint8_t offset, uint8_t& value) {
    switch (offset) {
        case kDspReadData:
            value = s.outCount ? s.out[0] : 0xFF;
            if (s.outCount) {
                std::copy(s.out + 1, s.out + s.outCount, s.out);
                s.outCount--;
            }
            break;
        case kDspWrite:
            // Bit 7 is the busy flag, and reading it clears it, so a program polling the port gets
            // through on its second read.
            value = s.writeBusy ? 0xFF : 0x7F;
            s.writeBusy = false;
            break;
        case kDspReadStatus: value = s.outCount ? 0xFF : 0x7F; break;
        case kDspAck16: value = 0xFF; break;
        default: value = 0xFF; break;
    }
    return s;
}

Sb16Dsp::Sb16Dsp(Machine& m, const SoundProfile& card, DmaController2& dma, Sb16Mixer& mixer)
    : m_(m),
      card_(card),
      dma_(dma),
      mixer_(mixer),
      irqLine_(card.irq == kCascadeLine ? 9 : card.irq),
      s_(DspPowerOn(card.dspMajor, card.dspMinor)),
      resetPort_(m.ports(), static_cast<uint16_t>(card.base + kDspReset), 1, *this),
      dataPorts_(m.ports(), static_cast<uint16_t>(card.base + kDspReadData), 6, *this) {
    // Registered last, when the members that TimeMoved reads are set.
    m.clock().AddListener(this);
}

Sb16Dsp::~Sb16Dsp() {
    m_.clock().RemoveListener(this);
    // The host output holds this object as its source, so it must stop before the object goes.
    if (hostPaced_ && m_.audio()) m_.audio()->Stop();
}

DspState Sb16Dsp::State() const {
    std::lock_guard<std::mutex> g(lock_);
    return s_;
}

uint64_t Sb16Dsp::FramesPlayed() const {
    std::lock_guard<std::mutex> g(lock_);
    return framesDone_;
}

uint64_t Sb16Dsp::InterruptsRaised() const {
    std::lock_guard<std::mutex> g(lock_);
    return interrupts_;
}

uint32_t Sb16Dsp::PortIn(uint16_t port, unsigned) {
    std::lock_guard<std::mutex> g(lock_);
    uint8_t v;
    s_ = DspReadPort(s_, static_cast<uint8_t>(port - card_.base), v);
    return v;
}

void Sb16Dsp::PortOut(uint16_t port, uint32_t value, unsigned) {
    bool start = false, stop = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        bool was = s_.playing;
        s_ = DspWritePort(s_, static_cast<uint8_t>(port - card_.base), static_cast<uint8_t>(value));
        start = s_.playing && !was;
        // Among port writes only a reset ends playing; the end of a single-cycle block is handled
        // in ConsumeStep.
        stop = was && !s_.playing;
        if (start) {
            startNs_ = m_.clock().PeekNs();
            framesDone_ = 0;
            wordsLeftInBlock_ = s_.blockWords;
        }
    }
    // Called after lock_ is released, because Started takes it again and the mutex is not
    // recursive.
    if (start) Started(m_.clock().PeekNs());
    if (stop && hostPaced_) {
        hostPaced_ = false;
        if (m_.audio()) m_.audio()->Stop();
    }
}

void Sb16Dsp::Started(uint64_t) {
    HostAudio* audio = m_.audio();
    // The host output always has two channels, as ConsumeStep doubles mono samples. Without a host
    // output the clock sets the pace.
    bool paced = audio && audio->Start(s_.outputRate ? s_.outputRate : 44100, 2, *this);
    std::lock_guard<std::mutex> g(lock_);
    hostPaced_ = paced;
}

uint32_t Sb16Dsp::ConsumeStep(uint32_t frames, int16_t* stereo) {
    uint16_t words[2 * kPiece];
    // A capture hears the frames even when no host output takes them.
    AudioCapture* capture = m_.audioCapture();
    int16_t heard[2 * kPiece];
    // With neither a host buffer nor a capture there is nowhere to put samples, but the words are
    // still taken and the block still counts down.
    int16_t* out = stereo ? stereo : (capture ? heard : nullptr);
    bool irq = false;
    uint32_t n;
    uint32_t rate;
    {
        std::lock_guard<std::mutex> g(lock_);
        rate = s_.outputRate ? s_.outputRate : 44100;
        // Idle or paused frames are reported as consumed, so Pull can finish, but they do not add
        // to framesDone_.
        if (!s_.playing || s_.paused) {
            if (stereo) std::fill(stereo, stereo + 2 * size_t(frames), int16_t(0));
            return frames;
        }
        const uint32_t ch = s_.stereo ? 2 : 1;
        // Rounded up for an odd word: 5 words left in stereo make 3 frames, of which 5 words are
        // asked for and the sixth is filled with silence below.
        uint32_t toBlockEnd = (wordsLeftInBlock_ + ch - 1) / ch;
        n = std::min({frames, toBlockEnd, kPiece});
        uint32_t want = std::min(n * ch, wordsLeftInBlock_);
        uint32_t got = dma_.ReadWords(card_.dma16, words, want);
        std::fill(words + got, words + n * ch, uint16_t(s_.signedData ? 0 : 0x8000));
        if (got == 0) {
            // The channel gives nothing (masked): the DSP starves and plays silence.
            if (stereo) std::fill(stereo, stereo + 2 * size_t(frames), int16_t(0));
            // Starved frames count as played while the block stays where it is. Without this the
            // loop in TimeMoved would find the same frames due for ever.
            framesDone_ += frames;
            n = 0;
        } else {
            if (out) {
                for (uint32_t i = 0; i < n; i++) {
                    // In mono ch is 1, so both indexes are i and the sample goes to both sides.
                    uint16_t l = words[i * ch], r = words[i * ch + ch - 1];
                    // Flipping the top bit makes unsigned samples signed: 8000h becomes 0 and
                    // FFFFh becomes 7FFFh.
                    if (!s_.signedData) l ^= 0x8000, r ^= 0x8000;
                    out[2 * i] = static_cast<int16_t>(l);
                    out[2 * i + 1] = static_cast<int16_t>(r);
                }
                ApplyMasterLevel(out, n);
            }
            framesDone_ += n;
            // Only words really delivered shorten the block, so a short read delays the interrupt.
            wordsLeftInBlock_ -= got;
            if (wordsLeftInBlock_ == 0) {
                irq = true;
                interrupts_++;
                if (s_.autoInit && !s_.endAfterBlock) wordsLeftInBlock_ = s_.blockWords;
                else s_.playing = false;
            }
        }
    }
    if (n == 0) {
        // A starved stretch is heard as silence too.
        if (capture) {
            std::fill(heard, heard + 2 * kPiece, int16_t(0));
            // frames may exceed one piece here: 1200 goes out as 512, 512 and 176.
            for (uint32_t left = frames; left > 0;) {
                uint32_t k = std::min(left, kPiece);
                capture->Played(heard, k, rate);
                left -= k;
            }
        }
        return frames;
    }
    if (capture) capture->Played(out, n, rate);
    // Outside the card's lock: the handler may run right here, on this thread.
    if (irq) RaiseIrq(irqLine_);
    return n;
}

void Sb16Dsp::ApplyMasterLevel(int16_t* stereo, uint32_t frames) const {
    // The mixer chip's master level, 2 dB a step below 31.
    auto gain = [](uint8_t level) { return level == 0 ? 0.0 : std::pow(10.0, -(31 - level) * 2.0 / 20.0); };
    // Level 31 is a gain of 1, 28 is 6 dB down or about 0.5, and 0 is mute.
    double gl = gain(mixer_.MasterLeft()), gr = gain(mixer_.MasterRight());
    if (gl == 1.0 && gr == 1.0) return;
    for (uint32_t i = 0; i < frames; i++) {
        stereo[2 * i] = static_cast<int16_t>(std::lround(stereo[2 * i] * gl));
        stereo[2 * i + 1] = static_cast<int16_t>(std::lround(stereo[2 * i + 1] * gr));
    }
}

void Sb16Dsp::TimeMoved(uint64_t nowNs) {
    // The handler that a block end raises reads the clock again, which (stepped) comes back
    // here; the outer call is already playing up to nowNs.
    thread_local bool inside = false;
    if (inside) return;
    inside = true;
    // What is due is worked out afresh on each pass, since a step may stop early at a block end
    // and the interrupt handler may change the state.
    for (;;) {
        uint64_t due;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!s_.playing || s_.paused || hostPaced_ || nowNs <= startNs_) break;
            uint32_t rate = s_.outputRate ? s_.outputRate : 44100;
            // 10 ms at 44100 is 441 frames; with 256 done, 185 are due. The product needs 128
            // bits, as 64 would overflow after about 4.8 days at that rate.
            uint64_t total = static_cast<uint64_t>((unsigned __int128)(nowNs - startNs_) * rate / kNsPerSecond);
            if (total <= framesDone_) break;
            due = total - framesDone_;
        }
        ConsumeStep(static_cast<uint32_t>(std::min<uint64_t>(due, kPiece)), nullptr);
    }
    inside = false;
}

uint64_t Sb16Dsp::NextEventNs() const {
    std::lock_guard<std::mutex> g(lock_);
    if (!s_.playing || s_.paused || hostPaced_) return UINT64_MAX;
    uint32_t rate = s_.outputRate ? s_.outputRate : 44100;
    const uint32_t ch = s_.stereo ? 2 : 1;
    uint64_t end = framesDone_ + (wordsLeftInBlock_ + ch - 1) / ch;
    // Rounded up so that TimeMoved, which rounds down, reaches the block's last frame at this
    // time: 1024 frames at 44100 end at 23219955 ns, and one ns earlier counts only 1023.
    return startNs_ + static_cast<uint64_t>(((unsigned __int128)end * kNsPerSecond + rate - 1) / rate);
}

// A request may span several blocks. Each step ends at a block end at the latest, so the interrupt
// is raised, on the calling thread, before the next block's words are taken.
void Sb16Dsp::Pull(int16_t* stereo, uint32_t frames) {
    int16_t* out = stereo;
    for (uint32_t left = frames; left > 0;) {
        uint32_t n = ConsumeStep(left, out);
        left -= n;
        out += 2 * size_t(n);
    }
}

}  // namespace pc
