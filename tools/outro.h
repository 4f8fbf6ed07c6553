// The exit-screen builder: an 80x25 text-mode image (character, attribute per cell) drawn from
// a small text source: a framed box with centred lines.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Source lines: "# comment" is skipped; "!attr text" sets a line's attribute (two hex digits).
std::vector<uint8_t> BuildOutro(const std::vector<std::string>& sourceLines);

}  // namespace tools
