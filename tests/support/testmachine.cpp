/*
 * Lets tests run the game in two ways: inside the test process on a virtual PC, or as a child
 * program. In process, TestMachine installs a machine whose current folder is a ScratchFolder and
 * whose console writes land in a RecordingConsole, while log marks and ErrorOf pick up what the
 * engine reports. Child runs fork, set up folder, streams and environment, then exec: RunProgram
 * collects the output and waits, whereas StartProgram returns a pid for WaitProgram. The installed
 * machine is shared by the whole process, so the lifetimes of two TestMachines must not overlap.
 */
#include "testmachine.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"

namespace testing_support {

void RecordingConsole::Write(std::string_view t, uint8_t attr) {
    text += t;
    // One piece per call, never merged, so a test can tell which attribute a particular write
    // carried.
    pieces.emplace_back(std::string(t), attr);
}

void RecordingConsole::ShowScreen(const uint16_t*, int, int) {}

ScratchFolder::ScratchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable copy that ends in a zero byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    path_ = mkdtemp(buf.data());
}

ScratchFolder::~ScratchFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void ScratchFolder::Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(File(name)).parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the caller goes on. An existing file is replaced.
    std::ofstream(File(name), std::ios::binary) << bytes;
}

// A missing file reads as "", the same as an empty one; Exists tells them apart.
std::string ScratchFolder::Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ScratchFolder::Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

void LinkGameResources(const ScratchFolder& dir, const std::string& subfolder) {
    std::filesystem::path to(dir.File(subfolder));
    std::filesystem::create_directories(to);
    // The entries are links, so removing the scratch folder deletes the links and leaves the built
    // assets alone. A name already present in the subfolder makes create_symlink throw.
    for (const auto& e : std::filesystem::directory_iterator(QUORVEX_RES))
        if (e.path().filename() != "outro.bin") std::filesystem::create_symlink(e.path(), to / e.path().filename());
}

tLogMark::tLogMark() : first_(LogLineCount()) {}

std::string LogSince(uint32_t first) {
    uint32_t count = LogLineCount();
    std::string s;
    // Starts at the oldest line still in the ring when the mark is older than that: with 10 lines
    // more than the ring holds and first = 3, it starts at 10. A mark equal to the count gives "".
    for (uint32_t i = std::max(first, count > kLogRingLines ? count - kLogRingLines : 0); i < count; i++)
        s += LogRingText(i) + "\n";
    return s;
}

std::string tLogMark::Text() const { return LogSince(first_); }

// Engine exceptions are turned into text; exceptions of other types pass through to the test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

TestMachine::TestMachine(const pc::Profile& profile, pc::ClockMode clock) {
    auto m = std::make_unique<pc::Machine>(profile, clock);
    fs_ = std::make_unique<FolderFs>(folder.path());
    m->AttachConsole(&console);
    m->AttachFs(fs_.get());
    m->SetProgram(folder.File("quorvex"), {});
    // The plain pointer is taken before the move below gives the machine away; machine() relies on
    // it.
    machine_ = m.get();
    pc::InstallMachine(std::move(m));
    // The engine's time base starts with the machine, as in a program just started: a reading
    // of an earlier test's machine would count as a jump of its counter.
    InitUtils();
    SetClockRate(static_cast<double>(profile.cpu.clockHz));
}

// The body runs before the members are destroyed, so the machine is uninstalled while its console,
// file system and folder still exist.
TestMachine::~TestMachine() { pc::InstallMachine(nullptr); }

namespace {
// Reads until end of file or an error. End of file comes once no process holds the write end, so
// the caller must close its own copy first.
std::string Drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}
}  // namespace

// In the usual run the keys at 1, 6 and 7 are enough. If the splash outlasts 1, Esc at 6 ends it,
// Enter at 7 opens a screen, Esc at 9 goes back, Esc at 11 asks and Enter at 12 confirms.
std::string MenuQuitKeys() {
    return "1 esc down\n1.1 esc up\n6 esc down\n6.1 esc up\n7 enter down\n7.1 enter up\n"
           "9 esc down\n9.1 esc up\n11 esc down\n11.1 esc up\n12 enter down\n12.1 enter up\n";
}

std::map<std::string, std::string> MenuQuitEnv(const ScratchFolder& dir) {
    dir.Write("menu-keys.txt", MenuQuitKeys());
    return {{"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_KEYS", dir.File("menu-keys.txt")}};
}

RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        setenv("QUORVEX_HOST", "headless", 1);
        unsetenv("DISPLAY");
        unsetenv("QUORVEX_MACHINE");  // the default machine unless the run names another
        // Set after the defaults above, so the caller's values win over them.
        for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // No search of PATH: a relative exe is resolved from cwd, since the chdir has already
        // happened. A return from execv means failure, reported as 127; 126 stands for a folder
        // that could not be entered.
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    // Without these closes the parent would hold the write ends itself and Drain would never see
    // the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult r;
    // stderr is small; read stdout first, then stderr.
    r.out = Drain(outPipe[0]);
    r.err = Drain(errPipe[0]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its own code; death by a signal gives 1000 plus its number, so SIGKILL
    // (9) reads as 1009.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return r;
}

int StartProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                 const std::map<std::string, std::string>& env) {
    // The child opens these after its chdir, so cwd has to be an absolute path.
    std::string out = cwd + "/stdout.txt", err = cwd + "/stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int devnull = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devnull, 0);
        dup2(o, 1);
        dup2(e, 2);
        setenv("QUORVEX_HOST", "headless", 1);
        unsetenv("DISPLAY");
        for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int WaitProgram(int pid, double mostSeconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(mostSeconds);
    int status = 0;
    // WNOHANG returns 0 while the program still runs, so this polls every 50 ms until it ends or
    // the deadline passes. After a kill the blocking wait collects the process, and the result is
    // then normally 1009.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

}  // namespace testing_support
