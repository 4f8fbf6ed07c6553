/*
 * Installs a default-profile machine on the real clock, with a console that drops what is written
 * and never yields a key, and a file system whose current folder is QUORVEX_RES.
 */
#include "support/resmachine.h"

#include <memory>
#include <string>
#include <string_view>

#include "platform/host/posixfs.h"
#include "platform/pc/machine.h"

namespace testing_support {

namespace {

class QuietConsole : public pc::HostConsole {
public:
    void Write(std::string_view, uint8_t) override {}
    void ShowScreen(const uint16_t*, int, int) override {}
    int ReadKey() override { return -1; }
    bool Interactive() const override { return false; }
};

class ResFs : public host::PosixFs {
public:
    std::string CurrentDir() override { return QUORVEX_RES; }
};

}  // namespace

void InstallResMachine() {
    // Static because the machine gets plain pointers to both and goes on using them after this
    // function returns.
    static QuietConsole console;
    static ResFs fs;
    auto m = std::make_unique<pc::Machine>(pc::Profile::Default(), pc::ClockMode::real);
    m->AttachConsole(&console);
    m->AttachFs(&fs);
    m->SetProgram(std::string(QUORVEX_RES) + "/quorvex", {});
    pc::InstallMachine(std::move(m));
}

}  // namespace testing_support
