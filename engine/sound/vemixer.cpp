/*
 * Mixes the sound channels and the streamed music into half-buffers for the sound card, while the
 * main program starts sounds and fades or switches music. The interrupt enters at MixHalfBuffer:
 * music comes out of a ring, active channels are added to it through a mixing core, and the sums
 * become 16-bit samples. The main program keeps the ring filled by calling PumpMusic regularly and
 * sets channels up in StartChannel. Both sides share gM, so channel and switch changes that the
 * interrupt must see whole are made with interrupts off. Times are frames mixed since
 * InitMixerUnit, which has to run before sounds or music are played.
 */
#include "engine/sound/vemixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/core/vecore.h"
#include "engine/core/vedebug.h"
#include "engine/core/veiotrace.h"
#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"
#include "engine/sound/vea37.h"
#include "engine/sound/vemixcore.h"
#include "engine/sound/vesbdriver.h"
#include "engine/sound/vex37.h"
#include "engine/sound/vex37play.h"
#include "platform/pc/irqlock.h"
#include "platform/pc/runtime.h"

namespace {

constexpr uint32_t kRingBlocks = kMusicRingFrames / kMusicBlockFrames;
// The channels of a half are mixed in pieces of at most this many frames.
constexpr uint32_t kPieceFrames = 1024;

// What MixHalfBuffer did for one half. LowLatencyStart looks at the last two records to decide
// whether their sums can still be added to: both must be real mixes, not muted or noise, and in
// the present channel layout.
struct tHalfRecord {
    int64_t startFrame = 0;
    int64_t musicBefore = 0, musicAfter = 0;
    uint32_t frames = 0;
    bool real = false;
    bool mono = false;
};

// Where the song stood before a ring block was rendered, so that SetMusicSection can throw away
// rendered blocks and set the player back to the first of them.
struct tSongPosition {
    int16_t order = 0, row = 0;
};

// What one channel does over the present half.
struct tChannelPlan {
    bool active = false;
    // Gains are in units of 2^30, as the cores take them; the increments are per frame of the
    // half, counted from its first frame.
    int32_t startLeft = 0, startRight = 0;
    int32_t incLeft = 0, incRight = 0;
    uint32_t step = 0;
    float newVolume = 0, newPan = 0;
};

// The mixer's interrupt-time data, in one block that is locked in memory; aligned to a cache
// line, as the widest cores move whole lines of sums.
struct alignas(64) tMixerData {
    // Two sets of sums, used in turn by halfCounter & 1. The sums of the last two halves thus stay
    // intact until the next half is mixed, which LowLatencyStart needs to add a sound to them.
    int32_t acc[2][2 * kMaxHalfFrames];
    int16_t output[2 * kMaxHalfFrames];
    int16_t music[2 * kMaxHalfFrames];
    tHalfRecord halves[4];
    tSongPosition blocks[kRingBlocks];
};

struct tMixerState {
    bool initialised = false;
    bool locked = false;
    std::unique_ptr<tMixerData> data;
    std::unique_ptr<tSoundMixer> mixer;
    int64_t mixedFrames = 0;
    uint32_t halfCounter = 0;
    bool mmx = false;
    // The volume of 0 to 256 that SetEffectsVolume asks for; effects follows it by a limited step
    // a half in MixChannels, so that a change does not click.
    std::atomic<int32_t> effectsTarget{256};
    int32_t effects = 256;
    int32_t musicVolume = 256, musicPercent = 100;
    bool fadingOut = false;
    // The music's fade, 65536 being full level; fadeStep is added or taken away for each frame
    // read.
    int32_t fadeValue = 65536, fadeStep = 1;
    // The gain at which MusicRead ended the last half, from which the next half's ramp starts. It
    // is set to 0 wherever the music is silent or begins anew.
    int32_t previousMusicGain = 0;
    int32_t musicGain = 128;
    std::unique_ptr<tSound> ring;
    // Running frame counts, not ring offsets: their remainder by kMusicRingFrames gives the place
    // in the ring and their difference the frames ready. MusicRead moves readPos and
    // MusicRingWrite moves writePos; music starts and switches may also set them.
    std::atomic<int64_t> readPos{0}, writePos{0};
    std::unique_ptr<tX37Player> x37;
    tLA37Reader* la37 = nullptr;  // the current reader: the mixer's own, or a queued one it owns
    std::unique_ptr<tLA37Reader> ownReader, ownedLA37;
    std::unique_ptr<tX37Player> queuedX37;
    std::unique_ptr<tLA37Reader> queuedLA37;
    // A switch passes through two states: pending, while the old music plays out to switchEnd, and
    // newMusicStarted, once the new music is being rendered behind that point. MusicRead clears
    // both when it begins to read the new music.
    bool switchPending = false, newMusicStarted = false;
    int64_t switchStart = 0, switchEnd = 0;
    // While set, MusicRead gives silence and leaves the ring alone, so that PlayMusic can replace
    // the music and clear the ring.
    std::atomic<bool> musicBusy{false};
    bool fadeInNextBlock = false;
    int32_t section = 0;
    uint32_t renderedBlocks = 0;
    std::atomic<uint8_t> lowLatency{0};
    uint32_t warnings = 0;
    const char* lastWarning = "";
    uint32_t lateSounds = 0, lowLatencyStarts = 0, latePieces = 0;
    std::atomic<uint32_t> ringUnderflows{0};
    uint64_t lowLatencyTicks = 0, worstLowLatencyTicks = 0;
    tSoundStartHook hook = nullptr;
    tChannelPlan plans[kMixerChannels];
};

tMixerState gM;

// May run inside the interrupt, so it prints nothing: it counts and keeps the pointer, and
// CloseMixer reports the last text. The text must therefore live until then, as a string literal
// does.
void InterruptWarning(const char* text) {
    gM.warnings++;
    gM.lastWarning = text;
}

bool MusicPlays() { return gM.x37 || gM.la37; }

// One side's gain (g x 2^30): only the side away from the pan is attenuated.
int32_t PanGain(float pan, float volume, bool right) {
    // The sides mirror each other: the right one is worked out as the left one with the pan
    // negated. Pan 0.5 at volume 1 gives the left 0.5 x 2^30 and the right the full 2^30.
    float p = ClampSingle(pan, -1.0f, 1.0f);
    if (right) p = -p;
    float g = p > 0 ? volume * (1 - p) : volume;
    if (g <= 0) return 0;
    // A gain of 2 would be 2^31 and overflow the signed 32-bit result.
    if (g > 1.99f) g = 1.99f;
    return static_cast<int32_t>(double(g) * 1073741824.0);
}

tMixCore PickCore(bool mono) {
    if (gM.mmx) return mono ? MixMmxMono : MixMmxStereo;
    return mono ? MixPlainMono : MixPlainStereo;
}

// The product is taken in 64 bits, since an increment times a frame number need not fit in 32.
int32_t RampAt(int32_t start, int32_t inc, int64_t k) { return static_cast<int32_t>(start + int64_t(inc) * k); }

// Mixes frames [outStart, outStart + n) of the half for one channel.
void MixOneChannel(tSoundChannel& c, const tChannelPlan& plan, int32_t* acc, bool mono, uint32_t outStart, uint32_t n,
                   tMixCore core) {
    if (!c.sound || c.sound->frames == 0 || plan.step == 0) return;
    // The delay counts output frames until the sound begins. A piece that lies wholly inside it
    // only shortens it; otherwise mixing starts part way into the piece.
    if (c.delay >= n) {
        c.delay -= n;
        return;
    }
    outStart += static_cast<uint32_t>(c.delay);
    n -= static_cast<uint32_t>(c.delay);
    c.delay = 0;
    // Positions are in 1/256 frames. The sums here are 64 bits wide, but the core and the channel
    // keep 32, so a sound has to stay below 2^24 frames.
    const uint64_t end = uint64_t(c.sound->frames) * 256;
    uint64_t pos = c.position;
    if (pos >= end) {
        InterruptWarning("Sample tick was out of bounds ");
        if (!c.loop) {
            c.Reset();
            return;
        }
        pos %= end;
    }
    // Bounds the time spent in the interrupt: a very short loop would otherwise be cut into a huge
    // number of pieces.
    const uint32_t maxPieces = std::max<uint32_t>(16, n / 64);
    const int sums = mono ? 1 : 2;
    for (uint32_t pieces = 0; n > 0;) {
        if (++pieces > maxPieces) {
            InterruptWarning("Too many chunks, short audio?");
            break;
        }
        uint64_t piece = n;
        // Cuts the piece at the sound's end, rounding up so that the last frame read still lies
        // inside. With 100 frames (end 25600), position 25000 and step 256, this gives (600 + 255)
        // / 256 = 3 frames, read at 25000, 25256 and 25512.
        if (pos + uint64_t(n) * plan.step >= end) piece = (end - pos + plan.step - 1) / plan.step;
        if (piece == 0) {
            InterruptWarning("chunk was <= 0");
            break;
        }
        tMixVoice v;
        v.data = c.sound->data;
        v.format = c.sound->format;
        v.frames = c.sound->frames;
        v.position = static_cast<uint32_t>(pos);
        v.step = plan.step;
        // The gains are taken from the half's ramp at this piece's own frames, so pieces join up,
        // and a delayed sound enters at the level the ramp has reached by then.
        int32_t firstL = RampAt(plan.startLeft, plan.incLeft, outStart);
        int32_t firstR = RampAt(plan.startRight, plan.incRight, outStart);
        int32_t lastL = RampAt(plan.startLeft, plan.incLeft, outStart + piece - 1);
        int32_t lastR = RampAt(plan.startRight, plan.incRight, outStart + piece - 1);
        v.gainLeft = firstL;
        v.gainRight = firstR;
        // piece is not zero here. Dividing by piece rather than piece - 1, and rounding toward
        // zero, keeps the ramp from passing its last value.
        v.incLeft = static_cast<int32_t>((int64_t(lastL) - firstL) / int64_t(piece));
        v.incRight = static_cast<int32_t>((int64_t(lastR) - firstR) / int64_t(piece));
        core(v, acc + size_t(outStart) * sums, static_cast<uint32_t>(piece));
        pos += piece * plan.step;
        if (pos >= end) {
            // A sound played to its end frees the channel's sound but leaves volume, pan and pitch
            // as set. A loop keeps the overshoot: position 25768 of 25600 goes on at 168, so its
            // pitch does not waver at the seam.
            if (!c.loop) {
                c.sound = nullptr;
                c.delay = 0;
                c.position = 0;
                return;
            }
            pos %= end;
        }
        outStart += static_cast<uint32_t>(piece);
        n -= static_cast<uint32_t>(piece);
    }
    c.position = static_cast<uint32_t>(pos);
}

// ---- music ----

const int16_t* MusicRead(uint32_t frames) {
    // A pending switch is let through even with no current music: StartPendingMusic frees the old
    // player while its last blocks are still in the ring, and those have to be played out.
    if (gM.musicBusy || (!MusicPlays() && !gM.switchPending)) {
        gM.previousMusicGain = 0;
        return nullptr;
    }
    // Tested before the fade moves, so the half in which it reaches 0 is still read and ramped
    // down. From the next half on readPos stands still, and a later fade in resumes the music
    // where it stopped.
    const bool fadedOut = gM.fadingOut && gM.fadeValue == 0;
    if (gM.fadingOut) gM.fadeValue = std::max(0, gM.fadeValue - gM.fadeStep * int32_t(frames));
    else gM.fadeValue = std::min(65536, gM.fadeValue + gM.fadeStep * int32_t(frames));
    // 256 is unity. Music volume 256, effects 128 and a full fade give 128; a music volume of 512
    // gives at most 512.
    int32_t gain = static_cast<int32_t>(((int64_t(gM.musicVolume) * gM.effects) >> 8) * gM.fadeValue >> 16);
    gain = std::clamp(gain, 0, 512);
    int64_t read = gM.readPos;
    const int64_t write = gM.writePos;
    if (!fadedOut && gM.switchPending) {
        if (read >= gM.switchEnd) {
            // The new music is held back until the ring has at least 16384 frames of it, or one
            // half if that is more. Until then readPos waits at the switch and the half is silent.
            if (gM.newMusicStarted && write - read >= std::max<int64_t>(16384, frames)) {
                gM.switchPending = false;
                gM.newMusicStarted = false;
                gM.previousMusicGain = gain;
            } else {
                gM.previousMusicGain = 0;
                return nullptr;
            }
        } else {
            int64_t span = std::max<int64_t>(1, gM.switchEnd - gM.switchStart);
            // Fades the old music by the distance left at this half's end. With the switch from 0
            // to 8192, read at 0 and 2048 frames a half, gain 256 becomes 256 x 6144 / 8192 = 192,
            // and the last half ends at 0.
            gain = static_cast<int32_t>(gain * (gM.switchEnd - std::min(read + frames, gM.switchEnd)) / span);
        }
    }
    if (!fadedOut) {
        IOTraceNoteMusicFill(static_cast<int32_t>(std::clamp<int64_t>(write - read, INT32_MIN, INT32_MAX)));
        if (read + frames > write) {
            gM.ringUnderflows++;
            IOTraceAdd(evRingUnderflow, static_cast<int32_t>(read + frames - write), 0);
        }
    }
    const uint32_t at = static_cast<uint32_t>(read % kMusicRingFrames);
    const int16_t* ring = reinterpret_cast<const int16_t*>(gM.ring->data);
    const int16_t* src = ring + 2 * size_t(at);
    int16_t* out = gM.data->music;
    if (at + frames > kMusicRingFrames) {
        // The half runs over the ring's end: put it together first.
        uint32_t first = kMusicRingFrames - at;
        std::memcpy(out, src, size_t(first) * 4);
        std::memcpy(out + 2 * size_t(first), ring, size_t(frames - first) * 4);
        src = out;
    }
    const int16_t* result;
    // Unity gain needs no scaling, so the samples are handed out where they lie, in the ring or in
    // the joined copy, and the caller must not write to them.
    if (gain == 256) {
        result = src;
    } else if (gain == 0 && gM.previousMusicGain == 0) {
        result = nullptr;
    } else if (gain == gM.previousMusicGain) {
        for (uint32_t i = 0; i < 2 * frames; i++) out[i] = static_cast<int16_t>(Saturate16((src[i] * gain) >> 8));
        result = out;
    } else {
        // From the previous gain to the new one in 16.16 steps.
        int64_t g = int64_t(gM.previousMusicGain) << 16;
        // From gain 0 to 128 over 1024 frames the step is 128 x 65536 / 1024 = 8192, so frame 512
        // is scaled by 64.
        int64_t dg = ((int64_t(gain) - gM.previousMusicGain) << 16) / int64_t(frames);
        for (uint32_t i = 0; i < frames; i++, g += dg) {
            int32_t gi = static_cast<int32_t>(g >> 16);
            out[2 * i] = static_cast<int16_t>(Saturate16((src[2 * i] * gi) >> 8));
            out[2 * i + 1] = static_cast<int16_t>(Saturate16((src[2 * i + 1] * gi) >> 8));
        }
        result = out;
    }
    gM.previousMusicGain = gain;
    if (!fadedOut) gM.readPos = read + frames;
    return result;
}

// Closes the mixer's own reader but keeps the object for the next PlayMusic; a reader that came
// from the queue is destroyed. The pointer la37 is cleared last, as it tells the two apart.
void FreeCurrentMusic() {
    gM.x37.reset();
    if (gM.la37 == gM.ownReader.get() && gM.ownReader) gM.ownReader->Close();
    gM.ownedLA37.reset();
    gM.la37 = nullptr;
}

void DropQueuedMusic() {
    gM.queuedX37.reset();
    gM.queuedLA37.reset();
}

// Puts the queued music in place of the old once the old has been rendered right up to switchEnd.
// Called from PumpMusic and after queueing, it does nothing while any of its conditions is unmet,
// so it can be called at any time from the main program.
void StartPendingMusic() {
    if (!gM.switchPending || gM.newMusicStarted || gM.writePos < gM.switchEnd) return;
    if (!gM.queuedX37 && !gM.queuedLA37) return;
    FreeCurrentMusic();
    // The interrupt tests these pointers in MusicPlays, so they change hands with interrupts off.
    pc::InterruptsOff off;
    if (gM.queuedX37) {
        gM.x37 = std::move(gM.queuedX37);
        gM.x37->SetSection(gM.section);
    } else {
        gM.ownedLA37 = std::move(gM.queuedLA37);
        gM.la37 = gM.ownedLA37.get();
    }
    gM.newMusicStarted = true;
    gM.renderedBlocks = 0;
}

// Renders one block at writePos. The caller must have checked that the ring has room, as PumpMusic
// does.
void MusicRingWrite() {
    if (!MusicPlays()) return;
    int64_t read = gM.readPos, write = gM.writePos;
    if (read > write)
        Warn(Format("Buffer underflow read:%d write:%d", {int64_t(read / kMusicBlockFrames), int64_t(write / kMusicBlockFrames)}));
    Assert(write % kMusicBlockFrames == 0, "WritePos must be a multiple of frameSize");
    const uint32_t at = static_cast<uint32_t>(write % kMusicRingFrames);
    int16_t* dst = reinterpret_cast<int16_t*>(gM.ring->data) + 2 * size_t(at);
    if (gM.x37) {
        // Taken before Render, which moves the player on: the entry must name the place where this
        // block begins.
        tSongPosition& p = gM.data->blocks[at / kMusicBlockFrames];
        p.order = static_cast<int16_t>(gM.x37->Order());
        p.row = static_cast<int16_t>(gM.x37->Row());
        gM.x37->Render(dst, kMusicBlockFrames);
    } else {
        gM.la37->ReadFrameInto(dst);
    }
    gM.renderedBlocks++;
    // The first block of new music, or the first after a rewind, does not continue the wave before
    // it, so its first 256 frames rise from 0: frame 128 has half its level.
    if ((gM.newMusicStarted && write == gM.switchEnd) || gM.fadeInNextBlock) {
        for (int k = 0; k < 256; k++) {
            dst[2 * k] = static_cast<int16_t>(dst[2 * k] * k / 256);
            dst[2 * k + 1] = static_cast<int16_t>(dst[2 * k + 1] * k / 256);
        }
    }
    gM.fadeInNextBlock = false;
    // Moved last, so that the interrupt counts the block as ready only when it is fully rendered.
    gM.writePos = write + kMusicBlockFrames;
}

// ---- the channels of one half ----

const int16_t* MixChannels(uint32_t bytes, bool mono, int32_t* acc, bool& real) {
    real = false;
    // bytes is counted as for 16-bit stereo whatever the output is; MixHalfBuffer doubles the
    // count for mono.
    const uint32_t frames = bytes / 4;
    if (frames == 0 || frames > kMaxHalfFrames) return nullptr;
    tSoundMixer& mx = *gM.mixer;

    // A full swing of 256 takes 3528 frames: a half of 1764 frames moves the volume by 128. The
    // least step of 1 lets it reach the target with tiny halves too. This comes before the music
    // and the channel gains, which both use the new value.
    int32_t delta = std::max<int32_t>(1, int32_t(frames) * 256 / 3528);
    int32_t target = gM.effectsTarget;
    if (gM.effects < target) gM.effects = std::min(target, gM.effects + delta);
    else if (gM.effects > target) gM.effects = std::max(target, gM.effects - delta);

    // Has to come before the channels: it overwrites the sums of an earlier half, while the cores
    // add to what is there.
    MusicToSums(MusicRead(frames), acc, frames, mono, gM.mmx);

    for (int s = 0; s < kMixerChannels; s++) {
        tSoundChannel& c = mx.Channel(s + 1);
        tChannelPlan& p = gM.plans[s];
        p.newVolume = c.EffectiveVolume();
        p.newPan = c.pan;
        int32_t sl, sr, el, er;
        if (mono) {
            // Mono takes half of each side. A centred sound at volume 1 gives 2^29 + 2^29, unity
            // again, while one panned fully to a side gives half of that.
            sl = (PanGain(c.previousPan, c.previousVolume, false) >> 1) + (PanGain(c.previousPan, c.previousVolume, true) >> 1);
            el = (PanGain(p.newPan, p.newVolume, false) >> 1) + (PanGain(p.newPan, p.newVolume, true) >> 1);
            sr = er = 0;
        } else {
            sl = PanGain(c.previousPan, c.previousVolume, false);
            sr = PanGain(c.previousPan, c.previousVolume, true);
            el = PanGain(p.newPan, p.newVolume, false);
            er = PanGain(p.newPan, p.newVolume, true);
        }
        p.startLeft = sl;
        p.startRight = sr;
        p.incLeft = static_cast<int32_t>((int64_t(el) - sl) / int64_t(frames));
        p.incRight = static_cast<int32_t>((int64_t(er) - sr) / int64_t(frames));
        float st = 256.0f * c.pitch;
        // 256 is the natural rate; pitch 1.5 gives 384. A pitch of zero or below gives step 0,
        // which MixOneChannel leaves unmixed.
        p.step = st > 0 ? static_cast<uint32_t>(st) : 0;
        // A channel silent at both ends of the half, or any channel while muted or in noise, is
        // not mixed at all, so its position and delay stand still meanwhile.
        p.active = c.sound && !mx.muted && !mx.noise && (sl || sr || el || er);
    }

    const tMixCore core = PickCore(mono);
    for (uint32_t start = 0; start < frames; start += kPieceFrames) {
        uint32_t n = std::min(kPieceFrames, frames - start);
        for (int s = 0; s < kMixerChannels; s++)
            if (gM.plans[s].active) MixOneChannel(mx.Channel(s + 1), gM.plans[s], acc, mono, start, n, core);
    }

    for (int s = 0; s < kMixerChannels; s++) {
        tSoundChannel& c = mx.Channel(s + 1);
        tChannelPlan& p = gM.plans[s];
        if (c.volume < 1.0f / 256) c.volume = 0;
        if (p.newVolume < 1.0f / 256) p.newVolume = 0;
        // The next half ramps from where this one ended, so a changed volume or pan glides over
        // one half instead of jumping.
        c.previousVolume = p.newVolume;
        c.previousPan = p.newPan;
    }

    int16_t* out = gM.data->output;
    const uint32_t samples = mono ? frames : 2 * frames;
    if (mx.muted) {
        std::memset(out, 0, samples * sizeof(int16_t));
    } else if (mx.noise) {
        for (uint32_t i = 0; i < frames; i++) {
            int32_t r1 = RandomByte(), r2 = RandomByte();
            int16_t v = static_cast<int16_t>(((r1 + r2) / 2 - 128) * 128);
            if (mono) out[i] = v;
            else out[2 * i] = out[2 * i + 1] = v;
        }
    } else {
        SumsToSamples(acc, out, samples, gM.mmx);
        // Set on this path alone: after muting or noise the sums do not match what was sent out,
        // and LowLatencyStart must not write them over it.
        real = true;
    }
    return out;
}

// ---- low-latency starts ----

bool LowLatencyStart(tSoundChannel& c, int64_t earliest, int64_t wanted) {
    const bool mono = MonoOutput();
    if (!LowLatencyOn() || gM.mixer->muted || gM.mixer->noise || gM.halfCounter < 2) return false;
    const tHalfRecord& older = gM.data->halves[(gM.halfCounter - 2) & 3];
    const tHalfRecord& newer = gM.data->halves[(gM.halfCounter - 1) & 3];
    if (!older.real || !newer.real || older.mono != mono || newer.mono != mono) return false;
    const uint64_t t0 = ReadTSC();
    const int64_t F = newer.frames;
    const int64_t mixed = gM.mixedFrames;
    // Starts a little ahead of the frame now heard, to leave time to write the first piece before
    // the card reaches it.
    int64_t start = std::max<int64_t>(wanted, earliest + (mono ? 32 : 16));
    if (start >= mixed) return false;

    tChannelPlan plan;
    float vol = c.EffectiveVolume();
    if (mono) {
        plan.startLeft = (PanGain(c.pan, vol, false) >> 1) + (PanGain(c.pan, vol, true) >> 1);
    } else {
        plan.startLeft = PanGain(c.pan, vol, false);
        plan.startRight = PanGain(c.pan, vol, true);
    }
    float st = 256.0f * c.pitch;
    plan.step = st > 0 ? static_cast<uint32_t>(st) : 0;
    if ((plan.startLeft == 0 && plan.startRight == 0) || plan.step == 0) return false;
    int64_t limit = mixed;
    // First frame after a sound that does not loop, rounded up as in MixOneChannel. Pieces from
    // there on are unchanged and need not be written.
    if (!c.loop) limit = std::min<int64_t>(limit, start + (int64_t(c.sound->frames) * 256 + plan.step - 1) / plan.step);

    const tMixCore core = PickCore(mono);
    const int sums = mono ? 1 : 2;
    bool first = true;
    int checks = 0;
    // The older half first, then the newer. The channel's position carries over from one to the
    // other, and after them stands where the next mix has to go on.
    for (int h = 2; h >= 1; h--) {
        const int64_t halfStart = mixed - h * F;
        if (start >= halfStart + F) continue;
        int32_t* acc = gM.data->acc[(gM.halfCounter - uint32_t(h)) & 1];
        // Pieces start on a multiple of 8 frames and the rest becomes the delay: a start 1003
        // frames into the half gives offset 1000 and delay 3. If the sound began in the older
        // half, the difference is negative and the newer half is done from its start.
        int64_t offset = std::max<int64_t>(0, (start - halfStart) & ~int64_t(7));
        if (first) {
            c.delay = start - (halfStart + offset);
            c.position = 0;
            first = false;
        }
        // The first piece is short so that it reaches the card quickly; those after it are 256
        // frames.
        int64_t piece = 16;
        for (int64_t at = offset; at < F; at += piece, piece = 256) {
            int64_t n = std::min(piece, F - at);
            if (c.sound) MixOneChannel(c, plan, acc, mono, static_cast<uint32_t>(at), static_cast<uint32_t>(n), core);
            if (halfStart + at < limit) {
                if (checks < 2) {
                    checks++;
                    // The card may have passed these frames while they were being mixed. The first
                    // two pieces are checked, as they are the closest to it.
                    if (halfStart + at < mixed - int64_t(FramesQueued())) gM.latePieces++;
                }
                // The half's output buffer serves as scratch space; with interrupts off, no mix
                // can be using it at the same time.
                int16_t* conv = gM.data->output;
                const int32_t* sum = acc + size_t(at) * sums;
                for (int64_t i = 0; i < n * sums; i++) conv[i] = static_cast<int16_t>(Saturate16(sum[i] >> 8));
                WriteIntoHalf(h == 1, static_cast<uint32_t>(at * sums * 2), conv, static_cast<uint32_t>(n * sums * 2));
            }
        }
    }
    gM.lowLatencyStarts++;
    uint64_t took = ReadTSC() - t0;
    gM.lowLatencyTicks += took;
    gM.worstLowLatencyTicks = std::max(gM.worstLowLatencyTicks, took);
    return true;
}

}  // namespace

