/*
 * Turns the state of a network race into the lobby's texts, focus rows and panels, and handles the
 * host's keys in the room. MakeRoomView reduces a tNetRace to a tRoomView of finished strings, and
 * DrawRoomPanel draws from that view alone, keeping the result as a page until RoomViewKey or the
 * size changes. MakeRoomView and RoomPanelInput both take their rows from FocusRows and settle the
 * focus with KeepFocus, so what is lit and what the keys act on agree. The room list, name entry
 * and race footer are drawn afresh on each call. FocusLost stands apart and polls a small text
 * file for the keyboard focus.
 */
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

// An area drawn straight onto the screen's surface is passed here afterwards. The room panel marks
// its whole board even when its page came from the cache, because the page is copied to the screen
// on every call.
void MarkView(tScreen& screen, const tRect& r) { screen.MarkDirty(r, csUpload | csDrawn); }

// The centred board of the lobby's screens, in screen coordinates.
tRect BoardRect(const tScreen& screen, int32_t w, int32_t h) {
    const tRect& v = screen.view;
    // Leaves at least 4 pixels free on each side. A view 320 by 200 allows a board of at most 312
    // by 192, so callers must use the size in the returned rectangle rather than the one they
    // asked for.
    w = std::min(w, v.w - 8);
    h = std::min(h, v.h - 8);
    return tRect{v.x + (v.w - w) / 2, v.y + (v.h - h) / 2, w, h};
}

// The one message of the room panel that holds a key of ours rather than a peer's name.
const char* const kBackInTheRoom = "BACK IN THE ROOM. [select] WHEN YOU WANT ANOTHER.";

}  // namespace

