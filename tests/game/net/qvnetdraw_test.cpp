// What the room panel says and lets the host do, over the in-memory network: the message line,
// the seat lines, the host's seat keys; its rows on screens of every height, a peer's name beside
// the keys' glyphs of our prompts; and the focus file.
#include "game/net/qvnetdraw.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/ui/vecommandsprite.h"
#include "engine/video/vescreen.h"
#include "game/ui/qvcontrols.h"
#include "support/netrig.h"
#include "support/testmachine.h"
#include "support/uiscreen.h"

using testing_support::NetPeer;
using testing_support::tLogMark;
using testing_support::NetRig;
using testing_support::TestMachine;
using testing_support::UIScreen;

namespace {

class RoomPanelTest : public ::testing::Test {
protected:
    RoomPanelTest() : tm_(ui_.tm) {}
    // A host and a joiner of the in-memory network, joined.
    // Nobody is ready by itself.
    static tNetRaceSetup Person(NetRig& rig, bool host, const std::string& name) {
        tNetRaceSetup s = rig.Setup(host);
        s.localAi = false;
        s.name = name;
        return s;
    }
    void Join(NetRig& rig, const std::string& joinerName = "P1") {
        rig.Add(Person(rig, true, "P0"));
        rig.Add(Person(rig, false, joinerName));
        ASSERT_TRUE(rig.RunUntil([&] { return rig[1].race->Joined(); }, 3));
        rig.RunUntil([] { return false; }, 0.6);
    }
    std::string Message(NetRig& rig, size_t peer, bool raceRun = false) {
        std::string m;
        rig.With(rig[peer], [&] { m = RoomMessage(*rig[peer].race, raceRun, rig.net.now); });
        return m;
    }
    UIScreen ui_;
    TestMachine& tm_;
};

TEST_F(RoomPanelTest, TheMessageLineFollowsTheRoom) {
    NetRig rig(tm_);
    NetPeer& host = rig.Add(Person(rig, true, "P0"));
    EXPECT_EQ(Message(rig, 0), "GIVE YOUR FRIENDS THE CODE ABOVE");
    rig.Add(Person(rig, false, "P1"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig[1].race->Joined(); }, 3));
    rig.RunUntil([] { return false; }, 0.6);
    EXPECT_EQ(Message(rig, 0), "0 OF 2 READY, 2 SEATS OPEN. STARTS WHEN ALL ARE READY.");
    EXPECT_EQ(Message(rig, 0, true), "BACK IN THE ROOM. [select] WHEN YOU WANT ANOTHER.");
    rig.With(host, [&] { EXPECT_TRUE(host.race->SetSeatsOffered(3)); });
    EXPECT_EQ(Message(rig, 0), "0 OF 2 READY, 1 SEAT OPEN. STARTS WHEN ALL ARE READY.");
    rig.With(host, [&] { EXPECT_TRUE(host.race->SetSeatsOffered(2)); });
    rig.With(host, [&] { EXPECT_FALSE(host.race->SetSeatsOffered(1)); });
    EXPECT_EQ(Message(rig, 0), "0 OF 2 READY. THE RACE STARTS WHEN ALL ARE READY.");
    rig.With(host, [&] { host.race->SetReady(true); });
    EXPECT_EQ(Message(rig, 0), "YOU ARE READY. WAITING FOR P1.");
    rig.With(rig[1], [&] { rig[1].race->SetReady(true); });
    rig.RunUntil([] { return false; }, 0.6);
    EXPECT_EQ(Message(rig, 0), "EVERYONE IS READY");
}

