// The lobby's screens drawn over the race's own screen while the network race loop is in the
// room: the name entry, the room list, the room panel with its seat table and message line,
// and the race footer; the host's panel keys; the keyboard-focus file test. What a panel shows
// is made first as text (tRoomView), so that the panel is drawn again only when that text
// changes. The panels' rows come from the network text style's layout. Names, room names and
// versions from peers are drawn as plain text, cut to their columns; the prompts show the keys,
// as their glyphs where the command sprites have them. All text is upper case. Main loop only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/vegraph32.h"
#include "game/net/qvnetrace.h"
#include "game/ui/qvpaneltext.h"

class tScreen;
class tFont;
class tEditBox;

// One room of the room list as shown.
struct tLobbyEntry {
    int32_t room = 0;
    int32_t present = 0, seats = 0;
    std::string hostName;
};

// The last drawn room panel: its text key and its page.
struct tPanelCache {
    std::string key;
    std::unique_ptr<tPage> page;
    uint32_t builds = 0;
};

// Focus rows of the host's panel besides the seats (0..3) and open seats (4, 5, ...).
inline constexpr int32_t kPlayersRow = -2, kRemoveRow = -3;

// What the loop knows that the network race does not: the track's header and the last race.
struct tRoomLook {
    std::string track;
    int32_t laps = 0;
    std::string cars[kNetSeats];      // each seat's car name
    int32_t lastPlace[kNetSeats] = {};  // 0: no last race
    double lastTime[kNetSeats] = {};    // below 0: not home
    bool raceRun = false;
    int32_t focus = kPlayersRow;
    int32_t aiSkill = 1;
};

struct tSeatLine {
    int32_t row = 0;  // the focus row value
    std::string driver, car, ping, last, status;
    bool open = false, closed = false;
};

struct tRoomView {
    std::string header;
    std::vector<tSeatLine> seats;  // one line per seat 0..3
    bool removeRow = false;
    std::string message;
    bool messageKeys = false;  // the message is a prompt of ours, not a text holding peers' names
    bool banner = false;
    int32_t raceIn = 0;
    std::vector<std::string> prompts;
    int32_t focus = kPlayersRow;  // host only; -1 on a joiner
};

// A text from a peer as the lobby draws it: printable characters only, upper case, cut to the
// field's characters.
std::string PlainField(const std::string& text, size_t most);
// "MAIL VAN" for the car named "mailvan", else the name in capitals.
std::string ShownCarName(const std::string& name);
// "1ST".."4TH".
std::string PlaceWord(int32_t place);

// The host's focus rows in order: players, the present seats, the open seats, remove.
std::vector<int32_t> FocusRows(const tNetRace& r);
// The focus kept where its row still is, else at the nearest remaining row.
int32_t KeepFocus(const std::vector<int32_t>& rows, int32_t focus);

tRoomView MakeRoomView(const tNetRace& r, const tRoomLook& look, double now);
// The message line of the room panel, the first rule that holds.
std::string RoomMessage(const tNetRace& r, bool raceRun, double now);
// The change key of a view: the panel is built again only when it differs.
std::string RoomViewKey(const tRoomView& v);

// The host's panel keys before the start (the frame's key event); whether the event was one.
// The focus and the skill last chosen are the loop's.
bool RoomPanelInput(tNetRace& r, int32_t& focus, int32_t& aiSkill);

std::vector<tLobbyEntry> LobbyEntries(const tNetRace& r);

// The room panel's text style: the network style with its text area a little further in, which
// leaves room for the header's frame and the lit rows' bands around the text.
tPanelTextStyle RoomPanelTextStyle();
// Prompts of ours side by side, three blanks apart, centred across the width from x, the pen at
// y: their tags show the keys, as glyphs where the command sprites have them. A prompt that
// comes out empty takes no room.
void DrawLobbyPrompts(const tDrawContext& c, const tFont& font, const std::vector<std::string>& prompts, RGBA colour,
                      int32_t x, int32_t y, int32_t width);
void DrawRoomPanel(tScreen& screen, const tRoomView& view, tPanelCache& cache);
void DrawRoomList(tScreen& screen, const std::vector<tLobbyEntry>& rooms, int32_t chosenRoom, bool otherVersion,
                  int32_t joiningRoom, double now);
void DrawNameEntry(tScreen& screen, const tEditBox& box, bool caret);
// During a race: "[back]: MENU" once the own car is home (unless the pause menu is up), and the
// reason band when the network race has stopped.
void DrawRaceFooter(tScreen& screen, bool ownFinished, bool pauseUp, const std::string& reason);

// The car to show for a seat: the own choice (asked, and the seat is the own one) or the seat's
// car; when none, hidden or out of range, the grid list's car at (seat mod its length).
int32_t SeatCar(const tNetRace& r, int32_t seat, bool ownChoice);

// Whether the host page says that the keyboard focus is lost: "focus.txt" in the current folder
// beginning "focus=0", read at most five times a second; false without the file.
bool FocusLost(double now);
// Forgets what the focus test looked up (tests).
void ResetFocusTest();
