// What the virtual PC needs from its host. Each service is a small interface with a headless
// implementation that really runs; the hosts (platform/host) provide them. No host types here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// Text console: what the program writes through the console, and the text screen at the end.
class HostConsole {
public:
    virtual ~HostConsole() = default;
    // Console text in one attribute (CP437 bytes; '\n' ends a line).
    virtual void Write(const std::string& text, uint8_t attr) = 0;
    // The text screen as the program leaves it (cells of character and attribute).
    virtual void ShowScreen(const uint16_t* cells, int columns, int rows) = 0;
    // One key for a prompt: its character, or -1 when no terminal can answer.
    virtual int ReadKey() = 0;
    virtual bool Interactive() const = 0;
};

enum class HostErr { ok, notFound, pathNotFound, accessDenied, exists, noSpace, tooMany, io };

struct HostEntry {
    std::string name;
    bool isDir = false;
    uint64_t size = 0;
    int64_t mtimeSec = 0;  // local wall-clock seconds since 1970
    bool readOnly = false;
};

// The host's file system, reached only by the DOS services.
class HostFs {
public:
    virtual ~HostFs() = default;
    // flags: read, write (create/truncate when create is set)
    virtual HostErr Open(const std::string& path, bool write, bool read, bool create, int& fd) = 0;
    virtual HostErr Read(int fd, void* dst, uint32_t n, uint32_t& got) = 0;
    virtual HostErr Write(int fd, const void* src, uint32_t n, uint32_t& written) = 0;
    virtual HostErr Seek(int fd, int64_t offset, int whence, uint64_t& position) = 0;
    virtual HostErr Close(int fd) = 0;
    // The file's data to the medium.
    virtual HostErr Sync(int fd) = 0;
    // A folder's entries to the medium (after a create, rename or remove in it).
    virtual HostErr SyncDir(const std::string& dir) = 0;
    // Modification time of an open file, local wall-clock seconds since 1970.
    virtual HostErr GetTime(int fd, int64_t& mtimeSec) = 0;
    virtual HostErr SetTime(int fd, int64_t mtimeSec) = 0;
    // Fails with exists when the target is there; never replaces it.
    virtual HostErr Rename(const std::string& from, const std::string& to) = 0;
    virtual HostErr Remove(const std::string& path) = 0;
    virtual HostErr MkDir(const std::string& path) = 0;
    virtual HostErr RmDir(const std::string& path) = 0;
    virtual HostErr Stat(const std::string& path, HostEntry& e) = 0;
    virtual HostErr List(const std::string& dir, std::vector<HostEntry>& out) = 0;
    virtual std::string CurrentDir() = 0;
};

// The process: its end.
class HostProcess {
public:
    virtual ~HostProcess() = default;
    [[noreturn]] virtual void Leave(int exitCode) = 0;
};

}  // namespace pc
