// The window host on SDL2.
//
// The card's scan-out hands each picture to ShowPicture on whatever thread scans out; only the
// newest waits in a mailbox, so a slow display drops pictures rather than showing half of one.
// The host thread's Pump takes it, converts it (platform/pc/scanout.h) into a streaming texture,
// draws it into the fit rectangle (whole multiples sampled by nearest pixel, other sizes
// filtered) and presents at the display's refresh. Between presents the thread waits for events
// rather than for the display, so that a key reaches the keyboard (sdlkeys.cpp) as it happens
// and the handler stamps it with its own moment, not with the frame's.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/host/sdlinput.h"
#include "platform/host/sdlkeys.h"
#include "platform/host/window.h"
#include "platform/host/windowfit.h"
#include "platform/pc/scanout.h"

namespace host {

namespace {

constexpr int kStartWidth = 640, kStartHeight = 480;

class SdlWindowHost : public WindowHost {
public:
    ~SdlWindowHost() override {
        Close();
        if (videoUp_) SDL_Quit();
    }

    bool Open(std::string& why) override {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // A display means X11 or Wayland; SDL's stand-ins without one (offscreen, dummy) only
        // when SDL_VIDEODRIVER names them.
        const char* named = std::getenv("SDL_VIDEODRIVER");
        if (!named || !*named) {
            const char* wayland = std::getenv("WAYLAND_DISPLAY");
            SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland && *wayland ? "wayland,x11" : "x11");
        }
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            why = SDL_GetError();
            return false;
        }
        videoUp_ = true;
        const char* driver = SDL_GetCurrentVideoDriver();
        if ((!named || !*named) && driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
            why = "no display";
            return false;
        }
        window_ = SDL_CreateWindow("Quorvex", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kStartWidth,
                                   kStartHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_) {
            why = SDL_GetError();
            return false;
        }
        // No vsync: a present that waited for the display would hold the keys back.
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) {
            why = SDL_GetError();
            Close();
            return false;
        }
        SDL_DisplayMode mode{};
        int hz = SDL_GetCurrentDisplayMode(0, &mode) == 0 ? mode.refresh_rate : 0;
        framePeriodMs_ = 1000u / static_cast<Uint32>(hz > 0 ? hz : 60);
        input_.Open();
        return true;
    }

    void AttachInput(pc::GamePort* port, pc::MouseDriver* mouse) override { input_.Attach(port, mouse); }

    void ShowPicture(const pc::Picture& p) override {
        std::lock_guard<std::mutex> g(mailLock_);
        if (fresh_ && p.timeNs < mail_.timeNs) return;  // an older retrace that came late
        mail_ = p;
        fresh_ = true;
    }

    bool Pump() override {
        if (!renderer_) return false;
        // Events until the next present is due, each handled as it comes.
        Uint32 due = lastPresentMs_ + framePeriodMs_;
        SDL_Event e;
        for (;;) {
            Sint32 wait = static_cast<Sint32>(due - SDL_GetTicks());
            if (wait <= 0) {
                while (SDL_PollEvent(&e)) Handle(e);
                break;
            }
            if (SDL_WaitEventTimeout(&e, wait)) Handle(e);
        }
        if (closed_) return false;
        TakeMail();
        Render();
        SDL_RenderPresent(renderer_);
        lastPresentMs_ = SDL_GetTicks();
        return true;
    }

    void Close() override {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
    }

    bool ReadBack(std::vector<uint32_t>& pixels, int& width, int& height) override {
        if (!renderer_) return false;
        TakeMail();
        Render();
        if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return false;
        pixels.assign(static_cast<size_t>(width) * height, 0);
        return SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4) == 0;
    }

    void Upload(const pc::Picture& p) override {
        if (!renderer_ || p.IsText()) return;
        if (!texture_ || p.width != textureW_ || p.height != textureH_) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, p.width,
                                         p.height);
            textureW_ = texture_ ? p.width : 0;
            textureH_ = texture_ ? p.height : 0;
            if (!texture_) return;
        }
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
        pc::PictureToXrgb(p, static_cast<uint32_t*>(pixels), static_cast<size_t>(pitch) / 4);
        SDL_UnlockTexture(texture_);
    }

private:
    void Handle(const SDL_Event& e) {
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
            closed_ = true;
            return;
        }
        if (input_.Handle(e, window_, renderer_, showing_ ? textureW_ : 0, textureH_)) return;
        if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return;
        bool down = e.type == SDL_KEYDOWN;
        if (down && !e.key.repeat && (e.key.keysym.mod & KMOD_ALT) &&
            (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER)) {
            bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
            SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        }
        // The keyboard makes its own typematic repeats.
        if (e.key.repeat) return;
        pc::Keyboard* k = keyboard_.load();
        pc::KeyId key = PcKeyOfSdlScancode(e.key.keysym.scancode);
        if (k && key) k->KeyEdge(key, down);
    }

    void TakeMail() {
        pc::Picture p;
        {
            std::lock_guard<std::mutex> g(mailLock_);
            if (!fresh_) return;
            p = std::move(mail_);
            fresh_ = false;
        }
        showing_ = !p.IsText();
        if (!showing_) return;
        Upload(p);
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) SDL_ShowWindow(window_);
    }

    void Render() {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (!showing_ || !texture_) return;
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer_, &w, &h);
        FitRect r = FitPicture(textureW_, textureH_, w, h);
        bool whole = r.w % textureW_ == 0 && r.h % textureH_ == 0;
        SDL_SetTextureScaleMode(texture_, whole ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        SDL_Rect dst{r.x, r.y, r.w, r.h};
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    }

    bool videoUp_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureW_ = 0, textureH_ = 0;
    Uint32 framePeriodMs_ = 16, lastPresentMs_ = 0;
    bool closed_ = false;
    bool showing_ = false;
    std::mutex mailLock_;
    pc::Picture mail_;
    bool fresh_ = false;
    SdlInput input_;
};

}  // namespace

std::unique_ptr<WindowHost> WindowHost::Create() { return std::make_unique<SdlWindowHost>(); }

}  // namespace host
