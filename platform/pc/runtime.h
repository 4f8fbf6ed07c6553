// The language run-time of the virtual PC: exit procedures and program end, run-time errors,
// the hook for uncaught exceptions, processor exceptions delivered as by a DPMI host, heap
// exhaustion and the stack walk that crash reports use. Callers: the log unit, the main routine.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace pc {

using ExitProc = void (*)();

// Exit procedures run last registered first when the program ends (Halt or a run-time error).
void AddExitProc(ExitProc p);
// Unit clean-up steps run after the exit procedures, in the reverse order of registration.
void AddUnitFinalizer(ExitProc p);
// End the program: exit procedures, unit clean-ups, then the host leaves with the code.
[[noreturn]] void Halt(int exitCode);
// The exit procedures and unit clean-ups registered so far, taken out and put back whole (the
// test harness gives each test a chain of its own, so that one test's end runs no other's).
struct ExitChain {
    std::vector<ExitProc> procs, finalizers;
};
ExitChain TakeExitChain();
// Puts a taken chain back in place of the present one; the program is no longer ending.
void PutExitChain(ExitChain chain);

// Run-time errors: 200 divide by zero, 201 range check, 203/204 heap, 215 arithmetic overflow,
// 216 protection fault. The handler gets the code, the failing address and frame; it normally
// ends the program, and may raise an exception instead (heap exhaustion inside a guard).
using RunErrorHandler = void (*)(int code, uintptr_t address, uintptr_t frame);
void SetRunErrorHandler(RunErrorHandler h);
[[noreturn]] void RunError(int code, uintptr_t address, uintptr_t frame);
// Code 201 (and any other) raised by code at the caller's address.
[[noreturn]] void RaiseRunError(int code);

// Uncaught exceptions reach this handler with the raising address and the frame chain.
using ExceptHandler = void (*)(std::exception_ptr e);
void SetExceptHandler(ExceptHandler h);
[[noreturn]] void HandleUncaught(std::exception_ptr e);

// Processor state at a fault, as a DPMI host's exception handler sees it.
struct FaultState {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0, esp = 0, eip = 0;
    uint32_t flags = 0;
    uint16_t cs = 0, ds = 0, es = 0, ss = 0;
    uint16_t fpuControl = 0, fpuStatus = 0, fpuTag = 0, fpuOpcode = 0;
    uint32_t fpuLastIp = 0;
    uint8_t exceptionNumber = 0;  // 0 divide, 6 invalid opcode, 13 protection, 14 page, 16 x87
    int runErrorCode = 216;       // what the fault becomes
    uintptr_t address = 0, frame = 0;  // full host addresses for the stack walk
    const uint8_t* code = nullptr;     // 16 readable bytes at the failing address, or null
};
// The exception hook sees the state first and then the run-time error follows.
using FaultHook = void (*)(const FaultState& s);
FaultHook SetFaultHook(FaultHook h);  // returns the previous hook
// Called by the host when the processor faults.
[[noreturn]] void DeliverFault(const FaultState& s);

// Stack walk over saved frame pointers, starting at frame; collects return addresses.
// Returns the count; note gets "Stack frame corrupted", "Stack frame has loop" or
// "Stack frame out of bounds" when a check stops the walk. Takes no heap memory and no lock.
int WalkStack(uintptr_t frame, uintptr_t* out, int max, const char** note);
// Marks the top of the calling thread's stack (called where a program thread starts).
void MarkStackTop(uintptr_t top);
inline uintptr_t CurrentFrame() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }
// The frame of the caller of the function this is written in (the frame pointer saved at the
// bottom of its own frame). A raising helper walks from there: the first address the walk
// finds is then its caller's return address, not the helper's own, which the error already
// names as the failing address.
__attribute__((always_inline)) inline uintptr_t CallerFrame() {
    uintptr_t saved;
    __builtin_memcpy(&saved, __builtin_frame_address(0), sizeof saved);
    return saved;
}

// The player closed the window: the host asks the program to end the way its own quit does.
// The program polls this; the host ends the process itself when no answer comes in time.
bool QuitRequested();
void RequestQuit();

// The host ends the program from another thread (its display went away): the program's own
// thread halts with the code at its next call into the machine (a port, the time-stamp
// counter), through its exit procedures, as the run-time's Ctrl-Break does. Any thread.
void RequestHalt(int exitCode);
// The machine's side: called at every port access and time-stamp read; on the program's thread
// a requested halt happens here.
void TakeHaltRequest();
// Marks the calling thread as the program's own (where the host starts the program; a test
// unmarks it again), and asks whether it is.
void MarkProgramThread(bool on = true);
bool OnProgramThread();

// The heap: bytes in use and free (the budget when one is set, else the machine's memory).
// A budget makes allocations beyond it fail the way an exhausted DOS heap does (tests).
uint64_t HeapUsedBytes();
uint64_t HeapFreeBytes();
uint64_t DpmiFreeBytes();   // the DPMI host's free pages times its page size (dpmimem.h)
uint64_t DpmiTotalBytes();  // and its total physical pages
void SetHeapBudget(uint64_t bytes);
void ClearHeapBudget();

}  // namespace pc
