// The one clock of the virtual PC. Everything timed (time-stamp counter, BIOS tick, retrace,
// DMA position, DOS date and time) derives from its nanosecond count.
//   real:    host monotonic time;
//   manual:  moves only when a test calls Advance;
//   stepped: moves by the devices' own steps (a wait for the vertical retrace moves it to the
//            retrace, one refresh period a picture) and by a small quantum at every poll, so
//            that polling waits still end and a run is the same every time.
// Under the manual and stepped clocks a listener (the video card) hears every move, so that
// what happens at a moment (a retrace) happens on the thread that moved time there.
#pragma once
#include <atomic>
#include <cstdint>

namespace pc {

enum class ClockMode { real, manual, stepped };

class ClockListener {
public:
    virtual ~ClockListener() = default;
    virtual void TimeMoved(uint64_t nowNs) = 0;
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
    void SetListener(ClockListener* l) { listener_ = l; }
    // Host wall-clock time at switch-on, in seconds since 1970 (local time), for DOS date and time.
    int64_t WallStartSec() const { return wallStartSec_; }
    void SetWallStartSec(int64_t s) { wallStartSec_ = s; }
    static constexpr uint64_t kPollQuantumNs = 1000;

private:
    ClockMode mode_;
    int64_t hostStartNs_ = 0;
    std::atomic<uint64_t> manualNs_{0};
    ClockListener* listener_ = nullptr;
    int64_t wallStartSec_ = 0;
};

}  // namespace pc
