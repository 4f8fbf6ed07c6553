/*
 * Keeps one clock for the slide-in. The first start runs it from 0, and a later start or reaching
 * the full length leaves it standing at the end.
 */
#include "game/ui/qvmenuzip.h"

#include <algorithm>

namespace {

struct tMenuZip {
    bool ran = false, running = false;
    double time = 0;
};
tMenuZip& Zip() {
    static tMenuZip& zip = *new tMenuZip();
    return zip;
}

}  // namespace

void StartMenuZipOnce() {
    tMenuZip& z = Zip();
    // A second start while the slide-in still runs also ends it at once.
    if (z.ran) {
        StopMenuZip();
        return;
    }
    z.ran = true;
    z.running = true;
    z.time = 0;
}

void StepMenuZip(double seconds) {
    tMenuZip& z = Zip();
    if (!z.running) return;
    z.time += std::max(0.0, seconds);
    if (z.time >= kMenuZipSeconds) StopMenuZip();
}

void StopMenuZip() {
    Zip().running = false;
    // The full time makes MenuZipProgress give 1, even if the slide-in was never started.
    Zip().time = kMenuZipSeconds;
}

bool MenuZipRunning() { return Zip().running; }

double MenuZipProgress() { return std::min(1.0, Zip().time / kMenuZipSeconds); }

void ResetMenuZip() { Zip() = tMenuZip(); }
