#include "platform/host/eventthread.h"

#include <algorithm>
#include <chrono>

namespace host {

namespace {
// A sleep with nothing scheduled still ends now and then.
constexpr uint64_t kLongestSleepNs = 1000000000;
}  // namespace

EventThread::EventThread(pc::Machine& m) : clock_(m.clock()), thread_([this] { Run(); }) { clock_.SetWaker(this); }

EventThread::~EventThread() {
    clock_.SetWaker(nullptr);
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void EventThread::Wake() {
    {
        std::lock_guard<std::mutex> g(lock_);
        woken_ = true;
    }
    wake_.notify_all();
}

void EventThread::Run() {
    std::unique_lock<std::mutex> g(lock_);
    while (!stop_) {
        uint64_t now = clock_.PeekNs();
        uint64_t next = clock_.NextEventNs();
        if (next <= now) {
            // The devices take the interrupt lock: never hold this thread's lock meanwhile.
            g.unlock();
            clock_.RunDueEvents();
            g.lock();
            if (clock_.NextEventNs() <= now) wake_.wait_for(g, std::chrono::milliseconds(1));
            continue;
        }
        uint64_t sleep = std::min(next - now, kLongestSleepNs);
        wake_.wait_for(g, std::chrono::nanoseconds(sleep), [this] { return woken_ || stop_; });
        woken_ = false;
    }
}

}  // namespace host
