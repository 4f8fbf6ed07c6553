// Under the real clock a host thread runs the devices' timed events (the keyboard's typematic
// repeats and a key script's edges) at their machine time: it sleeps until the earliest one,
// or until a device schedules an earlier one (the clock's waker).
#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/pc/machine.h"

namespace host {

class EventThread : public pc::ClockWaker {
public:
    explicit EventThread(pc::Machine& m);
    ~EventThread() override;
    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;
    void Wake() override;

private:
    void Run();
    pc::Clock& clock_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace host
