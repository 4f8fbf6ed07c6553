#include "game/shell/qvstart.h"

#include "engine/core/vedebug.h"
#include "engine/core/veplatform.h"
#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"
#include "engine/video/vevgadriver.h"
#include "game/shell/qvloadclock.h"
#include "game/shell/qvoutro.h"
#include "game/shell/qvsaves.h"
#include "platform/pc/dos.h"

namespace {
uint64_t gStartTicks = 0;
std::string gAssetFolder = "res";
}  // namespace

uint64_t ProgramStartTicks() { return gStartTicks; }
const std::string& AssetFolder() { return gAssetFolder; }
void SetAssetFolder(const std::string& folder) { gAssetFolder = folder; }

void StartMain(const std::string& name, const std::string& description) {
    (void)name;
    (void)description;
    // 1. Start time and the first mark.
    gStartTicks = BiosTicks();
    LoadMark("main block");
    LogSection("start");

    // 2. The save-file set.
    RegisterSaves();

    // 3-19: switch parser, settings files, switches, profile, traces.
    pc::DosTime t = pc::GetDosTime();
    SeedRandom(static_cast<uint32_t>(((t.hour * 60u + t.minute) * 60u + t.second) * 100u + t.hundredths));

    // 20.
    LoadMark("arguments");

    // 22. Banner and the platform line.
    Log(kStartBanner, llSection);
    Log("---------------------------", llSection);
    InfoF("platform: %s", {PlatformText()});

    // 23-36: machine check, video driver, sound card, font, resources, mode set, screen,
    // keyboard, speed check and mixer cores join here with their units.
}

void ExitProgram() {
    LogSection("exit");
    Text50Lines = false;
    if (VideoDriver()) VideoDriver()->SetTextMode();
    SetConsoleLogLevel(4);
    TimerReport();
    ShowOutro(JoinPath(AssetFolder(), "outro.bin"), PadLeft(kOutroStamp, 20));
    LogSinceFirstUnit("program ends");
}
