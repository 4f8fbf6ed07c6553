// File operations and the safe-save protocol.
#include "engine/core/vefilesystem.h"

#include <cstring>
#include <vector>

#include "engine/core/vecore.h"
#include "engine/core/vedebug.h"

namespace dos = pc::dos;

namespace {

// I/O timeline operation kinds of the file layer.
enum : int { ioOpen = 1, ioExists = 3, ioListing = 5 };

// Brackets one file operation as a timed operation of the I/O timeline, so that slow file work
// shows there and opens reach the live-load hook. The timeline's unit fills it in.
class tIOOp {
public:
    tIOOp(int /*kind*/, const std::string& /*name*/, int64_t /*size*/ = 0) {}
    ~tIOOp() {}
    tIOOp(const tIOOp&) = delete;
    tIOOp& operator=(const tIOOp&) = delete;
};

constexpr uint32_t kCopyBufferBytes = 32768;

// ---- MD5 (RFC 1321) ----

struct tMD5 {
    uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
    uint8_t block[64] = {};
    uint32_t waiting = 0;
    uint64_t total = 0;

    static uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

    void Transform(const uint8_t* p) {
        static const uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t m[16];
        for (int i = 0; i < 16; i++)
            m[i] = p[i * 4] | (p[i * 4 + 1] << 8) | (p[i * 4 + 2] << 16) | (uint32_t(p[i * 4 + 3]) << 24);
        uint32_t aa = a, bb = b, cc = c, dd = d;
        for (int i = 0; i < 64; i++) {
            uint32_t f;
            int g;
            if (i < 16) f = (bb & cc) | (~bb & dd), g = i;
            else if (i < 32) f = (dd & bb) | (~dd & cc), g = (5 * i + 1) & 15;
            else if (i < 48) f = bb ^ cc ^ dd, g = (3 * i + 5) & 15;
            else f = cc ^ (bb | ~dd), g = (7 * i) & 15;
            uint32_t t = dd;
            dd = cc;
            cc = bb;
            bb = bb + Rol(aa + f + k[i] + m[g], r[i]);
            aa = t;
        }
        a += aa, b += bb, c += cc, d += dd;
    }

    void Update(const uint8_t* p, uint32_t n) {
        total += n;
        while (n > 0) {
            uint32_t take = std::min<uint32_t>(64 - waiting, n);
            std::memcpy(block + waiting, p, take);
            waiting += take, p += take, n -= take;
            if (waiting == 64) {
                Transform(block);
                waiting = 0;
            }
        }
    }

