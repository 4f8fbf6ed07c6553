// The description of one virtual PC: what processor, memory, BIOS, DOS and video card it offers.
// The default is the machine the game asks for; tests build others (the named cards below).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pc {

struct CpuProfile {
    bool hasCpuid = true;
    bool hasTsc = true;
    bool hasMmx = true;
    bool hasFpu = true;
    std::string vendor = "GenuineIntel";
    uint32_t family = 5, model = 4, stepping = 3;  // Pentium MMX
    uint64_t clockHz = 233000000;                  // time-stamp counter rate
    // Under the stepped clock: the machine time that passes between two looks of the program at
    // the time (a poll). A slower processor gets less done between them, so each costs more.
    // The real clock is the host's: there the processor is as fast as the host.
    uint64_t steppedPollNs = 1000;
};

// One mode of the card's list. Text modes have 4 bits per pixel and give columns and rows.
struct VideoMode {
    uint16_t number = 0;
    uint16_t width = 0, height = 0;
    uint8_t bpp = 0;
};

// The accelerator chip of an S3 card: which family, the ids it answers in its CRTC extension
// registers, and a fault for the tests of the drivers' bounded waits.
enum class S3Kind { none, trio, virge };
struct S3Profile {
    S3Kind chip = S3Kind::none;
    uint16_t chipId = 0;    // CRTC 2Dh (high byte) and 2Eh
    uint8_t revision = 0;   // CRTC 2Fh
    bool engineHangs = false;  // the 2D engine stays busy with a full queue for ever
};

// The display adapter: its video BIOS, memory and PCI identity.
struct VideoProfile {
    uint16_t vbeVersion = 0x0200;  // BCD; 0: a plain VGA BIOS without VBE
    uint32_t memoryBytes = 4u << 20;
    // The 64 KB block count the BIOS reports; unset: the real size.
    std::optional<uint16_t> reportedBlocks;
    std::string oemText = "Quorvex Virtual VGA";
    uint32_t physBase = 0xE0000000;  // where the frame buffer sits in the physical address space
    bool modeInfoHasPhysBase = true;  // VBE 2.0 mode information gives PhysBasePtr
    bool refusesLfb = false;          // 4F02h with the linear-frame-buffer bit fails
    std::vector<uint16_t> unsettableModes;  // listed, described, but 4F02h refuses them
    uint32_t scanLineAlignBytes = 1;  // scan-line lengths are rounded up to this
    uint16_t pciVendor = 0x5156, pciDevice = 0x0037;
    uint32_t refreshHz = 70;
    std::vector<VideoMode> modes = StandardModes();
    S3Profile s3;

    // Text modes 108h-10Ch, and 320x240, 320x200 and 640x480 at 15, 16, 24 and 32 bpp.
    static std::vector<VideoMode> StandardModes();
    // The test cards.
    static VideoProfile PlainVga();           // no VBE
    static VideoProfile Vbe12();              // VBE 1.2, no PhysBasePtr, no LFB bit
    static VideoProfile Only15Bit240();       // 320x240 only at 15 bpp
    static VideoProfile RefusesLfbBit();      // VBE 2.0 card that refuses bit 4000h
    static VideoProfile RoundsScanLines();    // scan lines rounded up to 256 bytes
    static VideoProfile S3Vbe12();            // VBE 1.2 card with an S3 adapter's PCI ids
    // S3 cards whose chips answer: a Trio64 with a VBE 1.2 BIOS, 2 MB and no 320 x 240 modes;
    // a ViRGE with a VBE 2.0 BIOS, 4 MB and no 320-wide true-colour modes at all.
    static VideoProfile S3Trio();
    static VideoProfile S3Virge();
    uint32_t ReportedBytes() const { return reportedBlocks ? *reportedBlocks * 65536u : memoryBytes; }
};

// The sound card: a Sound Blaster 16 (or an older DSP) at its base port with its IRQ line and
// DMA channels, as the BLASTER variable of the machine's start-up files describes it.
struct SoundProfile {
    bool present = true;
    uint16_t base = 0x220;
    uint8_t irq = 5;     // 2, 5, 7 or 10 (a card set to 2 raises the cascaded IRQ 9)
    uint8_t dma8 = 1;
    uint8_t dma16 = 5;   // 5, 6 or 7; 0: the card has no 16-bit channel
    uint8_t dspMajor = 4, dspMinor = 5;

    // The BLASTER text ("A220 I5 D1 H5 T6"); empty without a card.
    std::string BlasterText() const;
    // The test cards.
    static SoundProfile None();
    static SoundProfile OldDsp();      // a Sound Blaster Pro, DSP 3.02, no 16-bit channel
    static SoundProfile NoHighDma();   // DSP 4.05 whose mixer reports no 16-bit channel
    static SoundProfile Irq10Dma6();   // at 240h
    static SoundProfile Irq2Dma7();
};

// The PCI-to-ISA bridge at bus 0, device 7: a VIA VT82C586 by default (its DMA timing
// registers 41h and 45h are the ones the sound driver tunes).
struct IsaBridgeProfile {
    uint16_t vendor = 0x1106, device = 0x0586;
    uint8_t reg41 = 0x00, reg45 = 0x00;
    static IsaBridgeProfile Other() { return {0x8086, 0x7000, 0, 0}; }  // another maker's bridge
};

// What a DOS emulator adds to the machine: the integration device at ports 28h-2Ah that a
// DOSBox-X answers with its version, and the files of the built-in drive Z: (empty files,
// opened by name only). The BIOS text that names the emulator is the profile's romText.
struct EmulatorProfile {
    bool integrationDevice = false;
    uint16_t version[3] = {};  // major, minor, revision; all zero: the device reports none
    uint8_t revision = 0;      // the interface revision (register 8)
    std::vector<std::string> driveZ;  // names such as "MOUSECTL.COM"
};

struct Profile {
    CpuProfile cpu;
    uint32_t memoryBytes = 64u << 20;
    uint8_t dosMajor = 6, dosMinor = 22;
    uint8_t windowsMajor = 0, windowsMinor = 0;  // 0.0: no Windows DOS box
    bool virtualDma = true;  // the memory manager offers the virtual DMA services (INT 4Bh)
    std::string romText = "IBM COMPATIBLE PENTIUM BIOS (C) 1996";
    // BIOS text screen at power-on (mode 03h or a VESA text mode).
    uint16_t textMode = 3;
    uint16_t textColumns = 80;
    uint16_t textRows = 25;
    VideoProfile video;
    SoundProfile sound;
    IsaBridgeProfile isaBridge;
    // An IPX driver is loaded (its network is the host's, attached to the machine).
    bool ipx = true;
    // A game adapter at 201h (nothing is plugged into it until a host plugs a stick in), and a
    // mouse driver loaded at start-up (INT 33h).
    bool gamePort = true;
    bool mouseDriver = true;
    EmulatorProfile emulator;

    static Profile Default() { return Profile{}; }
    static Profile WithSound(const SoundProfile& s) {
        Profile p;
        p.sound = s;
        return p;
    }
    static Profile WithVideo(const VideoProfile& v) {
        Profile p;
        p.video = v;
        return p;
    }
    static Profile WithoutIpx() {
        Profile p;
        p.ipx = false;
        return p;
    }
    // The machines a host may be asked for by name (kNames lists them, the README tells what
    // each is); false for any other name.
    static bool Named(const std::string& name, Profile& out);
    static const char* const kNames;
};

}  // namespace pc
