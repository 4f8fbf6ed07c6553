// The modal stack, the error window (graphic and text), the yes/no window and the name boxes.
#include "game/ui/qvmodals.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/sound/vemixer.h"
#include "engine/ui/vejoystick.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vekeytime.h"
#include "engine/ui/vemouse.h"
#include "engine/video/vefont.h"
#include "engine/video/vescreen.h"
#include "engine/video/vevgadriver.h"
#include "game/shell/qvloadclock.h"
#include "game/shell/qvstart.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvmenuboard.h"
#include "game/ui/qvstage.h"
#include "platform/pc/crt.h"
#include "platform/pc/runtime.h"

namespace {

constexpr int kTextColumns = 79;
constexpr uint8_t kLightGrey = 7, kWhite = 15;
constexpr int kEnter = 13, kEsc = 27, kBackspace = 8;
constexpr uint8_t kKeyBackspace = 0x0E;
// 236 is the narrowest window's 260 pixels less 12 on either side, so wrapped lines keep a margin
// even when the title asks for no more width.
constexpr int32_t kErrorWrapWidth = 236;
// DrawErrorWindow takes 12 pixels a line plus 60, so 13 lines make a window 216 high.
constexpr int32_t kErrorLinesShown = 13;

// ---- the modal stack ----

struct tModalEntry {
    tPage* background = nullptr;  // the screen's, not owned
    // The canvas while this entry is on top. The entry owns it, so it has to outlive the screen's
    // use of it.
    std::unique_ptr<tPage> dimmed;
};
// Allocated once and never deleted, so no destructor frees pages while the program's statics are
// being torn down.
std::vector<tModalEntry>& ModalStack() {
    static std::vector<tModalEntry>& stack = *new std::vector<tModalEntry>();
    return stack;
}

// Scales the four bytes of a pixel separately by f/256, rounding down: 255 becomes 191 at f = 192
// and 135 at f = 136. An f above 256 could carry one channel into the next.
uint32_t DimPixel(uint32_t p, int32_t f) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t ch = (p >> shift) & 0xFFu;
        out |= ((ch * static_cast<uint32_t>(f)) >> 8) << shift;
    }
    return out;
}

// ---- the text error window ----

constexpr int kTextWindowPollMs = 20;

// The joystick answers the text window while it is switched on and there.
bool TextWindowJoystick() { return JoystickOn() && Joystick().Present(); }

// Names the joystick's input only when the stick is on, present and bound for the action;
// otherwise the prompt shows the key. The keys answer in either case.
std::string JoystickOrKey(int action, uint8_t key) {
    if (TextWindowJoystick()) {
        tBinding b = ActiveJoystick(action);
        if (b.kind != bkNone) return InputName(b);
    }
    return InputName(KeyBinding(key));
}

// 1 QUIT, 2 IGNORE.
int RunTextWindow(const std::string& title, const std::string& message) {
    tStrings lines;
    // Measuring a string by its length makes the limit a count of columns.
    WrapErrorText(message, kTextColumns, [](const std::string& s) { return static_cast<int>(s.size()); }, lines);
    pc::crt::SetTextAttr(kLightGrey);
    pc::crt::WriteLn();
    pc::crt::TextColor(kWhite);
    pc::crt::WriteLn(title);
    pc::crt::TextColor(kLightGrey);
    pc::crt::WriteLn();
    for (const std::string& l : lines) pc::crt::WriteLn(l);
    pc::crt::WriteLn();
    pc::crt::TextColor(kWhite);
    pc::crt::WriteLn(JoystickOrKey(gaSelect, kKeyEnter) + ": QUIT   " + JoystickOrKey(gaBack, kKeyEsc) + ": IGNORE");
    pc::crt::TextColor(kLightGrey);
    // Keys typed before the window are no answer to it.
    for (int i = 0; i < 256; i++) {
        int typed = pc::crt::ReadKeyWithin(0);
        if (typed < 0 || typed == pc::crt::kNoKeyYet) break;
    }
    // Buttons held as the window opens count as held, not pressed.
    const bool joystick = TextWindowJoystick();
    uint8_t held = 0;
    if (joystick) {
        Joystick().Poll();
        held = Joystick().Buttons();
    }
    const tBinding select = ActiveJoystick(gaSelect), back = ActiveJoystick(gaBack);
    for (;;) {
        if (joystick) {
            Joystick().Poll();
            // Only buttons that went down since the last poll count: held 01 and now 11 give
            // pressed 10. A button held from before the window must be let go and pressed again to
            // answer.
            const uint8_t now = Joystick().Buttons(), pressed = static_cast<uint8_t>(now & ~held);
            held = now;
            if (select.kind == bkButton && ((pressed >> select.index) & 1)) return 1;
            if (back.kind == bkButton && ((pressed >> back.index) & 1)) return 2;
        }
        // With a joystick the key wait ends after 20 ms so that the buttons are polled again;
        // without one there is nothing else to watch and the read may block.
        int key = joystick ? pc::crt::ReadKeyWithin(kTextWindowPollMs) : pc::crt::ReadKey();
        if (key == pc::crt::kNoKeyYet) continue;
        if (key < 0) return 2;  // nobody at a terminal to answer
        if (key == kEnter) return 1;
        if (key == kEsc || key == kBackspace) return 2;
        // Left unread, that second byte would come back as a key of its own on the next turn and
        // could match Enter, Esc or Backspace.
        if (key == 0) pc::crt::ReadKey();  // the second byte of an extended key
    }
}

