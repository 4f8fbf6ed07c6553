/*
 * Measures named stretches of time with stopwatches that are kept in gTimers and found by name.
 * TimerStart makes or finds one and notes the time; TimerStop finds it again and lets StopUpdate
 * work the elapsed time into its average, peak and total. Starts and stops must pair, since
 * gNesting supplies the indent of the report.
 */
#include "engine/core/vetimer.h"

#include <cmath>
#include <memory>

#include "engine/core/vedebug.h"
#include "engine/core/veiotrace.h"
#include "engine/core/veutils.h"

namespace {

std::vector<std::unique_ptr<tTimer>> gTimers;
int gNesting = 0;
std::unique_ptr<tTimer> gNullTimer;
struct tCacheSlot {
    const char* key = nullptr;
    tTimer* timer = nullptr;
};
// A hit compares addresses, not text, so a cached name must keep its text for as long as the slot
// does. A colliding name takes the slot over.
tCacheSlot gCache[64];

size_t SlotOf(const char* name) { return (reinterpret_cast<uintptr_t>(name) >> 2) & 63; }

tTimer* Lookup(const char* name, bool constantName) {
    tCacheSlot& slot = gCache[SlotOf(name)];
    if (slot.key == name && slot.timer) return slot.timer;
    for (auto& t : gTimers)
        if (t->name == name) {
            // Text from a passing std::string is not cached, as its address may later hold another
            // name.
            if (constantName) slot = {name, t.get()};
            return t.get();
        }
    return nullptr;
}

// 2^(-10 dt) as e^(-x), with a rational form for small x.
double AverageDecay(double dt) {
    if (dt < 0.00001) dt = 0.00001;
    double x = dt * 6.931471805599453;
    // At x = 1 this gives 7/19 = 0.3684 against e^-1 = 0.3679.
    if (x < 1) return (12 - 6 * x + x * x) / (12 + 6 * x + x * x);
    return std::exp(-x);
}

}  // namespace

tTimer::tTimer(const std::string& timerName, uint8_t timerMode) : name(timerName), mode(timerMode) {
    lastStop = GetSec();
}

void tTimer::StopUpdate(int64_t n) {
    double now = GetSec();
    double dt = now - lastStop;
    lastStop = now;
    // With nothing counted, only lastStop moves, so the next decay is measured from here.
    if (n <= 0) return;
    double k = std::min(0.5, std::max(0.01, dt));
    peak *= (1 - k);
    double a = AverageDecay(dt);
    last = now - start;
    if (n != 1) last /= static_cast<double>(n);
    average *= a;
    // The first sample sets the average outright. Later, 0.1 s between stops gives a = 0.5, so 10
    // ms and a new 20 ms make 15 ms.
    average = count == 0 ? last : average + (1 - a) * last;
    if (last > peak) peak = last;
    total += static_cast<double>(n) * last;
    count += n;
}

std::string tTimer::Text() const {
    std::string head = PadRight(name, 20);
    if (mode == 1) {
        double mbs = total > 0 ? static_cast<double>(count) / 1024.0 / 1024.0 / total : 0.0;
        return Format("%s %.1f MB/S", {head, mbs});
    }
    if (average < 0.1)
        return Format("%s %.2fms (%fms) [total:%.2fs]", {head, average * 1000, peak * 1000, total});
    return Format("%s %.3fs (%fs) [total:%.2fs]", {head, average, peak, total});
}

tTimer* TimerStart(const char* name) {
    tTimer* t = Lookup(name, true);
    if (!t) {
        gTimers.push_back(std::make_unique<tTimer>(name));
        t = gTimers.back().get();
    }
    // Only the first start fixes the depth; TimerReport leaves out timers still at -1.
    if (t->depth < 0) t->depth = gNesting;
    gNesting++;
    IOTraceSetStopwatch(name);
    t->start = GetSec();
    return t;
}

void TimerStop(const char* name, int64_t count) {
    tTimer* t = Lookup(name, true);
    if (!t) return;
    if (gNesting > 0) gNesting--;
    t->StopUpdate(count);
}

tTimer* FindTimer(const char* name) {
    tTimer* t = Lookup(name, true);
    return t ? t : gNullTimer.get();
}

tTimer* RateTimer(const char* name) {
    tTimer* t = Lookup(name, true);
    if (!t) {
        gTimers.push_back(std::make_unique<tTimer>(name, 1));
        t = gTimers.back().get();
    }
    return t;
}

void CreateTimers(const std::vector<std::string>& names) {
    for (const std::string& n : names)
        if (!Lookup(n.c_str(), false)) gTimers.push_back(std::make_unique<tTimer>(n));
}

std::string TimerReportLine(const tTimer& t) {
    if (t.mode == 1) return t.Text();
    int depth = std::max(0, t.depth);
    std::string indent(static_cast<size_t>(2 * depth), ' ');
    // The name field shrinks by the indent, keeping the times in one column.
    std::string line = Format("%s%s %.3fs", {indent, PadRight(t.name, 20 - 2 * depth), t.total});
    if (t.count > 1)
        line += Format(" x%d mean %.3fms", {t.count, t.total * 1000 / static_cast<double>(t.count)});
    return line;
}

void TimerReport() {
    for (const auto& t : gTimers)
        if (t->depth >= 0) Info(TimerReportLine(*t));
}

void InitTimers() {
    gNullTimer = std::make_unique<tTimer>("NULL");
    for (auto& s : gCache) s = tCacheSlot{};
}

void DoneTimers() {
    gTimers.clear();
    // The slots hold plain pointers to the timers and must not outlive them.
    for (auto& s : gCache) s = tCacheSlot{};
}
