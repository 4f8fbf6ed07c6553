// Window tests: an X server of the test's own (Xvfb on a free display), commands run against it
// (xdotool, a window manager), and programs run in the background while the test acts on them.
#pragma once
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/testmachine.h"

namespace testing_support {

// A program started in the background with the test's environment, less the variables named in
// unset, plus env; its output is gathered while it runs.
class BackgroundProgram {
public:
    BackgroundProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env, const std::vector<std::string>& unset = {});
    ~BackgroundProgram();  // ends the program when it still runs
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;
    pid_t pid() const { return pid_; }
    // Waits at most seconds for the end. False (the program killed, its exit code the signal's)
    // when it did not end in time.
    bool Wait(double seconds, RunResult& result);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string out_, err_;
    std::thread outReader_, errReader_;
};

// Runs a command to its end (at most 20 s) and gives its output and exit code.
RunResult RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

// Whether a program of that name is on the PATH.
bool OnPath(const std::string& name);

// Xvfb on a display of its own, ended with the object.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    // False with a reason when Xvfb is missing or did not come up.
    bool Up(std::string& why) const;
    const std::string& Display() const { return display_; }
    // Ends the server under its clients, as the end of an X session does.
    void Kill();
    // The first window whose name matches, waiting at most seconds for it; empty when none came.
    std::string FindWindow(const std::string& name, double seconds);

private:
    std::unique_ptr<BackgroundProgram> server_;
    std::string display_, why_;
};

}  // namespace testing_support
