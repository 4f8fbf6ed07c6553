// Planned file-system faults for tests.
#include "platform/pc/faultfs.h"

namespace pc {

namespace {
std::string LastPart(const std::string& path) {
    size_t cut = path.find_last_of('/');
    // With no slash the whole path is the name; "save/profile.new" gives "profile.new".
    return cut == std::string::npos ? path : path.substr(cut + 1);
}
}  // namespace

// names_ is kept, so files still open across a reset go on being logged by name.
void FaultFs::Reset() {
    shortWriteAt = shortReadAt = failRenameAt = failSyncAt = failCloseAt = 0;
    stopAfter = -1;
    stepLog_.clear();
    writes_ = reads_ = renames_ = syncs_ = closes_ = 0;
}

// Calls that change the disk ask here before they reach inner_. With stopAfter at 2, two steps are
// logged and pass and the third is refused. A refused step is not logged, so steps() stays at 2
// and the stop lasts until stopAfter changes or Reset runs.
bool FaultFs::Step(const std::string& what) {
    if (stopped()) return false;
    stepLog_.push_back(what);
    return true;
}

std::string FaultFs::NameOf(int fd) const {
    auto it = names_.find(fd);
    return it == names_.end() ? std::string("?") : it->second;
}

HostErr FaultFs::Open(const std::string& path, bool write, bool read, bool create, int& fd) {
    // The step is logged before the open, so it counts even when inner_ then fails; an open
    // without create is no step.
    if (create && !Step("create " + LastPart(path))) return HostErr::io;
    HostErr e = inner_.Open(path, write, read, create, fd);
    if (e == HostErr::ok) names_[fd] = LastPart(path);
    return e;
}

HostErr FaultFs::Read(int fd, void* dst, uint32_t n, uint32_t& got) {
    if (++reads_ == shortReadAt) n /= 2;
    return inner_.Read(fd, dst, n, got);
}

HostErr FaultFs::Write(int fd, const void* src, uint32_t n, uint32_t& written) {
    written = 0;
    if (!Step("write " + NameOf(fd))) return HostErr::io;
    // A 5-byte write stores 2 bytes and a 1-byte write none. The result is still inner_'s, so the
    // shortfall shows in written.
    if (++writes_ == shortWriteAt) n = n > 1 ? n / 2 : 0;
    return inner_.Write(fd, src, n, written);
}

HostErr FaultFs::Seek(int fd, int64_t offset, int whence, uint64_t& position) {
    return inner_.Seek(fd, offset, whence, position);
}

HostErr FaultFs::Close(int fd) {
    // The handle is always given back; a stopped machine or a planned fault reports failure.
    HostErr e = inner_.Close(fd);
    // A later open may get the same number, so the old name must go.
    names_.erase(fd);
    // The increment comes first, so closes after the stop are counted too.
    if (++closes_ == failCloseAt || stopped()) return HostErr::io;
    return e;
}

HostErr FaultFs::Sync(int fd) {
    if (!Step("sync " + NameOf(fd))) return HostErr::io;
    if (++syncs_ == failSyncAt) return HostErr::io;
    return inner_.Sync(fd);
}

HostErr FaultFs::SyncDir(const std::string& dir) {
    if (!Step("sync folder")) return HostErr::io;
    if (++syncs_ == failSyncAt) return HostErr::io;
    return inner_.SyncDir(dir);
}

HostErr FaultFs::GetTime(int fd, int64_t& mtimeSec) { return inner_.GetTime(fd, mtimeSec); }

HostErr FaultFs::SetTime(int fd, int64_t mtimeSec) {
    if (!Step("time " + NameOf(fd))) return HostErr::io;
    return inner_.SetTime(fd, mtimeSec);
}

HostErr FaultFs::Rename(const std::string& from, const std::string& to) {
    if (!Step("rename " + LastPart(from) + " " + LastPart(to))) return HostErr::io;
    // Step has already run, so a planned failure still leaves its line in the log.
    if (++renames_ == failRenameAt) return HostErr::accessDenied;
    return inner_.Rename(from, to);
}

HostErr FaultFs::Remove(const std::string& path) {
    if (!Step("remove " + LastPart(path))) return HostErr::io;
    return inner_.Remove(path);
}

HostErr FaultFs::MkDir(const std::string& path) {
    if (!Step("mkdir " + LastPart(path))) return HostErr::io;
    return inner_.MkDir(path);
}

HostErr FaultFs::RmDir(const std::string& path) {
    if (!Step("rmdir " + LastPart(path))) return HostErr::io;
    return inner_.RmDir(path);
}

}  // namespace pc
