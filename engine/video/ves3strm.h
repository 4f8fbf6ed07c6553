// The ViRGE's streams processor: a true-colour surface in video memory shown as the secondary
// stream over the 8-bit screen, scaled by a whole factor, through the engine's register window.
// Starting it saves the 32 stream registers and CRTC 67h the first time and installs the
// video driver's before-text-mode hook; switching it off puts them back and takes the hook
// away, and runs at the program's end too.
#pragma once
#include <cstdint>

class tVirgeEngine;

// Secondary stream formats.
enum : uint8_t { sfRgb565 = 5, sfXrgb32 = 7 };

// Shows the surface (width x height pixels of format, rows stride bytes apart, its two buffers
// at offset0 and offset1 in video memory) scaled by k over the screenWidth x screenHeight 8-bit
// screen. False when the engine has no streams processor.
bool S3StreamsStart(tVirgeEngine& engine, int32_t screenWidth, int32_t screenHeight, int32_t k, uint32_t stride,
                    uint32_t offset1, uint32_t offset0, uint8_t format, int32_t width, int32_t height);
void S3StreamsOff();
bool S3StreamsOn();
// The shown buffer's address (a byte offset in video memory) and the surface's stride.
void S3StreamsSetAddress(uint32_t address);
void S3StreamsSetStride(uint32_t stride);
// The engine is about to go: the streams that run through its window are switched off first.
void S3StreamsEngineGone(const tVirgeEngine& engine);
