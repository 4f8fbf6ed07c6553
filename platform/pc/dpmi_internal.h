// The protected-mode address space of one machine: descriptors, conventional-memory blocks,
// physical windows of devices (video memory) and the linear mappings made of them.
// Private to platform/pc.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/pc/dpmi.h"
#include "platform/pc/interrupts.h"

namespace pc {

class Dpmi {
public:
    struct Descriptor {
        bool used = false;
        uint32_t base = 0, limit = 0;
    };
    struct DosBlockEntry {
        uint16_t segment, paragraphs, selector;
    };
    struct Window {  // device memory in the physical address space
        uint32_t physical, bytes;
        uint8_t* memory;
        std::mutex* lock;  // held while the memory is read or written, may be null
    };
    struct Mapping {
        uint32_t linear, physical, bytes;
    };

    static constexpr uint32_t kFirstIndex = 16, kDescriptors = 8192;
    static constexpr uint16_t kDosFirstSegment = 0x1000, kDosEndSegment = 0xA000;
    static constexpr uint32_t kFirstMappedLinear = 0x40000000;

    Dpmi();
    Descriptor* Find(uint16_t selector);
    uint16_t NewSelector(uint32_t base, uint32_t limit);
    void AddWindow(const Window& w) { windows_.push_back(w); }
    void RemoveWindow(uint32_t physical);
    const Window* WindowAt(uint32_t physical, uint32_t bytes) const;
    const Mapping* MappingAt(uint32_t linear, uint32_t bytes) const;

    std::vector<Descriptor> descriptors;
    std::vector<DosBlockEntry> dosBlocks;  // sorted by segment
    std::vector<Mapping> mappings;
    uint32_t nextLinear = kFirstMappedLinear;

    struct LockedRegion {
        uintptr_t start;
        size_t bytes;
        uint32_t count;
    };
    std::vector<LockedRegion> locked;  // guarded by lockedLock
    std::mutex lockedLock;
    // Bytes under at least one lock (tests).
    size_t LockedBytes();

    // Protected-mode interrupt vectors; read by whichever thread delivers an interrupt.
    std::array<std::atomic<dpmi::InterruptHandler>, 256> vectors{};

    // Real-mode code that answers a far call: a resident driver's entry point (main thread).
    struct RealModeEntry {
        uint16_t segment, offset;
        std::function<void(Regs&)> code;
    };
    std::vector<RealModeEntry> entries;

private:
    std::vector<Window> windows_;
};

// Runs the handler of vector n (nothing when none is set).
void CallVector(uint8_t n);

// A device's memory window, present while the hook lives.
class PhysicalHook {
public:
    PhysicalHook(Dpmi& d, const Dpmi::Window& w) : dpmi_(d), physical_(w.physical) { dpmi_.AddWindow(w); }
    ~PhysicalHook() { dpmi_.RemoveWindow(physical_); }
    PhysicalHook(const PhysicalHook&) = delete;
    PhysicalHook& operator=(const PhysicalHook&) = delete;

private:
    Dpmi& dpmi_;
    uint32_t physical_;
};

// A resident driver's real-mode entry point, answering far calls while the hook lives.
class RealModeEntryHook {
public:
    RealModeEntryHook(Dpmi& d, uint16_t segment, uint16_t offset, std::function<void(Regs&)> code)
        : dpmi_(d), segment_(segment), offset_(offset) {
        dpmi_.entries.push_back({segment, offset, std::move(code)});
    }
    ~RealModeEntryHook();
    RealModeEntryHook(const RealModeEntryHook&) = delete;
    RealModeEntryHook& operator=(const RealModeEntryHook&) = delete;

private:
    Dpmi& dpmi_;
    uint16_t segment_, offset_;
};

}  // namespace pc