// ---- channels ----

void tSoundChannel::Reset() {
    sound = nullptr;
    previousVolume = previousPan = 0;
    volume = 1;
    pitch = 1;
    pan = 0;
    delay = 0;
    position = 0;
    loop = false;
    priority = 2;
    followsEffectsVolume = true;
}

float tSoundChannel::EffectiveVolume() const {
    float v = volume * (sound ? sound->volume : 1.0f);
    // At 256 the effects volume is full and the product is skipped. The value used is the moving
    // one, not the target.
    if (followsEffectsVolume && gM.effects < 256) v *= gM.effects * (1.0f / 256);
    return v;
}

tSoundMixer::tSoundMixer() {
    for (int i = 0; i < kMixerChannels; i++) {
        channels_[i].slot = static_cast<uint16_t>(i + 1);
        channels_[i].Reset();
    }
}

tSoundMixer::~tSoundMixer() = default;

// A lower number is a higher priority. A fixed slot is returned even if it is busy or reserved;
// otherwise the order is the channel already playing this sound (skReuse), an idle one, then one
// to take over. Null means that the sound is not played.
tSoundChannel* tSoundMixer::PickChannel(tSound* s, tSoundKind kind, uint8_t priority) {
    if (kind >= skSlot1 && kind <= skSlot5) return &Channel(int(kind) - int(skSlot1) + 1);
    if (kind == skReuse)
        for (tSoundChannel& c : channels_)
            if (!c.reserved && c.sound == s) return &c;
    for (tSoundChannel& c : channels_)
        if (c.Idle() && !c.reserved) return &c;
    tSoundChannel* best = nullptr;
    for (tSoundChannel& c : channels_) {
        if (c.reserved || c.priority <= priority) continue;
        // Takes over the least important channel, and among equals the quietest, then the one
        // furthest into its sound. For a sound of priority 2 with channels at 3, 5 and 5, the
        // quieter of the two at 5 goes.
        if (!best || c.priority > best->priority) {
            best = &c;
        } else if (c.priority == best->priority) {
            float cv = c.EffectiveVolume(), bv = best->EffectiveVolume();
            if (cv < bv || (cv == bv && c.position > best->position)) best = &c;
        }
    }
    if (best || kind == skNoEqual) return best;
    // With nothing less important playing, the channel of equal priority furthest into its sound
    // gives way, unless the kind is skNoEqual.
    for (tSoundChannel& c : channels_)
        if (!c.reserved && c.priority == priority && (!best || c.position > best->position)) best = &c;
    return best;
}

