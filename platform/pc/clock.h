// The one clock of the virtual PC. Everything timed (time-stamp counter, BIOS tick, retrace,
// DMA position, DOS date and time) derives from its nanosecond count.
//   real:    host monotonic time;
//   manual:  moves only when a test calls Advance;
//   stepped: moves by the devices' own steps (a wait for the vertical retrace moves it to the
//            retrace, one refresh period a picture) and by a small quantum at every poll, so
//            that polling waits still end and a run is the same every time.
// Under the manual and stepped clocks the listeners (the video card, the keyboard) hear every
// move, so that what happens at a moment (a retrace, a key) happens on the thread that moved
// time there; a move stops at each listener's next event on the way, so the event sees its own
// time.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

namespace pc {

enum class ClockMode { real, manual, stepped };

class ClockListener {
public:
    virtual ~ClockListener() = default;
    virtual void TimeMoved(uint64_t nowNs) = 0;
    // Machine time of the listener's next event; none: UINT64_MAX. Any thread.
    virtual uint64_t NextEventNs() const { return UINT64_MAX; }
};

class ClockWaker {
public:
    virtual ~ClockWaker() = default;
    virtual void Wake() = 0;
};

class Clock {
public:
    explicit Clock(ClockMode mode);
    ClockMode Mode() const { return mode_; }
    // Nanoseconds since the machine was switched on. A poll under the stepped clock moves it on.
    uint64_t NowNs();
    // Reads without the poll step (for devices that only look).
    uint64_t PeekNs() const;
    // Manual and stepped clocks: move time forward.
    void Advance(uint64_t ns);
    // Real clock: the calling host thread sleeps until machine time ns (no sleep once it has
    // passed). The other clocks do not sleep.
    void SleepUntilNs(uint64_t ns) const;
    // Listeners are added and removed while no other thread moves the clock (machine set-up).
    void AddListener(ClockListener* l);
    void RemoveListener(ClockListener* l);
    // The earliest of the listeners' next events (UINT64_MAX: none).
    uint64_t NextEventNs() const;
    // Real clock: the host's event thread runs what is due now, and sleeps until the next
    // event or until a device tells it that an earlier one was scheduled.
    void RunDueEvents() { Notify(PeekNs()); }
    void SetWaker(ClockWaker* w) { waker_.store(w); }
    void EventsChanged() {
        if (ClockWaker* w = waker_.load()) w->Wake();
    }
    // Wall-clock time at switch-on, in seconds since 1970 (local time), for DOS date and time:
    // the host's under the real and manual clocks; under the stepped clock a fixed moment, so
    // that the dates a stepped run writes are the same every time. A host may set another.
    int64_t WallStartSec() const { return wallStartSec_; }
    void SetWallStartSec(int64_t s) { wallStartSec_ = s; }
    static constexpr int64_t kSteppedWallStartSec = 857217600;  // 1997-03-01 12:00:00
    static constexpr uint64_t kPollQuantumNs = 1000;

private:
    ClockMode mode_;
    int64_t hostStartNs_ = 0;
    void Notify(uint64_t nowNs);
    void MoveTo(uint64_t ns);
    std::atomic<uint64_t> manualNs_{0};
    static constexpr size_t kMaxListeners = 8;
    std::array<std::atomic<ClockListener*>, kMaxListeners> listeners_{};
    std::atomic<ClockWaker*> waker_{nullptr};
    int64_t wallStartSec_ = 0;
};

}  // namespace pc
