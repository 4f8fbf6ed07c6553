/*
 * Sleeps until the card's next retrace, then syncs the card to the clock, until the destructor
 * stops and joins the thread.
 */
#include "platform/host/retracethread.h"

#include <chrono>

#include "platform/pc/vga.h"

namespace host {

RetraceThread::RetraceThread(pc::Machine& m) : m_(m), thread_([this] { Run(); }) {}

RetraceThread::~RetraceThread() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RetraceThread::Run() {
    pc::VgaCard& card = m_.vga();
    std::unique_lock<std::mutex> g(lock_);
    while (!stop_) {
        uint64_t now = m_.clock().PeekNs();
        uint64_t next = card.NextRetraceNs(now);
        wake_.wait_for(g, std::chrono::nanoseconds(next - now));
        if (stop_) break;
        // Sync runs without the lock, so that the destructor can set stop_ meanwhile.
        g.unlock();
        card.Sync(m_.clock().PeekNs());
        g.lock();
    }
}

}  // namespace host
