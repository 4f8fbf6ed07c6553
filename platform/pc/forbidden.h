// Force-included into engine and game code: the host's own forms of files, environment,
// process exit and shell commands fail to compile there, naming what to use instead.
#pragma once
#include <cstdio>
#include <cstdlib>

// GCC reports a call that survives to code generation; Clang takes no such mark on a
// redeclaration of a library function, so there any use of the name is refused instead.
#if defined(__clang__)
#define QV_FORBIDDEN(why) __attribute__((unavailable(why)))
#else
#define QV_FORBIDDEN(why) __attribute__((error(why)))
#endif

extern "C" {
FILE* fopen(const char*, const char*) QV_FORBIDDEN("reach files through pc::dos (platform/pc/dos.h)");
FILE* freopen(const char*, const char*, FILE*) QV_FORBIDDEN("reach files through pc::dos (platform/pc/dos.h)");
char* getenv(const char*) noexcept QV_FORBIDDEN("read the environment through pc::GetEnv (platform/pc/dos.h)");
int system(const char*) QV_FORBIDDEN("the game runs no shell commands");
void exit(int) noexcept QV_FORBIDDEN("end the program through pc::Halt (platform/pc/runtime.h)");
void _Exit(int) noexcept QV_FORBIDDEN("end the program through pc::Halt (platform/pc/runtime.h)");
}

// The standard library's std:: names were declared before the marks above; declaring them again
// makes them carry the marks too.
namespace std {
using ::_Exit;
using ::exit;
using ::fopen;
using ::freopen;
using ::getenv;
using ::system;
}

#undef QV_FORBIDDEN