    tMD5Digest Final() {
        uint64_t bits = total * 8;
        uint8_t pad[72] = {0x80};
        uint32_t padBytes = (waiting < 56 ? 56 : 120) - waiting;
        Update(pad, padBytes);
        uint8_t len[8];
        for (int i = 0; i < 8; i++) len[i] = static_cast<uint8_t>(bits >> (8 * i));
        Update(len, 8);
        tMD5Digest out{};
        uint32_t words[4] = {a, b, c, d};
        for (int i = 0; i < 16; i++) out[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
        return out;
    }
};

bool IsDrivePrefix(const std::string& p) {
    return (p.size() == 2 && p[1] == ':') || (p.size() == 3 && p[1] == ':' && p[2] == '\\');
}

[[noreturn]] void RaiseOpenError(const std::string& path, uint16_t e) {
    if (e == dos::errFileNotFound) throw tFileNotFoundError("File not found \"%s\"", {path});
    throw tIOError("Could not open file \"%s\", Error:%s", {path, IOErrorText(e)});
}

}  // namespace

// ---- the open file ----

tDosFile& tDosFile::operator=(tDosFile&& o) noexcept {
    if (this != &o) {
        Close();
        handle_ = o.handle_;
        open_ = o.open_;
        o.open_ = false;
    }
    return *this;
}

tDosFile::~tDosFile() { Close(); }

uint16_t tDosFile::Close() {
    if (!open_) return 0;
    open_ = false;
    return dos::Close(handle_);
}

// ---- predicates and small operations ----

bool FileExists(const std::string& path) {
    tIOOp op(ioExists, path);
    uint8_t attr = 0;
    return dos::GetAttributes(path, attr) == dos::errNone && !(attr & dos::attrDirectory);
}

bool DirectoryExists(const std::string& path) {
    tIOOp op(ioExists, path);
    std::string p = path;
    if (p.size() > 1 && p.back() == '\\' && !IsDrivePrefix(p)) p.pop_back();
    uint8_t attr = 0;
    return dos::GetAttributes(p, attr) == dos::errNone && (attr & dos::attrDirectory);
}

bool PathExists(const std::string& path) {
    uint8_t attr = 0;
    return dos::GetAttributes(path, attr) == dos::errNone;
}

int64_t FileSize(const std::string& path) {
    dos::FindData f;
    uint16_t e = dos::FindFirst(path, 0, f);
    dos::FindClose(f);
    return e == dos::errNone ? static_cast<int64_t>(f.size) : 0;
}

bool RenameFile(const std::string& from, const std::string& to) { return dos::Rename(from, to) == dos::errNone; }

bool EraseIfPresent(const std::string& path) {
    uint16_t e = dos::Erase(path);
    return e == dos::errNone || e == dos::errFileNotFound || e == dos::errPathNotFound;
}

void DeleteFileChecked(const std::string& path) {
    uint16_t e = dos::Erase(path);
    if (e != dos::errNone && e != dos::errFileNotFound && e != dos::errPathNotFound)
        throw Exception("Error [%d] deleting file %s.", {int32_t(e), path});
}

bool CreateEmptyFile(const std::string& path) {
    dos::Handle h = 0;
    if (dos::Create(path, h) != dos::errNone) return false;
    return dos::Close(h) == dos::errNone;
}

bool CopyFile(const std::string& source, const std::string& target) {
    std::string a, b;
    if (dos::TrueName(source, a) == dos::errNone && dos::TrueName(target, b) == dos::errNone &&
        LowerCase(a) == LowerCase(b))
        return true;
    dos::Handle in = 0, out = 0;
    if (dos::Open(source, dos::openRead, in) != dos::errNone) return false;
    tDosFile inFile(in);
    if (dos::Create(target, out) != dos::errNone) return false;
    tDosFile outFile(out);
    std::vector<uint8_t> buffer(kCopyBufferBytes);
    for (;;) {
        uint32_t got = 0, written = 0;
        if (dos::Read(in, buffer.data(), kCopyBufferBytes, got) != dos::errNone) return false;
        if (got == 0) break;
        if (dos::Write(out, buffer.data(), got, written) != dos::errNone || written != got) return false;
        if (got < kCopyBufferBytes) break;
    }
    uint16_t date = 0, time = 0;
    if (dos::GetFileDateTime(in, date, time) != dos::errNone) return false;
    if (dos::SetFileDateTime(out, date, time) != dos::errNone) return false;
    bool closedOut = outFile.Close() == dos::errNone;
    inFile.Close();
    return closedOut;
}

bool TryMakeFolder(const std::string& path) { return dos::MkDir(path) == dos::errNone; }

void ForceFolder(const std::string& path) {
    std::string prefix, part;
    bool first = true;
    for (size_t i = 0; i <= path.size(); i++) {
        char c = i < path.size() ? path[i] : '\\';
        if (c != '\\' && c != '/') {
            part += c;
            continue;
        }
        prefix = first ? part : prefix + "\\" + part;
        first = false;
        bool empty = part.empty();
        part.clear();
        // A leading "\" (an absolute path), a doubled one and a drive are not folders to make.
        if (empty || IsDrivePrefix(prefix) || DirectoryExists(prefix)) continue;
        uint16_t e = dos::MkDir(prefix);
        if (e != dos::errNone) Warn(Format("Error %d while creating folder %s", {int32_t(e), prefix}));
    }
}

tStrings ListFiles(const std::string& mask, bool withFolders) {
    tIOOp op(ioListing, mask);
    tStrings out;
    dos::FindData f;
    uint16_t e = dos::FindFirst(mask, withFolders ? dos::attrDirectory : 0, f);
    while (e == dos::errNone) {
        if (f.name != "." && f.name != ".." && (withFolders || !(f.attr & dos::attrDirectory)))
            out.push_back(LowerCase(f.name));
        e = dos::FindNext(f);
    }
    dos::FindClose(f);
    return out;
}

tStrings ListFilesLower(const std::string& folder, bool withFolders) {
    // An empty folder is the current one.
    if (folder.empty()) return ListFiles("*", withFolders);
    return ListFiles(folder.back() == '\\' ? folder + "*" : folder + "\\*", withFolders);
}

// ---- opening and reading ----

tDosFile OpenFileChecked(const std::string& path, uint8_t mode) {
    tIOOp op(ioOpen, path);
    dos::Handle h = 0;
    uint16_t e;
    if (mode == omWrite) {
        e = dos::Create(path, h);
    } else {
        e = dos::Open(path, mode, h);
        if (mode == omReadWrite && e == dos::errFileNotFound) e = dos::Create(path, h);
    }
    if (e != dos::errNone) RaiseOpenError(path, e);
    return tDosFile(h);
}

std::string ReadWholeFile(const std::string& path) {
    tDosFile f = OpenFileChecked(path, omRead);
    uint32_t size = 0, pos = 0, got = 0;
    dos::Seek(f.Handle(), 0, 2, size);
    dos::Seek(f.Handle(), 0, 0, pos);
    std::string text(size, '\0');
    uint16_t e = size ? dos::Read(f.Handle(), text.data(), size, got) : dos::errNone;
    if (e != dos::errNone || got != size)
        ErrorF("Error reading \"%s\": expected %d bytes but read %d", {path, size, got});
    return text;
}

bool ReadTextFileIfExists(const std::string& path, std::string& text) {
    text.clear();
    if (!FileExists(path)) return false;
    text = ReadWholeFile(path);
    return true;
}

tMD5Digest HashFile(const std::string& path, int32_t chunkBytes) {
    if (chunkBytes <= 0) ErrorF("HASH_CHUNK_BYTES is %d; a read that short never reaches eof.", {chunkBytes});
    tMD5 md5;
    int64_t size = FileSize(path);
    if (size <= 0) return md5.Final();
    tDosFile f = OpenFileChecked(path, omRead);
    uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(chunkBytes, size));
    std::vector<uint8_t> buffer(chunk);
    int64_t hashed = 0;
    for (;;) {
        uint32_t got = 0;
        if (dos::Read(f.Handle(), buffer.data(), chunk, got) != dos::errNone) break;
        md5.Update(buffer.data(), got);
        hashed += got;
        if (got < chunk) break;
    }
    if (hashed != size)
        ErrorF("Short read hashing %s, got %d of %d bytes. Hashing what did arrive would give a plausible hash "
               "that is not this file's.",
               {path, hashed, size});
    return md5.Final();
}

