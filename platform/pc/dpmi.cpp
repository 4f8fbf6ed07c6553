// The DPMI services over the machine's address space: the first megabyte, and device windows
// reached through linear mappings. Memory access through a selector checks the limit first,
// as the processor does.
#include "platform/pc/dpmi.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/dpmi_internal.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/runtime.h"

namespace pc {

namespace {
constexpr int kProtectionFault = 216;
// The table index sits above the low three bits, which are all set: bit 2 picks the local table
// and bits 0-1 ask for ring 3. Index 16 gives 0x87, and the last index, 8191, gives 0xFFFF, so the
// result fits 16 bits.
inline uint16_t SelectorOf(uint32_t index) { return static_cast<uint16_t>((index << 3) | 7); }
}  // namespace

Dpmi::Dpmi() : descriptors(kDescriptors) {}

// Undoes SelectorOf and gives null for a selector it could not have made, for an index below
// kFirstIndex and for a free slot. Selector 0, the failure value of NewSelector, is therefore
// refused here.
Dpmi::Descriptor* Dpmi::Find(uint16_t selector) {
    uint32_t index = selector >> 3;
    if ((selector & 7) != 7 || index < kFirstIndex || index >= kDescriptors) return nullptr;
    Descriptor& d = descriptors[index];
    return d.used ? &d : nullptr;
}

// Takes the lowest free slot, so the number of a freed selector is handed out again.
uint16_t Dpmi::NewSelector(uint32_t base, uint32_t limit) {
    for (uint32_t i = kFirstIndex; i < kDescriptors; i++)
        if (!descriptors[i].used) {
            descriptors[i] = {true, base, limit};
            return SelectorOf(i);
        }
    return 0;
}

void Dpmi::RemoveWindow(uint32_t physical) {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [&](const Window& w) { return w.physical == physical; }),
                   windows_.end());
}

const Dpmi::Window* Dpmi::WindowAt(uint32_t physical, uint32_t bytes) const {
    // The whole range must lie in one window; a range running across two adjacent ones finds
    // nothing. The sums are 64-bit so that a range ending at 4 GB does not wrap to 0.
    for (const Window& w : windows_)
        if (physical >= w.physical && uint64_t(physical) + bytes <= uint64_t(w.physical) + w.bytes) return &w;
    return nullptr;
}

const Dpmi::Mapping* Dpmi::MappingAt(uint32_t linear, uint32_t bytes) const {
    for (const Mapping& m : mappings)
        if (linear >= m.linear && uint64_t(linear) + bytes <= uint64_t(m.linear) + m.bytes) return &m;
    return nullptr;
}

size_t Dpmi::LockedBytes() {
    std::lock_guard<std::mutex> g(lockedLock);
    size_t n = 0;
    // A region counts once, whatever its lock count.
    for (const LockedRegion& r : locked) n += r.bytes;
    return n;
}

void CallVector(uint8_t n) {
    // The vector is loaded once, so the handler tested is the one called even if another thread
    // stores a new one in between.
    if (dpmi::InterruptHandler h = M().dpmi().vectors[n].load()) h();
}

void SoftwareInt(uint8_t n) { CallVector(n); }

RealModeEntryHook::~RealModeEntryHook() {
    auto& list = dpmi_.entries;
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].segment == segment_ && list[i].offset == offset_) {
            list.erase(list.begin() + static_cast<long>(i));
            return;
        }
}

// False, with r untouched, when no entry has this address. The code called must not add or remove
// entries, because e refers into the list while it runs.
bool RealModeCall(uint16_t segment, uint16_t offset, Regs& r) {
    for (const Dpmi::RealModeEntry& e : M().dpmi().entries)
        if (e.segment == segment && e.offset == offset) {
            e.code(r);
            return true;
        }
    return false;
}

