#include "platform/host/hostmain.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/eventthread.h"
#include "platform/host/audio.h"
#include "platform/host/faults.h"
#include "platform/host/headless.h"
#include "platform/host/keyscript.h"
#include "platform/host/nodisplay.h"
#include "platform/host/posixfs.h"
#include "platform/host/retracethread.h"
#include "platform/host/startdate.h"
#include "platform/host/terminal.h"
#include "platform/host/udpnet.h"
#include "platform/host/wavcapture.h"
#include "platform/host/window.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/runtime.h"
#include "platform/pc/vga.h"

extern char** environ;

namespace host {

namespace {

// QUORVEX_WAV's capture of the card, kept to the end of the process (which leaves through
// _exit, after FinishCapture); the machine holds a pointer to it.
std::unique_ptr<WavCapture> gWavCapture;

void FinishCapture() {
    if (gWavCapture) gWavCapture->Finish();
}

class Process : public pc::HostProcess {
public:
    explicit Process(Terminal& t) : terminal_(t) {}
    [[noreturn]] void Leave(int exitCode) override {
        if (pc::HaveMachine() && pc::M().textScreenDirty) {
            pc::Machine& m = pc::M();
            int columns = pc::PeekW(pc::kBdaColumns);
            int rows = pc::PeekB(pc::kBdaLastRow) + 1;
            if (columns < 40 || columns > 255) columns = 80;
            if (rows < 2 || rows > 100) rows = 25;
            std::vector<uint16_t> cells(static_cast<size_t>(columns * rows));
            for (size_t i = 0; i < cells.size() && i * 2 + 1 < pc::kTextMemoryBytes; i++) {
                const uint8_t* p = m.low() + pc::kTextMemory + i * 2;
                cells[i] = static_cast<uint16_t>(p[0] | (p[1] << 8));
            }
            terminal_.ShowScreen(cells.data(), columns, rows);
        }
        FinishCapture();
        terminal_.Flush();
        std::fflush(stderr);
        _exit(exitCode & 0xFF);
    }

private:
    Terminal& terminal_;
};

struct Services {
    Terminal terminal;
    PosixFs fs;
    Process process{terminal};
};

Services& TheServices() {
    static Services* s = new Services();  // lives until the process leaves
    return *s;
}

std::string ProgramPath(const char* argv0) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    return argv0;
}

// QUORVEX_CLOCK: "stepped", or "real" (the default when it is not set or empty).
bool ClockFromEnv(pc::ClockMode& mode) {
    const char* c = std::getenv("QUORVEX_CLOCK");
    mode = pc::ClockMode::real;
    if (!c || !*c || std::strcmp(c, "real") == 0) return true;
    if (std::strcmp(c, "stepped") == 0) {
        mode = pc::ClockMode::stepped;
        return true;
    }
    return false;
}

}  // namespace

void AttachStandardServices(pc::Machine& m) {
    Services& s = TheServices();
    m.AttachConsole(&s.terminal);
    m.AttachFs(&s.fs);
    m.AttachProcess(&s.process);
}

namespace {

// How long a closed window waits for the program to end by itself (its exit procedures save
// and close the log; a loaded machine may take a few seconds over them).
constexpr auto kQuitGrace = std::chrono::milliseconds(5000);

[[noreturn]] void RunGame(ProgramEntry entry) {
    pc::MarkStackTop(pc::CurrentFrame());
    pc::MarkProgramThread();
    InstallFaultHandlers();
    int code = 0;
    try {
        code = entry();
    } catch (...) {
        pc::HandleUncaught(std::current_exception());
    }
    pc::Halt(code);
}

// The window host: the game on its own thread, the window on this one. When the player closes
// the window the program is asked to quit; if it has not ended the process five seconds later, the
// host ends it with code 0.
// Under the real clock the retrace and the devices' timed events have threads of their own;
// they live until the process ends.
void StartClockThreads(pc::Machine& m) {
    if (m.clock().Mode() != pc::ClockMode::real) return;
    new RetraceThread(m);
    new EventThread(m);
}

// The sound card's listener under the real clock: the audio device, opened when the card first
// plays, or the pacer (the game runs silent). Under the other clocks the card paces itself.
void AttachAudio(pc::Machine& m, bool withDevice) {
    if (m.clock().Mode() != pc::ClockMode::real) return;
    std::unique_ptr<pc::HostAudio> audio;
    if (withDevice) audio = std::make_unique<OnDemandAudio>(m.clock());
    else audio = std::make_unique<PacedAudio>(m.clock());
    m.AttachAudio(audio.release());  // lives until the process ends
}

[[noreturn]] void RunWindowed(WindowHost& window, ProgramEntry entry) {
    pc::Machine& m = pc::M();
    m.vga().AttachDisplay(&window);
    window.AttachKeyboard(&m.keyboard());
    window.AttachInput(m.gamePort(), m.mouse());
    StartClockThreads(m);
    AttachAudio(m, true);
    std::thread(RunGame, entry).detach();
    window.RunUntilClosed();
    pc::RequestQuit();
    window.Close();
    std::this_thread::sleep_for(kQuitGrace);
    FinishCapture();
    TheServices().terminal.Flush();
    std::fflush(stderr);
    _exit(0);
}

[[noreturn]] void RunHeadless(const ShotPlan& shots, InputScript script, ProgramEntry entry) {
    pc::Machine& m = pc::M();
    m.vga().AttachDisplay(new HeadlessDisplay(shots));      // lives until the process ends
    PlayInputScript(m, std::move(script));
    StartClockThreads(m);
    AttachAudio(m, false);
    RunGame(entry);
}

// No display and no host asked for: text modes in the terminal, and a clear end at the first
// graphics picture (nodisplay.h).
[[noreturn]] void RunWithoutDisplay(const std::string& why, ProgramEntry entry) {
    pc::Machine& m = pc::M();
    m.vga().AttachDisplay(new NoDisplay(why));  // lives until the process ends
    StartClockThreads(m);
    AttachAudio(m, false);
    RunGame(entry);
}

// The display that DISPLAY or WAYLAND_DISPLAY names; empty when neither does.
std::string DisplayName() {
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if (w && *w) return w;
    const char* x = std::getenv("DISPLAY");
    return x && *x ? x : "";
}

}  // namespace

