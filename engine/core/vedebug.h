// The one log (ring of the last 64 lines, log file, coloured console echo), the exception
// hierarchy with its raise helpers, and the crash report that ends the program after an
// uncaught exception or a run-time error.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/veutils.h"

// ---- exceptions ----

class Exception : public std::exception {
public:
    explicit Exception(const std::string& message);
    Exception(const std::string& fmt, tFmtArgs args);
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const { return message_; }
    virtual const char* ClassName() const { return "Exception"; }
    virtual std::string ToString() const { return std::string(ClassName()) + ": " + message_; }
    virtual bool ShowsStackTrace() const { return true; }
    // Where it was raised: the raising address first, then the callers.
    const std::vector<uintptr_t>& Frames() const { return frames_; }

private:
    void CaptureFrames();
    std::string message_;
    std::vector<uintptr_t> frames_;
};

#define VE_EXCEPTION_CLASS(Name, Parent, Trace)                                  \
    class Name : public Parent {                                                 \
    public:                                                                      \
        using Parent::Parent;                                                    \
        const char* ClassName() const override { return #Name; }                 \
        bool ShowsStackTrace() const override { return Trace; }                  \
    };

VE_EXCEPTION_CLASS(tGeneralError, Exception, true)
VE_EXCEPTION_CLASS(tUserError, Exception, true)
VE_EXCEPTION_CLASS(tValueError, Exception, false)
VE_EXCEPTION_CLASS(tIOError, Exception, false)
VE_EXCEPTION_CLASS(tFileNotFoundError, Exception, false)
VE_EXCEPTION_CLASS(tAssertionError, Exception, true)
VE_EXCEPTION_CLASS(tOutOfMemory, Exception, true)

// ---- log ----

enum : uint8_t { llDebug = 0, llInfo = 1, llGood = 2, llSection = 3, llWarning = 4, llError = 5 };

uint8_t LogLevelColour(uint8_t level);
void Log(std::string_view text, uint8_t level);
void LogF(uint8_t level, const std::string& fmt, tFmtArgs args);
void Debug(std::string_view text);
void DebugF(const std::string& fmt, tFmtArgs args);
void Info(std::string_view text);
void InfoF(const std::string& fmt, tFmtArgs args);
void LogGood(std::string_view text);
void Warn(std::string_view text);
void LogError(std::string_view text);
void LogSection(std::string_view name);
void LogIndent(std::string_view text);
void LogUndent();

[[noreturn]] void Error(const std::string& text);
[[noreturn]] void ErrorF(const std::string& fmt, tFmtArgs args);
tGeneralError NewGeneralError(const std::string& text);
[[noreturn]] void RaiseValueError(const std::string& text);
[[noreturn]] void RaiseValueErrorF(const std::string& fmt, tFmtArgs args);
[[noreturn]] void RaiseUserError(const std::string& text);
[[noreturn]] void RaiseUserErrorF(const std::string& fmt, tFmtArgs args);
void Assert(bool condition, const std::string& text);
std::string IOErrorText(int dosError);
// Why a file operation failed, for messages to the player and the log: "DOS error 39, the disk
// is full", "DOS error 5, access denied".
std::string DosErrorReason(int dosError);
[[noreturn]] void RaiseRunError(int code);

void BeginMemoryGuard();
void EndMemoryGuard();
void ReserveEmergencyMemory();
void ReleaseEmergencyMemory();

// Ring access: the text of the entry of line n (lines count from 0 since the start); the ring
// keeps the last kLogRingLines lines.
inline constexpr uint32_t kLogRingLines = 64;
std::string LogRingText(uint32_t line);
uint8_t LogRingLevel(uint32_t line);
uint32_t LogLineCount();

void InitLogging();
void OpenLogFile(const std::string& name);
void CloseLogging();
void LogExeLine();
bool LogFileOpen();
const std::string& LogFileName();

uint8_t ConsoleLogLevel();
void SetConsoleLogLevel(uint8_t level);
bool CrashInProgress();
// Called once when the heap runs out outside a guard (the resource store logs its report).
using tOutOfMemoryHook = void (*)();
void SetOutOfMemoryHook(tOutOfMemoryHook hook);
// The display as the log sees it, without knowing the video drivers: whether the screen shows
// text (so that lines may be echoed) and the way back to text mode for the crash screen. The
// video driver unit sets both whenever it installs a driver and clears them when none is left.
// Without them nothing is echoed, and the crash screen asks the video BIOS for text mode.
struct tLogDisplayHooks {
    bool (*inTextMode)() = nullptr;
    void (*toTextMode)() = nullptr;
};
void SetLogDisplayHooks(const tLogDisplayHooks& hooks);

// The crash handlers (installed by InitLogging).
void HandleRuntimeError(int code, uintptr_t address, uintptr_t frame);
[[noreturn]] void HandleUncaughtException(std::exception_ptr e);
