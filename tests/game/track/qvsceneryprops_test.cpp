// A scenery's live props: the description's errors, the timed paths and loops, sprites drawn
// standing on their ground rows, and the sample sceneries loaded whole as assets.
#include "game/track/qvsceneryprops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/video/vegraph32.h"
#include "game/track/qvbakedprops.h"
#include "game/track/qvscenery.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// One kind with two frames, up as index 0 and down as index 1. Only f0 has an offset, -1,-1, which
// shifts where up is drawn. The loop seq lasts 2 + 3 = 5 ticks, half a second at 10 ticks a
// second. The text ends inside a section, so whatever is added must open its own.
const char* const kKinds =
    "[live]\nfps=10\n"
    "[bird]\nframes=up down\nf0=0,0,4,2 @-1,-1\nf1=4,0,4,2\nseq=up:2 down:3\n[bird.gesture.glide]\nseq=down:1\n";

std::string Instance(const std::string& keys) { return std::string(kKinds) + "[instance.0]\nkind=bird\n" + keys; }

// The sheet is taken to be 16x8, and cells are checked against that size while reading, before
// there is a sheet; a cell 40 wide is refused for this reason.
std::unique_ptr<tSceneryLiveProps> Read(const std::string& text) { return tSceneryLiveProps::Read("sl.dat", text, 16, 8); }

}  // namespace

TEST(SceneryLiveProps, DescriptionErrors) {
    TestMachine tm;
    // A valid ground and path, so that in the cases using it the fault under test is the only one.
    const std::string ok = "ground=20\npath=0:5,5\n";
    struct Row {
        std::string text, message;
    };
    // Some limits are exact. A period of 3 is too short for a path ending at 4, and a start of 3
    // is already outside a period of 3. Line names are compared without case and across repeated
    // [lines] sections, so sky and Sky clash.
    const Row rows[] = {
        {"[live]\nfps=0\n", "[live] fps wants a whole number of ticks a second"},
        {std::string(kKinds) + "[bird]\nframes=up\n", "[bird] is there twice"},
        {"[live]\nfps=2\n[cat]\nframes=\n", "[cat] names no frames"},
        {"[live]\nfps=2\n[cat]\nframes=a\nf0=0,0,40,2\n", "[cat] f0 wants x,y,w,h @x,y, a cell of the sheet"},
        {"[live]\nfps=2\n[cat]\nframes=a\nf0=0,0,4,2 @1\n", "[cat] f0 wants x,y,w,h @x,y, a cell of the sheet"},
        {"[live]\nfps=2\n[cat]\nframes=a\nf0=0,0,4,2\nseq=\n", "[cat] has no steps"},
        {"[live]\nfps=2\n[cat]\nframes=a\nf0=0,0,4,2\nseq=b:3\n", "[cat] step \"b:3\" wants one of its frames and ticks"},
        {std::string(kKinds) + "[instance.0]\nkind=cat\n" + ok, "[instance.0] is a kind with no section of frames"},
        {std::string(kKinds) + "[lines]\nsky=4\nSky=5\n", "line sky is there twice"},
        {std::string(kKinds) + "[lines]\nsky=4\n[lines]\nsky=5\n", "line sky is there twice"},
        {std::string(kKinds) + "[lines]\nsky=high\n", "line sky wants a row"},
        {std::string(kKinds) + "[lines]\n=4\n", "[lines] has a row with no name"},
        {Instance(ok), "[instance.0] wants a frame or a loop of its kind, one of them"},
        {Instance("frame=up\nloop=seq\n" + ok), "[instance.0] wants a frame or a loop of its kind, one of them"},
        {Instance("loop=dive\n" + ok), "[instance.0] wants a frame or a loop of its kind, one of them"},
        {Instance("frame=up\nground=x\npath=0:5,5\n"), "[instance.0] ground wants a row"},
        {Instance("frame=up\nground=sky\npath=0:5,5\n") + "[lines]\nroad=30\n", "[instance.0] ground wants a row"},
        {Instance("frame=up\nground=20\n"), "[instance.0] has no path"},
        {Instance("frame=up\nground=20\npath=2:5,5 1:6,6\n"), "[instance.0] path point \"1:6,6\" wants time:x,y, the times going up"},
        {Instance("frame=up\nground=20\npath=0:5,5 4:6,6\nperiod=3\n"),
         "[instance.0] wants a period no shorter than its path and a start within it"},
        {Instance("frame=up\nground=20\npath=0:5,5\nperiod=3\nstart=3\n"),
         "[instance.0] wants a period no shorter than its path and a start within it"},
        {Instance("frame=up\n" + ok) + "[instance.2]\nkind=bird\nframe=up\n" + ok,
         "its instances are not numbered from 0 with none left out"},
    };
    // The file name given to Read leads each message. The text is printed on failure to tell which
    // case broke.
    for (const Row& r : rows) EXPECT_EQ(ErrorOf([&] { Read(r.text); }), "live props: sl.dat: " + r.message) << r.text;
}