// Keeps printable ASCII only, in upper case, and counts the limit in kept characters, so dropped
// bytes do not use it up. Square brackets are printable and pass through. A peer's text must
// therefore be drawn by Cell or Centred, which run it through UntaggedText, and not by
// DrawHintText, which would treat the brackets as key tags.
std::string PlainField(const std::string& text, size_t most) {
    std::string out;
    for (char ch : text) {
        if (out.size() >= most) break;
        // std::toupper is undefined for negative values other than EOF, so a char with its high
        // bit set has to be made unsigned first.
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

// Lists the rows the focus can stand on, from top to bottom. A taken seat is listed by its seat
// number, while open seats are numbered 4, 5 and so on by their order, whichever seat they belong
// to. Before the start, with four seats offered and seats 0 and 2 taken, the result is the players
// row, 0, 2, 4, 5 and the remove row. Once a start tick is set, the players and remove rows are
// gone.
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
    // The players row is already in the list at this point and is not a seat, so it is taken off
    // before the open seats are counted.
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
    // Only a strictly nearer row replaces the best one, so on a tie the upper row wins. If seat 2
    // leaves and the rows are players, 0, 4, 5 and 6, then rows 0 and 4 are both two away and the
    // focus goes to 0.
    int32_t best = rows.front();
    for (int32_t row : rows)
        if (std::abs(order(row) - order(focus)) < std::abs(order(best) - order(focus))) best = row;
    return best;
}

// Picks the single line shown under the seats. The tests run from most to least urgent and the
// first match wins, so their order is part of the behaviour: the version warning hides everything
// else, and waiting for racers comes before the plea for more players. Later tests also lean on
// earlier ones, since the "YOU ARE READY" line is reached only after both unready cases have
// returned.
std::string RoomMessage(const tNetRace& r, bool raceRun, double now) {
    int32_t present = 0, ready = 0, racing = 0;
    int32_t someoneRacing = -1, notReady = -1;
    bool started = r.StartTick() >= 0;
    for (int32_t i = 0; i < kNetSeats; i++) {
        const tNetSeat& s = r.Seat(i);
        bool here = s.present || i == r.OwnSeat();
        if (!here) continue;
        present++;
        // Our own readiness is read from the race object and not from the seat table; MakeRoomView
        // does the same, so the message and the status column agree.
        bool isReady = i == r.OwnSeat() ? r.Ready() : s.ready;
        ready += isReady;
        // Remembers the first other player who is not ready. Our own seat is left out because this
        // name is used only in the line shown when we are ready ourselves.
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
    if (raceRun && !r.Ready()) return kBackInTheRoom;
    // With three seats offered, two taken and one of those ready, the line reads "1 OF 2 READY, 1
    // SEAT OPEN". The count is out of the seats taken, not those offered. If no seat is open, the
    // shorter line below is used.
    int32_t open = r.SeatsOffered() - present;
    if (!r.Ready() && open > 0)
        return Format("%d OF %d READY, %s. STARTS WHEN ALL ARE READY.",
                      {ready, present, open == 1 ? std::string("1 SEAT OPEN") : Format("%d SEATS OPEN", {open})});
    if (!r.Ready()) return Format("%d OF %d READY. THE RACE STARTS WHEN ALL ARE READY.", {ready, present});
    if (notReady >= 0) return "YOU ARE READY. WAITING FOR " + PlainField(r.Seat(notReady).name, 16) + ".";
    return "EVERYONE IS READY";
}

// Takes a snapshot of everything the room panel shows. It adds one line for every seat, including
// open and closed ones, so a line's place in v.seats is also its seat number and DrawRoomPanel can
// place rows by index.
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
            // Seat 0 is the host's and shows HOST in place of a time. On a joiner's machine its
            // own row uses the round trip measured there, and the other rows use the figure held
            // in the seat table. A time of 0 is shown as a dash.
            uint32_t ms = i == 0 ? 0 : (!r.IsHost() && i == r.OwnSeat()) ? uint32_t(std::lround(r.LastRoundTrip()))
                                                                          : s.roundTripMs;
            line.ping = i == 0 ? "HOST" : ms == 0 ? "-" : Format("%d MS", {int32_t(ms)});
            // The relay mark stays for three seconds after the seat's relayTime, so it does not
            // flicker between relayed messages.
            if (now - s.relayTime <= kRelayShown) line.ping += " RELAY";
            // A place of 0 or below leaves the column empty. A negative time leaves the place
            // standing alone, as for a car without a finishing time.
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
    // FocusRows lists the remove row for joiners too, so the host test is needed here to keep it
    // off their panels.
    v.removeRow = r.IsHost() && std::find(rows.begin(), rows.end(), kRemoveRow) != rows.end();
    v.message = RoomMessage(r, look.raceRun, now);
    // Decides how DrawRoomPanel draws the message: this fixed text has its [select] tag turned
    // into a key, while the other messages may hold a peer's name and are drawn untagged.
    v.messageKeys = v.message == kBackInTheRoom;
    std::string status = r.StatusText();
    // The banner depends on the exact wording of the race's status text. Changing either phrase in
    // StatusText without changing it here would stop the banner from appearing.
    if (status == "EVERYONE IS READY" || StartsWith(status, "START IN ")) {
        v.banner = true;
        // Counts down to 420 ticks before the start tick, at 120 ticks a second. With a start tick
        // of 1000 and SimTick at 280, 300 ticks remain, which is 2.5 seconds and is shown as 3.
        // The clamp shows 3 for longer waits, and 1 once the moment has passed.
        double seconds = double(r.StartTick() - kGridDropTicks - SimTick) / 120.0;
        v.raceIn = std::clamp(int32_t(std::ceil(seconds)), 1, 3);
    }
    const std::vector<std::string> joiner = {"[select]: READY", "[car]: CAR", "[name|special] NAME", "[back]: LEAVE"};
    if (!r.IsHost()) {
        v.focus = -1;  // a joiner has no focus
        v.prompts = joiner;
    } else {
        v.focus = KeepFocus(rows, look.focus);
        // An ai of 0 marks a seat without a computer driver; otherwise the field holds the
        // driver's level plus one, as RoomPanelInput reads it. The remove prompt is left out for
        // seat 0, the host's own.
        if (v.focus >= 0 && v.focus < kNetSeats && r.Seat(v.focus).ai == 0) {
            v.prompts = {"[select]: READY", "[car]: CAR", "[back]: CLOSE ROOM"};
            if (v.focus > 0) v.prompts.push_back("[remove]: REMOVE");
        } else if (v.focus >= 4) {
            v.prompts = {"[select]: ADD AI"};
        } else if (v.focus == kRemoveRow) {
            v.prompts = {"[select]: REMOVE"};
        }
        // These four follow the prompts of the focused row, which makes eight at most: two to a
        // row, they fill the panel's four prompt rows exactly.
        for (const char* p : {"[menu-up]/[menu-down] SEAT", "[menu-left]/[menu-right] AI SKILL",
                              "[fewer-seats]/[more-seats] PLAYERS", "[name|special] NAME"})
            v.prompts.emplace_back(p);
    }
    return v;
}

// Anything DrawRoomPanel draws from the view must be part of this key, or the cached page goes on
// showing the old value. messageKeys can be left out because it follows from the message. The
// prompt style is included because the same prompt text can be drawn with other key glyphs when
// the style changes.
std::string RoomViewKey(const tRoomView& v) {
    std::string key = Format("%d|%d|%s|%s|%d|%d", {int32_t(v.banner), v.raceIn, v.header, v.message, v.focus,
                                                   int32_t(v.removeRow)});
    for (const tSeatLine& s : v.seats)
        key += Format("|%d|%d|%d|%s|%s|%s|%s|%s",
                      {s.row, int32_t(s.open), int32_t(s.closed), s.driver, s.car, s.ping, s.last, s.status});
    for (const std::string& p : v.prompts) key += "|" + p;
    return key + Format("|%d", {int32_t(PromptStyleIndex())});
}

// Handles at most one action a call, and only for the host before a start tick is set. It returns
// true when a key was taken, even if the race refused the change, so the result does not tell
// whether anything changed. aiSkill carries the level last set on a computer driver over to the
// next one added.
bool RoomPanelInput(tNetRace& r, int32_t& focus, int32_t& aiSkill) {
    if (!r.IsHost() || r.StartTick() >= 0) return false;
    std::vector<int32_t> rows = FocusRows(r);
    // Seats may have come or gone since the last call, so the focus is settled before it is used.
    // The players row is always listed before the start, so the list is not empty and the lookup
    // below finds the focus.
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
        // Which open row was chosen does not matter: the new driver takes the lowest free seat
        // from 1 up. Seat 0 is the host's and is skipped.
        int32_t seat = -1;
        for (int32_t i = 1; i < kNetSeats && seat < 0; i++)
            if (!r.Seat(i).present) seat = i;
        done = true;
        refused = seat < 0 || !r.AddComputerDriver(seat, aiSkill);
    } else if ((ActionPressed(gaSelect) && focus == kRemoveRow) || (ActionPressed(gaRemove) && focus >= 1 && focus < 4)) {
        // The remove row stands for the last taken seat. The loop runs downward and ends as soon
        // as seat stops being kRemoveRow, so with seats 1 and 3 taken it picks 3. On a seat's own
        // row, that seat is removed.
        int32_t seat = focus;
        if (seat == kRemoveRow)
            for (int32_t i = kNetSeats - 1; i >= 1 && seat == kRemoveRow; i--)
                if (r.Seat(i).present) seat = i;
        done = true;
        refused = seat < 1 || !r.RemoveSeat(seat);
        // The rows are built again after the removal, and the focus is sought from the removed
        // seat, not from the row the key was pressed on. The focus thus lands near the gap, even
        // when the remove row was used.
        if (!refused) focus = KeepFocus(FocusRows(r), seat);
    } else if (ActionRepeated(gaMenuLeft) || ActionRepeated(gaMenuRight)) {
        int32_t delta = ActionRepeated(gaMenuLeft) ? -1 : 1;
        done = true;
        if (focus == kPlayersRow) {
            refused = !r.SetSeatsOffered(r.SeatsOffered() + delta);
        } else if (focus >= 1 && focus < 4 && r.Seat(focus).ai > 0) {
            // The field holds the level plus one, so a seat with ai 3 has level 2, and right asks
            // for 3. The range is left to SetComputerLevel, and aiSkill takes the new level only
            // when that call accepts it.
            int32_t level = r.Seat(focus).ai - 1 + delta;
            refused = !r.SetComputerLevel(focus, level);
            if (!refused) aiSkill = level;
        } else {
            // Left and right mean nothing on a person's seat, an open seat or the remove row, so
            // they count as refused and the refusal is heard.
            refused = true;
        }
    }
    if (refused) PlayUISound();
    else if (done) PlayClick();
    return done;
}