// The common way into a channel for all starts. The whole change, with any low latency mixing, is
// one stretch with interrupts off, so that the interrupt cannot mix a half-set channel.
void tSoundMixer::StartChannel(tSoundChannel& c, const tChannelStart& start) {
    int64_t startFrame, heard;
    {
        pc::InterruptsOff off;
        c.sound = start.sound;
        c.volume = start.volume;
        c.followsEffectsVolume = true;
        // Needs the sound and the effects flag set first, since both enter the volume. Making the
        // previous volume equal to the new one starts the sound at full level instead of ramping
        // it in.
        c.previousVolume = c.EffectiveVolume();
        if (start.pan) c.pan = *start.pan;
        c.previousPan = c.pan;
        c.pitch = start.pitch;
        c.position = 0;
        c.loop = start.loop;
        // The frame now leaving the card: with 10000 frames mixed and 3000 queued it is 7000.
        heard = gM.mixedFrames - int64_t(FramesQueued());
        int64_t wanted = gM.mixedFrames + start.frame;
        if (start.from == tStartFrom::heard) wanted = heard + start.frame;
        else if (start.from == tStartFrom::absolute) wanted = start.frame;
        bool early = start.lowLatencyAllowed && wanted < gM.mixedFrames && LowLatencyStart(c, heard, wanted);
        if (early) {
            startFrame = std::max<int64_t>(wanted, heard);
        } else {
            // What is already mixed cannot be reached this way, so an earlier frame moves up to
            // the next mix. With 10000 mixed, a wish for 7000 starts at 10000 with no delay, and
            // one for 12000 waits 2000 frames.
            startFrame = std::max(wanted, gM.mixedFrames);
            c.delay = startFrame - gM.mixedFrames;
            if (start.from == tStartFrom::absolute && wanted < gM.mixedFrames) gM.lateSounds++;
        }
    }
    // Called with interrupts on again, with the frame the sound really starts at and the frame
    // heard when it was asked for.
    if (gM.hook) gM.hook(start.sound, startFrame, heard, start.volume);
}

