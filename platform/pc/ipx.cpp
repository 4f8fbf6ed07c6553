/*
 * Answers a program's real-mode calls for IPX sockets, sends and listens, working on control
 * blocks that stay in the program's memory. Call first lets Service move arrived packets into
 * posted listens, then runs the function in BX. OpenSocket opens the host's network on first use,
 * and Send and ListenFor refuse a socket that is not open. A posted listen waits in listens_ until
 * Service, CloseSocket or Cancel ends it, whereas a send ends before its call returns. Send and
 * Service share packet_ as their buffer.
 */
#include "platform/pc/ipx.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/pc/machine.h"
#include "platform/pc/memory.h"

namespace pc {

namespace {

// SI and DI are 16-bit in real mode, so the upper half of the register is cut off: ESI 12345678h
// addresses ES:5678h.
inline uint32_t LinearOf(uint16_t segment, uint32_t offset) { return Linear(segment, static_cast<uint16_t>(offset)); }
inline uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void StoreBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Packets taken from the host's network in one service at most (the listens posted bound it too).
constexpr int kServiceBound = 64;

}  // namespace

Ipx::Ipx(Machine& m)
    : m_(m), entry_(m.dpmi(), kIpxEntrySegment, kIpxEntryOffset, [this](Regs& r) { Call(r); }) {}

void Ipx::Detect(Regs& r) {
    r.setAl(kIpxInstalled);
    r.es = kIpxEntrySegment;
    r.edi = kIpxEntryOffset;
}

void Ipx::Call(Regs& r) {
    // A listen posted by this call gets its first chance at a packet on the next call, since
    // Service has already run by then.
    Service();
    uint32_t esSi = LinearOf(r.es, r.esi);
    switch (r.bx()) {
        case kIpxOpenSocket: OpenSocket(r); break;
        case kIpxCloseSocket: CloseSocket(r); break;
        case kIpxGetLocalTarget: GetLocalTarget(r); break;
        case kIpxSendPacket: Send(esSi); break;
        case kIpxListen: ListenFor(esSi, r); break;
        case kIpxCancelEvent: Cancel(esSi, r); break;
        case kIpxGetAddress: GetAddress(esSi); break;
        case kIpxRelinquish: break;  // the service above is its work
        default: break;
    }
}

bool Ipx::IsOpen(uint16_t socket) const {
    return std::find(sockets_.begin(), sockets_.end(), socket) != sockets_.end();
}

// Tries the host's network once and remembers the outcome: after a failure each later open fails
// at once, without another attempt or message. Returning true also means node_ is filled in.
bool Ipx::OpenNetwork() {
    if (networkOpen_) return true;
    if (networkFailed_) return false;
    HostNetwork* net = m_.network();
    std::string why = "no network is attached to this machine";
    if (net && net->Open(why)) {
        networkOpen_ = true;
        node_ = net->Node();
        return true;
    }
    // What the driver says when it cannot reach its card, once.
    networkFailed_ = true;
    if (HostConsole* c = m_.console()) c->Write("IPX: " + why + "\n", 7);
    return false;
}

void Ipx::OpenSocket(Regs& r) {
    // A socket number is high byte first in memory. Bytes 50h 00h loaded into DX read 0050h,
    // swapped here to 5000h, the same value LoadBE16 gets from a control block.
    uint16_t socket = Swap16(r.dx());
    // A full table and an unreachable network give the same answer, and both are tested before a
    // duplicate.
    if (sockets_.size() >= kIpxMostSockets || !OpenNetwork()) {
        r.setAl(kIpxSocketTableFull);
        return;
    }
    if (socket == 0) {
        while (IsOpen(nextDynamic_) || nextDynamic_ == 0) nextDynamic_ = nextDynamic_ >= 0x7FFF ? 0x4000 : nextDynamic_ + 1;
        socket = nextDynamic_++;
    } else if (IsOpen(socket)) {
        r.setAl(kIpxSocketOpen);
        return;
    }
    sockets_.push_back(socket);
    r.setDx(Swap16(socket));
    r.setAl(kIpxOk);
}

void Ipx::CloseSocket(Regs& r) {
    uint16_t socket = Swap16(r.dx());
    for (size_t i = 0; i < listens_.size();)
        if (listens_[i].socket == socket) {
            Finish(listens_[i].ecb, kEcbCancelled);
            listens_.erase(listens_.begin() + static_cast<long>(i));
        } else {
            i++;
        }
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
}

void Ipx::GetLocalTarget(Regs& r) {
    uint8_t address[12];
    ReadLow(LinearOf(r.es, r.esi), address, sizeof address);
    // One network: a station is reached directly, at its own node.
    if (address[0] | address[1] | address[2] | address[3]) {
        r.setAl(kIpxNoPath);
        return;
    }
    WriteLow(LinearOf(r.es, r.edi), address + 4, 6);
    r.setCx(1);
    r.setAl(kIpxOk);
}

// Each fragment entry is 6 bytes, low byte first: offset, segment, size. Bytes 10 00 00 20 1E 00
// give 2000:0010, 30 bytes long. On false, out is left as it was.
bool Ipx::Fragments(uint32_t ecb, std::vector<Fragment>& out) const {
    uint8_t count[2];
    ReadLow(ecb + kEcbFragmentCount, count, 2);
    uint16_t n = static_cast<uint16_t>(count[0] | count[1] << 8);
    if (n == 0 || n > kEcbMostFragments) return false;
    out.clear();
    for (uint16_t i = 0; i < n; i++) {
        uint8_t f[kEcbFragmentBytes];
        ReadLow(ecb + kEcbFragments + i * kEcbFragmentBytes, f, sizeof f);
        uint16_t offset = static_cast<uint16_t>(f[0] | f[1] << 8), segment = static_cast<uint16_t>(f[2] | f[3] << 8);
        out.push_back({Linear(segment, offset), static_cast<uint16_t>(f[4] | f[5] << 8)});
    }
    return true;
}

void Ipx::Finish(uint32_t ecb, uint8_t completion) {
    // The code goes in before the in-use byte drops to 0, since a program polling that byte may
    // read the code as soon as it clears.
    PokeB(ecb + kEcbCompletion, completion);
    PokeB(ecb + kEcbInUse, 0);
}

void Ipx::Send(uint32_t ecb) {
    PokeB(ecb + kEcbInUse, kEcbSending);
    uint8_t socketBytes[2];
    ReadLow(ecb + kEcbSocket, socketBytes, 2);
    uint16_t socket = LoadBE16(socketBytes);
    std::vector<Fragment> fragments;
    if (!IsOpen(socket) || !networkOpen_) return Finish(ecb, kEcbFailed);
    if (!Fragments(ecb, fragments)) return Finish(ecb, kEcbMalformed);
    uint32_t total = 0;
    for (const Fragment& f : fragments) total += f.bytes;
    // The lower bound keeps the header writes below inside packet_, and the upper one lets the
    // total fit the 16-bit length field.
    if (total < kIpxHeaderBytes || total > kIpxMostPacketBytes) return Finish(ecb, kEcbMalformed);
    packet_.resize(total);
    uint32_t at = 0;
    for (const Fragment& f : fragments) {
        ReadLow(f.linear, packet_.data() + at, f.bytes);
        at += f.bytes;
    }
    // The driver's part of the header: checksum, length, hops, and this station as the source.
    StoreBE16(&packet_[0], 0xFFFF);
    StoreBE16(&packet_[kIpxLength], static_cast<uint16_t>(total));
    packet_[4] = 0;
    std::memset(&packet_[kIpxSourceNetwork], 0, 4);
    std::memcpy(&packet_[kIpxSourceNode], node_.data(), 6);
    StoreBE16(&packet_[kIpxSourceSocket], socket);
    NetNode to;
    ReadLow(ecb + kEcbImmediate, to.data(), 6);
    bool sent = m_.network()->Send(to, packet_.data(), packet_.size());
    Finish(ecb, sent ? kEcbDone : kEcbFailed);
}

void Ipx::ListenFor(uint32_t ecb, Regs& r) {
    uint8_t socketBytes[2];
    ReadLow(ecb + kEcbSocket, socketBytes, 2);
    uint16_t socket = LoadBE16(socketBytes);
    if (!IsOpen(socket)) {
        Finish(ecb, kEcbFailed);
        r.setAl(kIpxSocketNotOpen);
        return;
    }
    // Posting a block that is already listening moves it to the back of the queue; two entries for
    // one block would let two packets land in it.
    listens_.erase(std::remove_if(listens_.begin(), listens_.end(), [&](const Listen& l) { return l.ecb == ecb; }),
                   listens_.end());
    PokeB(ecb + kEcbInUse, kEcbListening);
    listens_.push_back({ecb, socket});
    r.setAl(kIpxOk);
}

void Ipx::Cancel(uint32_t ecb, Regs& r) {
    for (size_t i = 0; i < listens_.size(); i++)
        if (listens_[i].ecb == ecb) {
            listens_.erase(listens_.begin() + static_cast<long>(i));
            Finish(ecb, kEcbCancelled);
            r.setAl(kIpxOk);
            return;
        }
    r.setAl(PeekB(ecb + kEcbInUse) == 0 ? kIpxNotInUse : kIpxCannotCancel);
}

void Ipx::GetAddress(uint32_t at) {
    uint8_t answer[10] = {};
    std::memcpy(answer + 4, node_.data(), 6);
    WriteLow(at, answer, sizeof answer);
}

void Ipx::Service() {
    if (!networkOpen_) return;
    HostNetwork& net = *m_.network();
    // With no listen posted, packets are left with the host's network for a later call. A packet
    // that is dropped still counts toward the bound.
    for (int n = 0; n < kServiceBound && !listens_.empty(); n++) {
        NetNode from;
        if (!net.Receive(from, packet_, kIpxMostPacketBytes)) return;
        size_t size = packet_.size();
        if (size < kIpxHeaderBytes || LoadBE16(&packet_[kIpxLength]) != size) {
            dropped_++;
            continue;
        }
        // The sender is where the packet came from.
        std::memset(&packet_[kIpxSourceNetwork], 0, 4);
        std::memcpy(&packet_[kIpxSourceNode], from.data(), 6);
        uint16_t socket = LoadBE16(&packet_[kIpxDestSocket]);
        auto listen = std::find_if(listens_.begin(), listens_.end(), [&](const Listen& l) { return l.socket == socket; });
        if (listen == listens_.end()) {
            dropped_++;
            continue;
        }
        uint32_t ecb = listen->ecb;
        listens_.erase(listen);
        std::vector<Fragment> fragments;
        if (!Fragments(ecb, fragments)) {
            Finish(ecb, kEcbMalformed);
            continue;
        }
        uint32_t room = 0;
        for (const Fragment& f : fragments) room += f.bytes;
        // A block too small for the packet ends as malformed with nothing copied; the packet is
        // lost but not added to dropped_.
        if (room < size) {
            Finish(ecb, kEcbMalformed);
            continue;
        }
        size_t at = 0;
        for (const Fragment& f : fragments) {
            // A 100-byte packet into fragments of 30 and 546 bytes puts 30 in the first and 70 in
            // the second; fragments past the end get 0 bytes.
            size_t take = std::min<size_t>(f.bytes, size - at);
            WriteLow(f.linear, packet_.data() + at, take);
            at += take;
        }
        // Send takes its destination node from this same field, so a block reused for a reply
        // already points at the sender.
        WriteLow(ecb + kEcbImmediate, from.data(), 6);
        Finish(ecb, kEcbDone);
    }
}

}  // namespace pc
