// Force-included into engine and game code: the host's own forms of files, environment,
// process exit and shell commands fail to compile there, naming what to use instead.
#pragma once
#include <cstdio>
#include <cstdlib>

extern "C" {
FILE* fopen(const char*, const char*) __attribute__((error("reach files through pc::dos (platform/pc/dos.h)")));
FILE* freopen(const char*, const char*, FILE*) __attribute__((error("reach files through pc::dos (platform/pc/dos.h)")));
char* getenv(const char*) noexcept __attribute__((error("read the environment through pc::GetEnv (platform/pc/dos.h)")));
int system(const char*) __attribute__((error("the game runs no shell commands")));
void exit(int) noexcept __attribute__((error("end the program through pc::Halt (platform/pc/runtime.h)")));
void _Exit(int) noexcept __attribute__((error("end the program through pc::Halt (platform/pc/runtime.h)")));
}
