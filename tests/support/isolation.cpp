// Keeps the tests apart: each test must leave the program's shared objects as it found them
// (no machine installed, an empty garage, no video driver, screen or keyboard handler), and the
// settings records it changed are put back after it.
#include <gtest/gtest.h>

#include <string>

#include "engine/ui/vekeyboard.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevgadriver.h"
#include "game/content/qvgarage.h"
#include "game/shell/qvconfigfile.h"
#include "platform/pc/machine.h"

namespace {

// What a test left standing, in words ("" when nothing).
std::string LeftStanding() {
    std::string what;
    auto add = [&](bool left, const char* name) {
        if (left) what += std::string(what.empty() ? "" : ", ") + name;
    };
    add(pc::HaveMachine(), "a machine installed");
    add(!GarageCars().empty(), "the garage loaded");
    add(VideoDriver() != nullptr, "a video driver");
    add(Screen != nullptr, "a screen");
    add(KeyboardInstalled(), "the keyboard handler installed");
    return what;
}

class Isolation : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        before_ = LeftStanding();
        config_ = QuorvexConfig;
        handed_ = HandedSettings;
    }
    // Runs before the result printer, so that a failure here shows on the test's own line.
    void OnTestEnd(const testing::TestInfo&) override {
        QuorvexConfig = config_;
        HandedSettings = handed_;
        std::string after = LeftStanding();
        if (after != before_) ADD_FAILURE() << "the test left " << after << " behind for the tests after it";
    }

private:
    std::string before_;
    tQuorvexConfig config_;
    tHandedSettings handed_;
};

// Put in place before the tests run, ahead of the result printer.
struct tInstall {
    tInstall() {
        testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
        testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
        listeners.Append(new Isolation);
        if (printer) listeners.Append(printer);
    }
} gInstall;

}  // namespace
