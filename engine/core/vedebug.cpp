/*
 * Keeps the program's log, builds and raises its exceptions, and draws the report that ends it
 * after a failure. Log calls end in one routine that fills a slot of a fixed ring, then writes to
 * the log file and the console as the two level thresholds allow. InitLogging opens the file and
 * installs the handlers; a fault hook saves the processor state, which the next run-time error
 * handler consumes. Both handlers log first and then redraw the screen from the ring, sharing the
 * global log state. Run-time error reports are put together in place, without the heap.
 */
#include "engine/core/vedebug.h"

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/pc/crt.h"
#include "platform/pc/dos.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/memory.h"
#include "platform/pc/runtime.h"

// ---- exceptions ----

Exception::Exception(const std::string& message) : message_(message) { CaptureFrames(); }

Exception::Exception(const std::string& fmt, tFmtArgs args) : message_(Format(fmt, args)) {
    CaptureFrames();
}

__attribute__((noinline)) void Exception::CaptureFrames() {
    uintptr_t buf[64];
    // Skip the constructors: the first useful address is where the raiser built the object.
    int n = pc::WalkStack(pc::CurrentFrame(), buf, 64, nullptr);
    // Drops up to two leading frames but keeps at least one when the walk found any: n = 5 skips
    // 2, n = 2 skips 1, n = 1 skips none. With n = 0 the range is empty.
    int skip = 0;
    while (skip < n - 1 && skip < 2) skip++;
    frames_.assign(buf + std::min(skip, n), buf + n);
}

// ---- log state ----