// ---- the graphic error window ----

std::unique_ptr<tPage> ErrorBackdrop(tScreen& screen, const tRect& client) {
    // A page of the client's size, never below 1 by 1. Its picture comes from the first source
    // that serves: the page on show, then the canvas, then plain black.
    auto page = tPage::CreateSize(std::max(client.w, 1), std::max(client.h, 1), true);
    const tVideoDriver& d = screen.driver;
    // The shown page is read only when it matches the client pixel for pixel, which is why the
    // copy can start at 0, 0.
    if ((d.bpp == 16 || d.bpp == 32) && d.Width() == client.w && d.Height() == client.h) {
        tPage shown;
        screen.ReadShownPage(shown);
        if (!shown.Empty()) {
            DrawModalBackdrop(shown, tPoint{0, 0}, *page);
            return page;
        }
    }
    // The canvas is addressed in screen coordinates, so here the copy starts at the client's
    // corner.
    if (screen.canvas && RectWithin(screen.view, screen.canvas->Rect())) {
        DrawModalBackdrop(*screen.canvas, tPoint{client.x, client.y}, *page);
        return page;
    }
    page->Clear(RGBABlack());
    return page;
}

// 1 QUIT, 2 IGNORE.
int RunGraphicWindow(const std::string& title, const std::string& message) {
    tScreen& screen = *Screen;
    tStrings lines = ErrorWindowLines(message);
    bool savedStandard = StandardControls();
    SetStandardControls(false);
    const tRect client = screen.GetClientRect();
    // Taken once, before the loop draws anything, since the loop clears the screen each frame and
    // would otherwise copy its own window.
    std::unique_ptr<tPage> backdrop = ErrorBackdrop(screen, client);
    // Fade, dimming, controls and music are each saved before being changed and put back after the
    // loop. A new exit from this function must restore all four.
    const uint8_t savedFade = screen.fadeKind;
    const bool savedDim = screen.dimOn;
    screen.fadeKind = fkNone;
    screen.dimOn = false;
    ClearKeyEvents();
    // Remembers whether the music was already faded out, so that closing the window does not bring
    // back music that was silent before it.
    const bool musicWasOut = MusicFadeTarget();
    FadeMusic(true, 0);
    int answer = 0;
    while (answer == 0) {
        KeyTimeBeginFrame();
        // Takes the waiting input one event at a time and stops at the first answer, leaving later
        // events to the ClearKeyEvents below.
        while (answer == 0 && PollInput()) {
            if (ActionPressed(gaSelect))
                answer = 1;
            else if (ActionPressed(gaBack))
                answer = 2;
        }
        if (answer != 0) break;
        screen.Clear();
        tDrawContext c;
        screen.GetSurface(c, dmCopy);
        DrawPageAt(c, *backdrop, tPoint{client.x, client.y});
        screen.MarkForUpload(client);
        // A second context shifted to the client's corner and clipped to it, so DrawErrorWindow
        // can count from 0, 0. The backdrop above needs the unshifted one.
        tDrawContext w = CopyDrawContext(c, dmBlend);
        w.originX += client.x;
        w.originY += client.y;
        RectIntersect(w.clip, client);
        DrawErrorWindow(w, client.w, client.h, title, lines);
        PresentFrame();
    }
    backdrop.reset();
    screen.fadeKind = savedFade;
    screen.dimOn = savedDim;
    // The window's pixels are still on show, so the whole client area is marked, and the stage is
    // invalidated below.
    screen.MarkForUpload(client);
    // Keeps the press that answered the window from reaching the screen underneath.
    ClearKeyEvents();
    SetStandardControls(savedStandard);
    FadeMusic(musicWasOut, 0);
    GetQvxStage().Invalidate();
    return answer;
}

