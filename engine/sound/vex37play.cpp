/*
 * Plays an X37 song into 16-bit stereo by stepping rows and ticks and mixing resampled voices.
 * Render cuts the request into pieces of up to 1024 frames, and MixPiece walks them through ticks.
 * StartTick runs the per-tick effects and has ComputeGains turn a channel's state into a playback
 * step and a gain ramp; MixChannel adds the voices to acc_, and NextTick moves on, entering a new
 * row when the old one is over. ProcessCell acts when a cell starts, TickEffects on the later
 * ticks. tChannel holds the state they share.
 */
#include "engine/sound/vex37play.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/core/veutils.h"

namespace {

// Interpolation weights (16384 - 64 i, 64 i), the 64-step sine, the de-click decay.
struct tTables {
    int32_t sine[64];
    // Fractions of 65536 that fall by a factor of e every 44 frames: 64063 at first, 195 at index
    // 255, so a tail is nearly silent when it is dropped.
    int32_t decay[256];
    tTables() {
        for (int i = 0; i < 64; i++) sine[i] = static_cast<int32_t>(std::lround(64 * std::sin(2 * M_PI * i / 64)));
        for (int i = 0; i < 256; i++) decay[i] = static_cast<int32_t>(std::lround(65536 * std::exp(-(i + 1) / 44.0)));
    }
};
// Built on first use; InitX37Play calls it and AmigaTable early so that the building does not fall
// into playback.
const tTables& Tables() {
    static const tTables t;
    return t;
}

// The Amiga vibrato's half sine.
const int32_t kHalfSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                               255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

// Three octaves of 12 periods, for notes 37 to 72; PeriodOf subtracts 37 to index them.
const int16_t kFineTuneZero[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                   428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                   214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

constexpr int32_t kAmigaLow = 113, kAmigaHigh = 856;
constexpr double kAmigaClock = 3546895.0;
// Must not exceed the 256 entries of the decay table, which the tail indexes by its position.
constexpr int kTailFrames = 256;

}  // namespace

// Interpolates between the two points around tick t, in whole numbers. With the points (0, 64) and
// (10, 0), tick 5 gives (-64 x 5 + 64 x 10) / 10 = 32. Before the first point and after the last
// their values hold; an envelope that is off or empty gives otherwise.
int32_t X37EnvelopeValue(const tX37Envelope& e, int32_t t, int32_t otherwise) {
    if (!e.on || e.count == 0) return otherwise;
    if (t <= e.tick[0]) return e.value[0];
    int i = 0;
    while (i + 1 < e.count && e.tick[i + 1] <= t) i++;
    if (i == e.count - 1) return e.value[i];
    int32_t x1 = e.tick[i], x2 = e.tick[i + 1], y1 = e.value[i], y2 = e.value[i + 1];
    if (x2 <= x1) return y2;
    return ((y2 - y1) * (t - x1) + y1 * (x2 - x1)) / (x2 - x1);
}

void X37EnvelopeAdvance(const tX37Envelope& e, int32_t& t, bool keyDown) {
    if (!e.on || e.count == 0) return;
    // The hold needs t to equal the sustain tick exactly; once the key is up the envelope runs on
    // from there.
    if (e.sustain && keyDown && t == e.tick[e.sustainPoint]) return;
    t++;
    // Reaching the loop end jumps at once: with a loop from tick 8 to 24, 23 is followed by 8.
    if (e.loop && t >= e.tick[e.loopEnd]) t = e.tick[e.loopStart];
    if (t > e.tick[e.count - 1]) t = e.tick[e.count - 1];
}


namespace {

struct tAmigaTable {
    int16_t v[16][37] = {};
    // Rows in the order of fine tunes 0..7, -8..-1, each an eighth of a semitone apart.
    tAmigaTable() {
        for (int row = 0; row < 16; row++) {
            // Row 8 stands for -8, so a fine tune indexes the table through its low four bits.
            // That row turns period 856 into 856 x 2^(8/96), about 907, a semitone lower in pitch.
            int fine = row < 8 ? row : row - 16;
            for (int n = 0; n < 36; n++)
                v[row][n] = static_cast<int16_t>(std::lround(kFineTuneZero[n] * std::pow(2.0, -fine / 96.0)));
        }
    }
};
const tAmigaTable& AmigaTable() {
    static const tAmigaTable t;
    return t;
}

}  // namespace

const int16_t* X37AmigaPeriods(int fineTune) { return AmigaTable().v[fineTune & 15]; }

void InitX37Play() {
    Tables();
    AmigaTable();
}

// State of one channel: what the cells set, the effect memories, and what ComputeGains derives for
// the mixer. Reset replaces it whole, so the initial values here are those of a fresh song.
struct tX37Player::tChannel {
    int instrument = -1;
    const tX37Sample* sample = nullptr;
    tX37Cell cell;
    // In linear mode 64 units make a semitone; in the Amiga mode period follows amigaPeriod. A
    // larger period is a lower pitch.
    double period = 0, portaTarget = 0;
    int32_t volume = 64, pan = 128;
    uint64_t position = 0, step = 0;  // 32.32 fixed point
    bool active = false, keyOff = false, newNote = false;
    int32_t fadeOut = 65536;
    int32_t volumeEnvTick = 0, panEnvTick = 0;
    int32_t autoVibPos = 0, autoVibCount = 0;
    int32_t vibratoPos = 0, tremoloPos = 0;
    double targetLeft = 0, targetRight = 0, prevLeft = 0, prevRight = 0;
    // Gains are levels times 2^20, scaled down by 2^gainShift so that they fit in 15 bits.
    int32_t startGainLeft = 0, startGainRight = 0, gainLeft = 0, gainRight = 0, gainShift = 0;
    // The remains of a voice that was cut off: its last sample value and its gains, faded out by
    // the decay table. tailPos at kTailFrames means there is none.
    int32_t tailAmplitude = 0, tailPos = kTailFrames, tailLeft = 0, tailRight = 0, tailShift = 0;
    int32_t cutTick = -1, delayTick = -1;
    int32_t retrigCounter = 0;
    int32_t tremorCount = 0;
    bool tremorOff = false;
    int32_t loopRow = 0, loopCount = 0;
    // Effect memories: for the effects that use them, a zero parameter repeats the last one that
    // was not zero.
    uint8_t memPortaUp = 0, memPortaDown = 0, memPortaSpeed = 0, memVibSpeed = 0, memVibDepth = 0, memVolSlide = 0;
    uint8_t memFineUp = 0, memFineDown = 0, memFineVolUp = 0, memFineVolDown = 0, memExtraUp = 0, memExtraDown = 0;
    uint8_t memArpeggio = 0, memPanSlide = 0, memGlobalSlide = 0, memOffset = 0, memRetrig = 0, memTremor = 0;
    uint8_t memTremoloSpeed = 0, memTremoloDepth = 0;
    // The Amiga mode.
    int32_t amigaPeriod = 0;
    int32_t fineTune = 0;  // 0..15
    int32_t amigaVibPos = 0;
    const tX37Sample* nextLoopSample = nullptr;

