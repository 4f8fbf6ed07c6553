#include "platform/host/faults.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <cstring>

#include "platform/pc/runtime.h"

namespace host {

namespace {

// The handler, the crash report and the exit procedures after it run on a stack of their own,
// so that a program that ran out of its stack is still reported.
alignas(16) char gAltStack[1 << 20];
// The program thread's stack, taken when the handlers are installed (not in the handler, where
// finding it could take a lock): a fault just below its low end is a stack overflow.
uintptr_t gStackLow = 0;
constexpr uintptr_t kGuardReach = 1 << 20, kNearLow = 1 << 16;

void OnFault(int sig, siginfo_t* info, void* ctx) {
    auto* uc = static_cast<ucontext_t*>(ctx);
    const greg_t* g = uc->uc_mcontext.gregs;
    pc::FaultState s;
    s.eax = static_cast<uint32_t>(g[REG_RAX]);
    s.ebx = static_cast<uint32_t>(g[REG_RBX]);
    s.ecx = static_cast<uint32_t>(g[REG_RCX]);
    s.edx = static_cast<uint32_t>(g[REG_RDX]);
    s.esi = static_cast<uint32_t>(g[REG_RSI]);
    s.edi = static_cast<uint32_t>(g[REG_RDI]);
    s.ebp = static_cast<uint32_t>(g[REG_RBP]);
    s.esp = static_cast<uint32_t>(g[REG_RSP]);
    s.eip = static_cast<uint32_t>(g[REG_RIP]);
    s.flags = static_cast<uint32_t>(g[REG_EFL]);
    uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
    s.cs = static_cast<uint16_t>(csgsfs & 0xFFFF);
    if (uc->uc_mcontext.fpregs) {
        s.fpuControl = uc->uc_mcontext.fpregs->cwd;
        s.fpuStatus = uc->uc_mcontext.fpregs->swd;
        s.fpuTag = uc->uc_mcontext.fpregs->ftw;
        s.fpuOpcode = uc->uc_mcontext.fpregs->fop & 0x7FF;
        s.fpuLastIp = static_cast<uint32_t>(uc->uc_mcontext.fpregs->rip);
    }
    s.address = static_cast<uintptr_t>(g[REG_RIP]);
    s.frame = static_cast<uintptr_t>(g[REG_RBP]);
    bool fetchFault = (sig == SIGSEGV || sig == SIGBUS) &&
                      reinterpret_cast<uintptr_t>(info->si_addr) == s.address;
    if (!fetchFault && s.address >= 0x1000) s.code = reinterpret_cast<const uint8_t*>(s.address);
    switch (sig) {
        case SIGFPE:
            if (info->si_code == FPE_INTDIV) {
                s.exceptionNumber = 0;
                s.runErrorCode = 200;
            } else if (info->si_code == FPE_INTOVF) {
                s.exceptionNumber = 4;
                s.runErrorCode = 215;
            } else {
                s.exceptionNumber = 16;
                s.runErrorCode = 207;
            }
            break;
        case SIGILL:
            s.exceptionNumber = 6;
            s.runErrorCode = 216;
            break;
        case SIGTRAP:
            s.exceptionNumber = 3;
            s.runErrorCode = 216;
            break;
        case SIGBUS:
            s.exceptionNumber = 13;
            s.runErrorCode = 216;
            break;
        default: {
            uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
            if (gStackLow && at + kGuardReach >= gStackLow && at < gStackLow + kNearLow) {
                // Out of stack: the run-time's stack overflow error.
                s.exceptionNumber = 12;
                s.runErrorCode = 202;
            } else {
                s.exceptionNumber = info->si_addr ? 14 : 13;
                s.runErrorCode = 216;
            }
            break;
        }
    }
    pc::DeliverFault(s);
}

}  // namespace

void InstallFaultHandlers() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) gStackLow = reinterpret_cast<uintptr_t>(low);
        pthread_attr_destroy(&attr);
    }
    stack_t ss{};
    ss.ss_sp = gAltStack;
    ss.ss_size = sizeof gAltStack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGTRAP}) sigaction(sig, &sa, nullptr);
}

}  // namespace host