// ---- the yes/no window ----

std::unique_ptr<tMenuBoard>& YesNoBoard() {
    // One board serves every yes/no window. DrawYesNo makes it on first use and FreeYesNoBoard
    // releases it; the holder itself is never destroyed, so the board goes only when asked.
    static std::unique_ptr<tMenuBoard>& board = *new std::unique_ptr<tMenuBoard>();
    return board;
}

tPoint ClientOrigin() {
    if (!Screen) return tPoint{0, 0};
    tRect client = Screen->GetClientRect();
    return tPoint{client.x, client.y};
}

// Button 1 is YES on the left, 2 is NO on the right; their outer edges, 95 and 225, lie 65 pixels
// from the window's middle at 160. The result still lacks the client origin.
tRect YesNoButton(const tYesNoWindow& w, int index) {
    tRect r = YesNoRect(w);
    return tRect{index == 1 ? 95 : 176, r.y + r.h - 23, 49, 15};
}

// For closing on an answer: it also drops the waiting events, so that one press cannot answer this
// window and act on the next screen. CloseYesNo alone leaves the queue as it is.
void CloseYesNoWith(tYesNoWindow& w) {
    CloseYesNo(w);
    ClearKeyEvents();
}

// Draws centred across a rectangle with the capitals' top at y.
void CentredIn(const tDrawContext& c, const tFont& font, const std::string& text, RGBA colour, const tRect& r,
               int32_t y, bool shadowed = true) {
    int32_t x = r.x + (r.w - TextExtent(&font, text).w) / 2;
    if (shadowed)
        DrawTextShadowed(c, font, colour, text, x, y - CapitalTop(font));
    else
        DrawText(c, font, colour, text, x, y - CapitalTop(font));
}

// ---- the name boxes ----

const std::string& CharacterSet(const tNameBoxes& b) {
    // The blank stands last in both sets, so stepping up from an empty box gives the first
    // character, and stepping down from that one empties the box again.
    static const std::string kDigitSet = "0123456789 ";
    static const std::string kLetterSet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
    return b.kind == nkDigits ? kDigitSet : kLetterSet;
}

std::string TrimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Sets one box, padding with spaces when it lies past the end: "AB" with C in box 3 gives "AB C".
// Blanking the last box shortens the text, "AB" to "A", which keeps the rule that a text has no
// trailing spaces.
std::string WithBox(const std::string& text, int32_t p, char ch) {
    std::string s = text;
    if (static_cast<int32_t>(s.size()) < p + 1) s.resize(static_cast<size_t>(p) + 1, ' ');
    s[static_cast<size_t>(p)] = ch;
    return TrimRight(s);
}

// Trailing blanks are not stored, so a box past the end reads as a space. The index must not be
// negative.
char BoxChar(const std::string& text, int32_t p) {
    return p < static_cast<int32_t>(text.size()) ? text[static_cast<size_t>(p)] : ' ';
}

bool Allowed(const tNameBoxes& b, const std::string& candidate) { return !b.filter || b.filter(candidate); }

// The character of the set typed by this frame's event; 0 for none.
char TypedCharacter(const tNameBoxes& b) {
    const tKeyEvent& e = FrameKeyEvent();
    // Repeats are ignored, so a key held down fills one box and not the whole row.
    if (e.key == 0 || e.repeat) return 0;
    for (char ch : CharacterSet(b)) {
        int32_t key = ch == ' ' ? kKeySpace : ScanFromKeyName(std::string(1, static_cast<char>(std::tolower(ch))));
        if (key == e.key) return ch;
    }
    return 0;
}

// Closes on an answer and drops the waiting events, as CloseYesNoWith does for the yes/no window.
void FinishNameBoxes(tNameBoxes& b) {
    CloseNameBoxes(b);
    ClearKeyEvents();
}

