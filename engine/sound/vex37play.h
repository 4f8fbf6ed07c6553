// The X37 player: renders a song as 16-bit stereo at the output rate, a tick at a time. Mode 0
// follows the extended-module replay rules (linear periods, envelopes, auto-vibrato), mode 2
// the Amiga ones (period table, integer periods). Voices are mixed with 8-bit interpolation
// and integer gains under a shift, ramped every 64 frames across a tick, and a retriggered
// voice's tail fades out over 256 frames so that notes never click.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sound/vex37.h"

// Effect numbers of the cells (letters after 9 count on: A = 10 ... X = 33).
enum : uint8_t {
    fxArpeggio = 0, fxPortaUp = 1, fxPortaDown = 2, fxTonePorta = 3, fxVibrato = 4,
    fxTonePortaVolSlide = 5, fxVibratoVolSlide = 6, fxTremolo = 7, fxPan = 8, fxSampleOffset = 9,
    fxVolSlide = 10, fxJump = 11, fxVolume = 12, fxBreak = 13, fxExtended = 14, fxSpeed = 15,
    fxGlobalVolume = 16, fxGlobalVolSlide = 17, fxKeyOff = 20, fxEnvelopePos = 21, fxPanSlide = 25,
    fxMultiRetrig = 27, fxTremor = 29, fxExtraFine = 33,
};

class tX37Player {
public:
    tX37Player(std::unique_ptr<tX37Song> song, uint32_t outputRate);
    ~tX37Player();
    tX37Player(const tX37Player&) = delete;
    tX37Player& operator=(const tX37Player&) = delete;

    // frames of 16-bit stereo.
    void Render(int16_t* destination, uint32_t frames);
    void SetPosition(int order, int row);
    void SetSection(int32_t n);
    double RowSeconds() const;

    int32_t Order() const { return order_; }
    int32_t Row() const { return row_; }
    bool Ended() const { return ended_; }
    int32_t Section() const { return section_; }

    int32_t masterGain = 128;  // 256 = unity
    int32_t tempoPercent = 100, pitchPercent = 100;
    uint64_t framesRendered = 0, sampleFramesMixed = 0;
    uint32_t FramesOfTick() const { return framesOfTick_; }
    const tX37Song& Song() const { return *song_; }

private:
    struct tChannel;
    void Reset();
    void ProcessRow();
    void ProcessCell(tChannel& c, const tX37Cell& cell);
    void Trigger(tChannel& c, uint8_t note);
    void TickEffects(tChannel& c);
    void StartTick();
    void NextTick();
    void StepBack();
    void MarkRow();
    void ComputeGains(tChannel& c);
    void MixPiece(uint32_t frames);
    void MixChannel(tChannel& c, uint32_t out, uint32_t frames);
    void MixVoice(tChannel& c, int32_t* acc, uint32_t frames, int32_t gainL, int32_t gainR);
    void AdvanceOver(tChannel& c, uint64_t frames);
    bool WrapPosition(tChannel& c);
    double PeriodOf(const tChannel& c, uint8_t note) const;
    int32_t VoiceValue(const tChannel& c) const;
    const tX37Pattern& CurrentPattern() const;

    std::unique_ptr<tX37Song> song_;
    uint32_t rate_;
    std::vector<tChannel> channels_;
    int32_t speed_ = 6, bpm_ = 125, globalVolume_ = 64;
    int32_t order_ = 0, row_ = 0, tick_ = 0, ticksPerRow_ = 6;
    int32_t jumpOrder_ = -1, jumpRow_ = -1;
    bool patternLoop_ = false;
    uint32_t framesLeft_ = 0, framesOfTick_ = 0, framesPlayed_ = 0;
    double carry_ = 0;
    std::vector<uint64_t> visited_;  // 256 x 256 bits: order x 256 + row
    std::vector<int32_t> acc_;       // 1024 stereo sums
    int32_t section_ = 0;
    bool backward_ = false;
    bool ended_ = false;
};

// An envelope's value at a tick (otherwise when it is off or empty), and its tick moved on by
// one: held at the sustain point while the key is down, looped, never past the last point.
int32_t X37EnvelopeValue(const tX37Envelope& e, int32_t tick, int32_t otherwise);
void X37EnvelopeAdvance(const tX37Envelope& e, int32_t& tick, bool keyDown);

// Unit start of veX37Play: the player's tables.
void InitX37Play();

// A row of the Amiga mode's period table: 36 periods (and a 0) of fine tune 0..15, the rows
// in the order of fine tunes 0..7, then -8..-1.
const int16_t* X37AmigaPeriods(int fineTune);
