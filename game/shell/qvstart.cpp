#include "game/shell/qvstart.h"

#include <cmath>
#include <memory>

#include "engine/core/veargs.h"
#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veharness.h"
#include "engine/core/veinfo.h"
#include "engine/core/veplatform.h"
#include "engine/core/vetimer.h"
#include "engine/core/vewatches.h"
#include "engine/core/veutils.h"
#include "engine/resources/veresources.h"
#include "engine/ui/vekeyboard.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesbdriver.h"
#include "engine/video/ves3driver.h"
#include "engine/video/vefont.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevgadriver.h"
#include "game/content/qvdrivers.h"
#include "game/content/qvmusic.h"
#include "game/content/qvresources.h"
#include "game/diag/qvnetguess.h"
#include "game/diag/qvracetimings.h"
#include "game/diag/qvsimulate.h"
#include "game/race/qvracerecord.h"
#include "game/race/qvracescore.h"
#include "game/race/qvracestandins.h"
#include "game/shell/qvconfigfile.h"
#include "game/content/qvpackage.h"
#include "game/frontend/qvtrackpanel.h"
#include "game/shell/qvloadclock.h"
#include "game/shell/qvoutro.h"
#include "game/shell/qvprofile.h"
#include "game/shell/qvrequire.h"
#include "game/shell/qvsaves.h"
#include "game/sound/qvdiskdrive.h"
#include "game/sound/qvmixerbench.h"
#include "game/diag/qvframetimes.h"
#include "game/diag/qvgamefeedback.h"
#include "game/race/qvrecordingloop.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "engine/video/veshowntrace.h"
#include "platform/pc/crt.h"
#include "platform/pc/dos.h"
#include "platform/pc/runtime.h"

tStartSwitches StartSwitches;

namespace {
uint64_t gStartTicks = 0;
constexpr uint32_t kLeastVideoMemory = 1048576;
constexpr uint32_t kSoundDumpBytes = 25165824;

using R = tSettingRow;

// The start procedure's own "Debug" switches, which it reads itself.
constexpr tSettingRow kStartDebugRows[] = {
    R::Section("Debug"),
    R::Flag("results-bench", "test: fixed podium over an autopilot race; needs --frames"),
    R::Int("frames", "test: --results-bench ends its race after this many frames", 0, 0, 10000000).DefaultHidden(),
    R::Text("menutrace", "buffer menu frame samples to this CSV at exit", "").DefaultHidden(),
    R::Flag("loadtimes", "the load timeline in the log once the title is up, the load so far at the disk latch, and the resource store's inventory once the menu has it all"),
    R::Text("pacetrace", "flips, fades, sounds and loads to this CSV at exit", "").DefaultHidden(),
    R::Text("showntrace", "what the monitor shows at every flip, sampled small, to this file as the run goes; reads video memory, so slow on a real card", "").Env("QVX_SHOWNTRACE").DefaultHidden(),
    R::Text("jitter", "each race frame's parts and getMems to this CSV at exit, the allocating stacks beside it as .stk; needs --frames", "").DefaultHidden(),
    R::Text("netguess", "test: a network joiner's guesses at the other cars, two CSVs a race, into this folder", "").Env("QVX_NETGUESS").DefaultHidden(),
    R::Int("keysbot", "test: an --net-ai racer steers and pedals all or nothing, as keys do, each held this many ticks at least; 0 off", 0, 0, 120).Env("QVX_KEYSBOT"),
    R::Text("frametimes", "each frame's ms and phase to a CSV at exit, frametim.csv unless =file; the last 65536 frames, in normal play too", "").DefaultHidden().Implicit("frametim.csv"),
};

}  // namespace

void DeclareStartSwitches(tArgParser& parser) {
    DeclareDisplaySwitches(parser);
    DeclareSettingRows(parser, kStartDebugRows);
}

namespace {

// The menu, pace and jitter traces need a headless run, which this game does not have.
void RefuseTrace(const std::string& value, const char* refusal) {
    if (!value.empty()) RaiseUserError(refusal);
}

// The asset folder's default font; without a usable one the engine's own default serves, and
// the log says why (a folder without assets is no fault: that line stays off the console).
void LoadStartFont() {
    std::string name = ResPath("fonts\\font");
    if (!FileExists(name + ".fnt")) {
        Info("font: " + name + ".fnt is missing; the engine's default font serves");
        return;
    }
    try {
        SetDefaultFont(LoadFont(name));
    } catch (const Exception& e) {
        Warn("font: " + e.Message() + "; the engine's default font serves");
    }
}

}  // namespace

uint64_t ProgramStartTicks() { return gStartTicks; }

