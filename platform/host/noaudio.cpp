// A build without SDL2 has no audio device; the pacer stands in for it.
#include "platform/host/audio.h"

namespace host {

std::unique_ptr<pc::HostAudio> OpenAudioDevice(std::string& why) {
    why = "this build has no audio support (SDL2)";
    return nullptr;
}

}  // namespace host
