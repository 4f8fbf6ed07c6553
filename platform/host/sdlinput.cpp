/*
 * Passes SDL controller and mouse events to the PC game port and mouse driver. Open starts the
 * controller subsystem, Attach stores the two devices and opens the controllers already present,
 * and Handle then takes events one at a time. Open controllers are kept by SDL instance id while
 * pads_ says which of them drives; axis and button events from the others are swallowed. Open has
 * to come before Attach, or the controllers already present are not looked for.
 */
#include "platform/host/sdlinput.h"

#include <SDL.h>

#include <cstdio>

#include "platform/pc/gameport.h"
#include "platform/pc/mousedrv.h"

namespace host {

namespace {

// An SDL axis with no counterpart gives -1, which callers hand straight to PortAxisOfPad; they
// test only that function's result.
int PadAxisOf(int sdlAxis) {
    switch (sdlAxis) {
        case SDL_CONTROLLER_AXIS_LEFTX: return paLeftX;
        case SDL_CONTROLLER_AXIS_LEFTY: return paLeftY;
        case SDL_CONTROLLER_AXIS_RIGHTX: return paRightX;
        case SDL_CONTROLLER_AXIS_RIGHTY: return paRightY;
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT: return paLeftTrigger;
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: return paRightTrigger;
        default: return -1;
    }
}

int PadButtonOf(int sdlButton) {
    switch (sdlButton) {
        case SDL_CONTROLLER_BUTTON_A: return pbA;
        case SDL_CONTROLLER_BUTTON_B: return pbB;
        case SDL_CONTROLLER_BUTTON_X: return pbX;
        case SDL_CONTROLLER_BUTTON_Y: return pbY;
        default: return pbOther;
    }
}

}  // namespace

SdlInput::~SdlInput() {
    // The window may have shut SDL down already, its controllers with it.
    if (!open_ || !SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
    for (auto& [id, c] : controllers_) SDL_GameControllerClose(c);
    // Balances the one successful init in Open, after the controllers that depend on it are
    // closed.
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SdlInput::Open() {
    // A failure leaves open_ false, so Attach opens no controllers and the destructor has nothing
    // to undo; the mouse works regardless.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "no game controllers (%s): the keys drive alone\n", SDL_GetError());
        return;
    }
    open_ = true;
}

void SdlInput::Attach(pc::GamePort* port, pc::MouseDriver* mouse) {
    port_ = port;
    mouse_ = mouse;
    // The pointers are stored first because the mouse needs no controller subsystem, and because
    // AddController may plug into port_ at once.
    if (!open_) return;
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_IsGameController(i)) AddController(i);
}

void SdlInput::AddController(int deviceIndex) {
    SDL_GameController* c = SDL_GameControllerOpen(deviceIndex);
    if (!c) return;
    // The device index is only a place in the current list and shifts as controllers come and go;
    // the instance id stays with the controller until it is pulled out.
    int32_t id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
    // SDL also queues an arrival event for a controller present at the start, so one that Attach
    // opened can come here again. Opening it twice only raised SDL's reference count, and the
    // close takes that back.
    if (controllers_.count(id)) {
        SDL_GameControllerClose(c);  // its arrival was seen already
        return;
    }
    // Entered in the map before PlugDriving runs, since that looks the driving controller up here.
    controllers_[id] = c;
    if (pads_.Added(id) == PadSwitch::kPlugIn) PlugDriving();
}

void SdlInput::RemoveController(int32_t instance) {
    auto at = controllers_.find(instance);
    if (at == controllers_.end()) return;
    SDL_GameControllerClose(at->second);
    // Erased before pads_ is told, so that PlugDriving can only find a controller that is still
    // open.
    controllers_.erase(at);
    switch (pads_.Removed(instance)) {
        case PadSwitch::kPlugIn: PlugDriving(); break;
        case PadSwitch::kPullOut:
            if (port_) port_->Unplug();
            break;
        default: break;
    }
}

// The driving controller plugged into the port as it stands now.
void SdlInput::PlugDriving() {
    auto at = controllers_.find(pads_.Driving());
    if (!port_ || at == controllers_.end()) return;
    port_->Plug(0x0F);
    // SDL reports changes only, so a stick or button already held when this controller takes over
    // would go unnoticed; its present state is therefore read out in full.
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; a++) {
        int pad = PadAxisOf(a), axis = PortAxisOfPad(pad);
        if (axis >= 0)
            port_->SetAxis(axis, PortPositionOfPad(pad, SDL_GameControllerGetAxis(at->second, SDL_GameControllerAxis(a))));
    }
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++) {
        int button = PortButtonOfPad(PadButtonOf(b));
        if (button >= 0) port_->SetButton(button, SDL_GameControllerGetButton(at->second, SDL_GameControllerButton(b)));
    }
}

void SdlInput::MovePointer(SDL_Window* window, SDL_Renderer* renderer, int textureW, int textureH, int x, int y) {
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    // Without a drawable size there is nothing to fit into, and a window side of 0 would be
    // divided by below. Example: in a 640-wide window with 1280 drawable pixels, x = 320 becomes
    // 640.
    if (SDL_GetRendererOutputSize(renderer, &dw, &dh) != 0 || ww <= 0 || wh <= 0) return;
    double across = 0, down = 0;
    // Window points into drawable pixels (a high-density display has more of them).
    if (PointerShare(FitPicture(textureW, textureH, dw, dh), x * double(dw) / ww, y * double(dh) / wh, across, down))
        mouse_->PointAt(across, down);
}

// Controller and mouse events return true even when they change nothing, so the caller looks no
// further at them.
bool SdlInput::Handle(const SDL_Event& e, SDL_Window* window, SDL_Renderer* renderer, int textureW, int textureH) {
    switch (e.type) {
        // Here which is a device index; in the removal event and the motion and button events it
        // is an instance id.
        case SDL_CONTROLLERDEVICEADDED: AddController(e.cdevice.which); return true;
        case SDL_CONTROLLERDEVICEREMOVED: RemoveController(e.cdevice.which); return true;
        case SDL_CONTROLLERAXISMOTION: {
            int axis = PortAxisOfPad(PadAxisOf(e.caxis.axis));
            if (port_ && axis >= 0 && e.caxis.which == pads_.Driving())
                port_->SetAxis(axis, PortPositionOfPad(PadAxisOf(e.caxis.axis), e.caxis.value));
            return true;
        }
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            int button = PortButtonOfPad(PadButtonOf(e.cbutton.button));
            if (port_ && button >= 0 && e.cbutton.which == pads_.Driving())
                port_->SetButton(button, e.type == SDL_CONTROLLERBUTTONDOWN);
            return true;
        }
        case SDL_MOUSEMOTION:
            if (mouse_) MovePointer(window, renderer, textureW, textureH, e.motion.x, e.motion.y);
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (mouse_ && (e.button.button == SDL_BUTTON_LEFT || e.button.button == SDL_BUTTON_RIGHT)) {
                // Moved first, so that the press counts at the event's own position and not at
                // that of the last motion.
                MovePointer(window, renderer, textureW, textureH, e.button.x, e.button.y);
                mouse_->Button(e.button.button == SDL_BUTTON_LEFT ? 0 : 1, e.type == SDL_MOUSEBUTTONDOWN);
            }
            return true;
        default: return false;
    }
}

}  // namespace host
