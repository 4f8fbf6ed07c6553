// A host file system for tests that passes every call to another one and injects the faults a
// test plans: a short write, a short read, a failed rename, commit or close, and a stop after
// step k (a power cut: from then on every change fails and nothing more reaches the disk).
// Steps are the calls that change the disk, numbered from 1 in the order they are made: a
// create, a write, a file or folder sync, a rename, a remove, a folder made or removed, a file
// time set. The test builds it over the machine's file system and attaches it in its place.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/pc/hostif.h"

namespace pc {

class FaultFs : public HostFs {
public:
    explicit FaultFs(HostFs& inner) : inner_(inner) {}

    // The n-th call of its kind (counted from 1) fails; 0 never.
    int shortWriteAt = 0;  // stores half the bytes (at least one fewer) and reports that many
    int shortReadAt = 0;   // delivers half the bytes asked for
    int failRenameAt = 0;  // access denied, nothing renamed
    int failSyncAt = 0;    // an I/O error (file and folder syncs count together)
    int failCloseAt = 0;   // the handle is released, the close reports an I/O error
    // Steps after the k-th fail and change nothing; -1 never stops.
    int stopAfter = -1;

    // Clears the faults and the counters and forgets the steps.
    void Reset();
    int steps() const { return static_cast<int>(stepLog_.size()); }
    bool stopped() const { return stopAfter >= 0 && steps() >= stopAfter; }
    // One line per step taken, such as "write profile.new" or "rename profile.ini profile.old".
    const std::vector<std::string>& stepLog() const { return stepLog_; }

    HostErr Open(const std::string& path, bool write, bool read, bool create, int& fd) override;
    HostErr Read(int fd, void* dst, uint32_t n, uint32_t& got) override;
    HostErr Write(int fd, const void* src, uint32_t n, uint32_t& written) override;
    HostErr Seek(int fd, int64_t offset, int whence, uint64_t& position) override;
    HostErr Close(int fd) override;
    HostErr Sync(int fd) override;
    HostErr SyncDir(const std::string& dir) override;
    HostErr GetTime(int fd, int64_t& mtimeSec) override;
    HostErr SetTime(int fd, int64_t mtimeSec) override;
    HostErr Rename(const std::string& from, const std::string& to) override;
    HostErr Remove(const std::string& path) override;
    HostErr MkDir(const std::string& path) override;
    HostErr RmDir(const std::string& path) override;
    HostErr Stat(const std::string& path, HostEntry& e) override { return inner_.Stat(path, e); }
    HostErr List(const std::string& dir, std::vector<HostEntry>& out) override { return inner_.List(dir, out); }
    std::string CurrentDir() override { return inner_.CurrentDir(); }

private:
    // False when the machine has stopped; otherwise the step is logged.
    bool Step(const std::string& what);
    std::string NameOf(int fd) const;

    HostFs& inner_;
    std::vector<std::string> stepLog_;
    std::map<int, std::string> names_;
    int writes_ = 0, reads_ = 0, renames_ = 0, syncs_ = 0, closes_ = 0;
};

}  // namespace pc
