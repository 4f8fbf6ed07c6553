// File operations and the safe-save protocol.
#include "engine/core/vefilesystem.h"

#include <cstring>
#include <vector>

#include "engine/core/vecore.h"
#include "engine/core/vedebug.h"
#include "engine/core/veiotrace.h"

namespace dos = pc::dos;

namespace {

using tIOOp = tIOTraceOp;

uint16_t gLastError = 0;

// True for a DOS call that held; a failure is kept as the last error.
bool Held(uint16_t e) {
    if (e != dos::errNone) gLastError = e;
    return e == dos::errNone;
}

// A failure that DOS did not number itself (a short write): kept as the last error; false.
bool Fail(uint16_t e) {
    gLastError = e;
    return false;
}

constexpr uint32_t kCopyBufferBytes = 32768;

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

uint16_t LastFileError() { return gLastError; }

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
    tIOOp op(ioExists, path);
    dos::FindData f;
    uint16_t e = dos::FindFirst(path, 0, f);
    dos::FindClose(f);
    return e == dos::errNone ? static_cast<int64_t>(f.size) : 0;
}

bool RenameFile(const std::string& from, const std::string& to) { return Held(dos::Rename(from, to)); }

bool EraseIfPresent(const std::string& path) {
    uint16_t e = dos::Erase(path);
    return e == dos::errFileNotFound || e == dos::errPathNotFound || Held(e);
}

void DeleteFileChecked(const std::string& path) {
    uint16_t e = dos::Erase(path);
    if (e != dos::errNone && e != dos::errFileNotFound && e != dos::errPathNotFound)
        throw Exception("Error [%d] deleting file %s.", {int32_t(e), path});
}