tSoundChannel* tSoundMixer::StartSound(tSound* s, tSoundKind kind, uint8_t priority, bool loop, float delaySeconds,
                                       float pitch, float volume) {
    if (!s) Error("Tried to play invalid sound file");
    tSoundChannel* c = PickChannel(s, kind, priority);
    if (!c) return nullptr;
    // Asked before StartChannel, which sets the sound. A low latency start adds to sums that still
    // hold what a busy channel was playing, so the old sound would go on beneath the new one.
    bool idle = c->Idle();
    StartChannel(*c, {.sound = s,
                      .loop = loop,
                      .pan = 0.0f,
                      .lowLatencyAllowed = idle && LowLatencyOn(),
                      .from = tStartFrom::heard,
                      .frame = std::llround(delaySeconds * double(kMixerRate)),
                      .pitch = pitch,
                      .volume = volume});
    c->priority = priority;
    return c;
}

tSoundChannel* tSoundMixer::PlaySound(tSound* s, tSoundKind kind, uint8_t priority, float delaySeconds, float pitch,
                                      float volume) {
    return StartSound(s, kind, priority, false, delaySeconds, pitch, volume);
}

tSoundChannel* tSoundMixer::PlayLooped(tSound* s, tSoundKind kind, float delaySeconds, float pitch, float volume) {
    return StartSound(s, kind, 2, true, delaySeconds, pitch, volume);
}

