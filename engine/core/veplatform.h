// What the game runs on: plain DOS, a Windows DOS box or a DOS emulator, with versions, and the
// one-line host text that the log and the about page show.
#pragma once
#include <cstdint>
#include <string>

enum tHostKind : uint8_t { hkDOS = 0, hkWindows = 1, hkDOSBox = 2, hkDOSBoxX = 3, hkJsDos = 4 };

struct tVersion {
    uint16_t major = 0, minor = 0, revision = 0;
};

struct tHostState {
    tHostKind kind = hkDOS;
    tVersion hostVersion;
    tVersion dosVersion;
};

extern tHostState HostState;

void DetectPlatform();
std::string PlatformText();
std::string VersionText(const tVersion& v);
std::string HostKindName(tHostKind k);
// The 64 KB of the BIOS area at F000:0000 hold the text.
bool BiosAreaHolds(const std::string& text);
// The host is one of the emulators (DOSBox, DOSBox-X, js-dos).
bool OnEmulator();
