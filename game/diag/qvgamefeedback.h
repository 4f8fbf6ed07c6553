// The game's feedback reporter: the generic dialog with the game's name and version, the picture
// now on the monitor and the race's context lines. Made at the start under --debug only.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/vefeedback.h"

class tQuorvexFeedback : public tFeedback {
public:
    tQuorvexFeedback();
};

// The picture now on the monitor in a page of the mode's size (black in 8-bit modes); nullptr
// without a screen.
std::unique_ptr<tPage> ShownPicture();
// "track=", "mode=" and "screen=" lines.
std::vector<std::string> FeedbackContext();

// The one reporter, nullptr unless --debug made it.
tQuorvexFeedback* GameFeedback();
// Whether the reporter's dialog is open (the race and the menus stand still).
bool FeedbackOpen();
void StartGameFeedback();
void StopGameFeedback();
