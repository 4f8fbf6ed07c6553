/*
 * Turns an LA37 stream into 16-bit samples, one frame at a time. Opening attaches a stream and
 * checks the header and the frame directory before any payload is touched, and a failed open
 * leaves the reader closed. ReadFrame then works at the shared position next_: DecodeFrame unpacks
 * that frame into decoded_ through one of two codings, and ReadFrame copies it out, pads it with
 * silence and steps on. BeginSound, DecodeSteps and TakeSound, called in that order, run the same
 * path to fill a whole tSound. Frames carry no decoder state over to the next one, so seeking just
 * changes next_.
 */
#include "engine/sound/vea37.h"

#include <algorithm>
#include <cstring>

#include "engine/core/vebits.h"
#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"

namespace {

// Unfolds a zigzag code, where the low bit selects the negative side: 0, 1, 2, 3 give 0, -1, 1,
// -2, and the 8-bit extremes 254 and 255 give 127 and -128.
inline int32_t ZigZag8(uint32_t u) { return static_cast<int32_t>(u >> 1) ^ -static_cast<int32_t>(u & 1); }
// Keeps the low eight bits as a signed value, so sums wrap instead of saturating: 130 becomes
// -126. The decoders rely on this modulo-256 arithmetic.
inline int8_t Wrap8(int32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF)); }

// Version and coding pairs this build reads (0.9 with the transform is refused after the check).
bool PairAllowed(uint16_t minor, uint8_t mode) {
    switch (minor) {
        case 6: return mode == cmCompandedDelta;
        case 7: return mode == cmPredictive;
        case 8: return mode == cmCompandedDelta || mode == cmPredictive;
        case 9: return mode == cmTransform;
        default: return false;
    }
}

}  // namespace

// Works on the magnitude and puts the sign back, so the curve is symmetric. The division
// truncates: 1 gives 3 / 8 = 0, 2 gives 8 / 8 = 1, 127 gives 16383 / 8 = 2047, and -128 gives
// -2080, the largest magnitude for an 8-bit input.
int32_t LA37Expand(int32_t v) {
    int32_t a = v < 0 ? -v : v;
    int32_t e = (a * a + 2 * a) / 8;
    return v < 0 ? -e : e;
}

tLA37Reader::tLA37Reader() = default;
tLA37Reader::~tLA37Reader() = default;

std::string tLA37Reader::What() const { return "A37 \"" + name_ + "\""; }

void tLA37Reader::Open(const std::string& fileName) {
    OpenStream(std::make_unique<tFileStream>(fileName, fmRead), fileName);
}

void tLA37Reader::OpenStream(std::unique_ptr<tStream> s, const std::string& displayName) {
    Close();
    // Attach runs while s still owns the stream. If it throws, source_ is already cleared and s
    // frees the stream on the way out; on success the move changes the owner but not the object's
    // address, so source_ stays valid.
    Attach(*s, displayName);
    owned_ = std::move(s);
}

void tLA37Reader::OpenBorrowed(tStream& s, const std::string& displayName) {
    Close();
    Attach(s, displayName);
}

void tLA37Reader::Attach(tStream& s, const std::string& displayName) {
    name_ = displayName;
    // Directory offsets count from this position, not from the start of the stream, so an LA37
    // stream may sit inside a larger one.
    start_ = s.Position();
    // A position at or past the end gives length 0 rather than an unsigned wrap to a huge length.
    length_ = s.Size() > start_ ? s.Size() - start_ : 0;
    source_ = &s;
    try {
        ReadHeader();
    } catch (...) {
        Close();
        throw;
    }
    next_ = 0;
}

// Leaves name_, the chunk counters and a sound begun earlier as they are. The name has to survive
// because error texts are built from it.
void tLA37Reader::Close() {
    source_ = nullptr;
    owned_.reset();
    framePtrs_.clear();
    header_ = tLA37Header{};
    next_ = 0;
}