tSoundChannel* tSoundMixer::PlaySoundOnChannel(tSound* s, tSoundKind kind, float pan, uint8_t priority, float pitch,
                                               float volume, int64_t startFrame) {
    if (!s) Error("Tried to play invalid sound file");
    tSoundChannel* c = PickChannel(s, kind, priority);
    if (!c) return nullptr;
    bool idle = c->Idle();
    StartChannel(*c, {.sound = s,
                      .loop = false,
                      .pan = pan,
                      .lowLatencyAllowed = idle,
                      .from = tStartFrom::absolute,
                      .frame = startFrame,
                      .pitch = pitch,
                      .volume = volume});
    c->priority = priority;
    return c;
}

// Searches from the highest slot down, so the low slots that skSlot1 to skSlot5 address are given
// away last. The owner returns the channel with ReleaseChannel; null means that all are reserved.
tSoundChannel* tSoundMixer::AllocChannel() {
    for (int slot = kMixerChannels; slot >= 1; slot--) {
        tSoundChannel& c = Channel(slot);
        if (!c.reserved) {
            c.reserved = true;
            return &c;
        }
    }
    return nullptr;
}

void tSoundMixer::PlaySoundDefault(tSoundChannel* c, tSound* s, float pitch, float volume, bool loop) {
    if (!s) Error("Tried to play invalid sound file");
    if (!c) return;
    StartChannel(*c, {.sound = s,
                      .loop = loop,
                      .pan = std::nullopt,
                      .lowLatencyAllowed = false,
                      .from = tStartFrom::nextMix,
                      .frame = 0,
                      .pitch = pitch,
                      .volume = volume});
}