// Shared by the full window and the centred row. The characters come from the text argument, not
// from b.text, while the count and the marked box come from b.
void DrawBoxesAt(const tNameBoxes& b, const tDrawContext& c, int32_t x, int32_t y, bool caret,
                 const std::string& text) {
    const tFont& font = MenuFont();
    const int32_t count = NameBoxCount(b);
    // The underline's row, two pixels below the capitals. The black field reaches from 4 above the
    // capitals to 4 below this row.
    const int32_t u = y + CapitalHeight(font) + 2;
    FillRect(c, tRect{x - 2, y - 4, 15 * count + 4, u - y + 8}, RGBABlack());
    const std::string upper = UpperCase(text);
    for (int32_t i = 0; i < count; i++) {
        const int32_t bx = x + 15 * i;
        const bool here = i == b.cursor;
        FillRect(c, tRect{bx + 2, u, 11, 2}, here ? GoldColour() : EmptyBoxColour());
        char ch = BoxChar(upper, i);
        if (ch != ' ') {
            std::string s = UntaggedText(std::string(1, ch));
            int32_t w = TextExtent(&font, s).w;
            DrawTextShadowed(c, font, here ? GoldColour() : RGBAWhite(), s, bx + (15 - w) / 2, y - CapitalTop(font));
        } else if (here && caret) {
            RGBA g = GoldColour();
            // A quarter of the gold, rounded so that a channel above zero never falls to zero: 1
            // gives (64 + 255) / 256 = 1.
            RGBA quarter = MakeRGBA((g.r * 64 + 255) / 256, (g.g * 64 + 255) / 256, (g.b * 64 + 255) / 256);
            FillRect(c, tRect{bx + 2, y - 2, 11, u - y}, quarter);
        }
    }
}

}  // namespace

// ---- the modal stack ----

void PushModal() {
    // Without a canvas there is nothing to dim, and no entry is pushed.
    if (!Screen || !Screen->canvas) return;
    tPage& canvas = *Screen->canvas;
    auto dimmed = tPage::CreateSize(canvas.width, canvas.height, false);
    // With the same origin as the canvas, coordinates mean the same on the dimmed page, and the
    // copy below runs pixel for pixel.
    dimmed->SetOrigin(canvas.originX, canvas.originY);
    DrawModalBackdrop(canvas, tPoint{canvas.originX, canvas.originY}, *dimmed);
    // The address is taken before the move hands ownership to the stack; moving the pointer leaves
    // the page where it is.
    tPage* page = dimmed.get();
    // The background must be saved before SetScreenCanvas replaces it, as it is what PopModal puts
    // back.
    ModalStack().push_back(tModalEntry{Screen->background, std::move(dimmed)});
    SetScreenCanvas(page);
}

void PopModal() {
    if (ModalStack().empty()) Error("popModal with no window up");
    // Moved out rather than dropped, so the dimmed page lives until this function returns, after
    // the screen has been switched away from it. Windows must close in the reverse of the order
    // they were pushed, since the top entry is the one restored.
    tModalEntry entry = std::move(ModalStack().back());
    ModalStack().pop_back();
    SetScreenCanvas(entry.background);
}

int32_t ModalDepth() { return static_cast<int32_t>(ModalStack().size()); }

void DrawModalBackdrop(const tPage& source, tPoint origin, tPage& target) {
    for (int32_t y = 0; y < target.height; y++) {
        // Turns a target row into a source row: with origin.y 10 and the source's originY 4, row 0
        // reads source row 6. Rows and columns outside the source are skipped, so the target keeps
        // what it held there.
        const int32_t sy = origin.y + y - source.originY;
        if (sy < 0 || sy >= source.height) continue;
        // Odd and even are counted in the target, so the stripes start the same way wherever the
        // source is read from.
        const int32_t f = (y & 1) ? 136 : 192;
        const uint32_t* in = source.Row(sy);
        uint32_t* out = target.Row(y);
        for (int32_t x = 0; x < target.width; x++) {
            const int32_t sx = origin.x + x - source.originX;
            if (sx < 0 || sx >= source.width) continue;
            out[x] = DimPixel(in[sx], f);
        }
    }
}

// ---- the error window ----

void WrapErrorText(const std::string& text, int limit, const tTextMeasure& measure, tStrings& lines) {
    // Letters gather in word, and flush moves a finished word onto the line or starts a new one.
    // With a limit of 7 characters, "AB CDE FGH" gives "AB CDE" (6) and then "FGH", as joining
    // them would take 10.
    lines.clear();
    if (text.empty()) return;
    std::string line, word;
    auto flush = [&]() {
        if (word.empty()) return;
        if (line.empty()) {
            // The first word of a line goes in unmeasured; pushing the line first would put out an
            // empty one before every overlong word.
            line = word;
        } else if (measure(line + " " + word) <= limit) {
            line += " " + word;
        } else {
            lines.push_back(line);
            line = word;
        }
        word.clear();
    };
    for (char c : text) {
        // Dropping carriage returns makes a CR LF pair end one line, not two.
        if (c == '\r') continue;
        if (c == '\n') {
            flush();
            // Pushed even when empty, so blank lines in a message survive: "A", two line feeds and
            // "B" give three lines.
            lines.push_back(line);
            line.clear();
        } else if (c == ' ') {
            flush();
        } else {
            word += c;
        }
    }
    flush();
    // The last line is pushed without a test, so a text of spaces alone gives one empty line, and
    // so does the end of a text that closes with a line feed.
    lines.push_back(line);
}