void tLA37Reader::ReadHeader() {
    uint8_t h[22] = {};
    // Reads no more than the stream has and leaves the rest zero. The tag is checked before the
    // length, so a short file of another kind is reported as not LA37 rather than as cut short.
    uint32_t have = static_cast<uint32_t>(std::min<uint64_t>(length_, sizeof h));
    source_->Read(h, have);
    std::string tag(reinterpret_cast<const char*>(h), std::min<uint32_t>(have, 4));
    if (tag != "LA37") RaiseValueErrorF("%s: not an LA37 file, tag is \"%s\"", {What(), tag});
    if (length_ < kLA37HeaderBytes)
        RaiseValueErrorF("%s: the header is cut short at %d bytes", {What(), static_cast<int32_t>(length_)});
    tLA37Header& H = header_;
    // The 22 bytes are exactly the tag and the fields below, read in stored order, with the minor
    // version ahead of the major one.
    tMemoryStream fields(h, sizeof h);
    fields.Seek(4);  // past the tag
    H.minorVersion = fields.ReadWord();
    H.majorVersion = fields.ReadWord();
    H.frameType = fields.ReadByte();
    H.mode = fields.ReadByte();
    H.frameCount = fields.ReadDWord();
    H.sampleCount = fields.ReadDWord();
    H.frameSize = fields.ReadWord();
    H.chunkSize = fields.ReadWord();

    if (H.minorVersion > kLA37NewestMinor || H.majorVersion != 0)
        RaiseValueErrorF("%s: version %d.%d, this build reads up to %d.%d",
                         {What(), H.majorVersion, H.minorVersion, int32_t(0), int32_t(kLA37NewestMinor)});
    if (H.minorVersion < 6)
        RaiseValueErrorF("%s: version %s is older than 0.6, which this build no longer reads",
                         {What(), Format("0.%d", {H.minorVersion})});
    if (H.frameType >= 3) RaiseValueErrorF("Frame type %d not supported", {H.frameType});
    if (H.frameType == ftOneSlotMono && H.mode != cmPredictive)
        RaiseValueError("LA37: one-slot mono is a predictive (cmPredictive) frame type");
    if (!PairAllowed(H.minorVersion, H.mode))
        RaiseValueErrorF("%s: unsupported version/mode pair v0.%d/%d", {What(), H.minorVersion, H.mode});
    if (H.mode == cmTransform) RaiseValueErrorF("%s: A37 v3 (transform) is read only by a -dA37_V3 build", {What()});
    if (H.frameSize != kLA37FrameSize) RaiseValueErrorF("Framesize must be %d", {int32_t(kLA37FrameSize)});
    if (H.chunkSize != kLA37ChunkSize) RaiseValueErrorF("Chunk size must be %d", {int32_t(kLA37ChunkSize)});
    if (H.frameCount < 1 || H.sampleCount < 1) RaiseValueError("LA37: empty stream");
    // The counts must agree before anything is sized from them.
    uint64_t needed = (uint64_t(H.sampleCount) + kLA37FrameSize - 1) / kLA37FrameSize;
    if (needed != H.frameCount)
        RaiseValueErrorF("LA37: %d frames, but %d samples take %d", {H.frameCount, H.sampleCount, uint32_t(needed)});
    // Bounding the directory by the stream's length keeps a large frame count from causing a large
    // allocation below.
    uint64_t dirEnd = uint64_t(kLA37HeaderBytes) + 4ull * H.frameCount;
    if (dirEnd > length_) RaiseValueError("LA37: frame directory extends past the stream");

    source_->Seek(start_ + kLA37HeaderBytes);
    tBytes dir;
    source_->ReadBytes(int64_t(4) * H.frameCount, dir);
    framePtrs_.resize(H.frameCount);
    for (uint32_t i = 0; i < H.frameCount; i++) {
        framePtrs_[i] = LoadLE32(dir.data() + 4 * i);
        // Each frame needs room for its 8-byte header. The payload size isn't known yet, so
        // DecodeFrame checks that part.
        if (uint64_t(framePtrs_[i]) + 8 > length_)
            RaiseValueErrorF("Frame pointer %d is outside the stream.", {framePtrs_[i]});
    }
}

// The last frame holds what is left over, from 1 to 1024 samples: a total of 2049 gives 2048 %
// 1024 + 1 = 1, and 2048 gives 2047 % 1024 + 1 = 1024. Subtracting one first needs a non-zero
// sample count, which ReadHeader ensures.
uint32_t tLA37Reader::SamplesIn(uint32_t frame) const {
    if (frame + 1 < header_.frameCount) return kLA37FrameSize;
    return ((header_.sampleCount - 1) % kLA37FrameSize) + 1;
}

