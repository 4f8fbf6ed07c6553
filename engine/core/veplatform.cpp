/*
 * Finds out whether the program runs on plain DOS, under Windows or in a DOS emulator, and
 * describes that in one line. DetectPlatform searches the BIOS area for emulator names, asks the
 * DOS and Windows interrupts for versions, and fills HostState. OnEmulator and PlatformText only
 * read HostState, so until DetectPlatform has run they report plain DOS.
 */
#include "engine/core/veplatform.h"

#include <vector>

#include "engine/core/veutils.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"
#include "platform/pc/ports.h"

tHostState HostState;

namespace {

constexpr uint16_t kIntegrationIndex = 0x28, kIntegrationData = 0x29, kIntegrationControl = 0x2A;
constexpr uint32_t kIntegrationSignature = 0xD05B0740u;

// The control write comes first and the register number must be sent before the data port is read,
// so the three port accesses have to stay in this order.
uint32_t IntegrationRegister(uint32_t reg) {
    pc::OutB(kIntegrationControl, 0);
    pc::OutD(kIntegrationIndex, reg);
    return pc::InD(kIntegrationData);
}

bool RomHolds(const std::vector<uint8_t>& rom, const std::string& text) {
    // Also keeps the loop simple: past this point at least one position is compared.
    if (rom.size() < text.size()) return false;
    for (size_t i = 0; i + text.size() <= rom.size(); i++)
        if (rom[i] == static_cast<uint8_t>(text[0]) && std::equal(text.begin(), text.end(), rom.begin() + static_cast<long>(i)))
            return true;
    return false;
}

}  // namespace

std::string HostKindName(tHostKind k) {
    static const char* kNames[] = {"DOS", "Windows", "DOSBox", "DOSBox-X", "js-dos"};
    // The bound check keeps a kind outside the enum from reading past the table; the names must
    // stay in enum order.
    return k <= hkJsDos ? kNames[k] : "DOS";
}

std::string VersionText(const tVersion& v) {
    // All zero means unknown. Otherwise 4, 10, 0 gives "4.10" and a revision of 3 adds ".03".
    if (v.major == 0 && v.minor == 0 && v.revision == 0) return "?";
    std::string s = std::to_string(v.major) + "." + IntToStr(v.minor, 2, '0');
    if (v.revision != 0) s += "." + IntToStr(v.revision, 2, '0');
    return s;
}

void DetectPlatform() {
    std::vector<uint8_t> rom(0x10000);
    pc::ReadLow(pc::kRomBase, rom.data(), rom.size());

    tVersion windows;
    pc::Regs r;
    r.setAx(0x1600);
    pc::RealModeInt(0x2F, r);
    uint8_t al = r.al();
    // The Windows check on INT 2Fh answers 01h or FFh for version 2, and 00h or 80h when
    // enhanced-mode Windows is not running. Other values are the major version, with the minor in
    // AH.
    if (al == 0x01 || al == 0xFF) windows = {2, 0, 0};
    else if (al != 0x00 && al != 0x80) windows = {al, r.ah(), 0};

    // The DOSBox-X integration device tells that emulator's version; one that answers with
    // neither a version nor a revision is the browser build.
    tVersion emulator;
    // Stays -1 unless the device answers with its signature, so a missing device is never taken
    // for a revision of 0.
    int32_t revision = -1;
    bool dosboxX = RomHolds(rom, "DOSBox-X");
    if (dosboxX && IntegrationRegister(0) == kIntegrationSignature) {
        revision = static_cast<int32_t>(IntegrationRegister(8) & 15);
        emulator = {static_cast<uint16_t>(IntegrationRegister(5)), static_cast<uint16_t>(IntegrationRegister(6)),
                    static_cast<uint16_t>(IntegrationRegister(7))};
    }
    bool noVersion = emulator.major == 0 && emulator.minor == 0 && emulator.revision == 0;
    // The longer name is tested first, since a ROM that holds "DOSBox-X" also holds "DOSBox".
    // Emulators come before Windows, so Windows running inside one is reported as the emulator.
    if (dosboxX) HostState.kind = revision == 0 && noVersion ? hkJsDos : hkDOSBoxX;
    else if (RomHolds(rom, "DOSBox")) HostState.kind = hkDOSBox;
    else if (windows.major) HostState.kind = hkWindows;
    else HostState.kind = hkDOS;

    pc::Regs t;
    t.setAx(0x3306);
    pc::RealModeInt(0x21, t);
    // Function 3306h gives the true DOS version; where it is not supported, the older function
    // 3000h below is used.
    if (t.al() != 0xFF && t.bl() != 0) {
        HostState.dosVersion = {t.bl(), t.bh(), 0};
    } else {
        pc::Regs v;
        v.setAx(0x3000);
        pc::RealModeInt(0x21, v);
        HostState.dosVersion = {v.al(), v.ah(), 0};
    }
    // Must follow the DOS query, because on plain DOS the host version is a copy of it. Plain
    // DOSBox gets all zeros, which PlatformText leaves out.
    switch (HostState.kind) {
        case hkDOS: HostState.hostVersion = HostState.dosVersion; break;
        case hkWindows: HostState.hostVersion = windows; break;
        default: HostState.hostVersion = emulator; break;
    }
}

bool BiosAreaHolds(const std::string& text) {
    std::vector<uint8_t> rom(0x10000);
    pc::ReadLow(pc::kRomBase, rom.data(), rom.size());
    return RomHolds(rom, text);
}

// Relies on the enum order: the emulators come last, from hkDOSBox on.
bool OnEmulator() { return HostState.kind >= hkDOSBox; }

std::string PlatformText() {
    const tHostState& h = HostState;
    std::string dos = VersionText(h.dosVersion);
    if (h.kind == hkDOS) return "DOS " + dos;
    if (h.kind == hkWindows) {
        const tVersion& v = h.hostVersion;
        std::string name;
        if (v.major == 4 && v.minor == 0) name = "Windows 95";
        else if (v.major == 4 && v.minor == 10) name = "Windows 98";
        else if (v.major == 4 && v.minor == 90) name = "Windows ME";
        else name = "Windows " + VersionText(v);
        return name + ", DOS " + dos;
    }
    std::string s = HostKindName(h.kind);
    if (VersionText(h.hostVersion) != "?") s += " " + VersionText(h.hostVersion);
    return s + ", DOS " + dos;
}
