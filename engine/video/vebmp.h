// Windows BMP pictures: uncompressed 8-, 24- and 32-bit files read into 32-bit pages (8-bit
// files as the grey of their indices, the colour table unused), and pages written as 24-bit
// files. A BMP's blue, green, red byte order is the page's own (RGBA in memory order).
#pragma once
#include <memory>
#include <string>

#include "engine/video/vegraph32.h"

inline constexpr int32_t kBmpMaxSide = 16384;

// Rows stored bottom first, or top first when the height is negative.
std::unique_ptr<tPage> LoadBMP(const std::string& fileName);
// The page as a 24-bit file, bottom row first; alpha is dropped.
void SaveBMP(const std::string& fileName, const tPage& page);

// Unit start of veBmp: the "bmp" picture loader.
void InitBmp();
