// DOS as the program sees it: its command line and environment, date and time, and the file
// services (handles, DOS paths, find masks, rename, erase, commit) with DOS error numbers.
// DOS paths use "\" and drive letters and are looked up without regard to case; they are mapped
// onto the host's folder tree by one path translator. Callers: the engine's file layer, the log,
// the start procedure. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc {

// Program arguments: ParamStr(0) is the program file's DOS path.
int ParamCount();
std::string ParamStr(int i);
// Environment variable (exact name); found is false when it is not set.
std::string GetEnv(const std::string& name, bool* found = nullptr);

struct DosDate {
    uint16_t year;
    uint8_t month, day, weekday;  // weekday 0 = Sunday
};
struct DosTime {
    uint8_t hour, minute, second, hundredths;
};
DosDate GetDosDate();
DosTime GetDosTime();

// A date and time as DOS packs them into two words (folder entries and the game's own files):
// the date (year - 1980) << 9 | month << 5 | day, a year before 1980 taken as 1980; the time
// hour << 11 | minute << 5 | second / 2.
struct DosStamp {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
};
uint16_t PackDosDate(int year, int month, int day);
uint16_t PackDosTime(int hour, int minute, int second);
DosStamp UnpackDosStamp(uint16_t date, uint16_t time);

namespace dos {

using Handle = uint16_t;

// DOS error numbers.
inline constexpr uint16_t errNone = 0;
inline constexpr uint16_t errInvalidFunction = 1;
inline constexpr uint16_t errFileNotFound = 2;
inline constexpr uint16_t errPathNotFound = 3;
inline constexpr uint16_t errTooManyOpenFiles = 4;
inline constexpr uint16_t errAccessDenied = 5;
inline constexpr uint16_t errInvalidHandle = 6;
inline constexpr uint16_t errInvalidAccess = 12;
inline constexpr uint16_t errInvalidDrive = 15;
inline constexpr uint16_t errNotSameDevice = 17;
inline constexpr uint16_t errNoMoreFiles = 18;
inline constexpr uint16_t errWriteFault = 29;
inline constexpr uint16_t errReadFault = 30;
inline constexpr uint16_t errGeneralFailure = 31;
inline constexpr uint16_t errDiskFull = 39;  // reported by a short write
inline constexpr uint16_t errFileExists = 80;

// File attributes.
inline constexpr uint8_t attrReadOnly = 0x01;
inline constexpr uint8_t attrHidden = 0x02;
inline constexpr uint8_t attrSystem = 0x04;
inline constexpr uint8_t attrDirectory = 0x10;
inline constexpr uint8_t attrArchive = 0x20;

// Open modes (low bits of AL for service 3Dh).
inline constexpr uint8_t openRead = 0, openWrite = 1, openReadWrite = 2;

uint16_t Open(const std::string& path, uint8_t mode, Handle& h);
uint16_t Create(const std::string& path, Handle& h);  // creates or empties
uint16_t Read(Handle h, void* dst, uint32_t n, uint32_t& got);
uint16_t Write(Handle h, const void* src, uint32_t n, uint32_t& written);
// whence: 0 from start, 1 from the current position, 2 from the end.
uint16_t Seek(Handle h, int64_t offset, uint8_t whence, uint32_t& position);
uint16_t Close(Handle h);
// Service 68h: the file's data and its folder entry to disk.
uint16_t Commit(Handle h);
// Service 57h: the file's date and time (DOS packed).
uint16_t GetFileDateTime(Handle h, uint16_t& date, uint16_t& time);
uint16_t SetFileDateTime(Handle h, uint16_t date, uint16_t time);
// Service 56h: fails with errAccessDenied when the target exists (in any case of its name);
// the folder entries are on disk when it returns.
uint16_t Rename(const std::string& from, const std::string& to);
uint16_t Erase(const std::string& path);
uint16_t MkDir(const std::string& path);
uint16_t RmDir(const std::string& path);
uint16_t GetAttributes(const std::string& path, uint8_t& attr);

struct FindData {
    std::string name;       // as stored
    uint32_t size = 0;
    uint16_t date = 0, time = 0;  // DOS packed
    uint8_t attr = 0;
    // search state
    std::shared_ptr<std::vector<FindData>> pending;
    size_t next = 0;
};
// Services 4Eh/4Fh: mask with "*" and "?" in the last component. FindClose frees the state.
uint16_t FindFirst(const std::string& mask, uint8_t attr, FindData& f);
uint16_t FindNext(FindData& f);
void FindClose(FindData& f);

// Service 60h: the full DOS path ("C:\..." with the names as found on disk).
uint16_t TrueName(const std::string& path, std::string& full);

// The checked form for names that come from content (data files, recordings, score files,
// packets, settings ids): such a name is refused when it climbs out of its folder ("..", a
// leading "\" or "/", a drive) or holds anything but plain file-name characters (letters,
// digits, "." and ! # $ % & ' ( ) - @ ^ _ ` { } ~) in its parts; "\" and "/" may separate
// sub-folders inside it.
bool IsConfinedName(const std::string& name);
// folder + "\" + name for a confined name (the name alone for an empty folder); false, and
// nothing touched, for a refused one.
bool JoinConfined(const std::string& folder, const std::string& name, std::string& path);

// The host path the translator maps a DOS path to (for messages and tools only).
std::string HostPathOf(const std::string& dosPath);
// The DOS path of a host path (the program file, folders given by the host).
std::string DosPathOf(const std::string& hostPath);

}  // namespace dos
}  // namespace pc
