// The first megabyte of the virtual PC as one image, addressed linearly (segment * 16 + offset):
// the BIOS data area at 400h, text memory at B8000h, the ROM at F0000h.
// Callers: BIOS-area readers, text-screen writers. Main thread.
#pragma once
#include <cstdint>
#include <cstddef>

namespace pc {

inline constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
    return (static_cast<uint32_t>(segment) << 4) + offset;
}

inline constexpr uint32_t kBdaKbdFlags = 0x417;      // byte: shift flags (bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt)
inline constexpr uint32_t kBdaKbdFlags2 = 0x418;     // byte: left Ctrl, left Alt, keys held
inline constexpr uint32_t kBdaKbdHead = 0x41A;       // word: offset of the oldest key in the buffer
inline constexpr uint32_t kBdaKbdTail = 0x41C;       // word: offset where the next key goes
inline constexpr uint32_t kBdaKbdBuffer = 0x41E;     // 16 words of scan code and character
inline constexpr uint32_t kBdaVideoMode = 0x449;     // byte
inline constexpr uint32_t kBdaColumns = 0x44A;       // word
inline constexpr uint32_t kBdaCursorPos = 0x450;     // 8 words (column, row) per page
inline constexpr uint32_t kBdaTickCount = 0x46C;     // dword, 18.2065 Hz since midnight
inline constexpr uint32_t kBdaMidnight = 0x470;      // byte
inline constexpr uint32_t kBdaBreak = 0x471;         // byte: bit 7 after Ctrl-Break
inline constexpr uint32_t kBdaKbdStart = 0x480;      // word: buffer start offset
inline constexpr uint32_t kBdaKbdEnd = 0x482;        // word: buffer end offset
inline constexpr uint32_t kBdaLastRow = 0x484;       // byte: rows - 1
inline constexpr uint32_t kBdaKbdFlags3 = 0x496;     // byte: E1/E0 seen, right Ctrl, right Alt, 101 keys
inline constexpr uint32_t kTextMemory = 0xB8000;
inline constexpr uint32_t kTextMemoryBytes = 0x8000;
inline constexpr uint32_t kRomBase = 0xF0000;

uint8_t PeekB(uint32_t linear);
uint16_t PeekW(uint32_t linear);
uint32_t PeekD(uint32_t linear);
void PokeB(uint32_t linear, uint8_t v);
void PokeW(uint32_t linear, uint16_t v);
void PokeD(uint32_t linear, uint32_t v);
// Bulk copies in and out of the first megabyte; out-of-range bytes read as 0 and writes are dropped.
void ReadLow(uint32_t linear, void* dst, size_t n);
void WriteLow(uint32_t linear, const void* src, size_t n);

}  // namespace pc
