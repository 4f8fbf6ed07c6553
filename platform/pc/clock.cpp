#include "platform/pc/clock.h"

#include <chrono>
#include <ctime>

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
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Seconds since 1970 in local time: DOS knows no time zones.
    wallStartSec_ = static_cast<int64_t>(now) + local.tm_gmtoff;
}

uint64_t Clock::NowNs() {
    if (mode_ == ClockMode::real) return static_cast<uint64_t>(HostMonoNs() - hostStartNs_);
    if (mode_ == ClockMode::stepped) {
        uint64_t now = manualNs_.fetch_add(kPollQuantumNs) + kPollQuantumNs;
        if (listener_) listener_->TimeMoved(now);
        return now;
    }
    return manualNs_.load();
}

uint64_t Clock::PeekNs() const {
    if (mode_ == ClockMode::real) return static_cast<uint64_t>(HostMonoNs() - hostStartNs_);
    return manualNs_.load();
}

void Clock::Advance(uint64_t ns) {
    uint64_t now = manualNs_.fetch_add(ns) + ns;
    if (listener_ && mode_ != ClockMode::real) listener_->TimeMoved(now);
}

}  // namespace pc
