// Network packets: state and input packets written and read a second, the state's zero-byte
// packing beside LZ4 (the reference library) on the same bodies, and the bytes a second each
// car costs on the wire in a four-car race (a host and three joiners in one process on the
// sample track, the packets of the race itself).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "game/net/qvnetstate.h"
#include "game/sim/qvsimclock.h"
#include "support/netrig.h"
#include "support/testmachine.h"

#ifdef QUORVEX_HAVE_LZ4REF
#include <lz4.h>
#endif

namespace {

using testing_support::NetPeer;
using testing_support::NetRig;

// The packets of a four-car race, taken off the wire once its race was under way.
struct Wire {
    // The tap in RaceWire keeps at most 4096 packets of each sort, while the byte totals go on
    // counting past that cap. Sizes must therefore come from the totals and not from summing these
    // lists.
    std::vector<tNetPacket> states, inputs;
    double raceSeconds = 0;
    uint64_t bytes = 0, stateBytes = 0, inputBytes = 0;
    int32_t cars = 4;
};

// Runs the race once, on the first call, and hands the same result to each benchmark here. They
// all call it ahead of their timed loops, so the cost of the race never lands in a measurement.
const Wire& RaceWire() {
    static Wire wire = [] {
        Wire w;
        testing_support::TestMachine tm;
        NetRig rig(tm, 3);
        rig.Add(rig.Setup(true), 4);
        for (int i = 0; i < 3; i++) rig.Add(rig.Setup(false));
        bool racing = false;
        rig.net.tap = [&](const tNetAddress&, const tNetAddress&, const tNetPacket& p) {
            // The packet kind is read from data[5], so anything shorter than 6 bytes is dropped
            // first. Traffic from before the start, such as joining, is left out because racing is
            // still false.
            if (!racing || p.length < 6) return;
            w.bytes += p.length;
            if (p.data[5] == nkState || p.data[5] == nkStateMore) {
                w.stateBytes += p.length;
                if (w.states.size() < 4096) w.states.push_back(p);
            } else if (p.data[5] == nkInputs) {
                w.inputBytes += p.length;
                if (w.inputs.size() < 4096) w.inputs.push_back(p);
            }
        };
        NetPeer& host = rig[0];
        // The start tick is negative until one is set, so both halves are needed: a start must
        // exist and the host's own tick must have reached it. The host is rig[0] because it was
        // added first.
        rig.RunUntil([&] { return host.race->StartTick() >= 0 && host.tick >= host.race->StartTick(); }, 10);
        racing = true;
        double from = rig.net.now;
        // This condition never holds, so the run goes on to its limit. The time that passed is
        // then taken from the rig's own clock, not from the wall clock.
        rig.RunUntil([] { return false; }, 30);
        w.raceSeconds = rig.net.now - from;
        // The tap holds references to w and racing, and racing is destroyed before rig because it
        // is declared after it. Clearing the tap keeps a packet sent during teardown from touching
        // a dead variable.
        rig.net.tap = nullptr;
        return w;
    }();
    return wire;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ReadStatePackets(benchmark::State& state) {
    const Wire& w = RaceWire();
    int64_t packets = 0, good = 0;
    for (auto _ : state) {
        for (const tNetPacket& p : w.states) {
            tNetMessage m;
            tNetHeader h;
            // A packet that fails to open or unpack is skipped here but still counted in packets
            // below, so it lowers good_pct.
            if (NetOpenMessage(m, p, h) != noGood || !UnpackState(p, m)) continue;
            tNetState s;
            bool ok = h.kind == nkState ? ReadStateHead(m, s) : [&] {
                int32_t part, first, count;
                return ReadStateMore(m, s, part, first, count);
            }();
            // Reading without an error is not enough: the message must also be used up, so a
            // reader that stops short of the body's end counts as a failure.
            good += ok && m.Finished();
            benchmark::DoNotOptimize(s);
        }
        packets += int64_t(w.states.size());
    }
    state.counters["packets_per_s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
    state.counters["good_pct"] = packets ? 100.0 * double(good) / double(packets) : 0;
}
BENCHMARK(BM_ReadStatePackets);

void BM_WriteStatePackets(benchmark::State& state) {
    // The heads as read, written again and packed.
    std::vector<tNetState> heads;
    for (const tNetPacket& p : RaceWire().states) {
        tNetMessage m;
        tNetHeader h;
        tNetState s;
        // The order matters: the kind test keeps out nkStateMore packets, and the body is unpacked
        // only once the header has opened. Only heads that read back whole are written again in
        // the timed loop.
        if (p.data[5] == nkState && NetOpenMessage(m, p, h) == noGood && UnpackState(p, m) && ReadStateHead(m, s))
            heads.push_back(s);
    }
    int64_t packets = 0;
    for (auto _ : state) {
        for (const tNetState& s : heads) {
            tNetMessage m;
            NetBeginMessage(m, tNetHeader{nkState, 0, 0, 1, s.tick, 0});
            WriteStateHead(m, s);
            tNetPacket out;
            PackState(m, out);
            benchmark::DoNotOptimize(out);
        }
        packets += int64_t(heads.size());
    }
    state.counters["packets_per_s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteStatePackets);

void BM_ReadAndWriteInputPackets(benchmark::State& state) {
    const Wire& w = RaceWire();
    int64_t packets = 0;
    for (auto _ : state) {
        for (const tNetPacket& p : w.inputs) {
            tNetMessage m;
            tNetHeader h;
            if (NetOpenMessage(m, p, h) != noGood) continue;
            // A double word stands ahead of the input set and has to be read past first. The
            // rewritten message puts a zero in its place, so the layout matches though the value
            // may not.
            m.GetDWord();
            tNetInputSet set;
            GetInputSet(m, set);
            tNetMessage out;
            NetBeginMessage(out, h);
            out.PutDWord(0);
            PutInputSet(out, set);
            benchmark::DoNotOptimize(out);
        }
        packets += int64_t(w.inputs.size());
    }
    state.counters["packets_per_s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadAndWriteInputPackets);

// The zero-byte packing of the state bodies beside LZ4's fastest compressor on the same bodies.
void BM_StatePackingBesideLZ4(benchmark::State& state) {
    // Bodies are unpacked once, outside the timing, so both packers work on identical input.
    std::vector<tNetMessage> bodies;
    for (const tNetPacket& p : RaceWire().states) {
        tNetMessage m;
        if (UnpackState(p, m)) bodies.push_back(m);
    }
    double ours = 0, peer = 0;
    uint64_t raw = 0, packed = 0, peerPacked = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (const tNetMessage& m : bodies) {
            tNetPacket out;
            PackState(m, out);
            // The header is taken off both sizes, so the percentage describes the body alone. The
            // raw total is counted only in this loop and serves LZ4's figures too, as both loops
            // cover the same bodies in each iteration.
            packed += out.length - kShortHeaderBytes;
            raw += m.length - kShortHeaderBytes;
        }
        ours += Seconds(t0);
#ifdef QUORVEX_HAVE_LZ4REF
        t0 = std::chrono::steady_clock::now();
        // Sized for LZ4's worst case, where data that will not compress grows a little, so a body
        // of up to kNetPacketBytes always has room.
        char out[LZ4_COMPRESSBOUND(kNetPacketBytes)];
        for (const tNetMessage& m : bodies)
            peerPacked += uint64_t(LZ4_compress_default(reinterpret_cast<const char*>(m.data + kShortHeaderBytes), out,
                                                        m.length - kShortHeaderBytes, sizeof out));
        peer += Seconds(t0);
#endif
    }
    // Raw bytes over seconds spent: 2,000,000 bytes in 0.01 s gives 200 MB/s. Built without LZ4,
    // peer and peerPacked stay zero and both lz4 counters read 0.
    state.counters["ours_MBps"] = ours > 0 ? double(raw) / ours / 1e6 : 0;
    state.counters["ours_packed_pct"] = raw ? 100.0 * double(packed) / double(raw) : 0;
    state.counters["lz4_MBps"] = peer > 0 ? double(raw) / peer / 1e6 : 0;
    state.counters["lz4_packed_pct"] = raw ? 100.0 * double(peerPacked) / double(raw) : 0;
}
BENCHMARK(BM_StatePackingBesideLZ4);

// What the wire carries in a race of four: every packet every peer sent, a second of race.
void BM_WireBytesPerCar(benchmark::State& state) {
    const Wire& w = RaceWire();
    for (auto _ : state) benchmark::DoNotOptimize(w.bytes);
    double seconds = w.raceSeconds > 0 ? w.raceSeconds : 1;
    // All traffic is shared among the four cars, but the two counters below divide by the three
    // joiners. For example, 120,000 bytes in 30 s is 4000 a second, or 1000 for each car.
    state.counters["bytes_per_s_per_car"] = double(w.bytes) / seconds / w.cars;
    state.counters["state_bytes_per_s_per_joiner"] = double(w.stateBytes) / seconds / (w.cars - 1);
    state.counters["input_bytes_per_s_per_joiner"] = double(w.inputBytes) / seconds / (w.cars - 1);
}
// The figures come from the recorded race and not from the loop, so one iteration is enough to
// have them reported.
BENCHMARK(BM_WireBytesPerCar)->Iterations(1);

// Figures beside no peer mean little: say so before any are printed.
struct PeerNotice {
    PeerNotice() {
#ifndef QUORVEX_HAVE_LZ4REF
        std::fprintf(stderr, "net_bench: liblz4 is missing (liblz4-dev): the packing is measured beside nothing\n");
#endif
    }
} gPeerNotice;

}  // namespace
