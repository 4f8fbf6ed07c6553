// LA37, the engine's compressed audio: a 128-byte header, a directory of frame offsets, and
// frames of 1024 samples (the last one shorter), each four chunks of 256 coded through the bit
// reader. Two codings: companded delta (mode 2, stereo) and predictive (mode 3, stereo or
// one-slot mono, with an optional linear filter per frame). tLA37Reader decodes frame by frame
// for the music ring, or a whole stream into a tSound a few frames at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vestream.h"
#include "engine/sound/vesound.h"

inline constexpr uint16_t kLA37FrameSize = 1024;
inline constexpr uint16_t kLA37ChunkSize = 256;
inline constexpr uint32_t kLA37HeaderBytes = 128;
inline constexpr uint16_t kLA37FrameMagic = 321;
inline constexpr uint16_t kLA37NewestMinor = 9;

// Coding modes and frame types.
enum : uint8_t { cmCompandedDelta = 2, cmPredictive = 3, cmTransform = 4 };
enum : uint8_t { ftStereo = 0, ftStereoAlt = 1, ftOneSlotMono = 2 };

struct tLA37Header {
    uint16_t minorVersion = 0, majorVersion = 0;
    uint8_t frameType = 0, mode = 0;
    uint32_t frameCount = 0, sampleCount = 0;
    uint16_t frameSize = 0, chunkSize = 0;
};

class tLA37Reader {
public:
    tLA37Reader();
    ~tLA37Reader();
    tLA37Reader(const tLA37Reader&) = delete;
    tLA37Reader& operator=(const tLA37Reader&) = delete;

    // Opens a file as a read-ahead stream and reads its header and directory.
    void Open(const std::string& fileName);
    // Opens a stream from its present position; the reader frees it when it owns it.
    void OpenStream(std::unique_ptr<tStream> s, const std::string& displayName);
    void OpenBorrowed(tStream& s, const std::string& displayName);
    bool IsOpen() const { return source_ != nullptr; }
    void Close();

    uint32_t FrameSize() const { return kLA37FrameSize; }
    uint32_t FrameCount() const { return header_.frameCount; }
    uint32_t SampleCount() const { return header_.sampleCount; }
    uint32_t NextFrame() const { return next_; }
    bool IsMono() const { return header_.frameType == ftOneSlotMono; }
    const tLA37Header& Header() const { return header_; }

    // The next frame as 1024 stereo frames (mono: 1024 samples, one-slot mono streams only);
    // samples the frame does not hold, and every sample past the last frame, are zero.
    void ReadFrame(int16_t* out, bool mono);
    void ReadFrameInto(int16_t* out) { ReadFrame(out, false); }
    void SeekFrame(uint32_t n);

    // Decoding a whole stream into a new sound (stereo 16-bit, or mono 16-bit for one-slot
    // mono), frames at a time: DecodeSteps decodes n frames (all for n <= 0), true when done.
    void BeginSound(const std::string& soundName);
    bool DecodeSteps(int32_t n);
    float DecodeProgress() const;
    std::unique_ptr<tSound> TakeSound();

    // Called after each decoded frame.
    void (*frameCallback)(tLA37Reader& reader) = nullptr;
    uint64_t chunkCount = 0, lpcChunkCount = 0;

private:
    void Attach(tStream& s, const std::string& displayName);
    void ReadHeader();
    std::string What() const;
    void DecodeFrame(uint32_t index);
    void DecodeCompandedDelta(class tBitReader& bits, uint8_t shiftMid, uint8_t shiftSide);
    void DecodePredictive(class tBitReader& bits);
    uint32_t SamplesIn(uint32_t frame) const;

    std::unique_ptr<tStream> owned_;
    tStream* source_ = nullptr;
    uint32_t start_ = 0;   // stream position of the header
    uint64_t length_ = 0;  // bytes of the LA37 stream from its start
    std::string name_;
    tLA37Header header_;
    std::vector<uint32_t> framePtrs_;
    uint32_t next_ = 0;
    tBytes payloadCopy_;
    // The decoded frame: stereo pairs, or one mono sample each.
    std::vector<int16_t> decoded_;
    // Per channel: 1024 signed 8-bit values and a shift per chunk (mode 3), or the 16-bit
    // deltas (mode 2).
    uint16_t delta_[2][kLA37FrameSize];
    int8_t slot_[2][kLA37FrameSize];
    uint8_t chunkShift_[2][4];
    std::unique_ptr<tSound> sound_;
    uint32_t soundFrame_ = 0;
};

// Whole-file loaders (the "a37" entry of the sound loaders) and the stream form.
std::unique_ptr<tSound> LoadA37File(const std::string& fileName);
std::unique_ptr<tSound> LoadA37(tStream& s, const std::string& displayName);

// Companded-delta expansion of a signed 8-bit value: sign(v) x ((|v|^2 + 2|v|) div 8).
int32_t LA37Expand(int32_t v);

// Unit start of veA37: registers the "a37" loader.
void InitA37();