std::vector<tLobbyEntry> LobbyEntries(const tNetRace& r) {
    std::vector<tLobbyEntry> out;
    // Six rooms are asked for, the same number as kListedRooms, so the two should be changed
    // together. Host names come from other machines and are made plain before anything is drawn.
    for (const tRoomEntry& e : r.RoomList(6)) out.push_back({e.room, e.present, e.seats, PlainField(e.hostName, 16)});
    return out;
}

// ---- drawing ----

namespace {

// The room panel's rows: the framed header and a row left free under its frame, the table's
// heading, two rows a seat (name, car, last race and status over the round trip), the host's
// remove row, the message line and the prompts, two to a row.
constexpr int32_t kHeadingRow = 2, kFirstSeatRow = 3, kRowsPerSeat = 2;
// Each row is derived from the one before it, so adding a row moves everything below and also the
// panel's height. With four seats the remove line is row 11, the message row 12 and the prompts
// rows 13 to 16, 17 rows in all.
constexpr int32_t kRemoveLine = kFirstSeatRow + kNetSeats * kRowsPerSeat, kMessageRow = kRemoveLine + 1;
constexpr int32_t kFirstPromptRow = kMessageRow + 1, kPromptRows = 4;
constexpr int32_t kRoomPanelRows = kFirstPromptRow + kPromptRows;
// Where the seat table's columns (driver, car and round trip, last race, status) begin, in
// hundredths of the text area's width.
constexpr int32_t kSeatColumns[] = {0, 26, 53, 80, 100};
// The room list's columns (code, host, players) likewise, and the rooms it shows at most.
constexpr int32_t kRoomColumns[] = {0, 21, 65, 100};
constexpr int32_t kListedRooms = 6;
// The gap between two cells of a row.
constexpr int32_t kCellGap = 4;

RGBA LitRow() { return MakeRGBA(60, 80, 140, 255); }

// The panel's height for the rows of a style.
int32_t PanelHeight(const tPanelTextStyle& style, int32_t rows) {
    return rows * PanelRowHeight(style) + style.padTop + style.padBottom;
}

// The rows a title in the menu font takes, with a little room under it.
int32_t TitleRows(const tFont& title, int32_t rowHeight) { return (title.lineHeight + 4 + rowHeight - 1) / rowHeight; }

// The layout cut to rows from first on, count of them.
tPanelTextLayout RowBand(const tPanelTextLayout& l, int32_t first, int32_t count) {
    tPanelTextLayout band = l;
    band.area.y = l.RowY(first);
    band.area.h = count * l.rowHeight;
    band.rows = count;
    return band;
}

// The band of rows from row on, across the text area and a little beyond it, from a pixel
// above the first row's text.
tRect RowRect(const tPanelTextLayout& l, int32_t row, int32_t rows) {
    return tRect{l.area.x - 4, l.RowY(row) - 1, l.area.w + 8, rows * l.rowHeight};
}

int32_t ColumnX(const tPanelTextLayout& l, const int32_t* columns, int32_t i) {
    // In a text area 300 wide, seat column 1 begins 78 pixels in. The closing 100 in each table is
    // the right edge and not a column, which lets Cell look up column i + 1 for the last real
    // column too.
    return l.area.x + l.area.w * columns[i] / 100;
}

// A peer's text or a field of the table: plain, cut to its column.
void Cell(const tDrawContext& c, const tFont& font, const tPanelTextLayout& l, const int32_t* columns, int32_t i,
          const std::string& text, RGBA colour, int32_t y) {
    // The cell ends 4 pixels before the next column begins, so long texts in neighbouring columns
    // do not touch.
    const int32_t x = ColumnX(l, columns, i), width = ColumnX(l, columns, i + 1) - x - kCellGap;
    DrawTextShadowed(c, font, colour, UntaggedText(TruncateToWidth(font, text, width)), x, y);
}

// Plain text centred across the width from x, the pen at y.
void Centred(const tDrawContext& c, const tFont& font, const std::string& text, RGBA colour, int32_t x, int32_t y,
             int32_t width) {
    const std::string shown = UntaggedText(text);
    DrawTextShadowed(c, font, colour, shown, x + (width - TextExtent(&font, shown).w) / 2, y);
}

}  // namespace