int RunProgram(int argc, char** argv, ProgramEntry entry) {
    const char* hostName = std::getenv("QUORVEX_HOST");
    if (hostName && std::strcmp(hostName, "window") != 0 && std::strcmp(hostName, "headless") != 0) {
        std::fprintf(stderr, "QUORVEX_HOST=%s: want window or headless\n", hostName);
        return 2;
    }
    bool windowAsked = hostName && std::strcmp(hostName, "window") == 0;
    bool headlessAsked = hostName && std::strcmp(hostName, "headless") == 0;
    ShotPlan shots;
    if (const char* s = std::getenv("QUORVEX_SHOTS")) {
        std::string error;
        if (!ParseShots(s, shots, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
    }
    pc::ClockMode clockMode;
    if (!ClockFromEnv(clockMode)) {
        std::fprintf(stderr, "QUORVEX_CLOCK=%s: want stepped or real\n", std::getenv("QUORVEX_CLOCK"));
        return 2;
    }
    InputScript keys;
    if (const char* k = std::getenv("QUORVEX_KEYS")) {
        std::string error;
        if (!LoadKeyScript(k, keys, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
    }
    UdpPlan udp;
    {
        std::string error;
        if (!ParseUdpPlan(std::getenv("QUORVEX_IPX"), std::getenv("QUORVEX_IPX_BROADCAST"), udp, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
    }
    // QUORVEX_MACHINE: the machine's profile by name; the default one when it is not set or empty.
    pc::Profile profile = pc::Profile::Default();
    const char* machineName = std::getenv("QUORVEX_MACHINE");
    if (machineName && *machineName && !pc::Profile::Named(machineName, profile)) {
        std::fprintf(stderr, "QUORVEX_MACHINE=%s: want one of %s\n", machineName, pc::Profile::kNames);
        return 2;
    }
    if (const char* w = std::getenv("QUORVEX_WAV")) {
        auto capture = std::make_unique<WavCapture>();
        std::string error;
        if (!*w || !capture->Open(w, error)) {
            std::fprintf(stderr, "%s\n", *w ? error.c_str() : "QUORVEX_WAV: want a file name");
            return 2;
        }
        gWavCapture = std::move(capture);
    }
    int64_t startDate = 0;
    const char* date = std::getenv("QUORVEX_DATE");
    if (date) {
        std::string error;
        if (!ParseStartDate(date, startDate, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
    }
    // Without QUORVEX_HOST the window is the host; the headless host only when asked for.
    std::unique_ptr<WindowHost> window;
    std::string noDisplay;  // why a run that did not ask for a host has no window
    if (!headlessAsked) {
        std::string display = DisplayName();
        if (display.empty() && !windowAsked) {
            noDisplay = "DISPLAY and WAYLAND_DISPLAY are not set";
        } else {
            window = WindowHost::Create();
            std::string why = "this build has no window support (SDL2)";
            if (!window || !window->Open(why)) {
                if (windowAsked) {
                    std::fprintf(stderr, "QUORVEX_HOST=window: no window: %s\n", why.c_str());
                    return 2;
                }
                window.reset();
                noDisplay = "the display " + display + " does not open: " + why;
            }
        }
    }

    auto machine = std::make_unique<pc::Machine>(profile, clockMode);
    if (date) machine->clock().SetWallStartSec(startDate);
    std::vector<std::string> args(argv + 1, argv + argc);
    machine->SetProgram(ProgramPath(argv[0]), args);
    for (char** e = environ; e && *e; e++) {
        const char* eq = std::strchr(*e, '=');
        if (eq) machine->SetEnv(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
    }
    AttachStandardServices(*machine);
    machine->AttachNetwork(new UdpNetwork(udp));  // lives until the process ends; opens on first use
    machine->AttachAudioCapture(gWavCapture.get());
    pc::InstallMachine(std::move(machine));
    if (window) RunWindowed(*window.release(), entry);
    if (!noDisplay.empty()) RunWithoutDisplay(noDisplay, entry);
    RunHeadless(shots, std::move(keys), entry);
}

}  // namespace host
