/*
 * Takes the player from the network menu into a network race and back. RunNetworkLobby first tests
 * the link, then plays tLobbyScene again and again; the scene feeds a tLobbySetup until that has a
 * result, and Request turns the result into what RunNetworkRace gives to the race loop. The setup
 * has two modes: while naming_ is set, keys belong to the name box and the standard controls are
 * on, so each way out must turn them off again. QuitAfterRace ends the whole loop.
 */
#include "game/net/qvlobbysetup.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/ui/vestage.h"
#include "engine/video/vefont.h"
#include "engine/video/vescreen.h"
#include "game/net/qvnetdraw.h"
#include "game/race/qvraceloop.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvraceroster.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvpaneltext.h"
#include "game/ui/qvstage.h"
#include "platform/pc/runtime.h"

namespace {

// A player who still has this name gets an empty box to type in, with nothing to delete first.
constexpr const char* kDefaultName = "Racer";

// "000 000" while empty, else the digits typed with a space after the third.
std::string ShownCode(const std::string& digits) {
    std::string d = digits.empty() ? "000000" : digits;
    // The space appears with the fourth digit: "123" stays as it is and "1234" becomes "123 4".
    return d.size() > 3 ? d.substr(0, 3) + " " + d.substr(3) : d;
}

}  // namespace

tLobbySetup::tLobbySetup() {
    name_ = QuorvexConfig.name;
    nameBox_.text = name_ == kDefaultName ? "" : PlainField(name_, 16);
}

tLobbySetup::~tLobbySetup() {
    // Covers a setup that goes away while the name is being typed; the standard controls would
    // otherwise stay on after it.
    if (naming_) SetStandardControls(false);
}

void tLobbySetup::OpenNameEntry() {
    naming_ = true;
    // Filled again at each opening, so text given up the last time does not come back.
    nameBox_.text = name_ == kDefaultName ? "" : PlainField(name_, 16);
    SetStandardControls(true);
}

// Only ends the typing; whether the text is kept is decided in Input.
void tLobbySetup::CloseNameEntry() {
    naming_ = false;
    SetStandardControls(false);
}

// Stops reading as soon as a result stands, so later keys cannot change it.
void tLobbySetup::Update(double now) {
    while (result_ == lrNone && PollInput()) Input(now);
}

// Handles one key event. The open name box comes first, then the room code, then the menu, so a
// key that types a character is not also taken as an action.
void tLobbySetup::Input(double now) {
    const tKeyEvent& e = FrameKeyEvent();
    if (naming_) {
        // Repeats are dropped here, so a key held down cannot close the box.
        if (EditBoxKey(nameBox_, e, now) || e.repeat) return;
        if (ActionPressed(gaBack)) {
            CloseNameEntry();
        } else if (ActionPressed(gaSelect)) {
            // Blanks alone count as no name, and the old name then stays. Back closes the box
            // without keeping the text.
            std::string name = Trim(nameBox_.text);
            CloseNameEntry();
            if (!name.empty()) {
                name_ = name;
                QuorvexConfig.name = name;
                SaveSetting("name", name);
                InfoF("network: named %s", {name});
            }
        }
        return;
    }
    // The code takes keys only while its item is lit. A key it accepts also removes the message
    // about the missing digits.
    if (item_ == liJoin && EditBoxKey(code_, e, now)) {
        message_.clear();
        return;
    }
    if (ActionRepeated(gaMenuUp) || ActionRepeated(gaMenuDown)) {
        // Items run from 1 to 3 and wrap. Up adds 2, which is one step back in threes without
        // going below zero: from 1, (0 + 2) % 3 + 1 = 3. Down from 3 gives (2 + 1) % 3 + 1 = 1.
        item_ = (item_ - 1 + (ActionRepeated(gaMenuUp) ? 2 : 1)) % 3 + 1;
        PlayTick(true);
        return;
    }
    // Moving through the items may repeat; everything below needs a fresh press, so a held key
    // does not choose.
    if (e.repeat) return;
    if (ActionPressed(gaPageUp)) {
        item_ = liMake;
        PlayTick(true);
    } else if (ActionPressed(gaPageDown)) {
        item_ = liFind;
        PlayTick(true);
    } else if (ActionPressed(gaName) || ActionPressed(gaSpecial)) {
        OpenNameEntry();
    } else if (ActionPressed(gaSelect)) {
        if (item_ == liMake) {
            result_ = lrMake;
        } else if (item_ == liFind) {
            result_ = lrFind;
        } else if (code_.text.size() == 6) {
            // The length is tested on the text, because zeros at the front no longer show in the
            // number.
            int64_t code = 0;
            TryStrToInt64(code_.text, code);
            room_ = int32_t(code);
            result_ = lrJoin;
        } else {
            message_ = "Type the 6-digit room code";
            PlayUISound();
            // Leaves before the click below, which belongs to a choice that was accepted.
            return;
        }
        PlayClick();
    } else if (ActionPressed(gaBack)) {
        result_ = lrBack;
        PlayClick();
    }
}

