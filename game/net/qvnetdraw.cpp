#include "game/net/qvnetdraw.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"
#include "engine/ui/veeditbox.h"
#include "engine/video/vefont.h"
#include "engine/video/vescreen.h"
#include "game/content/qvgarage.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvpaneltext.h"

namespace {

constexpr double kRelayShown = 3.0, kFocusReadEvery = 0.2;
constexpr int32_t kGridDropTicks = 420;


// A surface of the screen with its dirty marking.
tDrawContext Surface(tScreen& screen, uint8_t mode) {
    tDrawContext c;
    screen.GetSurface(c, mode);
    return c;
}

void MarkView(tScreen& screen, const tRect& r) { screen.MarkDirty(r, csUpload | csDrawn); }

// The centred board of the lobby's screens, in screen coordinates.
tRect BoardRect(const tScreen& screen, int32_t w, int32_t h) {
    const tRect& v = screen.view;
    w = std::min(w, v.w - 8);
    h = std::min(h, v.h - 8);
    return tRect{v.x + (v.w - w) / 2, v.y + (v.h - h) / 2, w, h};
}

void Centred(const tDrawContext& c, const tFont& font, const std::string& text, RGBA colour, int32_t y) {
    DrawTextCentredShadowed(c, font, UntaggedText(text), colour, y);
}

void Left(const tDrawContext& c, const tFont& font, const std::string& text, RGBA colour, int32_t x, int32_t y) {
    DrawTextShadowed(c, font, colour, UntaggedText(text), x, y);
}


}  // namespace

std::string PlainField(const std::string& text, size_t most) {
    std::string out;
    for (char ch : text) {
        if (out.size() >= most) break;
        auto u = static_cast<unsigned char>(ch);
        if (u < 32 || u > 126) continue;
        out += static_cast<char>(std::toupper(u));
    }
    return out;
}

std::string ShownCarName(const std::string& name) {
    if (LowerCase(name) == "mailvan") return "MAIL VAN";
    return PlainField(name, 16);
}

std::string PlaceWord(int32_t place) {
    static const char* const kWords[4] = {"1ST", "2ND", "3RD", "4TH"};
    return place >= 1 && place <= 4 ? kWords[place - 1] : "";
}

std::vector<int32_t> FocusRows(const tNetRace& r) {
    std::vector<int32_t> rows;
    bool before = r.StartTick() < 0;
    if (before) rows.push_back(kPlayersRow);
    bool other = false;
    for (int32_t i = 0; i < kNetSeats; i++)
        if (r.Seat(i).present || i == r.OwnSeat()) {
            rows.push_back(i);
            other = other || i != r.OwnSeat();
        }
    int32_t present = int32_t(rows.size()) - (before ? 1 : 0);
    for (int32_t open = 0; present + open < r.SeatsOffered(); open++) rows.push_back(4 + open);
    if (before && other) rows.push_back(kRemoveRow);
    return rows;
}

int32_t KeepFocus(const std::vector<int32_t>& rows, int32_t focus) {
    if (rows.empty()) return focus;
    if (std::find(rows.begin(), rows.end(), focus) != rows.end()) return focus;
    // The nearest remaining row by its place in the order rows are built.
    auto order = [](int32_t row) { return row == kPlayersRow ? -1 : row == kRemoveRow ? 100 : row; };
    int32_t best = rows.front();
    for (int32_t row : rows)
        if (std::abs(order(row) - order(focus)) < std::abs(order(best) - order(focus))) best = row;
    return best;
}

