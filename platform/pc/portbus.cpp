/*
 * Routes each port access to the device that claimed the port, through a table with one entry for
 * each of the 65536 ports. PortHook fills and clears the entries. The program's accesses enter
 * through InB to OutD, which first honour a halt request and report to the trace; calling In or
 * Out on the bus directly skips both.
 */
#include "platform/pc/portbus.h"

#include "platform/pc/machine.h"
#include "platform/pc/ports.h"
#include "platform/pc/runtime.h"

namespace pc {

PortBus::PortBus() : claims_(0x10000) {}

uint32_t PortBus::In(uint16_t port, unsigned bytes) {
    accesses_.fetch_add(1, std::memory_order_relaxed);
    const Claim& c = claims_[port];
    if (c.device && (c.sizes & bytes)) return c.device->PortIn(port, bytes);
    if (bytes == 1) return 0xFF;
    uint32_t v = 0;
    // Port n supplies the low byte and n+1 the next; the cast wraps FFFFh to 0. Each piece counts
    // as an access besides the whole, so a split word adds three.
    for (unsigned i = 0; i < bytes; i++) v |= In(static_cast<uint16_t>(port + i), 1) << (8 * i);
    return v;
}

void PortBus::Out(uint16_t port, uint32_t value, unsigned bytes) {
    accesses_.fetch_add(1, std::memory_order_relaxed);
    const Claim& c = claims_[port];
    if (c.device && (c.sizes & bytes)) {
        c.device->PortOut(port, value, bytes);
        return;
    }
    if (bytes == 1) return;
    for (unsigned i = 0; i < bytes; i++) Out(static_cast<uint16_t>(port + i), (value >> (8 * i)) & 0xFF, 1);
}

PortHook::PortHook(PortBus& bus, uint16_t first, uint16_t count, PortDevice& device, uint8_t sizes)
    : bus_(bus), first_(first), count_(count) {
    // The byte size is always added, because split accesses arrive as bytes. The 32-bit counter
    // lets a range end at FFFFh without wrapping.
    for (uint32_t p = first; p < uint32_t(first) + count; p++) bus_.claims_[p] = {&device, static_cast<uint8_t>(sizes | kPortByte)};
}

PortHook::~PortHook() {
    // Entries become unclaimed whoever holds them by then, so ranges of live hooks must not
    // overlap.
    for (uint32_t p = first_; p < uint32_t(first_) + count_; p++) bus_.claims_[p] = {};
}

namespace {

// A halt that the host asked for happens at the program's next port access.
uint32_t TracedIn(uint16_t port, unsigned bytes) {
    TakeHaltRequest();
    PortBus& bus = M().ports();
    uint32_t v = bus.In(port, bytes);
    if (IoTrace* t = bus.Trace()) t->Port(false, port, v, bytes);
    return v;
}

void TracedOut(uint16_t port, uint32_t value, unsigned bytes) {
    TakeHaltRequest();
    PortBus& bus = M().ports();
    // Traced before the device acts, at the program's own width even if the bus splits it; a read
    // is traced afterwards, once its value is known.
    if (IoTrace* t = bus.Trace()) t->Port(true, port, value, bytes);
    bus.Out(port, value, bytes);
}

}  // namespace

uint8_t InB(uint16_t port) { return static_cast<uint8_t>(TracedIn(port, 1)); }
uint16_t InW(uint16_t port) { return static_cast<uint16_t>(TracedIn(port, 2)); }
uint32_t InD(uint16_t port) { return TracedIn(port, 4); }
void OutB(uint16_t port, uint8_t value) { TracedOut(port, value, 1); }
void OutW(uint16_t port, uint16_t value) { TracedOut(port, value, 2); }
void OutD(uint16_t port, uint32_t value) { TracedOut(port, value, 4); }

}  // namespace pc
