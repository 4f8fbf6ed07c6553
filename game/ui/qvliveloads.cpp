/*
 * Holds one text for a live-load reason at the index of its enum value and hands the table to the
 * tracker with its last index.
 */
#include "game/ui/qvliveloads.h"

#include <string>
#include <vector>

#include "engine/resources/velive.h"

namespace {

// A reason added to the enum needs its text here in the same order: an entry left null could not
// become a string in InitLiveLoads.
const char* const kReasonTexts[lvLastReason + 1] = {
    "music streaming",
    "a load the screen asked for",
};

}  // namespace

const char* LiveReasonText(tLiveReason reason) {
    return reason >= 0 && reason <= lvLastReason ? kReasonTexts[reason] : "";
}

void InitLiveLoads() {
    std::vector<std::string> texts(std::begin(kReasonTexts), std::end(kReasonTexts));
    SetLiveReasons(texts, lvLastReason);
}
