// The host's audio outputs for the sound card. The window host plays what the card's DMA reads
// through the audio device (sdlaudio.cpp: 44100 Hz, 16-bit stereo, a mono card on both sides);
// the card's interrupt fires as the device takes each block. Without a device (or on the
// headless host) under the real clock, a pacer takes the frames at their real-time pace and
// lets them go unheard; under the manual and stepped clocks the card paces itself by the clock.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/pc/clock.h"
#include "platform/pc/hostif.h"

namespace host {

// The audio device; null when the build has none or it does not open (why tells which). What
// the sound library prints while it looks for a device does not reach the console.
std::unique_ptr<pc::HostAudio> OpenAudioDevice(std::string& why);

class PacedAudio : public pc::HostAudio {
public:
    explicit PacedAudio(pc::Clock& clock);
    ~PacedAudio() override;
    PacedAudio(const PacedAudio&) = delete;
    PacedAudio& operator=(const PacedAudio&) = delete;
    bool Start(uint32_t rateHz, int channels, pc::AudioSource& source) override;
    void Stop() override;

private:
    void Run();
    pc::Clock& clock_;
    std::atomic<pc::AudioSource*> source_{nullptr};
    std::atomic<uint32_t> rate_{44100};
    std::atomic<uint64_t> startNs_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// The window host's output: the audio device is opened when the card first plays (a program
// that never starts its sound, such as one run with its sound switched off, never opens it);
// when none opens, one line says that the game runs silent and the pacer takes its place.
class OnDemandAudio : public pc::HostAudio {
public:
    explicit OnDemandAudio(pc::Clock& clock) : clock_(clock) {}
    bool Start(uint32_t rateHz, int channels, pc::AudioSource& source) override;
    void Stop() override;

private:
    pc::Clock& clock_;
    std::mutex lock_;
    bool tried_ = false;
    std::unique_ptr<pc::HostAudio> output_;
};

}  // namespace host
