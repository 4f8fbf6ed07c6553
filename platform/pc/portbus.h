// The I/O port bus of one machine. Devices claim port ranges through a PortHook that lives as
// long as they do; an access of a size the device does not take whole reaches it (and its
// neighbours) byte by byte on consecutive ports, low byte first. Private to platform/pc.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

namespace pc {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    // bytes: 1, 2 or 4, only the sizes the device's hook takes whole.
    virtual uint32_t PortIn(uint16_t port, unsigned bytes) = 0;
    virtual void PortOut(uint16_t port, uint32_t value, unsigned bytes) = 0;
};

// Access sizes a device takes whole (a mask).
inline constexpr uint8_t kPortByte = 1, kPortWord = 2, kPortDword = 4;

// Sees the program's register accesses as it makes them: every IN and OUT (the value an IN
// gave), and the writes to memory-mapped registers of the devices that have them. Tests record
// register traces with it. Main thread.
class IoTrace {
public:
    virtual ~IoTrace() = default;
    virtual void Port(bool write, uint16_t port, uint32_t value, unsigned bytes) = 0;
    virtual void Register(uint32_t address, uint32_t value) = 0;
};

class PortBus {
public:
    PortBus();
    uint32_t In(uint16_t port, unsigned bytes);
    void Out(uint16_t port, uint32_t value, unsigned bytes);
    // The trace that sees the program's accesses (null: none).
    void SetTrace(IoTrace* trace) { trace_ = trace; }
    IoTrace* Trace() const { return trace_; }
    // Accesses so far (a split one counts each piece), for telling a poll loop from other work.
    uint64_t Accesses() const { return accesses_.load(std::memory_order_relaxed); }

private:
    friend class PortHook;
    struct Claim {
        PortDevice* device = nullptr;
        uint8_t sizes = 0;
    };
    std::vector<Claim> claims_;
    IoTrace* trace_ = nullptr;
    std::atomic<uint64_t> accesses_{0};
};

class PortHook {
public:
    PortHook(PortBus& bus, uint16_t first, uint16_t count, PortDevice& device, uint8_t sizes = kPortByte);
    ~PortHook();
    PortHook(const PortHook&) = delete;
    PortHook& operator=(const PortHook&) = delete;

private:
    PortBus& bus_;
    uint16_t first_, count_;
};

}  // namespace pc
