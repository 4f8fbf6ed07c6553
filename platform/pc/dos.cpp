// DOS services of the virtual PC: arguments, environment, date and time, and the file services
// over the host file system through one path translator.
#include "platform/pc/dos.h"

#include <algorithm>
#include <ctime>

#include "platform/pc/dos_internal.h"
#include "platform/pc/machine.h"

namespace pc {

// ---- program identity ----

int ParamCount() { return static_cast<int>(M().args().size()); }

std::string ParamStr(int i) {
    Machine& m = M();
    // Argument 0 is the program's own path in DOS form; the arguments proper start at 1, which is
    // args()[0]. An index outside the list gives an empty string.
    if (i == 0) return dos::DosPathOf(m.programHostPath());
    if (i < 0 || i > static_cast<int>(m.args().size())) return std::string();
    return m.args()[i - 1];
}

// The name must match in case as well. found, which may be null, tells a variable with an empty
// value from a missing one.
std::string GetEnv(const std::string& name, bool* found) {
    for (const auto& kv : M().env())
        if (kv.first == name) {
            if (found) *found = true;
            return kv.second;
        }
    if (found) *found = false;
    return std::string();
}

namespace {
// The calendar day and time of seconds since 1970 (proleptic Gregorian), by arithmetic alone:
// the C library's conversion takes a lock, and the log's time stamps must take none (a crash
// report writes them).
std::tm CivilOf(int64_t sec) {
    // Rounds down for times before 1970 too: -1 gives day -1 with 86399 seconds left, 23:59:59 of
    // the day before, so rest stays within 0..86399.
    int64_t days = sec >= 0 ? sec / 86400 : -((-sec + 86399) / 86400);
    int64_t rest = sec - days * 86400;
    std::tm out{};
    out.tm_hour = static_cast<int>(rest / 3600);
    out.tm_min = static_cast<int>(rest / 60 % 60);
    out.tm_sec = static_cast<int>(rest % 60);
    // Sunday is 0: day 0 gives 11 % 7 = 4, Thursday. The 11 also keeps the sum positive for
    // negative days.
    out.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1 January 1970 was a Thursday
    // Counts days from 1 March of year 0 instead. With years starting in March the leap day is the
    // last of its year and does not disturb the month arithmetic. An era is 400 years, or 146097
    // days.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Removes the leap days so that 365 divides evenly. Day 9921 gives era 4 and doe 145001, hence
    // yoe 397 and doy 0: 1 March 1997.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March come in runs of 153 days for five, which this division inverts; mp 0 is
    // March, 10 is January.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    int64_t year = yoe + era * 400 + (month <= 2);
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = static_cast<int>(month - 1);
    out.tm_mday = static_cast<int>(day);
    return out;
}

std::tm WallNow(uint8_t* hundredths) {
    Machine& m = M();
    // PeekNs and not NowNs, so that asking for the time does not itself move the stepped clock or
    // call its listeners.
    uint64_t ns = m.clock().PeekNs();
    int64_t sec = m.clock().WallStartSec() + static_cast<int64_t>(ns / 1000000000u);
    // Hundredths come from the time since switch-on, as the wall start is in whole seconds:
    // 1,234,567,890 ns gives 23.
    if (hundredths) *hundredths = static_cast<uint8_t>((ns / 10000000u) % 100);
    return CivilOf(sec);  // the wall start already holds local time
}
}  // namespace

DosDate GetDosDate() {
    std::tm t = WallNow(nullptr);
    return DosDate{static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint8_t>(t.tm_mon + 1),
                   static_cast<uint8_t>(t.tm_mday), static_cast<uint8_t>(t.tm_wday)};
}

DosTime GetDosTime() {
    uint8_t hs = 0;
    std::tm t = WallNow(&hs);
    return DosTime{static_cast<uint8_t>(t.tm_hour), static_cast<uint8_t>(t.tm_min),
                   static_cast<uint8_t>(t.tm_sec), hs};
}

uint16_t PackDosDate(int year, int month, int day) {
    // Seven bits of years since 1980, four of month, five of day: 1 March 1997 is 17, 3 and 1,
    // packed as 2261h. An earlier year counts as 1980.
    return static_cast<uint16_t>((std::max(0, year - 1980) << 9) | (month << 5) | day);
}

uint16_t PackDosTime(int hour, int minute, int second) {
    // Seconds are kept in steps of two, so 7 is stored as 3 and comes back as 6.
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Splits the fields without checking them: a month of 0 or 15 or a day of 0 passes through, and
// the caller must cope.
DosStamp UnpackDosStamp(uint16_t date, uint16_t time) {
    DosStamp s;
    s.year = static_cast<uint16_t>(1980 + (date >> 9));
    s.month = static_cast<uint8_t>((date >> 5) & 15);
    s.day = static_cast<uint8_t>(date & 31);
    s.hour = static_cast<uint8_t>(time >> 11);
    s.minute = static_cast<uint8_t>((time >> 5) & 63);
    s.second = static_cast<uint8_t>((time & 31) * 2);
    return s;
}

// ---- path translation ----

namespace {

std::string Lower(std::string s) {
    // Letters A to Z alone are folded, independent of the host's locale; bytes above 127 must
    // match exactly.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::vector<std::string> SplitComponents(const std::string& p) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : p) {
        if (c == '\\' || c == '/') {
            // Empty parts vanish, so leading, doubled and trailing separators make no difference:
            // "\A\\B\" gives A and B.
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string JoinHost(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    // Keeps the root "/" from turning into "//name".
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

void PackDosDateTime(int64_t wallSec, uint16_t& date, uint16_t& time) {
    std::tm tm = CivilOf(wallSec);
    // An older host date keeps its month and day but moves to 1980, the first year the packed form
    // can hold.
    int year = std::max(1980, tm.tm_year + 1900);
    date = PackDosDate(year, tm.tm_mon + 1, tm.tm_mday);
    time = PackDosTime(tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Seconds since 1970 of a calendar day (proleptic Gregorian), for DOS packed dates.
int64_t DaysFromCivil(int y, int m, int d) {
    // The inverse of CivilOf, with the same March-based year: 1 January 1970 becomes year 1969
    // with doy 306, and the sum comes to 0.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t UnpackDosDateTime(uint16_t date, uint16_t time) {
    DosStamp s = UnpackDosStamp(date, time);
    // Zero month and day fields are raised to 1, so a packed date of 0 means 1 January 1980.
    int month = std::max<int>(1, s.month), day = std::max<int>(1, s.day);
    return DaysFromCivil(s.year, month, day) * 86400 + s.hour * 3600 + s.minute * 60 + s.second;
}

std::string ParentOf(const std::string& hostPath) {
    size_t cut = hostPath.find_last_of('/');
    // A bare name lies in the current folder; "/X" has the root as its parent.
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : hostPath.substr(0, cut);
}

bool PlainNameChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // Blank, colon, separators and the wildcards "*" and "?" are absent, so IsConfinedName turns
    // them down.
    static const char kMarks[] = ".!#$%&'()-@^_`{}~";
    for (const char* m = kMarks; *m; m++)
        if (c == static_cast<unsigned char>(*m)) return true;
    return false;
}

bool MaskMatch(const std::string& mask, const std::string& name) {
    // DOS-style: "*" any run, "?" one character, case-insensitive; "*.*" matches every name.
    std::string m = Lower(mask), n = Lower(name);
    if (m == "*.*") return true;
    // star and mark remember the latest "*" and where its run began. On a mismatch the run grows
    // by one character and matching resumes behind the star. With "a*bc" and "abxbc" the first "b"
    // fails at "x", and the retries reach the second "b". An earlier star need not be revisited.
    size_t mi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < n.size()) {
        if (mi < m.size() && (m[mi] == '?' || m[mi] == n[ni])) {
            mi++;
            ni++;
        } else if (mi < m.size() && m[mi] == '*') {
            star = mi++;
            mark = ni;
        } else if (star != std::string::npos) {
            mi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (mi < m.size() && (m[mi] == '*' || (m[mi] == '.' && mi + 1 == m.size()))) mi++;
    // What is left of the mask must match nothing, which stars and a closing dot do: "README."
    // matches README.
    return mi == m.size();
}

}  // namespace

HostFs* Dos::fs() const { return m_.fs(); }

// The caller supplies the code for notFound, because a missing name means "file" to an open but
// "path" to a folder call.
uint16_t DosErrorOf(HostErr e, uint16_t notFound) {
    switch (e) {
        case HostErr::ok: return dos::errNone;
        case HostErr::notFound: return notFound;
        case HostErr::pathNotFound: return dos::errPathNotFound;
        case HostErr::accessDenied: return dos::errAccessDenied;
        case HostErr::exists: return dos::errAccessDenied;  // DOS answers 5 for an existing name
        case HostErr::noSpace: return dos::errDiskFull;
        case HostErr::tooMany: return dos::errTooManyOpenFiles;
        case HostErr::io: return dos::errGeneralFailure;
    }
    return dos::errGeneralFailure;
}

// Walks the path part by part and gives it the spelling found on the host. Without mustExist the
// last part may be missing, but the folders before it must exist. The early errors, for no file
// system or a wrong drive, leave hostPath untouched.
uint16_t Dos::Translate(const std::string& dosPath, std::string& hostPath, bool mustExist) {
    HostFs* f = fs();
    if (!f) return dos::errPathNotFound;
    std::string p = dosPath;
    std::string base;
    if (p.size() >= 2 && p[1] == ':') {
        char d = static_cast<char>(p[0] | 0x20);
        if (d != 'c') return dos::errInvalidDrive;
        p = p.substr(2);
        // "C:NAME" is relative to the current folder, "C:\NAME" starts at the root.
        if (p.empty() || (p[0] != '\\' && p[0] != '/')) base = f->CurrentDir();
        else base = "/";
    } else if (!p.empty() && (p[0] == '\\' || p[0] == '/')) {
        base = "/";
    } else {
        base = f->CurrentDir();
    }
    std::vector<std::string> parts = SplitComponents(p);
    std::string cur = base;
    for (size_t i = 0; i < parts.size(); i++) {
        const std::string& part = parts[i];
        bool last = i + 1 == parts.size();
        if (part == ".") continue;
        if (part == "..") {
            size_t cut = cur.find_last_of('/');
            // Going up is done on the text, and ".." at the root stays there.
            cur = (cut == 0 || cut == std::string::npos) ? "/" : cur.substr(0, cut);
            continue;
        }
        std::string exact = JoinHost(cur, part);
        HostEntry e;
        // The exact spelling comes first: it spares a folder listing and wins where the host holds
        // two names that differ in case alone.
        if (f->Stat(exact, e) == HostErr::ok) {
            // A file cannot have further parts below it.
            if (!last && !e.isDir) return dos::errPathNotFound;
            cur = exact;
            continue;
        }
        std::vector<HostEntry> list;
        std::string found;
        if (f->List(cur, list) == HostErr::ok) {
            std::string want = Lower(part);
            for (const auto& entry : list)
                if (Lower(entry.name) == want && (last || entry.isDir)) {
                    found = entry.name;
                    break;
                }
        }
        if (!found.empty()) {
            cur = JoinHost(cur, found);
        } else if (last && !mustExist) {
            // A new name keeps the caller's spelling.
            cur = exact;
        } else {
            // Set even on failure, to the first part that was not found; HostPathOf hands this on.
            hostPath = exact;
            return last ? dos::errFileNotFound : dos::errPathNotFound;
        }
    }
    hostPath = cur;
    return dos::errNone;
}

namespace dos {

namespace {
Dos& D() { return M().dos(); }

// Finds a slot but does not mark it used. The caller fills files[h] after the host call has
// succeeded, so a failed open has nothing to give back.
uint16_t AllocHandle(Handle& h) {
    // 0..4 are the standard devices.
    for (int i = 5; i < Dos::kMaxHandles; i++)
        if (!D().files[i].used) {
            h = static_cast<Handle>(i);
            return errNone;
        }
    return errTooManyOpenFiles;
}

Dos::OpenFile* Get(Handle h) {
    if (h >= Dos::kMaxHandles || !D().files[h].used) return nullptr;
    return &D().files[h];
}
}  // namespace

namespace {

// A file of the emulator's built-in drive Z: ("Z:\NAME" or "Z:NAME"), opened for reading.
bool IsDriveZFile(const std::string& path) {
    // Three characters are the least that can name a file, as in "Z:X".
    if (path.size() < 3 || (path[0] | 0x20) != 'z' || path[1] != ':') return false;
    std::string name = Lower(path.substr(path[2] == '\\' || path[2] == '/' ? 3 : 2));
    for (const std::string& file : M().profile().emulator.driveZ)
        if (Lower(file) == name) return true;
    return false;
}

}  // namespace

uint16_t Open(const std::string& path, uint8_t mode, Handle& h) {
    if (IsDriveZFile(path)) {
        // The low three bits of the mode are the access; the rest are ignored.
        if ((mode & 7) != openRead) return errAccessDenied;
        uint16_t e = AllocHandle(h);
        if (e) return e;
        // No host file stands behind it, so fd is -1 and the other calls must test builtIn before
        // they use fd.
        D().files[h] = Dos::OpenFile{true, -1, true, false, "", true};
        return errNone;
    }
    std::string hp;
    // The file must exist; making one is left to Create.
    uint16_t e = D().Translate(path, hp, true);
    if (e) return e;
    HostEntry st;
    // Folders are refused before the access code is checked and before a handle is looked for.
    if (D().fs()->Stat(hp, st) == HostErr::ok && st.isDir) return errAccessDenied;
    uint8_t access = mode & 7;
    if (access > 2) return errInvalidAccess;
    if ((e = AllocHandle(h))) return e;
    int fd = -1;
    // An access code that is neither openRead nor openWrite gives both rights.
    bool rd = access != openWrite, wr = access != openRead;
    HostErr he = D().fs()->Open(hp, wr, rd, false, fd);
    if (he != HostErr::ok) return DosErrorOf(he, errFileNotFound);
    D().files[h] = Dos::OpenFile{true, fd, rd, wr, hp};
    return errNone;
}

uint16_t Create(const std::string& path, Handle& h) {
    std::string hp;
    // An existing name of another case is found here, so creating "save.dat" beside SAVE.DAT opens
    // SAVE.DAT and makes no second file.
    uint16_t e = D().Translate(path, hp, false);
    if (e) return e == errFileNotFound ? errPathNotFound : e;
    HostEntry st;
    // A folder or a read-only file is turned away before the host is asked to open it.
    if (D().fs()->Stat(hp, st) == HostErr::ok && (st.isDir || st.readOnly)) return errAccessDenied;
    if ((e = AllocHandle(h))) return e;
    int fd = -1;
    HostErr he = D().fs()->Open(hp, true, true, true, fd);
    if (he != HostErr::ok) return DosErrorOf(he, errPathNotFound);
    D().files[h] = Dos::OpenFile{true, fd, true, true, hp};
    return errNone;
}

uint16_t Read(Handle h, void* dst, uint32_t n, uint32_t& got) {
    got = 0;
    Dos::OpenFile* f = Get(h);
    if (!f) return errInvalidHandle;
    if (!f->canRead) return errAccessDenied;
    // Success with got at 0, which is end of file: built-in files have no content to read.
    if (f->builtIn) return errNone;
    return DosErrorOf(D().fs()->Read(f->fd, dst, n, got), errReadFault);
}

// errNone does not prove that n bytes went out; the caller must compare written with n to notice a
// full disk.
uint16_t Write(Handle h, const void* src, uint32_t n, uint32_t& written) {
    written = 0;
    Dos::OpenFile* f = Get(h);
    if (!f) return errInvalidHandle;
    if (!f->canWrite) return errAccessDenied;
    HostErr he = D().fs()->Write(f->fd, src, n, written);
    // A full disk is a short write with no error, as DOS reports it.
    if (he == HostErr::noSpace) return errNone;
    return DosErrorOf(he, errWriteFault);
}

uint16_t Seek(Handle h, int64_t offset, uint8_t whence, uint32_t& position) {
    Dos::OpenFile* f = Get(h);
    if (!f) return errInvalidHandle;
    if (whence > 2) return errInvalidFunction;
    if (f->builtIn) {
        // A built-in file stays at position 0 whatever the offset.
        position = 0;
        return errNone;
    }
    uint64_t pos = 0;
    HostErr he = D().fs()->Seek(f->fd, offset, whence, pos);
    position = static_cast<uint32_t>(pos);
    return DosErrorOf(he, errInvalidFunction);
}

uint16_t Close(Handle h) {
    Dos::OpenFile* f = Get(h);
    if (!f) return errInvalidHandle;
    // The slot is cleared below whether or not the host close succeeds, so the handle is free
    // again even when an error comes back.
    HostErr he = f->builtIn ? HostErr::ok : D().fs()->Close(f->fd);
    *f = Dos::OpenFile{};
    return DosErrorOf(he, errInvalidHandle);
}

uint16_t Commit(Handle h) {
    Dos::OpenFile* f = Get(h);
    if (!f) return errInvalidHandle;
    if (f->builtIn) return errAccessDenied;
    // The data first, then the folder that holds its entry: a file created just now survives a
    // power cut only with both.
    uint16_t e = DosErrorOf(D().fs()->Sync(f->fd), errWriteFault);
    if (e) return e;
    return DosErrorOf(D().fs()->SyncDir(ParentOf(f->hostPath)), errWriteFault);
}

uint16_t GetFileDateTime(Handle h, uint16_t& date, uint16_t& time) {
    Dos::OpenFile* f = Get(h);
    if (!f) return errInvalidHandle;
    if (f->builtIn) return errAccessDenied;
    int64_t sec = 0;
    HostErr he = D().fs()->GetTime(f->fd, sec);
    // On failure date and time keep the caller's values.
    if (he != HostErr::ok) return DosErrorOf(he, errInvalidHandle);
    PackDosDateTime(sec, date, time);
    return errNone;
}

uint16_t SetFileDateTime(Handle h, uint16_t date, uint16_t time) {
    Dos::OpenFile* f = Get(h);
    if (!f) return errInvalidHandle;
    if (f->builtIn) return errAccessDenied;
    return DosErrorOf(D().fs()->SetTime(f->fd, UnpackDosDateTime(date, time)), errAccessDenied);
}

uint16_t Rename(const std::string& from, const std::string& to) {
    std::string hf, ht;
    uint16_t e = D().Translate(from, hf, true);
    if (e) return e;
    if ((e = D().Translate(to, ht, false))) return e == errFileNotFound ? errPathNotFound : e;
    // The translator found any existing name of another case: DOS never overwrites.
    HostEntry st;
    // A change of case alone is refused too, since the new name finds the old file.
    if (D().fs()->Stat(ht, st) == HostErr::ok) return errAccessDenied;
    if ((e = DosErrorOf(D().fs()->Rename(hf, ht), errFileNotFound))) return e;
    // The name has already changed by now, so an error from here on means that it may not last,
    // not that the rename was undone.
    if ((e = DosErrorOf(D().fs()->SyncDir(ParentOf(ht)), errWriteFault))) return e;
    // A move between folders alters two of them; the new entry is made lasting first, then the
    // removal of the old one.
    if (ParentOf(hf) != ParentOf(ht)) return DosErrorOf(D().fs()->SyncDir(ParentOf(hf)), errWriteFault);
    return errNone;
}

uint16_t Erase(const std::string& path) {
    std::string hp;
    uint16_t e = D().Translate(path, hp, true);
    if (e) return e;
    HostEntry st;
    // Erase takes files alone; folders go through RmDir.
    if (D().fs()->Stat(hp, st) == HostErr::ok && (st.isDir || st.readOnly)) return errAccessDenied;
    return DosErrorOf(D().fs()->Remove(hp), errFileNotFound);
}

uint16_t MkDir(const std::string& path) {
    std::string hp;
    uint16_t e = D().Translate(path, hp, false);
    if (e) return e == errFileNotFound ? errPathNotFound : e;
    HostEntry st;
    // A file of that name blocks the new folder just as a folder does, in whatever case it is
    // spelled.
    if (D().fs()->Stat(hp, st) == HostErr::ok) return errAccessDenied;
    return DosErrorOf(D().fs()->MkDir(hp), errPathNotFound);
}

uint16_t RmDir(const std::string& path) {
    std::string hp;
    uint16_t e = D().Translate(path, hp, true);
    // For a folder, a missing last part is also reported as path not found.
    if (e) return e == errFileNotFound ? errPathNotFound : e;
    return DosErrorOf(D().fs()->RmDir(hp), errPathNotFound);
}

uint16_t GetAttributes(const std::string& path, uint8_t& attr) {
    std::string hp;
    uint16_t e = D().Translate(path, hp, true);
    if (e) return e;
    HostEntry st;
    HostErr he = D().fs()->Stat(hp, st);
    if (he != HostErr::ok) return DosErrorOf(he, errFileNotFound);
    // The archive bit is made up for whatever is not a folder; of the host's own attributes just
    // read-only comes through.
    attr = static_cast<uint8_t>((st.isDir ? attrDirectory : attrArchive) | (st.readOnly ? attrReadOnly : 0));
    return errNone;
}

uint16_t FindFirst(const std::string& mask, uint8_t attr, FindData& f) {
    // Drops the list of an earlier search held in the same record.
    FindClose(f);
    size_t cut = mask.find_last_of("\\/:");
    // The separator or colon stays with the folder: "C:\SAVE\*.DAT" splits into "C:\SAVE\" and
    // "*.DAT", while "C:*.DAT" leaves "C:", the current folder.
    std::string folder = cut == std::string::npos ? std::string() : mask.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? mask : mask.substr(cut + 1);
    std::string hp;
    std::string dosFolder = folder.empty() ? "." : folder;
    uint16_t e = D().Translate(dosFolder, hp, true);
    if (e) return errPathNotFound;
    std::vector<HostEntry> list;
    if (D().fs()->List(hp, list) != HostErr::ok) return errPathNotFound;
    // Sorted by bytes, so results come in the same order whatever order the host lists them in.
    std::sort(list.begin(), list.end(),
              [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
    // The whole result is gathered up front, so files made or erased during the search do not
    // upset FindNext.
    auto pending = std::make_shared<std::vector<FindData>>();
    for (const auto& entry : list) {
        if (entry.name == "." || entry.name == "..") continue;
        // The attribute adds folders to the result; files are listed with or without it.
        if (entry.isDir && !(attr & attrDirectory)) continue;
        if (!MaskMatch(pattern, entry.name)) continue;
        FindData d;
        d.name = entry.name;
        // A file of 4 GB or more shows the largest size the field can hold.
        d.size = static_cast<uint32_t>(std::min<uint64_t>(entry.size, 0xFFFFFFFFu));
        d.attr = static_cast<uint8_t>((entry.isDir ? attrDirectory : attrArchive) |
                                      (entry.readOnly ? attrReadOnly : 0));
        PackDosDateTime(entry.mtimeSec, d.date, d.time);
        pending->push_back(d);
    }
    f.pending = pending;
    f.next = 0;
    // An empty result is "file not found" on the first call, but "no more files" on later ones.
    return FindNext(f) == errNone ? errNone : errFileNotFound;
}

uint16_t FindNext(FindData& f) {
    // Also covers a record whose search was closed; its other fields are left as they were.
    if (!f.pending || f.next >= f.pending->size()) return errNoMoreFiles;
    const FindData& d = (*f.pending)[f.next++];
    f.name = d.name;
    f.size = d.size;
    f.date = d.date;
    f.time = d.time;
    f.attr = d.attr;
    return errNone;
}

void FindClose(FindData& f) {
    f.pending.reset();
    f.next = 0;
}

uint16_t TrueName(const std::string& path, std::string& full) {
    std::string hp;
    // The name need not exist, but parts that do are returned in their host spelling.
    uint16_t e = D().Translate(path, hp, false);
    if (e) return e == errFileNotFound ? errPathNotFound : e;
    full = DosPathOf(hp);
    return errNone;
}

bool IsConfinedName(const std::string& name) {
    if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
    std::string part;
    for (size_t i = 0; i <= name.size(); i++) {
        // A separator is supposed after the last character, so the final part is checked like the
        // others. "SAVE\A.DAT" passes; "..\A.DAT" fails, and so does "SAVE\" with its empty last
        // part.
        char c = i < name.size() ? name[i] : '\\';
        if (c == '\\' || c == '/') {
            // Every part names something inside: no empty part, no "." or "..".
            if (part.empty() || part.find_first_not_of('.') == std::string::npos) return false;
            part.clear();
        } else if (!PlainNameChar(static_cast<unsigned char>(c))) {
            return false;  // a drive's ":" and every blank or control character among them
        } else {
            part += c;
        }
    }
    return true;
}

bool JoinConfined(const std::string& folder, const std::string& name, std::string& path) {
    // name alone is checked, not folder; on refusal path is left untouched.
    if (!IsConfinedName(name)) return false;
    if (folder.empty()) path = name;
    else if (folder.back() == '\\' || folder.back() == '/') path = folder + name;
    else path = folder + "\\" + name;
    return true;
}

std::string HostPathOf(const std::string& dosPath) {
    std::string hp;
    // The error is dropped on purpose of the return type: a missing folder gives the path up to
    // that folder, and a wrong drive or no file system gives an empty string.
    D().Translate(dosPath, hp, false);
    return hp;
}

std::string DosPathOf(const std::string& hostPath) {
    std::string out = "C:";
    std::string p = hostPath;
    // A relative host path is completed from the current folder, or from the root without a file
    // system, so the result is a full path: "/games/a" becomes "C:\games\a".
    if (p.empty() || p[0] != '/') {
        std::string cwd = D().fs() ? D().fs()->CurrentDir() : std::string("/");
        p = JoinHost(cwd, p);
    }
    for (char c : p) out += (c == '/') ? '\\' : c;
    return out;
}

}  // namespace dos
}  // namespace pc
