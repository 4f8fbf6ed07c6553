// One virtual PC built from a profile: processor, clock, the first megabyte, BIOS and DOS, the
// port bus, the DPMI address space and the devices (interrupt controllers, keyboard controller
// and keyboard, video card with its accelerator chip when the profile has one, PCI
// configuration, the sound card and its DMA controller, the memory manager's DMA services, the
// game port and the mouse driver).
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
class GamePort;
class IntegrationDevice;
class Kbc;
class Keyboard;
class MouseDriver;
class Sb16Dsp;
class Sb16Mixer;
class PciBus;
class PicPair;
class PortBus;
class S3Chip;
class Vds;
class VgaCard;

// A device that answers a part of the VGA window (A0000h-AFFFFh) in the first megabyte itself
// while it claims it (an S3's memory-mapped registers and transfer area). Main thread; the
// device takes the card's lock itself where it touches video memory.
class LowWindowDevice {
public:
    virtual ~LowWindowDevice() = default;
    // The claimed linear range [first, end); first == end: none now.
    virtual void Claimed(uint32_t& first, uint32_t& end) const = 0;
    virtual void LowRead(uint32_t linear, uint8_t* dst, size_t n) = 0;
    virtual void LowWrite(uint32_t linear, const uint8_t* src, size_t n) = 0;
};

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
    // What hears every frame the card plays besides the host's output (none by default).
    void AttachAudioCapture(AudioCapture* c) { capture_ = c; }
    AudioCapture* audioCapture() const { return capture_; }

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
    // The card's S3 chip; null on a card without one.
    S3Chip* s3() { return s3_.get(); }
    Vds& vds() { return *vds_; }
    // The device that answers a part of the VGA window; null: plain memory.
    void SetLowWindow(LowWindowDevice* device) { lowWindow_ = device; }
    LowWindowDevice* lowWindow() const { return lowWindow_; }
    // The sound card's chips; null on a machine without a card.
    DmaController2* dma2() { return dma2_.get(); }
    Sb16Mixer* sbMixer() { return sbMixer_.get(); }
    Sb16Dsp* dsp() { return dsp_.get(); }
    // The IPX driver; null on a machine without one.
    Ipx* ipx() { return ipx_.get(); }
    // Null when the profile has none.
    GamePort* gamePort() { return gamePort_.get(); }
    MouseDriver* mouse() { return mouse_.get(); }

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
    AudioCapture* capture_ = nullptr;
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
    std::unique_ptr<S3Chip> s3_;
    std::unique_ptr<Vds> vds_;
    LowWindowDevice* lowWindow_ = nullptr;
    std::unique_ptr<DmaController2> dma2_;
    std::unique_ptr<Sb16Mixer> sbMixer_;
    std::unique_ptr<Sb16Dsp> dsp_;
    std::unique_ptr<Ipx> ipx_;
    std::unique_ptr<GamePort> gamePort_;
    std::unique_ptr<MouseDriver> mouse_;
    std::unique_ptr<IntegrationDevice> integration_;
};

// The current machine. Install hands one over (replacing any); Current is its reference.
void InstallMachine(std::unique_ptr<Machine> m);
Machine& M();
bool HaveMachine();

}  // namespace pc