TEST(SceneryLiveProps, PathsLoopsAndStandingDraws) {
    TestMachine tm;
    // Instance 0 moves and repeats every 5 seconds; instance 1 stays at one point and has no
    // period.
    auto p = Read(Instance("loop=seq\nground=20\npath=1:0,10 3:20,10\nperiod=5\n") +
                  "[instance.1]\nkind=bird\nloop=glide\nground=12\npath=0:8,6\n");
    ASSERT_EQ(p->Count(), 2);
    // Visible only for 1..3 of each 5 seconds, halfway along at 2.
    const struct {
        // The expected x is the path's x plus the frame's offset: halfway from 0 to 20 is 10, less
        // 1 is 9. The visible clocks are whole seconds, where the half-second loop is back at up,
        // the frame with the offset. Clock 7 wraps round the period of 5 to 2.
        double clock;
        bool visible;
        int32_t x;
    } times[] = {{0.5, false, 0}, {1, true, -1}, {2, true, 9}, {3, true, 19}, {4, false, 0}, {7, true, 9}};
    for (const auto& t : times) {
        p->SetClock(t.clock);
        EXPECT_EQ(p->Prop(0).visible, t.visible) << t.clock;
        if (t.visible) {
            EXPECT_EQ(p->Prop(0).screen.x, t.x) << t.clock;
        }
    }
    // The loop: 10 ticks a second over up:2 down:3.
    for (const auto& [clock, frame] : {std::pair{1.0, 0}, {1.15, 0}, {1.25, 1}, {1.45, 1}, {1.5, 0}}) {
        // Ticks are cut to whole numbers, then wrapped at 5: 1.25 seconds is 12 ticks, which
        // leaves 2, the first tick of down. 1.15 leaves 1, still up, and 1.5 leaves 0, up again.
        p->SetClock(clock);
        EXPECT_EQ(p->Prop(0).frame, frame) << clock;
    }
    EXPECT_EQ(p->Prop(1).frame, 1);  // the glide holds its one frame
    EXPECT_TRUE(p->Prop(1).visible);
    // A prop stands on a named line as on its row, the name in any case; a line named like a
    // key of the kinds makes no kind.
    auto lined = Read(Instance("frame=up\nground=Sky\npath=0:8,6\n") + "[lines]\nsky = 12\nframes = 30\n");
    ASSERT_EQ(lined->Lines().size(), 2u);
    EXPECT_EQ(lined->Lines()[0].name, "sky");
    EXPECT_EQ(lined->Lines()[1].row, 30);
    EXPECT_EQ(lined->KindCount(), 1);
    // The name is resolved to its row, so the prop holds 12 just as if ground=12 had been written.
    EXPECT_EQ(lined->Prop(0).ground, 12);

    // Drawn standing: the sheet's cell of the frame, at the ground row's depth, in front of a
    // painted depth below it only.
    auto sheet = tPage::CreateCleared(16, 8);
    // Only the cell of down, columns 4 to 7, is green; the cell of up stays cleared, so a green
    // pixel on the page shows that the right frame was taken.
    for (int32_t x = 4; x < 8; x++) sheet->Row(0)[x] = sheet->Row(1)[x] = 0xFF00FF00u;
    p->SetSheet(std::move(sheet));
    tSceneryDescription d;
    // This step is the divisor in the standing depth, and has to match the 4 passed to
    // StandingDepth below.
    d.step = 4;
    auto picture = tPage::CreateCleared(320, 240);
    for (int32_t y = 0; y < 240; y++)
        for (int32_t x = 0; x < 320; x++) picture->Row(y)[x] = 0x02102030u;
    picture->Row(6)[9] = 0xF0102030u;  // something painted nearer
    auto s = tScenery::Make(d, std::move(picture));
    // At clock 0 the first prop's path has not begun, so only the second is drawn and a single
    // rectangle comes back.
    p->SetClock(0);
    std::vector<tRect> drawn = p->Draw(*s, s->Picture());
    ASSERT_EQ(drawn.size(), 1u);
    // Frame down has no offset, so the path's x of 8 is used as it is.
    EXPECT_EQ(drawn[0].x, 8);
    // Row 6 is 6 above ground row 12: -6 / 4 rounds down to -2, so the depth is 62, in front of
    // the painted 2. It replaces the sprite's own top byte.
    EXPECT_EQ(s->Picture().Row(6)[8], (uint32_t(StandingDepth(6, 12, 4)) << 24) | 0x00FF00u);
    // The painted 0xF0 is 240, more than 62, so the green pixel meant for column 9 is left out.
    EXPECT_EQ(s->Picture().Row(6)[9], 0xF0102030u);
}

