/*
 * Answers INT 33h from a MouseState that a host moves underneath it. The free functions work on a
 * plain state without locking; MouseDriver calls them with lock_ held, so the program's calls,
 * host threads and scheduled events take turns. Relative motion goes through Pixels and absolute
 * placement through MouseMoveTo, and both feed the mickey counters the program reads. The
 * constructor takes over the interrupt vector and joins the clock, and the destructor undoes both.
 */
#include "platform/pc/mousedrv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/pc/byteorder.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"

namespace pc {

namespace {

constexpr uint8_t kIret = 0xCF;

int32_t Signed16(uint16_t v) { return static_cast<int16_t>(v); }
uint16_t Word(int32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }

void KeepInRanges(MouseState& s) {
    s.x = std::clamp(s.x, s.minX, s.maxX);
    s.y = std::clamp(s.y, s.minY, s.maxY);
}

// Either order of the bounds is accepted; lo <= hi must hold because std::clamp is undefined
// otherwise.
void SetRange(int32_t& lo, int32_t& hi, int32_t a, int32_t b) {
    lo = std::min(a, b);
    hi = std::max(a, b);
}

// Mickeys into whole pixels at a ratio of mickeys per 8 pixels; the rest waits for more.
int32_t Pixels(int32_t& rest, int32_t mickeys, int32_t ratio) {
    // The remainder is kept in eighths of a mickey. At ratio 16, 3 mickeys make 24: one pixel, 8
    // left over; one more mickey completes the next pixel. Division truncates toward zero, so
    // moves left or up leave a negative remainder the same way.
    rest += mickeys * 8;
    int32_t pixels = rest / ratio;
    rest -= pixels * ratio;
    return pixels;
}

MouseState Reset(const MouseState& old) {
    MouseState s;
    // s holds the default ranges here, not the program's, which gives (0 + 639 + 1) / 2 = 320 and
    // 100.
    s.x = (s.minX + s.maxX + 1) / 2;
    s.y = (s.minY + s.maxY + 1) / 2;
    s.buttons = old.buttons;  // the buttons held stay held
    return s;
}

}  // namespace

void MouseCall(MouseState& s, Regs& r) {
    switch (r.ax()) {
        case kMouseReset:
            s = Reset(s);
            r.setAx(kMouseInstalled);
            r.setBx(kMouseButtons);
            break;
        case kMouseShow:
            if (s.showCount < 0) s.showCount++;
            break;
        case kMouseHide: s.showCount--; break;
        case kMouseGetState:
            r.setBx(s.buttons);
            r.setCx(Word(s.x));
            r.setDx(Word(s.y));
            break;
        case kMouseSetPosition:
            s.x = Signed16(r.cx());
            s.y = Signed16(r.dx());
            KeepInRanges(s);
            s.restX = s.restY = 0;
            break;
        case kMousePresses:
        case kMouseReleases: {
            int b = r.bx();
            // An unknown button still reports the held ones with a count of 0, and leaves CX and
            // DX alone.
            if (b >= kMouseButtons) {
                r.setAx(s.buttons);
                r.setBx(0);
                break;
            }
            bool presses = r.ax() == kMousePresses;
            uint16_t& count = presses ? s.presses[b] : s.releases[b];
            r.setAx(s.buttons);
            r.setBx(count);
            r.setCx(Word(presses ? s.pressX[b] : s.releaseX[b]));
            r.setDx(Word(presses ? s.pressY[b] : s.releaseY[b]));
            count = 0;
            break;
        }
        case kMouseRangeX:
            SetRange(s.minX, s.maxX, Signed16(r.cx()), Signed16(r.dx()));
            KeepInRanges(s);
            break;
        case kMouseRangeY:
            SetRange(s.minY, s.maxY, Signed16(r.cx()), Signed16(r.dx()));
            KeepInRanges(s);
            break;
        case kMouseMotion:
            r.setCx(Word(s.mickeysX));
            r.setDx(Word(s.mickeysY));
            s.mickeysX = s.mickeysY = 0;
            break;
        case kMouseRatio:
            // A ratio below one mickey would move the pointer without end: such a call is refused.
            if (Signed16(r.cx()) >= 1) s.ratioX = Signed16(r.cx());
            if (Signed16(r.dx()) >= 1) s.ratioY = Signed16(r.dx());
            s.restX = s.restY = 0;
            break;
        default: break;
    }
}

void MouseMotion(MouseState& s, int32_t dxMickeys, int32_t dyMickeys) {
    // The counters take the whole movement, even where the range stops the pointer at an edge.
    s.mickeysX += dxMickeys;
    s.mickeysY += dyMickeys;
    s.x += Pixels(s.restX, dxMickeys, s.ratioX);
    s.y += Pixels(s.restY, dyMickeys, s.ratioY);
    KeepInRanges(s);
}

void MouseMoveTo(MouseState& s, int32_t x, int32_t y) {
    int32_t tx = std::clamp(x, s.minX, s.maxX), ty = std::clamp(y, s.minY, s.maxY);
    // Worked out before s.x and s.y change, from the clamped target: 10 pixels down at ratio 16
    // count as 20 mickeys.
    s.mickeysX += static_cast<int32_t>(std::lround((tx - s.x) * s.ratioX / 8.0));
    s.mickeysY += static_cast<int32_t>(std::lround((ty - s.y) * s.ratioY / 8.0));
    s.x = tx;
    s.y = ty;
    s.restX = s.restY = 0;
}

void MousePointAt(MouseState& s, double across, double down) {
    // std::clamp would let a NaN through, and converting it to an integer is undefined.
    if (!std::isfinite(across) || !std::isfinite(down)) return;
    auto place = [](double share, int32_t lo, int32_t hi) {
        // The + 1 gives each coordinate an equal share: over 0-639, 0.5 lands on 320, while 1.0
        // gives 640 and is cut back to 639.
        double v = lo + std::clamp(share, 0.0, 1.0) * (hi - lo + 1);
        return std::min(hi, static_cast<int32_t>(std::floor(v)));
    };
    MouseMoveTo(s, place(across, s.minX, s.maxX), place(down, s.minY, s.maxY));
}

void MouseButton(MouseState& s, int button, bool down) {
    if (button < 0 || button >= kMouseButtons) return;
    uint8_t bit = static_cast<uint8_t>(1u << button);
    // A repeated state is no edge, so it does not count as another press or release.
    if (((s.buttons & bit) != 0) == down) return;
    s.buttons = down ? (s.buttons | bit) : (s.buttons & ~bit);
    if (down) {
        s.presses[button]++;
        s.pressX[button] = s.x;
        s.pressY[button] = s.y;
    } else {
        s.releases[button]++;
        s.releaseX[button] = s.x;
        s.releaseY[button] = s.y;
    }
}

MouseDriver::MouseDriver(Machine& m) : m_(m) {
    uint8_t* vector = m.low() + kMouseInt * 4;
    std::memcpy(oldVector_, vector, 4);
    StoreLE(vector, uint32_t(kMouseEntrySegment) << 16 | kMouseEntryOffset, 4);  // offset, then segment
    m.low()[Linear(kMouseEntrySegment, kMouseEntryOffset)] = kIret;
    m.clock().AddListener(this);
}

MouseDriver::~MouseDriver() {
    m_.clock().RemoveListener(this);
    std::memcpy(m_.low() + kMouseInt * 4, oldVector_, 4);
    m_.low()[Linear(kMouseEntrySegment, kMouseEntryOffset)] = 0;
}

void MouseDriver::Int33(Regs& r) {
    std::lock_guard<std::mutex> g(lock_);
    MouseCall(s_, r);
}

void MouseDriver::TimeMoved(uint64_t nowNs) {
    // Checked on the atomic alone, so a time step with nothing due takes no lock.
    if (nowNs < nextEventNs_.load()) return;
    std::lock_guard<std::mutex> g(lock_);
    // The events run with lock_ held, hence the free functions: the driver's own Button and MoveTo
    // would lock the mutex a second time.
    schedule_.RunDue(nowNs, [this](const TimedMouseEvent& e) {
        if (e.isButton) MouseButton(s_, e.button, e.down);
        else MouseMoveTo(s_, e.x, e.y);
    });
    UpdateNext();
}

void MouseDriver::Motion(int32_t dx, int32_t dy) {
    std::lock_guard<std::mutex> g(lock_);
    MouseMotion(s_, dx, dy);
}

void MouseDriver::PointAt(double across, double down) {
    std::lock_guard<std::mutex> g(lock_);
    MousePointAt(s_, across, down);
}

void MouseDriver::MoveTo(int32_t x, int32_t y) {
    std::lock_guard<std::mutex> g(lock_);
    MouseMoveTo(s_, x, y);
}

void MouseDriver::Button(int button, bool down) {
    std::lock_guard<std::mutex> g(lock_);
    MouseButton(s_, button, down);
}

void MouseDriver::Schedule(std::vector<TimedMouseEvent> events) {
    {
        std::lock_guard<std::mutex> g(lock_);
        schedule_.Set(std::move(events));
        UpdateNext();
    }
    // Called after the block has released lock_, so a TimeMoved reached from here could take it.
    m_.clock().EventsChanged();
}

MouseState MouseDriver::State() const {
    std::lock_guard<std::mutex> g(lock_);
    return s_;
}

void MouseDriver::UpdateNext() { nextEventNs_.store(schedule_.NextNs()); }

}  // namespace pc
