/*
 * Warns about and counts loads that happen while a live scene is set. Loads arrive through
 * LiveLoadBegin, called directly or from the file open hook that InitLive installs, and one that
 * comes while a bypass is open is passed over. Bypasses nest as a small stack of indexes into the
 * reason table, so SetLiveReasons has to come before the first LiveBypassBegin.
 */
#include "engine/resources/velive.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/veiotrace.h"

namespace {

constexpr int kMaxBypasses = 8;

struct tLiveState {
    std::string scene;
    bool pacedAllowed = false;
    std::vector<std::string> reasons;
    int32_t stack[kMaxBypasses] = {};
    int depth = 0;
    int32_t count = 0;
};

tLiveState gLive;

void OnFileOpen(const std::string& fileName) {
    if (!gLive.scene.empty() && !gLive.pacedAllowed) LiveLoadBegin(fileName, true);
}

}  // namespace

// Naming the same scene with the same flag again leaves open bypasses alone; any other call closes
// them through LiveBypassCheck.
void SetLiveScene(const std::string& sceneName, bool pacedAllowed) {
    bool changed = sceneName != gLive.scene || pacedAllowed != gLive.pacedAllowed;
    gLive.scene = sceneName;
    gLive.pacedAllowed = pacedAllowed;
    if (changed) LiveBypassCheck();
}

const std::string& LiveSceneName() { return gLive.scene; }
bool LivePacedAllowed() { return gLive.pacedAllowed; }

void LiveLoadBegin(const std::string& name, bool whole) {
    if (gLive.depth > 0) return;
    std::string text = whole ? "live load: " + name + " loaded whole under " + gLive.scene
                             : "live load: " + name + " paced under " + gLive.scene + ", which takes none";
    gLive.count++;
    Warn(text);
}

void LiveBypassBegin(int32_t reason) {
    int32_t size = static_cast<int32_t>(gLive.reasons.size());
    if (reason < 0 || reason >= size)
        RaiseValueErrorF("live load: no reason %d to let a load by: the table has %d", {reason, size});
    if (gLive.depth >= kMaxBypasses) RaiseValueError("live load: bypasses nested too deep");
    gLive.stack[gLive.depth++] = reason;
}

void LiveBypassEnd() {
    if (gLive.depth == 0) RaiseValueError("live load: a bypass ended with none open");
    gLive.depth--;
}

void LiveBypassCheck() {
    if (gLive.depth == 0) return;
    // Names the innermost bypass only and adds one to the count whatever the depth, then drops the
    // whole stack.
    Warn("live load: " + gLive.reasons[static_cast<size_t>(gLive.stack[gLive.depth - 1])] + " left open");
    gLive.count++;
    gLive.depth = 0;
}

void SetLiveReasons(const std::vector<std::string>& texts, int32_t highest) {
    // highest is an index, so 2 keeps three texts; a negative value keeps none, and a shorter
    // table is taken whole.
    size_t n = highest < 0 ? 0 : static_cast<size_t>(highest) + 1;
    gLive.reasons.assign(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(std::min(n, texts.size())));
}

int32_t LiveLoadCount() { return gLive.count; }
int32_t LiveBypassDepth() { return gLive.depth; }

void InitLive() {
    gLive = tLiveState();
    SetIOTraceOpenHook(OnFileOpen);
}
