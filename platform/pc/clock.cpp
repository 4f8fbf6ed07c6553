/*
 * Turns host monotonic time, or a private atomic counter, into the machine's nanoseconds. Real
 * mode subtracts the host reading taken in the constructor. In the other modes Advance, and under
 * the stepped clock a poll too, pushes the counter on and then tells the listeners, so their work
 * runs on the thread that moved time.
 */
#include "platform/pc/clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace pc {

namespace {
int64_t HostMonoNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

Clock::Clock(ClockMode mode) : mode_(mode) {
    hostStartNs_ = HostMonoNs();
    if (mode_ == ClockMode::stepped) {
        wallStartSec_ = kSteppedWallStartSec;
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Seconds since 1970 in local time: DOS knows no time zones.
    wallStartSec_ = static_cast<int64_t>(now) + local.tm_gmtoff;
}

uint64_t Clock::NowNs() {
    if (mode_ == ClockMode::real) return static_cast<uint64_t>(HostMonoNs() - hostStartNs_);
    if (mode_ == ClockMode::stepped) {
        // fetch_add returns the value before the step, so the quantum is added again: a poll at
        // 5000 returns 6000.
        uint64_t now = manualNs_.fetch_add(kPollQuantumNs) + kPollQuantumNs;
        Notify(now);
        return now;
    }
    return manualNs_.load();
}

uint64_t Clock::PeekNs() const {
    if (mode_ == ClockMode::real) return static_cast<uint64_t>(HostMonoNs() - hostStartNs_);
    return manualNs_.load();
}

void Clock::SleepUntilNs(uint64_t ns) const {
    if (mode_ != ClockMode::real) return;
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(hostStartNs_ + static_cast<int64_t>(ns))));
}

void Clock::Advance(uint64_t ns) {
    if (mode_ == ClockMode::real) {
        manualNs_.fetch_add(ns);
        return;
    }
    uint64_t target = manualNs_.load() + ns;
    // Stop at every listener event on the way, so that it happens at its own time.
    for (;;) {
        uint64_t next = NextEventNs();
        // An event that is not ahead ends the loop, since a listener still reporting it would hold
        // time in place. One at or past the target is left to the final move.
        if (next <= manualNs_.load() || next >= target) break;
        MoveTo(next);
        Notify(next);
    }
    MoveTo(target);
    Notify(manualNs_.load());
}

void Clock::MoveTo(uint64_t ns) {
    uint64_t cur = manualNs_.load();
    // A failed exchange reloads cur, so time is not pulled back when another thread has gone
    // further.
    while (cur < ns && !manualNs_.compare_exchange_weak(cur, ns)) {
    }
}

void Clock::AddListener(ClockListener* l) {
    for (auto& slot : listeners_) {
        ClockListener* empty = nullptr;
        if (slot.compare_exchange_strong(empty, l)) return;
    }
}

void Clock::RemoveListener(ClockListener* l) {
    for (auto& slot : listeners_) {
        ClockListener* mine = l;
        slot.compare_exchange_strong(mine, nullptr);
    }
}

void Clock::Notify(uint64_t nowNs) {
    for (auto& slot : listeners_)
        if (ClockListener* l = slot.load()) l->TimeMoved(nowNs);
}

uint64_t Clock::NextEventNs() const {
    uint64_t next = UINT64_MAX;
    for (auto& slot : listeners_)
        if (ClockListener* l = slot.load()) next = std::min(next, l->NextEventNs());
    return next;
}

}  // namespace pc