tStrings ErrorWindowLines(const std::string& message) {
    tStrings lines;
    const tFont& font = Silk8Font();
    // Measured in upper case and untagged, the form DrawErrorWindow draws, so the wrap matches the
    // picture.
    WrapErrorText(UpperCase(message), kErrorWrapWidth,
                  [&font](const std::string& s) { return TextExtent(&font, UntaggedText(s)).w; }, lines);
    if (static_cast<int32_t>(lines.size()) > kErrorLinesShown) {
        InfoF("error window: %d lines past the %d that fit, in the log alone",
              {static_cast<int32_t>(lines.size()) - kErrorLinesShown, kErrorLinesShown});
        lines.resize(kErrorLinesShown);
    }
    return lines;
}

void DrawErrorWindow(const tDrawContext& c, int32_t clientWidth, int32_t clientHeight, const std::string& title,
                     const tStrings& lines) {
    const std::string shownTitle = UntaggedText(UpperCase(title));
    // The title's width plus 24 is held to the client's width, then raised to at least 260: a
    // title of 100 gives 260, one of 300 in a client of 320 gives 320. The floor comes last, so it
    // also holds in a narrower client.
    const int32_t width = std::max(260, std::min(TextExtent(&MenuFont(), shownTitle).w + 24, clientWidth));
    // The 60 covers the 34 above the first line and the room for the prompt, whose capitals start
    // 11 above the bottom edge.
    const int32_t height = 12 * static_cast<int32_t>(lines.size()) + 60;
    const tRect r{(clientWidth - width) / 2, (clientHeight - height) / 2, width, height};
    const tRect across{0, 0, clientWidth, clientHeight};
    DrawMenuPanel(c, r, WindowPanelColour());
    CentredIn(c, MenuFont(), shownTitle, ErrorTitleColour(), across, r.y + 7);
    for (size_t i = 0; i < lines.size(); i++)
        CentredIn(c, Silk8Font(), UntaggedText(lines[i]), GreyTextColour(), across,
                  r.y + 34 + 12 * static_cast<int32_t>(i));
    DrawHintTextAcross(c, Silk8Font(), "[select]: QUIT   [back]: IGNORE", across.x, across.w,
                       r.y + height - 11 - CapitalTop(Silk8Font()), PromptColour(), true);
}

bool ShowErrorWindow(const std::string& title, const std::string& message) {
    InfoF("error window: %s", {title});
    tStrings logged;
    // A measure of 0 fits any limit, so only line feeds split the log's copy and nothing is cut,
    // unlike the 13 lines on the screen.
    WrapErrorText(message, INT_MAX, [](const std::string&) { return 0; }, logged);
    for (const std::string& l : logged) InfoF("error window:   %s", {l});
    // Until the keyboard handler is in, no key could reach a window on the screen.
    const bool graphic = Screen != nullptr && KeyboardInstalled();
    if ((graphic ? RunGraphicWindow(title, message) : RunTextWindow(title, message)) == 1) {
        Info("error window: quit");
        // Leaving from graphics goes through ExitProgram; from the text console only the log's
        // closing section is written here. Halt follows in both cases.
        if (graphic) {
            ExitProgram();
        } else {
            LogSection("exit");
            LogSinceFirstUnit("program ends");
        }
        pc::Halt(1);
    }
    Info("error window: ignored");
    return true;
}

// ---- the yes/no window ----

tRect YesNoRect(const tYesNoWindow& w) {
    // Centred in a 320 by 240 picture: y is 88 without extra lines and 72 with them. The height
    // does not grow with their number: they start at 34, 46 and 58, and the buttons at 73.
    const int32_t h = w.lines.empty() ? 64 : 96;
    return tRect{40, (240 - h) / 2, 240, h};
}

// Meant for a window that is closed: opening it again while it is up would overwrite the saved
// controls setting and forget that a modal page was pushed.
void OpenYesNo(tYesNoWindow& w, const std::string& question, const tStrings& lines, bool modal, uint8_t defaultAnswer) {
    w.question = question;
    w.lines = lines;
    w.choice = defaultAnswer == 2 ? 2 : 1;
    w.open = true;
    w.modal = modal;
    // The dimming waits for the first draw, so what gets dimmed is the canvas as it stands then.
    w.modalPushed = false;
    w.pointerSeen = false;
    w.savedStandardControls = StandardControls();
    SetStandardControls(false);
    // Otherwise the press that opened the window could also answer it.
    ClearKeyEvents();
}