void StartMain(const std::string& name, const std::string& description) {
    // The start time and the first mark.
    gStartTicks = BiosTicks();
    LoadMark("main block");
    LogSection("start");

    // The save-file set.
    RegisterSaves();

    // The one switch parser, with the help paged.
    auto parser = std::make_unique<tArgParser>(name, "", description, "");
    parser->helpPager = true;

    // The settings files, brought up to date, as the parser's settings sources.
    UpgradeSettingsFiles();
    MovePlayerKeys();
    AddSettingsSources(*parser);

    // Every unit's switches, section by section.
    DeclareGameSwitches(*parser);
    DeclareControlOptions(*parser);
    Harness().DeclareOptions(*parser);
    DeclareSimulateOptions(*parser);
    DeclareStartSwitches(*parser);

    // Parse; the help ends the program, as does a bad switch.
    std::string error = parser->ParseCommandLine();
    if (!error.empty()) RaiseUserError(error);
    if (parser->HelpAsked()) {
        parser->PrintHelp(parser->ShowAll());
        pc::Halt(0);
    }
    for (const std::string& warning : parser->Warnings()) Warn("settings: " + warning + ", skipped");

    // The settings record.
    ApplySettings(*parser, ReadSettings);

    // The package table and the tracks of its rounds. A start from a folder without the game's
    // assets says so first, whatever it was to run; an asset folder without the default table
    // (a headless simulation's) has no championship unless --package names one. Then the
    // profile from the save folder; an open profile names the player unless --name did.
    CheckAssetFolder(*parser);
    if (!QuorvexConfig.package.empty() || FileExists(ResPath("data\\package.dat"))) {
        // A damaged or incomplete table is the asset folder's to mend: one clear error line.
        try {
            SelectPackage();
        } catch (const tUserError&) {
            throw;
        } catch (const Exception& e) {
            throw tUserError(e.Message());
        }
        CollectRoundTracks();
    } else {
        Info("package: no package table in this asset folder, no championship");
    }
    RegisterProfileFile();
    RegisterPaintsFile();
    GameSaves().profile->path = SaveDir() + "profile.ini";
    ReadProfile();
    // A profile without records takes them from the player's high-score table.
    if (Profile().recordsPending)
        TakeRecordsFromScoreBoard(ProfileScoreTable(tHiScores(SaveDir(), "", QuorvexConfig.scoreSalt)));
    if (HasProfile() && !parser->IsGiven("name")) QuorvexConfig.name = PlayerName();

    // The headless simulation's switches.
    ReadSimulateOptions(*parser);

    // The display settings.
    ApplySettings(*parser, ReadDisplaySettings);

    // The harness.
    std::string complaint = Harness().ReadOptions(*parser);
    if (!complaint.empty()) RaiseUserError("Harness: " + complaint);

    // The control settings.
    LoadControlSettings(*parser);
    // --results-bench times the race-over overlay over an autopilot race of a local race for a
    // given number of frames; --title-replay "auto" means on.
    if (parser->GetFlag("results-bench")) {
        if (parser->GetInt("frames") <= 0 || !QuorvexConfig.net.empty())
            RaiseUserError("--results-bench needs --frames and a local race");
        StartSwitches.resultsBenchFrames = parser->GetInt("frames");
        QuorvexConfig.autopilot = true;
        QuorvexConfig.skipTitle = true;
    }
    if (QuorvexConfig.titleReplay == "auto" || !parser->IsGiven("title-replay")) QuorvexConfig.titleReplay = "on";

    // The load timeline and the traces.
    SetLoadTimesEnabled(parser->GetFlag("loadtimes"));
    RefuseTrace(parser->GetString("menutrace"), "--menutrace needs a headless run");
    RefuseTrace(parser->GetString("pacetrace"), "--pacetrace needs a headless run");
    StartSwitches.shownTraceFile = parser->GetString("showntrace");
    StartShownTrace(StartSwitches.shownTraceFile);
    StartSwitches.frameTimesFile = parser->GetString("frametimes");
    StartFrameTimes(StartSwitches.frameTimesFile);
    RefuseTrace(parser->GetString("jitter"), "--jitter needs a headless run with --frames");
    StartSwitches.netGuessFolder = parser->GetString("netguess");
    StartSwitches.keysBot = parser->GetInt("keysbot");
    SetKeysBotTicks(StartSwitches.keysBot);

    // A run straight into a race or a simulation needs the assets and its track now: a mistake
    // there is told before anything is drawn, with the settings file that made it.
    if (QuorvexConfig.skipTitle || IsSimulating()) CheckRaceAssets(*parser);

    // Nothing reads the parser from here on.
    parser.reset();
    pc::DosTime t = pc::GetDosTime();
    SeedRandom(static_cast<uint32_t>(((t.hour * 60u + t.minute) * 60u + t.second) * 100u + t.hundredths));

    LoadMark("arguments");

    // Debug watches follow --debug, and so do the log's echo and its screen.
    SetWatchesOn(QuorvexConfig.debug);
    if (QuorvexConfig.debug) StartDebugConsole();

    // The banner and the platform line.
    Log(kStartBanner, llSection);
    Log("---------------------------", llSection);
    InfoF("platform: %s", {PlatformText()});

    // The full machine check; a refusal ends the program here.
    SetRequireTitle(kRequireName);
    SetRequireLog([](const std::string& line) { Info(line); });
    CheckMachine(QuorvexConfig.force, QuorvexConfig.forceLowRam, Harness().noSound,
                 static_cast<int32_t>(std::lround(MachineInfo.clock)));

    // A headless simulation ends the program here.
    if (IsSimulating()) {
        RunSimulation();
        LogSinceFirstUnit("program ends");
        pc::Halt(0);
    }

    // The recording that --replay names is loaded now, so that a bad one ends the program before
    // the screen; the program then goes straight into watching it.
    if (!QuorvexConfig.replayFile.empty()) {
        LoadCommandLineRecording(QuorvexConfig.replayFile);
        QuorvexConfig.skipTitle = true;
    }

    StartVideo();

    LogMemory("Program start");

    StartSound();
    LoadMark("sound card");

    // The disk goes in while the start loads (the studio intro's splash is what it plays under).
    QuorvexConfig.splashForDiskSound = QuorvexConfig.splash;
    DiskInsert(QuorvexConfig.splashForDiskSound && !QuorvexConfig.skipTitle);
    LoadStartFont();
    LoadMark("font");
    LoadResources();
    LoadMark("loadResources");
    LoadUISounds();
    LoadMark("ui sounds");
    LogMemory("Resources loaded");
    PlayDiskReads();
    // The mode is set for what shows pictures: the front end's splash, or the race started into.
    SetGameMode();
    // The screen needs the mode: without one the start stays in text mode and makes none.
    if (!VideoDriver()->IsTextMode()) StartScreen();

    InitKeyboard(true);
    if (QuorvexConfig.debug) StartGameFeedback();
    LoadMark("screen, keyboard");

    RunSpeedCheck();
    LoadMark("speed check");
    ApplyMixerSetting(!QuorvexConfig.skipTitle);
    LoadMark("mixer cores");
}