std::string RoomMessage(const tNetRace& r, bool raceRun, double now) {
    int32_t present = 0, ready = 0, racing = 0;
    int32_t someoneRacing = -1, notReady = -1;
    bool started = r.StartTick() >= 0;
    for (int32_t i = 0; i < kNetSeats; i++) {
        const tNetSeat& s = r.Seat(i);
        bool here = s.present || i == r.OwnSeat();
        if (!here) continue;
        present++;
        bool isReady = i == r.OwnSeat() ? r.Ready() : s.ready;
        ready += isReady;
        if (!isReady && notReady < 0 && i != r.OwnSeat()) notReady = i;
        if (started && i != r.OwnSeat() && r.SeatRacing(i)) {
            racing++;
            if (someoneRacing < 0) someoneRacing = i;
        }
    }
    if (r.IsHost() && r.OtherVersionHeard(now)) return "ANOTHER VERSION OF QUORVEX IS ON THE NETWORK";
    if (raceRun && racing == 1) return "WAITING FOR " + PlainField(r.Seat(someoneRacing).name, 16) + " TO COME BACK.";
    if (raceRun && racing > 1) return Format("WAITING FOR %d RACERS TO COME BACK.", {racing});
    if (present < 2) return "GIVE YOUR FRIENDS THE CODE ABOVE";
    if (raceRun && !r.Ready()) return "BACK IN THE ROOM. [select] WHEN YOU WANT ANOTHER.";
    int32_t open = r.SeatsOffered() - present;
    if (!r.Ready() && open > 0)
        return Format("%d OF %d READY, %s. STARTS WHEN ALL ARE READY.",
                      {ready, present, open == 1 ? std::string("1 SEAT OPEN") : Format("%d SEATS OPEN", {open})});
    if (!r.Ready()) return Format("%d OF %d READY. THE RACE STARTS WHEN ALL ARE READY.", {ready, present});
    if (notReady >= 0) return "YOU ARE READY. WAITING FOR " + PlainField(r.Seat(notReady).name, 16) + ".";
    return "EVERYONE IS READY";
}

tRoomView MakeRoomView(const tNetRace& r, const tRoomLook& look, double now) {
    tRoomView v;
    // The room's code leads the line: it is what the host gives its friends.
    v.header = Format("ROOM %d   %s   %d LAPS   %d PLAYERS", {r.Room(), PlainField(look.track, 24), look.laps, r.SeatsOffered()});
    bool started = r.StartTick() >= 0;
    for (int32_t i = 0; i < kNetSeats; i++) {
        const tNetSeat& s = r.Seat(i);
        tSeatLine line;
        line.row = i;
        if (s.present || i == r.OwnSeat()) {
            line.driver = PlainField(s.name, 16);
            line.car = ShownCarName(look.cars[i]);
            uint32_t ms = i == 0 ? 0 : (!r.IsHost() && i == r.OwnSeat()) ? uint32_t(std::lround(r.LastRoundTrip()))
                                                                          : s.roundTripMs;
            line.ping = i == 0 ? "HOST" : ms == 0 ? "-" : Format("%d MS", {int32_t(ms)});
            if (now - s.relayTime <= kRelayShown) line.ping += " RELAY";
            if (look.lastPlace[i] > 0)
                line.last = PlaceWord(look.lastPlace[i]) +
                            (look.lastTime[i] >= 0 ? " " + FormatLapTime(look.lastTime[i]) : std::string());
            bool ready = i == r.OwnSeat() ? r.Ready() : s.ready;
            if (started) line.status = r.SeatRacing(i) ? "RACING" : "IN ROOM";
            else line.status = ready ? "READY" : "NOT READY";
        } else if (i < r.SeatsOffered()) {
            line.open = true;
            line.driver = r.IsHost() ? "OPEN - [select] ADDS AN AI" : "OPEN - WAITING FOR A PLAYER";
        } else {
            line.closed = true;
            line.driver = "CLOSED";
        }
        v.seats.push_back(line);
    }
    std::vector<int32_t> rows = FocusRows(r);
    v.removeRow = r.IsHost() && std::find(rows.begin(), rows.end(), kRemoveRow) != rows.end();
    v.message = RoomMessage(r, look.raceRun, now);
    std::string status = r.StatusText();
    if (status == "EVERYONE IS READY" || StartsWith(status, "START IN ")) {
        v.banner = true;
        double seconds = double(r.StartTick() - kGridDropTicks - SimTick) / 120.0;
        v.raceIn = std::clamp(int32_t(std::ceil(seconds)), 1, 3);
    }
    const std::vector<std::string> joiner = {"[select]: READY", "[car]: CAR", "[name|special] NAME", "[back]: LEAVE"};
    if (!r.IsHost()) {
        v.focus = -1;  // a joiner has no focus
        v.prompts = joiner;
    } else {
        v.focus = KeepFocus(rows, look.focus);
        if (v.focus >= 0 && v.focus < kNetSeats && r.Seat(v.focus).ai == 0) {
            v.prompts = {"[select]: READY", "[car]: CAR", "[back]: CLOSE ROOM"};
            if (v.focus > 0) v.prompts.push_back("[remove]: REMOVE");
        } else if (v.focus >= 4) {
            v.prompts = {"[select]: ADD AI"};
        } else if (v.focus == kRemoveRow) {
            v.prompts = {"[select]: REMOVE"};
        }
        for (const char* p : {"[menu-up]/[menu-down] SEAT", "[menu-left]/[menu-right] AI SKILL",
                              "[fewer-seats]/[more-seats] PLAYERS", "[name|special] NAME"})
            v.prompts.emplace_back(p);
    }
    return v;
}

