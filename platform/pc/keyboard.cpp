/*
 * Turns key presses and releases, live or from a timed script, into scan-code bytes for the
 * controller, and repeats the last key pressed. KeyEdge and TimeMoved drive it: RunDue plays what
 * has fallen due, Edge updates held_ and the repeat, and Send passes the bytes on. UpdateNext must
 * follow a change to the script or the repeat, because the clock sees only nextEventNs_. That
 * value is atomic so that TimeMoved can test it without the interrupt lock, which guards the rest
 * of the state.
 */
#include "platform/pc/keyboard.h"

#include <algorithm>

#include "platform/pc/irqlock.h"
#include "platform/pc/kbc.h"

namespace pc {

namespace {

constexpr uint8_t kPrefixE0 = 0xE0, kPrefixE1 = 0xE1, kBreakBit = 0x80;
// Print Screen's fake shift around its own code.
constexpr uint8_t kFakeShift = 0x2A;
// One step of the typematic period, in ns (4.17 ms).
constexpr uint64_t kRateStepNs = 4170000;

}  // namespace

std::vector<uint8_t> KeyBytes(KeyId key, bool down, bool repeat) {
    if (key == kKeyPause) {
        if (!down || repeat) return {};
        return {kPrefixE1, 0x1D, 0x45, kPrefixE1, 0x1D | kBreakBit, 0x45 | kBreakBit};
    }
    uint8_t code = static_cast<uint8_t>(key & 0x7F);
    if (key == kKeyPrintScreen) {
        if (repeat) return {kPrefixE0, code};
        if (down) return {kPrefixE0, kFakeShift, kPrefixE0, code};
        return {kPrefixE0, static_cast<uint8_t>(code | kBreakBit), kPrefixE0, kFakeShift | kBreakBit};
    }
    uint8_t byte = down ? code : static_cast<uint8_t>(code | kBreakBit);
    if ((key & 0xFF00) == kKeyExtended) return {kPrefixE0, byte};
    return {byte};
}

uint64_t TypematicDelayNs(uint8_t f3Byte) { return 250000000ull * (((f3Byte >> 5) & 3) + 1); }

// The byte's low three bits are a and the next two b: 2Bh gives a = 3, b = 1, so (8 + 3) * 2 *
// 4.17 ms = 91.74 ms, about 10.9 repeats per second.
uint64_t TypematicPeriodNs(uint8_t f3Byte) {
    uint64_t a = f3Byte & 7, b = (f3Byte >> 3) & 3;
    return (8 + a) * (1ull << b) * kRateStepNs;
}

Keyboard::Keyboard(Clock& clock, Kbc& kbc) : clock_(clock), kbc_(kbc) { clock_.AddListener(this); }

Keyboard::~Keyboard() { clock_.RemoveListener(this); }

void Keyboard::KeyEdge(KeyId key, bool down) {
    InterruptsOff off;
    uint64_t now = clock_.PeekNs();
    // Scripted edges and repeats already due go out first, so the bytes keep time order.
    RunDue(now);
    Edge(key, down, now);
    UpdateNext();
}

void Keyboard::Schedule(std::vector<TimedKeyEdge> edges) {
    {
        InterruptsOff off;
        // Stable, so edges with the same time play in the order given, such as a press and its
        // release.
        std::stable_sort(edges.begin(), edges.end(),
                         [](const TimedKeyEdge& a, const TimedKeyEdge& b) { return a.timeNs < b.timeNs; });
        script_ = std::move(edges);
        scriptNext_ = 0;
        UpdateNext();
    }
    // UpdateNext reports only a move to an earlier time; this call covers a new script that starts
    // later than the old one.
    clock_.EventsChanged();
}

bool Keyboard::Held(KeyId key) const {
    InterruptsOff off;
    return std::find(held_.begin(), held_.end(), key) != held_.end();
}

void Keyboard::SetTypematic(uint8_t f3Byte) {
    InterruptsOff off;
    typematic_ = f3Byte & 0x7F;
}

void Keyboard::TimeMoved(uint64_t nowNs) {
    if (nowNs < nextEventNs_.load()) return;
    // Each due event in a section of its own, so that its bytes can be taken before the next.
    for (;;) {
        InterruptsOff off;
        if (nowNs < nextEventNs_.load()) return;
        uint64_t before = nextEventNs_.load();
        RunDue(std::min(nowNs, before));
        UpdateNext();
        if (nextEventNs_.load() == before) return;  // nothing moved on
    }
}

void Keyboard::Edge(KeyId key, bool down, uint64_t nowNs) {
    auto at = std::find(held_.begin(), held_.end(), key);
    if (down == (at != held_.end())) return;
    if (down) {
        held_.push_back(key);
        if (key != kKeyPause) {
            repeatKey_ = key;
            repeatAtNs_ = nowNs + TypematicDelayNs(typematic_);
        }
    } else {
        held_.erase(at);
        // An older key that is still held does not take up repeating again.
        if (key == repeatKey_) repeatKey_ = 0;
    }
    Send(KeyBytes(key, down));
    // Pause has no break: it counts as let go at once.
    if (key == kKeyPause) held_.erase(std::find(held_.begin(), held_.end(), key));
}

void Keyboard::Send(const std::vector<uint8_t>& bytes) { kbc_.Receive(bytes.data(), bytes.size()); }

// Every event up to now, in time order: script edges and typematic repeats.
void Keyboard::RunDue(uint64_t nowNs) {
    for (;;) {
        bool scriptDue = scriptNext_ < script_.size() && script_[scriptNext_].timeNs <= nowNs;
        bool repeatDue = repeatKey_ != 0 && repeatAtNs_ <= nowNs;
        // On a tie the script goes first, so a release at the very moment of a repeat stops it.
        if (scriptDue && (!repeatDue || script_[scriptNext_].timeNs <= repeatAtNs_)) {
            const TimedKeyEdge& e = script_[scriptNext_++];
            Edge(e.key, e.down, e.timeNs);
        } else if (repeatDue) {
            Send(KeyBytes(repeatKey_, true, true));
            // Counted from the due time, not from now, so a late call sends the missed repeats: at
            // the reset rate, a key pressed at 0 and checked at 700 ms repeats for 500, 591.74 and
            // 683.48 ms.
            repeatAtNs_ += TypematicPeriodNs(typematic_);
        } else {
            return;
        }
    }
}

void Keyboard::UpdateNext() {
    uint64_t next = UINT64_MAX;
    if (scriptNext_ < script_.size()) next = script_[scriptNext_].timeNs;
    if (repeatKey_ != 0) next = std::min(next, repeatAtNs_);
    uint64_t old = nextEventNs_.exchange(next);
    if (next < old) clock_.EventsChanged();
}

}  // namespace pc
