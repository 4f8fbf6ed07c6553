/*
 * Decodes the keyboard ring once a frame into a list of key edges and replays them on two
 * timelines. KeyTimeBeginFrame fills the list and posts it to the menu queue; KeyTimeTick then
 * spreads it over the frame's stretch of record time, applies it to the frame record and appends
 * it to a history ring. KeyTimeStepTick takes from that ring what falls into its tick, and the
 * tick queries and tKeyStick read the tick record. All but the sticks' own state sits in one
 * global. Edges that no KeyTimeTick picks up before the next KeyTimeBeginFrame do not reach the
 * records.
 */
#include "engine/ui/vekeytime.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"

namespace {

// The stamp is in time-stamp counter ticks; fraction, the place within the frame from 0 to 1, is
// filled in by KeyTimeTick.
struct tFrameEdge {
    uint64_t stamp;
    double fraction;
    uint8_t key;
    bool down;
};

struct tTimedEdge {
    uint64_t time;  // µs since the last reset
    uint8_t key;
    bool down;
};

// The AtStart fields keep the state from before the period's edges, so that Axis can replay the
// log from there; held is in microseconds and covers this period only.
struct tKeyRecord {
    bool down, downAtStart;
    uint64_t lastChange, held;
    uint8_t presses;
    uint64_t lastEdge, lastPress, lastEdgeAtStart, lastPressAtStart;
};

// A timeline of key state over one period at a time.
struct tTimingRecord {
    uint64_t start, end;
    tKeyRecord keys[128];
    tTimedEdge log[kPeriodLog];
    int logCount;
    double seconds;
    bool logFullWarned;
};

struct tKeyTime {
    tFrameEdge edges[kFrameEdges];
    int edgeCount = 0;
    bool frameBegun = false;
    bool floodWarned = false;
    // The decoder of its own.
    bool physicalDown[256] = {};
    // How many of a code's two physical keys are down; the code counts as down while this is above
    // 0.
    uint8_t twins[128] = {};
    bool resyncMark[128] = {};
    tScanState scan;
    uint32_t lastOverflow = 0;
    bool resyncPending = false;
    tTimingRecord frameRecord{}, tickRecord{};
    tTimedEdge history[kEdgeHistory];
    uint32_t historyRead = 0, historyWrite = 0;
    uint64_t frameStamp = 0, previousStamp = 0;
    double lastFrameTime = 0;
    // Keys held down by KeyTimeInjectEdge, which the handler's held state does not tell of.
    bool injected[128] = {};
    uint32_t generation = 0;
    tKeyFrameHook frameEndHook = nullptr;
};

tKeyTime gKt;

// An edge for this frame's list; a flood beyond what the frame holds is dropped with one warning.
bool AddEdge(uint64_t stamp, uint8_t key, bool down, bool atFront = false) {
    if (gKt.edgeCount >= kFrameEdges) {
        if (!gKt.floodWarned) {
            gKt.floodWarned = true;
            Warn("Key timing: more key edges than one frame can hold; the rest are dropped");
        }
        return false;
    }
    tFrameEdge e{stamp, 0.0, key, down};
    if (atFront) {
        // The check above leaves one slot free, so moving the list back by one stays within the
        // array.
        std::copy_backward(gKt.edges, gKt.edges + gKt.edgeCount, gKt.edges + gKt.edgeCount + 1);
        gKt.edges[0] = e;
    } else {
        gKt.edges[gKt.edgeCount] = e;
    }
    gKt.edgeCount++;
    return true;
}

void Decode(uint8_t byte, uint64_t stamp) {
    tScanEvent e;
    gKt.scan = ScanCodeStep(gKt.scan, byte, e);
    if (e.kind == skPause) {
        // Pause comes as a single event, so it becomes a press and a release at one stamp: one
        // press, no held time.
        AddEdge(stamp, kKeyPause, true);
        AddEdge(stamp, kKeyPause, false);
    }
    if (e.kind != skKey) return;
    const int physical = e.physical;
    const uint8_t code = e.physical & 0x7F;
    if (gKt.resyncMark[code]) {
        // Held at a resync, its twin was marked down: the key actually seen is this one.
        gKt.resyncMark[code] = false;
        // With right Ctrl held at a resync, 0x1D was marked down. When 0x9D then reports its
        // release, the mark moves over to it; otherwise the release would be ignored and the key
        // would stay down.
        if (gKt.physicalDown[physical ^ 128] && !gKt.physicalDown[physical]) {
            gKt.physicalDown[physical ^ 128] = false;
            gKt.physicalDown[physical] = true;
        }
    }
    if (e.down) {
        // The keyboard's own auto-repeat sends further down bytes for a held key; they end here.
        if (gKt.physicalDown[physical]) return;
        gKt.physicalDown[physical] = true;
        // With both Ctrl keys pressed, only the first press and the last release make an edge.
        if (gKt.twins[code]++ == 0) AddEdge(stamp, code, true);
    } else {
        if (!gKt.physicalDown[physical]) return;
        gKt.physicalDown[physical] = false;
        if (--gKt.twins[code] == 0) AddEdge(stamp, code, false);
    }
}

// The decoder's state of a key from the handler's held state.
void SetDecoderKey(uint8_t key, bool held) {
    gKt.physicalDown[key] = held;
    gKt.physicalDown[128 + key] = false;
    gKt.twins[key] = held ? 1 : 0;
    gKt.resyncMark[key] = held;
}

// Edges for every key whose decoded state and held state disagree, at the frame's stamp.
void ResyncFromHeld() {
    gKt.resyncPending = false;
    for (int key = 1; key < 128; key++) {
        bool held = KeyHeld(static_cast<uint8_t>(key));
        if ((gKt.twins[key] > 0) == held) continue;
        // On failure the decoder's state stays as it was, so the next resync still sees the
        // difference.
        if (!AddEdge(gKt.frameStamp, static_cast<uint8_t>(key), held)) {
            gKt.resyncPending = true;  // the next frame takes the rest
            continue;
        }
        SetDecoderKey(static_cast<uint8_t>(key), held);
    }
}

void RestartRecord(tTimingRecord& r, uint64_t newEnd) {
    // Each period starts where the last one ended, so no time is lost between them.
    r.start = r.end;
    r.end = newEnd;
    for (tKeyRecord& k : r.keys) {
        k.downAtStart = k.down;
        k.lastEdgeAtStart = k.lastEdge;
        k.lastPressAtStart = k.lastPress;
        k.held = 0;
        k.presses = 0;
    }
    r.logCount = 0;
    r.logFullWarned = false;
}

void ApplyEdge(tTimingRecord& r, uint64_t t, uint8_t key, bool down, bool log) {
    tKeyRecord& k = r.keys[key];
    // Repeated states are passed over, so a key reported both by the keyboard and by injection is
    // not counted twice.
    if (k.down == down) return;
    if (log) {
        if (r.logCount < kPeriodLog) {
            r.log[r.logCount++] = {t, key, down};
        } else if (!r.logFullWarned) {
            r.logFullWarned = true;
            Warn("Key timing: more key edges than one period can log; the rest are not logged");
        }
    }
    k.lastEdge = t;
    if (down) k.lastPress = t;
    if (k.down) {
        // The times are unsigned: without this test an edge earlier than lastChange would add a
        // huge held time.
        if (t > k.lastChange) k.held += t - k.lastChange;
    } else if (k.presses < 255) {
        k.presses++;
    }
    k.down = down;
    k.lastChange = t;
}

void ClosePeriod(tTimingRecord& r) {
    for (tKeyRecord& k : r.keys)
        if (k.down && r.end > k.lastChange) {
            k.held += r.end - k.lastChange;
            // Moves the mark up to the period's end, so the next period counts only its own share.
            // Pressed at 1000 in a period ending at 8333, a key gets 7333 here; released at 10000,
            // it adds 1667 to the next.
            k.lastChange = r.end;
        }
}

// Rounds the running total, not each step, so errors do not add up: ticks of 1/120 s end at 8333,
// 16667 and 25000, where adding 8333 each time would give 24999.
uint64_t PeriodEnd(double seconds) { return static_cast<uint64_t>(std::llround(seconds * 1e6)); }

void ResetRecord(tTimingRecord& r) {
    r.start = r.end = 0;
    r.seconds = 0;
    r.logCount = 0;
    r.logFullWarned = false;
}

}  // namespace