    uint32_t PosInt() const { return static_cast<uint32_t>(position >> 32); }
};

tX37Player::tX37Player(std::unique_ptr<tX37Song> song, uint32_t outputRate)
    : song_(std::move(song)), rate_(outputRate ? outputRate : 44100) {
    Tables();
    song_->Prepare();
    channels_.resize(kX37MaxChannels);
    visited_.assign(256 * 256 / 64, 0);
    // Room for 1024 stereo frames, the largest piece Render asks for.
    acc_.assign(2 * 1024, 0);
    Reset();
}

tX37Player::~tX37Player() = default;

void tX37Player::Reset() {
    speed_ = song_->speed;
    bpm_ = song_->bpm;
    globalVolume_ = 64;
    order_ = row_ = tick_ = 0;
    ticksPerRow_ = speed_;
    jumpOrder_ = jumpRow_ = -1;
    patternLoop_ = false;
    framesLeft_ = framesOfTick_ = framesPlayed_ = 0;
    carry_ = 0;
    std::fill(visited_.begin(), visited_.end(), 0);
    ended_ = false;
    for (int i = 0; i < kX37MaxChannels; i++) {
        channels_[i] = tChannel{};
        channels_[i].pan = song_->pan[i];
    }
    // Without orders there is no current pattern to process; MixPiece tests this too and leaves
    // silence.
    if (song_->orders.empty()) return;
    MarkRow();
    ProcessRow();
}

const tX37Pattern& tX37Player::CurrentPattern() const { return song_->patterns[song_->orders[order_]]; }

void tX37Player::MarkRow() {
    // Order 2, row 5 is bit 517, which is bit 5 of word 8.
    uint32_t bit = uint32_t(order_) * 256 + uint32_t(row_);
    uint64_t mask = uint64_t(1) << (bit & 63);
    if (visited_[bit >> 6] & mask) {
        // A row met twice means the song has come round. The map is cleared so that the next round
        // can be noticed as well; playing goes on.
        ended_ = true;
        std::fill(visited_.begin(), visited_.end(), 0);
    }
    visited_[bit >> 6] |= mask;
}

// A tick lasts 2.5 / bpm seconds, so speed 6 at 125 bpm gives 0.12. A row delay and tempoPercent
// are not counted.
double tX37Player::RowSeconds() const { return speed_ * 2.5 / bpm_; }

void tX37Player::SetPosition(int order, int row) {
    if (song_->orders.empty()) return;
    order_ = ClampInt(order, 0, int32_t(song_->orders.size()) - 1);
    row_ = ClampInt(row, 0, CurrentPattern().rows - 1);
    // Old marks would report an end as soon as playing met a row heard before the move. Voices,
    // speed and tempo carry over.
    std::fill(visited_.begin(), visited_.end(), 0);
    ended_ = false;
    MarkRow();
    tick_ = 0;
    framesLeft_ = 0;
    jumpOrder_ = jumpRow_ = -1;
    patternLoop_ = false;
    ProcessRow();
}

void tX37Player::SetSection(int32_t n) {
    if (n == section_) return;
    section_ = n;
    tempoPercent = pitchPercent = 100;
    backward_ = n < 0;
}

// ---- rows and cells ----

double tX37Player::PeriodOf(const tChannel& c, uint8_t note) const {
    if (song_->mode == pmAmiga) return X37AmigaPeriods(c.fineTune)[ClampInt(note - 37, 0, 35)];
    int32_t rel = c.sample ? c.sample->relativeNote : 0;
    int32_t fine = c.sample ? c.sample->fineTune : 0;
    int32_t n = ClampInt(note + rel - 1, 0, 118);
    // Note 49 with no tuning gives n = 48 and 7680 - 3072 = 4608, the period ComputeGains turns
    // into 8363 Hz. A fineTune of 64 raises the pitch by half a semitone.
    return 7680.0 - 64.0 * n - fine / 2.0;
}

int32_t tX37Player::VoiceValue(const tChannel& c) const {
    if (!c.active || !c.sample || c.sample->data.empty()) return 0;
    uint32_t i = std::min<uint32_t>(c.PosInt(), c.sample->length ? c.sample->length - 1 : 0);
    int32_t f = static_cast<int32_t>((c.position >> 24) & 0xFF);
    return Saturate16((c.sample->data[i] * (16384 - 64 * f) + c.sample->data[i + 1] * 64 * f) >> 14);
}

void tX37Player::Trigger(tChannel& c, uint8_t note) {
    const tX37Instrument* inst =
        c.instrument >= 0 && c.instrument < int(song_->instruments.size()) ? song_->instruments[c.instrument].get() : nullptr;
    // The old voice fades out as the de-click tail.
    if (c.active && c.sample) {
        // Taken before the sample and position change, with the voice's present gains, so the tail
        // starts about where the voice stops.
        c.tailAmplitude = VoiceValue(c);
        c.tailLeft = c.gainLeft;
        c.tailRight = c.gainRight;
        c.tailShift = c.gainShift;
        c.tailPos = 0;
    }
    if (!inst || inst->samples.empty()) {
        c.active = false;
        c.sample = nullptr;
        return;
    }
    uint8_t map = inst->noteMap[ClampInt(note - 1, 0, kX37Notes - 1)];
    c.sample = (map < inst->samples.size() ? inst->samples[map] : inst->samples[0]).get();
    c.nextLoopSample = nullptr;
    if (song_->mode == pmAmiga) {
        // Sixteenths of the sample's fine tune give the table row: 16 becomes 1, -128 becomes 8.
        // It must be set before PeriodOf, which reads it.
        c.fineTune = (c.sample->fineTune / 16) & 15;
        c.amigaPeriod = static_cast<int32_t>(PeriodOf(c, note));
        c.period = c.amigaPeriod;
    } else {
        c.period = PeriodOf(c, note);
    }
    c.position = 0;
    c.active = c.sample->length > 0;
    c.keyOff = false;
    c.fadeOut = 65536;
    c.volumeEnvTick = c.panEnvTick = 0;
    c.autoVibPos = c.autoVibCount = 0;
    c.vibratoPos = c.tremoloPos = c.amigaVibPos = 0;
    // Makes ComputeGains start at the new level instead of ramping from the old note's.
    c.newNote = true;
}

void tX37Player::ProcessRow() {
    // Set before the cells, whose speed or delay effects may change it for this row.
    ticksPerRow_ = speed_;
    const tX37Pattern& pat = CurrentPattern();
    for (int ch = 0; ch < song_->channels; ch++) {
        tChannel& c = channels_[ch];
        const tX37Cell& cell = pat.Cell(ch, row_);
        c.cell = cell;
        c.cutTick = c.delayTick = -1;
        // The whole cell waits for its tick. A delay of 7 at speed 6 does not sound, because the
        // ticks run from 0 to 5.
        if (song_->mode == pmLinear && cell.effect == fxExtended && (cell.param >> 4) == 0xD && (cell.param & 15)) {
            c.delayTick = cell.param & 15;
            continue;
        }
        ProcessCell(c, cell);
    }
}

void tX37Player::ProcessCell(tChannel& c, const tX37Cell& cell) {
    const bool amiga = song_->mode == pmAmiga;
    const uint8_t fx = cell.effect, p = cell.param, hi = p >> 4, lo = p & 15;
    const tX37Instrument* inst = nullptr;
    if (cell.instrument) {
        int idx = cell.instrument - 1;
        // An unknown instrument number gives -1, and Trigger then silences the channel.
        c.instrument = idx < int(song_->instruments.size()) ? idx : -1;
        if (c.instrument >= 0) inst = song_->instruments[c.instrument].get();
        // Amiga: an instrument number without a note leaves the sound running and queues a sample
        // for when it ends.
        if (amiga && cell.note == 0 && inst && !inst->samples.empty() && c.active) c.nextLoopSample = inst->samples[0].get();
    } else if (c.instrument >= 0) {
        inst = song_->instruments[c.instrument].get();
    }

    bool tonePorta = fx == fxTonePorta || fx == fxTonePortaVolSlide || cell.volume >= 0xF0;
    if (cell.note >= 1 && cell.note <= kX37Notes) {
        // A slide to a note needs a sounding voice; without one the note starts normally.
        if (tonePorta && c.active) {
            c.portaTarget = PeriodOf(c, cell.note);
        } else {
            Trigger(c, cell.note);
            if (amiga && fx == fxExtended && hi == 5) {
                c.fineTune = lo;
                c.amigaPeriod = static_cast<int32_t>(PeriodOf(c, cell.note));
                c.period = c.amigaPeriod;
            }
            if (fx == fxSampleOffset && c.sample) {
                if (p) c.memOffset = p;
                // Counted in units of 256 frames: a parameter of 16 starts at frame 4096. Past the
                // end, a looped sample in Amiga mode starts at its loop; otherwise the voice is
                // silent.
                uint64_t at = uint64_t(c.memOffset) * 256;
                if (at < c.sample->length) {
                    c.position = at << 32;
                } else if (amiga && c.sample->loopType != ltNone) {
                    c.position = uint64_t(c.sample->loopStart) << 32;
                } else {
                    c.active = false;
                }
            }
        }
    }
    // An instrument number restores the sample's volume and pan even without a note; the columns
    // handled below can then override them.
    if (cell.instrument && cell.note != kX37KeyOff && c.sample) {
        c.volume = c.sample->volume;
        c.pan = c.sample->pan;
    }
    if (cell.note == kX37KeyOff || (fx == fxKeyOff && p == 0)) {
        c.keyOff = true;
        // With a volume envelope the release is left to the envelope and the fade-out; without one
        // the note stops at once.
        if (!inst || !inst->volumeEnvelope.on || inst->volumeEnvelope.count == 0) c.active = false;
    }

    // The volume column.
    const uint8_t v = cell.volume, vx = v & 15;
    // 0x10 to 0x50 set volume 0 to 64. The slides at 0x60, 0x70, 0xD0 and 0xE0 are left to
    // TickEffects.
    if (v >= 0x10 && v <= 0x50) c.volume = v - 0x10;
    else if (v >= 0x80 && v <= 0x8F) c.volume = std::max(0, c.volume - vx);
    else if (v >= 0x90 && v <= 0x9F) c.volume = std::min(64, c.volume + vx);
    else if (v >= 0xA0 && v <= 0xAF) { if (vx) c.memVibSpeed = vx; }
    else if (v >= 0xB0 && v <= 0xBF) { if (vx) c.memVibDepth = vx; }
    else if (v >= 0xC0 && v <= 0xCF) c.pan = vx * 17;
    else if (v >= 0xF0) { if (vx) c.memPortaSpeed = static_cast<uint8_t>(vx * 16); }

    // Slides once, when the cell is processed. In linear mode a step is 4 units, a sixteenth of a
    // semitone.
    auto finePorta = [&](int32_t delta) {
        if (amiga) {
            c.amigaPeriod = ClampInt(c.amigaPeriod + delta, kAmigaLow, kAmigaHigh);
            c.period = c.amigaPeriod;
        } else {
            c.period = std::max(1.0, c.period + 4.0 * delta);
        }
    };
    switch (fx) {
        case fxArpeggio: if (p) c.memArpeggio = p; break;
        case fxPortaUp: if (p) c.memPortaUp = p; break;
        case fxPortaDown: if (p) c.memPortaDown = p; break;
        case fxTonePorta: if (p) c.memPortaSpeed = p; break;
        case fxVibrato:
            if (hi) c.memVibSpeed = hi;
            if (lo) c.memVibDepth = lo;
            break;
        case fxTonePortaVolSlide:
        case fxVibratoVolSlide:
        case fxVolSlide: if (p) c.memVolSlide = p; break;
        case fxTremolo:
            if (hi) c.memTremoloSpeed = hi;
            if (lo) c.memTremoloDepth = lo;
            break;
        case fxPan: c.pan = p; break;
        case fxJump:
            jumpOrder_ = p;
            jumpRow_ = 0;
            break;
        case fxVolume: c.volume = std::min<int32_t>(p, 64); break;
        case fxBreak:
            // A jump set by an earlier channel keeps its target.
            if (jumpOrder_ < 0) {
                jumpOrder_ = order_ + 1;
                // The parameter reads as decimal digits: 0x12 is row 12.
                jumpRow_ = 10 * hi + lo;
                if (amiga && jumpRow_ >= 64) jumpRow_ = 0;
            }
            break;
        case fxExtended:
            switch (hi) {
                case 1:
                    if (lo) c.memFineUp = lo;
                    finePorta(-int32_t(amiga ? lo : c.memFineUp));
                    break;
                case 2:
                    if (lo) c.memFineDown = lo;
                    finePorta(int32_t(amiga ? lo : c.memFineDown));
                    break;
                case 6:
                    if (lo == 0) {
                        c.loopRow = row_;
                    } else {
                        // With lo = 2 the count goes 2, 1, 0 and jumps on the first two, so the
                        // passage plays three times.
                        if (c.loopCount == 0) c.loopCount = lo;
                        else c.loopCount--;
                        if (c.loopCount > 0) {
                            jumpOrder_ = order_;
                            jumpRow_ = c.loopRow;
                            patternLoop_ = true;
                        }
                    }
                    break;
                case 9: c.retrigCounter = 0; break;
                case 10:
                    if (lo) c.memFineVolUp = lo;
                    c.volume = std::min(64, c.volume + c.memFineVolUp);
                    break;
                case 11:
                    if (lo) c.memFineVolDown = lo;
                    c.volume = std::max(0, c.volume - c.memFineVolDown);
                    break;
                case 12:
                    c.cutTick = lo;
                    // TickEffects does not run on tick 0, so a cut there has to happen here.
                    if (lo == 0) c.volume = 0;
                    break;
                // Stretches the row: lo = 2 at speed 6 gives 18 ticks, and the per-tick effects
                // run through them.
                case 14: ticksPerRow_ = (lo + 1) * speed_; break;
                default: break;
            }
            break;
        case fxSpeed:
            if (p == 0) break;
            // Values below 32 are ticks per row, others the tempo. Ignoring 0 keeps speed_ usable
            // as a divisor, and bpm_ stays at 32 or more.
            if (p < 32) {
                speed_ = p;
                ticksPerRow_ = speed_;
            } else {
                bpm_ = p;
            }
            break;
        case fxGlobalVolume: globalVolume_ = std::min<int32_t>(p, 64); break;
        case fxGlobalVolSlide: if (p) c.memGlobalSlide = p; break;
        case fxPanSlide: if (p) c.memPanSlide = p; break;
        case fxMultiRetrig: if (p) c.memRetrig = p; break;
        case fxTremor:
            if (p) c.memTremor = p;
            c.tremorCount = 0;
            c.tremorOff = false;
            break;
        case fxEnvelopePos: c.volumeEnvTick = c.panEnvTick = p; break;
        case fxExtraFine:
            if (hi == 1) {
                if (lo) c.memExtraUp = lo;
                c.period = std::max(1.0, c.period - c.memExtraUp);
            } else if (hi == 2) {
                if (lo) c.memExtraDown = lo;
                c.period = std::max(1.0, c.period + c.memExtraDown);
            }
            break;
        default: break;
    }
}

void tX37Player::TickEffects(tChannel& c) {
    const bool amiga = song_->mode == pmAmiga;
    const tX37Cell& cell = c.cell;
    if (c.delayTick == tick_) {
        c.delayTick = -1;
        ProcessCell(c, cell);
    }
    if (c.cutTick == tick_) c.volume = 0;
    const uint8_t fx = cell.effect, p = cell.param, hi = p >> 4, lo = p & 15;

    auto slide = [&](int32_t delta) {
        if (amiga) {
            c.amigaPeriod = ClampInt(c.amigaPeriod + delta, kAmigaLow, kAmigaHigh);
            c.period = c.amigaPeriod;
        } else {
            // A parameter of 16 moves 64 units, one semitone, per tick.
            c.period = std::max(1.0, c.period + 4.0 * delta);
        }
    };
    auto tonePorta = [&]() {
        double speed = amiga ? c.memPortaSpeed : 4.0 * c.memPortaSpeed;
        if (c.period < c.portaTarget) c.period = std::min(c.portaTarget, c.period + speed);
        else if (c.period > c.portaTarget) c.period = std::max(c.portaTarget, c.period - speed);
        if (amiga) c.amigaPeriod = static_cast<int32_t>(c.period);
    };
    auto vibratoStep = [&]() {
        // A cycle is 256 steps here and 64 in linear mode, but the factor 4 makes both last 64 /
        // memVibSpeed ticks.
        if (amiga) c.amigaVibPos = (c.amigaVibPos + 4 * c.memVibSpeed) & 255;
        else c.vibratoPos = (c.vibratoPos + c.memVibSpeed) & 63;
    };
    auto volumeSlide = [&]() {
        uint8_t m = c.memVolSlide;
        if (m >> 4) c.volume = std::min(64, c.volume + (m >> 4));
        else c.volume = std::max(0, c.volume - (m & 15));
    };
    auto retrigger = [&]() {
        if (!c.sample) return;
        if (c.active) {
            c.tailAmplitude = VoiceValue(c);
            c.tailLeft = c.gainLeft;
            c.tailRight = c.gainRight;
            c.tailShift = c.gainShift;
            c.tailPos = 0;
        }
        // Restarts the sample alone; envelopes, fade-out and period go on.
        c.position = 0;
        c.active = c.sample->length > 0;
    };

    switch (fx) {
        case fxPortaUp: slide(-int32_t(c.memPortaUp)); break;
        case fxPortaDown: slide(int32_t(c.memPortaDown)); break;
        case fxTonePorta: tonePorta(); break;
        case fxVibrato: vibratoStep(); break;
        case fxTonePortaVolSlide:
            tonePorta();
            volumeSlide();
            break;
        case fxVibratoVolSlide:
            vibratoStep();
            volumeSlide();
            break;
        case fxTremolo: c.tremoloPos = (c.tremoloPos + c.memTremoloSpeed) & 63; break;
        case fxVolSlide: volumeSlide(); break;
        case fxExtended:
            if (hi == 9 && lo && tick_ % lo == 0) retrigger();
            break;
        case fxGlobalVolSlide: {
            uint8_t m = c.memGlobalSlide;
            if (m >> 4) globalVolume_ = std::min(64, globalVolume_ + (m >> 4));
            else globalVolume_ = std::max(0, globalVolume_ - (m & 15));
            break;
        }
        case fxKeyOff:
            if (tick_ == p) {
                c.keyOff = true;
                const tX37Instrument* inst = c.instrument >= 0 ? song_->instruments[c.instrument].get() : nullptr;
                if (!inst || !inst->volumeEnvelope.on || inst->volumeEnvelope.count == 0) c.active = false;
            }
            break;
        case fxPanSlide: {
            uint8_t m = c.memPanSlide;
            if (m >> 4) c.pan = std::min(255, c.pan + (m >> 4));
            else c.pan = std::max(0, c.pan - (m & 15));
            break;
        }
        case fxMultiRetrig: {
            int interval = c.memRetrig & 15;
            // The counter is not reset by a new row, so an interval longer than a row still comes
            // round while the effect goes on.
            if (interval && ++c.retrigCounter >= interval) {
                c.retrigCounter = 0;
                static const int8_t kAdd[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
                int x = c.memRetrig >> 4;
                // Volumes scale for 6, 7, 14 and 15 and otherwise add from the table; 48 with x =
                // 14 gives 72, clamped to 64.
                if (x == 6) c.volume = c.volume * 2 / 3;
                else if (x == 7) c.volume /= 2;
                else if (x == 14) c.volume = c.volume * 3 / 2;
                else if (x == 15) c.volume *= 2;
                else c.volume += kAdd[x];
                c.volume = ClampInt(c.volume, 0, 64);
                retrigger();
            }
            break;
        }
        case fxTremor: {
            int on = (c.memTremor >> 4) + 1, off = (c.memTremor & 15) + 1;
            c.tremorCount++;
            // Parameter 0x21 gives 3 ticks on and 2 off: ticks 0 to 2 sound, 3 and 4 are silent, 5
            // sounds again.
            c.tremorOff = (c.tremorCount % (on + off)) >= on;
            break;
        }
        default: break;
    }
    (void)lo;
    const uint8_t v = cell.volume, vx = v & 15;
    if (v >= 0x60 && v <= 0x6F) c.volume = std::max(0, c.volume - vx);
    else if (v >= 0x70 && v <= 0x7F) c.volume = std::min(64, c.volume + vx);
    else if (v >= 0xB0 && v <= 0xBF) vibratoStep();
    else if (v >= 0xD0 && v <= 0xDF) c.pan = std::max(0, c.pan - vx);
    else if (v >= 0xE0 && v <= 0xEF) c.pan = std::min(255, c.pan + vx);
    else if (v >= 0xF0) tonePorta();
}

// ---- ticks ----

void tX37Player::StartTick() {
    if (tick_ > 0)
        for (int ch = 0; ch < song_->channels; ch++) TickEffects(channels_[ch]);
    // 44100 x 2.5 / 125 gives 882 frames. At 130 bpm it is 848.08, and carry_ passes the fraction
    // to the next tick so that the tempo does not drift.
    double f = double(rate_) * 2.5 * 100.0 / (double(bpm_) * tempoPercent) + carry_;
    framesOfTick_ = static_cast<uint32_t>(f);
    carry_ = f - framesOfTick_;
    framesLeft_ = framesOfTick_;
    framesPlayed_ = 0;
    for (int ch = 0; ch < song_->channels; ch++) ComputeGains(channels_[ch]);
}

void tX37Player::NextTick() {
    tick_++;
    if (tick_ < ticksPerRow_) return;
    tick_ = 0;
    if (backward_) {
        StepBack();
        return;
    }
    // The rows about to repeat are unmarked, or MarkRow would take a pattern loop for the end of
    // the song.
    if (patternLoop_) {
        int from = std::max(0, jumpRow_);
        for (int r = from; r <= row_; r++) {
            uint32_t bit = uint32_t(order_) * 256 + uint32_t(r);
            visited_[bit >> 6] &= ~(uint64_t(1) << (bit & 63));
        }
        patternLoop_ = false;
    }
    if (jumpOrder_ >= 0 || jumpRow_ >= 0) {
        order_ = jumpOrder_ >= 0 ? jumpOrder_ : order_;
        row_ = jumpRow_ >= 0 ? jumpRow_ : 0;
        jumpOrder_ = jumpRow_ = -1;
    } else {
        row_++;
        if (row_ >= CurrentPattern().rows) {
            row_ = 0;
            order_++;
        }
    }
    const int32_t orders = int32_t(song_->orders.size());
    if (order_ >= orders) {
        order_ = song_->restartPosition < orders ? song_->restartPosition : 0;
        row_ = 0;
    }
    // A jump may name a row the new pattern does not have.
    if (row_ >= CurrentPattern().rows) row_ = 0;
    MarkRow();
    ProcessRow();
}

void tX37Player::StepBack() {
    // Unmarked so that playing forward over this row again does not count as the end.
    uint32_t bit = uint32_t(order_) * 256 + uint32_t(row_);
    visited_[bit >> 6] &= ~(uint64_t(1) << (bit & 63));
    jumpOrder_ = jumpRow_ = -1;
    patternLoop_ = false;
    if (row_ > 0) {
        row_--;
    } else if (order_ > 0) {
        order_--;
        row_ = CurrentPattern().rows - 1;
    } else {
        // At the very start the section ends by itself and playing turns forward at normal speed.
        section_ = 0;
        tempoPercent = pitchPercent = 100;
        backward_ = false;
        return;
    }
    ProcessRow();
}

void tX37Player::ComputeGains(tChannel& c) {
    if (!c.active || !c.sample) return;
    const bool amiga = song_->mode == pmAmiga;
    const tTables& T = Tables();
    const tX37Instrument* inst = c.instrument >= 0 ? song_->instruments[c.instrument].get() : nullptr;
    const tX37Cell& cell = c.cell;

    int32_t v = c.volume;
    if (cell.effect == fxTremolo) v = ClampInt(v + T.sine[c.tremoloPos & 63] * c.memTremoloDepth / 16, 0, 64);
    if (cell.effect == fxTremor && c.tremorOff) v = 0;
    int32_t envVolume = inst ? X37EnvelopeValue(inst->volumeEnvelope, c.volumeEnvTick, 64) : 64;
    int32_t envPan = inst ? X37EnvelopeValue(inst->panEnvelope, c.panEnvTick, 32) : 32;
    double loud = (masterGain / 256.0) * (globalVolume_ / 64.0) * (c.fadeOut / 65536.0) * (envVolume / 64.0) * (v / 64.0);
    // The envelope moves the pan by a share of the distance to the nearer edge: pan 192 with
    // envPan 48 gives 192 + 64 x 16 / 32 = 224.
    double p = c.pan + (128 - std::abs(c.pan - 128)) * (envPan - 32) / 32.0;
    p = std::clamp(p, 0.0, 255.0);
    double left = (255 - p) * loud / 255, right = p * loud / 255;

    double freq;
    if (amiga) {
        int32_t per = c.amigaPeriod;
        const int16_t* row = X37AmigaPeriods(c.fineTune);
        if (cell.effect == fxArpeggio && cell.param) {
            int k = tick_ % 3;
            if (k) {
                // Finds the table note at or just above the current pitch, then steps up by
                // semitones, stopping at the last entry.
                int i = 0;
                while (i < 35 && row[i] > per) i++;
                int semis = k == 1 ? cell.param >> 4 : cell.param & 15;
                per = row[std::min(35, i + semis)];
            }
        }
        if (cell.effect == fxVibrato || cell.effect == fxVibratoVolSlide) {
            // The table is half a wave, and the sign comes from which half amigaVibPos is in.
            // Depth 8 gives at most 255 x 8 / 128 = 15.
            int32_t d = kHalfSine[(c.amigaVibPos / 4) % 32] * c.memVibDepth / 128;
            per += c.amigaVibPos < 128 ? d : -d;
        }
        freq = per > 0 ? kAmigaClock / per : 0;
        if (per <= 0) freq = -1;
    } else {
        double per = c.period;
        if (cell.effect == fxArpeggio && cell.param) {
            // Counts down within the row: at speed 6, ticks 0 to 5 give k = 0, 2, 1, 0, 2, 1, so
            // the low nibble's note comes before the high one's.
            int k = speed_ - (tick_ % speed_);
            k = k > 16 ? 2 : (k == 16 ? 0 : k % 3);
            if (k == 1) per -= 64 * (cell.param >> 4);
            if (k == 2) per -= 64 * (cell.param & 15);
        }
        if (cell.effect == fxVibrato || cell.effect == fxVibratoVolSlide || (cell.volume >= 0xB0 && cell.volume <= 0xBF))
            per += T.sine[c.vibratoPos & 63] * c.memVibDepth * 0.125;
        if (inst && inst->vibratoDepth) {
            c.autoVibPos = (c.autoVibPos + inst->vibratoRate) & 255;
            c.autoVibCount++;
            double sweep = c.autoVibCount < inst->vibratoSweep ? double(c.autoVibCount) / inst->vibratoSweep : 1.0;
            double wave;
            switch (inst->vibratoType & 3) {
                case 0: wave = std::sin(2 * M_PI * c.autoVibPos / 256.0); break;
                case 1: wave = c.autoVibPos < 128 ? 1 : -1; break;
                case 2: wave = 1 - c.autoVibPos / 128.0; break;
                default: wave = c.autoVibPos / 128.0 - 1; break;
            }
            per += 4.0 * inst->vibratoDepth * wave * sweep;
        }
        // An octave is 768 units: 4608 gives 8363 Hz and 3840 gives 16726.
        freq = per > 0 ? 8363.0 * std::pow(2.0, (4608.0 - per) / 768.0) : -1;
    }
    if (freq > 0) {
        double step = pitchPercent * freq / rate_ / 100.0;
        // The step has 32 fraction bits: 22050 Hz at a rate of 44100 gives 0.5, stored as 2^31. A
        // step of 65536 or more is not taken, and the old one stays.
        if (step < 65536.0) {
            double whole = std::floor(step);
            c.step = (uint64_t(whole) << 32) | uint64_t((step - whole) * 4294967296.0);
        }
    }

    // Envelopes and the fade-out move on a tick.
    if (inst) {
        X37EnvelopeAdvance(inst->volumeEnvelope, c.volumeEnvTick, !c.keyOff);
        X37EnvelopeAdvance(inst->panEnvelope, c.panEnvTick, !c.keyOff);
        if (c.keyOff) c.fadeOut = std::max(0, c.fadeOut - inst->fadeOut);
    }

    if (c.newNote) {
        // Equal start and end levels mean no ramp, so the attack stays sharp.
        c.prevLeft = left;
        c.prevRight = right;
        c.newNote = false;
    }
    // One shift serves both ends of the ramp, so it is taken from the largest of the four levels.
    // Level 1 gets shift 6 and a gain of 2^20 / 2^6 = 16384; level 0.01 keeps shift 0 and a gain
    // of 10486, so quiet voices lose less precision.
    double m = std::max({c.prevLeft, c.prevRight, left, right});
    double scale = 1048576.0;
    int shift = 0;
    while (32767 < scale * m && shift < 12) {
        scale /= 2;
        shift++;
    }
    auto toGain = [&](double g) { return static_cast<int32_t>(std::min(32767.0, std::round(g * scale))); };
    c.startGainLeft = toGain(c.prevLeft);
    c.startGainRight = toGain(c.prevRight);
    c.gainLeft = toGain(left);
    c.gainRight = toGain(right);
    c.gainShift = shift;
    c.prevLeft = left;
    c.prevRight = right;
}

// ---- mixing ----

bool tX37Player::WrapPosition(tChannel& c) {
    const tX37Sample* s = c.sample;
    uint64_t over = c.PosInt() - uint64_t(s->length);
    uint64_t frac = c.position & 0xFFFFFFFFu;
    // A queued sample comes in at its loop, not its beginning, and without a loop the voice ends.
    if (song_->mode == pmAmiga && c.nextLoopSample) {
        s = c.sample = c.nextLoopSample;
        c.nextLoopSample = nullptr;
    }
    if (s->loopType == ltNone || s->loopLength == 0) {
        c.active = false;
        return false;
    }
    // Prepare made length equal to the loop's end: with a loop from 100 to 150, position 153.5
    // becomes 103.5. The modulo covers steps longer than the loop.
    c.position = ((uint64_t(s->loopStart) + over % s->loopLength) << 32) | frac;
    return true;
}

// Moves a silent voice on without mixing, so that it is in the right place when its volume
// returns.
void tX37Player::AdvanceOver(tChannel& c, uint64_t frames) {
    c.position += frames * c.step;
    if (c.PosInt() >= c.sample->length) WrapPosition(c);
}

// Mixes in runs that end where the sample does, so the inner loop needs no end test. It wants the
// position below the length on entry; Trigger, the sample offset and WrapPosition keep it so.
void tX37Player::MixVoice(tChannel& c, int32_t* acc, uint32_t frames, int32_t gainL, int32_t gainR) {
    uint32_t i = 0;
    const int shift = c.gainShift;
    while (i < frames && c.active) {
        const tX37Sample& s = *c.sample;
        const int16_t* d = s.data.data();
        uint64_t end = uint64_t(s.length) << 32;
        // Frames until the position reaches the end.
        uint64_t run = c.step ? (end - c.position + c.step - 1) / c.step : frames - i;
        // run is rounded up: from 148.5 to 150 at a step of 0.5 it is 3 frames.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(run, frames - i));
        uint64_t pos = c.position, step = c.step;
        for (uint32_t k = 0; k < n; k++) {
            uint32_t at = static_cast<uint32_t>(pos >> 32);
            int32_t f = static_cast<int32_t>((pos >> 24) & 0xFF);
            int32_t value = (d[at] * (16384 - 64 * f) + d[at + 1] * 64 * f) >> 14;
            // The left shift puts back what gainShift took out, leaving acc 8 bits finer than the
            // output.
            acc[2 * (i + k)] += ((value * gainL) >> 12) << shift;
            acc[2 * (i + k) + 1] += ((value * gainR) >> 12) << shift;
            pos += step;
        }
        c.position = pos;
        sampleFramesMixed += n;
        i += n;
        if (c.PosInt() >= s.length && !WrapPosition(c)) break;
    }
}

void tX37Player::MixChannel(tChannel& c, uint32_t out, uint32_t frames) {
    int32_t* acc = acc_.data() + 2 * size_t(out);
    // The tail is mixed even if the voice has stopped, and tailPos carries it across pieces and
    // ticks.
    if (c.tailPos < kTailFrames) {
        const tTables& T = Tables();
        uint32_t n = std::min<uint32_t>(frames, uint32_t(kTailFrames - c.tailPos));
        for (uint32_t i = 0; i < n; i++) {
            int32_t a = static_cast<int32_t>(int64_t(T.decay[c.tailPos + i]) * c.tailAmplitude / 65536);
            acc[2 * i] += ((c.tailLeft * a) >> 12) << c.tailShift;
            acc[2 * i + 1] += ((c.tailRight * a) >> 12) << c.tailShift;
        }
        c.tailPos += static_cast<int32_t>(n);
    }
    if (!c.active || !c.sample) return;
    if (c.startGainLeft == c.gainLeft && c.startGainRight == c.gainRight) {
        if (c.gainLeft == 0 && c.gainRight == 0) AdvanceOver(c, frames);
        else MixVoice(c, acc, frames, c.gainLeft, c.gainRight);
        return;
    }
    // The ramp moves every 64 frames of the tick.
    const int64_t twoT = std::max<int64_t>(1, 2 * int64_t(framesOfTick_));
    uint32_t done = 0;
    while (done < frames && c.active) {
        uint32_t played = framesPlayed_ + done;
        uint32_t j = played / 64;
        // Blocks are aligned to the tick, not to the call, so the ramp does not depend on how
        // Render was cut up.
        uint32_t n = std::min(frames - done, 64 - played % 64);
        // Uses the middle of the 64-frame block: with 882 frames and a gain going from 0 to 17640,
        // the first block gets 640 and the last, j = 13, gets 17280.
        int64_t w = std::min<int64_t>((2 * int64_t(j) + 1) * 64, twoT);
        int32_t gl = static_cast<int32_t>(c.startGainLeft + (c.gainLeft - c.startGainLeft) * w / twoT);
        int32_t gr = static_cast<int32_t>(c.startGainRight + (c.gainRight - c.startGainRight) * w / twoT);
        MixVoice(c, acc + 2 * size_t(done), n, gl, gr);
        done += n;
    }
}

void tX37Player::MixPiece(uint32_t frames) {
    framesRendered += frames;
    if (song_->orders.empty()) return;
    uint32_t out = 0;
    uint32_t guard = 0;
    while (out < frames) {
        if (framesLeft_ == 0) {
            StartTick();
            // A tick of no frames (very fast tempo) moves on at once, a bounded number of times.
            if (framesLeft_ == 0) {
                NextTick();
                if (++guard > 100000) break;
                continue;
            }
        }
        uint32_t n = std::min(framesLeft_, frames - out);
        for (int ch = 0; ch < song_->channels; ch++) MixChannel(channels_[ch], out, n);
        framesLeft_ -= n;
        framesPlayed_ += n;
        out += n;
        if (framesLeft_ == 0) NextTick();
    }
}

void tX37Player::Render(int16_t* destination, uint32_t frames) {
    while (frames > 0) {
        uint32_t piece = std::min<uint32_t>(frames, 1024);
        if (section_ != 0) {
            // Set again for each piece while a section runs: ticks go 256 times as fast, at 2.83
            // times the pitch. StepBack may end the section within a piece.
            tempoPercent = 25600;
            pitchPercent = 283;
        }
        std::fill(acc_.begin(), acc_.begin() + 2 * piece, 0);
        MixPiece(piece);
        // Removes the 8 extra bits. Sample 1000 at level 1: 1000 x 16384 / 4096 = 4000, shifted
        // left by 6 gives 256000, and / 256 gives 1000 again.
        for (uint32_t i = 0; i < 2 * piece; i++) destination[i] = static_cast<int16_t>(Saturate16(acc_[i] >> 8));
        destination += 2 * piece;
        frames -= piece;
    }
}
