/*
 * Turns timed key edges into a ring of presses and repeats that callers peek at, skip or take out.
 * One global queue holds the events, the held keys, the one repeating key and the counters used
 * for ageing. PostKeyEdge adds events, the take functions remove them, and EndKeyFrame closes a
 * frame by dropping what has grown too old. Edges should arrive in time order, since PostKeyEdge
 * first queues the repeats due up to its time.
 */
#include "engine/ui/vekeyqueue.h"

#include "engine/ui/vekeyboard.h"

namespace {

tKeySet DefaultGameKeys() {
    tKeySet s;
    for (uint8_t k = kKeyF1; k <= kKeyF10; k++) s.set(k);
    s.set(kKeyF11);
    s.set(kKeyF12);
    return s;
}

struct tKeyQueue {
    tKeyEvent events[kKeyQueueEvents];
    uint32_t write = 0, read = 0, dropped = 0;
    bool held[128] = {};
    int32_t repeatKey = -1;
    double nextRepeat = 0;
    uint32_t frame = 0, consumeGeneration = 0;
    bool consumed = false;
    tKeySet gameKeys = DefaultGameKeys();
};

tKeyQueue gQueue;

// Indices run on unwrapped; 64 divides 2^32, so the modulo stays right when they overflow.
tKeyEvent& At(uint32_t index) { return gQueue.events[index % kKeyQueueEvents]; }

void Queue(uint8_t key, bool repeat, double time) {
    if (gQueue.write - gQueue.read >= kKeyQueueEvents) {
        gQueue.read++;
        gQueue.dropped++;
    }
    tKeyEvent& e = At(gQueue.write++);
    e.key = key;
    e.modifiers = KeyModifierBits();
    e.repeat = repeat;
    e.time = time;
    e.frame = gQueue.frame;
    // An event queued after a read in the same frame gets the next generation, so that earlier
    // read does not age it.
    e.consumeGeneration = gQueue.consumeGeneration + (gQueue.consumed ? 1 : 0);
}

void EmitRepeats(double time) {
    // A late call catches up: with a press at 1.0 s and a call at 1.5 s, it queues repeats stamped
    // 1.4 and 1.48.
    while (gQueue.repeatKey >= 0 && gQueue.nextRepeat <= time) {
        Queue(static_cast<uint8_t>(gQueue.repeatKey), true, gQueue.nextRepeat);
        gQueue.nextRepeat += kRepeatSeconds;
    }
}

// Keeps the events the test keeps, in order.
template <class Keep>
void Filter(Keep keep) {
    uint32_t to = gQueue.read;
    for (uint32_t from = gQueue.read; from != gQueue.write; from++)
        if (keep(At(from))) {
            if (to != from) At(to) = At(from);
            to++;
        }
    gQueue.write = to;
}

// Takes the event at index out, keeping the others in order.
void Remove(uint32_t index) {
    // The index must lie from read up to write - 1, or the loop misses its end.
    for (uint32_t i = index; i + 1 != gQueue.write; i++) At(i) = At(i + 1);
    gQueue.write--;
}

bool IsModifier(uint8_t key) { return key == kKeyCtrl || key == kKeyLShift || key == kKeyRShift || key == kKeyAlt; }

}  // namespace

void PostKeyEdge(uint8_t key, bool down, double time) {
    if (key >= 128) return;
    EmitRepeats(time);
    if (gQueue.held[key] == down) return;
    // Queued before held changes, so a Shift press does not carry kmShift for itself.
    if (down) Queue(key, false, time);
    gQueue.held[key] = down;
    if (!down && key == gQueue.repeatKey) gQueue.repeatKey = -1;
    // A modifier leaves the running repeat alone; another key takes it over.
    if (down && !IsModifier(key)) {
        gQueue.repeatKey = key;
        gQueue.nextRepeat = time + kFirstRepeatSeconds;
    }
}

void EndKeyFrame(double time) {
    EmitRepeats(time);
    gQueue.frame++;
    if (gQueue.consumed) gQueue.consumeGeneration++;
    gQueue.consumed = false;
    uint32_t generation = gQueue.consumeGeneration, frame = gQueue.frame;
    Filter([&](const tKeyEvent& e) {
        // A repeat queued in frame 10 goes when the count reaches 13, read or not.
        if (e.repeat) return e.frame + 3 > frame;
        // A press stamped 5 survives generation 6 and goes at 7; while nobody reads, it stays.
        return e.consumeGeneration + 2 > generation;
    });
}

bool TakeMenuKeyEvent(tKeyEvent& event) {
    if (KeyboardTaken()) return false;
    for (uint32_t i = gQueue.read; i != gQueue.write; i++) {
        const tKeyEvent& e = At(i);
        if ((e.modifiers & (kmCtrl | kmAlt)) || gQueue.gameKeys.test(e.key)) continue;
        // Copied before Remove, which moves other events into the slot e refers to.
        event = e;
        Remove(i);
        gQueue.consumed = true;
        return true;
    }
    return false;
}

bool TakeKeyPress(uint8_t key, uint8_t modifiers, tKeyEvent& event) {
    for (uint32_t i = gQueue.read; i != gQueue.write; i++) {
        const tKeyEvent& e = At(i);
        if (e.repeat || e.key != key || e.modifiers != modifiers) continue;
        event = e;
        Remove(i);
        gQueue.consumed = true;
        return true;
    }
    return false;
}

bool KeyPressedOnce(uint8_t key, uint8_t modifiers) {
    if (KeyboardTaken()) return false;
    tKeyEvent e;
    return TakeKeyPress(key, modifiers, e);
}

bool PeekKeyEvent(tKeyEvent& event) {
    if (gQueue.read == gQueue.write) return false;
    // Peeking does not set consumed, so it ages nothing.
    event = At(gQueue.read);
    return true;
}

void SkipKeyEvent() {
    if (gQueue.read == gQueue.write) return;
    gQueue.read++;
    gQueue.consumed = true;
}

void ClearKeyEvents() {
    gQueue.repeatKey = -1;
    Filter([](const tKeyEvent& e) { return !e.repeat; });
}

// A running repeat is not stopped, so new repeats can still follow.
void DiscardKeyEvents() { gQueue.read = gQueue.write; }

void DropKeyEventsBefore(double time) {
    Filter([&](const tKeyEvent& e) { return e.time >= time; });
}

// A key set down here starts no repeat, and further down edges for it are ignored until it is up
// again.
void SetKeyState(uint8_t key, bool down) {
    if (key >= 128) return;
    gQueue.held[key] = down;
    if (!down && key == gQueue.repeatKey) gQueue.repeatKey = -1;
}

uint8_t KeyModifierBits() {
    uint8_t bits = 0;
    if (gQueue.held[kKeyLShift] || gQueue.held[kKeyRShift]) bits |= kmShift;
    if (gQueue.held[kKeyCtrl]) bits |= kmCtrl;
    if (gQueue.held[kKeyAlt]) bits |= kmAlt;
    return bits;
}

uint32_t KeyEventsDropped() { return gQueue.dropped; }
uint32_t KeyEventCount() { return gQueue.write - gQueue.read; }

void SetGameKeys(const tKeySet& keys) { gQueue.gameKeys = keys; }
const tKeySet& GameKeys() { return gQueue.gameKeys; }
