#include "engine/core/vedebug.h"

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <new>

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
    int skip = 0;
    while (skip < n - 1 && skip < 2) skip++;
    frames_.assign(buf + std::min(skip, n), buf + n);
}

// ---- log state ----

namespace {

constexpr int kRingSize = int(kLogRingLines);
constexpr size_t kShortMax = 255;

struct tLogEntry {
    tDateTime time = 0;
    std::string text;
    uint8_t level = 0;
};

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

std::string TimeStamp(tDateTime t) {
    int y, mo, d, h, mi, s, ms;
    DecodeDate(t, y, mo, d);
    DecodeTime(t, h, mi, s, ms);
    return std::to_string(y) + "-" + IntToStr(mo, 2, '0') + "-" + IntToStr(d, 2, '0') + " " +
           IntToStr(h, 2, '0') + ":" + IntToStr(mi, 2, '0') + ":" + IntToStr(s, 2, '0') + " ";
}

void WriteFile(const std::string& text) {
    uint32_t written = 0;
    if (pc::dos::Write(gLog.file, text.data(), static_cast<uint32_t>(text.size()), written) != 0 ||
        written != text.size()) {
        // A log that cannot be written is given up, never fatal.
        pc::dos::Close(gLog.file);
        gLog.fileOpen = false;
    }
}

void WriteColoured(const std::string& text, uint8_t colour) {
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

void Log(const std::string& text, uint8_t level) {
    int blanks = (level == llInfo || level == llGood) ? std::min(gLog.indent * 2, 255) : 0;
    std::string indent(static_cast<size_t>(blanks), ' ');
    tLogEntry& e = gLog.ring[gLog.lineCount % kRingSize];
    e.time = NowDateTime();
    e.level = level;
    e.text = indent + text;
    if (e.text.size() > kShortMax) e.text.resize(kShortMax);
    if (level >= gLog.fileThreshold && gLog.fileOpen)
        WriteFile(TimeStamp(e.time) + indent + text + "\n");
    if (level >= gLog.consoleThreshold && EchoToConsole()) WriteColoured(e.text, LogLevelColour(level));
    gLog.lineCount++;
}

void LogF(uint8_t level, const std::string& fmt, tFmtArgs args) {
    std::string text;
    if (!FormatShort(text, fmt, args)) text = Format(fmt, args);
    Log(text, level);
}

void Debug(const std::string& text) { Log(text, llDebug); }
void DebugF(const std::string& fmt, tFmtArgs args) { LogF(llDebug, fmt, args); }
void Info(const std::string& text) { Log(text, llInfo); }
void InfoF(const std::string& fmt, tFmtArgs args) { LogF(llInfo, fmt, args); }
void LogGood(const std::string& text) { Log(text, llGood); }
void Warn(const std::string& text) { Log(text, llWarning); }
void LogError(const std::string& text) { Log(text, llError); }

void LogSection(const std::string& name) {
    int run = std::max(4, 40 - static_cast<int>(name.size()));
    Log("==== " + name + " " + std::string(static_cast<size_t>(run), '='), llSection);
}

void LogIndent(const std::string& text) {
    Log(text, llGood);
    gLog.indent++;
}

void LogUndent() {
    if (gLog.indent > 0) gLog.indent--;
}

void Error(const std::string& text) {
    Log(text, llError);
    throw tGeneralError(text);
}

void ErrorF(const std::string& fmt, tFmtArgs args) { Error(Format(fmt, args)); }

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

void RaiseRunError(int code) {
    pc::RunError(code, reinterpret_cast<uintptr_t>(__builtin_return_address(0)),
                 reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
}

void ReserveEmergencyMemory() {
    if (!gLog.emergency) gLog.emergency = new (std::nothrow) uint8_t[65536];
}

void ReleaseEmergencyMemory() {
    delete[] gLog.emergency;
    gLog.emergency = nullptr;
}

void BeginMemoryGuard() {
    ReserveEmergencyMemory();
    gLog.memoryGuard++;
}

void EndMemoryGuard() {
    if (gLog.memoryGuard > 0) gLog.memoryGuard--;
}

std::string LogRingText(uint32_t line) { return gLog.ring[line % kRingSize].text; }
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
    gLog.fileName = name;
    uint16_t err = pc::dos::Create(name, gLog.file);
    if (err != 0) {
        if (!gLog.logFileFailureShown) {
            gLog.logFileFailureShown = true;
            pc::crt::WriteLn("log: cannot create " + name + " (" + IOErrorText(err) +
                             "), running without a log file");
        }
        return;
    }
    gLog.fileOpen = true;
}

void CloseLogging() {
    Log("[close] Logging", llGood);
    if (gLog.fileOpen) pc::dos::Close(gLog.file);
    gLog.fileOpen = false;
}

void LogExeLine() {
    std::string path = pc::ParamStr(0);
    pc::dos::FindData f;
    if (pc::dos::FindFirst(path, 0, f) != 0) return;
    pc::dos::FindClose(f);
    int year = 1980 + (f.date >> 9), month = (f.date >> 5) & 15, day = f.date & 31;
    int hour = f.time >> 11, minute = (f.time >> 5) & 63;
    InfoF("exe: %s, %d bytes, %d-%s-%s %s:%s",
          {path, f.size, year, IntToStr(month, 2, '0'), IntToStr(day, 2, '0'), IntToStr(hour, 2, '0'),
           IntToStr(minute, 2, '0')});
}

void InitLogging() {
    pc::crt::TextColor(15);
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
    int rows = pc::PeekB(pc::kBdaLastRow) + 1;
    if (pc::PeekB(pc::kBdaLastRow) == 0 || rows > 100) rows = 25;
    int columns = pc::PeekW(pc::kBdaColumns);
    if (columns < 40 || columns > 255) columns = 80;
    pc::crt::Window(1, 1, columns, rows);
    return {rows, columns};
}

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
        std::string t = e.text;
        if (static_cast<int>(t.size()) > columns - 1) t.resize(static_cast<size_t>(std::max(0, columns - 1)));
        WriteColoured(t, LogLevelColour(e.level));
    }
}

