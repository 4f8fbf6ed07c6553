// The program's file operations over the DOS file services: existence tests, rename, erase,
// copy, size, folders and listings, whole-file reads, the MD5 of a file, checked opening, and
// the safe-save protocol with which every settings, progress and score file is written, so that
// a save cut short by a power cut or a crash never loses the previous state.
// Paths are DOS paths ("\" between folders). Main program only.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/vemd5.h"
#include "engine/core/veutils.h"
#include "platform/pc/dos.h"

inline constexpr int32_t HASH_CHUNK_BYTES = 65536;


// Recovery results of a safe save; a safe load also answers rsUnreadable for a file that is
// there but could not be read whole (LastFileError says why).
enum class tRecoveryResult : uint8_t { rsPresent = 0, rsMissing = 1, rsRestored = 2, rsUnreadable = 3 };
using enum tRecoveryResult;

// Open modes: read only (the file must exist), write (created or emptied), read and write
// (opened when it exists, else created). The values are DOS's access codes.
enum class tOpenMode : uint8_t { omRead = 0, omWrite = 1, omReadWrite = 2 };
using enum tOpenMode;

// An open DOS file, closed when it goes out of scope.
class tDosFile {
public:
    tDosFile() = default;
    explicit tDosFile(pc::dos::Handle h) : handle_(h), open_(true) {}
    tDosFile(tDosFile&& o) noexcept : handle_(o.handle_), open_(o.open_) { o.open_ = false; }
    tDosFile& operator=(tDosFile&& o) noexcept;
    tDosFile(const tDosFile&) = delete;
    tDosFile& operator=(const tDosFile&) = delete;
    ~tDosFile();
    bool IsOpen() const { return open_; }
    pc::dos::Handle Handle() const { return handle_; }
    // Closes now; the DOS result (0 when it held, or when nothing was open).
    uint16_t Close();

private:
    pc::dos::Handle handle_ = 0;
    bool open_ = false;
};

// The DOS error number of the last operation of this unit that failed and answered false (a
// short write counts as a full disk), as DOS's own extended error keeps it: read it right after
// a false result to say why. 0 before any failure.
uint16_t LastFileError();

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);  // a trailing "\" is ignored
bool PathExists(const std::string& path);
int64_t FileSize(const std::string& path);  // from the folder entry; 0 when missing
bool RenameFile(const std::string& from, const std::string& to);
// True when the file is gone afterwards (also when it or its folder was never there).
bool EraseIfPresent(const std::string& path);
void DeleteFileChecked(const std::string& path);
bool CreateEmptyFile(const std::string& path);
bool CopyFile(const std::string& source, const std::string& target);
bool TryMakeFolder(const std::string& path);
// Makes the folder and every missing parent ("\" or "/" between them, doubled or trailing ones
// allowed); a folder that cannot be made is warned of, and the walk goes on. True when the
// folder exists afterwards. Never raises: every caller that makes folders uses this.
bool ForceFolder(const std::string& path);
// Lower-case names of the entries matching a DOS mask, without "." and "..", folders only when
// asked for, in the order the system gives them.
tStrings ListFiles(const std::string& mask, bool withFolders = false);
tStrings ListFilesLower(const std::string& folder, bool withFolders = false);

tDosFile OpenFileChecked(const std::string& path, tOpenMode mode);
std::string ReadWholeFile(const std::string& path);
// The whole file, without raising: false when it cannot be opened or read whole (LastFileError
// says why; text then holds what arrived).
bool TryReadWholeFile(const std::string& path, std::string& text);
bool ReadTextFileIfExists(const std::string& path, std::string& text);
tMD5Digest HashFile(const std::string& path, int32_t chunkBytes = HASH_CHUNK_BYTES);

// A name from content (a data file, a recording, a score file, a packet, a settings id) joined
// to its folder; a name that would leave the folder, or holds more than plain file-name
// characters, raises a tGeneralError naming it, and no file is touched.
std::string ContentPath(const std::string& folder, const std::string& name);
// A plain name: one confined part, with no sub-folder, drive, leading "\" or ".." (a track's,
// a car's, a vignette's name); an empty name is none.
bool IsPlainName(const std::string& name);

// ---- safe saving ----

// The path with its extension replaced: SiblingName("profile.ini", "new") is "profile.new".
std::string SiblingName(const std::string& path, const std::string& ext);
bool WriteFileCommitted(const std::string& path, std::string_view text, bool commit);
bool CommitSafeSave(const std::string& target, const std::string& newPath, bool makeMarker);
// Finishes or drops a save cut short; readPath is the path to read (normally the target).
tRecoveryResult RecoverSafeSave(const std::string& target, std::string& readPath);
bool SaveFileSafely(const std::string& target, std::string_view text);
tRecoveryResult LoadFileSafely(const std::string& target, std::string& text);
bool DeleteFileSafely(const std::string& target);
