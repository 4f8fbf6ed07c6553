/*
 * Puts off opening the audio device until the first Start, then keeps that choice for later ones:
 * the real device, or PacedAudio when none opens. Stop before any Start does nothing.
 */
#include <cstdio>

#include "platform/host/audio.h"

namespace host {

bool OnDemandAudio::Start(uint32_t rateHz, int channels, pc::AudioSource& source) {
    std::lock_guard<std::mutex> g(lock_);
    if (!tried_) {
        tried_ = true;
        std::string why;
        output_ = OpenAudioDevice(why);
        if (!output_) {
            std::fprintf(stderr, "no audio device (%s): the game runs silent\n", why.c_str());
            output_ = std::make_unique<PacedAudio>(clock_);
        }
    }
    return output_->Start(rateHz, channels, source);
}

void OnDemandAudio::Stop() {
    std::lock_guard<std::mutex> g(lock_);
    if (output_) output_->Stop();
}

}  // namespace host
