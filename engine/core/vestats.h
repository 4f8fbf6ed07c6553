// Sample sets: integer samples with percentiles, for the benchmark and timing reports.
#pragma once
#include <cstdint>
#include <vector>

struct tSampleSet {
    std::vector<int32_t> samples;
    int count = 0;
    bool sorted = true;

    void Init(int capacity);
    void Add(int32_t value);
    int Count() const { return count; }
    int32_t Percentile(double p);
};