uint8_t UpdateYesNo(tYesNoWindow& w) {
    if (!w.open) return 0;
    // Side 1 is left and YES, side 2 right and NO, with no wrapping round. PlayTick is told
    // whether the choice changed, and a call that handles a direction does nothing more.
    for (int side = 1; side <= 2; side++) {
        if (!ActionRepeated(side == 1 ? gaMenuLeft : gaMenuRight)) continue;
        bool moved = w.choice != side;
        w.choice = static_cast<uint8_t>(side);
        PlayTick(moved);
        return 0;
    }
    if (ActionPressed(gaSelect)) {
        PlayClick();
        uint8_t answer = w.choice;
        CloseYesNoWith(w);
        return answer;
    }
    // Backing out means NO, whichever button is marked.
    if (ActionPressed(gaBack)) {
        CloseYesNoWith(w);
        return 2;
    }
    return 0;
}

uint8_t YesNoPointer(tYesNoWindow& w, const tPointer& pointer) {
    if (!w.open) return 0;
    // The first report only records the place, and a pointer at rest does not count as moved, so
    // one lying over a button cannot undo a choice made with the keys.
    const bool moved = w.pointerSeen && (pointer.x != w.pointerX || pointer.y != w.pointerY);
    w.pointerSeen = true;
    w.pointerX = pointer.x;
    w.pointerY = pointer.y;
    const tPoint o = ClientOrigin();
    for (uint8_t i = 1; i <= 2; i++) {
        tRect r = YesNoButton(w, i);
        if (!RectContains(tRect{r.x + o.x, r.y + o.y, r.w, r.h}, pointer.x, pointer.y)) continue;
        // Moving over a button marks it; a click marks it and answers at once.
        if (pointer.clicked || moved) {
            if (w.choice != i) PlayTick(true);
            w.choice = i;
        }
        if (pointer.clicked) {
            PlayClick();
            CloseYesNoWith(w);
            return i;
        }
    }
    return 0;
}

void DrawYesNo(tYesNoWindow& w) {
    if (!w.open || !Screen) return;
    tDrawContext c;
    Screen->GetSurface(c, dmBlend);
    DrawYesNo(w, c, ClientOrigin());
    tRect r = YesNoRect(w);
    const tPoint o = ClientOrigin();
    Screen->MarkForUpload(tRect{r.x + o.x, r.y + o.y, r.w, r.h});
}

void DrawYesNo(tYesNoWindow& w, const tDrawContext& c, tPoint o) {
    if (!w.open) return;
    // Pushed once per opening, however many frames are drawn; CloseYesNo pops only if this has
    // happened.
    if (w.modal && !w.modalPushed) {
        PushModal();
        w.modalPushed = true;
    }
    tRect r = YesNoRect(w);
    r.x += o.x;
    r.y += o.y;
    std::unique_ptr<tMenuBoard>& board = YesNoBoard();
    if (!board) {
        board = std::make_unique<tMenuBoard>();
        board->SetInner(12, 0, 20);
    }
    board->SetRect(r);
    // The lamps get the last frame's time on every draw, so the window should be drawn once a
    // frame.
    board->AnimateLamps(FrameNotes().lastSeconds);
    board->Draw(c);
    CentredIn(c, MenuFont(), UntaggedText(w.question), GoldColour(), r, r.y + 11);
    for (size_t i = 0; i < w.lines.size(); i++)
        CentredIn(c, Silk8Font(), UntaggedText(w.lines[i]), GreyTextColour(), r, r.y + 34 + 12 * static_cast<int32_t>(i));
    for (uint8_t i = 1; i <= 2; i++) {
        tRect b = YesNoButton(w, i);
        DrawMenuButton(c, tRect{b.x + o.x, b.y + o.y, b.w, b.h}, Silk8Font(), w.choice == i, i == 1 ? "YES" : "NO");
    }
}

// Closing a closed window does nothing. It gives no answer of its own, and the pop takes the top
// entry, so a window opened above this one must be closed first.
void CloseYesNo(tYesNoWindow& w) {
    if (!w.open) return;
    w.open = false;
    SetStandardControls(w.savedStandardControls);
    if (w.modalPushed) {
        PopModal();
        w.modalPushed = false;
    }
}

bool YesNoIsOpen(const tYesNoWindow& w) { return w.open; }

void FreeYesNoBoard() { YesNoBoard().reset(); }

