// The game's reasons for letting a load run while a scene is on screen, by name. The table
// goes to the live-load tracker once, at unit start; a bypass is opened by its reason.
#pragma once
#include <cstdint>

enum tLiveReason : int32_t {
    lvMusicStreaming = 0,  // the next song read in pieces between frames
    lvAskedLoad = 1,       // a load the screen asked for on purpose (a car picked in a room)
    lvLastReason = lvAskedLoad,
};

// The reason's text as the tracker logs it.
const char* LiveReasonText(tLiveReason reason);

// Unit start: hands the reason table to the tracker.
void InitLiveLoads();
