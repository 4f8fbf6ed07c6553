// Named stopwatches that time the phases of a frame and of loading: a quickly fading average,
// a decaying peak, totals, and a report at exit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class tTimer {
public:
    explicit tTimer(const std::string& timerName, uint8_t timerMode = 0);
    virtual ~tTimer() = default;
    virtual std::string Text() const;
    void StopUpdate(int64_t n);

    std::string name;
    uint8_t mode = 0;  // 0 time, 1 rate (bytes per second)
    int depth = -1;
    double start = 0;
    double last = 0;
    double peak = 0;
    double average = 0;
    double total = 0;
    double lastStop = 0;
    int64_t count = 0;
};

tTimer* TimerStart(const char* name);
void TimerStop(const char* name, int64_t count = 1);
tTimer* FindTimer(const char* name);
void CreateTimers(const std::vector<std::string>& names);
void TimerReport();
std::string TimerReportLine(const tTimer& t);
// A rate stopwatch (bytes per second).
tTimer* RateTimer(const char* name);

void InitTimers();
void DoneTimers();