namespace {

constexpr int kRingSize = int(kLogRingLines);
constexpr size_t kShortMax = 255;

// A ring entry holds its text in place: logging takes no heap memory, so that a crash report
// can still log when the heap is broken.
struct tLogEntry {
    tDateTime time = 0;
    char text[kShortMax] = {};
    uint8_t length = 0;
    uint8_t level = 0;
    std::string_view Text() const { return std::string_view(text, length); }
};

// A line of text put together in place, cut at its room: the crash report's texts.
struct tLine {
    char s[kShortMax + 1] = {};
    size_t n = 0;
    tLine& Add(std::string_view t) {
        // n never exceeds kShortMax, so the subtraction cannot wrap; text beyond the room is
        // dropped without notice.
        size_t take = std::min(t.size(), kShortMax - n);
        if (take > 0) std::memcpy(s + n, t.data(), take);
        n += take;
        return *this;
    }
    tLine& Hex(uint64_t v, int digits) {
        static const char* d = "0123456789ABCDEF";
        for (int i = digits - 1; i >= 0; i--)
            if (n < kShortMax) s[n++] = d[(v >> (4 * i)) & 15];
        return *this;
    }
    tLine& Int(int64_t v) {
        char b[24];
        int k = 0;
        // Negating v directly would overflow for the smallest int64_t. Adding 1 before the
        // negation and 1 again as unsigned gives the magnitude for every value: -5 becomes 4, then
        // 5.
        uint64_t u = v < 0 ? uint64_t(-(v + 1)) + 1 : uint64_t(v);
        do {
            b[k++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        // The digits were produced lowest first, so they are copied out backwards after the sign.
        if (v < 0 && n < kShortMax) s[n++] = '-';
        while (k > 0 && n < kShortMax) s[n++] = b[--k];
        return *this;
    }
    std::string_view View() const { return std::string_view(s, n); }
};

// All the mutable state of the log and the crash handlers. memoryGuard counts nested guards,
// runtimeEntries counts entries into the run-time error handler beyond its guard check, and
// captured says that state holds a fault not yet reported.
struct tLogState {
    tLogEntry ring[kRingSize];
    uint32_t lineCount = 0;
    int indent = 0;
    uint8_t fileThreshold = 1;
    uint8_t consoleThreshold = 4;
    bool fileOpen = false;
    pc::dos::Handle file = 0;
    std::string fileName;
    bool crashInProgress = false;
    uint8_t* emergency = nullptr;
    int memoryGuard = 0;
    bool captured = false;
    pc::FaultState state;
    int runtimeEntries = 0;
    tOutOfMemoryHook oomHook = nullptr;
    tLogDisplayHooks display;
    bool logFileFailureShown = false;
};

tLogState gLog;

std::string Hex(uint64_t v, int digits) { return HexStr(v, digits); }

bool EchoToConsole() { return gLog.display.inTextMode && gLog.display.inTextMode(); }

// Leaves a graphics mode for text; true when the screen showed graphics. Without a video driver
// the video BIOS tells the mode (function 0Fh) and sets text mode 3 itself.
bool LeaveGraphicsMode() {
    if (gLog.display.inTextMode && gLog.display.toTextMode) {
        if (gLog.display.inTextMode()) return false;
        gLog.display.toTextMode();
        return true;
    }
    pc::Regs r;
    r.setAx(0x0F00);
    pc::RealModeInt(0x10, r);
    uint8_t mode = r.al() & 0x7F;
    if (mode <= 3 || mode == 7) return false;
    pc::Regs set;
    set.setAx(0x0003);
    pc::RealModeInt(0x10, set);
    return true;
}

// "2026-01-05 09:07:03 ", by arithmetic alone (no library formatting, which may take a lock).
void AddTimeStamp(tLine& out, tDateTime t) {
    int y, mo, d, h, mi, s, ms;
    DecodeDate(t, y, mo, d);
    DecodeTime(t, h, mi, s, ms);
    auto two = [&](int v, char after) {
        char b[3] = {char('0' + v / 10 % 10), char('0' + v % 10), after};
        out.Add(std::string_view(b, 3));
    };
    out.Int(y).Add("-");
    two(mo, '-');
    two(d, ' ');
    two(h, ':');
    two(mi, ':');
    two(s, ' ');
}

// The console line, once a run, for a log file that cannot be made or written.
void TellLogFileFailure(const std::string& what, int dosError) {
    if (gLog.logFileFailureShown) return;
    gLog.logFileFailureShown = true;
    pc::crt::WriteLn("log: cannot " + what + " " + gLog.fileName + " (" + DosErrorReason(dosError) +
                     "), running without a log file");
}

void WriteFile(std::string_view text) {
    if (!gLog.fileOpen) return;
    uint32_t written = 0;
    uint16_t e = pc::dos::Write(gLog.file, text.data(), static_cast<uint32_t>(text.size()), written);
    // A write can succeed with fewer bytes than asked, so both the error code and the count are
    // checked. Clearing fileOpen makes later lines skip the file; the ring and the console go on.
    if (e != 0 || written != text.size()) {
        // A log that cannot be written is given up, never fatal; a short write is a full disk.
        pc::dos::Close(gLog.file);
        gLog.fileOpen = false;
        TellLogFileFailure("write", e ? e : pc::dos::errDiskFull);
    }
}

void WriteColoured(std::string_view text, uint8_t colour) {
    uint8_t old = pc::crt::TextAttr();
    pc::crt::TextColor(colour);
    pc::crt::Write(text);
    pc::crt::SetTextAttr(old);
    pc::crt::WriteLn();
}

}  // namespace

uint8_t LogLevelColour(uint8_t level) {
    static const uint8_t kColours[6] = {8, 7, 2, 15, 14, 4};
    return level < 6 ? kColours[level] : 15;
}

namespace {

// One line of the log, without heap memory or locks.
void LogView(std::string_view text, uint8_t level) {
    // Only info and good lines are indented, two blanks a level, so an indent of 3 gives 6. The
    // limit of 255 also keeps the blanks within the 1024-byte line buffer used below.
    size_t blanks = (level == llInfo || level == llGood) ? size_t(std::min(gLog.indent * 2, 255)) : 0;
    tLogEntry& e = gLog.ring[gLog.lineCount % kRingSize];
    e.time = NowDateTime();
    e.level = level;
    // The ring copy is cut to 255 characters including the indent, which is also the largest
    // length its uint8_t field can hold.
    size_t lead = std::min(blanks, kShortMax), take = std::min(text.size(), kShortMax - lead);
    std::memset(e.text, ' ', lead);
    if (take > 0) std::memcpy(e.text + lead, text.data(), take);
    e.length = uint8_t(lead + take);
    if (level >= gLog.fileThreshold && gLog.fileOpen) {
        // The whole message goes to the file, in one write when the line fits its buffer.
        tLine stamp;
        AddTimeStamp(stamp, e.time);
        char line[1024];
        // The stamp is 20 characters for a four-digit year and the line end is 1, so without an
        // indent a text of up to 1003 characters goes out in a single write.
        size_t size = stamp.n + blanks + text.size() + 1;
        if (size <= sizeof line) {
            std::memcpy(line, stamp.s, stamp.n);
            std::memset(line + stamp.n, ' ', blanks);
            if (!text.empty()) std::memcpy(line + stamp.n + blanks, text.data(), text.size());
            line[size - 1] = '\n';
            WriteFile(std::string_view(line, size));
        } else {
            WriteFile(stamp.View());
            std::memset(line, ' ', blanks);
            WriteFile(std::string_view(line, blanks));
            WriteFile(text);
            WriteFile("\n");
        }
    }
    if (level >= gLog.consoleThreshold && EchoToConsole()) WriteColoured(e.Text(), LogLevelColour(level));
    // Counted last: until here lineCount is the number of the line being stored, and its remainder
    // by the ring size is the slot. A failing log file is reported straight to the console and not
    // through the log, so this function is not entered again halfway.
    gLog.lineCount++;
}

}  // namespace

void Log(std::string_view text, uint8_t level) { LogView(text, level); }

void LogF(uint8_t level, const std::string& fmt, tFmtArgs args) {
    std::string text;
    if (!FormatShort(text, fmt, args)) text = Format(fmt, args);
    Log(text, level);
}

void Debug(std::string_view text) { Log(text, llDebug); }
void DebugF(const std::string& fmt, tFmtArgs args) { LogF(llDebug, fmt, args); }
void Info(std::string_view text) { Log(text, llInfo); }
void InfoF(const std::string& fmt, tFmtArgs args) { LogF(llInfo, fmt, args); }
void LogGood(std::string_view text) { Log(text, llGood); }
void Warn(std::string_view text) { Log(text, llWarning); }
void LogError(std::string_view text) { Log(text, llError); }

void LogSection(std::string_view name) {
    // Pads the heading to an even width: a name of 5 characters gets 35 signs, 46 characters in
    // all. Names longer than 36 still get 4 signs and make a longer line.
    int run = std::max(4, 40 - static_cast<int>(name.size()));
    std::string line = "==== ";
    line.append(name).append(1, ' ').append(static_cast<size_t>(run), '=');
    Log(line, llSection);
}

void LogIndent(std::string_view text) {
    // The heading is logged before the indent grows, so it stands one level left of the lines
    // under it. Each call needs a matching LogUndent.
    Log(text, llGood);
    gLog.indent++;
}

void LogUndent() {
    if (gLog.indent > 0) gLog.indent--;
}

void Error(const std::string& text) {
    // Logged before the throw, so the message is on record even when a caller catches the
    // exception. The Raise helpers below throw without logging.
    Log(text, llError);
    throw tGeneralError(text);
}

void ErrorF(const std::string& fmt, tFmtArgs args) { Error(Format(fmt, args)); }

// The stack frames are captured when the object is built, so they show the way to this call and
// not the place where the caller throws it.
tGeneralError NewGeneralError(const std::string& text) { return tGeneralError(text); }

void RaiseValueError(const std::string& text) { throw tValueError(text); }
void RaiseValueErrorF(const std::string& fmt, tFmtArgs args) { throw tValueError(Format(fmt, args)); }
void RaiseUserError(const std::string& text) { throw tUserError(text); }
void RaiseUserErrorF(const std::string& fmt, tFmtArgs args) { throw tUserError(Format(fmt, args)); }

void Assert(bool condition, const std::string& text) {
    if (!condition) throw tAssertionError(text);
}

std::string IOErrorText(int dosError) {
    switch (dosError) {
        case 2: return "File not found";
        case 3: return "Path not found";
        case 5: return "Access Denied";
        default: return "(" + std::to_string(dosError) + ")";
    }
}

std::string DosErrorReason(int dosError) {
    const char* what = nullptr;
    switch (dosError) {
        case 2: what = "file not found"; break;
        case 3: what = "path not found"; break;
        case 4: what = "too many open files"; break;
        case 5: what = "access denied"; break;
        case 6: what = "invalid handle"; break;
        case 12: what = "invalid access"; break;
        case 15: what = "invalid drive"; break;
        case 29: what = "write fault"; break;
        case 30: what = "read fault"; break;
        case 31: what = "general failure"; break;
        case 39: what = "the disk is full"; break;
        case 80: what = "the file exists"; break;
        default: break;
    }
    std::string text = "DOS error " + std::to_string(dosError);
    // A code without a text here gives the number alone, such as "DOS error 17".
    return what ? text + ", " + what : text;
}

// The failing address is the call in the caller; the trace walks on from the caller's frame.
__attribute__((noinline)) void RaiseRunError(int code) {
    pc::RunError(code, reinterpret_cast<uintptr_t>(__builtin_return_address(0)), pc::CallerFrame());
}

void ReserveEmergencyMemory() {
    // With nothrow a failed allocation leaves the pointer null instead of raising; a later call
    // then tries again. A block already held is kept.
    if (!gLog.emergency) gLog.emergency = new (std::nothrow) uint8_t[65536];
}

void ReleaseEmergencyMemory() {
    delete[] gLog.emergency;
    gLog.emergency = nullptr;
}

// While at least one guard is open, heap exhaustion is thrown as tOutOfMemory instead of ending
// the program. The handler frees the emergency block each time, so the block is reserved anew
// here. Guards nest, and each needs its EndMemoryGuard, also when an exception leaves the guarded
// code.
void BeginMemoryGuard() {
    ReserveEmergencyMemory();
    gLog.memoryGuard++;
}

void EndMemoryGuard() {
    if (gLog.memoryGuard > 0) gLog.memoryGuard--;
}

std::string LogRingText(uint32_t line) { return std::string(gLog.ring[line % kRingSize].Text()); }
uint8_t LogRingLevel(uint32_t line) { return gLog.ring[line % kRingSize].level; }
uint32_t LogLineCount() { return gLog.lineCount; }
bool LogFileOpen() { return gLog.fileOpen; }
const std::string& LogFileName() { return gLog.fileName; }
uint8_t ConsoleLogLevel() { return gLog.consoleThreshold; }
void SetConsoleLogLevel(uint8_t level) { gLog.consoleThreshold = level; }
bool CrashInProgress() { return gLog.crashInProgress; }
void SetOutOfMemoryHook(tOutOfMemoryHook hook) { gLog.oomHook = hook; }
void SetLogDisplayHooks(const tLogDisplayHooks& hooks) { gLog.display = hooks; }

// ---- log file ----

namespace {

// The first match on the command line wins, as "--log=name" or "--log name", with the option in
// either case. A bare "--log" as the last argument has no name to take and is passed over; the
// default is the program's own file name in lower case with ".log".
std::string FindLogFileName() {
    int n = pc::ParamCount();
    for (int i = 1; i <= n; i++) {
        std::string a = pc::ParamStr(i);
        std::string key, value;
        if (SplitAt(a, '=', key, value) && LowerCase(key) == "--log") return value;
        if (LowerCase(a) == "--log" && i < n) return pc::ParamStr(i + 1);
    }
    return LowerCase(RemoveFileExt(ExtractFileName(pc::ParamStr(0)))) + ".log";
}

// The state is copied, and the flag tells the next HandleRuntimeError that a processor fault lies
// behind its error code.
void FaultHook(const pc::FaultState& s) {
    gLog.state = s;
    gLog.captured = true;
}

}  // namespace

void OpenLogFile(const std::string& name) {
    if (gLog.fileOpen) {
        pc::dos::Close(gLog.file);
        gLog.fileOpen = false;
    }
    // Stored before the attempt, because the failure message takes the name from here.
    gLog.fileName = name;
    uint16_t err = pc::dos::Create(name, gLog.file);
    if (err != 0) {
        TellLogFileFailure("create", err);
        return;
    }
    gLog.fileOpen = true;
    // A file made successfully allows the failure notice again, so a later write error on it is
    // told too.
    gLog.logFileFailureShown = false;
}

void CloseLogging() {
    // Must come before the file is closed, or the closing line would reach only the ring. Lines
    // logged later skip the file, as fileOpen is false.
    Log("[close] Logging", llGood);
    if (gLog.fileOpen) pc::dos::Close(gLog.file);
    gLog.fileOpen = false;
}

void LogExeLine() {
    std::string path = pc::ParamStr(0);
    pc::dos::FindData f;
    if (pc::dos::FindFirst(path, 0, f) != 0) return;
    pc::dos::FindClose(f);
    pc::DosStamp s = pc::UnpackDosStamp(f.date, f.time);
    InfoF("exe: %s, %d bytes, %d-%s-%s %s:%s",
          {path, f.size, int32_t(s.year), IntToStr(s.month, 2, '0'), IntToStr(s.day, 2, '0'), IntToStr(s.hour, 2, '0'),
           IntToStr(s.minute, 2, '0')});
}

void InitLogging() {
    pc::crt::TextColor(15);
    // The file comes first, so that the lines logged below reach it as well as the ring.
    OpenLogFile(FindLogFileName());
    pc::SetRunErrorHandler(HandleRuntimeError);
    pc::SetExceptHandler(HandleUncaughtException);
    pc::SetFaultHook(FaultHook);
    pc::AddExitProc(CloseLogging);
    ReserveEmergencyMemory();
    Log("[init] Logging", llGood);
    LogExeLine();
}

// ---- crash report ----

namespace {

struct tScreenSize {
    int rows, columns;
};

tScreenSize ScreenSize() {
    // The BIOS data area holds the number of the last row, counted from 0, so 24 means 25 rows.
    // Zero or an implausible value falls back to 25 rows, and a width outside 40..255 to 80
    // columns. The function also sets the text window to the full screen.
    int rows = pc::PeekB(pc::kBdaLastRow) + 1;
    if (pc::PeekB(pc::kBdaLastRow) == 0 || rows > 100) rows = 25;
    int columns = pc::PeekW(pc::kBdaColumns);
    if (columns < 40 || columns > 255) columns = 80;
    pc::crt::Window(1, 1, columns, rows);
    return {rows, columns};
}

// The crash screens take no heap memory: the heap may be what failed.
void ShowRingTail(int n, int columns) {
    if (n <= 0) return;
    uint32_t count = gLog.lineCount;
    uint32_t first;
    if (static_cast<uint32_t>(n) >= count && count <= static_cast<uint32_t>(kRingSize)) {
        first = 0;
    } else {
        uint32_t show = static_cast<uint32_t>(std::min(n - 1, kRingSize));
        show = std::min(show, count);
        first = count - show;
        WriteColoured("...", 7);
    }
    for (uint32_t line = first; line < count; line++) {
        const tLogEntry& e = gLog.ring[line % kRingSize];
        // Cut one short of the width, so that an entry does not wrap onto a second row and upset
        // the row count.
        WriteColoured(e.Text().substr(0, size_t(std::max(0, columns - 1))), LogLevelColour(e.level));
    }
}

// Trace entries packed into lines of at most columns - 1 characters, at most maxLines of them,
// the last one naming what was left out; each line is handed to put in turn. The line count.
template <class tPut>
int PackTrace(const uintptr_t* trace, int count, int columns, int maxLines, tPut put) {
    // Each entry is "  $" and 8 digits; a line holds at least one.
    constexpr int kCost = 11;
    // At 80 columns a line holds 79 / 11 = 7 entries, so 63 entries need 9 lines. With maxLines 6,
    // five full lines show 35 entries and the sixth reads "... and 28 more in the log". Callers
    // pass a maxLines of at least 2, and pass an empty put first just to learn the line count.
    int perLine = std::max(1, (columns - 1) / kCost);
    int lines = (count + perLine - 1) / perLine;
    int fullLines = lines > maxLines ? maxLines - 1 : lines;
    for (int l = 0; l < fullLines; l++) {
        tLine line;
        for (int i = l * perLine; i < std::min(count, (l + 1) * perLine); i++) line.Add("  $").Hex(trace[i], 8);
        put(line.View());
    }
    if (lines > maxLines) {
        tLine line;
        line.Add("  ... and ").Int(count - fullLines * perLine).Add(" more in the log");
        put(line.View());
        return maxLines;
    }
    return lines;
}

void LogProcessorState(uint8_t level) {
    const pc::FaultState& s = gLog.state;
    tLine a, b, c;
    a.Add("  eax ").Hex(s.eax, 8).Add(" ebx ").Hex(s.ebx, 8).Add(" ecx ").Hex(s.ecx, 8).Add(" edx ").Hex(s.edx, 8);
    a.Add(" esi ").Hex(s.esi, 8).Add(" edi ").Hex(s.edi, 8);
    LogView(a.View(), level);
    b.Add("  ebp ").Hex(s.ebp, 8).Add(" esp ").Hex(s.esp, 8).Add(" eip ").Hex(s.eip, 8).Add(" flags ").Hex(s.flags, 8);
    b.Add(" cs ").Hex(s.cs, 4).Add(" ds ").Hex(s.ds, 4).Add(" es ").Hex(s.es, 4).Add(" ss ").Hex(s.ss, 4);
    LogView(b.View(), level);
    c.Add("  x87 status ").Hex(s.fpuStatus, 4).Add(" control ").Hex(s.fpuControl, 4).Add(" tag ").Hex(s.fpuTag, 4);
    c.Add(", its last instruction at ").Hex(s.fpuLastIp, 8).Add(" (opcode ").Hex(s.fpuOpcode, 3).Add(")");
    LogView(c.View(), level);
    if (s.address >= 0x1000 && s.code) {
        tLine line;
        line.Add("  code at eip");
        for (int i = 0; i < 16; i++) line.Add(" ").Hex(s.code[i], 2);
        LogView(line.View(), level);
    }
}

std::string_view ExceptionName(const pc::FaultState& s) {
    static const char* kNames[20] = {
        "Divide error", "Debug exception", "NMI", "Breakpoint", "Overflow (into)",
        "Bounds check", "Invalid opcode", "No coprocessor", "Double fault", "Coprocessor overrun",
        "Invalid TSS", "Segment not present", "Stack fault", "General protection fault", "Page fault",
        "Exception 15", "x87 exception", "Alignment check", "Machine check", "SIMD exception"};
    uint8_t n = s.exceptionNumber;
    if (n == 16 || n == 0x75) {
        // The low six status bits are the exception flags and the same bits of the control word
        // mask them, so this keeps the flags that could raise the fault. Status 0x04 with control
        // bits 0x3B leaves 0x04, a divide by zero. Invalid operation is tested first, since a
        // stack fault sets it too; bit 0x200 then tells overflow from underflow.
        uint16_t sw = s.fpuStatus, unmasked = static_cast<uint16_t>(sw & ~s.fpuControl & 0x3F);
        if ((sw & 0x40) && (unmasked & 1)) return (sw & 0x200) ? "x87 stack overflow" : "x87 stack underflow";
        if (unmasked & 0x01) return "x87 invalid operation";
        if (unmasked & 0x04) return "x87 divide by zero";
        if (unmasked & 0x08) return "x87 overflow";
        if (unmasked & 0x10) return "x87 underflow";
        if (unmasked & 0x02) return "x87 denormal operand";
        if (unmasked & 0x20) return "x87 precision";
        return "x87 exception";
    }
    if (n < 20) return kNames[n];
    // Static because the returned view points into it; a local would be gone on return. The next
    // unnamed exception overwrites the text.
    static tLine other;
    other = tLine();
    other.Add("Exception $").Hex(n, 2);
    return other.View();
}

}  // namespace

// Until the crash screen is up nothing here takes heap memory or a lock (the fault may have come
// from inside the heap or under a lock): the texts are put together in place, the log lines are
// kept in place and stamped by arithmetic. Heap exhaustion has its emergency block freed first.
void HandleRuntimeError(int code, uintptr_t address, uintptr_t frame) {
    if (code == 203 || code == 204) {
        // Freed before anything else, so that the throw below, which formats a message, and the
        // out-of-memory hook have some heap to work with.
        ReleaseEmergencyMemory();
        if (gLog.memoryGuard > 0) throw tOutOfMemory(Format("out of memory (runtime error %d)", {code}));
    }
    std::feclearexcept(FE_ALL_EXCEPT);
    bool captured = gLog.captured;
    // The saved state is used once; left set, it would give a later error without a fault the name
    // and registers of this one.
    gLog.captured = false;
    tLine text;
    if (captured) {
        text.Add(ExceptionName(gLog.state)).Add(" (").Int(code).Add(")");
    } else if (code == 100) {
        text.Add("General Error (100)");
    } else if (code == 215) {
        text.Add("Arithmetic Overflow (215)");
    } else if (code == 216) {
        text.Add("General Protection Fault (216)");
    } else if (code == 203 || code == 204) {
        text.Add("Out of memory (runtime error ").Int(code).Add("): ");
        text.Int(int64_t(pc::HeapFreeBytes() / 1024)).Add("K heap free, ").Int(int64_t(pc::DpmiFreeBytes() / 1024)).Add("K from DPMI");
    } else {
        text.Add("Runtime error ").Int(code);
    }

    gLog.runtimeEntries++;
    // The first entry makes the full report. An error raised while that report or the halt is
    // running comes here a second time and gets only log lines; from the third entry on the
    // program halts at once, so a failing exit cannot loop.
    if (gLog.runtimeEntries == 2) {
        tLine line;
        line.Add(text.View()).Add(" while ending the program, at ").Hex(address, 8);
        LogView(line.View(), llWarning);
        if (captured) LogProcessorState(llWarning);
        pc::Halt(code);
    }
    if (gLog.runtimeEntries > 2) pc::Halt(code);

    // Heap exhaustion leaves the crash flag as it was, so CrashInProgress does not report it as a
    // crash.
    if (code != 203 && code != 204) gLog.crashInProgress = true;

    uintptr_t trace[63];
    trace[0] = address;
    const char* note = nullptr;
    int count = 1 + pc::WalkStack(frame, trace + 1, 62, &note);

    // Above the highest level, llError = 5, so the report goes to the ring and the file without
    // being echoed; the screen is drawn separately below.
    gLog.consoleThreshold = 6;
    LogView(text.View(), llWarning);
    for (int i = 0; i < count; i++) {
        tLine line;
        line.Add("  $").Hex(trace[i], 8);
        LogView(line.View(), llWarning);
    }
    if (note) LogView(note, llWarning);
    if (captured) LogProcessorState(llInfo);

    bool wasGraphics = LeaveGraphicsMode();
    tScreenSize sz = ScreenSize();
    if (wasGraphics) pc::crt::ClrScr();
    int maxLines = std::max(2, sz.rows / 4);
    // A dry run to learn how many rows the trace will take, which decides how much of the log fits
    // above it. On 25 rows with a trace of 6 lines and no note, 25 - 4 - 6 = 15 rows are left.
    int lines = PackTrace(trace, count, sz.columns, maxLines, [](std::string_view) {});
    int tailRows = sz.rows - 4 - lines - (note ? 1 : 0);
    ShowRingTail(tailRows, sz.columns);
    pc::crt::WriteLn();
    WriteColoured(text.View(), 14);
    PackTrace(trace, count, sz.columns, maxLines, [](std::string_view line) { WriteColoured(line, 7); });
    if (note) WriteColoured(note, 14);

    if ((code == 203 || code == 204) && gLog.oomHook) {
        tOutOfMemoryHook hook = gLog.oomHook;
        // Cleared before the call, so that a hook which itself runs out of memory is not called
        // again. The console threshold is still 6, which keeps its log lines off the crash screen.
        gLog.oomHook = nullptr;
        hook();
    }
    gLog.consoleThreshold = 4;
    pc::Halt(code);
}

void HandleUncaughtException(std::exception_ptr e) {
    std::string text;
    bool showTrace = true;
    std::vector<uintptr_t> trace;
    if (!e) {
        text = "Nil exception object";
    } else {
        try {
            // Rethrown to sort it by type. tUserError derives from Exception, so its handler must
            // stand first, or a user's mistake would get the full crash screen and exit code 255
            // instead of 2.
            std::rethrow_exception(e);
        } catch (const tUserError& u) {
            // The user's mistake: one line on the console in text mode, the log keeps it too.
            LeaveGraphicsMode();
            gLog.consoleThreshold = 6;
            Log(u.Message(), llError);
            pc::crt::WriteLn("Error: " + u.Message());
            pc::Halt(2);
        } catch (const Exception& x) {
            // ToString is virtual and allocates, so it may throw itself; an exception leaving this
            // handler would lose the report.
            try {
                text = x.ToString();
            } catch (...) {
                text = "An exception occured while trying to print the error.";
            }
            showTrace = x.ShowsStackTrace();
            // Copied out, because the reference to the exception must not be used after the catch
            // block.
            trace = x.Frames();
        } catch (const std::exception& x) {
            text = std::string("Invalid exception object: ") + x.what();
        } catch (...) {
            text = "Invalid exception object";
        }
    }
    gLog.crashInProgress = true;
    std::feclearexcept(FE_ALL_EXCEPT);

    Log(text, llInfo);
    // The log gets each address on a line of its own, while the screen below may shorten the
    // trace.
    if (showTrace)
        for (uintptr_t a : trace) Log("  $" + Hex(a, 8), llInfo);
    Log("Halting program", llInfo);

    LeaveGraphicsMode();
    gLog.consoleThreshold = 4;
    tScreenSize sz = ScreenSize();
    pc::crt::TextColor(15);
    pc::crt::ClrScr();

    if (trace.size() > 64) trace.resize(64);
    int traceCount = static_cast<int>(trace.size()), maxLines = std::max(2, sz.rows / 4);
    int lines = showTrace ? PackTrace(trace.data(), traceCount, sz.columns, maxLines, [](std::string_view) {}) : 0;
    // Counts the rows taken by everything except the log tail: a text of 100 characters at 80
    // columns takes 100 / 80 + 1 = 2, plus 6 for the fixed lines. A trace adds its own lines, a
    // blank one and its heading.
    int used = static_cast<int>(text.size()) / sz.columns + 1 + 6;
    if (showTrace) used += lines + 2;
    pc::crt::WriteLn("Log:");
    ShowRingTail(sz.rows - used, sz.columns);
    if (showTrace) {
        pc::crt::TextColor(15);
        pc::crt::WriteLn();
        pc::crt::WriteLn("Stack Trace:");
        PackTrace(trace.data(), traceCount, sz.columns, maxLines, [](std::string_view l) { pc::crt::WriteLn(l); });
    }
    pc::crt::WriteLn();
    WriteColoured("An error has occured:", 4);
    pc::crt::WriteLn();
    WriteColoured(text, 14);
    pc::crt::TextColor(15);
    pc::Halt(255);
}
