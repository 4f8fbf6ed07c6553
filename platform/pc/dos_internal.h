// DOS state of one machine: open handles and the path translator. Private to platform/pc.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/hostif.h"

namespace pc {

class Machine;

class Dos {
public:
    explicit Dos(Machine& m) : m_(m) {}
    static constexpr int kMaxHandles = 40;
    struct OpenFile {
        bool used = false;
        int fd = -1;
        bool canRead = false, canWrite = false;
        std::string hostPath;  // for the folder sync of a commit
        bool builtIn = false;  // an empty file of the emulator's drive Z:, no host file
    };
    std::array<OpenFile, kMaxHandles> files{};

    // Translate a DOS path to a host path. For an existing file or folder every component is
    // matched without regard to case; for a new one the last component keeps its spelling.
    // Returns errNone, errPathNotFound or errInvalidDrive.
    uint16_t Translate(const std::string& dosPath, std::string& hostPath, bool mustExist);
    // The last component may be missing (a create); its folder must exist.
    HostFs* fs() const;

private:
    Machine& m_;
};

uint16_t DosErrorOf(HostErr e, uint16_t notFound);

}  // namespace pc
