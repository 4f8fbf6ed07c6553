/*
 * Models an interrupt controller as pure functions that take a state and return the next one, then
 * joins two of them on the port bus. A raised request is latched first; later Deliver has Take
 * pick and acknowledge it, calls its vector, and the handler's end of interrupt comes back through
 * PortOut to free the line. Both states belong under the interrupt lock: the port and Raise
 * entries take it themselves, while Deliver and Take rely on the caller holding it.
 */
#include "platform/pc/pic.h"

#include "platform/pc/dpmi_internal.h"
#include "platform/pc/irqlock.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {

// The highest-priority bit of a mask (bit 0 first); -1 for none.
int FirstBit(uint8_t bits) {
    for (int i = 0; i < 8; i++)
        if (bits & (1u << i)) return i;
    return -1;
}

}  // namespace

PicState PicWrite(PicState s, bool command, uint8_t value) {
    if (command) {
        if (value & kIcw1) {
            // ICW1 starts the initialisation: mask, requests and service cleared.
            s.initStep = 2;
            s.needIcw4 = value & kIcw1NeedIcw4;
            s.single = value & kIcw1Single;
            // ICW4 may not follow, so a setting left from an earlier initialisation has to go
            // here.
            s.autoEoi = false;
            s.imr = 0;
            s.irr = 0;
            s.isr = 0;
            s.readIsr = false;
            return s;
        }
        if (value & kOcw3) {
            if (value & kOcw3ReadRegister) s.readIsr = value & kOcw3ReadIsr;
            return s;
        }
        // OCW2: end of interrupt, non-specific or for the line in the low three bits.
        if (value & kOcw2Eoi) {
            int line = (value & kOcw2Specific) ? (value & 7) : FirstBit(s.isr);
            if (line >= 0) s.isr = static_cast<uint8_t>(s.isr & ~(1u << line));
        }
        return s;
    }
    switch (s.initStep) {
        case 2:
            s.vectorBase = value & 0xF8;
            s.initStep = s.single ? (s.needIcw4 ? 4 : 0) : 3;
            return s;
        case 3:  // ICW3: which lines cascade (master) or this chip's id (slave); wired fixed here
            s.initStep = s.needIcw4 ? 4 : 0;
            return s;
        case 4:
            s.autoEoi = value & kIcw4AutoEoi;
            s.initStep = 0;
            return s;
        default:
            s.imr = value;  // OCW1
            return s;
    }
}

uint8_t PicRead(const PicState& s, bool command) {
    if (!command) return s.imr;
    return s.readIsr ? s.isr : s.irr;
}

PicState PicRaise(PicState s, uint8_t line) {
    s.irr = static_cast<uint8_t>(s.irr | (1u << (line & 7)));
    return s;
}

int PicPending(const PicState& s, uint8_t extraRequests) {
    // Requests latched during initialisation wait until its last word has arrived.
    if (s.initStep != 0) return -1;
    int request = FirstBit(static_cast<uint8_t>((s.irr | extraRequests) & ~s.imr));
    if (request < 0) return -1;
    int service = FirstBit(s.isr);
    if (service >= 0 && service <= request) return -1;
    return request;
}

PicState PicAcknowledge(PicState s, uint8_t line) {
    uint8_t bit = static_cast<uint8_t>(1u << (line & 7));
    s.irr = static_cast<uint8_t>(s.irr & ~bit);
    if (!s.autoEoi) s.isr = static_cast<uint8_t>(s.isr | bit);
    return s;
}

// ---- the pair ----

PicPair::PicPair(PortBus& ports)
    : masterPorts_(ports, kPicMasterCommand, 2, *this), slavePorts_(ports, kPicSlaveCommand, 2, *this) {
    // What the BIOS sets up at power-on.
    const uint8_t masterInit[] = {kIcw1 | kIcw1NeedIcw4, kBiosMasterBase, 1u << kCascadeLine, 0x01, 0xF8};
    const uint8_t slaveInit[] = {kIcw1 | kIcw1NeedIcw4, kBiosSlaveBase, kCascadeLine, 0x01, 0xFF};
    // Only the first byte goes to the command port. The next three are ICW2 to ICW4, which bring
    // initStep back to 0, so the fifth lands in the mask.
    for (size_t i = 0; i < sizeof masterInit; i++) {
        master_ = PicWrite(master_, i == 0, masterInit[i]);
        slave_ = PicWrite(slave_, i == 0, slaveInit[i]);
    }
}

PicPair::~PicPair() = default;

void PicPair::Raise(uint8_t irq) {
    InterruptsOff off;
    if (irq < 8) {
        master_ = PicRaise(master_, irq);
    } else if (irq < 16) {
        slave_ = PicRaise(slave_, static_cast<uint8_t>(irq - 8));
    }
}

int PicPair::Take(uint8_t& irq) {
    // The cascade is worked out afresh from the slave and never latched in the master, so masking
    // the slave's line also withdraws it.
    uint8_t cascade = PicPending(slave_) >= 0 ? uint8_t(1u << kCascadeLine) : uint8_t(0);
    int line = PicPending(master_, cascade);
    if (line < 0) return -1;
    if (line == kCascadeLine && cascade) {
        int slaveLine = PicPending(slave_);
        // Both chips go into service, so the handler of a slave line owes an end of interrupt to
        // each.
        master_ = PicAcknowledge(master_, kCascadeLine);
        slave_ = PicAcknowledge(slave_, static_cast<uint8_t>(slaveLine));
        irq = static_cast<uint8_t>(8 + slaveLine);
        return slave_.vectorBase + slaveLine;
    }
    master_ = PicAcknowledge(master_, static_cast<uint8_t>(line));
    irq = static_cast<uint8_t>(line);
    return master_.vectorBase + line;
}

void PicPair::Deliver() {
    uint8_t irq = 0;
    // Take runs again after each handler, since its port writes may have let another request
    // through. A line still in service holds back itself and lower priorities, which ends the
    // loop.
    for (int vector = Take(irq); vector >= 0; vector = Take(irq)) {
        CallVector(static_cast<uint8_t>(vector));
        if (IrqLineListener* l = listeners_[irq]) l->InterruptServed();
    }
}

PicState PicPair::Master() const {
    InterruptsOff off;
    return master_;
}

PicState PicPair::Slave() const {
    InterruptsOff off;
    return slave_;
}

uint32_t PicPair::PortIn(uint16_t port, unsigned) {
    InterruptsOff off;
    bool command = port == kPicMasterCommand || port == kPicSlaveCommand;
    return PicRead(port < kPicSlaveCommand ? master_ : slave_, command);
}

void PicPair::PortOut(uint16_t port, uint32_t value, unsigned) {
    // A mask opened or an end of interrupt may let a request through once interrupts are on.
    InterruptsOff off;
    bool command = port == kPicMasterCommand || port == kPicSlaveCommand;
    PicState& chip = port < kPicSlaveCommand ? master_ : slave_;
    chip = PicWrite(chip, command, static_cast<uint8_t>(value));
}

void RaiseIrq(uint8_t irq) {
    if (HaveMachine()) M().pic().Raise(irq);
}

}  // namespace pc