// Only moves next_; nothing is read until the next ReadFrame. A refused seek leaves the old
// position in place.
void tLA37Reader::SeekFrame(uint32_t n) {
    if (!IsOpen()) Error("Can not seek on file, as it is not loaded");
    if (framePtrs_.empty()) ErrorF("Can not seek to position %d, as file has no framePtrs.", {n});
    if (n >= header_.frameCount) ErrorF("Tried to seek to frame %d/%d", {n, header_.frameCount});
    if (uint64_t(framePtrs_[n]) + 8 > length_) ErrorF("Frame pointer %d is outside the stream.", {framePtrs_[n]});
    next_ = n;
}

// The caller's buffer must hold 1024 values for mono and 2048 otherwise, since the whole of it is
// written even for a short last frame.
void tLA37Reader::ReadFrame(int16_t* out, bool mono) {
    if (!IsOpen()) Error("Please call open on reader, before performing a readFrame");
    if (mono && !IsMono()) RaiseValueError("LA37: readFrameMono on a stereo stream");
    const uint32_t values = mono ? kLA37FrameSize : 2u * kLA37FrameSize;
    // Past the end the caller gets silence, with no step forward and no callback, so a player may
    // keep asking.
    if (next_ >= header_.frameCount) {
        std::memset(out, 0, values * sizeof(int16_t));
        return;
    }
    // Decoding comes before any write to out or change of next_, so if it throws, both are as they
    // were and the same frame is still the next one.
    DecodeFrame(next_);
    uint32_t n = SamplesIn(next_);
    if (mono) {
        for (uint32_t i = 0; i < n; i++) out[i] = decoded_[i];
    } else if (IsMono()) {
        for (uint32_t i = 0; i < n; i++) out[2 * i] = out[2 * i + 1] = decoded_[i];
    } else {
        std::memcpy(out, decoded_.data(), size_t(n) * 2 * sizeof(int16_t));
    }
    std::memset(out + (mono ? n : 2 * n), 0, (values - (mono ? n : 2 * n)) * sizeof(int16_t));
    // Advanced before the callback, which therefore sees NextFrame() as the frame after the one
    // just decoded.
    next_++;
    if (frameCallback) frameCallback(*this);
}

// index must equal next_: the two coding methods take their sample count from SamplesIn(next_),
// not from this argument.
void tLA37Reader::DecodeFrame(uint32_t index) {
    uint32_t at = framePtrs_[index];
    source_->Seek(start_ + at);
    uint8_t fh[8];
    source_->Read(fh, 8);
    uint16_t magic = LoadLE16(fh);
    if (magic != kLA37FrameMagic) RaiseValueErrorF("Expecting magic word 321, but found %d", {magic});
    uint16_t payloadBytes = LoadLE16(fh + 2);
    if (uint64_t(at) + 8 + payloadBytes > length_)
        RaiseValueErrorF("LA37: frame %d runs past the end of the stream", {index});
    // The last header bytes depend on the coding. Predictive frames keep byte 4 as the frame type
    // and need zeros after it; companded delta takes bytes 6 and 7 as its two shifts.
    if (header_.mode == cmPredictive) {
        if (fh[5] || fh[6] || fh[7]) RaiseValueError("LA37 predictive: reserved frame header fields must be 0");
        if ((fh[4] == ftOneSlotMono) != (header_.frameType == ftOneSlotMono))
            RaiseValueErrorF("LA37 predictive: frame type %d in a type %d stream", {fh[4], header_.frameType});
    }

    // The payload in place when the source is memory, else a copy.
    uint8_t* in = source_->Memory();
    if (!in) {
        // An empty payload still gets one byte, so there is an address to hand to the memory
        // stream.
        payloadCopy_.resize(payloadBytes ? payloadBytes : 1);
        source_->Read(payloadCopy_.data(), payloadBytes);
        in = payloadCopy_.data();
    } else {
        // Taking the payload in place reads nothing, so the position is moved by hand to end up
        // where the copying path leaves it.
        source_->Seek(source_->Position() + payloadBytes);
    }
    tMemoryStream payload(in, payloadBytes);
    tBitReader bits;
    bits.Init(payload);

    decoded_.assign(IsMono() ? kLA37FrameSize : 2u * kLA37FrameSize, 0);
    if (header_.mode == cmCompandedDelta)
        DecodeCompandedDelta(bits, fh[6], fh[7]);
    else
        DecodePredictive(bits);
}

