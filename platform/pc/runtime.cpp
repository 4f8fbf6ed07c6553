// The run-time library: exit procedures, program end, run-time errors, processor faults,
// heap exhaustion and the frame-chain walk.
#include "platform/pc/runtime.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/pc/crt.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {

// Registration appends to this list and to gFinalizers, and Halt takes from the back, so the
// newest entry of each runs first.
std::vector<ExitProc> gExitProcs;
std::vector<ExitProc> gFinalizers;
std::atomic<bool> gHalting{false};
RunErrorHandler gRunErrorHandler = nullptr;
ExceptHandler gExceptHandler = nullptr;
FaultHook gFaultHook = nullptr;
thread_local uintptr_t tStackTop = 0;
thread_local bool tProgramThread = false;
// -1 means that no halt is asked for; RequestHalt stores only 0 to 255, so a real code can't be
// mistaken for it.
std::atomic<int> gHaltRequest{-1};
constexpr uintptr_t kStackSpan = 64u << 20;

std::string Hex8(uintptr_t v) {
    static const char* d = "0123456789ABCDEF";
    std::string s(8, '0');
    // Digits are filled in from the right and stop at eight, so 1234h gives 00001234 and the bits
    // above the low 32 are dropped.
    for (int i = 7; i >= 0; i--, v >>= 4) s[i] = d[v & 15];
    return s;
}

void NewHandler() {
    // operator new tries again when its handler returns. RunError doesn't return, so a failed
    // allocation ends the program or leaves through an exception from the run error handler.
    RunError(203, reinterpret_cast<uintptr_t>(__builtin_return_address(0)), CallerFrame());
}

struct InstallNewHandler {
    InstallNewHandler() { std::set_new_handler(NewHandler); }
};

}  // namespace

void AddExitProc(ExitProc p) { gExitProcs.push_back(p); }
void AddUnitFinalizer(ExitProc p) { gFinalizers.push_back(p); }

ExitChain TakeExitChain() {
    ExitChain c{std::move(gExitProcs), std::move(gFinalizers)};
    // A moved-from vector has no promised contents; clearing makes both lists surely empty.
    gExitProcs.clear();
    gFinalizers.clear();
    return c;
}

void PutExitChain(ExitChain chain) {
    gExitProcs = std::move(chain.procs);
    gFinalizers = std::move(chain.finalizers);
    // Without this, TakeHaltRequest would go on ignoring requests after an earlier Halt.
    gHalting = false;
}

void Halt(int exitCode) {
    // Exit procedures may themselves end the program; the chain then goes on where it was.
    gHalting = true;
    while (!gExitProcs.empty()) {
        ExitProc p = gExitProcs.back();
        // The entry leaves the list before it runs; otherwise a procedure that calls Halt would be
        // started again without end.
        gExitProcs.pop_back();
        p();
    }
    while (!gFinalizers.empty()) {
        ExitProc p = gFinalizers.back();
        gFinalizers.pop_back();
        p();
    }
    if (HaveMachine() && M().process()) M().process()->Leave(exitCode);
    // Reached when there is no machine or process to leave; the function is declared noreturn and
    // must not fall off its end.
    __builtin_trap();
}

void SetRunErrorHandler(RunErrorHandler h) {
    static InstallNewHandler install;
    gRunErrorHandler = h;
}

void RunError(int code, uintptr_t address, uintptr_t frame) {
    if (gRunErrorHandler) gRunErrorHandler(code, address, frame);
    if (HaveMachine()) crt::WriteLn("Runtime error " + std::to_string(code) + " at " + Hex8(address));
    Halt(code);
}

// Inlined, the return address would be that of the caller's caller, and the error would name the
// wrong place.
__attribute__((noinline)) void RaiseRunError(int code) {
    RunError(code, reinterpret_cast<uintptr_t>(__builtin_return_address(0)), CallerFrame());
}

void SetExceptHandler(ExceptHandler h) { gExceptHandler = h; }

void HandleUncaught(std::exception_ptr e) {
    if (gExceptHandler) gExceptHandler(e);
    if (HaveMachine()) crt::WriteLn("Uncaught exception");
    Halt(255);
}

FaultHook SetFaultHook(FaultHook h) {
    FaultHook old = gFaultHook;
    gFaultHook = h;
    return old;
}

void DeliverFault(const FaultState& s) {
    if (gFaultHook) gFaultHook(s);
    RunError(s.runErrorCode, s.address, s.frame);
}

void MarkStackTop(uintptr_t top) { tStackTop = top; }

int WalkStack(uintptr_t frame, uintptr_t* out, int max, const char** note) {
    int n = 0;
    uintptr_t top = tStackTop;
    uintptr_t cur = frame;
    for (int steps = 0; steps < 256 && n < max && cur != 0; steps++) {
        // These tests come before the reads below, since cur may be garbage. With top at
        // 10000000h, only multiples of 8 from 0C000000h up to below top are read. A thread that
        // never marked its top stops here at once.
        if (top == 0 || cur >= top || cur + kStackSpan < top || (cur & 7) != 0) {
            if (note) *note = "Stack frame out of bounds";
            break;
        }
        uintptr_t next, ret;
        std::memcpy(&next, reinterpret_cast<const void*>(cur), sizeof next);
        std::memcpy(&ret, reinterpret_cast<const void*>(cur + sizeof(uintptr_t)), sizeof ret);
        if (ret == 0) break;
        out[n++] = ret;
        if (next == 0) break;
        // The stack grows down, so each caller's frame must lie higher than the one before.
        if (next < cur) {
            if (note) *note = "Stack frame corrupted";
            break;
        }
        if (next == cur) {
            if (note) *note = "Stack frame has loop";
            break;
        }
        if (next >= top) break;  // the outermost frame
        cur = next;
    }
    return n;
}

void RequestHalt(int exitCode) { gHaltRequest.store(exitCode & 0xFF); }

void TakeHaltRequest() {
    // The test of gHalting keeps an exit procedure that touches a port from starting a second halt
    // inside the first.
    if (gHaltRequest.load(std::memory_order_relaxed) < 0 || !tProgramThread || gHalting) return;
    int code = gHaltRequest.exchange(-1);
    if (code >= 0) Halt(code);
}

void MarkProgramThread(bool on) { tProgramThread = on; }
bool OnProgramThread() { return tProgramThread; }

bool QuitRequested() { return HaveMachine() && M().quitRequested.load(); }
void RequestQuit() {
    if (HaveMachine()) M().quitRequested.store(true);
}

}  // namespace pc
