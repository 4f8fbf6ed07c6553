// A virtual PC for benchmarks whose current folder is the build's asset folder, its console
// silent; installed once per program.
#pragma once
#include <memory>
#include <string>

#include "platform/host/posixfs.h"
#include "platform/pc/machine.h"

namespace bench_support {

inline void InstallResMachine() {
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
    static QuietConsole console;
    static ResFs fs;
    auto m = std::make_unique<pc::Machine>(pc::Profile::Default(), pc::ClockMode::real);
    m->AttachConsole(&console);
    m->AttachFs(&fs);
    m->SetProgram(std::string(QUORVEX_RES) + "/quorvex", {});
    pc::InstallMachine(std::move(m));
}

}  // namespace bench_support