tPanelTextStyle RoomPanelTextStyle() {
    tPanelTextStyle s = NetworkTextStyle();
    s.padLeft = s.padRight = 8;
    s.padTop = s.padBottom = 5;
    return s;
}

// Centres the prompts as one group, so all widths are measured before anything is drawn. A prompt
// of no width is left out of both passes and gets no gap. Widths of 60, 0 and 40 with a gap of 12
// make 112, and across 312 pixels the group starts 100 in.
void DrawLobbyPrompts(const tDrawContext& c, const tFont& font, const std::vector<std::string>& prompts, RGBA colour,
                      int32_t x, int32_t y, int32_t width) {
    const int32_t gap = TextExtent(&font, "   ").w;
    std::vector<int32_t> widths;
    int32_t total = 0;
    for (const std::string& p : prompts) {
        widths.push_back(HintTextWidth(font, p));
        if (widths.back() > 0) total += (total > 0 ? gap : 0) + widths.back();
    }
    int32_t at = x + (width - total) / 2;
    for (size_t i = 0; i < prompts.size(); i++) {
        if (widths[i] <= 0) continue;
        DrawHintText(c, font, prompts[i], at, y, colour);
        at += widths[i] + gap;
    }
}

void DrawRoomPanel(tScreen& screen, const tRoomView& view, tPanelCache& cache) {
    const tPanelTextStyle style = RoomPanelTextStyle();
    const tFont& font = *style.font;
    tFont& title = MenuFont();
    tRect board = BoardRect(screen, 312, PanelHeight(style, kRoomPanelRows));
    std::string key = RoomViewKey(view);
    // The page depends on the board's size as well as on the view's texts, so a changed screen
    // size also forces a rebuild. The board's position is not tested, because the page is drawn
    // from its own corner and placed only when it is copied below.
    if (!cache.page || key != cache.key || cache.page->width != board.w || cache.page->height != board.h) {
        cache.key = key;
        cache.builds++;
        cache.page = tPage::CreateCleared(board.w, board.h);
        tDrawContext c = InitDrawContext(*cache.page, dmBlend);
        DrawMenuPanel(c, tRect{0, 0, board.w, board.h}, style.panel);
        const tPanelTextLayout l = PanelTextLayout(style, tRect{0, 0, board.w, board.h});
        const int32_t line = l.rowHeight;
        // A row the panel has no room for (a low screen) is left out rather than cut.
        auto fits = [&](int32_t row) { return row < l.rows; };
        // The framed header line, lit while the host's focus is on the players row.
        const tRect header{l.area.x - 4, l.RowY(0) - 2, l.area.w + 8, line + 3};
        if (view.focus == kPlayersRow) FillRect(c, header, LitRow());
        DrawRectOutline(c, header, GoldColour());
        Centred(c, font, view.header, GoldColour(), 0, l.RowY(0), board.w);
        if (fits(kHeadingRow)) {
            const int32_t y = l.RowY(kHeadingRow);
            Cell(c, font, l, kSeatColumns, 0, "DRIVER", style.dim, y);
            Cell(c, font, l, kSeatColumns, 2, "LAST RACE", style.dim, y);
            Cell(c, font, l, kSeatColumns, 3, "STATUS", style.dim, y);
        }
        int32_t openSeats = 0;
        for (size_t i = 0; i < view.seats.size(); i++) {
            const tSeatLine& s = view.seats[i];
            const int32_t row = kFirstSeatRow + int32_t(i) * kRowsPerSeat, y = l.RowY(row);
            if (!fits(row)) break;
            // A seat whose second line falls off a low panel keeps its first line and loses only
            // the round trip.
            const int32_t rows = fits(row + 1) ? 2 : 1;
            const RGBA ink = s.closed ? style.dim : style.text;
            if (view.focus == s.row && view.focus >= 0) FillRect(c, RowRect(l, row, rows), LitRow());
            // Open-seat rows are lit by their order among the open seats.
            if (s.open && view.focus == 4 + openSeats) DrawRectOutline(c, RowRect(l, row, rows), GoldColour());
            openSeats += s.open ? 1 : 0;
            if (s.open || s.closed) {
                // The text of an open or closed seat is our own and may hold a [select] tag, so it
                // is drawn as a hint, and it runs across the columns instead of being cut to the
                // first.
                DrawHintText(c, font, s.driver, l.area.x, y, ink);
                continue;
            }
            Cell(c, font, l, kSeatColumns, 0, s.driver, ink, y);
            Cell(c, font, l, kSeatColumns, 1, s.car, style.dim, y);
            Cell(c, font, l, kSeatColumns, 2, s.last, ink, y);
            Cell(c, font, l, kSeatColumns, 3, s.status,
                 s.status == "READY" || s.status == "RACING" ? GoldColour() : ink, y);
            if (rows == 2) Cell(c, font, l, kSeatColumns, 1, s.ping, style.dim, y + line);
        }
        if (view.removeRow && fits(kRemoveLine)) {
            if (view.focus == kRemoveRow) DrawRectOutline(c, RowRect(l, kRemoveLine, 1), GoldColour());
            Cell(c, font, l, kSeatColumns, 0, "REMOVE", style.text, l.RowY(kRemoveLine));
        }
        if (fits(kMessageRow)) {
            // The message holds peers' names unless it is the one prompt of ours.
            if (view.messageKeys) DrawLobbyPrompts(c, font, {view.message}, GoldColour(), 0, l.RowY(kMessageRow), board.w);
            else Centred(c, font, view.message, GoldColour(), 0, l.RowY(kMessageRow), board.w);
        }
        // Takes two prompts a row; an odd last one is centred alone.
        for (size_t i = 0, row = kFirstPromptRow; i < view.prompts.size() && fits(int32_t(row)); i += 2, row++) {
            std::vector<std::string> pair = {view.prompts[i]};
            if (i + 1 < view.prompts.size()) pair.push_back(view.prompts[i + 1]);
            DrawLobbyPrompts(c, font, pair, PromptColour(), 0, l.RowY(int32_t(row)), board.w);
        }
        // Drawn last so that it covers the seat rows. Its count is part of the view key, so the
        // page is built again each time the number changes.
        if (view.banner) {
            tRect box{board.w / 2 - 90, board.h / 2 - 22, 180, 44};
            DrawMenuPanel(c, box, MakeRGBA(120, 30, 30, 255));
            DrawTextCentred(c, title, GoldColour(), "EVERYONE IS READY", box.x, box.y + 5, box.w);
            DrawTextCentred(c, font, style.text, Format("RACE IN %d", {view.raceIn}), box.x, box.y + 28, box.w);
        }
    }
    tDrawContext s = Surface(screen, dmCopy);
    // The page is copied on every call, whether or not it was rebuilt, so the panel stays on top
    // of whatever was drawn there before it.
    DrawPageAt(s, *cache.page, tPoint{board.x, board.y});
    MarkView(screen, board);
}

