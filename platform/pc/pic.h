// The two 8259A programmable interrupt controllers of a PC/AT: the master at 20h/21h takes
// IRQ 0-7 and the slave at A0h/A1h takes IRQ 8-15 through the master's input 2 (the cascade).
//
// Models: the initialisation words ICW1-ICW4 (vector base, cascade, automatic end of interrupt),
// the mask register (OCW1), non-specific and specific end of interrupt (OCW2), reading the
// request or the in-service register (OCW3), edge-triggered requests and fixed priority (input
// 0 highest). The BIOS leaves the master at vector 08h and the slave at 70h, with IRQ 0, 1 and 2
// unmasked and the slave wholly masked.
// Leaves out: rotating priority, special mask and special fully nested modes, poll mode, level
// triggering, buffered mode and spurious interrupts.
//
// Delivery (the interrupt model): a device calls RaiseIrq from whatever thread it runs on. The
// request is latched under the one interrupt lock (irqlock.h); handlers run when that lock is
// given back by its outermost holder, on that holder's thread, still holding it, so a handler
// never runs inside a section that disabled interrupts and never nests inside another handler.
// Private to platform/pc.
#pragma once
#include <cstdint>

#include "platform/pc/portbus.h"

namespace pc {

inline constexpr uint16_t kPicMasterCommand = 0x20, kPicMasterData = 0x21;
inline constexpr uint16_t kPicSlaveCommand = 0xA0, kPicSlaveData = 0xA1;
// Command-port bytes.
inline constexpr uint8_t kIcw1 = 0x10, kIcw1NeedIcw4 = 0x01, kIcw1Single = 0x02;
inline constexpr uint8_t kIcw4AutoEoi = 0x02;
inline constexpr uint8_t kOcw3 = 0x08, kOcw3ReadRegister = 0x02, kOcw3ReadIsr = 0x01;
inline constexpr uint8_t kOcw2Eoi = 0x20, kOcw2Specific = 0x40, kOcw2Rotate = 0x80;
inline constexpr uint8_t kPicEoi = kOcw2Eoi;  // non-specific end of interrupt
// The slave's output enters the master here.
inline constexpr uint8_t kCascadeLine = 2;
inline constexpr uint8_t kBiosMasterBase = 0x08, kBiosSlaveBase = 0x70;

// One 8259A. Pure data; the transitions below are the whole of its behaviour.
struct PicState {
    uint8_t irr = 0;   // requests latched
    uint8_t isr = 0;   // in service
    uint8_t imr = 0xFF;
    uint8_t vectorBase = 0;
    uint8_t initStep = 0;  // 0 ready; 2, 3, 4: the initialisation word expected next
    bool needIcw4 = false;
    bool single = false;
    bool autoEoi = false;
    bool readIsr = false;  // OCW3: the command port reads the in-service register
};

// A byte written to the command port (command = true) or the data port.
PicState PicWrite(PicState s, bool command, uint8_t value);
// A byte read from the command port (request or in-service register) or the data port (mask).
uint8_t PicRead(const PicState& s, bool command);
// An edge on input line (0-7).
PicState PicRaise(PicState s, uint8_t line);
// The input that would interrupt now: the highest-priority unmasked request above every input
// in service; -1 for none. extraRequests are inputs driven from outside (the cascade).
int PicPending(const PicState& s, uint8_t extraRequests = 0);
// The processor takes the interrupt of line: in service (unless automatic end of interrupt),
// request cleared.
PicState PicAcknowledge(PicState s, uint8_t line);

// A device that wants to hear when the handler of its line has returned (the keyboard
// controller loads its next byte then).
class IrqLineListener {
public:
    virtual ~IrqLineListener() = default;
    virtual void InterruptServed() = 0;
};

// The pair, on the port bus. Its state is guarded by the interrupt lock.
class PicPair : public PortDevice {
public:
    explicit PicPair(PortBus& ports);
    ~PicPair() override;
    PicPair(const PicPair&) = delete;
    PicPair& operator=(const PicPair&) = delete;

    // An edge on IRQ line 0-15, from any thread.
    void Raise(uint8_t irq);
    // Runs the handlers of every interrupt that may be taken now. Called with the interrupt
    // lock held by its outermost holder (irqlock.cpp).
    void Deliver();
    void SetListener(uint8_t irq, IrqLineListener* l) { listeners_[irq & 15] = l; }

    PicState Master() const;
    PicState Slave() const;

    uint32_t PortIn(uint16_t port, unsigned bytes) override;
    void PortOut(uint16_t port, uint32_t value, unsigned bytes) override;

private:
    // The vector to take now, or -1; acknowledges it and tells which IRQ it was.
    int Take(uint8_t& irq);
    PicState master_, slave_;
    IrqLineListener* listeners_[16] = {};
    PortHook masterPorts_, slavePorts_;
};

// IRQ 0-15 of the current machine, from any thread.
void RaiseIrq(uint8_t irq);

}  // namespace pc
