// The consent page and the feedback form on the UI screen: the page's lines with the current
// keys in its prompt, answering it from the keyboard, and the two pictured for the README.
#include "game/diag/qvconsentscreen.h"

#include <gtest/gtest.h>

#include "engine/core/vefilesystem.h"
#include "engine/video/vescreen.h"
#include "game/diag/qvgamefeedback.h"
#include "game/diag/qvtelemetry.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvgameui.h"
#include "support/screenrig.h"
#include "support/uiscreen.h"

using testing_support::UIScreen;
using testing_support::WriteScreenShot;

namespace {

TEST(ConsentPage, AsksWithTheBoundKeysAndTakesTheAnswer) {
    UIScreen ui;
    const auto lines = ConsentLines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "QUORVEX ALPHA");
    EXPECT_EQ(lines[1], "CAN QUORVEX SEND STATISTICS FROM YOUR RACES TO HELP ME");
    EXPECT_EQ(lines.back().find("[select]"), std::string::npos);  // the keys' names are filled in
    ASSERT_TRUE(WriteFileCommitted("web.ini", "ask_percent=100\r\n", false));
    QuorvexConfig.askConsent = true;
    // N answers no: telemetry stays off, the answer is kept and --askconsent is done.
    ui.Tap("n");
    EXPECT_FALSE(RunConsentScreen());
    EXPECT_FALSE(QuorvexConfig.askConsent);
    EXPECT_EQ(QuorvexConfig.consent, "user-no");
    ui.Tap("y");
    EXPECT_TRUE(RunConsentScreen());
    EXPECT_EQ(QuorvexConfig.consent, "user-yes");
    EXPECT_TRUE(QuorvexConfig.telemetryOn);
    ResetTelemetry();
}

TEST(Gallery, TheConsentPageAndTheFeedbackForm) {
    UIScreen ui;
    ui.ShowKeyGlyphs();
    tDrawContext c;
    Screen->GetSurface(c, dmCopy);
    ConsentScreenDraw(c);
    Screen->MarkForUpload(Screen->GetClientRect());
    Screen->Flip();
    auto consent = ui.Shown();

    tFeedback form("quorvex", "0.11.2");
    form.OpenWithPicture(testing_support::ScenePage(3));
    Screen->GetSurface(c, dmCopy);
    form.Draw(c, Screen->GetClientRect(), SmallFont(), 0.2);
    Screen->MarkForUpload(Screen->GetClientRect());
    Screen->Flip();
    auto feedback = ui.Shown();
    form.Close();
    WriteScreenShot("usage-pages", {consent.get(), feedback.get()}, 2);
    EXPECT_EQ(consent->width, 320);
}

}  // namespace
