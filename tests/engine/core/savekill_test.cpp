// The safe save under SIGKILL: a program saves the settings, the profile and a score table in
// a loop and is killed at random moments, again and again in one folder. Each new start must
// find every file with the content of the last save that finished or of the one that was cut,
// whole, and nothing the cut left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "support/testmachine.h"

using testing_support::ScratchFolder;

namespace {

struct Progress {
    int64_t done = -1;   // the last generation whose save returned
    int64_t begun = -1;  // the last generation whose save started
};

// Waits until the program has printed "ready" (its start-up loads are over); false after 10 s.
bool WaitReady(const ScratchFolder& dir) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (dir.Exists("stdout.txt") && dir.Read("stdout.txt").find("ready\n") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

}  // namespace

TEST(SafeSaveKill, EveryStartFindsTheOldOrTheNewContentWhole) {
    ScratchFolder dir;
    std::map<std::string, Progress> files = {{"config", {}}, {"profile", {}}, {"hiscores", {}}};
    std::mt19937 random(20261227);
    std::uniform_int_distribution<int> pause(0, 10000);  // microseconds of saving before the kill
    int64_t next = 0;
    int cutInsideASave = 0;
    const int kRuns = 205;
    for (int run = 0; run <= kRuns; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        // The last run's output must not pass for this one's before it has written any.
        std::remove(dir.File("stdout.txt").c_str());
        int pid = testing_support::StartProgram(QUORVEX_SAVELOOP, {std::to_string(next)}, dir.path());
        ASSERT_GT(pid, 0);
        bool ready = WaitReady(dir);
        if (ready && run < kRuns) std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(ready) << dir.Read("stderr.txt");
        ASSERT_TRUE(WIFSIGNALED(status)) << "the program ended by itself:\n" << dir.Read("stdout.txt");

        std::istringstream out(dir.Read("stdout.txt"));
        std::string word;
        bool cut = false;
        while (out >> word) {
            if (word == "found") {
                std::string label, whole;
                int found = 0;
                int64_t generation = 0;
                out >> label >> found >> generation >> whole;
                Progress& p = files[label];
                EXPECT_EQ(whole, "whole") << label;
                if (p.done < 0 && p.begun < 0) {
                    EXPECT_EQ(found, 1) << label;  // never saved yet: no file
                } else if (p.done < 0) {
                    // The first save was cut: no file, or that save whole.
                    EXPECT_TRUE(found == 1 || (found == 0 && generation == p.begun)) << label << " " << found;
                } else {
                    EXPECT_EQ(found, 0) << label << ": a saved file is lost";
                    EXPECT_TRUE(generation == p.done || generation == p.begun)
                        << label << " holds " << generation << ", not " << p.done << " or " << p.begun;
                }
                // What is on disk now is where the next run's saves start from.
                p.done = p.begun = found == 0 ? generation : -1;
            } else if (word == "clean") {
                out >> word;
                EXPECT_EQ(word, "yes") << "the cut left a sibling file behind";
            } else if (word == "begin" || word == "done") {
                std::string label;
                int64_t generation = 0;
                out >> label >> generation;
                Progress& p = files[label];
                (word == "begin" ? p.begun : p.done) = generation;
                next = std::max(next, generation + 1);
            }
        }
        for (const auto& [label, p] : files)
            if (p.begun != p.done) cut = true;
        if (cut) cutInsideASave++;
        if (HasFailure()) break;
    }
    // The kills must have fallen inside saves often enough to mean something.
    RecordProperty("cutInsideASave", cutInsideASave);
    EXPECT_GE(cutInsideASave, 20);
}