std::string ContentPath(const std::string& folder, const std::string& name) {
    std::string path;
    if (!dos::JoinConfined(folder, name, path))
        ErrorF("files: refused the name \"%s\" from content: a name must stay inside its folder (%s) and hold "
               "only plain file-name characters",
               {name, folder.empty() ? std::string(".") : folder});
    return path;
}

// ---- safe saving ----

std::string SiblingName(const std::string& path, const std::string& ext) { return RemoveFileExt(path) + "." + ext; }

bool WriteFileCommitted(const std::string& path, const std::string& text, bool commit) {
    dos::Handle h = 0;
    if (dos::Create(path, h) != dos::errNone) return false;
    uint32_t length = static_cast<uint32_t>(text.size()), written = 0;
    bool ok = dos::Write(h, text.data(), length, written) == dos::errNone && written == length;
    // A failed write is never committed; the caller drops the file.
    if (ok && commit) ok = CommitFile(h);
    if (dos::Close(h) != dos::errNone) ok = false;
    return ok && FileSize(path) == static_cast<int64_t>(length);
}

bool CommitSafeSave(const std::string& target, const std::string& newPath, bool makeMarker) {
    std::string old = SiblingName(target, "old");
    bool existed = FileExists(target);
    bool marker = false;
    if (existed) {
        if (!EraseIfPresent(old) || !RenameFile(target, old)) return false;
    } else if (makeMarker) {
        if (!CreateEmptyFile(old)) return false;
        marker = true;
    }
    if (!RenameFile(newPath, target)) {
        if (existed) RenameFile(old, target);
        else if (marker) EraseIfPresent(old);
        return false;
    }
    if (existed || marker) EraseIfPresent(old);
    return true;
}

uint8_t RecoverSafeSave(const std::string& target, std::string& readPath) {
    std::string newPath = SiblingName(target, "new"), old = SiblingName(target, "old");
    readPath = target;
    if (FileExists(target)) {
        EraseIfPresent(newPath);
        EraseIfPresent(old);
        return rsPresent;
    }
    bool haveNew = FileExists(newPath), haveOld = FileExists(old);
    if (haveNew && haveOld) {
        // The new file was complete before the target was moved aside: finish the swap. The old
        // copy goes only once the new one is in place.
        InfoF("%s: finishing a save cut short", {target});
        // A rename can fail after it took place (its folder would not go to disk): the target
        // that is there decides.
        if (RenameFile(newPath, target) || FileExists(target)) EraseIfPresent(old);
        else readPath = newPath;
        return rsPresent;
    }
    if (haveNew) {
        InfoF("%s: dropping a save cut short", {target});
        EraseIfPresent(newPath);
        return rsMissing;
    }
    if (haveOld) {
        Warn(Format("%s: missing, so restored from %s", {target, old}));
        if (!RenameFile(old, target) && !FileExists(target)) readPath = old;
        return rsRestored;
    }
    return rsMissing;
}

bool SaveFileSafely(const std::string& target, const std::string& text) {
    std::string readPath;
    RecoverSafeSave(target, readPath);
    // When recovery could not put the file in place, its only copy is a sibling that this save
    // would overwrite: leave it for the next run.
    if (readPath != target) return false;
    std::string newPath = SiblingName(target, "new");
    if (!WriteFileCommitted(newPath, text, true)) {
        EraseIfPresent(newPath);
        return false;
    }
    return CommitSafeSave(target, newPath, true);
}

uint8_t LoadFileSafely(const std::string& target, std::string& text) {
    std::string readPath;
    uint8_t result = RecoverSafeSave(target, readPath);
    text.clear();
    if (result != rsMissing) text = ReadWholeFile(readPath);
    return result;
}

bool DeleteFileSafely(const std::string& target) {
    return EraseIfPresent(SiblingName(target, "new")) && EraseIfPresent(SiblingName(target, "old")) &&
           EraseIfPresent(target);
}