void KeyTimeBeginFrame() {
    gKt.edgeCount = 0;
    gKt.floodWarned = false;
    gKt.frameBegun = true;
    gKt.previousStamp = gKt.frameStamp;
    gKt.frameStamp = ReadTSC();
    double now = GetSec();
    uint8_t byte;
    uint64_t stamp;
    // The bound keeps bytes that arrive during the loop from holding up the frame.
    for (int i = 0; i < kKeyRingEntries && KeyRingNext(byte, stamp); i++) Decode(byte, stamp);
    uint32_t overflow = KeyRingOverflow();
    if (overflow != gKt.lastOverflow) {
        gKt.lastOverflow = overflow;
        ResyncFromHeld();
        Info("Key timing: the keyboard ring overflowed, so key state was resynced");
    } else if (gKt.resyncPending) {
        ResyncFromHeld();
    }
    double secondsPerTick = SecondsPerTick();
    for (int i = 0; i < gKt.edgeCount; i++) {
        const tFrameEdge& e = gKt.edges[i];
        // Counts back from now by the age of the byte: 3,000,000 ticks at 3 GHz put it 1 ms
        // earlier. The test keeps the unsigned difference from wrapping for a byte stamped after
        // the frame began.
        double t = e.stamp >= gKt.frameStamp
                       ? gKt.lastFrameTime
                       : now - static_cast<double>(gKt.frameStamp - e.stamp) * secondsPerTick;
        PostKeyEdge(e.key, e.down, t);
    }
    EndKeyFrame(now);
    // Set before the hook runs, because KeyTimeInjectEdge stamps its queue events with this time.
    gKt.lastFrameTime = now;
    if (gKt.frameEndHook) gKt.frameEndHook();
}