void tSoundMixer::ReleaseChannel(tSoundChannel* c) {
    if (!c) return;
    pc::InterruptsOff off;
    c->Reset();
    c->reserved = false;
}

// Has to follow each start, since StartChannel attaches the channel to the effects volume again.
// The previous volume is set along with it, so the level changes at once, without a ramp.
void tSoundMixer::DetachFromEffectsVolume(tSoundChannel* c) {
    if (!c) return;
    pc::InterruptsOff off;
    c->followsEffectsVolume = false;
    c->previousVolume = c->EffectiveVolume();
}

tSoundMixer* GlobalMixer() { return gM.mixer.get(); }

// ---- the interrupt's entry ----

const int16_t* MixHalfBuffer(uint32_t bytes, bool mono, bool) {
    if (!gM.initialised) return nullptr;
    // A mono frame has 2 bytes and MixChannels counts 4: 2048 mono bytes become 4096 and so 1024
    // frames.
    const uint32_t internal = mono ? bytes * 2 : bytes;
    tHalfRecord& rec = gM.data->halves[gM.halfCounter & 3];
    rec.startFrame = gM.mixedFrames;
    rec.musicBefore = gM.readPos;
    rec.real = false;
    bool real = false;
    const int16_t* out = MixChannels(internal, mono, gM.data->acc[gM.halfCounter & 1], real);
    rec.musicAfter = gM.readPos;
    rec.real = real;
    rec.mono = mono;
    rec.frames = internal / 4;
    // Both counters move after the mix, so during it mixedFrames is the frame number of the half's
    // start. They move even if nothing was mixed, which keeps time running.
    gM.halfCounter++;
    gM.mixedFrames += internal / 4;
    return out;
}

int64_t MixedFrames() {
    // The interrupt advances this 64-bit count, so it is read with interrupts off to get both
    // parts of the same value.
    pc::InterruptsOff off;
    return gM.mixedFrames;
}

// ---- volumes, fades and music ----

void SetEffectsVolume(float v) { gM.effectsTarget = static_cast<int32_t>(std::lround(ClampSingle(v, 0, 1) * 256)); }

void SetMusicVolume(float v) {
    v = ClampSingle(v, 0, 2);
    pc::InterruptsOff off;
    gM.musicPercent = static_cast<int32_t>(std::lround(v * 100));
    gM.musicVolume = static_cast<int32_t>(std::lround(v * 256));
}

int32_t MusicVolumePercent() { return gM.musicPercent; }

void FadeMusic(bool fadeOut, float seconds) {
    int64_t frames = std::llround(double(seconds) * kMixerRate);
    pc::InterruptsOff off;
    gM.fadingOut = fadeOut;
    if (frames <= 0) {
        gM.fadeValue = fadeOut ? 0 : 65536;
    } else {
        // Over 16384 frames the step is 4 a frame. It is at least 1, or a long fade would stand
        // still. A new fade goes on from the present value.
        gM.fadeStep = static_cast<int32_t>(std::max<int64_t>(1, 65536 / frames));
    }
}

bool MusicFadeTarget() { return gM.fadingOut; }

// Taken up by the next .x37 that PlayMusic loads; a player already running or queued keeps its own
// gain.
void SetMusicGain(int32_t gain) { gM.musicGain = gain; }