// ---- the name boxes ----

int32_t NameBoxCount(const tNameBoxes& b) { return b.kind == nkDigits ? 6 : 12; }

void OpenNameBoxes(tNameBoxes& b, const std::string& title, const std::string& initialText, uint8_t kind,
                   tNameFilter filter) {
    b.title = title;
    // Set before the text is cut, because NameBoxCount depends on it.
    b.kind = kind;
    std::string text = UpperCase(initialText);
    if (static_cast<int32_t>(text.size()) > NameBoxCount(b)) text.resize(static_cast<size_t>(NameBoxCount(b)));
    b.text = TrimRight(text);
    // Kept in the cleaned form, so cancelling restores exactly what the boxes showed at first.
    b.initialText = b.text;
    // Starts on the last filled box: 3 for "ANNA", 0 for an empty text.
    b.cursor = std::max<int32_t>(0, static_cast<int32_t>(b.text.size()) - 1);
    b.filter = std::move(filter);
    b.open = true;
    b.modalPushed = false;
    // While fresh, the first character typed replaces the whole text; moving, cycling or clearing
    // ends that and edits the text in place.
    b.fresh = true;
    b.lastInputTime = GetSec();
    b.savedStandardControls = StandardControls();
    // Unlike the other two windows, this one switches the standard controls on.
    SetStandardControls(true);
    ClearKeyEvents();
}

uint8_t NameBoxesInput(tNameBoxes& b) {
    if (!b.open) return 0;
    // Each call restarts the caret's blink, whether or not it finds input, so the function suits
    // one call per input event.
    b.lastInputTime = GetSec();
    const int32_t last = NameBoxCount(b) - 1;
    const tKeyEvent& e = FrameKeyEvent();
    // Clears the box under the cursor, or the one before it when that is empty: from "ANNA" at box
    // 3, one press gives "ANN" and the next "AN" with the cursor on 2. It and typing come before
    // the actions, so a key that is also bound to one still edits.
    if (e.key == kKeyBackspace) {
        b.fresh = false;
        if (b.cursor > 0 && BoxChar(b.text, b.cursor) == ' ') b.cursor--;
        b.text = WithBox(b.text, b.cursor, ' ');
        PlayTick(true);
        return 0;
    }
    if (char ch = TypedCharacter(b)) {
        // A space typed while fresh gives an empty text, since the lone blank is trimmed. A
        // refusal by the filter leaves text, cursor and fresh as they were.
        std::string candidate = b.fresh ? TrimRight(std::string(1, ch)) : WithBox(b.text, b.cursor, ch);
        if (!Allowed(b, candidate)) {
            PlayUISound();
            return 0;
        }
        if (b.fresh) b.cursor = 0;
        b.fresh = false;
        b.text = candidate;
        // The cursor stays on the last box, so further typing overwrites that character.
        b.cursor = std::min(b.cursor + 1, last);
        PlayTick(true);
        return 0;
    }
    for (int dir : {1, -1}) {
        if (!ActionRepeated(dir == 1 ? gaMenuUp : gaMenuDown)) continue;
        const std::string& set = CharacterSet(b);
        const int32_t n = static_cast<int32_t>(set.size());
        size_t at = set.find(BoxChar(b.text, b.cursor));
        // A character outside the set counts as the blank at the end.
        int32_t place = at == std::string::npos ? n - 1 : static_cast<int32_t>(at);
        for (int32_t step = 1; step <= n; step++) {
            // The second remainder is needed because % keeps the sign: from A (place 0) one step
            // down gives -1, which becomes 36, the blank. Characters the filter refuses are
            // stepped over.
            char ch = set[static_cast<size_t>(((place + dir * step) % n + n) % n)];
            std::string candidate = WithBox(b.text, b.cursor, ch);
            if (!Allowed(b, candidate)) continue;
            // After a full turn the search is back at the box's own character: nothing else is
            // allowed, so the loop ends in the refusal sound.
            if (candidate == b.text) break;
            b.text = candidate;
            b.fresh = false;
            PlayTick(true);
            return 0;
        }
        PlayUISound();
        return 0;
    }
    for (int dir : {-1, 1}) {
        if (!ActionRepeated(dir < 0 ? gaMenuLeft : gaMenuRight)) continue;
        int32_t before = b.cursor;
        b.cursor = std::clamp(b.cursor + dir, 0, last);
        b.fresh = false;
        PlayTick(b.cursor != before);
        return 0;
    }
    if (ActionPressed(gaSelect)) {
        // A blank name is refused. Digits need all six boxes filled: "12 456" is long enough but
        // has a gap.
        bool refused = Trim(b.text).empty() ||
                       (b.kind == nkDigits && (static_cast<int32_t>(b.text.size()) < 6 ||
                                               b.text.find(' ') != std::string::npos));
        if (refused) {
            PlayUISound();
            return 0;
        }
        PlayClick();
        FinishNameBoxes(b);
        return 1;
    }
    if (ActionPressed(gaSpecial)) {
        // Clears the box and steps left, leaving the characters after it in place: "ABC" at box 1
        // becomes "A C" with the cursor on 0.
        std::string candidate = WithBox(b.text, b.cursor, ' ');
        if (!Allowed(b, candidate)) {
            PlayUISound();
            return 0;
        }
        b.text = candidate;
        b.fresh = false;
        b.cursor = std::max(0, b.cursor - 1);
        PlayTick(true);
        return 0;
    }
    if (ActionPressed(gaBack)) {
        // The caller can read b.text after either result; on cancel it holds the text the boxes
        // opened with.
        b.text = b.initialText;
        FinishNameBoxes(b);
        return 2;
    }
    return 0;
}

