/*
 * Connects the generic feedback dialog to the game: the constructor installs hooks that supply the
 * picture, the context lines and the notices. One reporter is held here, and the queries cope with
 * there being none.
 */
#include "game/diag/qvgamefeedback.h"

#include "engine/video/vescreen.h"
#include "engine/video/vevgadriver.h"
#include "game/diag/qvtelemetry.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvgameui.h"

namespace {
std::unique_ptr<tQuorvexFeedback> gFeedback;
}

tQuorvexFeedback::tQuorvexFeedback() : tFeedback("quorvex", kTelemetryVersion) {
    pictureHook = ShownPicture;
    // Replaces the lines passed in rather than adding to them.
    contextHook = [](std::vector<std::string>& lines) { lines = FeedbackContext(); };
    noticeHook = BroadcastNotice;
}

std::unique_ptr<tPage> ShownPicture() {
    if (!Screen || !VideoDriver()) return nullptr;
    auto page = tPage::CreateSize(VideoDriver()->Width(), VideoDriver()->Height(), true);
    // Opaque black first, so pixels that ReadShownPage leaves alone have a defined colour.
    for (int32_t y = 0; y < page->height; y++)
        for (int32_t x = 0; x < page->width; x++) page->Row(y)[x] = 0xFF000000u;
    Screen->ReadShownPage(*page);
    return page;
}

std::vector<std::string> FeedbackContext() {
    std::vector<std::string> lines = {"track=" + QuorvexConfig.track, std::string("mode=") + RaceModeName(RaceMode)};
    if (VideoDriver())
        lines.push_back("screen=" + std::to_string(VideoDriver()->Width()) + "x" + std::to_string(VideoDriver()->Height()));
    return lines;
}

tQuorvexFeedback* GameFeedback() { return gFeedback.get(); }
bool FeedbackOpen() { return gFeedback && gFeedback->IsOpen(); }
// A second start builds the new reporter before the old one is destroyed.
void StartGameFeedback() { gFeedback = std::make_unique<tQuorvexFeedback>(); }
void StopGameFeedback() { gFeedback.reset(); }
