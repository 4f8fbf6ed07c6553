// A capture of what the sound card plays, written as a RIFF WAVE file (16-bit stereo PCM at
// the card's rate) for QUORVEX_WAV: the frames are appended as they are played, and the sizes
// in the header are put right when the process leaves.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/pc/hostif.h"

namespace host {

class WavCapture : public pc::AudioCapture {
public:
    WavCapture() = default;
    ~WavCapture() override;
    WavCapture(const WavCapture&) = delete;
    WavCapture& operator=(const WavCapture&) = delete;

    // Creates the file; false with the reason when it cannot be written.
    bool Open(const std::string& path, std::string& error);
    void Played(const int16_t* stereo, uint32_t frames, uint32_t rateHz) override;
    // Writes the header's sizes and closes the file; nothing is captured after it.
    void Finish();
    uint64_t Frames() const;

private:
    void WriteHeader();
    mutable std::mutex lock_;
    std::FILE* file_ = nullptr;
    uint32_t rate_ = 44100;
    uint64_t frames_ = 0;
};

// The 44-byte header of a 16-bit stereo PCM file of that many frames.
std::string WavHeader(uint32_t rateHz, uint64_t frames);

}  // namespace host