std::string RoomViewKey(const tRoomView& v) {
    std::string key = Format("%d|%d|%s|%s|%d|%d", {int32_t(v.banner), v.raceIn, v.header, v.message, v.focus,
                                                   int32_t(v.removeRow)});
    for (const tSeatLine& s : v.seats)
        key += Format("|%d|%d|%d|%s|%s|%s|%s|%s",
                      {s.row, int32_t(s.open), int32_t(s.closed), s.driver, s.car, s.ping, s.last, s.status});
    for (const std::string& p : v.prompts) key += "|" + p;
    return key + Format("|%d", {int32_t(PromptStyleIndex())});
}

bool RoomPanelInput(tNetRace& r, int32_t& focus, int32_t& aiSkill) {
    if (!r.IsHost() || r.StartTick() >= 0) return false;
    std::vector<int32_t> rows = FocusRows(r);
    focus = KeepFocus(rows, focus);
    auto at = int32_t(std::find(rows.begin(), rows.end(), focus) - rows.begin());
    int32_t n = int32_t(rows.size());
    if (ActionRepeated(gaMenuUp) || ActionRepeated(gaMenuDown)) {
        int32_t next = WrapIndex(at, ActionRepeated(gaMenuUp) ? -1 : 1, n);
        PlayTick(next != at);
        focus = rows[size_t(next)];
        return true;
    }
    bool done = false, refused = false;
    if (ActionPressed(gaSelect) && focus >= 4) {
        int32_t seat = -1;
        for (int32_t i = 1; i < kNetSeats && seat < 0; i++)
            if (!r.Seat(i).present) seat = i;
        done = true;
        refused = seat < 0 || !r.AddComputerDriver(seat, aiSkill);
    } else if ((ActionPressed(gaSelect) && focus == kRemoveRow) || (ActionPressed(gaRemove) && focus >= 1 && focus < 4)) {
        int32_t seat = focus;
        if (seat == kRemoveRow)
            for (int32_t i = kNetSeats - 1; i >= 1 && seat == kRemoveRow; i--)
                if (r.Seat(i).present) seat = i;
        done = true;
        refused = seat < 1 || !r.RemoveSeat(seat);
        if (!refused) focus = KeepFocus(FocusRows(r), seat);
    } else if (ActionRepeated(gaMenuLeft) || ActionRepeated(gaMenuRight)) {
        int32_t delta = ActionRepeated(gaMenuLeft) ? -1 : 1;
        done = true;
        if (focus == kPlayersRow) {
            refused = !r.SetSeatsOffered(r.SeatsOffered() + delta);
        } else if (focus >= 1 && focus < 4 && r.Seat(focus).ai > 0) {
            int32_t level = r.Seat(focus).ai - 1 + delta;
            refused = !r.SetComputerLevel(focus, level);
            if (!refused) aiSkill = level;
        } else {
            refused = true;
        }
    }
    if (refused) PlayUISound();
    else if (done) PlayClick();
    return done;
}

