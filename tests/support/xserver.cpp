/*
 * Starts programs for window tests and gathers what they print. BackgroundProgram forks and execs,
 * and two threads drain its output pipes until the program's end closes them; Wait reaps the
 * process, joins the threads and only then copies the text. RunCommand runs one such program under
 * a time limit, while XServer keeps Xvfb running and hands its display number to xdotool.
 */
#include "support/xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace testing_support {

namespace {

void ReadAll(int fd, std::string* into) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) into->append(buf, static_cast<size_t>(n));
    close(fd);
}

// Death by a signal gives 1000 plus its number, so SIGKILL shows as 1009, clear of real exit
// codes, which end at 255.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status); }

}  // namespace

BackgroundProgram::BackgroundProgram(const std::string& exe, const std::vector<std::string>& args,
                                     const std::string& cwd, const std::map<std::string, std::string>& env,
                                     const std::vector<std::string>& unset) {
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile: a stray copy of a
    // write end would hold back the end of file the readers wait for. The dup2 copies in the child
    // lose the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (const std::string& name : unset) unsetenv(name.c_str());
        // Set after the unset loop, so a name in both ends up with env's value.
        for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(exe.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop its own write ends, or the readers would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid_ < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return;
    }
    // One thread for each pipe, so a program that fills one of them is not blocked while the other
    // is being read.
    outReader_ = std::thread(ReadAll, outPipe[0], &out_);
    errReader_ = std::thread(ReadAll, errPipe[0], &err_);
}

BackgroundProgram::~BackgroundProgram() {
    RunResult ignored;
    if (pid_ > 0 && !reaped_) Wait(0, ignored);
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

bool BackgroundProgram::Wait(double seconds, RunResult& result) {
    if (pid_ <= 0) return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    bool ended = false;
    while (!reaped_) {
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            reaped_ = ended = true;
            break;
        }
        // Tested after waitpid, so even with seconds 0 a program that has already ended is reaped,
        // not killed.
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            reaped_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The threads append to out_ and err_ without a lock, so they must finish before the copies
    // below.
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    result.exitCode = ExitCodeOf(status);
    result.out = out_;
    result.err = err_;
    return ended;
}

RunResult RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    RunResult r;
    if (argv.empty()) return r;
    BackgroundProgram p(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), "", env);
    p.Wait(20, r);
    return r;
}

bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string file = dirs.substr(start, end - start) + "/" + name;
        if (access(file.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

XServer::XServer() {
    if (!OnPath("Xvfb")) {
        why_ = "Xvfb is not installed (apt-get install xvfb)";
        return;
    }
    // Xvfb picks a free display and writes its number into the pipe once it takes clients.
    int ready[2];
    // No close-on-exec flag here: Xvfb must inherit the write end whose number -displayfd names.
    if (pipe(ready) != 0) {
        why_ = "no pipe";
        return;
    }
    server_ = std::make_unique<BackgroundProgram>(
        "Xvfb", std::vector<std::string>{"-displayfd", std::to_string(ready[1]), "-screen", "0", "640x480x24", "-nolisten", "tcp"},
        "", std::map<std::string, std::string>{});
    // With this copy closed, an Xvfb that dies early gives end of file, and the loop below stops
    // without waiting out its 20 s.
    close(ready[1]);
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (poll(&p, 1, 200) <= 0) continue;
        char c;
        ssize_t n = read(ready[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    close(ready[0]);
    if (number.empty()) {
        why_ = "Xvfb did not come up";
        server_.reset();
        return;
    }
    display_ = ":" + number;
}

XServer::~XServer() { Kill(); }

bool XServer::Up(std::string& why) const {
    why = why_;
    return !display_.empty();
}

void XServer::Kill() {
    if (!server_) return;
    kill(server_->pid(), SIGTERM);
    RunResult ignored;
    // Wait turns to SIGKILL when SIGTERM has not ended the server within 10 s.
    server_->Wait(10, ignored);
    server_.reset();
}

std::string XServer::FindWindow(const std::string& name, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Searches at least once, even for seconds 0, and takes the first line of xdotool's list of
    // window ids.
    do {
        RunResult r = RunCommand({"xdotool", "search", "--name", name}, {{"DISPLAY", display_}});
        size_t end = r.out.find('\n');
        if (r.exitCode == 0 && end != std::string::npos && end > 0) return r.out.substr(0, end);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < until);
    return "";
}

}  // namespace testing_support