bool CreateEmptyFile(const std::string& path) {
    dos::Handle h = 0;
    if (!Held(dos::Create(path, h))) return false;
    return Held(dos::Close(h));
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

bool TryMakeFolder(const std::string& path) { return Held(dos::MkDir(path)); }

bool ForceFolder(const std::string& path) {
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    std::string prefix, part;
    bool first = true;
    for (size_t i = 0; i <= path.size(); i++) {
        char c = i < path.size() ? path[i] : '\\';
        if (c != '\\' && c != '/') {
            part += c;
            continue;
        }
        // A leading separator keeps the path absolute; a doubled or trailing one adds nothing.
        if (part.empty() && !first) continue;
        prefix = first ? part : prefix + "\\" + part;
        first = false;
        bool empty = part.empty();
        part.clear();
        // The root and a drive are not folders to make.
        if (empty || IsDrivePrefix(prefix) || DirectoryExists(prefix)) continue;
        uint16_t e = dos::MkDir(prefix);
        if (!Held(e)) Warn(Format("Error %d while creating folder %s", {int32_t(e), prefix}));
    }
    return DirectoryExists(path);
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

tDosFile OpenFileChecked(const std::string& path, tOpenMode mode) {
    tIOOp op(ioOpen, path);
    dos::Handle h = 0;
    uint16_t e;
    if (mode == omWrite) {
        e = dos::Create(path, h);
    } else {
        e = dos::Open(path, static_cast<uint8_t>(mode), h);
        if (mode == omReadWrite && e == dos::errFileNotFound) e = dos::Create(path, h);
    }
    if (e != dos::errNone) RaiseOpenError(path, e);
    return tDosFile(h);
}

namespace {

// The whole of an open file into text: the DOS error, or errReadFault for a read that came
// short; size and got are the bytes expected and read.
uint16_t ReadOpenFile(dos::Handle h, std::string& text, uint32_t& size, uint32_t& got) {
    uint32_t pos = 0;
    size = got = 0;
    dos::Seek(h, 0, 2, size);
    dos::Seek(h, 0, 0, pos);
    text.assign(size, '\0');
    uint16_t e = size ? dos::Read(h, text.data(), size, got) : dos::errNone;
    text.resize(got);
    if (e == dos::errNone && got != size) e = dos::errReadFault;
    return e;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
    tDosFile f = OpenFileChecked(path, omRead);
    std::string text;
    uint32_t size = 0, got = 0;
    if (ReadOpenFile(f.Handle(), text, size, got) != dos::errNone)
        ErrorF("Error reading \"%s\": expected %d bytes but read %d", {path, size, got});
    return text;
}

bool TryReadWholeFile(const std::string& path, std::string& text) {
    text.clear();
    dos::Handle h = 0;
    {
        tIOOp op(ioOpen, path);
        if (!Held(dos::Open(path, dos::openRead, h))) return false;
    }
    tDosFile f(h);
    uint32_t size = 0, got = 0;
    return Held(ReadOpenFile(h, text, size, got));
}

bool ReadTextFileIfExists(const std::string& path, std::string& text) {
    text.clear();
    if (!FileExists(path)) return false;
    text = ReadWholeFile(path);
    return true;
}

tMD5Digest HashFile(const std::string& path, int32_t chunkBytes) {
    if (chunkBytes <= 0) ErrorF("HASH_CHUNK_BYTES is %d; a read that short never reaches eof.", {chunkBytes});
    tMD5Context md5;
    MD5Init(md5);
    tMD5Digest digest{};
    int64_t size = FileSize(path);
    if (size <= 0) {
        MD5Final(md5, digest);
        return digest;
    }
    tDosFile f = OpenFileChecked(path, omRead);
    uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(chunkBytes, size));
    std::vector<uint8_t> buffer(chunk);
    int64_t hashed = 0;
    for (;;) {
        uint32_t got = 0;
        if (dos::Read(f.Handle(), buffer.data(), chunk, got) != dos::errNone) break;
        MD5Update(md5, buffer.data(), got);
        hashed += got;
        if (got < chunk) break;
    }
    if (hashed != size)
        ErrorF("Short read hashing %s, got %d of %d bytes. Hashing what did arrive would give a plausible hash "
               "that is not this file's.",
               {path, hashed, size});
    MD5Final(md5, digest);
    return digest;
}

std::string ContentPath(const std::string& folder, const std::string& name) {
    std::string path;
    if (!dos::JoinConfined(folder, name, path))
        ErrorF("files: refused the name \"%s\" from content: a name must stay inside its folder (%s) and hold "
               "only plain file-name characters",
               {name, folder.empty() ? std::string(".") : folder});
    return path;
}

bool IsPlainName(const std::string& name) {
    return dos::IsConfinedName(name) && name.find_first_of("\\/") == std::string::npos;
}

// ---- safe saving ----

std::string SiblingName(const std::string& path, const std::string& ext) { return RemoveFileExt(path) + "." + ext; }

bool WriteFileCommitted(const std::string& path, std::string_view text, bool commit) {
    dos::Handle h = 0;
    if (!Held(dos::Create(path, h))) return false;
    uint32_t length = static_cast<uint32_t>(text.size()), written = 0;
    // A write that stores fewer bytes than it was given found the disk full.
    bool ok = Held(dos::Write(h, text.data(), length, written)) && (written == length || Fail(dos::errDiskFull));
    // A failed write is never committed; the caller drops the file.
    if (ok && commit) ok = Held(dos::Commit(h));
    if (!Held(dos::Close(h))) ok = false;
    // A size on disk other than the text's: the disk did not take it all.
    return ok && (FileSize(path) == static_cast<int64_t>(length) || Fail(dos::errWriteFault));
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
        // Putting things back does not change why the save failed.
        uint16_t why = gLastError;
        if (existed) RenameFile(old, target);
        else if (marker) EraseIfPresent(old);
        return Fail(why);
    }
    if (existed || marker) EraseIfPresent(old);
    return true;
}

tRecoveryResult RecoverSafeSave(const std::string& target, std::string& readPath) {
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

bool SaveFileSafely(const std::string& target, std::string_view text) {
    std::string readPath;
    RecoverSafeSave(target, readPath);
    // When recovery could not put the file in place, its only copy is a sibling that this save
    // would overwrite: leave it for the next run.
    if (readPath != target) return false;
    std::string newPath = SiblingName(target, "new");
    if (!WriteFileCommitted(newPath, text, true)) {
        uint16_t why = gLastError;
        EraseIfPresent(newPath);
        return Fail(why);
    }
    return CommitSafeSave(target, newPath, true);
}

tRecoveryResult LoadFileSafely(const std::string& target, std::string& text) {
    std::string readPath;
    tRecoveryResult result = RecoverSafeSave(target, readPath);
    text.clear();
    if (result == rsMissing || TryReadWholeFile(readPath, text)) return result;
    // The caller says what it does about it; LastFileError tells why.
    text.clear();
    return rsUnreadable;
}

bool DeleteFileSafely(const std::string& target) {
    return EraseIfPresent(SiblingName(target, "new")) && EraseIfPresent(SiblingName(target, "old")) &&
           EraseIfPresent(target);
}
