/*
 * Decides whether this computer may run the game. Probes fill a video and a sound record once, row
 * builders turn those and the processor and memory figures into a table of checks, and a failed
 * row leads to a refusal screen that halts the program. The table, the probes and the log hook
 * live in one shared state, so a later refusal, for a video mode or a low speed score, adds to or
 * edits the rows of the earlier check and prints them again. InitRequire runs first, during the
 * unit starts; CheckMachine follows from the start procedure, and RunSpeedCheck comes last because
 * its benchmark needs the game's screen.
 */
#include "game/shell/qvrequire.h"

#include <cmath>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/veinfo.h"
#include "engine/core/vemachine.h"
#include "engine/core/veplatform.h"
#include "engine/core/veprobes.h"
#include "engine/core/vestream.h"
#include "engine/core/veutils.h"
#include "engine/video/vevesadriver.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevgadriver.h"
#include "game/diag/qvbenchscreen.h"
#include "game/shell/qvconfigfile.h"
#include "game/sound/qvmixerbench.h"
#include "platform/pc/crt.h"
#include "platform/pc/dos.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"
#include "platform/pc/runtime.h"

namespace {

constexpr uint16_t kVbeControllerInfo = 0x4F00, kVbeOk = 0x004F;
constexpr uint32_t kVbeBlockBytes = 512;
// Bounds the copy of the card's name, in case the BIOS text has no closing zero within reach.
constexpr size_t kOemMax = 80;
// Bounds the walk through the mode list in the same way, should the end marker not turn up.
constexpr int kModeListMax = 128;
constexpr uint16_t kModeListEnd = 0xFFFF;
constexpr uint16_t kAttrSupported = 0x01, kAttrLinear = 0x80;
constexpr uint16_t kS3Vendor = 0x5333;
constexpr uint16_t kVirgeDevices[] = {0x5631, 0x883D, 0x8A01, 0x8A10};
constexpr uint8_t kPciClassDisplay = 3;
constexpr uint64_t kLeastFreeBytes = 41943040;  // 40 MB
constexpr uint32_t kLeastVideoKB = 1024;

constexpr uint8_t kLightGreen = 10, kLightRed = 12, kLightGrey = 7, kYellow = 14, kWhite = 15;

// The state shared by the checks. probed keeps the hardware probes from running twice, and
// emulatorFound does the same for the emulator; checks is replaced by each CheckMachine call.
struct tRequireState {
    std::string title = "QUORVEX";
    tRequireLog log = nullptr;
    bool probed = false;
    tVideoProbe video;
    tSoundProbe sound;
    tChecks checks;
    bool emulatorFound = false;
    tEmulatorKind emulator = ekNone;
};
tRequireState gState;

std::string MegabytesText(uint64_t bytes) { return Format("%.1f MB", {double(bytes) / 1048576.0}); }

// Lines are dropped while no hook is set, which is the case for the early check in InitRequire.
void LogLine(const std::string& line) {
    if (gState.log) gState.log(line);
}

std::string RowLog(const tCheck& c) { return std::string("machine: ") + (c.ok ? "OK " : "NO ") + c.label + ": " + c.value; }

// The first PCI display device on buses 0 and 1: vendor in the low word, device in the high.
bool FindDisplayIds(uint32_t& ids) {
    for (uint8_t bus = 0; bus < 2; bus++)
        for (uint8_t device = 0; device < 32; device++) {
            uint32_t id = PciReadDword(bus, device, 0, 0);
            // All ones is what a PCI read gives when no device answers; zero is passed over as
            // well.
            if (id == 0xFFFFFFFFu || id == 0) continue;
            // The top byte of configuration register 8 is the device's base class.
            if ((PciReadDword(bus, device, 0, 8) >> 24) != kPciClassDisplay) continue;
            ids = id;
            return true;
        }
    return false;
}

// Takes a real-mode far pointer, segment in the high word and offset in the low, and copies up to
// the closing zero or the given limit, whichever comes first.
std::string FarText(uint32_t farPointer, size_t most) {
    std::string text;
    uint32_t at = pc::Linear(static_cast<uint16_t>(farPointer >> 16), static_cast<uint16_t>(farPointer));
    for (size_t i = 0; i < most; i++) {
        uint8_t c = pc::PeekB(at + static_cast<uint32_t>(i));
        if (c == 0) break;
        text += static_cast<char>(c);
    }
    return text;
}

void PrintRow(const tCheck& c) {
    pc::crt::Write("  ");
    pc::crt::TextColor(c.ok ? kLightGreen : kLightRed);
    pc::crt::Write(c.ok ? "OK" : "NO");
    pc::crt::TextColor(kLightGrey);
    pc::crt::WriteLn("  " + PadRight(c.label, 11) + c.value);
    if (!c.ok) {
        pc::crt::TextColor(kYellow);
        // The 17 spaces put the detail under the value: 2 of indent, 2 for OK or NO, 2 more, and a
        // label padded to 11. Change one of these and the other must follow.
        pc::crt::WriteLn(std::string(17, ' ') + c.detail);
        pc::crt::TextColor(kLightGrey);
    }
    LogLine(RowLog(c) + (c.ok ? "" : " -- " + c.detail));
}

// A label that is not in the table counts as not failed.
bool RowFailed(const char* label) {
    for (const tCheck& c : gState.checks)
        if (c.label == label && !c.ok) return true;
    return false;
}

// Prints through the text console, so the display must be in text mode by now; RunSpeedCheck
// switches back to it before calling this.
[[noreturn]] void ShowRefusal() {
    pc::crt::SetTextAttr(kLightGrey);
    pc::crt::ClrScr();
    pc::crt::WriteLn();
    pc::crt::TextColor(kWhite);
    pc::crt::WriteLn(gState.title);
    pc::crt::TextColor(kLightGrey);
    pc::crt::WriteLn();
    pc::crt::WriteLn("This game was built for one specific machine, the way a console game is,");
    pc::crt::WriteLn("and this computer does not match it.");
    pc::crt::WriteLn();
    for (const tCheck& c : gState.checks) PrintRow(c);
    pc::crt::WriteLn();
    for (const tAdviceLine& line : RefusalAdvice(EmulatorKind(), CpuProbe().hasMMX, RowFailed("Sound"))) {
        pc::crt::TextColor(line.white ? kWhite : kLightGrey);
        pc::crt::WriteLn(line.text);
    }
    pc::crt::TextColor(kLightGrey);
    LogLine("machine: refused");
    pc::Halt(1);
}

}  // namespace

