// A schedule of host input events to play at their machine times (the headless host's script
// lines for the game port and the mouse). The device that owns one runs the due events when time
// moves (ClockListener::TimeMoved) and offers the next one's time (NextEventNs), so that under
// the manual and stepped clocks the clock stops at each and under the real clock the host's
// event thread wakes for it. The owner keeps it under its own lock. Private to platform/pc.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace pc {

// Event: any record with a uint64_t timeNs.
template <class Event>
class TimedEvents {
public:
    // Replaces the schedule; events of one time keep their order.
    void Set(std::vector<Event> events) {
        std::stable_sort(events.begin(), events.end(),
                         [](const Event& a, const Event& b) { return a.timeNs < b.timeNs; });
        events_ = std::move(events);
        next_ = 0;
    }
    // Hands every event due by nowNs to apply, in time order.
    template <class Apply>
    void RunDue(uint64_t nowNs, Apply apply) {
        while (next_ < events_.size() && events_[next_].timeNs <= nowNs) apply(events_[next_++]);
    }
    // The next event's time; none: UINT64_MAX.
    uint64_t NextNs() const { return next_ < events_.size() ? events_[next_].timeNs : UINT64_MAX; }

private:
    std::vector<Event> events_;
    size_t next_ = 0;
};

}  // namespace pc