// Puts the state that Draw shows into one text, so that two equal keys mean the menu looks the
// same. The caret counts only while a name is typed, and each blink then changes the key. Anything
// new that Draw depends on must be added here.
std::string tLobbySetup::ChangeKey(double now) const {
    return Format("%d|%d|%s|%s|%s|%d|%s", {item_, int32_t(naming_), name_, code_.text, message_,
                                           int32_t(naming_ && nameBox_.CaretVisible(now)), nameBox_.text}) +
           Format("|%d", {int32_t(PromptStyleIndex())});
}

tLobbyRequest tLobbySetup::Request() const {
    tLobbyRequest q;
    // Relies on the order of the results: those that lead to a race start at lrMake, with none and
    // back below it.
    q.go = result_ >= lrMake;
    q.host = result_ == lrMake;
    q.listRooms = result_ == lrFind;
    // The room is filled in only for a join; the other results carry 0.
    q.room = result_ == lrJoin ? room_ : 0;
    q.name = name_;
    return q;
}

void tLobbySetup::Draw(tScreen& screen, double now) {
    const tPanelTextStyle style = NetworkTextStyle();
    const tFont& font = *style.font;
    tFont& big = MenuFont();
    const int32_t line = PanelRowHeight(style);
    // The rows: the warning's two, a free row, the driver's, a free row, the three items in the
    // menu font (each over the rows its band needs), the message and the prompts.
    const int32_t itemRows = std::max(1, (int32_t(big.lineHeight) + 4 + line - 1) / line);
    // With 3 rows an item, the items start at row 5, the message is row 14 and the prompts row 15,
    // which is why the height below counts messageRow + 2 rows.
    const int32_t driverRow = 3, firstItemRow = driverRow + 2, messageRow = firstItemRow + 3 * itemRows;
    const tRect& v = screen.view;
    int32_t w = std::min(280, v.w - 8);
    // A low screen gets a shorter board, and fits then decides which rows are still drawn.
    int32_t h = std::min((messageRow + 2) * line + style.padTop + style.padBottom, v.h - 8);
    tRect board{v.x + (v.w - w) / 2, v.y + (v.h - h) / 2, w, h};
    tDrawContext c;
    screen.GetSurface(c, dmBlend);
    // From here on positions count from the board's corner. Only the MarkDirty call at the end
    // uses the board's place on the screen.
    c.originX = board.x;
    c.originY = board.y;
    DrawMenuPanel(c, tRect{0, 0, w, h}, style.panel);
    const tPanelTextLayout l = PanelTextLayout(style, tRect{0, 0, w, h});
    // A row the menu has no room for (a low screen) is left out rather than cut.
    auto fits = [&](int32_t row, int32_t rows) { return row + rows <= l.rows; };
    const RGBA ink = style.text, dim = style.dim, warn = MakeRGBA(255, 140, 110, 255);
    DrawTextCentred(c, font, warn, "MULTI PLAYER IS EXPERIMENTAL", 0, l.RowY(0), w);
    DrawTextCentred(c, font, warn, "AND MAY HAVE ISSUES", 0, l.RowY(1), w);
    if (fits(driverRow, 1)) {
        // The player's name is plain text; the prompt after it shows the key.
        const std::string driver = UntaggedText("DRIVER: " + PlainField(name_, 16) + "    ");
        const std::string change = "[name|special]: CHANGE";
        const int32_t driverWidth = TextExtent(&font, driver).w;
        // The name and its prompt are measured together, so the pair is centred as one line.
        const int32_t driverX = (w - driverWidth - HintTextWidth(font, change)) / 2;
        DrawTextShadowed(c, font, ink, driver, driverX, l.RowY(driverRow));
        DrawHintText(c, font, change, driverX + driverWidth, l.RowY(driverRow), ink);
    }
    const char* items[3] = {"MAKE A ROOM", "JOIN A ROOM", "FIND A ROOM"};
    // Stops at the first item without room, so no later item is drawn either.
    for (int32_t i = 0; i < 3 && fits(firstItemRow + i * itemRows, itemRows); i++) {
        bool lit = item_ == i + 1;
        // One pixel less than its rows, which keeps neighbouring bands apart.
        const tRect band{l.area.x + 10, l.RowY(firstItemRow + i * itemRows), l.area.w - 20, itemRows * line - 1};
        if (lit) FillRect(c, band, MakeRGBA(60, 80, 140, 255));
        std::string text = items[i];
        if (i == 1) text += "  " + ShownCode(code_.text);
        DrawTextCentred(c, big, lit ? GoldColour() : dim, text, 0, TextTopOffset(big, band.y, band.h), w);
    }
    if (!message_.empty() && fits(messageRow, 1))
        DrawTextCentred(c, font, warn, UpperCase(message_), 0, l.RowY(messageRow), w);
    const char* select = item_ == liMake ? "[select]: MAKE" : item_ == liJoin ? "[select]: JOIN" : "[select]: FIND";
    if (fits(messageRow + 1, 1))
        DrawLobbyPrompts(c, font, {select, "[back]: BACK"}, PromptColour(), 0, l.RowY(messageRow + 1), w);
    screen.MarkDirty(board, csUpload | csDrawn);
    // Drawn last, so that it lies over the panel.
    if (naming_) DrawNameEntry(screen, nameBox_, nameBox_.CaretVisible(now));
}