TEST_F(RoomPanelTest, SeatLinesShowTheHostPingsAndOpenAndClosedSeats) {
    NetRig rig(tm_);
    rig.Add(Person(rig, true, "P0"));
    rig.Add(Person(rig, false, "<bold>x\\y"));
    // At once on joining: no round trip has been reported yet.
    ASSERT_TRUE(rig.RunUntil([&] { return rig[0].race->Seat(1).present; }, 3));
    tRoomView hostView, joinerView;
    tRoomLook look;
    look.track = "track11";
    look.laps = 1;
    look.cars[1] = "mailvan";
    rig.With(rig[0], [&] {
        rig[0].race->SetSeatsOffered(3);
        hostView = MakeRoomView(*rig[0].race, look, rig.net.now);
    });
    rig.RunUntil([] { return false; }, 0.2);
    rig.With(rig[1], [&] { joinerView = MakeRoomView(*rig[1].race, look, rig.net.now); });
    EXPECT_EQ(hostView.header, "ROOM " + std::to_string(rig[0].race->Room()) + "   TRACK11   1 LAPS   3 PLAYERS");
    EXPECT_EQ(hostView.seats[0].ping, "HOST");
    // A peer's name is plain text in capitals.
    EXPECT_EQ(hostView.seats[1].driver, "<BOLD>X\\Y");
    EXPECT_EQ(hostView.seats[1].car, "MAIL VAN");
    EXPECT_EQ(hostView.seats[1].ping, "-");
    EXPECT_EQ(hostView.seats[1].status, "NOT READY");
    EXPECT_EQ(hostView.seats[2].driver, "OPEN - [select] ADDS AN AI");
    EXPECT_EQ(joinerView.seats[2].driver, "OPEN - WAITING FOR A PLAYER");
    EXPECT_EQ(hostView.seats[3].driver, "CLOSED");
    EXPECT_TRUE(hostView.removeRow);
    EXPECT_FALSE(joinerView.removeRow);
    EXPECT_EQ(joinerView.prompts.front(), "[select]: READY");
    EXPECT_NE(RoomViewKey(hostView), RoomViewKey(joinerView));
}

TEST_F(RoomPanelTest, TheHostsKeysAddRaiseAndRemoveAComputerDriver) {
    NetRig rig(tm_);
    Join(rig);
    UIScreen* ui = &ui_;
    NetPeer& host = rig[0];
    int32_t focus = kPlayersRow, skill = 1;
    auto key = [&](const char* name) {
        bool was = false;
        rig.With(host, [&] {
            ui->Tap(name);
            ASSERT_TRUE(ui->Frame());
            was = RoomPanelInput(*host.race, focus, skill);
        });
        return was;
    };
    rig.With(host, [&] { EXPECT_EQ(FocusRows(*host.race), (std::vector<int32_t>{kPlayersRow, 0, 1, 4, 5, kRemoveRow})); });
    EXPECT_TRUE(key("down"));
    EXPECT_TRUE(key("down"));
    EXPECT_TRUE(key("down"));
    EXPECT_EQ(focus, 4);
    EXPECT_TRUE(key("enter"));
    EXPECT_TRUE(host.race->Seat(2).present);
    EXPECT_EQ(host.race->Seat(2).name, "AI AMATEUR");
    focus = 2;
    EXPECT_TRUE(key("right"));
    EXPECT_EQ(host.race->Seat(2).name, "AI PRO");
    EXPECT_TRUE(key("right"));
    EXPECT_TRUE(key("right"));
    EXPECT_EQ(host.race->Seat(2).name, "AI ACE");
    EXPECT_TRUE(key("x"));
    EXPECT_FALSE(host.race->Seat(2).present);
    EXPECT_NE(focus, 2);
    // The players row: fewer seats than are present is refused.
    focus = kPlayersRow;
    EXPECT_TRUE(key("left"));
    EXPECT_EQ(host.race->SeatsOffered(), 3);
    EXPECT_TRUE(key("left"));
    EXPECT_TRUE(key("left"));
    EXPECT_EQ(host.race->SeatsOffered(), 2);
}

// ---- drawing ----

// The pixels of the page inside r whose red, green and blue are the colour's.
int32_t CountIn(const tPage& p, const tRect& r, RGBA c) {
    int32_t n = 0;
    for (int32_t y = std::max(0, r.y); y < std::min(int32_t(p.height), r.y + r.h); y++)
        for (int32_t x = std::max(0, r.x); x < std::min(int32_t(p.width), r.x + r.w); x++) {
            RGBA o = p.GetPixel(x, y);
            n += o.r == c.r && o.g == c.g && o.b == c.b;
        }
    return n;
}

// A host's view with every row a room panel has: four seats with the widest names a seat
// takes, the remove row, the message and four rows of prompts.
tRoomView FullHostView() {
    tRoomView v;
    v.header = "ROOM 123456   TRACK11   3 LAPS   4 PLAYERS";
    for (int32_t i = 0; i < kNetSeats; i++) {
        tSeatLine s;
        s.row = i;
        s.driver = std::string(16, 'W');
        s.car = "MAIL VAN";
        s.ping = "120 MS RELAY";
        s.last = "1ST 1:23.45";
        s.status = "NOT READY";
        v.seats.push_back(s);
    }
    v.removeRow = true;
    v.focus = kRemoveRow;
    v.message = "3 OF 4 READY. THE RACE STARTS WHEN ALL ARE READY.";
    v.prompts = {"[select]: READY", "[car]: CAR", "[back]: CLOSE ROOM", "[remove]: REMOVE",
                 "[menu-up]/[menu-down] SEAT", "[menu-left]/[menu-right] AI SKILL",
                 "[fewer-seats]/[more-seats] PLAYERS", "[name|special] NAME"};
    return v;
}