// Trace entries packed into lines; at most maxLines, the last one naming what was left out.
std::vector<std::string> PackTrace(const std::vector<uintptr_t>& trace, int columns, int maxLines) {
    std::vector<std::string> lines;
    std::string cur;
    int curLen = 0;
    size_t used = 0;
    for (size_t i = 0; i < trace.size(); i++) {
        std::string entry = "$" + Hex(trace[i], 8);
        int cost = static_cast<int>(entry.size()) + 2;
        if (curLen > 0 && curLen + cost > columns - 1) {
            lines.push_back(cur);
            cur.clear();
            curLen = 0;
        }
        cur += "  " + entry;
        curLen += cost;
        used = i + 1;
    }
    if (curLen > 0) lines.push_back(cur);
    if (static_cast<int>(lines.size()) > maxLines) {
        // Count the entries on the lines that stay.
        size_t shown = 0;
        for (int l = 0; l < maxLines - 1; l++) shown += static_cast<size_t>(std::count(lines[l].begin(), lines[l].end(), '$'));
        lines.resize(static_cast<size_t>(maxLines - 1));
        lines.push_back("  ... and " + std::to_string(used - shown) + " more in the log");
    }
    return lines;
}

void LogProcessorState(uint8_t level) {
    const pc::FaultState& s = gLog.state;
    Log("  eax " + Hex(s.eax, 8) + " ebx " + Hex(s.ebx, 8) + " ecx " + Hex(s.ecx, 8) + " edx " +
            Hex(s.edx, 8) + " esi " + Hex(s.esi, 8) + " edi " + Hex(s.edi, 8),
        level);
    Log("  ebp " + Hex(s.ebp, 8) + " esp " + Hex(s.esp, 8) + " eip " + Hex(s.eip, 8) + " flags " +
            Hex(s.flags, 8) + " cs " + Hex(s.cs, 4) + " ds " + Hex(s.ds, 4) + " es " + Hex(s.es, 4) +
            " ss " + Hex(s.ss, 4),
        level);
    Log("  x87 status " + Hex(s.fpuStatus, 4) + " control " + Hex(s.fpuControl, 4) + " tag " +
            Hex(s.fpuTag, 4) + ", its last instruction at " + Hex(s.fpuLastIp, 8) + " (opcode " +
            Hex(s.fpuOpcode, 3) + ")",
        level);
    if (s.address >= 0x1000 && s.code) {
        std::string line = "  code at eip";
        for (int i = 0; i < 16; i++) line += " " + Hex(s.code[i], 2);
        Log(line, level);
    }
}

std::string ExceptionName(const pc::FaultState& s) {
    static const char* kNames[20] = {
        "Divide error", "Debug exception", "NMI", "Breakpoint", "Overflow (into)",
        "Bounds check", "Invalid opcode", "No coprocessor", "Double fault", "Coprocessor overrun",
        "Invalid TSS", "Segment not present", "Stack fault", "General protection fault", "Page fault",
        "Exception 15", "x87 exception", "Alignment check", "Machine check", "SIMD exception"};
    uint8_t n = s.exceptionNumber;
    if (n == 16 || n == 0x75) {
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
    return "Exception $" + Hex(n, 2);
}

}  // namespace