void PlayMusic(const std::string& name, int32_t blocks, bool startFadedOut) {
    LogGood("Music play called on " + name);
    std::string ext = LowerCase(ExtractFileExt(name));
    std::unique_ptr<tX37Player> player;
    if (ext == "x37") {
        // The song is loaded before the current music is touched, so if loading throws, the old
        // music plays on.
        std::unique_ptr<tX37Song> song = LoadX37File(name);
        player = std::make_unique<tX37Player>(std::move(song), kMixerRate);
        player->masterGain = gM.musicGain;
    } else if (ext == "xm" || ext == "mod") {
        RaiseValueError(name + ": this build plays tracker music as .x37 only -- convert it with xm37");
    }
    DropQueuedMusic();
    {
        pc::InterruptsOff off;
        gM.musicBusy = true;
    }
    // Clears the flag on every way out, exceptions included. On the normal way that is after
    // PumpMusic, so the interrupt first reads a ring that already has music in it.
    struct tNotBusy {
        ~tNotBusy() { gM.musicBusy = false; }
    } notBusy;
    FreeCurrentMusic();
    {
        pc::InterruptsOff off;
        gM.switchPending = false;
        gM.newMusicStarted = false;
    }
    if (player) {
        gM.x37 = std::move(player);
        gM.x37->SetSection(gM.section);
    } else {
        gM.ownReader->Open(name);
        gM.la37 = gM.ownReader.get();
    }
    gM.renderedBlocks = 0;
    std::memset(gM.ring->data, 0, gM.ring->SizeBytes());
    gM.readPos = 0;
    gM.writePos = 0;
    gM.fadeValue = startFadedOut ? 0 : 65536;
    gM.previousMusicGain = 0;
    PumpMusic(blocks);
}

void FadeOutForSwitch(float seconds) {
    float s = ClampSingle(seconds, 0, 60);
    int64_t F = std::max<int64_t>(kMusicBlockFrames, MixFramesPerHalf());
    int64_t frames = std::llround(double(s) * kMixerRate);
    // Rounded up to whole halves, then below to a block: with F 2048, blocks of 1024 and read at
    // 1500, a fade of 3000 frames becomes 4096 and the switch falls at 6144. Zero seconds still
    // plays on to the next block boundary.
    int64_t fade = (frames + F - 1) / F * F;
    DropQueuedMusic();
    bool freeCurrent = false;
    {
        pc::InterruptsOff off;
        // The new music of an earlier switch is rendered but not yet heard: its blocks are dropped
        // by moving writePos back to the switch, and its player is freed once interrupts are on.
        if (gM.switchPending && gM.newMusicStarted) {
            gM.writePos = gM.switchEnd;
            gM.newMusicStarted = false;
            freeCurrent = true;
        } else if (!gM.switchPending && MusicPlays()) {
            int64_t read = gM.readPos;
            gM.switchStart = read;
            gM.switchEnd = (read + fade + kMusicBlockFrames - 1) / kMusicBlockFrames * kMusicBlockFrames;
            // Blocks already rendered past the switch are given up, so that the new music can
            // follow directly at switchEnd. If less than that is rendered, PumpMusic first
            // completes the old music.
            gM.writePos = std::min<int64_t>(gM.writePos, gM.switchEnd);
            gM.switchPending = true;
        } else if (!MusicPlays()) {
            gM.readPos = gM.writePos = 0;
            gM.switchStart = gM.switchEnd = 0;
            gM.previousMusicGain = 0;
            gM.switchPending = true;
        }
    }
    if (freeCurrent) FreeCurrentMusic();
}

void QueueX37(std::unique_ptr<tX37Player> player) {
    // A fade begun earlier with FadeOutForSwitch runs on to its end; without one the old music
    // stops at the next block boundary.
    FadeOutForSwitch(0);
    gM.queuedX37 = std::move(player);
    StartPendingMusic();
}

void QueueLA37(std::unique_ptr<tLA37Reader> reader) {
    Assert(reader && reader->FrameSize() == kMusicBlockFrames, "Only framesize=1024 supported now");
    FadeOutForSwitch(0);
    gM.queuedLA37 = std::move(reader);
    StartPendingMusic();
}

void SetMusicSection(int32_t n) {
    if (n == gM.section) return;
    gM.section = n;
    if (gM.x37 && !gM.switchPending) {
        int64_t F = std::max<int64_t>(kMusicBlockFrames, MixFramesPerHalf());
        // Two halves of rendered music are left for the interrupt and the rest is rendered anew in
        // the new section. From read 5000 with F 1024 and blocks of 1024, the target is 7048,
        // rounded up to 7168, the start of block 7.
        int64_t target = gM.readPos + 2 * F;
        target = (target + kMusicBlockFrames - 1) / kMusicBlockFrames * kMusicBlockFrames;
        if (gM.writePos > target) {
            const tSongPosition& p = gM.data->blocks[(target % kMusicRingFrames) / kMusicBlockFrames];
            gM.writePos = target;
            gM.x37->SetPosition(p.order, p.row);
            gM.fadeInNextBlock = true;
        }
    }
    if (gM.x37) gM.x37->SetSection(n);
}

void PumpMusic(int32_t blocks) {
    StartPendingMusic();
    if (!MusicPlays()) {
        FindTimer("music")->average *= 0.9;
        return;
    }
    int64_t filled = (gM.writePos - gM.readPos) / int64_t(kMusicBlockFrames);
    int32_t count = blocks;
    // A negative count picks the work by how full the ring is: 50 blocks ready means 8 more, and
    // an empty ring gets 16.
    if (count < 0) count = filled < 44 ? 16 : (filled < 88 ? 8 : (filled < 176 ? 4 : 2));
    TimerStart("music");
    // One half of the ring stays unwritten, so the writer does not run into the frames at readPos.
    const int64_t capacity = (int64_t(kMusicRingFrames) - MixFramesPerHalf()) / kMusicBlockFrames;
    int32_t rendered = 0;
    while (rendered < count) {
        int64_t inRing = (gM.writePos - gM.readPos) / int64_t(kMusicBlockFrames);
        if (capacity - inRing <= 0) break;
        // The old music must end exactly at the switch; the blocks after it belong to the new one.
        if (gM.switchPending && !gM.newMusicStarted && gM.writePos >= gM.switchEnd) break;
        // With a section set, the song is kept at most 10 blocks ahead, so a change of section has
        // little rendered music to replace.
        if (gM.section != 0 && gM.x37 && inRing >= 10) break;
        MusicRingWrite();
        rendered++;
    }
    TimerStop("music", int64_t(rendered) * kMusicBlockFrames);
}

// Tells that the music has been rendered to its end; what is left in the ring may still be
// playing. A pending switch counts as not finished.
bool MusicFinished() {
    if (gM.switchPending || !MusicPlays()) return false;
    if (gM.x37) return gM.x37->Ended();
    return gM.la37->FrameCount() <= gM.renderedBlocks;
}

bool MusicSwitchPending() { return gM.switchPending; }

// Despite its name this is the mixer frame now being heard, not a place in the song; it suits
// PlaySoundOnChannel's startFrame.
int64_t MusicPosition() {
    pc::InterruptsOff off;
    return gM.mixedFrames - int64_t(FramesQueued());
}

