// The DPMI host's memory answers: the free-memory information (function 0500h) and the page
// size (function 0604h). The host's pool is the machine's memory, or a heap budget a test has
// set; the program's heap grows into it, so what the heap holds is not free.
// Callers: the machine information, the requirement check, the resource store. Main thread.
#pragma once
#include <cstdint>

namespace pc {

inline constexpr uint32_t kDpmiPageBytes = 4096;
inline constexpr uint32_t kDpmiUnknown = 0xFFFFFFFFu;  // a count the host does not know

// What function 0500h answers: the largest free block in bytes, then page counts.
struct DpmiFreeInfo {
    uint32_t largestFreeBytes = 0;
    uint32_t maxUnlockedPages = 0;
    uint32_t maxLockedPages = 0;
    uint32_t linearSpacePages = 0;
    uint32_t unlockedPages = 0;
    uint32_t freePages = 0;
    uint32_t physicalPages = 0;
    uint32_t freeLinearPages = 0;
    uint32_t swapFilePages = kDpmiUnknown;  // no paging file
};

// Function 0500h: always answers.
DpmiFreeInfo DpmiGetFreeMemoryInfo();
// Function 0604h: the page size in bytes; false (carry set) when the host lacks the call.
bool DpmiGetPageSize(uint32_t& bytes);

}  // namespace pc
