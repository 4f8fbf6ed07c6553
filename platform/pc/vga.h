// The video card: a VGA with VBE linear modes, the picture it scans out at each retrace.
//
// Models: the sequencer (index 3C4h, data 3C5h; register 1 bit 5 blanks the screen), the DAC
// (256 entries of three 6-bit parts, write index 3C8h, read index 3C7h, data 3C9h, pixel mask
// 3C6h), input status 1 (3DAh: bit 3 during the vertical retrace, which starts every refresh
// period of the profile's rate on the one clock and lasts two of 449 lines), the CRTC (3D4h/3D5h)
// and graphics controller (3CEh/3CFh) as register files, video memory of the profile's size as a
// window in the physical address space, and the mode the BIOS set: text, 13h (the 64 KB window
// at A0000h through the DAC) or a VBE mode with its scan-line length and display start.
// Scan-out: when a retrace begins the card takes the visible picture from the display start and
// hands it to the host's display. A display start set between two retraces shows from the next
// one on (a program flipping between pages in video memory sees each page whole). Under the stepped clock a read of 3DAh that finds no retrace
// moves time on to the next one, so a retrace wait costs one refresh period and no host time.
//
// The miscellaneous output register (written at 3C2h, read at 3CCh) is kept. A card built
// around an accelerator chip (an S3, platform/pc/s3*.h) hands the chip the CRTC registers, the
// BIOS's mode sets and the last say on each picture.
// Leaves out: planar and CGA modes, the attribute controller, horizontal timing (bit 0 of the
// input status follows the vertical retrace), any effect of the CRTC and graphics controller
// registers on the picture (the BIOS mode decides it, unless the chip says otherwise), and a
// palette reset at mode sets.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/dpmi_internal.h"
#include "platform/pc/hostif.h"
#include "platform/pc/pollrest.h"
#include "platform/pc/portbus.h"
#include "platform/pc/profile.h"
#include "platform/pc/vbe.h"

namespace pc {

class Machine;

// Ports.
inline constexpr uint16_t kMiscWrite = 0x3C2, kMiscRead = 0x3CC;
inline constexpr uint16_t kSeqIndex = 0x3C4, kSeqData = 0x3C5;
inline constexpr uint16_t kDacPixelMask = 0x3C6, kDacReadIndex = 0x3C7, kDacWriteIndex = 0x3C8, kDacData = 0x3C9;
inline constexpr uint16_t kGcIndex = 0x3CE, kGcData = 0x3CF;
inline constexpr uint16_t kCrtcIndex = 0x3D4, kCrtcData = 0x3D5;
inline constexpr uint16_t kInputStatus1 = 0x3DA;
// Sequencer registers.
inline constexpr uint8_t kSeqClockingMode = 0x01;
inline constexpr uint8_t kSeqScreenOff = 0x20;
// Input status 1 bits.
inline constexpr uint8_t kStatusDisplayOff = 0x01, kStatusRetrace = 0x08;
// The VGA window of mode 13h.
inline constexpr uint32_t kVgaWindow = 0xA0000, kVgaWindowBytes = 0x10000;
// Vertical timing: the retrace pulse is 2 of 449 lines.
inline constexpr uint32_t kRetraceLines = 2, kFrameLines = 449;

// The chip a card is built around beyond the VGA: it answers the CRTC registers (its own
// extension registers among them) in the card's register file, loads each mode's timings when
// the BIOS sets it, tells how many rows the timings show, and may change a scanned-out picture.
// Called with the card's lock held.
class VgaChip {
public:
    virtual ~VgaChip() = default;
    virtual uint8_t CrtcIn(uint8_t index, const uint8_t* crtc) = 0;
    virtual void CrtcOut(uint8_t index, uint8_t value, uint8_t* crtc) = 0;
    // A BIOS mode set (text modes have 4 bits per pixel).
    virtual void ModeSet(const VideoMode& mode, uint8_t* crtc, uint8_t& misc) = 0;
    virtual uint32_t VisibleRows(const VideoMode& mode, const uint8_t* crtc) const = 0;
    // The picture as the card took it from the display start (graphics modes, not blanked).
    virtual void Compose(Picture& picture, const uint8_t* memory, size_t memoryBytes) = 0;
};

class VgaCard : public PortDevice, public ClockListener {
public:
    VgaCard(Machine& m, const VideoProfile& profile);
    ~VgaCard() override;
    const VideoProfile& profile() const { return profile_; }

    // The video BIOS sets modes through these.
    void SetTextScan();
    void SetMode13();
    void SetVbeMode(const VbeState& state, const VideoMode& mode, bool clearMemory);
    VbeState Vbe() const;
    void SetVbe(const VbeState& state);

    // Retrace timing on the machine clock.
    uint64_t PeriodNs() const { return periodNs_; }
    bool InRetrace(uint64_t ns) const { return ns % periodNs_ < retraceNs_; }
    uint64_t NextRetraceNs(uint64_t ns) const { return (ns / periodNs_ + 1) * periodNs_; }
    // Scans out when a retrace began since the last look (any thread).
    void Sync(uint64_t nowNs);
    void AttachDisplay(HostDisplay* display) { display_.store(display); }
    // The picture the card would scan out now.
    Picture Capture();

    // Guards video memory and the card's registers; also taken for writes to the VGA window.
    std::mutex& lock() { return lock_; }
    uint8_t* memory() { return memory_.data(); }
    uint8_t CrtcRegister(uint8_t index) const;
    uint8_t GcRegister(uint8_t index) const;
    bool ScreenBlanked() const;
    // The chip the card is built around (null to detach); it must outlive its attachment.
    void AttachChip(VgaChip* chip);

    uint32_t PortIn(uint16_t port, unsigned bytes) override;
    void PortOut(uint16_t port, uint32_t value, unsigned bytes) override;
    void TimeMoved(uint64_t nowNs) override { Sync(nowNs); }

private:
    enum class Scan { text, mode13, linear };
    uint8_t ReadStatus();
    Picture CaptureLocked(uint64_t nowNs);

    Machine& m_;
    VideoProfile profile_;
    uint64_t periodNs_, retraceNs_;
    mutable std::mutex lock_;
    std::vector<uint8_t> memory_;
    Scan scan_ = Scan::text;
    VideoMode mode_;
    VbeState vbe_;
    uint8_t seqIndex_ = 0, seq_[8] = {};
    VgaChip* chip_ = nullptr;
    uint8_t misc_ = 0x63;
    uint8_t crtcIndex_ = 0, crtc_[256] = {};
    uint8_t gcIndex_ = 0, gc_[256] = {};
    uint8_t dac_[256][3] = {};
    uint8_t dacWrite_ = 0, dacRead_ = 0, dacPart_ = 0, dacMask_ = 0xFF;
    bool dacReading_ = false;
    std::atomic<uint64_t> lastFrame_{0};
    uint64_t pictures_ = 0;
    bool textShown_ = true;
    std::atomic<HostDisplay*> display_{nullptr};
    PollRest statusPoll_{true};
    PhysicalHook window_;
    PortHook miscWritePort_, miscReadPort_, seqDacPorts_, gcPorts_, crtcPorts_, statusPort_;
};

}  // namespace pc
