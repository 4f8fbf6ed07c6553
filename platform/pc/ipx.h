// The IPX driver of a network card, resident in conventional memory: what INT 2Fh AX = 7A00h
// finds, and the functions its real-mode entry point answers (BX the function), with the
// packets carried by the host's network (UDP, or an in-process loopback) as whole IPX packets,
// one a datagram.
// Models: short-lived sockets (open, close), the event control blocks of sends and listens with
// their in-use byte and completion code, fragments gathered and scattered in the first
// megabyte, the local target of an address on the one network, the internetwork address
// (network 0 and the host's node: IPv4 address and UDP port), cancelling an event, and
// relinquish control. Arrived packets move into posted listens whenever the driver is called,
// relinquish control being the call a polling program makes for it; no service routine is
// called, a program sees an event end by polling its in-use byte. The source node of an
// arrived packet is the node the host's network saw it come from, never what its header says.
// Leaves out: event service routines, the timer functions (05h, 07h, 08h), the difference of
// long-lived sockets, routers and other networks, SPX. Private to platform/pc.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/pc/dpmi_internal.h"
#include "platform/pc/hostif.h"
#include "platform/pc/interrupts.h"

namespace pc {

class Machine;

// INT 2Fh: AX = 7A00h asks whether IPX is loaded (AL FFh, ES:DI its entry point).
inline constexpr uint16_t kIpxDetect = 0x7A00;
inline constexpr uint8_t kIpxInstalled = 0xFF;
// Where the entry point sits.
inline constexpr uint16_t kIpxEntrySegment = 0x0800, kIpxEntryOffset = 0x0010;

// Functions (BX).
inline constexpr uint16_t kIpxOpenSocket = 0x00;      // AL 0 short-lived, DX socket high byte first; AL result, DX socket
inline constexpr uint16_t kIpxCloseSocket = 0x01;     // DX socket
inline constexpr uint16_t kIpxGetLocalTarget = 0x02;  // ES:SI 12-byte address, ES:DI 6-byte answer; AL result, CX ticks
inline constexpr uint16_t kIpxSendPacket = 0x03;      // ES:SI control block
inline constexpr uint16_t kIpxListen = 0x04;          // ES:SI control block; AL result
inline constexpr uint16_t kIpxCancelEvent = 0x06;     // ES:SI control block; AL result
inline constexpr uint16_t kIpxGetAddress = 0x09;      // ES:SI 10-byte answer: network, node
inline constexpr uint16_t kIpxRelinquish = 0x0A;

// Results in AL.
inline constexpr uint8_t kIpxOk = 0x00, kIpxNoPath = 0xFA, kIpxCannotCancel = 0xF9, kIpxSocketTableFull = 0xFE,
                         kIpxSocketOpen = 0xFF, kIpxNotInUse = 0xFF, kIpxSocketNotOpen = 0xFF;

// Event control block: offsets of its fields.
inline constexpr uint32_t kEcbInUse = 8, kEcbCompletion = 9, kEcbSocket = 10, kEcbImmediate = 28,
                          kEcbFragmentCount = 34, kEcbFragments = 36;
inline constexpr uint32_t kEcbFragmentBytes = 6;  // far address (offset, segment), size
inline constexpr uint16_t kEcbMostFragments = 8;
// In-use byte while the driver holds the block.
inline constexpr uint8_t kEcbSending = 0xFF, kEcbListening = 0xFE;
// Completion codes.
inline constexpr uint8_t kEcbDone = 0x00, kEcbCancelled = 0xFC, kEcbMalformed = 0xFD, kEcbFailed = 0xFF;

// IPX header: offsets of its fields (the 16-bit ones high byte first).
inline constexpr uint32_t kIpxLength = 2, kIpxDestNetwork = 6, kIpxDestNode = 10, kIpxDestSocket = 16,
                          kIpxSourceNetwork = 18, kIpxSourceNode = 22, kIpxSourceSocket = 28;
inline constexpr uint32_t kIpxHeaderBytes = 30, kIpxMostPacketBytes = 576;
inline constexpr size_t kIpxMostSockets = 20;

class Ipx {
public:
    explicit Ipx(Machine& m);
    Ipx(const Ipx&) = delete;
    Ipx& operator=(const Ipx&) = delete;

    void Detect(Regs& r);
    void Call(Regs& r);

    // Arrived datagrams that no listen took or that were no IPX packet (tests).
    uint32_t Dropped() const { return dropped_; }
    size_t OpenSockets() const { return sockets_.size(); }

private:
    struct Listen {
        uint32_t ecb;
        uint16_t socket;
    };
    struct Fragment {
        uint32_t linear;
        uint16_t bytes;
    };

    bool IsOpen(uint16_t socket) const;
    bool OpenNetwork();
    void OpenSocket(Regs& r);
    void CloseSocket(Regs& r);
    void GetLocalTarget(Regs& r);
    void Send(uint32_t ecb);
    void ListenFor(uint32_t ecb, Regs& r);
    void Cancel(uint32_t ecb, Regs& r);
    void GetAddress(uint32_t at);
    // Arrived packets into posted listens.
    void Service();
    // The block's fragments; false when their count is 0 or above the most.
    bool Fragments(uint32_t ecb, std::vector<Fragment>& out) const;
    void Finish(uint32_t ecb, uint8_t completion);

    Machine& m_;
    RealModeEntryHook entry_;
    bool networkOpen_ = false, networkFailed_ = false;
    NetNode node_{};
    std::vector<uint16_t> sockets_;
    std::vector<Listen> listens_;  // in the order they were posted
    uint16_t nextDynamic_ = 0x4000;
    uint32_t dropped_ = 0;
    std::vector<uint8_t> packet_;
};

}  // namespace pc
