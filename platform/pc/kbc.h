// The 8042 keyboard controller: the bytes the keyboard sends pass its output buffer at port 60h,
// one at a time, each announced by IRQ 1.
//
// Models: the output buffer and its full bit (bit 0 of the status at 64h), a queue of bytes the
// keyboard has sent and the controller has not yet offered (256; beyond that bytes are lost and
// counted), the next byte offered once the handler of the last one has returned or a poller
// reads the status, keyboard commands written to port 60h answered with an acknowledge (FAh):
// set typematic rate and delay (F3h) and set the lamps (EDh) take a data byte, reset (FFh) also
// answers the self-test pass (AAh).
// Leaves out: controller commands at 64h (the command byte, the auxiliary device, A20, reset
// line), parity and time-out errors, scan-code set translation (the keyboard speaks set 1 here).
// Private to platform/pc.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/pc/pic.h"
#include "platform/pc/portbus.h"

namespace pc {

inline constexpr uint16_t kKbcData = 0x60, kKbcStatus = 0x64;
inline constexpr uint8_t kKbcIrq = 1;
// Status bits.
inline constexpr uint8_t kKbcOutputFull = 0x01, kKbcSystemFlag = 0x04, kKbcUnlocked = 0x10;
// Keyboard commands and answers.
inline constexpr uint8_t kKbdSetLamps = 0xED, kKbdSetTypematic = 0xF3, kKbdReset = 0xFF;
inline constexpr uint8_t kKbdAck = 0xFA, kKbdSelfTestPassed = 0xAA;
inline constexpr size_t kKbcQueueBytes = 256;

// What the controller holds. Pure data; the transitions below are its behaviour.
struct KbcState {
    bool outputFull = false;
    uint8_t output = 0;           // the byte port 60h reads (kept after it was read)
    std::deque<uint8_t> queue;    // sent by the keyboard, not yet offered
    uint8_t commandWaiting = 0;   // a keyboard command whose data byte is due
    uint32_t lost = 0;
};

// What a transition asks of the world.
struct KbcEffect {
    bool raiseIrq = false;
    bool setTypematic = false;    // typematicByte holds the F3h data
    uint8_t typematicByte = 0;
};

// The keyboard sent a byte.
KbcState KbcReceive(KbcState s, uint8_t byte);
// Offer the next byte when the buffer is free.
KbcState KbcService(KbcState s, KbcEffect& e);
// Port 60h read: the byte; the buffer counts as free.
KbcState KbcReadData(KbcState s, uint8_t& value);
uint8_t KbcStatusByte(const KbcState& s);
// Port 60h written: a command for the keyboard (answers go in the queue).
KbcState KbcWriteData(KbcState s, uint8_t value, KbcEffect& e);

class Keyboard;

class Kbc : public PortDevice, public IrqLineListener {
public:
    Kbc(PortBus& ports, PicPair& pic);
    ~Kbc() override;
    Kbc(const Kbc&) = delete;
    Kbc& operator=(const Kbc&) = delete;
    void AttachKeyboard(Keyboard* k) { keyboard_ = k; }

    // The keyboard's bytes, in order (under the interrupt lock).
    void Receive(const uint8_t* bytes, size_t n);
    uint32_t LostBytes() const;

    uint32_t PortIn(uint16_t port, unsigned bytes) override;
    void PortOut(uint16_t port, uint32_t value, unsigned bytes) override;
    void InterruptServed() override;

private:
    void Apply(const KbcEffect& e);
    PicPair& pic_;
    Keyboard* keyboard_ = nullptr;
    KbcState state_;
    PortHook dataPort_, statusPort_;
};

}  // namespace pc