// The height outweighs the depth: the poorest 240-line mode scores 1 + 4 = 5, the best 200-line
// mode 3. From 2048 KB up, 32 bits wins, so 320x240x32 gets 7 and 320x240x16 gets 6; below that
// the two change places.
int32_t VesaModeScore(uint16_t width, uint16_t height, uint8_t bits, uint32_t memoryKB) {
    if (width != 320) return 0;
    int32_t score = 0;
    switch (bits) {
        case 15: score = 1; break;
        case 16: score = memoryKB >= 2048 ? 2 : 3; break;
        case 24: score = 1; break;
        case 32: score = memoryKB >= 2048 ? 3 : 2; break;
        default: return 0;
    }
    if (height == 240) return score + 4;
    if (height == 200) return score;
    return 0;
}

void ProbeVesa(tVideoProbe& p) {
    p = tVideoProbe{};
    pc::dpmi::DosBlock block;
    // Without a block in DOS memory the BIOS has nowhere to write, and the record stays at its
    // reset state, not present.
    if (!pc::dpmi::AllocDosMemory(kVbeBlockBytes, block)) return;
    // The "VBE2" signature on entry asks the BIOS for the longer VBE 2.0 block; on success it is
    // overwritten with "VESA", which is tested below.
    uint8_t b[kVbeBlockBytes] = {'V', 'B', 'E', '2'};
    pc::dpmi::WriteSel(block.selector, 0, b, kVbeBlockBytes);
    pc::Regs r;
    r.setAx(kVbeControllerInfo);
    r.es = block.segment;
    r.edi = 0;
    pc::RealModeInt(0x10, r);
    pc::dpmi::ReadSel(block.selector, 0, b, kVbeBlockBytes);
    if (r.ax() != kVbeOk || std::memcmp(b, "VESA", 4) != 0) {
        pc::dpmi::FreeDosMemory(block.selector);
        return;
    }
    p.present = true;
    p.version = LoadLE16(b + 4);
    // The BIOS counts video memory in units of 64 KB, so a count of 32 gives 2048 KB.
    p.memoryKB = uint32_t(LoadLE16(b + 18)) * 64;
    p.oem = FarText(LoadLE32(b + 6), kOemMax);
    uint8_t list[kModeListMax * 2];
    uint32_t listAt = LoadLE32(b + 14);
    // Both the name and the mode list are fetched through far pointers that may lead into the
    // block itself, so they are copied before the block is freed.
    pc::ReadLow(pc::Linear(static_cast<uint16_t>(listAt >> 16), static_cast<uint16_t>(listAt)), list, sizeof list);

    uint32_t ids = 0;
    bool pciDisplay = FindDisplayIds(ids);
    if (pciDisplay && (ids & 0xFFFF) == kS3Vendor)
        for (uint16_t d : kVirgeDevices) p.s3Virge = p.s3Virge || (ids >> 16) == d;

    bool has640x480x8 = false, linear640x480x8 = false;
    int32_t best = 0;
    for (int i = 0; i < kModeListMax; i++) {
        uint16_t mode = LoadLE16(list + i * 2);
        if (mode == kModeListEnd) break;
        tVbeModeInfo mi;
        if (!ReadVbeModeInfo(mode, mi) || !(mi.attributes & kAttrSupported)) continue;
        // Skips modes whose picture does not fit in video memory: 640x480 at 16 bits takes 614400
        // bytes. The 64-bit product cannot overflow with these 16-bit sizes.
        if (uint64_t(mi.xResolution) * mi.yResolution * mi.bitsPerPixel / 8 > uint64_t(p.memoryKB) * 1024) continue;
        if (mi.xResolution == 640 && mi.yResolution == 480 && mi.bitsPerPixel == 8) {
            has640x480x8 = true;
            linear640x480x8 = linear640x480x8 || (mi.attributes & kAttrLinear);
        }
        int32_t score = VesaModeScore(mi.xResolution, mi.yResolution, mi.bitsPerPixel, p.memoryKB);
        if (score == 0) continue;
        if (mi.attributes & kAttrLinear) p.linear = true;
        // Strictly greater, so of two modes with equal scores the one listed first stays.
        if (score > best) {
            best = score;
            p.width = mi.xResolution;
            p.height = mi.yResolution;
            p.bits = mi.bitsPerPixel;
        }
    }
    pc::dpmi::FreeDosMemory(block.selector);
    // A BIOS older than VBE 2.0 has no way to report a linear frame buffer, so a PCI display
    // adapter is taken to have one.
    if (pciDisplay && p.version < 0x0200) p.linear = true;
    // The ViRGE's streams processor shows 320 x 240 over its 640 x 480 x 8 mode, from a surface
    // in that mode's linear frame buffer: the card is as linear as that mode.
    if (p.s3Virge && has640x480x8 && p.height != 240) {
        p.width = 320;
        p.height = 240;
        // The same 2048 KB limit as in VesaModeScore, so the depth picked here agrees with the
        // scores.
        p.bits = p.memoryKB >= 2048 ? 32 : 16;
        p.linear = p.linear || linear640x480x8;
    }
}

