/*
 * Emulates the display card: port handlers keep the register files, mode setters choose what is
 * scanned out, and Sync turns passing time into pictures. A frame's number is its time divided by
 * the refresh period, so no frame timer is kept; the first Sync after a retrace claims it and
 * hands one picture to the display. The registers, mode and video memory are guarded by lock_,
 * which Sync takes itself, so it must be called without that lock held.
 */
#include "platform/pc/vga.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/machine.h"

namespace pc {

namespace {

constexpr uint32_t kMode13Width = 320, kMode13Height = 200;

uint32_t Widen6(uint8_t v) { return (uint32_t(v) << 2) | (v >> 4); }

}  // namespace

// A refresh rate of 0 is treated as 1 Hz to avoid dividing by zero. At 70 Hz a period is 14285714
// ns, of which the retrace takes the share kRetraceLines / kFrameLines.
VgaCard::VgaCard(Machine& m, const VideoProfile& profile)
    : m_(m),
      profile_(profile),
      periodNs_(1000000000ull / std::max<uint32_t>(1, profile.refreshHz)),
      retraceNs_(periodNs_ * kRetraceLines / kFrameLines),
      memory_(profile.memoryBytes, 0),
      window_(m.dpmi(), Dpmi::Window{profile.physBase, profile.memoryBytes, memory_.data(), &lock_}),
      miscWritePort_(m.ports(), kMiscWrite, 1, *this),
      miscReadPort_(m.ports(), kMiscRead, 1, *this),
      seqDacPorts_(m.ports(), kSeqIndex, 6, *this),
      gcPorts_(m.ports(), kGcIndex, 2, *this),
      crtcPorts_(m.ports(), kCrtcIndex, 2, *this),
      statusPort_(m.ports(), kInputStatus1, 1, *this) {
    seq_[kSeqClockingMode] = 0x01;
    InstallVideoRom(m, profile_);
    m.clock().AddListener(this);
}

// The clock was given a pointer to this card, so it is taken back before the members are
// destroyed.
VgaCard::~VgaCard() { m_.clock().RemoveListener(this); }

// A BIOS mode set reprograms the sequencer, which also ends a blanked screen.
void VgaCard::SetTextScan() {
    std::lock_guard<std::mutex> g(lock_);
    seq_[kSeqClockingMode] &= ~kSeqScreenOff;
    scan_ = Scan::text;
    // Mode 0 makes the VBE scan-line and display-start calls answer that they do not apply in this
    // mode.
    vbe_ = VbeState{};
    if (chip_) chip_->ModeSet(VideoMode{0x03, 80, 25, 4}, crtc_, misc_);
}

void VgaCard::SetMode13() {
    std::lock_guard<std::mutex> g(lock_);
    seq_[kSeqClockingMode] &= ~kSeqScreenOff;
    scan_ = Scan::mode13;
    vbe_ = VbeState{};
    mode_ = VideoMode{0x13, kMode13Width, kMode13Height, 8};
    if (chip_) chip_->ModeSet(mode_, crtc_, misc_);
}

void VgaCard::SetVbeMode(const VbeState& state, const VideoMode& mode, bool clearMemory) {
    std::lock_guard<std::mutex> g(lock_);
    seq_[kSeqClockingMode] &= ~kSeqScreenOff;
    vbe_ = state;
    mode_ = mode;
    // Four bits per pixel marks a text mode in the VBE mode list. Its cells are in low memory, so
    // the card's own memory is left alone below.
    scan_ = mode.bpp == 4 ? Scan::text : Scan::linear;
    if (clearMemory && scan_ == Scan::linear) std::fill(memory_.begin(), memory_.end(), 0);
    if (chip_) chip_->ModeSet(mode, crtc_, misc_);
}

void VgaCard::AttachChip(VgaChip* chip) {
    std::lock_guard<std::mutex> g(lock_);
    chip_ = chip;
}

VbeState VgaCard::Vbe() const {
    std::lock_guard<std::mutex> g(lock_);
    return vbe_;
}

void VgaCard::SetVbe(const VbeState& state) {
    // A new display start shows from the next retrace on: the retraces that passed before it
    // was set are scanned out first, from the old one.
    Sync(m_.clock().PeekNs());
    std::lock_guard<std::mutex> g(lock_);
    vbe_ = state;
}

uint8_t VgaCard::CrtcRegister(uint8_t index) const {
    std::lock_guard<std::mutex> g(lock_);
    return crtc_[index];
}

uint8_t VgaCard::GcRegister(uint8_t index) const {
    std::lock_guard<std::mutex> g(lock_);
    return gc_[index];
}

bool VgaCard::ScreenBlanked() const {
    std::lock_guard<std::mutex> g(lock_);
    return seq_[kSeqClockingMode] & kSeqScreenOff;
}

uint8_t VgaCard::ReadStatus() {
    Clock& c = m_.clock();
    uint64_t now = c.NowNs();
    Sync(now);
    bool retrace = InRetrace(now);
    // Under the real clock a program that polls for the bit to change sleeps until it does;
    // woken, it finds the change it waited for, even when the sleep ran past a retrace's end.
    uint64_t change = retrace ? now - now % periodNs_ + retraceNs_ : NextRetraceNs(now);
    if (statusPoll_.Answer(m_, retrace, now, change, !retrace) != uint32_t(retrace)) {
        now = c.NowNs();
        // Retraces may have passed during the sleep, so the picture is brought up to date before
        // the new bit is reported.
        Sync(now);
        retrace = !retrace;
    }
    if (retrace) return kStatusRetrace | kStatusDisplayOff;
    // Under the stepped clock the poller that found no retrace spins until the next one.
    if (c.Mode() == ClockMode::stepped) c.Advance(NextRetraceNs(now) - now);
    return 0;
}

void VgaCard::Sync(uint64_t nowNs) {
    uint64_t frame = nowNs / periodNs_;
    // Most calls fall within a frame already claimed and leave here without taking the lock.
    if (frame <= lastFrame_.load()) return;
    HostDisplay* display = display_.load();
    Picture p;
    {
        // The retrace is claimed under the lock, so that no register change slips in between
        // the claim and the picture it takes.
        std::lock_guard<std::mutex> g(lock_);
        uint64_t last = lastFrame_.load();
        // Another thread may have claimed the frame between the first test and the lock. When
        // several frames have passed, as from 5 to 9, they are claimed together and give one
        // picture.
        if (frame <= last) return;
        lastFrame_.store(frame);
        if (scan_ == Scan::text) {
            // Text is announced once, as a picture without size or pixels, and not again until a
            // graphics frame has come between.
            if (textShown_) return;
            textShown_ = true;
            p.number = pictures_;
            p.timeNs = frame * periodNs_;
        } else {
            textShown_ = false;
            if (display) p = CaptureLocked(frame * periodNs_);
            // Graphics frames are counted even with no display attached, so picture numbers do not
            // depend on one.
            pictures_++;
        }
    }
    // The display is called after the lock is released, so it can call back into the card without
    // deadlock.
    if (display) display->ShowPicture(p);
}

Picture VgaCard::Capture() {
    uint64_t now = m_.clock().PeekNs();
    std::lock_guard<std::mutex> g(lock_);
    return CaptureLocked(now);
}

// The caller must hold lock_, since registers, palette and video memory are all read here.
Picture VgaCard::CaptureLocked(uint64_t nowNs) {
    Picture p;
    p.number = pictures_;
    p.timeNs = nowNs;
    if (scan_ == Scan::text) return p;
    p.width = mode_.width;
    p.height = static_cast<uint16_t>(chip_ ? chip_->VisibleRows(mode_, crtc_) : mode_.height);
    p.bpp = mode_.bpp;
    for (int i = 0; i < 256; i++) {
        // The pixel mask is applied while the palette is copied, so pixels can be looked up
        // directly later: with mask 0x0F, entry 0x1F takes the colour of entry 0x0F.
        const uint8_t* e = dac_[i & dacMask_];
        p.palette[i] = 0xFF000000u | Widen6(e[0]) << 16 | Widen6(e[1]) << 8 | Widen6(e[2]);
    }
    // A blanked picture keeps its size and palette but carries no pixels.
    if (seq_[kSeqClockingMode] & kSeqScreenOff) {
        p.blank = true;
        return p;
    }
    const uint32_t bytesPerPixel = (p.bpp + 7u) / 8u;
    const size_t rowBytes = size_t(p.width) * bytesPerPixel;
    p.pixels.assign(rowBytes * p.height, 0);
    if (scan_ == Scan::mode13) {
        // Mode 13h pixels come from the guest's low memory at the VGA window, not from the card's
        // own memory, and the copy stops at the window's size.
        std::memcpy(p.pixels.data(), m_.low() + kVgaWindow, std::min<size_t>(p.pixels.size(), kVgaWindowBytes));
        if (chip_) chip_->Compose(p, memory_.data(), memory_.size());
        return p;
    }
    // Rows follow the scan-line length from the display start; what lies past the end of video
    // memory shows black.
    uint64_t start = uint64_t(vbe_.startY) * vbe_.bytesPerLine + uint64_t(vbe_.startX) * bytesPerPixel;
    for (uint32_t y = 0; y < p.height; y++) {
        uint64_t from = start + uint64_t(y) * vbe_.bytesPerLine;
        if (from >= memory_.size()) break;
        // The last row may be cut off by the end of memory; the rest of it keeps the zeros from
        // assign.
        size_t n = static_cast<size_t>(std::min<uint64_t>(rowBytes, memory_.size() - from));
        std::memcpy(p.pixels.data() + y * rowBytes, memory_.data() + from, n);
    }
    if (chip_) chip_->Compose(p, memory_.data(), memory_.size());
    return p;
}

uint32_t VgaCard::PortIn(uint16_t port, unsigned) {
    // The status read comes before the lock because it calls Sync, which locks the same mutex.
    if (port == kInputStatus1) return ReadStatus();
    std::lock_guard<std::mutex> g(lock_);
    switch (port) {
        case kMiscRead: return misc_;
        case kMiscWrite: return 0x00;  // input status 0
        case kSeqIndex: return seqIndex_;
        // There are eight sequencer registers here, so higher index values wrap round onto them.
        case kSeqData: return seq_[seqIndex_ & 7];
        case kDacPixelMask: return dacMask_;
        case kDacReadIndex: return dacReading_ ? 0x03 : 0x00;
        case kDacWriteIndex: return dacWrite_;
        case kDacData: {
            uint8_t v = dac_[dacRead_][dacPart_];
            // Three reads return red, green and blue, then the index moves on, so a program can
            // read the whole palette after setting the index once.
            if (++dacPart_ == 3) {
                dacPart_ = 0;
                dacRead_++;
            }
            return v;
        }
        case kGcIndex: return gcIndex_;
        case kGcData: return gc_[gcIndex_];
        case kCrtcIndex: return crtcIndex_;
        case kCrtcData: return chip_ ? chip_->CrtcIn(crtcIndex_, crtc_) : crtc_[crtcIndex_];
        default: return 0xFF;
    }
}

void VgaCard::PortOut(uint16_t port, uint32_t value, unsigned) {
    uint8_t v = static_cast<uint8_t>(value);
    std::lock_guard<std::mutex> g(lock_);
    switch (port) {
        case kMiscWrite: misc_ = v; break;
        case kSeqIndex: seqIndex_ = v; break;
        case kSeqData: seq_[seqIndex_ & 7] = v; break;
        case kDacPixelMask: dacMask_ = v; break;
        case kDacReadIndex:
            dacRead_ = v;
            // Reads and writes share the colour counter, so setting either index starts again at
            // red and drops a half-finished entry.
            dacPart_ = 0;
            dacReading_ = true;
            break;
        case kDacWriteIndex:
            dacWrite_ = v;
            dacPart_ = 0;
            dacReading_ = false;
            break;
        case kDacData:
            // Colours are kept as six bits; CaptureLocked widens them to eight, so 63 becomes 255.
            dac_[dacWrite_][dacPart_] = v & 0x3F;
            if (++dacPart_ == 3) {
                dacPart_ = 0;
                dacWrite_++;
            }
            break;
        case kGcIndex: gcIndex_ = v; break;
        case kGcData: gc_[gcIndex_] = v; break;
        case kCrtcIndex: crtcIndex_ = v; break;
        case kCrtcData:
            // An attached chip decides what a CRTC write does and gets the whole register array to
            // change.
            if (chip_) chip_->CrtcOut(crtcIndex_, v, crtc_);
            else crtc_[crtcIndex_] = v;
            break;
        default: break;
    }
}

}  // namespace pc
