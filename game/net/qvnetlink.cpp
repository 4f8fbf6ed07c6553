/*
 * Carries datagrams behind one interface in two ways. One talks to the DOS IPX driver by real-mode
 * calls and shares a conventional memory block with it; a slot of that block may be touched only
 * while its in-use byte is 0. The constructor opens the socket, learns the own address and posts
 * the listens, and receiving copies a finished slot out and posts it again. The other way wraps
 * any link and holds packets in two queues until they are due. It moves them only inside Send and
 * Receive, so the caller must keep calling. Driver failures become counters or an error text.
 */
#include "game/net/qvnetlink.h"

#include <cstring>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vemaths.h"
#include "engine/core/veutils.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/interrupts.h"

namespace {

// The DOS block: 32 slots (0..15 receive, 16..31 send), then the driver's address reply.
constexpr int32_t kSlots = 32, kReceiveSlots = 16;
// A slot is 42 + 30 + 512 = 584 bytes, so 32 of them end at 18688, where the address reply starts.
// Every offset in the block fits the 16-bit offsets the driver takes.
constexpr uint32_t kSlotBytes = 584, kReplyOffset = 18688, kBlockBytes = 18720;
// A slot: the event control block, the IPX header right behind it, then the data.
constexpr uint32_t kEcbBytes = 42, kHeaderBytes = 30, kSlotHeadBytes = kEcbBytes + kHeaderBytes;
constexpr uint32_t kEcbInUse = 8, kEcbCompletion = 9, kEcbSocket = 10, kEcbImmediate = 28, kEcbFragmentCount = 34,
                   kEcbFragment = 36;
constexpr uint32_t kHeaderLength = 2, kHeaderType = 5, kHeaderDest = 6, kHeaderSource = 18;
constexpr uint32_t kListenBytes = kHeaderBytes + kNetPacketBytes;  // 542
constexpr uint8_t kPacketTypeIpx = 4;

// The driver's functions.
constexpr uint16_t kOpenSocket = 0x00, kCloseSocket = 0x01, kGetLocalTarget = 0x02, kSendPacket = 0x03,
                   kListen = 0x04, kCancelEvent = 0x06, kGetAddress = 0x09, kRelinquish = 0x0A;
constexpr uint16_t kIpxDetect = 0x7A00;

inline uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline void PutBE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutLE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

bool IPXInstalled() {
    pc::Regs r;
    r.setAx(kIpxDetect);
    pc::RealModeInt(0x2F, r);
    return r.al() == 0xFF;
}

// ---- the IPX link ----

tIPXLink::tIPXLink(uint16_t socket) {
    // The detect call is made again here because it also returns the driver's entry point in
    // ES:DI, through which all later calls go.
    pc::Regs r;
    r.setAx(kIpxDetect);
    pc::RealModeInt(0x2F, r);
    if (r.al() != 0xFF) {
        error_ = "IPX not installed (load the NIC and IPX driver first)";
        return;
    }
    entrySegment_ = r.es;
    entryOffset_ = static_cast<uint16_t>(r.edi);
    pc::dpmi::DosBlock block;
    if (!pc::dpmi::AllocDosMemory(kBlockBytes, block)) {
        error_ = "IPX: no conventional memory";
        return;
    }
    selector_ = block.selector;
    segment_ = block.segment;
    // Zeroes make each in-use byte 0, so the send slots are free at once and the destructor finds
    // only slots that were really posted.
    std::vector<uint8_t> zeros(kBlockBytes, 0);
    pc::dpmi::WriteSel(selector_, 0, zeros.data(), kBlockBytes);
    // Open the socket (short-lived); the register holds it high byte first.
    pc::Regs open;
    open.ebx = kOpenSocket;
    open.setDx(Swap16(socket));
    if (!pc::RealModeCall(entrySegment_, entryOffset_, open) || open.al() != 0) {
        error_ = "IPX: socket unavailable";
        return;
    }
    socket_ = Swap16(open.dx());
    // Set before the remaining steps, so that the destructor closes the socket even when one of
    // them fails.
    open_ = true;
    uint32_t al = 0;
    if (!Driver(kGetAddress, segment_, uint16_t(kReplyOffset), al)) {
        error_ = "IPX: address unavailable";
        return;
    }
    uint8_t reply[10];
    pc::dpmi::ReadSel(selector_, kReplyOffset, reply, sizeof reply);
    // The reply holds network and node; the socket is added by hand. The broadcast address is the
    // same with the six node bytes at 0xFF.
    std::memcpy(ownAddress.bytes.data(), reply, 10);
    ownAddress.bytes[10] = static_cast<uint8_t>(socket_ >> 8);
    ownAddress.bytes[11] = static_cast<uint8_t>(socket_);
    broadcastAddress = ownAddress;
    std::memset(broadcastAddress.bytes.data() + 4, 0xFF, 6);
    for (int32_t slot = 0; slot < kReceiveSlots; slot++)
        if (!PostListen(slot)) {
            error_ = "IPX: cannot post receive";
            return;
        }
}

// Cancels what the driver still holds, closes the socket, then looks again: a slot still in use
// after both means the driver has not let go, and the block stays allocated.
tIPXLink::~tIPXLink() {
    if (!selector_) return;
    if (open_) {
        uint32_t al = 0;
        for (int32_t slot = 0; slot < kSlots; slot++)
            if (InUse(slot)) Driver(kCancelEvent, segment_, uint16_t(slot * kSlotBytes), al);
        pc::Regs close;
        close.ebx = kCloseSocket;
        close.setDx(Swap16(socket_));
        pc::RealModeCall(entrySegment_, entryOffset_, close);
        for (int32_t slot = 0; slot < kSlots; slot++)
            if (InUse(slot)) blockKept_ = true;
    }
    // A block that the driver may still write into must not be given back under it.
    if (!blockKept_) pc::dpmi::FreeDosMemory(selector_);
}

// Returns false only when the real-mode call itself failed, and then leaves al as it was. The
// driver's own verdict is in al, so callers set it beforehand or check both.
bool tIPXLink::Driver(uint16_t function, uint16_t segment, uint16_t offset, uint32_t& al, uint16_t di) {
    pc::Regs r;
    r.ebx = function;
    r.es = segment;
    r.esi = offset;
    r.edi = di;
    if (!pc::RealModeCall(entrySegment_, entryOffset_, r)) return false;
    al = r.al();
    return true;
}

uint8_t tIPXLink::InUse(int32_t slot) const {
    uint8_t v = 0;
    pc::dpmi::ReadSel(selector_, uint32_t(slot) * kSlotBytes + kEcbInUse, &v, 1);
    return v;
}

bool tIPXLink::PostListen(int32_t slot) {
    uint8_t ecb[kEcbBytes] = {};
    uint32_t at = uint32_t(slot) * kSlotBytes;
    PutBE16(ecb + kEcbSocket, socket_);
    PutLE16(ecb + kEcbFragmentCount, 1);
    // The fragment pointer is a real-mode offset and segment, not a selector, since the driver
    // reads it. One fragment takes header and data together.
    PutLE16(ecb + kEcbFragment, at + kEcbBytes);
    PutLE16(ecb + kEcbFragment + 2, segment_);
    PutLE16(ecb + kEcbFragment + 4, kListenBytes);
    pc::dpmi::WriteSel(selector_, at, ecb, kEcbBytes);
    uint32_t al = 1;
    return Driver(kListen, segment_, uint16_t(at), al) && al == 0;
}

bool tIPXLink::Send(const tNetAddress& to, const tNetPacket& packet) {
    if (!open_ || !error_.empty() || packet.length > kNetPacketBytes) return false;
    int32_t slot = -1;
    // The search starts at slot 16, so that a posted listen is never overwritten. With all sixteen
    // send slots in use the packet is refused and counted as busy.
    for (int32_t s = kReceiveSlots; s < kSlots && slot < 0; s++)
        if (InUse(s) == 0) slot = s;
    if (slot < 0) {
        busy++;
        return false;
    }
    uint32_t at = uint32_t(slot) * kSlotBytes;
    uint8_t bytes[kSlotBytes] = {};
    PutBE16(bytes + kEcbSocket, socket_);
    PutLE16(bytes + kEcbFragmentCount, 1);
    PutLE16(bytes + kEcbFragment, at + kEcbBytes);
    PutLE16(bytes + kEcbFragment + 2, segment_);
    PutLE16(bytes + kEcbFragment + 4, kHeaderBytes + packet.length);
    uint8_t* header = bytes + kEcbBytes;
    PutBE16(header, 0xFFFF);
    PutBE16(header + kHeaderLength, kHeaderBytes + packet.length);
    header[kHeaderType] = kPacketTypeIpx;
    std::memcpy(header + kHeaderDest, to.bytes.data(), 12);
    std::memcpy(header + kHeaderSource, ownAddress.bytes.data(), 12);
    std::memcpy(bytes + kSlotHeadBytes, packet.data, packet.length);
    pc::dpmi::WriteSel(selector_, at, bytes, kSlotHeadBytes + packet.length);
    uint32_t al = 0;
    // The driver writes the next hop's node straight into the control block in DOS memory, so the
    // slot must be written before this call and sent after it. On failure the in-use byte is still
    // 0 and the slot stays free.
    bool called = Driver(kGetLocalTarget, segment_, uint16_t(at + kEcbBytes + kHeaderDest), al,
                         uint16_t(at + kEcbImmediate));
    if (!called || al != 0) {
        if (!targetErrorLogged_) InfoF("target error %d", {int32_t(called ? al : 0xFF)});
        targetErrorLogged_ = true;
        errors++;
        return false;
    }
    Driver(kSendPacket, segment_, uint16_t(at), al);
    uint8_t state[2];
    pc::dpmi::ReadSel(selector_, at + kEcbInUse, state, 2);
    // In-use 0 with a completion code means the send has failed already. One still under way
    // counts as sent.
    if (state[0] == 0 && state[1] != 0) {
        if (errors == 0) InfoF("send error %d", {int32_t(state[1])});
        errors++;
        return false;
    }
    sent++;
    return true;
}

bool tIPXLink::Receive(tNetAddress& from, tNetPacket& packet) {
    if (!open_ || !error_.empty()) return false;
    // The driver's time to move what has come into the posted listens.
    uint32_t al = 0;
    Driver(kRelinquish, 0, 0, al);
    for (int32_t tries = 0; tries < kReceiveSlots; tries++) {
        int32_t slot = next_;
        next_ = (next_ + 1) % kReceiveSlots;
        if (InUse(slot)) continue;
        uint8_t bytes[kSlotBytes];
        // Copied out whole before the slot is posted again, because the driver may fill it from
        // then on.
        pc::dpmi::ReadSel(selector_, uint32_t(slot) * kSlotBytes, bytes, kSlotBytes);
        if (!PostListen(slot)) {
            errors++;
            return false;
        }
        const uint8_t* header = bytes + kEcbBytes;
        uint32_t length = uint32_t(header[kHeaderLength]) << 8 | header[kHeaderLength + 1];
        // The range 30 to 542 keeps the data length between 0 and 512, which the copy into
        // packet.data relies on.
        if (bytes[kEcbCompletion] != 0 || length < kHeaderBytes || length > kListenBytes) {
            errors++;
            continue;
        }
        tNetAddress source;
        std::memcpy(source.bytes.data(), header + kHeaderSource, 12);
        if (source == ownAddress) continue;  // its own broadcast
        from = source;
        packet.length = static_cast<uint16_t>(length - kHeaderBytes);
        std::memcpy(packet.data, bytes + kSlotHeadBytes, packet.length);
        received++;
        return true;
    }
    return false;
}

// ---- the lag link ----

tLagLink::tLagLink(std::unique_ptr<tNetLink> inner, int32_t roundTripMs, tClock clock)
    : inner_(std::move(inner)), clock_(clock ? std::move(clock) : tClock(GetSec)), delay_(roundTripMs / 2000.0) {
    ownAddress = inner_->ownAddress;
    broadcastAddress = inner_->broadcastAddress;
}

// Looks through all entries, since Remove leaves them out of order. The arrival number settles
// equal due times, so packets with the same due time keep their order.
int32_t tLagLink::tQueue::DueIndex(double now) const {
    int32_t best = -1;
    for (int32_t i = 0; i < count; i++) {
        const tEntry& e = entries[size_t(i)];
        if (e.due > now) continue;
        if (best < 0 || e.due < entries[size_t(best)].due ||
            (e.due == entries[size_t(best)].due && e.arrival < entries[size_t(best)].arrival))
            best = i;
    }
    return best;
}

void tLagLink::tQueue::Remove(int32_t i) {
    count--;
    if (i != count) entries[size_t(i)] = entries[size_t(count)];
}

// Half the round trip is added each way: 200 ms gives 0.1 s. A bad packet is dropped or held 0.5 s
// longer; without a bad percentage no random number is drawn.
bool tLagLink::Decide(double now, double& due) {
    due = now + delay_;
    if (badPercent > 0) {
        float r = RandomFloat(random_);
        if (100 * r < badPercent) {
            if (mode == lmDrop) {
                dropped++;
                return false;
            }
            late++;
            due += 0.5;
        }
    }
    return true;
}

bool tLagLink::Queue(tQueue& q, double due, const tNetAddress& a, const tNetPacket& p) {
    if (q.count >= kQueueEntries) {
        busy++;
        return false;
    }
    tEntry& e = q.entries[size_t(q.count++)];
    e.due = due;
    e.arrival = arrivals_++;
    e.address = a;
    e.packet = p;
    return true;
}

// Sends what is due, then takes everything the inner link has and stamps it with this moment, so a
// packet's delay counts from the pump that found it.
void tLagLink::Pump(double now) {
    for (int32_t i; (i = out_.DueIndex(now)) >= 0;) {
        if (inner_->Send(out_.entries[size_t(i)].address, out_.entries[size_t(i)].packet)) sent++;
        else errors++;
        out_.Remove(i);
    }
    tNetAddress from;
    tNetPacket packet;
    while (inner_->Receive(from, packet)) {
        double due = 0;
        if (Decide(now, due)) Queue(in_, due, from, packet);
    }
}

bool tLagLink::Send(const tNetAddress& to, const tNetPacket& packet) {
    double now = clock_();
    Pump(now);
    double due = 0;
    // A dropped packet is reported as sent, as a real network would not tell either.
    if (!Decide(now, due)) return true;
    return Queue(out_, due, to, packet);
}

bool tLagLink::Receive(tNetAddress& from, tNetPacket& packet) {
    double now = clock_();
    Pump(now);
    int32_t i = in_.DueIndex(now);
    if (i < 0) return false;
    from = in_.entries[size_t(i)].address;
    packet = in_.entries[size_t(i)].packet;
    in_.Remove(i);
    received++;
    return true;
}

const char* LagEventName(tLagMode mode) { return mode == lmLate ? "late" : "dropped"; }