// ---- the way in ----

namespace {

// The network menu as a screen of its own over a patterned page.
class tLobbyScene : public tScene {
public:
    // Keeps a reference only, so the setup must outlive the scene; RunNetworkLobby declares it
    // first for that.
    explicit tLobbyScene(tLobbySetup& setup) : setup_(setup) {}
    const char* ClassName() const override { return "tLobbyScene"; }
    bool Load() override {
        if (Screen) {
            page_ = tPage::CreateCleared(Screen->view.w, Screen->view.h);
            PaintPatternPage(*page_, MenuPatternStyle());
            SetScreenCanvas(page_.get());
            Screen->SetViewOrigin(0, 0);
        }
        return true;
    }
    void Enter() override { ClearKeyEvents(); }
    void HandleInput() override {
        // The scene may still be called after EndPlay, and this keeps it from ending twice.
        if (ended_) return;
        setup_.Update(GetSec());
        // A request to quit the program goes before a choice made in the same frame. It also sets
        // QuitAfterRace, so RunNetworkLobby stops instead of showing the menu again.
        if (pc::QuitRequested()) {
            QuitAfterRace = true;
            ended_ = true;
            EndPlay(lrBack, 0.3f);
        } else if (setup_.Result() != lrNone) {
            ended_ = true;
            EndPlay(setup_.Result(), 0.3f);
        }
    }
    void Update(double seconds) override { NoteFrameTime(seconds); }
    void Draw() override {
        if (!Screen) return;
        Screen->Clear();
        setup_.Draw(*Screen, GetSec());
    }
    void Leave() override {
        // The screen must let go of the page before it is freed with the scene.
        if (Screen && Screen->background == page_.get()) Screen->SetBackground(nullptr);
    }

private:
    tLobbySetup& setup_;
    std::unique_ptr<tPage> page_;
    bool ended_ = false;
};

}  // namespace

bool StartMultiplayer(std::string& banner) {
    // A trial only: the link is local and gone when the function returns. banner is written only
    // when the trial fails.
    tIPXLink link(kRaceSocket);
    if (link.ErrorText().empty()) return true;
    Warn("multi player: " + link.ErrorText());
    banner = "NO IPX NETWORK - LOAD THE IPX DRIVER FIRST";
    return false;
}

void RunNetworkRace(tLobbyRequest& request) {
    std::string savedNet = QuorvexConfig.net;
    int32_t savedRoom = QuorvexConfig.room;
    // Set before the race loop is made, because its settings are read from the configuration. The
    // room is 0 there, as the player's choice travels in the request.
    QuorvexConfig.net = "menu";
    QuorvexConfig.room = 0;
    RaceMode = rmNetwork;
    {
        // The inner block ends the race loop's life before the player's own network settings are
        // put back.
        tNetLoop race(&DefaultChampRace, NetLoopSettingsFromConfig(), &request);
        race.Play();
    }
    QuorvexConfig.net = savedNet;
    QuorvexConfig.room = savedRoom;
}

void RunNetworkLobby() {
    LogSection("lobby");
    std::string banner;
    // Without a link the menu is not shown at all; the banner becomes the text of the error.
    if (!StartMultiplayer(banner)) RaiseUserError(banner);
    while (!QuitAfterRace) {
        // Each round starts with a new setup: the room code is empty again, while the name comes
        // back from the configuration.
        tLobbySetup setup;
        tLobbyScene scene(setup);
        GetQvxStage().Play(&scene, nullptr, 0.3f);
        GetQvxStage().HandOverBlack();
        // No result is treated like back, so a scene that ended without a choice starts no race.
        if (QuitAfterRace || setup.Result() == lrBack || setup.Result() == lrNone) return;
        tLobbyRequest request = setup.Request();
        RunNetworkRace(request);
        // A peer that a computer drives (a test) has nobody to choose its next room.
        if (QuorvexConfig.netAi) return;
    }
}
