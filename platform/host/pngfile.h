// PNG files of scanned-out pictures (8-bit RGB), through libpng when the build has it.
#pragma once
#include <cstdint>
#include <string>

namespace host {

// pixels: height rows of width 0xFFRRGGBB values. False with a reason when it cannot be written.
bool WritePng(const std::string& path, const uint32_t* pixels, int width, int height, std::string& error);

}  // namespace host
