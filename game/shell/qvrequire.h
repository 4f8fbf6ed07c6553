// The requirement check: the machine the game was built for (an MMX processor with a
// time-stamp counter, 40 MB of free memory, a VESA card with a 320-wide hi-colour or
// true-colour mode and a linear frame buffer, a Sound Blaster 16), a table of what was found
// printed on the text screen, the refusal screen that ends the program with exit code 1, the
// ways past it (--force, --force-low-ram), advice for DOS emulators, the VESA probe, and the
// start-up speed check with its saved score.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct tCpuProbe;
struct tSoundProbe;

struct tVideoProbe {
    bool present = false;  // a VESA BIOS answered
    uint16_t version = 0;  // BCD, major in the high byte
    uint32_t memoryKB = 0;
    std::string oem;
    bool linear = false;
    bool s3Virge = false;
    uint16_t width = 0, height = 0, bits = 0;  // the best 320-wide mode; width 0: none
};

// The VESA BIOS, its modes and the PCI display adapter.
void ProbeVesa(tVideoProbe& probe);
// A 320-wide mode's score against the card's memory; 0: not a mode the game takes.
int32_t VesaModeScore(uint16_t width, uint16_t height, uint8_t bits, uint32_t memoryKB);

struct tCheck {
    std::string label;
    std::string value;   // what was found
    std::string detail;  // what is needed
    bool ok = false;
};
using tChecks = std::vector<tCheck>;

// The emulator the BIOS names: none, plain DOSBox, DOSBox Staging, DOSBox-X.
enum tEmulatorKind : uint8_t { ekNone = 0, ekDOSBox = 1, ekStaging = 2, ekDOSBoxX = 3 };
tEmulatorKind EmulatorKind();

// The rows, from what the probes found.
tCheck ProcessorCheck(const tCpuProbe& cpu, int32_t mhz);
tCheck MmxCheck(const tCpuProbe& cpu, tEmulatorKind emulator);
tCheck MemoryCheck(uint64_t freeBytes, uint64_t totalBytes);
tCheck VideoCheck(const tVideoProbe& video);
tCheck SoundCheck(const tSoundProbe& sound, bool soundOff);
tCheck SpeedCheck(int32_t score, int32_t floor);

// The refusal screen's lines below the table, by emulator kind and what failed.
struct tAdviceLine {
    std::string text;
    bool white = false;
};
std::vector<tAdviceLine> RefusalAdvice(tEmulatorKind emulator, bool hasMmx, bool soundFailed);

// The title of the refusal screen ("QUORVEX" until the start procedure names the version) and
// where the check's lines go (nowhere until the log exists).
using tRequireLog = void (*)(const std::string& line);
void SetRequireTitle(const std::string& title);
void SetRequireLog(tRequireLog log);

// The full check: the table of processor (with mhz), MMX, memory, video and sound. A failed row
// refuses the machine unless force (or, for the memory row alone, forceLowRam); with force a
// failed sound row turns soundOff on. A refusal does not return.
void CheckMachine(bool force, bool forceLowRam, bool& soundOff, int32_t mhz);
// The last full check's table.
const tChecks& MachineChecks();
// The chosen mode could not be set: the video row fails with the card and the reason, and the
// machine is refused.
[[noreturn]] void RefuseVideo(const std::string& reason);

inline constexpr int32_t kSpeedFloor = 95;
// The machine text of the speed check: the mixer's, with the clock to the nearest 10 MHz.
std::string SpeedMachineText();
// The start-up speed check (by the speedcheck setting): the saved score or a new benchmark;
// under the floor the machine is refused unless --force.
// bench: the machine benchmark's score (RunMachineCheck unless a test gives its own).
using tSpeedBench = int32_t (*)();
void RunSpeedCheck(tSpeedBench bench = nullptr);

// Unit start of qvRequire: a processor without CPUID, an FPU, a time-stamp counter or MMX is
// refused at once unless an argument is exactly "--force".
void InitRequire();