// Rebuilds two running 8-bit values, expands them and mixes them as sum and difference. With a at
// 10 and a delta of 5, a becomes 15 and expands to 255 / 8 = 31; with b at 4 expanding to 3 and
// both shifts 0, left is 34 and right 28. The start values are not output themselves, as the first
// delta is added before the first sample. Output is always in pairs, because ReadHeader refuses
// this coding for one-slot mono.
void tLA37Reader::DecodeCompandedDelta(tBitReader& bits, uint8_t shiftMid, uint8_t shiftSide) {
    int32_t a = ZigZag8(bits.ReadBits(8));
    int32_t b = ZigZag8(bits.ReadBits(8));
    // The two delta streams alternate chunk by chunk, and all four chunks are present even when
    // the last frame uses fewer samples.
    for (int c = 0; c < 4; c++) {
        bits.DecodeBlock16(delta_[0] + c * kLA37ChunkSize, kLA37ChunkSize, kAllBitModes, true);
        bits.DecodeBlock16(delta_[1] + c * kLA37ChunkSize, kLA37ChunkSize, kAllBitModes, true);
        chunkCount += 2;
    }
    // Shifts past 31 saturate every non-zero value anyway.
    const int sm = std::min<int>(shiftMid, 31), ss = std::min<int>(shiftSide, 31);
    const uint32_t n = SamplesIn(next_);
    for (uint32_t i = 0; i < n; i++) {
        a = Wrap8(a + static_cast<int16_t>(delta_[0][i]));
        b = Wrap8(b + static_cast<int16_t>(delta_[1][i]));
        int64_t m = int64_t(LA37Expand(a)) * (int64_t(1) << sm);
        int64_t s = int64_t(LA37Expand(b)) * (int64_t(1) << ss);
        decoded_[2 * i] = Saturate16(m + s);
        decoded_[2 * i + 1] = Saturate16(m - s);
    }
}

void tLA37Reader::DecodePredictive(tBitReader& bits) {
    const int channels = IsMono() ? 1 : 2;
    int order[2] = {0, 0}, filterShift[2] = {0, 0};
    int32_t coef[2][8] = {};
    for (int ch = 0; ch < channels; ch++) {
        uint32_t o = bits.ReadBits(3);
        if (o > 4) RaiseValueErrorF("LA37 predictive: reserved lpcOrder %d", {o});
        // The order is stored halved, so codes 0 to 4 mean 0, 2, 4, 6 or 8 coefficients. Code 0
        // has no shift or coefficients in the stream, and reading them would put all later bits
        // out of step.
        order[ch] = static_cast<int>(2 * o);
        if (o > 0) {
            filterShift[ch] = static_cast<int>(bits.ReadBits(4));
            for (int k = 0; k < order[ch]; k++) {
                int32_t v = static_cast<int32_t>(bits.ReadBits(12));
                // Sign-extends 12 bits: 0x800 becomes -2048 and 0xFFF becomes -1.
                coef[ch][k] = v >= 0x800 ? v - 0x1000 : v;
            }
        }
    }
    uint8_t residual[kLA37ChunkSize];
    for (int c = 0; c < 4; c++) {
        if (channels == 2) bits.ReadBits(1);  // reserved
        for (int ch = 0; ch < channels; ch++) {
            uint32_t shift = bits.ReadBits(4);
            if (shift == 15) RaiseValueError("LA37 predictive: shift 15 is reserved");
            uint32_t mode = bits.ReadBits(3);
            if (mode > 4) RaiseValueErrorF("LA37 predictive: reserved mode %d", {mode});
            int32_t startValue = 0;
            // Modes 0 to 3 store a start value; mode 4 stores none and needs the filter read
            // above.
            if (mode <= 3)
                startValue = ZigZag8(bits.ReadBits(8));
            else if (order[ch] == 0)
                RaiseValueError("LA37 predictive: lpc chunk in a filterless group");
            bits.DecodeBlock(residual, kLA37ChunkSize, kAllBitModes, true);
            chunkCount++;
            int8_t* y = slot_[ch] + c * kLA37ChunkSize;
            if (mode <= 3) {
                for (int n = 0; n < kLA37ChunkSize; n++) y[n] = static_cast<int8_t>(residual[n]);
                // The start value replaces the first residual, then each pass is a running sum
                // that leaves y[0] alone. Start 5 with residuals 1 and 2 gives 5, 6, 8 in mode 1
                // and 5, 11, 19 in mode 2; mode 0 keeps the residuals as they are.
                y[0] = static_cast<int8_t>(startValue);
                for (uint32_t pass = 0; pass < mode; pass++)
                    for (int n = 1; n < kLA37ChunkSize; n++) y[n] = Wrap8(y[n] + y[n - 1]);
            } else {
                lpcChunkCount++;
                const int32_t* cf = coef[ch];
                const int ord = order[ch], fs = filterShift[ch];
                for (int n = 0; n < kLA37ChunkSize; n++) {
                    int32_t sum = 0;
                    // The filter looks back at values already rebuilt in this chunk and not across
                    // its start, so the first few use fewer coefficients. Eight products of at
                    // most 2048 x 128 stay well inside 32 bits.
                    for (int k = 1; k <= ord && n - k >= 0; k++) sum += cf[k - 1] * y[n - k];
                    y[n] = Wrap8(static_cast<int8_t>(residual[n]) + (sum >> fs));
                }
            }
            chunkShift_[ch][c] = static_cast<uint8_t>(shift);
        }
    }
    const uint32_t n = SamplesIn(next_);
    for (uint32_t i = 0; i < n; i++) {
        int c = static_cast<int>(i / kLA37ChunkSize);
        // Shifts are applied here, after prediction, so the filter and the sums work on unscaled
        // 8-bit values. Each chunk has its own: sample 300 uses chunk 1. A first-channel value of
        // 10 with shift 3 is 80, a second-channel value of 2 with shift 4 is 32, giving 112 and
        // 48.
        int32_t x = int32_t(slot_[0][i]) * (1 << chunkShift_[0][c]);
        if (channels == 1) {
            decoded_[i] = Saturate16(x);
            continue;
        }
        int32_t y = int32_t(slot_[1][i]) * (1 << chunkShift_[1][c]);
        decoded_[2 * i] = Saturate16(int64_t(x) + y);
        decoded_[2 * i + 1] = Saturate16(int64_t(x) - y);
    }
}

