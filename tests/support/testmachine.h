// Test fixtures: an in-process virtual PC with a manual clock, a console that records what the
// program writes, and a scratch folder as its current folder; and subprocess runs of the game.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/posixfs.h"
#include "platform/pc/machine.h"

namespace testing_support {

class RecordingConsole : public pc::HostConsole {
public:
    void Write(std::string_view text, uint8_t attr) override;
    void ShowScreen(const uint16_t* cells, int columns, int rows) override;
    int ReadKey() override { return -1; }
    bool Interactive() const override { return false; }
    std::string text;                 // everything written, attributes dropped
    std::vector<std::pair<std::string, uint8_t>> pieces;
};

// A fresh folder under the system's temporary folder, removed again at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;

private:
    std::string path_;
};

// The built asset folder's parts linked under the folder's subfolder (its "res" by default),
// all but the exit screen, so that a run starts and leaves with "Thanks for playing.".
void LinkGameResources(const ScratchFolder& dir, const std::string& subfolder = "res");

class FolderFs : public host::PosixFs {
public:
    explicit FolderFs(std::string dir) : dir_(std::move(dir)) {}
    std::string CurrentDir() override { return dir_; }

private:
    std::string dir_;
};

// Installs a machine for the test's lifetime (the manual clock unless told otherwise).
class TestMachine {
public:
    explicit TestMachine(const pc::Profile& profile = pc::Profile::Default(),
                         pc::ClockMode clock = pc::ClockMode::manual);
    ~TestMachine();
    pc::Machine& machine() { return *machine_; }
    // The scratch folder's file system (a fault-injecting one can wrap it and take its place).
    pc::HostFs& fs() { return *fs_; }
    RecordingConsole console;
    ScratchFolder folder;

private:
    std::unique_ptr<FolderFs> fs_;
    pc::Machine* machine_ = nullptr;
};

// The log lines from line first on that the ring still holds, one per line.
std::string LogSince(uint32_t first);

// The log lines written since a mark.
class tLogMark {
public:
    tLogMark();
    std::string Text() const;
    bool Has(const std::string& part) const { return Text().find(part) != std::string::npos; }

private:
    uint32_t first_;
};

// The message of the engine exception that f raises, or "" when it raises none.
std::string ErrorOf(const std::function<void()>& f);

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A key script that leaves the game from its menu once the splash is over: Esc during the splash
// ends it (before it, the key is dropped), Esc on the main menu asks and Enter answers yes; a
// run whose splash outlasted the first Esc takes the next one for it, so that its Enter opens the
// single-player screen, and the keys after go back and ask again.
std::string MenuQuitKeys();
// The environment of a run left from the menu that way (stepped clock, the script written to
// the folder as menu-keys.txt).
std::map<std::string, std::string> MenuQuitEnv(const ScratchFolder& dir);

// Runs a program with arguments in a folder, with extra environment variables; the run is
// headless, on the default machine, and its stdin is empty.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env = {});

// Starts a program in a folder and returns at once; its stdout and stderr go to files there
// ("stdout.txt", "stderr.txt"). For runs of several programs side by side.
int StartProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                 const std::map<std::string, std::string>& env = {});
// Waits for a started program, at most the given seconds (then it is killed): its exit code, or
// 1000 + the signal that ended it.
int WaitProgram(int pid, double mostSeconds);

}  // namespace testing_support