tEmulatorKind EmulatorKind() {
    if (gState.emulatorFound) return gState.emulator;
    gState.emulatorFound = true;
    // The longer name has to be looked for first, since a BIOS area holding "DOSBox-X" also holds
    // "DOSBox".
    if (BiosAreaHolds("DOSBox-X")) {
        gState.emulator = ekDOSBoxX;
    } else if (!BiosAreaHolds("DOSBox")) {
        gState.emulator = ekNone;
    } else {
        pc::dos::Handle h = 0;
        // Staging and plain DOSBox share a BIOS name, so they are told apart by whether this file
        // opens on the emulator's Z: drive.
        bool staging = pc::dos::Open("Z:\\MOUSECTL.COM", pc::dos::openRead, h) == pc::dos::errNone;
        if (staging) pc::dos::Close(h);
        gState.emulator = staging ? ekStaging : ekDOSBox;
    }
    return gState.emulator;
}

// Missing MMX does not fail this row; it has a row of its own. A clock of zero or less is left out
// of the text.
tCheck ProcessorCheck(const tCpuProbe& cpu, int32_t mhz) {
    tCheck c{"Processor", cpu.name, "needs a Pentium MMX or later", cpu.hasCPUID && cpu.hasTSC && cpu.hasFPU};
    if (mhz > 0) c.value += ", " + IntToStr(mhz) + " MHz";
    if (!cpu.hasFPU) c.value += ", no FPU";
    return c;
}

tCheck MmxCheck(const tCpuProbe& cpu, tEmulatorKind emulator) {
    return {"MMX", cpu.hasMMX ? "yes" : "no",
            emulator == ekNone ? "needs MMX: DOSBox Staging (cputype=pentium_mmx) or DOSBox-X" : "needs MMX: see below",
            cpu.hasMMX};
}