bool NameBoxesCaret(const tNameBoxes& b) {
    if (!b.open || BoxChar(b.text, b.cursor) != ' ') return false;
    double t = GetSec() - b.lastInputTime;
    // Lit for the first half of each second since the last input: on at 0.3, off at 1.7.
    return t - std::floor(t) < 0.5;
}

void ShowNameBoxes(tNameBoxes& b) {
    if (!b.open || !Screen) return;
    // Pushed before the surface is fetched, so the context is taken with the dimmed page already
    // in place as canvas.
    if (!b.modalPushed) {
        PushModal();
        b.modalPushed = true;
    }
    tDrawContext c;
    Screen->GetSurface(c, dmBlend);
    const tPoint o = ClientOrigin();
    DrawNameBoxes(b, c, o.x, NameBoxesCaret(b), b.text, o.y);
    Screen->MarkForUpload(tRect{36 + o.x, 74 + o.y, 248, 92});
}

void DrawNameBoxes(const tNameBoxes& b, const tDrawContext& c, int32_t originX, bool caret, const std::string& text,
                   int32_t originY) {
    // Centred on 160, 120. ShowNameBoxes marks the same rectangle for upload, so the two must
    // change together.
    const tRect r{36 + originX, 74 + originY, 248, 92};
    DrawMenuPanel(c, r, WindowPanelColour());
    CentredIn(c, MenuFont(), UntaggedText(b.title), GoldColour(), r, r.y + 11);
    // At 15 pixels a box, 12 boxes leave 34 on either side of the panel and 6 leave 79.
    DrawBoxesAt(b, c, r.x + (248 - 15 * NameBoxCount(b)) / 2, r.y + 36, caret, text);
    const std::string word = b.kind == nkDigits ? "DIGIT" : "LETTER";
    const std::string first =
        JoinShownPrompts({"keys>TYPE OR [menu-up]/[menu-down]: " + word, "joy>[menu-up]/[menu-down]: " + word,
                          "[menu-left]/[menu-right]: MOVE"});
    const std::string second =
        JoinShownPrompts({"[select]: ACCEPT", "joy>[special]: CLEAR", "[rub-out]: CLEAR", "[back]: BACK"});
    const tFont& silk = Silk8Font();
    DrawHintTextAcross(c, silk, first, r.x, r.w, r.y + 70 - CapitalTop(silk), PromptColour(), false);
    DrawHintTextAcross(c, silk, second, r.x, r.w, r.y + 81 - CapitalTop(silk), PromptColour(), false);
}

void DrawNameBoxesCentred(const tNameBoxes& b, const tDrawContext& c, const tRect& r, bool caret,
                          const std::string& text) {
    const tFont& font = MenuFont();
    // Draws the row alone in the caller's rectangle: no panel, title or prompts, and no modal
    // page.
    DrawBoxesAt(b, c, r.x + (r.w - 15 * NameBoxCount(b)) / 2, r.y + (r.h - CapitalHeight(font)) / 2, caret, text);
}

// Leaves the text alone and the event queue uncleared; as with CloseYesNo, a second call does
// nothing and windows above must go first.
void CloseNameBoxes(tNameBoxes& b) {
    if (!b.open) return;
    b.open = false;
    SetStandardControls(b.savedStandardControls);
    if (b.modalPushed) {
        PopModal();
        b.modalPushed = false;
    }
}

bool NameBoxesOpen(const tNameBoxes& b) { return b.open; }
