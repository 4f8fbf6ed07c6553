// One virtual PC built from a profile: processor, clock, the first megabyte, BIOS and DOS, the
// port bus, the DPMI address space and the devices (interrupt controllers, keyboard controller
// and keyboard, video card, PCI configuration, the sound card and its DMA controller).
// The hosts build it and attach their services; tests build their own with other profiles.
// Exactly one machine is current; the engine-facing functions (cpu.h, memory.h, dos.h, ...)
// act on it.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/hostif.h"
#include "platform/pc/pollrest.h"
#include "platform/pc/profile.h"

namespace pc {

class DmaController2;
class Dos;
class Ipx;
class Dpmi;
class Kbc;
class Keyboard;
class Sb16Dsp;
class Sb16Mixer;
class PciBus;
class PicPair;
class PortBus;
class VgaCard;

class Machine {
public:
    Machine(const Profile& profile, ClockMode clockMode);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const Profile& profile() const { return profile_; }
    Clock& clock() { return clock_; }

    // Host services; a machine without them has a silent console and no files.
    void AttachConsole(HostConsole* c) { console_ = c; }
    void AttachFs(HostFs* fs) { fs_ = fs; }
    void AttachProcess(HostProcess* p) { process_ = p; }
    HostConsole* console() const { return console_; }
    HostFs* fs() const { return fs_; }
    HostProcess* process() const { return process_; }
    // The host's audio output; none: the sound card plays at the clock's pace, unheard.
    void AttachAudio(HostAudio* a) { audio_ = a; }
    HostAudio* audio() const { return audio_; }
    // The network under the IPX driver; none: the driver opens no socket.
    void AttachNetwork(HostNetwork* n) { network_ = n; }
    HostNetwork* network() const { return network_; }

    // Program identity: host path of the program file, arguments after it, environment.
    void SetProgram(const std::string& hostPath, const std::vector<std::string>& args);
    void SetEnv(const std::string& name, const std::string& value);
    void ClearEnv();
    const std::string& programHostPath() const { return programHostPath_; }
    const std::vector<std::string>& args() const { return args_; }
    const std::vector<std::pair<std::string, std::string>>& env() const { return env_; }

    uint8_t* low() { return low_.data(); }
    static constexpr uint32_t kLowBytes = 0x110000;
    // Direct writes to text memory since the console last wrote (the host shows such a
    // screen when the program leaves).
    bool textScreenDirty = false;

    Dos& dos() { return *dos_; }
    PortBus& ports() { return *ports_; }
    Dpmi& dpmi() { return *dpmi_; }
    PicPair& pic() { return *pic_; }
    Kbc& kbc() { return *kbc_; }
    Keyboard& keyboard() { return *keyboard_; }
    VgaCard& vga() { return *vga_; }
    PciBus& pci() { return *pci_; }
    // The sound card's chips; null on a machine without a card.
    DmaController2* dma2() { return dma2_.get(); }
    Sb16Mixer* sbMixer() { return sbMixer_.get(); }
    Sb16Dsp* dsp() { return dsp_.get(); }
    // The IPX driver; null on a machine without one.
    Ipx* ipx() { return ipx_.get(); }

    // Set by the host when the player closes the window; the program polls it.
    std::atomic<bool> quitRequested{false};

    // Text-mode state kept by the video BIOS.
    void SetTextGeometry(uint8_t mode, uint16_t columns, uint16_t rows);
    void SyncBiosTicks();

private:
    Profile profile_;
    Clock clock_;
    std::vector<uint8_t> low_;
    PollRest tickPoll_{false};
    HostConsole* console_ = nullptr;
    HostFs* fs_ = nullptr;
    HostProcess* process_ = nullptr;
    HostAudio* audio_ = nullptr;
    HostNetwork* network_ = nullptr;
    std::string programHostPath_;
    std::vector<std::string> args_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::unique_ptr<Dos> dos_;
    std::unique_ptr<PortBus> ports_;
    std::unique_ptr<Dpmi> dpmi_;
    std::unique_ptr<PicPair> pic_;
    std::unique_ptr<Kbc> kbc_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<VgaCard> vga_;
    std::unique_ptr<PciBus> pci_;
    std::unique_ptr<DmaController2> dma2_;
    std::unique_ptr<Sb16Mixer> sbMixer_;
    std::unique_ptr<Sb16Dsp> dsp_;
    std::unique_ptr<Ipx> ipx_;
};

// The current machine. Install hands one over (replacing any); Current is its reference.
void InstallMachine(std::unique_ptr<Machine> m);
Machine& M();
bool HaveMachine();

}  // namespace pc