void DrawRoomList(tScreen& screen, const std::vector<tLobbyEntry>& rooms, int32_t chosenRoom, bool otherVersion,
                  int32_t joiningRoom, double now) {
    const tPanelTextStyle style = NetworkTextStyle();
    const tFont& font = *style.font;
    tFont& title = MenuFont();
    // The rows: the title, the heading, a free row, the rooms, the version warning and three
    // rows of prompts.
    const int32_t titleRows = TitleRows(title, PanelRowHeight(style));
    const int32_t headingRow = titleRows, firstRoomRow = headingRow + 2, warningRow = firstRoomRow + kListedRooms;
    tRect board = BoardRect(screen, 280, PanelHeight(style, warningRow + 4));
    tDrawContext c = Surface(screen, dmBlend);
    // Moves the origin to the board's corner, so everything below is laid out from 0, 0. The clip
    // set on inner is given in screen coordinates all the same.
    c.originX = board.x;
    c.originY = board.y;
    DrawMenuPanel(c, tRect{0, 0, board.w, board.h}, style.panel);
    tDrawContext inner = c;
    inner.clip = board;
    const tPanelTextLayout l = PanelTextLayout(style, tRect{0, 0, board.w, board.h});
    auto fits = [&](int32_t row) { return row < l.rows; };
    DrawTextCentred(inner, title, GoldColour(), "FIND A ROOM", 0, l.RowY(0), board.w);
    // While a join is pending, one waiting line replaces the list and prompts. This path returns
    // early, so it has to mark the board itself.
    if (joiningRoom > 0) {
        if (fits(headingRow + 3))
            Centred(inner, font, Format("WAITING FOR ROOM %d...", {joiningRoom}), style.text, 0, l.RowY(headingRow + 3),
                    board.w);
        MarkView(screen, board);
        return;
    }
    if (fits(headingRow)) Centred(inner, font, "ROOMS ON THE NETWORK", style.dim, 0, l.RowY(headingRow), board.w);
    // The rooms' rows, scrolled so that the room a select would join is among them.
    const tPanelTextLayout list =
        RowBand(l, firstRoomRow, std::clamp(std::min(l.rows, warningRow) - firstRoomRow, 0, kListedRooms));
    const auto count = int32_t(rooms.size());
    // Scrolls only as far as needed to make the chosen room the last visible row. With four rows
    // and the sixth room chosen, first is 2 and rooms three to six are shown. A chosen room that
    // is not in the list leaves the list at its top.
    int32_t first = 0;
    for (int32_t i = 0; i < count; i++)
        if (rooms[size_t(i)].room == chosenRoom) first = std::max(0, i - list.rows + 1);
    if (rooms.empty() && list.rows > 2) {
        // Gives 0 to 3 dots, changing every half second and starting over every two: at 1.6
        // seconds there are three. The max keeps a negative time from giving a negative string
        // length.
        int32_t dots = int32_t(std::fmod(std::max(0.0, now), 2.0) * 2) % 4;
        Centred(inner, font, "NONE HEARD YET", style.text, 0, list.RowY(1), board.w);
        Centred(inner, font, "LISTENING" + std::string(size_t(dots), '.'), style.dim, 0, list.RowY(2), board.w);
    }
    for (int32_t i = 0; i < list.rows && first + i < count; i++) {
        const tLobbyEntry& e = rooms[size_t(first + i)];
        const int32_t y = list.RowY(i);
        if (e.room == chosenRoom) FillRect(inner, RowRect(list, i, 1), LitRow());
        Cell(inner, font, list, kRoomColumns, 0, Format("%d", {e.room}), GoldColour(), y);
        Cell(inner, font, list, kRoomColumns, 1, e.hostName, style.text, y);
        Cell(inner, font, list, kRoomColumns, 2, Format("%d OF %d PLAYERS", {e.present, e.seats}), style.dim, y);
    }
    DrawPanelScrollMarks(inner, list, first, count, style.dim);
    if (otherVersion && fits(warningRow))
        Centred(inner, font, "ANOTHER VERSION OF QUORVEX IS ON THE NETWORK", MakeRGBA(255, 140, 110, 255), 0,
                l.RowY(warningRow), board.w);
    const char* const prompts[] = {"[select]: JOIN", "[menu-up] [menu-down]", "[back]: BACK"};
    for (int32_t i = 0; i < 3 && fits(warningRow + 1 + i); i++)
        DrawLobbyPrompts(inner, font, {prompts[i]}, PromptColour(), 0, l.RowY(warningRow + 1 + i), board.w);
    MarkView(screen, board);
}

