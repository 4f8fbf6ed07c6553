// The window host on SDL2.
//
// The card's scan-out hands each picture to ShowPicture on whatever thread scans out; only the
// newest waits in a mailbox, so a slow display drops pictures rather than showing half of one.
// The host thread's Pump takes it, converts it (platform/pc/scanout.h) into a streaming texture,
// draws it into the fit rectangle (whole multiples sampled by nearest pixel, other sizes
// filtered) and presents at the display's refresh when it differs from the one shown, or the
// window needs drawing again. Between presents the thread waits for events rather than for the
// display, so that a key reaches the keyboard (sdlkeys.cpp) as it happens and the handler
// stamps it with its own moment, not with the frame's.
//
// On X11 the display library ends the process from inside its own calls when the connection
// breaks or a request fails, which would run the program's static destructors under the
// running game thread. The host answers both itself instead: a request that fails because the
// window was destroyed under it (and the window's destruction notice) count as the window being
// closed; a broken connection halts the program through its exit procedures (exit code
// kDisplayLostExitCode) while the host thread stays where it is.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/host/sdlinput.h"
#include "platform/host/sdlkeys.h"
#include "platform/host/window.h"
#include "platform/host/windowfit.h"
#include "platform/pc/runtime.h"
#include "platform/pc/scanout.h"

namespace host {

namespace {

constexpr int kStartWidth = 640, kStartHeight = 480;
// How long a program halted for a lost display has to end before the host ends the process.
constexpr auto kLostGrace = std::chrono::seconds(5);

#ifdef SDL_VIDEO_DRIVER_X11
// The X11 window of the one window host, and whether X has said that it is gone.
std::atomic<unsigned long> gXWindow{0};
std::atomic<bool> gXWindowGone{false};

int OnXError(Display*, XErrorEvent* e) {
    // A request on a window destroyed under us fails with one of these; other failures are
    // harmless to a window that only shows pictures, and are let go.
    bool gone = e->error_code == BadWindow || e->error_code == BadDrawable;
    if (gone && e->resourceid == gXWindow.load()) gXWindowGone = true;
    return 0;
}

// Never returns: the display library would end the process as soon as it did.
int OnXConnectionLost(Display*) {
    std::fprintf(stderr, "window: the display went away; the game ends (exit code %d)\n", kDisplayLostExitCode);
    pc::RequestHalt(kDisplayLostExitCode);
    std::this_thread::sleep_for(kLostGrace);
    std::fprintf(stderr, "window: the game did not end after its display went away\n");
    std::fflush(stderr);
    _exit(kDisplayLostExitCode);
}

// The display library is loaded by SDL already; its handlers are set through it.
void TakeOverXFailures(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11) return;
    using SetError = XErrorHandler (*)(XErrorHandler);
    using SetIoError = XIOErrorHandler (*)(XIOErrorHandler);
    auto setError = reinterpret_cast<SetError>(dlsym(x11, "XSetErrorHandler"));
    auto setIoError = reinterpret_cast<SetIoError>(dlsym(x11, "XSetIOErrorHandler"));
    if (!setError || !setIoError) return;
    gXWindow = info.info.x11.window;
    setError(OnXError);
    setIoError(OnXConnectionLost);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool IsOurWindowDestroyed(const SDL_Event& e) {
    if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return false;
    const XEvent& x = e.syswm.msg->msg.x11.event;
    return x.type == DestroyNotify && x.xdestroywindow.window == gXWindow.load();
}

bool XWindowGone() { return gXWindowGone.load(); }
#else
void TakeOverXFailures(SDL_Window*) {}
bool IsOurWindowDestroyed(const SDL_Event&) { return false; }
bool XWindowGone() { return false; }
#endif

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
        TakeOverXFailures(window_);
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
        if (XWindowGone()) closed_ = true;
        if (closed_) return false;
        TakeMail();
        // A picture like the one shown (a paused game), and no damage to the window: nothing
        // to draw, and the host rests until the next picture or event.
        if (redraw_) {
            Render();
            SDL_RenderPresent(renderer_);
            redraw_ = false;
        }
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
        if (e.type == SDL_WINDOWEVENT) redraw_ = true;  // exposed, resized, shown again
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) ||
            IsOurWindowDestroyed(e)) {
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
        bool wasShowing = showing_;
        showing_ = !p.IsText();
        if (!showing_) {
            redraw_ = redraw_ || wasShowing;
            shown_ = pc::Picture();
            return;
        }
        if (wasShowing && SamePicture(p, shown_)) return;
        redraw_ = true;
        Upload(p);
        shown_ = std::move(p);
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) SDL_ShowWindow(window_);
    }

    static bool SamePicture(const pc::Picture& a, const pc::Picture& b) {
        return a.width == b.width && a.height == b.height && a.bpp == b.bpp && a.blank == b.blank &&
               a.pixels == b.pixels && (a.bpp != 8 || a.palette == b.palette);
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
    bool redraw_ = true;
    pc::Picture shown_;  // the picture in the texture
    std::mutex mailLock_;
    pc::Picture mail_;
    bool fresh_ = false;
    SdlInput input_;
};

}  // namespace

std::unique_ptr<WindowHost> WindowHost::Create() { return std::make_unique<SdlWindowHost>(); }

}  // namespace host