TEST(SceneryLiveProps, SampleSceneriesLoadWithTheirProps) {
    TestMachine tm;
    const std::filesystem::path from = std::filesystem::path(QUORVEX_RES) / "scenery" / "meadow";
    // The files are copied to the test's own folder, so that one can be removed further down
    // without touching the samples.
    for (const char* f : {"s.ini", "s.j37", "ss.p37", "sl.dat", "sl.p37"}) {
        std::ifstream in(from / f, std::ios::binary);
        tm.folder.Write(std::string("scenery/meadow/") + f, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::unique_ptr<tScenery> s = LoadScenery("scenery\\meadow");
    ASSERT_NE(s->Live(), nullptr);
    EXPECT_EQ(s->Baked(), nullptr);  // no "sa.dat"
    EXPECT_GE(s->Live()->Count(), 2);
    // Over a minute, every prop shows at some time and draws something.
    std::vector<bool> seen(size_t(s->Live()->Count()), false);
    // Clocks run from 0 to 59.5 in half seconds. Each gets a fresh copy of the picture, because
    // standing draws write their depths into the page and earlier ones would hide later props.
    for (double t = 0; t < 60; t += 0.5) {
        std::unique_ptr<tPage> page = tPage::CreateCleared(320, 240);
        for (int32_t y = 0; y < 240; y++) std::copy_n(s->Picture().Row(y), 320, page->Row(y));
        // The draw is what takes the clock here, so it has to come before the visible flags are
        // read. Clocks at which nothing was drawn do not count as seen.
        if (s->DrawSceneryStanding(*page, t).empty()) continue;
        for (int32_t i = 0; i < s->Live()->Count(); i++) seen[size_t(i)] = seen[size_t(i)] || s->Live()->Prop(i).visible;
    }
    for (size_t i = 0; i < seen.size(); i++) EXPECT_TRUE(seen[i]) << i;
    // A scenery without its picture is a missing asset; the asset is not there before loading.
    std::filesystem::remove(tm.folder.File("scenery/meadow/s.j37"));
    EXPECT_NE(ErrorOf([] { LoadScenery("scenery\\meadow"); }).find("Missing asset"), std::string::npos);
    // Making the asset loads nothing and raises no error even with the picture gone; only asking
    // for its scenery does.
    tSceneryAsset asset("scenery\\meadow");
    EXPECT_EQ(ErrorOf([&] { asset.Scenery(); }), "Scenery asset is not loaded");
}
