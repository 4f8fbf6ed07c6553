// Calls one of the host functions that forbidden.h refuses in engine and game code, chosen by
// the macro the build gives; the build's tests compile it once a case with the header forced in
// and expect the compiler to refuse the call with the header's message.
#include <cstdio>
#include <cstdlib>

int Probe(int which) {
#if defined(CALL_fopen)
    return fopen("a", "r") != nullptr;
#elif defined(CALL_std_fopen)
    return std::fopen("a", "r") != nullptr;
#elif defined(CALL_freopen)
    return freopen("a", "r", stdin) != nullptr;
#elif defined(CALL_getenv)
    return getenv("PATH") != nullptr;
#elif defined(CALL_std_getenv)
    return std::getenv("PATH") != nullptr;
#elif defined(CALL_system)
    return system("true");
#elif defined(CALL_exit)
    exit(which);
#elif defined(CALL_std_exit)
    std::exit(which);
#elif defined(CALL__Exit)
    _Exit(which);
#else
#error "no call chosen"
#endif
}
