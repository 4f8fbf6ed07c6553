// The host's audio outputs: the audio device (tried on SDL's dummy driver, which plays into
// nothing at the device's pace) and the pacer, each pulling from a source at 44100 frames a
// second.
#include "platform/host/audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

class CountingSource : public pc::AudioSource {
public:
    void Pull(int16_t* stereo, uint32_t frames) override {
        for (uint32_t i = 0; i < 2 * frames; i++) stereo[i] = 0;
        pulled += frames;
    }
    std::atomic<uint64_t> pulled{0};
};

void ExpectAboutRealTime(pc::HostAudio& audio) {
    CountingSource source;
    EXPECT_TRUE(audio.Start(44100, 2, source));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    audio.Stop();
    uint64_t pulled = source.pulled;
    // A third of a second is some 13000 frames; a loaded machine may lag, a device buffer lead.
    EXPECT_GT(pulled, 3000u);
    EXPECT_LT(pulled, 40000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t after = source.pulled;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(source.pulled, after);  // nothing more once stopped
}

TEST(HostAudio, ThePacerPullsAtTheClocksPace) {
    TestMachine tm({}, pc::ClockMode::real);
    host::PacedAudio pacer(tm.machine().clock());
    ExpectAboutRealTime(pacer);
}

TEST(HostAudio, TheDevicePullsWhenOneOpens) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string why;
    std::unique_ptr<pc::HostAudio> device = host::OpenAudioDevice(why);
    unsetenv("SDL_AUDIODRIVER");
    if (!device) GTEST_SKIP() << "no audio device: " << why;
    ExpectAboutRealTime(*device);
}

}  // namespace
