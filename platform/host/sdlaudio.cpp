// The window host's audio device: SDL2 pulls 44100 Hz 16-bit stereo from the sound card on its
// own thread; the card raises its interrupt there as each block is taken, so the game's sound
// handler runs on that thread (under the one interrupt lock).
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/host/audio.h"

namespace host {

namespace {

constexpr int kDeviceFrames = 1024;

// The sound library's drivers print their probing (the lookups of ALSA's configuration among
// them) on the standard error; it is held back while a device is looked for.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(2);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, 2);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

class SdlAudio : public pc::HostAudio {
public:
    ~SdlAudio() override {
        if (device_) SDL_CloseAudioDevice(device_);
        if (up_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Open(std::string& why) {
        QuietStderr quiet;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            why = SDL_GetError();
            return false;
        }
        up_ = true;
        SDL_AudioSpec want{}, have{};
        want.freq = 44100;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = kDeviceFrames;
        want.callback = &SdlAudio::Callback;
        want.userdata = this;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!device_) {
            why = SDL_GetError();
            return false;
        }
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    bool Start(uint32_t, int, pc::AudioSource& source) override {
        source_ = &source;
        return true;
    }
    void Stop() override { source_ = nullptr; }

private:
    static void Callback(void* self, Uint8* stream, int bytes) {
        auto* audio = static_cast<SdlAudio*>(self);
        auto* out = reinterpret_cast<int16_t*>(stream);
        uint32_t frames = static_cast<uint32_t>(bytes / 4);
        if (pc::AudioSource* s = audio->source_.load()) {
            s->Pull(out, frames);
        } else {
            SDL_memset(stream, 0, static_cast<size_t>(bytes));
        }
    }

    SDL_AudioDeviceID device_ = 0;
    bool up_ = false;
    std::atomic<pc::AudioSource*> source_{nullptr};
};

}  // namespace

std::unique_ptr<pc::HostAudio> OpenAudioDevice(std::string& why) {
    auto audio = std::make_unique<SdlAudio>();
    if (!audio->Open(why)) return nullptr;
    return audio;
}

}  // namespace host
