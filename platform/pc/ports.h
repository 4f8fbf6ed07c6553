// I/O ports of the virtual PC, as the IN and OUT instructions see them. A port that no device
// claims reads as all ones and ignores writes. Callers: the drivers. Main thread.
#pragma once
#include <cstdint>

namespace pc {

uint8_t InB(uint16_t port);
uint16_t InW(uint16_t port);
uint32_t InD(uint16_t port);
void OutB(uint16_t port, uint8_t value);
void OutW(uint16_t port, uint16_t value);
void OutD(uint16_t port, uint32_t value);

}  // namespace pc