namespace dpmi {

namespace {

// Where a selector's bytes live: a host pointer and the lock that guards it, or the first
// megabyte (through ReadLow/WriteLow, which keep the BIOS area and the VGA window right).
struct Target {
    bool low = false;
    uint32_t linear = 0;
    uint8_t* memory = nullptr;
    std::mutex* lock = nullptr;
};

// Goes from selector to linear address, then through a mapping to a physical address and through a
// window to host memory. The steps rely on RaiseRunError not returning. The window is looked up
// anew on each access, so a mapping whose window has gone faults.
Target Resolve(uint16_t selector, uint32_t offset, uint32_t bytes) {
    Dpmi& d = M().dpmi();
    Dpmi::Descriptor* desc = d.Find(selector);
    if (!desc) RaiseRunError(kProtectionFault);
    // An empty access still needs a valid selector, but its offset is not checked and the target
    // must not be used.
    if (bytes == 0) return Target{true, 0, nullptr, nullptr};
    // The limit is the last valid offset, not a size: limit 0 still admits one byte at offset 0.
    if (uint64_t(offset) + bytes - 1 > desc->limit) RaiseRunError(kProtectionFault);
    uint64_t linear = uint64_t(desc->base) + offset;
    if (linear + bytes > 0x100000000ull) RaiseRunError(kProtectionFault);
    Target t;
    t.linear = static_cast<uint32_t>(linear);
    if (linear + bytes <= Machine::kLowBytes) {
        t.low = true;
        return t;
    }
    const Dpmi::Mapping* m = d.MappingAt(t.linear, bytes);
    if (!m) RaiseRunError(kProtectionFault);
    // With linear 0x40000000 mapped to physical 0xE0000000, linear 0x40000010 becomes 0xE0000010.
    uint32_t physical = m->physical + (t.linear - m->linear);
    const Dpmi::Window* w = d.WindowAt(physical, bytes);
    if (!w) RaiseRunError(kProtectionFault);
    t.memory = w->memory + (physical - w->physical);
    t.lock = w->lock;
    return t;
}

}  // namespace

bool AllocDosMemory(uint32_t bytes, DosBlock& block) {
    Dpmi& d = M().dpmi();
    // Rounds up to 16-byte paragraphs: 100 bytes take 7. A size so large that the sum wraps comes
    // out as 0 paragraphs and is refused like an empty request.
    uint32_t paragraphs = (bytes + 15) / 16;
    if (paragraphs == 0 || paragraphs > 0xFFFF) return false;
    uint32_t at = Dpmi::kDosFirstSegment;
    size_t pos = 0;
    for (; pos < d.dosBlocks.size(); pos++) {
        // First fit: at is the end of the previous block. If that is 0x1007 and the next block
        // starts at 0x1010, 9 paragraphs fit and 10 move on. Stopping at pos also keeps the list
        // sorted, which this search depends on.
        if (d.dosBlocks[pos].segment >= at + paragraphs) break;
        at = d.dosBlocks[pos].segment + d.dosBlocks[pos].paragraphs;
    }
    if (at + paragraphs > Dpmi::kDosEndSegment) return false;
    // The selector is made before the block is entered, so running out of descriptors leaves the
    // list unchanged. For 7 paragraphs the limit is 111.
    uint16_t sel = d.NewSelector(at * 16, paragraphs * 16 - 1);
    if (!sel) return false;
    d.dosBlocks.insert(d.dosBlocks.begin() + static_cast<long>(pos),
                       {static_cast<uint16_t>(at), static_cast<uint16_t>(paragraphs), sel});
    block.segment = static_cast<uint16_t>(at);
    block.selector = sel;
    return true;
}

bool FreeDosMemory(uint16_t selector) {
    Dpmi& d = M().dpmi();
    for (size_t i = 0; i < d.dosBlocks.size(); i++)
        if (d.dosBlocks[i].selector == selector) {
            d.dosBlocks.erase(d.dosBlocks.begin() + static_cast<long>(i));
            if (Dpmi::Descriptor* desc = d.Find(selector)) *desc = {};
            return true;
        }
    return false;
}

// A 32-bit host of version 0.90 that runs the BIOS in virtual-86 mode and never pages.
VersionInfo GetVersion() {
    uint32_t family = M().profile().cpu.family;
    // The processor is the CPU family held to 3-6: 2 reports 3, 5 stays 5 and 15 reports 6.
    return VersionInfo{0, 90, kHost32Bit, static_cast<uint8_t>(family < 3 ? 3 : family > 6 ? 6 : family)};
}

uint16_t AllocDescriptor() { return M().dpmi().NewSelector(0, 0); }

bool FreeDescriptor(uint16_t selector) {
    Dpmi& d = M().dpmi();
    Dpmi::Descriptor* desc = d.Find(selector);
    if (!desc) return false;
    for (const auto& b : d.dosBlocks)
        if (b.selector == selector) return false;  // freed with its block (0101h)
    *desc = {};
    return true;
}

bool SetSegmentBase(uint16_t selector, uint32_t linear) {
    Dpmi::Descriptor* desc = M().dpmi().Find(selector);
    if (!desc) return false;
    // Any base is accepted; Resolve checks the resulting address on each access. For a DOS block's
    // selector this does not move the block's entry.
    desc->base = linear;
    return true;
}

bool SetSegmentLimit(uint16_t selector, uint32_t limit) {
    Dpmi::Descriptor* desc = M().dpmi().Find(selector);
    if (!desc) return false;
    desc->limit = limit;
    return true;
}

bool MapPhysical(uint32_t physical, uint32_t bytes, uint32_t& linear) {
    Dpmi& d = M().dpmi();
    if (bytes == 0 || !d.WindowAt(physical, bytes)) return false;
    uint64_t next = d.nextLinear;
    if (next + bytes > 0xFFFFFFFFull) return false;
    linear = d.nextLinear;
    d.mappings.push_back({linear, physical, bytes});
    // The next mapping starts on a 64 KB boundary: 0x12345 bytes mapped at 0x40000000 move it to
    // 0x40020000.
    d.nextLinear = static_cast<uint32_t>((next + bytes + 0xFFFF) & ~uint64_t(0xFFFF));
    return true;
}

// Takes the exact address MapPhysical returned; one inside the range fails. nextLinear is not
// lowered.
bool UnmapPhysical(uint32_t linear) {
    Dpmi& d = M().dpmi();
    for (size_t i = 0; i < d.mappings.size(); i++)
        if (d.mappings[i].linear == linear) {
            d.mappings.erase(d.mappings.begin() + static_cast<long>(i));
            return true;
        }
    return false;
}

void ReadSel(uint16_t selector, uint32_t offset, void* dst, uint32_t bytes) {
    // Resolved before the test for zero bytes, so a bad selector faults even for an empty read.
    Target t = Resolve(selector, offset, bytes);
    if (bytes == 0) return;
    if (t.low) {
        ReadLow(t.linear, dst, bytes);
    } else if (t.lock) {
        std::lock_guard<std::mutex> g(*t.lock);
        std::memcpy(dst, t.memory, bytes);
    } else {
        std::memcpy(dst, t.memory, bytes);
    }
}

void WriteSel(uint16_t selector, uint32_t offset, const void* src, uint32_t bytes) {
    Target t = Resolve(selector, offset, bytes);
    if (bytes == 0) return;
    if (t.low) {
        WriteLow(t.linear, src, bytes);
    } else if (t.lock) {
        // Held just for the copy. The calling thread must not already hold the window's lock, as
        // std::mutex is not recursive.
        std::lock_guard<std::mutex> g(*t.lock);
        std::memcpy(t.memory, src, bytes);
    } else {
        std::memcpy(t.memory, src, bytes);
    }
}

InterruptHandler GetProtectedModeVector(uint8_t n) { return M().dpmi().vectors[n].load(); }

void SetProtectedModeVector(uint8_t n, InterruptHandler handler) { M().dpmi().vectors[n].store(handler); }

bool LockRegion(const void* start, size_t bytes) {
    if (bytes == 0) return false;
    Dpmi& d = M().dpmi();
    std::lock_guard<std::mutex> g(d.lockedLock);
    uintptr_t at = reinterpret_cast<uintptr_t>(start);
    // Regions match by exact start and size; an overlapping one gets its own entry and count.
    for (Dpmi::LockedRegion& r : d.locked)
        if (r.start == at && r.bytes == bytes) {
            r.count++;
            return true;
        }
    d.locked.push_back({at, bytes, 1});
    return true;
}

bool UnlockRegion(const void* start, size_t bytes) {
    Dpmi& d = M().dpmi();
    std::lock_guard<std::mutex> g(d.lockedLock);
    uintptr_t at = reinterpret_cast<uintptr_t>(start);
    for (size_t i = 0; i < d.locked.size(); i++)
        if (d.locked[i].start == at && d.locked[i].bytes == bytes) {
            // After two locks of a region the first unlock leaves count 1 and the second removes
            // the entry, so a third returns false.
            if (--d.locked[i].count == 0) d.locked.erase(d.locked.begin() + static_cast<long>(i));
            return true;
        }
    return false;
}

}  // namespace dpmi
}  // namespace pc
