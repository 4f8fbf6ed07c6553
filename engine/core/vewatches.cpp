/*
 * Keeps a list of named texts, each stamped with the time of its last change, and takes new values
 * only while watching is on. The number and vector forms make a text and pass it to WatchText,
 * which does the storing.
 */
#include "engine/core/vewatches.h"

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"

namespace {
bool gOn = false;
std::vector<tWatch> gWatches;
constexpr size_t kMaxWatches = 1000;
}  // namespace

void SetWatchesOn(bool on) { gOn = on; }
bool WatchesOn() { return gOn; }

void WatchText(const std::string& name, const std::string& text) {
    if (!gOn) return;
    // The name is the key: a repeated name overwrites its entry in place, so the list keeps
    // first-seen order.
    for (tWatch& w : gWatches)
        if (w.name == name) {
            w.text = text;
            w.time = GetSec();
            return;
        }
    if (gWatches.size() > kMaxWatches) Error("Too many watches");
    gWatches.push_back(tWatch{name, text, GetSec()});
}

void Watch(const std::string& name, float value) {
    if (!gOn) return;
    WatchText(name, Format("%f", {value}));
}

void WatchV3D(const std::string& name, const V3D& value) {
    if (!gOn) return;
    WatchText(name, V3DToStr(value, 1));
}

const std::vector<tWatch>& Watches() { return gWatches; }
std::string WatchLine(const tWatch& w) { return w.name + ": " + w.text; }
void ClearWatches() { gWatches.clear(); }