std::vector<tLobbyEntry> LobbyEntries(const tNetRace& r) {
    std::vector<tLobbyEntry> out;
    for (const tRoomEntry& e : r.RoomList(6)) out.push_back({e.room, e.present, e.seats, PlainField(e.hostName, 16)});
    return out;
}

// ---- drawing ----

void DrawRoomPanel(tScreen& screen, const tRoomView& view, tPanelCache& cache) {
    const tPanelTextStyle style = NetworkTextStyle();
    const tFont& font = *style.font;
    tFont& title = MenuFont();
    const int32_t line = PanelRowHeight(style);
    tRect board = BoardRect(screen, 312, 18 + line * 17);
    std::string key = RoomViewKey(view);
    if (!cache.page || key != cache.key || cache.page->width != board.w || cache.page->height != board.h) {
        cache.key = key;
        cache.builds++;
        cache.page = tPage::CreateCleared(board.w, board.h);
        tDrawContext c = InitDrawContext(*cache.page, dmBlend);
        DrawMenuPanel(c, tRect{0, 0, board.w, board.h}, style.panel);
        int32_t y = 5;
        // The framed header line, lit while the host's focus is on the players row.
        if (view.focus == kPlayersRow)
            FillRect(c, tRect{4, y - 2, board.w - 8, line + 3}, MakeRGBA(60, 80, 140, 255));
        DrawRectOutline(c, tRect{4, y - 2, board.w - 8, line + 3}, GoldColour());
        Centred(c, font, view.header, GoldColour(), y);
        y += line + 5;
        int32_t cols[4] = {8, 84, 166, 244};
        Left(c, font, "DRIVER", style.dim, cols[0], y);
        Left(c, font, "LAST RACE", style.dim, cols[2], y);
        Left(c, font, "STATUS", style.dim, cols[3], y);
        y += line;
        for (const tSeatLine& s : view.seats) {
            bool lit = view.focus == s.row && view.focus >= 0;
            RGBA ink = s.closed ? style.dim : style.text;
            if (lit) FillRect(c, tRect{4, y - 1, board.w - 8, line * 2}, MakeRGBA(60, 80, 140, 255));
            if (s.open || s.closed) {
                Left(c, font, ExpandPrompt(s.driver), ink, cols[0], y);
                y += line * 2;
                continue;
            }
            Left(c, font, s.driver, ink, cols[0], y);
            Left(c, font, s.car, style.dim, cols[1], y);
            Left(c, font, s.last, ink, cols[2], y);
            Left(c, font, s.status, s.status == "READY" || s.status == "RACING" ? GoldColour() : ink, cols[3], y);
            Left(c, font, s.ping, style.dim, cols[1], y + line);
            y += line * 2;
        }
        // Open-seat rows are lit by their order among the open seats.
        if (view.focus >= 4) {
            int32_t nth = view.focus - 4, row = 0;
            for (const tSeatLine& s : view.seats) {
                if (s.open && nth-- == 0) {
                    int32_t oy = 5 + line + 5 + line + row * line * 2;
                    DrawRectOutline(c, tRect{4, oy - 1, board.w - 8, line * 2}, GoldColour());
                }
                row++;
            }
        }
        if (view.removeRow) {
            if (view.focus == kRemoveRow) DrawRectOutline(c, tRect{4, y - 1, board.w - 8, line + 1}, GoldColour());
            Left(c, font, "REMOVE", style.text, cols[0], y);
        }
        y += line + 2;
        Centred(c, font, ExpandPrompt(view.message), GoldColour(), y);
        y += line + 2;
        for (size_t i = 0; i < view.prompts.size(); i += 2) {
            std::string row = ExpandPrompt(view.prompts[i]);
            if (i + 1 < view.prompts.size()) row += "   " + ExpandPrompt(view.prompts[i + 1]);
            Centred(c, font, row, PromptColour(), y);
            y += line;
        }
        if (view.banner) {
            tRect box{board.w / 2 - 90, board.h / 2 - 22, 180, 44};
            DrawMenuPanel(c, box, MakeRGBA(120, 30, 30, 255));
            DrawTextCentred(c, title, GoldColour(), "EVERYONE IS READY", box.x, box.y + 5, box.w);
            DrawTextCentred(c, font, style.text, Format("RACE IN %d", {view.raceIn}), box.x, box.y + 28, box.w);
        }
    }
    tDrawContext s = Surface(screen, dmCopy);
    DrawPageAt(s, *cache.page, tPoint{board.x, board.y});
    MarkView(screen, board);
}

