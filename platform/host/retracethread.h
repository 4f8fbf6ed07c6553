// Under the real clock a host thread wakes at each vertical retrace of the virtual card and lets
// it scan out, as a monitor would, whatever the program is doing at the time.
#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/pc/machine.h"

namespace host {

class RetraceThread {
public:
    explicit RetraceThread(pc::Machine& m);
    ~RetraceThread();
    RetraceThread(const RetraceThread&) = delete;
    RetraceThread& operator=(const RetraceThread&) = delete;

private:
    void Run();
    pc::Machine& m_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace host
