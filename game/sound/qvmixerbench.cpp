/*
 * Settles which mixer core plays, from a named core, a kept timing or a fresh one.
 * ApplyMixerSetting passes the settings to ChooseMixerCore; a true answer means no core was set
 * and BenchMixerCores has still to run, at once or, when a splash follows, later. The result is
 * stored with MixerMachineText, which must match exactly at the next start to count.
 */
#include "game/sound/qvmixerbench.h"

#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/veplatform.h"
#include "engine/core/veutils.h"
#include "engine/sound/vemixer.h"
#include "game/shell/qvconfigfile.h"
#include "platform/pc/cpu.h"

namespace {

std::string ProcessorText() {
    if (!pc::CpuidSupported()) return "a processor without CPUID";
    // Leaf 0 gives the vendor's twelve letters in the order EBX, EDX, ECX; the thirteenth byte
    // stays zero to end the string. In leaf 1 an EAX of 0x543 reads as family 5, model 4.
    pc::CpuidRegs v = pc::Cpuid(0), f = pc::Cpuid(1);
    char vendor[13] = {};
    std::memcpy(vendor, &v.ebx, 4);
    std::memcpy(vendor + 4, &v.edx, 4);
    std::memcpy(vendor + 8, &v.ecx, 4);
    return Format("%s family %d model %d", {std::string(vendor), int32_t((f.eax >> 8) & 15), int32_t((f.eax >> 4) & 15)});
}

void LogChoice(const std::string& mixer) {
    InfoF("mixer cores: %s (--mixer=%s on %s)", {MixerUsesMmx() ? "mmx" : "486", mixer, MixerMachineText()});
}

}  // namespace

std::string MixerMachineText() { return PlatformText() + ", " + ProcessorText(); }

bool ChooseMixerCore(const std::string& mixer, const std::string& timed, const std::string& machine) {
    if (mixer == "486" || mixer == "mmx") {
        SetMixerMmx(mixer == "mmx");
        LogChoice(mixer);
        return false;
    }
    // Any other setting lands here, as auto does.
    if (machine == MixerMachineText() && (timed == "mmx" || timed == "486")) {
        SetMixerMmx(timed == "mmx");
        LogChoice(mixer);
        return false;
    }
    InfoF("mixer cores: timed under the splash (--mixer=%s on %s)", {mixer, MixerMachineText()});
    return true;
}

void BenchMixerCores() {
    uint64_t mmx = 0, plain = 0;
    if (!TimeMixerCores(mmx, plain)) {
        // Nothing is kept in this case, so the next start asks again.
        SetMixerMmx(false);
        Info("mixer timed: no MMX, the 486 core plays");
        return;
    }
    double ms = SecondsPerTick() * 1000.0;
    InfoF("mixer timed: mmx %.3f ms, 486 %.3f ms for 4 voices of 1024 frames, interrupts off",
          {double(mmx) * ms, double(plain) * ms});
    // A tie goes to the MMX core: the two give the same samples.
    bool useMmx = mmx <= plain;
    SetMixerMmx(useMmx);
    WriteSettingLine({"mixer-timed", "mixer-machine"}, {useMmx ? "mmx" : "486", MixerMachineText()});
}

void ApplyMixerSetting(bool splashFollows) {
    const tDisplaySettings& d = HandedSettings.display;
    if (ChooseMixerCore(d.mixer, d.mixerTimed, d.mixerMachine) && !splashFollows) BenchMixerCores();
}