void DrawNameEntry(tScreen& screen, const tEditBox& box, bool caret) {
    const tPanelTextStyle style = NetworkTextStyle();
    const tFont& font = *style.font;
    tFont& title = MenuFont();
    // The rows: the title, two for the edit box, a free row, two of prompts and a free row under
    // them, which leaves room for their keys' glyphs.
    const int32_t boxRow = TitleRows(title, PanelRowHeight(style)), firstPromptRow = boxRow + 3;
    tRect board = BoardRect(screen, 220, PanelHeight(style, firstPromptRow + 3));
    tDrawContext c = Surface(screen, dmBlend);
    c.originX = board.x;
    c.originY = board.y;
    DrawMenuPanel(c, tRect{0, 0, board.w, board.h}, style.panel);
    const tPanelTextLayout l = PanelTextLayout(style, tRect{0, 0, board.w, board.h});
    DrawTextCentred(c, title, GoldColour(), "WHAT DO WE CALL YOU?", 0, l.RowY(0), board.w);
    // The box across the middle of the text area, over its two rows less a pixel above and below.
    const int32_t inset = l.area.w / 8;
    // The box needs both of its rows, so on a board too low for them it is left out. It is inset
    // by an eighth of the width on each side: an area 200 wide gives a box of 150.
    if (boxRow + 1 < l.rows)
        DrawEditBox(c, tRect{l.area.x + inset, l.RowY(boxRow) + 1, l.area.w - 2 * inset, 2 * l.rowHeight - 2}, font,
                    caret, GoldColour(), style.text, PlainField(box.text, 16));
    const char* const prompts[] = {"[select]: KEEP IT", "[back]: BACK"};
    for (int32_t i = 0; i < 2 && firstPromptRow + i < l.rows; i++)
        DrawLobbyPrompts(c, font, {prompts[i]}, PromptColour(), 0, l.RowY(firstPromptRow + i), board.w);
    MarkView(screen, board);
}