void KeyTimeTick(double seconds) {
    if (!gKt.frameBegun) KeyTimeBeginFrame();
    gKt.frameBegun = false;
    uint64_t span = gKt.frameStamp - gKt.previousStamp;
    for (int i = 0; i < gKt.edgeCount; i++) {
        tFrameEdge& e = gKt.edges[i];
        // A span of 0 is caught first, as the division below could not take it.
        if (span == 0 || e.stamp >= gKt.frameStamp) {
            e.fraction = 1;
        } else if (e.stamp <= gKt.previousStamp) {
            e.fraction = 0;
        } else {
            e.fraction = static_cast<double>(e.stamp - gKt.previousStamp) / static_cast<double>(span);
        }
    }
    tTimingRecord& r = gKt.frameRecord;
    r.seconds += seconds;
    RestartRecord(r, PeriodEnd(r.seconds));
    for (int i = 0; i < gKt.edgeCount; i++) {
        const tFrameEdge& e = gKt.edges[i];
        // For a frame from 100000 to 116000, a fraction of 0.25 gives 104000.
        uint64_t t = static_cast<uint64_t>(
            std::llround(static_cast<double>(r.start) + static_cast<double>(r.end - r.start) * e.fraction));
        // Ticks may have run ahead of the frames; an edge must not land in time that the tick
        // record has already closed.
        t = std::max(t, gKt.tickRecord.end);
        ApplyEdge(r, t, e.key, e.down, true);
        // When the history is full, its oldest edge goes into the tick record at once, unlogged,
        // so the key's state still follows even if the ticks lag.
        if (gKt.historyWrite - gKt.historyRead >= kEdgeHistory) {
            const tTimedEdge& old = gKt.history[gKt.historyRead++ % kEdgeHistory];
            ApplyEdge(gKt.tickRecord, old.time, old.key, old.down, false);
        }
        gKt.history[gKt.historyWrite++ % kEdgeHistory] = {t, e.key, e.down};
    }
    ClosePeriod(r);
}

