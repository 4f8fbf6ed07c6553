// Scenery pictures: the description's rules and its scaling, the standing depth, and pixels that
// stand exactly at the painted depth.
#include "game/track/qvscenery.h"

#include <gtest/gtest.h>

#include "engine/video/vegraph32.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;

namespace {

// The text ends inside [lines], so a key added after it lands there; adding board=3 below thus
// makes a second board.
std::string Text(const std::string& size, const std::string& road = "rows=100,200\nlift=1,2\n") {
    return "[scenery]\nname=hills\nstep=4\nhorizon=60,2\nsize=" + size + "\n[road]\nstep=3\n" + road +
           "[lines]\nboard=150\n";
}

}  // namespace

TEST(Scenery, DescriptionRulesAndScale) {
    testing_support::TestMachine tm;
    tSceneryDescription d = ReadSceneryDescription("s.ini", Text("640,480"));
    // 640x480 is twice 320x240, so the rows below come out doubled: horizon 60 as 120, road 100
    // and 200 as 200 and 400, board 150 as 300.
    EXPECT_EQ(d.scale, 2);
    EXPECT_EQ(d.horizonRow, 120);
    EXPECT_EQ(d.roadRows, (tInt32s{200, 400}));
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0].row, 300);
    // Lines may end in CR LF.
    std::string crlf = Text("320,240");
    // The search resumes two past the insertion, beyond the new CR and the LF it pushed along; one
    // past would find the same LF again and never end.
    for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    EXPECT_EQ(ReadSceneryDescription("s.ini", crlf).step, 4);
    struct Row {
        std::string text, message;
    };
    // Messages are compared whole, so their exact wording matters. 640,400 fails since 400 is not
    // twice 240, and row 300 since the screen has 240 rows.
    const Row rows[] = {
        {Text("640,400"), "s.ini: size=640,400 is not 320x240 or a whole multiple of it"},
        {Text("320,240", "rows=100,200\nlift=1\n"), "s.ini: [road] has 2 rows and 1 lifts"},
        {Text("320,240", "rows=100\nlift=1\n"), "s.ini: [road] wants a step and two rows or more"},
        {Text("320,240", "rows=100,300\nlift=1,2\n"), "s.ini: the road is on row 300, off the screen"},
        {Text("320,x"), "s.ini: size=320,x is not a whole number"},
        {"[scenery]\nhorizon=5\n", "s.ini: horizon=5 is not a row and its roll"},
        {Text("320,240") + "board=3\n", "s.ini: line board is there twice"},
    };
    for (const Row& r : rows) EXPECT_EQ(ErrorOf([&] { ReadSceneryDescription("s.ini", r.text); }), r.message);
}

TEST(Scenery, StandingPixelsSortByTheirGroundRow) {
    testing_support::TestMachine tm;
    EXPECT_EQ(StandingDepth(100, 100, 4), 64);
    // Cutting -1 / 4 towards zero would give 64, the same as the ground row itself.
    EXPECT_EQ(StandingDepth(99, 100, 4), 63);  // rounds towards minus infinity
    EXPECT_EQ(StandingDepth(108, 100, 4), 66);
    // -5100 / 4 is far below zero, so the depth is held at 1.
    EXPECT_EQ(StandingDepth(-5000, 100, 4), 1);
    std::unique_ptr<tPage> picture = tPage::CreateCleared(320, 240);
    for (int32_t y = 0; y < 240; y++)
        for (int32_t x = 0; x < 320; x++) picture->Row(y)[x] = 0x40102030u;
    picture->Row(10)[11] = 0x3F102030u;  // just in front of nothing: drawn over
    auto s = tScenery::Make(ReadSceneryDescription("s.ini", Text("320,240")), std::move(picture));
    EXPECT_EQ(s->LineRow("board"), 150);
    EXPECT_NE(ErrorOf([&] { s->LineRow("sign"); }).find("has no line \"sign\""), std::string::npos);
    tPage& page = s->Picture();
    // Standing on row 10: row 10 has depth 64, the painted depth there, so it stays.
    s->FillStanding(page, tRect{10, 10, 2, 1}, 10, MakeRGBA(255, 0, 0));
    EXPECT_EQ(page.Row(10)[10], 0x40102030u);
    // The painted 63 is below 64, so the red goes in, with the depth as its top byte.
    EXPECT_EQ(page.Row(10)[11], 0x40FF0000u);
    std::unique_ptr<tPage> sprite = tPage::CreateCleared(2, 1);
    sprite->Row(0)[0] = 0xFF00FF00u;
    // A zero top byte makes this sprite pixel see-through, so column 21 keeps the painted value.
    sprite->Row(0)[1] = 0x00FFFFFFu;
    s->DrawStanding(page, *sprite, tRect{20, 30, 2, 1}, 20);
    // Row 30 is 10 below ground row 20: 10 / 4 rounds down to 2, and 64 + 2 is 66, or 0x42, which
    // beats the painted 0x40.
    EXPECT_EQ(page.Row(30)[20], 0x4200FF00u);
    EXPECT_EQ(page.Row(30)[21], 0x40102030u);
    EXPECT_NE(ErrorOf([] { tScenery::Make(tSceneryDescription{}, tPage::CreateCleared(8, 8)); }).find("its picture is 8x8"),
              std::string::npos);
}