// Draws two independent parts: the menu prompt once our own car has finished and no pause menu is
// up, and a band across the middle whenever a reason is given. Both can appear in the same call,
// and each marks its own area.
void DrawRaceFooter(tScreen& screen, bool ownFinished, bool pauseUp, const std::string& reason) {
    const tPanelTextStyle style = NetworkTextStyle();
    const tFont& font = *style.font;
    const tRect& v = screen.view;
    if (ownFinished && !pauseUp) {
        tDrawContext c = Surface(screen, dmBlend);
        const std::string prompt = "[back]: MENU";
        const int32_t line = PanelRowHeight(style), x = v.x + 4, y = v.y + v.h - 4 - line;
        DrawHintText(c, font, prompt, x, y, PromptColour());
        // A key's glyph may stand above and below the text's row.
        MarkView(screen, tRect{x - 1, y - line, HintTextWidth(font, prompt) + 3, 3 * line});
    }
    if (reason.empty()) return;
    tDrawContext c = Surface(screen, dmBlend);
    tRect band{v.x, v.y + v.h / 2 - 14, v.w, 28};
    FillRect(c, band, MakeRGBA(0, 0, 0, 160));
    // The reason is made plain, cut to 40 characters and untagged, while the line below it is our
    // own text and has its key tag drawn.
    DrawTextCentred(c, font, style.text, UntaggedText(PlainField(reason, 40)), band.x, band.y + 3, band.w);
    DrawLobbyPrompts(c, font, {"[back]: BACK TO THE ROOM"}, PromptColour(), band.x, band.y + 3 + PanelRowHeight(style), band.w);
    MarkView(screen, band);
}

