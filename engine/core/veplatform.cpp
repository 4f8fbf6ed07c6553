#include "engine/core/veplatform.h"

#include <vector>

#include "engine/core/veutils.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"

tHostState HostState;

namespace {

bool RomHolds(const std::vector<uint8_t>& rom, const std::string& text) {
    if (rom.size() < text.size()) return false;
    for (size_t i = 0; i + text.size() <= rom.size(); i++)
        if (rom[i] == static_cast<uint8_t>(text[0]) && std::equal(text.begin(), text.end(), rom.begin() + static_cast<long>(i)))
            return true;
    return false;
}

}  // namespace

std::string HostKindName(tHostKind k) {
    static const char* kNames[] = {"DOS", "Windows", "DOSBox", "DOSBox-X", "js-dos"};
    return k <= hkJsDos ? kNames[k] : "DOS";
}

std::string VersionText(const tVersion& v) {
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
    if (al == 0x01 || al == 0xFF) windows = {2, 0, 0};
    else if (al != 0x00 && al != 0x80) windows = {al, r.ah(), 0};

    // The DOSBox-X integration device answers only inside that emulator; the virtual PC has
    // none, so an emulator found by its BIOS text reports no version.
    tVersion emulator;
    bool dosboxX = RomHolds(rom, "DOSBox-X");
    if (dosboxX) HostState.kind = hkDOSBoxX;
    else if (RomHolds(rom, "DOSBox")) HostState.kind = hkDOSBox;
    else if (windows.major) HostState.kind = hkWindows;
    else HostState.kind = hkDOS;

    pc::Regs t;
    t.setAx(0x3306);
    pc::RealModeInt(0x21, t);
    if (t.al() != 0xFF && t.bl() != 0) {
        HostState.dosVersion = {t.bl(), t.bh(), 0};
    } else {
        pc::Regs v;
        v.setAx(0x3000);
        pc::RealModeInt(0x21, v);
        HostState.dosVersion = {v.al(), v.ah(), 0};
    }
    switch (HostState.kind) {
        case hkDOS: HostState.hostVersion = HostState.dosVersion; break;
        case hkWindows: HostState.hostVersion = windows; break;
        default: HostState.hostVersion = emulator; break;
    }
}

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