void KeyTimeStepTick(double seconds) {
    tTimingRecord& r = gKt.tickRecord;
    r.seconds += seconds;
    RestartRecord(r, PeriodEnd(r.seconds));
    while (gKt.historyRead != gKt.historyWrite) {
        const tTimedEdge& e = gKt.history[gKt.historyRead % kEdgeHistory];
        // Later edges wait for the tick that reaches them; one exactly at the end belongs to this
        // tick.
        if (e.time > r.end) break;
        ApplyEdge(r, e.time, e.key, e.down, true);
        gKt.historyRead++;
    }
    ClosePeriod(r);
}

void KeyTimeInjectEdge(uint8_t key, bool down) {
    if (key >= 128) return;
    gKt.injected[key] = down;
    // Stamp 0 puts the edge at the start of the frame's period, hence the front of the list. Call
    // this after KeyTimeBeginFrame, which empties the list and has already posted its own edges;
    // that is why the queue is fed directly below.
    AddEdge(0, key, down, true);
    PostKeyEdge(key, down, gKt.lastFrameTime);
}

void KeyTimeReset(uint64_t stamp) {
    gKt.scan = tScanState{};
    gKt.edgeCount = 0;
    gKt.frameBegun = false;
    gKt.resyncPending = false;
    // Overflows from before the reset must not set off a resync in the next frame.
    gKt.lastOverflow = KeyRingOverflow();
    ResetRecord(gKt.frameRecord);
    ResetRecord(gKt.tickRecord);
    gKt.historyRead = gKt.historyWrite = 0;
    gKt.generation++;
    gKt.frameStamp = gKt.previousStamp = stamp;
    for (int key = 0; key < 128; key++) {
        bool held = KeyHeld(static_cast<uint8_t>(key));
        SetDecoderKey(static_cast<uint8_t>(key), held);
        // Injected keys stay down across a reset, since KeyHeld alone would let them go.
        bool down = held || gKt.injected[key];
        for (tTimingRecord* r : {&gKt.frameRecord, &gKt.tickRecord})
            r->keys[key] = tKeyRecord{down, down, 0, 0, 0, 0, 0, 0, 0};
        SetKeyState(static_cast<uint8_t>(key), down);
    }
}

void KeyTimeResync() {
    // Flushed first, so that old bytes are not decoded on top of the held state the reset takes
    // over.
    KeyRingFlush();
    KeyTimeReset(ReadTSC());
}

// Brings over the end time and the running seconds too, so the next tick starts where the frame
// record ended.
void KeyTimeSnapshot() { gKt.tickRecord = gKt.frameRecord; }

float KeyTickHeldFraction(uint8_t key) {
    if (KeyboardTaken() || key >= 128) return 0;
    const tTimingRecord& r = gKt.tickRecord;
    const tKeyRecord& k = r.keys[key];
    // Before the first tick the period is empty, so the state itself is the answer and nothing is
    // divided by 0.
    if (r.end <= r.start) return k.down ? 1.0f : 0.0f;
    return static_cast<float>(std::min(static_cast<double>(k.held) / static_cast<double>(r.end - r.start), 1.0));
}

uint8_t KeyTickPresses(uint8_t key) {
    if (KeyboardTaken() || key >= 128) return 0;
    return gKt.tickRecord.keys[key].presses;
}

void SetKeyFrameEndHook(tKeyFrameHook hook) { gKt.frameEndHook = hook; }

uint32_t KeyTimeGeneration() { return gKt.generation; }

// ---- the stick ----

void tKeyStick::Reset(uint64_t at) {
    position_ = 0;
    lastStep_ = at;
    cached_ = false;
}

// Moves the stick toward target at secondsPerUnit within the budget (µs); returns the area
// under the move (µs x units).
double tKeyStick::Move(double target, float secondsPerUnit, double& budget) {
    if (secondsPerUnit <= 0) {
        position_ = target;
        return 0;
    }
    // From 0 to 1 at 0.1 s per unit needs 100000 µs. A budget of 8333 gets to about 0.083, with an
    // area of about 347, the mean position times the time.
    double need = std::fabs(target - position_) * secondsPerUnit * 1e6;
    if (budget >= need) {
        double area = (target + position_) / 2 * need;
        position_ = target;
        budget -= need;
        return area;
    }
    double moved = position_ + (target - position_) * (budget / need);
    double area = (position_ + moved) / 2 * budget;
    position_ = moved;
    budget = 0;
    return area;
}