// Gives the index into the garage's cars for a seat, or -1 when the grid is empty. With ownChoice
// set, our own seat uses the car chosen on this machine instead of the one in the seat table.
int32_t SeatCar(const tNetRace& r, int32_t seat, bool ownChoice) {
    const std::vector<tCarDef>& cars = GarageCars();
    int32_t car = ownChoice && seat == r.OwnSeat() ? r.OwnCar() : r.Seat(seat).car;
    // A car of 0xFF, one beyond this garage's list or a hidden one falls through to the starting
    // grid. There the seat wraps round, so with three grid slots seat 3 takes the car of slot 0.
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
    // The file is looked for once and the answer kept, so without it each later call returns at
    // once.
    if (gFocus.exists < 0) gFocus.exists = FileExists("focus.txt") ? 1 : 0;
    if (gFocus.exists == 0) return false;
    // Reads the file at most once every 0.2 seconds and gives the last answer in between. A time
    // earlier than the last read also forces a read; otherwise a clock that had been set back
    // would leave the old answer standing until it caught up.
    if (gFocus.lastRead < 0 || now < gFocus.lastRead || now - gFocus.lastRead >= kFocusReadEvery) {
        gFocus.lastRead = now;
        std::string text;
        // Only a text that begins with "focus=0" counts as lost. A failed read counts as having
        // the focus.
        if (TryReadWholeFile("focus.txt", text)) gFocus.lost = StartsWith(text.substr(0, 16), "focus=0");
        else gFocus.lost = false;
    }
    return gFocus.lost;
}

// Also forgets whether the file exists, so one that has appeared or gone since is noticed at the
// next call.
void ResetFocusTest() { gFocus = tFocusTest{}; }