void DrawRoomList(tScreen& screen, const std::vector<tLobbyEntry>& rooms, int32_t chosenRoom, bool otherVersion,
                  int32_t joiningRoom, double now) {
    const tPanelTextStyle style = NetworkTextStyle();
    const tFont& font = *style.font;
    tFont& title = MenuFont();
    const int32_t line = PanelRowHeight(style);
    tRect board = BoardRect(screen, 280, 150);
    tDrawContext c = Surface(screen, dmBlend);
    c.originX = board.x;
    c.originY = board.y;
    DrawMenuPanel(c, tRect{0, 0, board.w, board.h}, style.panel);
    tDrawContext inner = c;
    inner.clip = board;
    DrawTextCentred(inner, title, GoldColour(), "FIND A ROOM", 0, 5, board.w);
    int32_t y = 5 + title.lineHeight + 4;
    if (joiningRoom > 0) {
        DrawTextCentred(inner, font, style.text, Format("WAITING FOR ROOM %d...", {joiningRoom}), 0, y + line * 3, board.w);
        MarkView(screen, board);
        return;
    }
    DrawTextCentred(inner, font, style.dim, "ROOMS ON THE NETWORK", 0, y, board.w);
    y += line + 3;
    if (rooms.empty()) {
        int32_t dots = int32_t(std::fmod(std::max(0.0, now), 2.0) * 2) % 4;
        DrawTextCentred(inner, font, style.text, "NONE HEARD YET", 0, y + line, board.w);
        DrawTextCentred(inner, font, style.dim, "LISTENING" + std::string(size_t(dots), '.'), 0, y + line * 2, board.w);
    }
    int32_t bottom = board.h - 3 * line - 4;
    // The rooms' rows, a pixel further apart than the lines, above the version warning's line.
    tPanelTextStyle rowStyle = style;
    rowStyle.rowGap = style.rowGap + 1;
    rowStyle.minRowHeight = style.minRowHeight + 1;
    rowStyle.padLeft = rowStyle.padRight = 10;
    rowStyle.padTop = y;
    rowStyle.padBottom = board.h - (bottom - line);
    const tPanelTextLayout rows = PanelTextLayout(rowStyle, tRect{0, 0, board.w, board.h});
    const int32_t shown = std::min(rows.rows, int32_t(rooms.size()));
    for (int32_t i = 0; i < shown; i++) {
        const tLobbyEntry& e = rooms[size_t(i)];
        y = rows.RowY(i);
        const int32_t x = rows.area.x;
        if (e.room == chosenRoom)
            FillRect(inner, tRect{x - 4, y - 1, rows.area.w + 8, rows.rowHeight}, MakeRGBA(60, 80, 140, 255));
        DrawTextShadowed(inner, font, GoldColour(), Format("%d", {e.room}), x, y);
        DrawTextShadowed(inner, font, style.text, UntaggedText(PlainField(e.hostName, 16)), x + 54, y);
        DrawTextShadowed(inner, font, style.dim, Format("%d OF %d PLAYERS", {e.present, e.seats}), x + 170, y);
    }
    DrawPanelScrollMarks(inner, rows, 0, int32_t(rooms.size()), style.dim);
    if (otherVersion)
        DrawTextCentred(inner, font, MakeRGBA(255, 140, 110, 255), "ANOTHER VERSION OF QUORVEX IS ON THE NETWORK", 0,
                        bottom - line, board.w);
    DrawTextCentred(inner, font, PromptColour(), UntaggedText(ExpandPrompt("[select]: JOIN")), 0, bottom, board.w);
    DrawTextCentred(inner, font, PromptColour(), UntaggedText(ExpandPrompt("[menu-up] [menu-down]")), 0, bottom + line,
                    board.w);
    DrawTextCentred(inner, font, PromptColour(), UntaggedText(ExpandPrompt("[back]: BACK")), 0, bottom + 2 * line,
                    board.w);
    MarkView(screen, board);
}

