/*
 * Streams played 16-bit stereo samples into a WAV file. Open writes a provisional header, Played
 * appends samples and counts frames, and Finish rewrites the header from the final count before
 * closing. One mutex guards the file, rate and count across these calls.
 */
#include "platform/host/wavcapture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/pc/byteorder.h"

namespace host {

namespace {

// Sizes past the RIFF limit are written as the limit: the frames are all there, a reader
// just sees the first 4 GB.
constexpr uint64_t kMostDataBytes = 0xFFFFFFFFull - 36;

void Put(std::string& s, uint32_t v, int bytes) {
    uint8_t b[4];
    pc::StoreLE(b, v, bytes);
    s.append(reinterpret_cast<const char*>(b), size_t(bytes));
}

void Put16(std::string& s, uint32_t v) { Put(s, v, 2); }
void Put32(std::string& s, uint32_t v) { Put(s, v, 4); }

}  // namespace

std::string WavHeader(uint32_t rateHz, uint64_t frames) {
    uint64_t data = frames * 4;
    // With the cap, 36 + data is at most 0xFFFFFFFF, so neither 32-bit size field wraps.
    if (data > kMostDataBytes) data = kMostDataBytes;
    std::string h = "RIFF";
    Put32(h, uint32_t(36 + data));
    h += "WAVEfmt ";
    Put32(h, 16);
    Put16(h, 1);  // PCM
    Put16(h, 2);
    Put32(h, rateHz);
    Put32(h, rateHz * 4);
    Put16(h, 4);
    Put16(h, 16);
    h += "data";
    Put32(h, uint32_t(data));
    return h;
}

WavCapture::~WavCapture() { Finish(); }

bool WavCapture::Open(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> g(lock_);
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error = "QUORVEX_WAV=" + path + ": cannot be written (" + std::strerror(errno) + ")";
        return false;
    }
    WriteHeader();
    return true;
}

// Needs lock_ held and file_ open. The header's length is fixed, so rewriting it leaves the
// samples intact; the final seek lets Played append after them.
void WavCapture::WriteHeader() {
    std::string h = WavHeader(rate_, frames_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h.data(), 1, h.size(), file_);
    std::fseek(file_, 0, SEEK_END);
}

void WavCapture::Played(const int16_t* stereo, uint32_t frames, uint32_t rateHz) {
    std::lock_guard<std::mutex> g(lock_);
    if (!file_ || frames == 0) return;
    // The first non-empty block sets the rate; until Finish, the header on disk keeps the one Open
    // wrote.
    if (frames_ == 0) rate_ = rateHz;
    uint8_t bytes[4 * 512];
    for (uint32_t done = 0; done < frames;) {
        // Converted in pieces that fit the stack buffer: 700 frames go out as 512, then 188.
        uint32_t n = std::min<uint32_t>(frames - done, 512);
        for (uint32_t i = 0; i < 2 * n; i++) pc::StoreLE(bytes + 2 * i, uint16_t(stereo[2 * size_t(done) + i]), 2);
        std::fwrite(bytes, 4, n, file_);
        done += n;
    }
    frames_ += frames;
}

void WavCapture::Finish() {
    std::lock_guard<std::mutex> g(lock_);
    // Makes a repeated call harmless, as when the destructor follows an explicit Finish.
    if (!file_) return;
    WriteHeader();
    std::fclose(file_);
    file_ = nullptr;
}

uint64_t WavCapture::Frames() const {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
}

}  // namespace host