// Free memory alone decides the row, and exactly 40 MB passes; the total is just shown.
tCheck MemoryCheck(uint64_t freeBytes, uint64_t totalBytes) {
    return {"Memory", MegabytesText(freeBytes) + " free of " + MegabytesText(totalBytes),
            "needs 64 MB of RAM, with 40 MB of it free", freeBytes >= kLeastFreeBytes};
}

// Names the first shortcoming found, in the order BIOS, memory, mode, linear buffer, and passes
// when none of them applies. Megabytes are rounded down, so a 512 KB card reads "0 MB".
tCheck VideoCheck(const tVideoProbe& v) {
    tCheck c{"Video", "", "needs a video card with VESA hi-colour or true-colour modes", false};
    if (!v.present) {
        c.value = "no VESA BIOS (a plain VGA card)";
        return c;
    }
    c.value = (v.oem.empty() ? std::string("VESA card") : v.oem) + ", " + IntToStr(v.memoryKB / 1024) + " MB";
    if (v.memoryKB < kLeastVideoKB) c.value += ", under 1 MB of video memory";
    else if (v.width == 0) c.value += ", no 320-wide mode in 15 to 32 bits";
    else if (!v.linear) c.value += ", no linear framebuffer";
    else {
        c.value += ": " + IntToStr(v.width) + "x" + IntToStr(v.height) + " at " + IntToStr(v.bits) + " bits";
        c.ok = true;
    }
    return c;
}

tCheck SoundCheck(const tSoundProbe& s, bool soundOff) {
    // With sound turned off the row passes whatever the probe found, so a machine without a card
    // is not refused for it.
    if (soundOff) return {"Sound", "off (--nosound)", "", true};
    tCheck c{"Sound", ProbeSoundBlaster(s), "needs a Sound Blaster 16 or compatible", false};
    if (s.found && s.dspMajor >= 4) {
        if (s.highDma != 0) c.value += ", IRQ " + IntToStr(s.irq) + ", DMA " + IntToStr(s.highDma);
        else c.value += ", no 16-bit DMA channel";
    }
    // DSP version 4 is the Sound Blaster 16's; a card that lacks a 16-bit DMA channel still fails.
    c.ok = s.found && s.dspMajor >= 4 && s.highDma != 0;
    return c;
}

// Built as a failed row, since RunSpeedCheck adds it just when the score is under the floor.
tCheck SpeedCheck(int32_t score, int32_t floor) {
    return {"Speed", "scores " + IntToStr(score),
            "needs a score of " + IntToStr(floor) + " (a Pentium MMX 200 scores 200)", false};
}

std::vector<tAdviceLine> RefusalAdvice(tEmulatorKind emulator, bool hasMmx, bool soundFailed) {
    std::vector<tAdviceLine> lines;
    switch (emulator) {
        case ekDOSBox: lines.push_back({"You seem to be using DOSBox, which has no MMX. Try DOSBox Staging with:"}); break;
        case ekStaging:
            lines.push_back({hasMmx ? "You seem to be using DOSBox Staging. Set it up with this config:"
                                    : "You seem to be using DOSBox Staging, with MMX off. Turn it on with:"});
            break;
        case ekDOSBoxX:
            lines.push_back({hasMmx ? "You seem to be using DOSBox-X. Set it up with this config:"
                                    : "You seem to be using DOSBox-X, with MMX off. Turn it on with:"});
            break;
        case ekNone: break;
    }
    if (emulator != ekNone) {
        // The setting for speed has a different name in DOSBox-X, hence the two versions of this
        // line.
        lines.push_back({emulator == ekDOSBoxX ? "  [cpu]     cputype=pentium_mmx   cycles=max"
                                               : "  [cpu]     cputype=pentium_mmx   cpu_cycles=max",
                         true});
        lines.push_back({"  [dosbox]  memsize=64", true});
    } else {
        lines.push_back({"Quorvex needs a Pentium MMX 166 or faster, 64 MB of RAM, a video"});
        lines.push_back({"card with VESA hi-colour or true-colour modes and a Sound Blaster 16 or compatible."});
    }
    lines.push_back({""});
    if (soundFailed) lines.push_back({"To play without sound:        QUORVEX --nosound"});
    lines.push_back({"To try anyway, unsupported:   QUORVEX --force   (skips every check; may crash)"});
    if (emulator == ekNone) {
        lines.push_back({""});
        lines.push_back({"Support for more hardware may come in a later version."});
    }
    return lines;
}

void SetRequireTitle(const std::string& title) { gState.title = title; }
void SetRequireLog(tRequireLog log) { gState.log = log; }