void DrawNameEntry(tScreen& screen, const tEditBox& box, bool caret) {
    const tPanelTextStyle style = NetworkTextStyle();
    const tFont& font = *style.font;
    tFont& title = MenuFont();
    const int32_t line = PanelRowHeight(style);
    tRect board = BoardRect(screen, 220, 84);
    tDrawContext c = Surface(screen, dmBlend);
    c.originX = board.x;
    c.originY = board.y;
    DrawMenuPanel(c, tRect{0, 0, board.w, board.h}, style.panel);
    DrawTextCentred(c, title, GoldColour(), "WHAT DO WE CALL YOU?", 0, 6, board.w);
    DrawEditBox(c, tRect{30, 30, board.w - 60, 16}, font, caret, GoldColour(), style.text, PlainField(box.text, 16));
    DrawTextCentred(c, font, PromptColour(), UntaggedText(ExpandPrompt("[select]: KEEP IT")), 0, 54, board.w);
    DrawTextCentred(c, font, PromptColour(), UntaggedText(ExpandPrompt("[back]: BACK")), 0, 54 + line, board.w);
    MarkView(screen, board);
}

void DrawRaceFooter(tScreen& screen, bool ownFinished, bool pauseUp, const std::string& reason) {
    const tPanelTextStyle style = NetworkTextStyle();
    const tFont& font = *style.font;
    const tRect& v = screen.view;
    if (ownFinished && !pauseUp) {
        tDrawContext c = Surface(screen, dmBlend);
        std::string text = UntaggedText(ExpandPrompt("[back]: MENU"));
        tRect r = DrawTextShadowed(c, font, PromptColour(), text, v.x + 4, v.y + v.h - 4 - PanelRowHeight(style));
        MarkView(screen, RectInflated(r, 1));
    }
    if (reason.empty()) return;
    tDrawContext c = Surface(screen, dmBlend);
    tRect band{v.x, v.y + v.h / 2 - 14, v.w, 28};
    FillRect(c, band, MakeRGBA(0, 0, 0, 160));
    DrawTextCentred(c, font, style.text, UntaggedText(PlainField(reason, 40)), band.x, band.y + 3, band.w);
    DrawTextCentred(c, font, PromptColour(), UntaggedText(ExpandPrompt("[back]: BACK TO THE ROOM")), band.x,
                    band.y + 3 + PanelRowHeight(style), band.w);
    MarkView(screen, band);
}

int32_t SeatCar(const tNetRace& r, int32_t seat, bool ownChoice) {
    const std::vector<tCarDef>& cars = GarageCars();
    int32_t car = ownChoice && seat == r.OwnSeat() ? r.OwnCar() : r.Seat(seat).car;
    if (car != 0xFF && car < int32_t(cars.size()) && cars[size_t(car)].state != csHidden) return car;
    const std::vector<tGridSlot>& grid = GarageGrid();
    if (grid.empty()) return -1;
    return FindCar(grid[size_t(seat) % grid.size()].car);
}

// ---- the keyboard focus ----

namespace {

struct tFocusTest {
    int8_t exists = -1;  // -1 not looked up yet
    double lastRead = -1;
    bool lost = false;
};
tFocusTest gFocus;

}  // namespace

bool FocusLost(double now) {
    if (gFocus.exists < 0) gFocus.exists = FileExists("focus.txt") ? 1 : 0;
    if (gFocus.exists == 0) return false;
    if (gFocus.lastRead < 0 || now < gFocus.lastRead || now - gFocus.lastRead >= kFocusReadEvery) {
        gFocus.lastRead = now;
        std::string text;
        if (TryReadWholeFile("focus.txt", text)) gFocus.lost = StartsWith(text.substr(0, 16), "focus=0");
        else gFocus.lost = false;
    }
    return gFocus.lost;
}

void ResetFocusTest() { gFocus = tFocusTest{}; }