// Rewinds to the first frame and drops an unfinished sound. Until the sound is complete, next_ and
// soundFrame_ must move together, so a SeekFrame or ReadFrame between steps would put frames in
// the wrong place.
void tLA37Reader::BeginSound(const std::string& soundName) {
    if (!IsOpen()) Error("Please call open on reader, before performing a readFrame");
    sound_ = std::make_unique<tSound>(IsMono() ? sfMono16 : sfStereo16, header_.sampleCount, soundName);
    soundFrame_ = 0;
    next_ = 0;
}

bool tLA37Reader::DecodeSteps(int32_t n) {
    if (!sound_) Error("LA37: decoding steps without BeginSound");
    int16_t frame[2 * kLA37FrameSize];
    const bool mono = IsMono();
    for (int32_t k = 0; (n <= 0 || k < n) && next_ < header_.frameCount; k++) {
        // Taken before ReadFrame, which moves next_. Copying just these samples leaves out the
        // padding, so the frames add up to the sampleCount the sound was created with.
        uint32_t samples = SamplesIn(next_);
        ReadFrame(frame, mono);
        std::memcpy(sound_->data + size_t(soundFrame_) * BytesPerFrame(sound_->format), frame,
                    size_t(samples) * BytesPerFrame(sound_->format));
        soundFrame_ += samples;
    }
    return next_ >= header_.frameCount;
}

float tLA37Reader::DecodeProgress() const {
    return header_.frameCount ? float(next_) / float(header_.frameCount) : 0.0f;
}

// Leaves the reader without a sound, so DecodeSteps raises until BeginSound is called again.
std::unique_ptr<tSound> tLA37Reader::TakeSound() { return std::move(sound_); }

std::unique_ptr<tSound> LoadA37(tStream& s, const std::string& displayName) {
    tLA37Reader r;
    r.OpenBorrowed(s, displayName);
    r.BeginSound(displayName);
    r.DecodeSteps(0);
    return r.TakeSound();
}

std::unique_ptr<tSound> LoadA37File(const std::string& fileName) {
    tLA37Reader r;
    r.Open(fileName);
    r.BeginSound(fileName);
    r.DecodeSteps(0);
    return r.TakeSound();
}

void InitA37() { RegisterSoundLoader("a37", LoadA37File); }