const tChecks& MachineChecks() { return gState.checks; }

void CheckMachine(bool force, bool forceLowRam, bool& soundOff, int32_t mhz) {
    bool soundWasOff = soundOff;
    if (!gState.probed) {
        gState.probed = true;
        ProbeVesa(gState.video);
        ProbeBlasterPorts(gState.sound);
    }
    const tCpuProbe& cpu = CpuProbe();
    gState.checks = {ProcessorCheck(cpu, mhz), MmxCheck(cpu, EmulatorKind()),
                     MemoryCheck(PhysicalFreeBytes(), PhysicalTotalBytes()), VideoCheck(gState.video),
                     SoundCheck(gState.sound, soundOff)};
    // Relies on Sound being the last row of the table. The caller's flag is changed, and
    // StartSound later reads it and leaves the card closed.
    if (force && !gState.checks.back().ok) soundOff = true;
    bool refuse = false;
    for (const tCheck& c : gState.checks)
        if (!c.ok && !(c.label == "Memory" && forceLowRam)) refuse = true;
    if (refuse && !force) ShowRefusal();
    for (const tCheck& c : gState.checks) LogLine(RowLog(c) + (c.ok ? "" : " -- going ahead (--force)"));
    if (!soundWasOff && soundOff) LogLine("machine: sound off, --force with a card the game cannot drive");
}

void RefuseVideo(const std::string& reason) {
    bool marked = false;
    for (tCheck& c : gState.checks)
        if (c.label == "Video") {
            c.ok = false;
            c.value = gState.video.oem + ": " + reason;
            marked = true;
        }
    // Covers a table without a Video row: VideoCheck supplies the label and the detail, and its
    // verdict is then overwritten.
    if (!marked) {
        tCheck c = VideoCheck(gState.video);
        c.ok = false;
        c.value = gState.video.oem + ": " + reason;
        gState.checks.push_back(c);
    }
    ShowRefusal();
}

// Rounding keeps the text steady between starts, so that a saved score is still recognised: clocks
// of 199.6 and 200.3 both give 200 MHz.
std::string SpeedMachineText() {
    int32_t mhz = static_cast<int32_t>(std::lround(MachineInfo.clock / 10.0) * 10);
    return MixerMachineText() + Format(", %d MHz", {mhz});
}

void RunSpeedCheck(tSpeedBench bench) {
    const std::string& mode = QuorvexConfig.speedCheck;
    // "auto" skips emulators and may reuse a saved score; a setting other than "auto" and "off"
    // measures afresh at each start.
    if (mode == "off" || (mode == "auto" && OnEmulator())) return;
    std::string machine = SpeedMachineText();
    // The benchmark draws on the game's screen; a start that stays in text mode has none.
    if (!bench && !Screen) {
        Info("speed check: no game screen to draw the benchmark on; not measured");
        return;
    }
    int32_t score = 0;
    if (mode == "auto" && QuorvexConfig.speedMachine == machine && QuorvexConfig.speedScore > 0) {
        score = QuorvexConfig.speedScore;
    } else {
        score = bench ? bench() : RunMachineCheck();
        // A score of zero or less counts as no measurement: nothing is saved and nobody is
        // refused.
        if (score <= 0) return;
        // Score and machine text are saved together, because the score is reused just while the
        // text still matches.
        WriteSettingLine({"speed-score", "speed-machine"}, {IntToStr(score), machine});
        QuorvexConfig.speedScore = score;
        QuorvexConfig.speedMachine = machine;
    }
    InfoF("speed check: score %d, floor %d, on %s", {score, kSpeedFloor, machine});
    if (score >= kSpeedFloor) return;
    if (QuorvexConfig.force) {
        Warn(Format("speed check: score %d, under the %d Quorvex needs: going ahead (--force)", {score, kSpeedFloor}));
        return;
    }
    if (VideoDriver()) VideoDriver()->SetTextMode();
    gState.checks.push_back(SpeedCheck(score, kSpeedFloor));
    ShowRefusal();
}

void InitRequire() {
    const tCpuProbe& cpu = CpuProbe();
    if (cpu.hasCPUID && cpu.hasFPU && cpu.hasTSC && cpu.hasMMX) return;
    for (int i = 1; i <= pc::ParamCount(); i++)
        if (pc::ParamStr(i) == "--force") return;
    bool soundOff = false;
    // Does not return here: one of the four features is missing, so the Processor or the MMX row
    // fails, and force is off.
    CheckMachine(false, false, soundOff, ProbeCpuMhz());
}
