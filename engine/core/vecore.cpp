#include "engine/core/vecore.h"

#include "engine/core/vedebug.h"
#include "platform/pc/cpu.h"

namespace {

tCoreTier gTier = ctMMX;

// Arithmetic right shifts of a byte and a word must keep the sign; some emulators get it wrong.
bool ShiftsKeepSign() {
    for (int i = 0; i < 100; i++) {
        // 0x2FEFD03 shifted into the top of a register (its top bits fall off), back down by 8,
        // then its low word by 8: 0xFFFEFFFD when both shifts keep the sign.
        volatile uint32_t top = 0x2FEFD03u << 8;
        uint32_t down = static_cast<uint32_t>(static_cast<int32_t>(top) >> 8);
        int16_t lowWord = static_cast<int16_t>(down & 0xFFFF);
        uint32_t word = (down & 0xFFFF0000u) | static_cast<uint16_t>(static_cast<int16_t>(lowWord >> 8));
        volatile uint8_t byteIn = 0xF0;
        uint8_t byteOut = static_cast<uint8_t>(static_cast<int8_t>(byteIn) >> 4);
        if (word != 0xFFFEFFFDu || byteOut != 0xFF) return false;
    }
    return true;
}

}  // namespace

tCoreTier CoreTier() { return gTier; }

std::string CoreTierName(tCoreTier t) {
    switch (t) {
        case ctRef: return "ref";
        case ctAsm: return "asm";
        case ctMMX: return "mmx";
    }
    return "?";
}

bool CoreTierAvailable(tCoreTier t) {
    if (t == ctMMX) return (pc::Cpuid(1).edx & pc::kCpuidEdxMmx) != 0;
    return true;
}

bool CommitFile(pc::dos::Handle h) { return pc::dos::Commit(h) == 0; }

// The virtual PC's memory never pages out: locking always succeeds.
bool LockCode(const void*, const void*) { return true; }
bool UnlockCode(const void*, const void*) { return true; }
bool LockData(const void*, uint32_t) { return true; }
bool UnlockData(const void*, uint32_t) { return true; }

void InitCore() {
    if (!ShiftsKeepSign())
        RaiseUserError(
            "this emulator gets the x86 SAR instruction wrong (a byte or word\r\n"
            "shifted right loses its sign), so the game would come out broken.\r\n"
            "In a web browser: switch JSPI off in the emulator's settings and reload.\r\n"
            "Otherwise try another emulator, such as DOSBox-X.");
    gTier = ctMMX;
    // Only --force gets a processor without MMX this far (the requirement check refuses it
    // first); the cores are bound at compile time and run on, so this is a warning.
    if (!pc::CpuidSupported() || !CoreTierAvailable(ctMMX)) Warn("this program needs an MMX processor");
    bool found = false;
    std::string cores = LowerCase(pc::GetEnv("CORES", &found));
    if (found) {
        if (cores != "ref" && cores != "asm" && cores != "mmx") ErrorF("CORES=%s: want ref, asm or mmx", {cores});
        if (cores != CoreTierName(gTier))
            Warn("CORES=" + cores + " ignored: this build binds its cores to " + CoreTierName(gTier) +
                 " at compile time");
    }
    InfoF("core: %s, static", {CoreTierName(gTier)});
}
