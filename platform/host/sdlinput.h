// The window host's game controllers and mouse on SDL2 (only the SDL window host includes this).
// Controllers plugged in before the game starts are opened when the devices are attached, so the
// game finds its stick as it looks for it; those plugged in or pulled out later come as events.
// The mapping itself (which controller drives, its axes and buttons, the pointer's share of the
// picture) is inputmap.h's.
#pragma once
#include <cstdint>
#include <map>

#include "platform/host/inputmap.h"

union SDL_Event;
struct SDL_Window;
struct SDL_Renderer;
struct _SDL_GameController;

namespace pc {
class GamePort;
class MouseDriver;
}  // namespace pc

namespace host {

class SdlInput {
public:
    SdlInput() = default;
    ~SdlInput();
    SdlInput(const SdlInput&) = delete;
    SdlInput& operator=(const SdlInput&) = delete;

    // The controller subsystem; when it cannot start, that is said once and the keys drive alone.
    void Open();
    void Attach(pc::GamePort* port, pc::MouseDriver* mouse);
    // A controller or mouse event (true when it was one). The picture is textureW x textureH
    // pixels drawn into the window's renderer (0 x 0 while none is shown).
    bool Handle(const SDL_Event& e, SDL_Window* window, SDL_Renderer* renderer, int textureW, int textureH);

private:
    void AddController(int deviceIndex);
    void RemoveController(int32_t instance);
    void PlugDriving();
    void MovePointer(SDL_Window* window, SDL_Renderer* renderer, int textureW, int textureH, int x, int y);

    bool open_ = false;
    pc::GamePort* port_ = nullptr;
    pc::MouseDriver* mouse_ = nullptr;
    PadSwitch pads_;
    std::map<int32_t, _SDL_GameController*> controllers_;  // by instance id
};

}  // namespace host