void StartDebugConsole() {
    SetConsoleLogLevel(1);
    pc::crt::SetTextAttr(kDebugScreenAttr);
    pc::crt::ClrScr();
}

void StartSound() {
    if (Harness().noSound) {
        // The mixer is still fed, but muted, and the card is never opened.
        if (GlobalMixer()) GlobalMixer()->muted = true;
        return;
    }
    if (!QuorvexConfig.stereo) SetMonoOutput(true);
    uint8_t mode = 0;
    ParseLowLatency(QuorvexConfig.lowLatency, mode);
    SetLowLatencyMode(mode);
    InitSound();
    InfoF("low latency sound (%s): %s", {QuorvexConfig.lowLatency, LowLatencyOn() ? "on" : "off"});
    if (StartSwitches.soundDumpFile.empty() && !QuorvexConfig.soundTrace.empty()) {
        const std::string& t = QuorvexConfig.soundTrace;
        StartSwitches.soundDumpFile = t.substr(0, t.size() >= 4 ? t.size() - 4 : 0) + ".wav";
    }
    if (!StartSwitches.soundDumpFile.empty()) StartDmaDump(kSoundDumpBytes);
}

void SetGameMode() {
    PrepareUI();
    LoadMark("mode set");
}

void StartVideo() {
    LogIndent("[init] Video");
    InstallVideoDriver();
    LogUndent();
    LoadMark("video driver");
    if (VideoDriver()->VideoMemoryBytes() < kLeastVideoMemory) Error("Requires 1MB video card.");
}

void StartScreen() {
    Screen = tScreen::Create(*VideoDriver());
    Screen->windowMargin = 16;
    Screen->sparePercent = 100;
    ChooseRenderer();
    LoadMark("video set up");
}

void ExitProgram() {
    LogSection("exit");
    Text50Lines = false;
    if (VideoDriver()) VideoDriver()->SetTextMode();
    SaveShowFps();
    StopShownTrace();
    WriteFrameTimes();
    SetConsoleLogLevel(4);
    CloseKeyboard();
    if (!StartSwitches.soundDumpFile.empty()) WriteDmaDump(StartSwitches.soundDumpFile);
    StopDiskSounds();
    ReleaseResources();
    StopGameFeedback();
    Screen.reset();
    LogCanvasStats();
    TimerReport();
    LogRaceFrameReport();
    InfoF("exe %s", {ProgramFingerprint()});
    ReportRaceTimings();
    ShowOutro(ResPath("outro.bin"), PadLeft(kOutroStamp, 20));
    LogSinceFirstUnit("program ends");
}

void ReportOutOfMemoryAtExit(const tNoMemory& e) {
    std::string text = NotEnoughMemoryText(RefusalSubject(e), e.wanted, e.free);
    LogSection("exit");
    SetConsoleLogLevel(6);
    Info(text);
    if (tResourceStore* store = ResourceStore()) store->Report("resources at the exit");
    if (VideoDriver()) VideoDriver()->SetTextMode();
    pc::crt::WriteLn(text);
    pc::Halt(1);
}
