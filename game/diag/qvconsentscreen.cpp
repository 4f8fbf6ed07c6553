/*
 * Runs a modal yes/no page and stores the answer. RunConsentScreen owns the loop: it feeds polled
 * input to ConsentDraw, which judges keys and draws nothing, then has ConsentScreenDraw paint the
 * lines from ConsentLines. Standard controls are off while the page is up and the caller's setting
 * is put back afterwards.
 */
#include "game/diag/qvconsentscreen.h"

#include "engine/core/vedebug.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vekeytime.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "game/diag/qvtelemetry.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"

namespace {

constexpr const char* kConsentTitle = "QUORVEX ALPHA";
constexpr const char* kConsentPrompt = "[select]: YES      [back]: NO";
constexpr const char* kConsentText[] = {
    "CAN QUORVEX SEND STATISTICS FROM YOUR RACES TO HELP ME",
    "BALANCE THE GAME?",
    "JUST RACE RESULTS AND GAME PERFORMANCE.",
    "THEY ARE NEVER SOLD OR SHARED.",
    "YOU CAN CHANGE YOUR MIND AT ANY TIME IN OPTIONS.",
    "PRIVACY: SEE PRIVACY.TXT BESIDE THE GAME.",
};

}  // namespace

// The order is relied on by ConsentScreenDraw: the title at index 0, the prompt last, body text
// between.
std::vector<std::string> ConsentLines() {
    std::vector<std::string> lines = {kConsentTitle};
    for (const char* l : kConsentText) lines.emplace_back(l);
    lines.push_back(ExpandPrompt(kConsentPrompt));
    return lines;
}

void ConsentScreenDraw(const tDrawContext& c) {
    const std::vector<std::string> lines = ConsentLines();
    FillRect(c, tRect{0, 0, 320, 240}, MakeRGBA(6, 8, 14));
    DrawMenuPanel(c, tRect{8, 48, 304, 144}, MakeRGBA(14, 18, 30));
    tFont& big = MenuFont();
    tFont& small = Silk8Font();
    DrawTextCentredShadowed(c, big, UntaggedText(lines[0]), GoldColour(), 62);
    int32_t y = 94;
    // Stops before the last line, since the prompt is drawn by DrawHintLine. The six body lines
    // land at y 94, 107, 126, 139, 152 and 165.
    for (size_t i = 1; i + 1 < lines.size(); i++) {
        // The question, then a gap before the promise.
        if (i == 3) y += 6;
        DrawTextCentredShadowed(c, small, UntaggedText(lines[i]), i <= 2 ? RGBAWhite() : GreyTextColour(), y);
        y += 13;
    }
    DrawHintLine(c, small, kConsentPrompt, 206);
}

uint8_t ConsentDraw() {
    constexpr uint8_t kKeyY = 0x15, kKeyN = 0x31;
    const tKeyEvent& e = FrameKeyEvent();
    // Key 0 means no event. Repeats are ignored, so a Y or N held from before does not answer.
    const bool fresh = e.key != 0 && !e.repeat;
    if (ActionPressed(gaSelect) || (fresh && e.key == kKeyY)) return 1;
    if (ActionPressed(gaBack) || (fresh && e.key == kKeyN)) return 2;
    return 0;
}

bool RunConsentScreen() {
    uint8_t answer = 0;
    const bool savedStandard = StandardControls();
    SetStandardControls(false);
    // Drops keys pressed before the page appeared, which could otherwise answer it unseen.
    ClearKeyEvents();
    while (answer == 0) {
        KeyTimeBeginFrame();
        while (answer == 0 && PollInput()) answer = ConsentDraw();
        // Without a screen the loop ends with answer 0, which counts as no below.
        if (answer != 0 || !Screen) break;
        Screen->Clear();
        tDrawContext c;
        Screen->GetSurface(c, dmCopy);
        ConsentScreenDraw(c);
        Screen->MarkForUpload(Screen->GetClientRect());
        PresentFrame();
    }
    // Keeps the answering key from reaching whatever reads keys next.
    ClearKeyEvents();
    SetStandardControls(savedStandard);
    QuorvexConfig.askConsent = false;
    const bool yes = answer == 1;
    InfoF("consent: %s", {yes ? "yes" : "no"});
    if (ReadWebIni().present) SetTelemetryConsent(yes);
    return yes;
}
