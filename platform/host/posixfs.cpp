/*
 * Carries out the DOS services' file calls with POSIX ones and turns errno into HostErr. An open
 * file is a plain descriptor, which Open gives out and the other calls take. Read and Write loop
 * until the whole count is done, the file ends or an error comes. File times cross this layer as
 * local wall-clock seconds, so GetTime, Stat and SetTime convert between them and the host's UTC.
 */
#include "platform/host/posixfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace host {

using pc::HostErr;

namespace {

// Several causes share one DOS-style result; an errno not listed becomes a general I/O error.
HostErr FromErrno(int e) {
    switch (e) {
        case ENOENT: return HostErr::notFound;
        case ENOTDIR: return HostErr::pathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ENOTEMPTY:
        case EBUSY: return HostErr::accessDenied;
        case EEXIST: return HostErr::exists;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return HostErr::noSpace;
        case EMFILE:
        case ENFILE: return HostErr::tooMany;
        default: return HostErr::io;
    }
}

int64_t LocalSec(time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    // The offset is the one in force at t, daylight saving included: at UTC+1, 1000 becomes 4600.
    return static_cast<int64_t>(t) + local.tm_gmtoff;
}

// Local wall-clock seconds back to the host's UTC seconds.
time_t UtcOfLocal(int64_t local) {
    // The offset depends on the UTC time being sought, so it is found in two passes. Take a clock
    // going from UTC+1 to UTC+2, and a local time half an hour before the change: read as UTC it
    // lies after the change and gets 7200. The second look, at the corrected time, finds 3600.
    time_t guess = static_cast<time_t>(local);
    std::tm lt{};
    localtime_r(&guess, &lt);
    time_t utc = static_cast<time_t>(local - lt.tm_gmtoff);
    localtime_r(&utc, &lt);
    return static_cast<time_t>(local - lt.tm_gmtoff);
}

}  // namespace

HostErr PosixFs::Open(const std::string& path, bool write, bool read, bool create, int& fd) {
    int flags = (write && read) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    // Creating also empties a file that is already there.
    if (create) flags |= O_CREAT | O_TRUNC;
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    return fd < 0 ? FromErrno(errno) : HostErr::ok;
}

HostErr PosixFs::Read(int fd, void* dst, uint32_t n, uint32_t& got) {
    got = 0;
    auto* p = static_cast<char*>(dst);
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return FromErrno(errno);
        }
        // End of file is no error: the caller sees ok with got below n. After an error, got still
        // counts the bytes read before it.
        if (r == 0) break;
        got += static_cast<uint32_t>(r);
    }
    return HostErr::ok;
}

HostErr PosixFs::Write(int fd, const void* src, uint32_t n, uint32_t& written) {
    written = 0;
    const auto* p = static_cast<const char*>(src);
    while (written < n) {
        ssize_t r = ::write(fd, p + written, n - written);
        if (r < 0) {
            // A signal that interrupts the call before any byte is moved is no failure, so the
            // same part is tried again.
            if (errno == EINTR) continue;
            return FromErrno(errno);
        }
        written += static_cast<uint32_t>(r);
    }
    return HostErr::ok;
}

HostErr PosixFs::Seek(int fd, int64_t offset, int whence, uint64_t& position) {
    // Any whence other than 0 or 1 counts from the end.
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
    if (r < 0) return FromErrno(errno);
    position = static_cast<uint64_t>(r);
    return HostErr::ok;
}

HostErr PosixFs::Close(int fd) { return ::close(fd) == 0 ? HostErr::ok : FromErrno(errno); }
HostErr PosixFs::Sync(int fd) { return ::fsync(fd) == 0 ? HostErr::ok : FromErrno(errno); }

// Syncing the folder itself makes new, renamed and removed names in it last, which syncing a file
// alone need not do.
HostErr PosixFs::SyncDir(const std::string& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    // The result is taken before close, which may change errno.
    HostErr e = ::fsync(fd) == 0 ? HostErr::ok : FromErrno(errno);
    ::close(fd);
    return e;
}

HostErr PosixFs::GetTime(int fd, int64_t& mtimeSec) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FromErrno(errno);
    mtimeSec = LocalSec(st.st_mtime);
    return HostErr::ok;
}

HostErr PosixFs::SetTime(int fd, int64_t mtimeSec) {
    // The first entry is the access time, which is left as it is.
    struct timespec times[2] = {{0, UTIME_OMIT}, {UtcOfLocal(mtimeSec), 0}};
    return ::futimens(fd, times) == 0 ? HostErr::ok : FromErrno(errno);
}

HostErr PosixFs::Rename(const std::string& from, const std::string& to) {
    // A plain POSIX rename would replace an existing target; this flag makes the kernel refuse it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return HostErr::ok;
    if (errno != EINVAL && errno != ENOSYS) return FromErrno(errno);
    // A file system without no-replace renames: look first.
    struct stat st {};
    // A symbolic link counts as existing even when its target is gone, which stat would miss.
    if (::lstat(to.c_str(), &st) == 0) return HostErr::exists;
    return std::rename(from.c_str(), to.c_str()) == 0 ? HostErr::ok : FromErrno(errno);
}

HostErr PosixFs::Remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? HostErr::ok : FromErrno(errno);
}

HostErr PosixFs::MkDir(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0 ? HostErr::ok : FromErrno(errno);
}

HostErr PosixFs::RmDir(const std::string& path) {
    return ::rmdir(path.c_str()) == 0 ? HostErr::ok : FromErrno(errno);
}

HostErr PosixFs::Stat(const std::string& path, pc::HostEntry& e) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FromErrno(errno);
    size_t cut = path.find_last_of('/');
    e.name = cut == std::string::npos ? path : path.substr(cut + 1);
    e.isDir = S_ISDIR(st.st_mode);
    e.size = static_cast<uint64_t>(st.st_size);
    e.mtimeSec = LocalSec(st.st_mtime);
    // Looks only at the owner's write bit, not at whether this process may write.
    e.readOnly = (st.st_mode & S_IWUSR) == 0;
    return HostErr::ok;
}

HostErr PosixFs::List(const std::string& dir, std::vector<pc::HostEntry>& out) {
    out.clear();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return FromErrno(errno);
    while (dirent* de = ::readdir(d)) {
        std::string name = de->d_name;
        if (name == "." || name == "..") continue;
        pc::HostEntry e;
        // An entry that cannot be examined, such as a link to nothing, is left out rather than
        // failing the whole listing.
        if (Stat(dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name, e) != HostErr::ok) continue;
        e.name = name;
        out.push_back(e);
    }
    ::closedir(d);
    return HostErr::ok;
}

std::string PosixFs::CurrentDir() {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return "/";
    return buf;
}

}  // namespace host
