// The DPMI host's memory: free and total pages of the machine's memory, less what the heap holds.
#include "platform/pc/dpmimem.h"

#include <algorithm>

#include "platform/pc/machine.h"
#include "platform/pc/runtime.h"

namespace pc {

DpmiFreeInfo DpmiGetFreeMemoryInfo() {
    DpmiFreeInfo info;
    // Without a machine the total is 0, which caps the free bytes at 0 too.
    uint64_t total = HaveMachine() ? M().profile().memoryBytes : 0;
    // A heap budget may exceed the machine's memory; the cap keeps the free pages from
    // outnumbering the total.
    uint64_t free = std::min(HeapFreeBytes(), total);
    uint32_t totalPages = static_cast<uint32_t>(total / kDpmiPageBytes);
    // The division drops a partial page: 10000 free bytes count as 2 pages, so largestFreeBytes
    // becomes 8192.
    uint32_t freePages = static_cast<uint32_t>(free / kDpmiPageBytes);
    info.largestFreeBytes = freePages * kDpmiPageBytes;
    info.maxUnlockedPages = freePages;
    info.maxLockedPages = freePages;
    info.linearSpacePages = totalPages;
    info.unlockedPages = totalPages;
    info.freePages = freePages;
    info.physicalPages = totalPages;
    info.freeLinearPages = freePages;
    return info;
}

bool DpmiGetPageSize(uint32_t& bytes) {
    bytes = kDpmiPageBytes;
    return true;
}

namespace {

uint32_t PageBytes() {
    uint32_t page = 0;
    if (!DpmiGetPageSize(page)) page = kDpmiPageBytes;
    return page;
}

}  // namespace

uint64_t DpmiFreeBytes() { return static_cast<uint64_t>(DpmiGetFreeMemoryInfo().freePages) * PageBytes(); }

// The count is widened to 64 bits first, as a 32-bit product would wrap at 1048576 pages.
uint64_t DpmiTotalBytes() { return static_cast<uint64_t>(DpmiGetFreeMemoryInfo().physicalPages) * PageBytes(); }

}  // namespace pc