uint32_t MixerRingUnderflows() { return gM.ringUnderflows; }

// ---- settings ----

void SetLowLatencyMode(uint8_t mode) { gM.lowLatency = mode; }

// An unknown word returns false and leaves mode as it was.
bool ParseLowLatency(const std::string& text, uint8_t& mode) {
    if (text == "auto") mode = 0;
    else if (text == "on") mode = 1;
    else if (text == "off") mode = 2;
    else return false;
    return true;
}

// Modes 0 and 1 act alike here: both need the card's DMA to be running.
bool LowLatencyOn() { return gM.lowLatency != 2 && DmaActive(); }

void SetMixerMmx(bool on) { gM.mmx = on && CoreTierAvailable(ctMMX); }
bool MixerUsesMmx() { return gM.mmx; }

void SetSoundStartHook(tSoundStartHook hook) { gM.hook = hook; }

// Times both core tiers on the same work for the present output layout, with its own source and
// sums, so nothing is heard. False, with both times 0, means that the processor lacks the MMX
// tier.
bool TimeMixerCores(uint64_t& mmxTicks, uint64_t& plainTicks) {
    mmxTicks = plainTicks = 0;
    if (!CoreTierAvailable(ctMMX)) return false;
    static int16_t test[4096];
    for (int i = 0; i < 4096; i++) test[i] = static_cast<int16_t>(((i * 97) & 0x3FFF) - 0x2000);
    static int32_t acc[2 * 1024];
    const bool mono = MonoOutput();
    const uint32_t steps[4] = {0xA0, 0xC8, 0xF0, 0x118};
    auto run = [&](tMixCore core) {
        std::memset(acc, 0, sizeof acc);
        uint64_t t0 = ReadTSC();
        for (int i = 0; i < 4; i++) {
            tMixVoice v;
            v.data = reinterpret_cast<const uint8_t*>(test);
            v.format = sfMono16;
            // The farthest read stays inside the 4096 samples: the last voice starts at 0x5E00 and
            // moves 1023 x 0x118, which ends at frame 1212.
            v.position = uint32_t(i) * 0x1F00 + 0x100;
            v.step = steps[i];
            v.gainLeft = 0x15555555;
            v.incLeft = (0x10000000 - 0x15555555) / 1024;
            v.gainRight = 0x0CCCCCCC;
            v.incRight = (0x10000000 - 0x0CCCCCCC) / 1024;
            core(v, acc, 1024);
        }
        return ReadTSC() - t0;
    };
    pc::InterruptsOff off;
    // The second pass overwrites the first one's times, so the result is measured with code and
    // data already in the cache.
    for (int pass = 0; pass < 2; pass++) {
        plainTicks = run(mono ? MixPlainMono : MixPlainStereo);
        mmxTicks = run(mono ? MixMmxMono : MixMmxStereo);
    }
    return true;
}

// ---- unit start and end ----

namespace {

void LockMixerMemory() {
    if (gM.locked) {
        Warn("Tried to lock mixer, but mixer is already locked");
        return;
    }
    // The interrupt uses both blocks, so neither may be paged out while it runs.
    LockData(gM.data.get(), sizeof(tMixerData));
    LockData(&gM, sizeof gM);
    gM.locked = true;
}

void UnlockMixerMemory() {
    if (!gM.locked) {
        Warn("Tried to unlock mixer, but mixer is not locked");
        return;
    }
    UnlockData(gM.data.get(), sizeof(tMixerData));
    UnlockData(&gM, sizeof gM);
    gM.locked = false;
}

void InitMixer() {
    Info("[init] Mixer");
    gM.mmx = CoreTierAvailable(ctMMX);
    LockMixerMemory();
}

}  // namespace

void InitMixerUnit() {
    if (gM.initialised) return;
    CreateTimers({"music"});
    gM.mixedFrames = 0;
    gM.halfCounter = 0;
    gM.readPos = gM.writePos = 0;
    gM.switchPending = gM.newMusicStarted = false;
    gM.switchStart = gM.switchEnd = 0;
    gM.fadingOut = false;
    gM.fadeValue = 65536;
    gM.musicBusy = false;
    gM.musicPercent = 100;
    gM.musicVolume = 256;
    gM.effectsTarget = 256;
    gM.effects = 256;
    gM.previousMusicGain = 0;
    gM.section = 0;
    gM.renderedBlocks = 0;
    gM.warnings = gM.lateSounds = gM.lowLatencyStarts = gM.latePieces = 0;
    gM.ringUnderflows = 0;
    gM.lowLatencyTicks = gM.worstLowLatencyTicks = 0;
    gM.lastWarning = "";
    gM.data = std::make_unique<tMixerData>();
    gM.mixer = std::make_unique<tSoundMixer>();
    gM.ring = std::make_unique<tSound>(sfStereo16, kMusicRingFrames, "music ring");
    gM.ownReader = std::make_unique<tLA37Reader>();
    // Comes after the buffers are made, since it locks them by address; initialised is set after
    // that, and until then MixHalfBuffer returns null.
    InitMixer();
    gM.initialised = true;
    pc::AddExitProc(CloseMixer);
}

void CloseMixer() {
    if (!gM.initialised) return;
    Info("[close] Mixer");
    if (gM.warnings)
        Warn(Format(" - %d warnings occured, the last of which was: %s", {gM.warnings, gM.lastWarning}));
    if (gM.lateSounds) Info(Format(" - %d sounds were asked for after their frame was mixed", {gM.lateSounds}));
    Info(Format(" - %d low latency starts, %d pieces the card had taken before they were written",
                {gM.lowLatencyStarts, gM.latePieces}));
    if (gM.lowLatencyStarts) {
        double ms = SecondsPerTick() * 1000.0;
        Info(Format(" - a low latency start held interrupts off %.3f ms on average, %.3f ms at most",
                    {double(gM.lowLatencyTicks) * ms / gM.lowLatencyStarts, double(gM.worstLowLatencyTicks) * ms}));
    }
    DropQueuedMusic();
    {
        pc::InterruptsOff off;
        // Cleared with interrupts off before anything is freed: from here on MixHalfBuffer returns
        // at once and touches none of the buffers.
        gM.initialised = false;
    }
    // Must come before ownReader is freed, as it compares with that reader and may close it.
    FreeCurrentMusic();
    gM.ring.reset();
    gM.ownReader.reset();
    gM.mixer.reset();
    // Unlocking needs the block's address, so it comes before the block is freed.
    UnlockMixerMemory();
    gM.data.reset();
}
