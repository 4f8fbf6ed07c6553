// The host file system under the DOS services: POSIX files and folders.
#pragma once
#include "platform/pc/hostif.h"

namespace host {

// Implements the host file interface on POSIX descriptors and paths. It has no fields: what is
// open lives in the descriptors, so the caller must keep the one Open returns and hand it to
// Close. Calls report a HostErr and give their values through reference parameters, except
// CurrentDir, which returns its text directly and falls back to the root.
class PosixFs : public pc::HostFs {
public:
    pc::HostErr Open(const std::string& path, bool write, bool read, bool create, int& fd) override;
    pc::HostErr Read(int fd, void* dst, uint32_t n, uint32_t& got) override;
    pc::HostErr Write(int fd, const void* src, uint32_t n, uint32_t& written) override;
    pc::HostErr Seek(int fd, int64_t offset, int whence, uint64_t& position) override;
    pc::HostErr Close(int fd) override;
    pc::HostErr Sync(int fd) override;
    pc::HostErr SyncDir(const std::string& dir) override;
    pc::HostErr GetTime(int fd, int64_t& mtimeSec) override;
    pc::HostErr SetTime(int fd, int64_t mtimeSec) override;
    pc::HostErr Rename(const std::string& from, const std::string& to) override;
    pc::HostErr Remove(const std::string& path) override;
    pc::HostErr MkDir(const std::string& path) override;
    pc::HostErr RmDir(const std::string& path) override;
    pc::HostErr Stat(const std::string& path, pc::HostEntry& e) override;
    pc::HostErr List(const std::string& dir, std::vector<pc::HostEntry>& out) override;
    std::string CurrentDir() override;
};

}  // namespace host