void HandleRuntimeError(int code, uintptr_t address, uintptr_t frame) {
    if (code == 203 || code == 204) {
        ReleaseEmergencyMemory();
        if (gLog.memoryGuard > 0) throw tOutOfMemory(Format("out of memory (runtime error %d)", {code}));
    }
    std::feclearexcept(FE_ALL_EXCEPT);
    bool captured = gLog.captured;
    gLog.captured = false;
    std::string text;
    if (captured) {
        text = ExceptionName(gLog.state) + " (" + std::to_string(code) + ")";
    } else if (code == 100) {
        text = "General Error (100)";
    } else if (code == 215) {
        text = "Arithmetic Overflow (215)";
    } else if (code == 216) {
        text = "General Protection Fault (216)";
    } else if (code == 203 || code == 204) {
        text = Format("Out of memory (runtime error %d): %dK heap free, %dK from DPMI",
                      {code, static_cast<int64_t>(pc::HeapFreeBytes() / 1024),
                       static_cast<int64_t>(pc::DpmiFreeBytes() / 1024)});
    } else {
        text = "Runtime error " + std::to_string(code);
    }

    gLog.runtimeEntries++;
    if (gLog.runtimeEntries == 2) {
        Log(text + " while ending the program, at " + Hex(address, 8), llWarning);
        if (captured) LogProcessorState(llWarning);
        pc::Halt(code);
    }
    if (gLog.runtimeEntries > 2) pc::Halt(code);

    if (code != 203 && code != 204) gLog.crashInProgress = true;

    std::vector<uintptr_t> trace{address};
    std::string note;
    uintptr_t buf[62];
    int n = pc::WalkStack(frame, buf, 62, &note);
    trace.insert(trace.end(), buf, buf + n);

    gLog.consoleThreshold = 6;
    Log(text, llWarning);
    for (uintptr_t a : trace) Log("  $" + Hex(a, 8), llWarning);
    if (!note.empty()) Log(note, llWarning);
    if (captured) LogProcessorState(llInfo);

    bool wasGraphics = LeaveGraphicsMode();
    tScreenSize sz = ScreenSize();
    if (wasGraphics) pc::crt::ClrScr();
    std::vector<std::string> lines = PackTrace(trace, sz.columns, std::max(2, sz.rows / 4));
    int tailRows = sz.rows - 4 - static_cast<int>(lines.size()) - (note.empty() ? 0 : 1);
    ShowRingTail(tailRows, sz.columns);
    pc::crt::WriteLn();
    WriteColoured(text, 14);
    for (const std::string& l : lines) WriteColoured(l, 7);
    if (!note.empty()) WriteColoured(note, 14);

    if ((code == 203 || code == 204) && gLog.oomHook) {
        tOutOfMemoryHook hook = gLog.oomHook;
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
            std::rethrow_exception(e);
        } catch (const tUserError& u) {
            // The log keeps it; the console gets the one line below.
            gLog.consoleThreshold = 6;
            Log(u.Message(), llError);
            pc::crt::WriteLn("Error: " + u.Message());
            pc::Halt(2);
        } catch (const Exception& x) {
            try {
                text = x.ToString();
            } catch (...) {
                text = "An exception occured while trying to print the error.";
            }
            showTrace = x.ShowsStackTrace();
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
    if (showTrace)
        for (uintptr_t a : trace) Log("  $" + Hex(a, 8), llInfo);
    Log("Halting program", llInfo);

    LeaveGraphicsMode();
    gLog.consoleThreshold = 4;
    tScreenSize sz = ScreenSize();
    pc::crt::TextColor(15);
    pc::crt::ClrScr();

    if (trace.size() > 64) trace.resize(64);
    std::vector<std::string> lines;
    if (showTrace) lines = PackTrace(trace, sz.columns, std::max(2, sz.rows / 4));
    int used = static_cast<int>(text.size()) / sz.columns + 1 + 6;
    if (showTrace) used += static_cast<int>(lines.size()) + 2;
    pc::crt::WriteLn("Log:");
    ShowRingTail(sz.rows - used, sz.columns);
    if (showTrace) {
        pc::crt::TextColor(15);
        pc::crt::WriteLn();
        pc::crt::WriteLn("Stack Trace:");
        for (const std::string& l : lines) pc::crt::WriteLn(l);
    }
    pc::crt::WriteLn();
    WriteColoured("An error has occured:", 4);
    pc::crt::WriteLn();
    WriteColoured(text, 14);
    pc::crt::TextColor(15);
    pc::Halt(255);
}