// The stick over [cursor, t] under direction, its area added.
void tKeyStick::Step(uint64_t cursor, uint64_t t, int direction, double& area) {
    if (t <= cursor) return;
    if (lastStep_ >= t) {
        // An earlier query stepped it further: counted where it is.
        area += static_cast<double>(t - cursor) * position_;
        return;
    }
    if (lastStep_ > cursor) {
        area += static_cast<double>(lastStep_ - cursor) * position_;
    } else if (lastStep_ < cursor) {
        // Time before this period moves the stick but is no part of the period's mean.
        double before = static_cast<double>(cursor - lastStep_);
        if (direction * position_ <= 0) Move(0, releaseTime_, before);
        if (direction != 0) Move(direction, pressTime_, before);
        lastStep_ = cursor;
    }
    double budget = static_cast<double>(t - lastStep_);
    lastStep_ = t;
    // A stick on the far side, or with no key held, first returns to the centre at releaseTime;
    // only what is left of the budget moves it outward. From -0.5 toward +1 at 0.05 s per unit,
    // the way back takes 25000 µs.
    if (direction * position_ <= 0) area += Move(0, releaseTime_, budget);
    if (direction != 0) area += Move(direction, pressTime_, budget);
    // Whatever time is left after the moves is spent at the position reached.
    area += budget * position_;
}

float tKeyStick::Axis(uint8_t negativeKey, uint8_t positiveKey) {
    if (negativeKey == positiveKey || negativeKey >= 128 || positiveKey >= 128) return 0;
    if (generation_ != gKt.generation) {
        Reset(0);
        generation_ = gKt.generation;
    }
    const tTimingRecord& r = gKt.tickRecord;
    if (KeyboardTaken()) {
        // Brings the stick up to this tick's end, so the time while the keyboard was taken does
        // not move it afterwards.
        Reset(r.end);
        return 0;
    }
    // Without the cache a second query in the same tick would find the stick already stepped and
    // return its end position, not the mean. The keys are not part of the check, so keep one stick
    // to one pair of keys.
    if (cached_ && cachedStart_ == r.start && cachedEnd_ == r.end) return cachedValue_;
    if (r.end <= r.start) return static_cast<float>(position_);
    bool nDown = r.keys[negativeKey].downAtStart, pDown = r.keys[positiveKey].downAtStart;
    uint64_t nPress = r.keys[negativeKey].lastPressAtStart, pPress = r.keys[positiveKey].lastPressAtStart;
    auto direction = [&]() {
        // Equal press times, as when both keys were held at a reset, give 0.
        if (nDown && pDown) return pPress > nPress ? 1 : (nPress > pPress ? -1 : 0);
        return pDown ? 1 : (nDown ? -1 : 0);
    };
    int d = direction();
    double area = 0;
    uint64_t cursor = r.start;
    for (int i = 0; i < r.logCount; i++) {
        const tTimedEdge& e = r.log[i];
        if (e.key != negativeKey && e.key != positiveKey) continue;
        // Moves the stick under the old direction up to the edge before the edge changes it. With
        // left down at 1000 and right from 3000 to 6000, it heads left, right from 3000, and left
        // again from 6000.
        Step(cursor, e.time, d, area);
        cursor = std::max(cursor, e.time);
        bool& down = e.key == positiveKey ? pDown : nDown;
        uint64_t& press = e.key == positiveKey ? pPress : nPress;
        down = e.down;
        if (e.down) press = e.time;
        d = direction();
    }
    Step(cursor, r.end, d, area);
    cachedValue_ = static_cast<float>(area / static_cast<double>(r.end - r.start));
    cachedStart_ = r.start;
    cachedEnd_ = r.end;
    cached_ = true;
    return cachedValue_;
}
