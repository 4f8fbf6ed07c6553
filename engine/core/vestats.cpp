/*
 * Collects integers unsorted and puts them in order only when a percentile is asked for, so adding
 * stays cheap. Add clears the sorted flag, and the next Percentile that needs order sorts the
 * first count entries in place, which loses their arrival order.
 */
#include "engine/core/vestats.h"

#include <cmath>

namespace {

void InsertionSort(int32_t* a, int lo, int hi) {
    for (int i = lo + 1; i <= hi; i++) {
        int32_t v = a[i];
        int j = i - 1;
        while (j >= lo && a[j] > v) {
            a[j + 1] = a[j];
            j--;
        }
        a[j + 1] = v;
    }
}

// Quicksort on the middle element (Hoare partition), recursing into the smaller part and
// looping on the larger; short ranges finish by insertion sort.
void QuickSort(int32_t* a, int lo, int hi) {
    while (hi - lo >= 12) {
        int32_t pivot = a[lo + (hi - lo) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot) i++;
            while (a[j] > pivot) j--;
            if (i <= j) {
                int32_t t = a[i];
                a[i] = a[j];
                a[j] = t;
                i++;
                j--;
            }
        }
        // Recursion takes the smaller part, so it goes at most about log2(n) levels deep even when
        // the pivots split badly.
        if (j - lo < hi - i) {
            QuickSort(a, lo, j);
            lo = i;
        } else {
            QuickSort(a, i, hi);
            hi = j;
        }
    }
    InsertionSort(a, lo, hi);
}

}  // namespace

void tSampleSet::Init(int capacity) {
    samples.assign(static_cast<size_t>(capacity > 0 ? capacity : 0), 0);
    count = 0;
    sorted = true;
}

void tSampleSet::Add(int32_t value) {
    if (count >= static_cast<int>(samples.size())) samples.resize(samples.empty() ? 64 : samples.size() * 2);
    samples[static_cast<size_t>(count++)] = value;
    sorted = false;
}

int32_t tSampleSet::Percentile(double p) {
    if (count == 0) return 0;
    if (!sorted) {
        QuickSort(samples.data(), 0, count - 1);
        sorted = true;
    }
    if (p <= 0) return samples[0];
    if (p >= 100) return samples[static_cast<size_t>(count - 1)];
    // Nearest rank, rounded up for whole p: with 10 samples and p 25, (250 + 99) / 100 floors to
    // 3, so the third smallest is returned.
    int rank = static_cast<int>(std::floor((count * p + 99) / 100));
    if (rank < 1) rank = 1;
    return samples[static_cast<size_t>(rank - 1)];
}
