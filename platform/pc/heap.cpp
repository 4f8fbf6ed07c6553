// The program's heap: every allocation of the process goes through here, so the heap can be
// counted, given a budget (tests of heap exhaustion), and run out the way a DOS heap does:
// the new-handler (the run-time error 203 path) is called when an allocation does not fit.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/pc/machine.h"
#include "platform/pc/runtime.h"

namespace {

// Sum of the sizes asked for by live allocations; headers and alignment padding are not counted.
std::atomic<uint64_t> gUsed{0};
// UINT64_MAX means no budget is set.
std::atomic<uint64_t> gBudget{UINT64_MAX};
constexpr size_t kHeader = 16;  // size and raw pointer, keeps 16-byte alignment

// Makes one attempt and returns nullptr when the budget, the address range or malloc refuses. The
// 16 bytes below the returned pointer hold the requested size and then malloc's own pointer, which
// Release reads back.
void* TryAllocate(size_t n, size_t align) {
    uint64_t budget = gBudget.load(std::memory_order_relaxed);
    if (n > budget || gUsed.load(std::memory_order_relaxed) + n > budget) return nullptr;
    // Alignments up to 16 rely on malloc's own. For 64, extra is 80: a raw block at 0x1010 gives
    // 0x1020 after the header, rounded up to 0x1040, still leaving room for n bytes.
    size_t extra = kHeader + (align > kHeader ? align : 0);
    // Without this test n + extra could wrap and malloc would return a block far too small.
    if (n > SIZE_MAX - extra) return nullptr;
    void* raw = std::malloc(n + extra);
    if (!raw) return nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(raw) + kHeader;
    // The mask works only for powers of two. Rounding goes upwards, so the header space below p
    // never shrinks.
    if (align > kHeader) p = (p + align - 1) & ~static_cast<uintptr_t>(align - 1);
    uint64_t size = n;
    std::memcpy(reinterpret_cast<void*>(p - 16), &size, 8);
    std::memcpy(reinterpret_cast<void*>(p - 8), &raw, 8);
    gUsed.fetch_add(n, std::memory_order_relaxed);
    return reinterpret_cast<void*>(p);
}

// Retries after each handler call, so a handler must free memory, install another handler, throw
// or not return; otherwise the loop never ends.
void* Allocate(size_t n, size_t align) {
    for (;;) {
        if (void* p = TryAllocate(n, align)) return p;
        std::new_handler h = std::get_new_handler();
        if (!h) throw std::bad_alloc();
        h();
    }
}

// The new-handler still runs here; nullptr comes back only once something is thrown.
void* AllocateNoThrow(size_t n, size_t align) noexcept {
    try {
        return Allocate(n, align);
    } catch (...) {
        return nullptr;
    }
}

// Takes only pointers made by TryAllocate, since it trusts the 16 bytes below them.
void Release(void* p) noexcept {
    if (!p) return;
    uint64_t size;
    void* raw;
    std::memcpy(&size, static_cast<char*>(p) - 16, 8);
    std::memcpy(&raw, static_cast<char*>(p) - 8, 8);
    gUsed.fetch_sub(size, std::memory_order_relaxed);
    // Alignment may have moved p, so free gets the stored raw pointer.
    std::free(raw);
}

}  // namespace

namespace pc {

uint64_t HeapUsedBytes() { return gUsed.load(); }

void SetHeapBudget(uint64_t bytes) { gBudget.store(bytes); }
void ClearHeapBudget() { gBudget.store(UINT64_MAX); }

uint64_t HeapFreeBytes() {
    uint64_t used = gUsed.load(), budget = gBudget.load();
    // The machine's memory limits only this answer; TryAllocate checks the budget alone.
    if (budget == UINT64_MAX) budget = HaveMachine() ? M().profile().memoryBytes : 0;
    // A budget can be set below what is already in use; returning 0 then keeps the subtraction
    // from wrapping.
    return used >= budget ? 0 : budget - used;
}

uint64_t DpmiFreeBytes() { return HeapFreeBytes(); }

}  // namespace pc

void* operator new(size_t n) { return Allocate(n, 0); }
void* operator new[](size_t n) { return Allocate(n, 0); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n, 0); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n, 0); }
void* operator new(size_t n, std::align_val_t a) { return Allocate(n, static_cast<size_t>(a)); }
void* operator new[](size_t n, std::align_val_t a) { return Allocate(n, static_cast<size_t>(a)); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(n, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
// The size argument is ignored because the header already records it.
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
