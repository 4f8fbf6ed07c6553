// The exit screen: an 80x25 text image from outro.bin with the version stamp, centred on wider
// text modes.
#pragma once
#include <cstdint>
#include <string>

void ShowOutro(const std::string& path, const std::string& stamp);
uint16_t OutroMarginCell(uint16_t cell);
