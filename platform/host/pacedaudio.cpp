/*
 * Consumes sound at the pace of the machine's clock when no device does so. A thread wakes about
 * every 5 ms, works out how many frames are due since Start, pulls them from the source and throws
 * them away.
 */
#include "platform/host/audio.h"

#include <chrono>
#include <vector>

namespace host {

namespace {
constexpr auto kPeriod = std::chrono::milliseconds(5);
constexpr uint32_t kMostFrames = 4096;
}  // namespace

PacedAudio::PacedAudio(pc::Clock& clock) : clock_(clock), thread_([this] { Run(); }) {}

PacedAudio::~PacedAudio() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool PacedAudio::Start(uint32_t rateHz, int, pc::AudioSource& source) {
    rate_ = rateHz;
    startNs_ = clock_.PeekNs();
    // The source is stored last, so a thread that sees a new one also sees its rate and start
    // time.
    source_ = &source;
    return true;
}

void PacedAudio::Stop() { source_ = nullptr; }

void PacedAudio::Run() {
    std::vector<int16_t> scratch(2 * kMostFrames);
    uint64_t pulled = 0;
    pc::AudioSource* last = nullptr;
    std::unique_lock<std::mutex> g(lock_);
    while (!stop_) {
        wake_.wait_for(g, kPeriod);
        if (stop_) break;
        pc::AudioSource* s = source_.load();
        if (s != last) {
            last = s;
            pulled = 0;
        }
        if (!s) continue;
        uint64_t elapsed = clock_.PeekNs() - startNs_.load();
        // Counting from the start loses no fractions: 5 ms at 44100 Hz is 220 frames, 10 ms is
        // 441. The product is 128 bits wide because 64 would overflow on long runs.
        uint64_t due = static_cast<uint64_t>((unsigned __int128)elapsed * rate_.load() / 1000000000u);
        g.unlock();
        while (pulled < due) {
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(due - pulled, kMostFrames));
            s->Pull(scratch.data(), n);
            pulled += n;
        }
        g.lock();
    }
}

}  // namespace host