// The panel's rows come from its style's layout: on a screen with room for them all the last
// row holds the last prompts, and on a lower one the rows that do not fit are left out; past
// the text area (with the header's frame and the lit bands around it) there is only the panel.
TEST_F(RoomPanelTest, TheRowsStayInsideThePanelsTextAreaOnEveryScreenHeight) {
    const tRoomView view = FullHostView();
    const tPanelTextStyle style = RoomPanelTextStyle();
    const tRect saved = Screen->view;
    for (int32_t height : {240, 200, 120}) {
        Screen->view = tRect{0, 0, 320, height};
        tPanelCache cache;
        DrawRoomPanel(*Screen, view, cache);
        ASSERT_NE(cache.page, nullptr);
        const tPage& page = *cache.page;
        EXPECT_LE(page.height, height);
        const tPanelTextLayout l = PanelTextLayout(style, tRect{0, 0, page.width, page.height});
        const tRect around{l.area.x - 4, l.area.y - 2, l.area.w + 8, l.area.h + 2};
        const tRect inside{2, 2, page.width - 4, page.height - 4};
        EXPECT_EQ(CountIn(page, inside, style.panel) - CountIn(page, around, style.panel),
                  inside.w * inside.h - around.w * around.h)
            << height;
        if (height == 240) {
            const tRect last{l.area.x, l.RowY(l.rows - 1), l.area.w, l.rowHeight};
            EXPECT_GT(CountIn(page, last, PromptColour()), 0);
        }
    }
    Screen->view = saved;
}

// A peer called "[back]" is named as typed, in the seat table and the message line, never taken
// for a key; the panel's own prompts show the keys' glyphs of the sample command sprites.
TEST_F(RoomPanelTest, APeersNameIsTextAndThePromptsShowTheKeysGlyphs) {
    for (const char* part : {"", "l", "p"}) ui_.CopyAsset(std::string("gfx/ctlkey") + part + ".p37");
    ui_.CopyAsset("gfx/controls.ini");
    struct Sprites {
        ~Sprites() { ClearCommandSprites(); }
    } sprites;
    NetRig rig(tm_);
    Join(rig, "[back]");
    tRoomLook look;
    look.track = "track11";
    look.laps = 1;
    tRoomView view, back;
    rig.With(rig[0], [&] {
        rig[0].race->SetReady(true);
        view = MakeRoomView(*rig[0].race, look, rig.net.now);
        rig[0].race->SetReady(false);
        look.raceRun = true;
        back = MakeRoomView(*rig[0].race, look, rig.net.now);
    });
    EXPECT_EQ(view.seats[1].driver, "[BACK]");
    EXPECT_EQ(view.message, "YOU ARE READY. WAITING FOR [BACK].");
    EXPECT_FALSE(view.messageKeys);
    EXPECT_TRUE(back.messageKeys) << back.message;
    tLogMark log;
    tPanelCache cache;
    DrawRoomPanel(*Screen, view, cache);
    EXPECT_FALSE(log.Has("prompt names no input")) << log.Text();
    ASSERT_NE(CommandSprites(), nullptr);
    const RGBA capFace = MakeRGBA(214, 216, 226);
    EXPECT_GT(CountIn(*cache.page, tRect{0, 0, cache.page->width, cache.page->height}, capFace), 40);
}

TEST(FocusFile, FocusZeroIsALostFocusWithinAFifthOfASecond) {
    TestMachine tm;
    auto write = [&](const char* text) { std::ofstream(tm.folder.File("focus.txt"), std::ios::binary) << text; };
    ResetFocusTest();
    EXPECT_FALSE(FocusLost(1.0));
    ResetFocusTest();
    write("focus=0\r\n");
    EXPECT_TRUE(FocusLost(1.0));
    write("focus=1\r\n");
    EXPECT_TRUE(FocusLost(1.1));
    EXPECT_FALSE(FocusLost(1.25));
    write("focus=0");
    EXPECT_TRUE(FocusLost(0.5));  // the clock went back: read again
    ResetFocusTest();
}

}  // namespace
