/*
 * Runs a feedback dialog over a captured picture and saves what was entered as a numbered report
 * folder. HandleKeys drives the states: closed, form, region picker and result, with keys taken
 * first and the mouse second. Draw lays the dialog out anew each time, and form clicks are matched
 * against the rectangles it left, so a click needs an earlier Draw. While open, the dialog holds
 * the keyboard, and it gives it back only after closing and once the keys are up, which means
 * HandleKeys must keep being called while closed.
 */
#include "engine/ui/vefeedback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veinifile.h"
#include "engine/core/veplatform.h"
#include "engine/core/veutils.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vemouse.h"
#include "engine/video/vebmp.h"
#include "engine/video/vefont.h"
#include "platform/pc/dos.h"

namespace {

constexpr uint8_t kScanI = 0x17, kScanTab = 0x0F, kScanBackspace = 0x0E;
constexpr uint8_t kScanUp = 0x48, kScanDown = 0x50, kScanLeft = 0x4B, kScanRight = 0x4D;
constexpr double kResultSeconds = 2.5;
// The highest number that still fits the four-digit folder names.
constexpr int32_t kReportFolders = 9999;

// The characters of the keys that type, without and with Shift (US layout), by scan code.
struct tKeyChars {
    uint8_t key;
    char plain, shifted;
};
constexpr tKeyChars kKeyChars[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'}, {0x05, '4', '$'}, {0x06, '5', '%'}, {0x07, '6', '^'},
    {0x08, '7', '&'}, {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'}, {0x0C, '-', '_'}, {0x0D, '=', '+'},
    {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'}, {0x13, 'r', 'R'}, {0x14, 't', 'T'}, {0x15, 'y', 'Y'},
    {0x16, 'u', 'U'}, {0x17, 'i', 'I'}, {0x18, 'o', 'O'}, {0x19, 'p', 'P'}, {0x1A, '[', '{'}, {0x1B, ']', '}'},
    {0x1E, 'a', 'A'}, {0x1F, 's', 'S'}, {0x20, 'd', 'D'}, {0x21, 'f', 'F'}, {0x22, 'g', 'G'}, {0x23, 'h', 'H'},
    {0x24, 'j', 'J'}, {0x25, 'k', 'K'}, {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'}, {0x29, '`', '~'},
    {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'}, {0x2F, 'v', 'V'}, {0x30, 'b', 'B'},
    {0x31, 'n', 'N'}, {0x32, 'm', 'M'}, {0x33, ',', '<'}, {0x34, '.', '>'}, {0x35, '/', '?'}, {0x39, ' ', ' '},
};

// Returns 0 for a key that types nothing, which FormKey takes as "add no character".
char KeyChar(uint8_t key, bool shift) {
    for (const tKeyChars& k : kKeyChars)
        if (k.key == key) return shift ? k.shifted : k.plain;
    return 0;
}

// Folds codes from 128 up onto the lower half, so 0xC8 is handled as 0x48, the up arrow.
uint8_t PlainKey(uint8_t key) { return key >= 128 ? uint8_t(key - 128) : key; }

// The right and bottom edges are outside: x 10 with width 5 takes in 10 to 14.
bool Inside(const tRect& r, int32_t x, int32_t y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

// Measures the text after UntaggedText, the same form in which typed text is drawn, so that carets
// and centring agree with it.
int32_t Width(const tFont& font, const std::string& text) { return TextExtent(&font, UntaggedText(text)).w; }

void Frame(const tDrawContext& c, const tRect& r, RGBA colour) { DrawRectOutline(c, r, colour); }

// A region framed in a colour between black lines just outside and just inside.
void FramedBox(const tDrawContext& c, const tRect& r, RGBA colour) {
    Frame(c, tRect{r.x - 1, r.y - 1, r.w + 2, r.h + 2}, RGBABlack());
    Frame(c, r, colour);
    // The inner line needs a box over 2 pixels each way, or its size would reach zero or less.
    if (r.w > 2 && r.h > 2) Frame(c, tRect{r.x + 1, r.y + 1, r.w - 2, r.h - 2}, RGBABlack());
}

std::string TwoDigits(int v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }

std::string PlatformName() {
    switch (HostState.kind) {
        case hkWindows: return "windows";
        case hkDOSBox:
        case hkDOSBoxX: return "emulated";
        case hkJsDos: return "web";
        default: return "dos";
    }
}

// Each line gets its own ending, so a single empty line still gives a file holding one line break.
std::string FileLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

// Fills error only on failure, and reads the last file error straight after the write that set it.
bool WriteText(const std::string& path, const std::string& text, std::string& error) {
    if (WriteFileCommitted(path, text, false)) return true;
    error = DosErrorReason(LastFileError());
    return false;
}

}  // namespace

// Breaks text at newlines and, given a font and a width, at spaces so that lines fit. Without them
// everything fits and only newlines break. Runs of spaces shrink to one, carriage returns are
// dropped, and at least one line always comes back, so callers may rely on a last line.
std::vector<std::string> WrapTextLines(const std::string& text, const tFont* font, int32_t width) {
    const auto fits = [&](const std::string& s) { return !font || width <= 0 || Width(*font, s) <= width; };
    std::vector<std::string> lines;
    std::string line, word;
    // Moves the pending word into the current line. If it does not fit, the line is pushed and the
    // loop tries the word again on an empty line; only then is it cut.
    const auto addWord = [&]() {
        while (!word.empty()) {
            const std::string joined = line.empty() ? word : line + " " + word;
            if (fits(joined)) {
                line = joined;
                word.clear();
                return;
            }
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
                continue;
            }
            // A word that does not fit by itself is cut at its longest fitting prefix.
            size_t n = 1;
            while (n < word.size() && fits(word.substr(0, n + 1))) n++;
            // At least one character is taken even when it is wider than the line, so the word
            // shrinks on every pass and the loop ends.
            lines.push_back(word.substr(0, n));
            word.erase(0, n);
        }
    };
    for (char ch : text) {
        if (ch == '\r') continue;
        if (ch == '\n') {
            addWord();
            lines.push_back(line);
            line.clear();
            continue;
        }
        if (ch == ' ') {
            addWord();
            continue;
        }
        word += ch;
    }
    addWord();
    // Text ending in a newline gets a last empty line: "ab\n" gives "ab" and "". That is where the
    // form's caret goes after Enter.
    if (!line.empty() || lines.empty() || (!text.empty() && text.back() == '\n')) lines.push_back(line);
    return lines;
}

// Writes the report's files into a folder that must already exist. Exceptions from the writers are
// turned into the error text, so the caller sees one kind of failure.
bool WriteFeedbackReport(const std::string& folder, const tFeedbackReport& r, std::string& error) {
    try {
        {
            tINIWriter ini(folder + "\\REPORT.INI");
            ini.WriteSection("report");
            ini.WriteQuoted("format", "vrel-feedback/1");
            ini.WriteQuoted("id", r.id);
            ini.WriteQuoted("game", r.game);
            ini.WriteQuoted("version", r.version);
            ini.WriteQuoted("platform", r.platform);
            ini.WriteQuoted("machine", r.machine);
            ini.WriteQuoted("time", r.time);
            ini.WriteQuoted("title", r.title);
            ini.WriteBlankLine();
            ini.WriteSection("frame");
            ini.WriteQuoted("file", "FRAME.BMP");
            ini.WriteInt("width", r.picture ? r.picture->width : 0);
            ini.WriteInt("height", r.picture ? r.picture->height : 0);
            // An unmarked region has zero size, and its section is then left out entirely.
            if (r.regionW > 0 && r.regionH > 0) {
                ini.WriteBlankLine();
                ini.WriteSection("region");
                ini.WriteInt("x", r.regionX);
                ini.WriteInt("y", r.regionY);
                ini.WriteInt("w", r.regionW);
                ini.WriteInt("h", r.regionH);
            }
            bool section = false;
            for (const std::string& line : r.context) {
                const size_t eq = line.find('=');
                // A context line without "=" is skipped. The header waits for the first usable
                // line, so no empty section is written.
                if (eq == std::string::npos) continue;
                if (!section) {
                    ini.WriteBlankLine();
                    ini.WriteSection("context");
                    section = true;
                }
                // The split is at the first "=", so "a=b=c" gives the key "a" and the value "b=c".
                ini.WriteQuoted(line.substr(0, eq), line.substr(eq + 1));
            }
            ini.Close();
        }
        // A null font and zero width keep the user's own line breaks and add none.
        if (!WriteText(folder + "\\DESC.TXT", FileLines(WrapTextLines(r.description, nullptr, 0)), error))
            return false;
        if (r.picture) SaveBMP(folder + "\\FRAME.BMP", *r.picture);
        if (!r.log.empty() && !WriteText(folder + "\\LOG.TXT", FileLines(r.log), error)) return false;
    } catch (const Exception& e) {
        error = e.Message();
        return false;
    }
    return true;
}

tFeedback::tFeedback(const std::string& gameName, const std::string& version)
    : gameName_(gameName),
      version_(version),
      text_(MakeRGBA(220, 220, 230)),
      dimText_(MakeRGBA(140, 140, 160)),
      panel_(MakeRGBA(12, 12, 22)),
      frame_(MakeRGBA(90, 90, 130)),
      field_(MakeRGBA(0, 0, 0)),
      accent_(MakeRGBA(255, 190, 150)),
      highlight_(MakeRGBA(255, 230, 60)) {}

// Gives the keyboard back if the object goes away while open or still waiting for keys to be
// released.
tFeedback::~tFeedback() {
    if (IsOpen() || waitingForRelease_) SetKeyboardTaken(savedBlock_);
}

// The picture is taken before the dialog shows, so it does not contain the dialog. Without a hook
// or a picture nothing opens.
void tFeedback::Open() {
    if (IsOpen() || !pictureHook) return;
    std::unique_ptr<tPage> page = pictureHook();
    if (page) OpenWithPicture(std::move(page));
}

// Takes ownership of the page and resets the form. The page itself is altered: every pixel is made
// opaque.
void tFeedback::OpenWithPicture(std::unique_ptr<tPage> page) {
    if (IsOpen() || !page) return;
    picture_ = std::move(page);
    dimmed_ = tPage::CreateSize(picture_->width, picture_->height, false);
    for (int32_t y = 0; y < picture_->height; y++) {
        uint32_t* src = picture_->Row(y);
        uint32_t* dst = dimmed_->Row(y);
        for (int32_t x = 0; x < picture_->width; x++) {
            src[x] |= 0xFF000000u;
            // Halves each colour channel; the mask drops the bit shifted in from the channel
            // above. 0xFF804020 becomes 0xFF402010.
            dst[x] = 0xFF000000u | ((src[x] >> 1) & 0x7F7F7Fu);
        }
    }
    title_.clear();
    description_.clear();
    region_ = {0, 0, 0, 0};
    savedFolder_.clear();
    focus_ = ffTitle;
    laidOut_ = false;
    // While waiting for release the keyboard is still held by this dialog. Reading the state then
    // would save "taken" as the value to restore and never let go, so the earlier saved value is
    // kept.
    if (!waitingForRelease_) savedBlock_ = KeyboardTaken();
    waitingForRelease_ = false;
    SetKeyboardTaken(true);
    DiscardKeyEvents();
    // No clock is passed in here; -1 asks the next HandleKeys to fill in the time.
    lastActivity_ = -1;
    // Treating both buttons as already down keeps one held during opening from counting as a fresh
    // click.
    previousLeft_ = previousRight_ = true;
    mousePresent_ = MouseDetect(picture_->width, picture_->height);
    if (mousePresent_) mousePresent_ = ReadMouse(mouse_);
    previousMouse_ = mouse_;
    state_ = fbForm;
}

// Drops the pictures but leaves the keyboard taken, so the key that closed the dialog does not
// reach whatever else reads keys. HandleKeys returns it later.
void tFeedback::Close() {
    if (!IsOpen()) return;
    state_ = fbClosed;
    waitingForRelease_ = true;
    picture_.reset();
    dimmed_.reset();
}

// Leaves the given state untouched when the read fails, so the last known position stays.
bool tFeedback::ReadMouse(tMouse& m) {
    int32_t x = 0, y = 0;
    uint8_t buttons = 0;
    if (!MouseRead(x, y, buttons)) return false;
    m = {x, y, (buttons & 1) != 0, (buttons & 2) != 0};
    return true;
}

void tFeedback::HandleKeys(double now) {
    if (!IsOpen()) {
        tKeyEvent e;
        if (TakeKeyPress(kScanI, kmAlt, e)) {
            Open();
            return;
        }
        if (waitingForRelease_) {
            bool held = false;
            // One held key from 1 to 127 is enough to keep waiting.
            for (uint8_t k = 1; k < 128 && !held; k++) held = KeyHeld(k);
            if (!held) {
                waitingForRelease_ = false;
                SetKeyboardTaken(savedBlock_);
            }
        }
        return;
    }
    if (lastActivity_ < 0) lastActivity_ = now;
    // A single failed read turns the mouse off until the dialog is opened again.
    if (mousePresent_ && !ReadMouse(mouse_)) mousePresent_ = false;
    tKeyEvent e;
    // The state is tested afresh for each event, since a key may close the dialog or switch to the
    // picker halfway through the queue.
    while (IsOpen() && PeekKeyEvent(e)) {
        SkipKeyEvent();
        const uint8_t key = PlainKey(e.key);
        if (state_ == fbForm) {
            FormKey(key, e.modifiers, e.repeat, now);
        } else if (state_ == fbPicker) {
            PickerKey(key, e.modifiers, e.repeat);
        } else if (state_ == fbResult && !e.repeat && (key == kKeyEsc || key == kKeyEnter || key == kKeySpace)) {
            Close();
        }
    }
    if (state_ == fbForm) {
        FormMouse(now);
    } else if (state_ == fbPicker) {
        PickerMouse();
    } else if (state_ == fbResult) {
        ResultMouse(now);
    }
    // Saved last, so that presses and releases are seen as changes between two calls. Updating
    // earlier would hide them from the mouse handlers.
    previousLeft_ = mouse_.left;
    previousRight_ = mouse_.right;
    previousMouse_ = mouse_;
}

void tFeedback::FormKey(uint8_t key, uint8_t modifiers, bool repeat, double now) {
    // Holding these keys must not close, cycle or press again and again; repeats of typing keys
    // and Backspace still pass.
    if (repeat && (key == kKeyEsc || key == kScanTab || key == kKeyEnter)) return;
    const bool shift = (modifiers & kmShift) != 0, ctrl = (modifiers & kmCtrl) != 0, alt = (modifiers & kmAlt) != 0;
    lastActivity_ = now;
    if (key == kKeyEsc) {
        Close();
        return;
    }
    if (key == kScanTab) {
        // Focus runs over five items. Adding 4 is one step back without going negative: 0 becomes
        // 4, and 3 becomes 2.
        focus_ = shift ? uint8_t((focus_ + 4) % 5) : uint8_t((focus_ + 1) % 5);
        return;
    }
    // Tested before plain Enter, so that it sends from every field, the description included,
    // instead of adding a newline there.
    if (key == kKeyEnter && ctrl) {
        Press(ffSend);
        return;
    }
    if (key == kKeyEnter) {
        if (focus_ == ffTitle) {
            focus_ = ffDescription;
        } else if (focus_ == ffDescription) {
            if (description_.size() < size_t(kFeedbackDescriptionLimit)) description_ += '\n';
        } else {
            Press(focus_);
        }
        return;
    }
    if (focus_ == ffTitle || focus_ == ffDescription) {
        if (ctrl || alt) return;
        std::string& text = focus_ == ffTitle ? title_ : description_;
        const size_t limit = focus_ == ffTitle ? kFeedbackTitleLimit : kFeedbackDescriptionLimit;
        if (key == kScanBackspace) {
            if (!text.empty()) text.pop_back();
            return;
        }
        const char ch = KeyChar(key, shift);
        if (ch && text.size() < limit) text += ch;
        return;
    }
    // Reached only when a button has the focus; in the text fields the space was typed above.
    if (key == kKeySpace && !repeat) Press(focus_);
}

// Carries out a button for both keyboard and mouse. The text fields' numbers match nothing and do
// nothing.
void tFeedback::Press(uint8_t button) {
    if (button == ffRegion) {
        OpenPicker();
    } else if (button == ffSend) {
        SaveFeedback();
        // The result is shown whether or not saving worked; DrawResult tells the two apart by
        // savedFolder_.
        state_ = fbResult;
        // The countdown starts at the next ResultMouse call, so time spent writing the files is
        // not taken from the notice.
        resultSince_ = -1;
        // Keys pressed while the files were written would otherwise dismiss the notice unseen.
        DiscardKeyEvents();
    } else if (button == ffCancel) {
        Close();
    }
}

void tFeedback::OpenPicker() {
    state_ = fbPicker;
    // Clearing the corner also makes the release of the click that opened the picker harmless, as
    // PickerMouse ends a drag only with a corner set.
    cornerSet_ = false;
    if (mousePresent_) {
        cursorX_ = mouse_.x;
        cursorY_ = mouse_.y;
    } else {
        cursorX_ = picture_->width / 2;
        cursorY_ = picture_->height / 2;
    }
}

// Returns to the form, storing the region when asked to and a corner was set. A cancelled or too
// small pick keeps the earlier region.
void tFeedback::FinishPicker(bool apply) {
    if (apply && cornerSet_) {
        int32_t x0 = std::min(cornerX_, cursorX_), x1 = std::max(cornerX_, cursorX_);
        int32_t y0 = std::min(cornerY_, cursorY_), y1 = std::max(cornerY_, cursorY_);
        x0 = std::max(0, x0);
        y0 = std::max(0, y0);
        x1 = std::min(picture_->width - 1, x1);
        y1 = std::min(picture_->height - 1, y1);
        // Both corners are included, hence the + 1: corners at 50, 40 and 10, 20 give a region at
        // 10, 20 of 41 by 21.
        const int32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
        // A click without a drag gives 1 by 1 and is ignored.
        if (w >= 2 && h >= 2) region_ = {x0, y0, w, h};
    }
    cornerSet_ = false;
    state_ = fbForm;
    focus_ = ffSend;
    DiscardKeyEvents();
}

void tFeedback::PickerKey(uint8_t key, uint8_t modifiers, bool repeat) {
    // Shift moves eight pixels at a time.
    const int32_t step = (modifiers & kmShift) ? 8 : 1;
    int32_t dx = 0, dy = 0;
    if (key == kScanLeft) dx = -step;
    if (key == kScanRight) dx = step;
    if (key == kScanUp) dy = -step;
    if (key == kScanDown) dy = step;
    if (dx || dy) {
        cursorX_ = std::clamp(cursorX_ + dx, 0, picture_->width - 1);
        cursorY_ = std::clamp(cursorY_ + dy, 0, picture_->height - 1);
        return;
    }
    // The first press sets a corner and the second finishes. Repeats are ignored, or holding the
    // key would do both at once.
    if ((key == kKeyEnter || key == kKeySpace) && !repeat) {
        if (!cornerSet_) {
            cornerSet_ = true;
            cornerX_ = cursorX_;
            cornerY_ = cursorY_;
        } else {
            FinishPicker(true);
        }
        return;
    }
    if (key == kKeyEsc) FinishPicker(false);
}

void tFeedback::FormMouse(double now) {
    // Acts only on the moment of the press, and only after Draw has set the rectangles.
    if (!mousePresent_ || !(mouse_.left && !previousLeft_) || !laidOut_) return;
    // The layout is in screen pixels; the mouse is in picture pixels laid at the screen rect.
    const int32_t x = mouse_.x + screenRect_.x, y = mouse_.y + screenRect_.y;
    lastActivity_ = now;
    if (Inside(titleField_, x, y)) {
        focus_ = ffTitle;
    } else if (Inside(descriptionBox_, x, y)) {
        focus_ = ffDescription;
    } else if (Inside(regionButton_, x, y) || Inside(regionBox_, x, y)) {
        OpenPicker();
    } else if (Inside(sendButton_, x, y)) {
        Press(ffSend);
    } else if (Inside(cancelButton_, x, y)) {
        Press(ffCancel);
    }
}

void tFeedback::PickerMouse() {
    if (!mousePresent_) return;
    if (mouse_.right && !previousRight_) {
        FinishPicker(false);
        return;
    }
    const bool moved = mouse_.x != previousMouse_.x || mouse_.y != previousMouse_.y;
    // A mouse at rest leaves the cursor alone, so it does not undo moves made with the arrow keys.
    if (moved || mouse_.left) {
        cursorX_ = std::clamp(mouse_.x, 0, picture_->width - 1);
        cursorY_ = std::clamp(mouse_.y, 0, picture_->height - 1);
    }
    // A press starts the box anew, replacing a corner set from the keyboard; the release ends the
    // drag.
    if (mouse_.left && !previousLeft_) {
        cornerSet_ = true;
        cornerX_ = cursorX_;
        cornerY_ = cursorY_;
    } else if (!mouse_.left && previousLeft_ && cornerSet_) {
        FinishPicker(true);
    }
}

void tFeedback::ResultMouse(double now) {
    // The first call only notes the time, so a click in that same call does not close the notice.
    if (resultSince_ < 0) {
        resultSince_ = now;
        return;
    }
    if (now - resultSince_ >= kResultSeconds || (mousePresent_ && mouse_.left && !previousLeft_)) Close();
}

// Writes the report into the first free numbered folder and returns whether everything was
// written. savedFolder_ is cleared at the start and set only at full success, which the result
// screen depends on.
bool tFeedback::SaveFeedback() {
    savedFolder_.clear();
    if (!picture_) return false;
    const std::string base = baseFolder.empty() ? "FEEDBACK" : baseFolder + "\\FEEDBACK";
    std::string name, folder;
    // The loop stops once a folder is chosen. Numbers freed by deleted reports are used again, as
    // the search starts at 1 each time.
    for (int32_t n = 1; n <= kReportFolders && folder.empty(); n++) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", n);
        if (!PathExists(base + "\\" + digits)) {
            name = std::string("FEEDBACK\\") + digits;
            folder = base + "\\" + digits;
        }
    }
    if (folder.empty()) {
        Warn("feedback: the outbox is full");
        return false;
    }
    if (!ForceFolder(folder)) {
        Warn("feedback: could not make " + folder + ": " + DosErrorReason(LastFileError()));
        return false;
    }
    tFeedbackReport r;
    const pc::DosDate d = pc::GetDosDate();
    const pc::DosTime t = pc::GetDosTime();
    char stamp[8];
    // The low 24 bits of the time stamp counter as six hex digits, which help tell apart reports
    // made in the same second.
    std::snprintf(stamp, sizeof stamp, "%06x", static_cast<unsigned>(ReadTSC() & 0xFFFFFFu));
    r.id = std::to_string(d.year) + TwoDigits(d.month) + TwoDigits(d.day) + "-" + TwoDigits(t.hour) +
           TwoDigits(t.minute) + TwoDigits(t.second) + "-" + stamp;
    // Cut out of the id so that both carry the same moment. Position 8 holds the dash, so the hour
    // starts at 9; this counts on a four-digit year.
    r.time = r.id.substr(0, 4) + "-" + r.id.substr(4, 2) + "-" + r.id.substr(6, 2) + " " + r.id.substr(9, 2) + ":" +
             r.id.substr(11, 2) + ":" + r.id.substr(13, 2);
    r.game = gameName_;
    r.version = version_;
    r.platform = PlatformName();
    r.machine = PlatformText();
    r.title = title_;
    r.description = description_;
    r.regionX = region_.x;
    r.regionY = region_.y;
    r.regionW = region_.w;
    r.regionH = region_.h;
    r.picture = picture_.get();
    if (contextHook) contextHook(r.context);
    const uint32_t lines = LogLineCount();
    // Starts at the oldest line the ring still holds. With a ring of 100 and 250 lines logged, it
    // reads 150 to 249.
    for (uint32_t i = lines > kLogRingLines ? lines - kLogRingLines : 0; i < lines; i++) r.log.push_back(LogRingText(i));
    std::string error;
    if (!WriteFeedbackReport(folder, r, error)) {
        Warn("feedback: could not write " + folder + ": " + error);
        return false;
    }
    savedFolder_ = folder;
    Info("feedback: saved " + folder);
    // The notice names the report inside its base folder, not where that folder is here.
    if (noticeHook) noticeHook("VRELFB1", name);
    return true;
}

// ---- drawing ----

void tFeedback::Layout(const tRect& rect, const tFont& font) {
    screenRect_ = rect;
    lineHeight_ = std::max(1, font.lineHeight);
    int32_t tallest = 0;
    for (int ch = 32; ch <= 126; ch++) {
        const tGlyph& g = font.glyphs[size_t(ch)];
        tallest = std::max(tallest, g.yOffset + g.rect.h);
    }
    // Row height follows the tallest printable glyph as well as the line height, so glyphs
    // reaching below the line still fit.
    const int32_t H = lineHeight_, R = std::max(H, tallest) + 4;
    rowHeight_ = R;
    const int32_t buttonW = Width(font, "CANCEL") + 10;
    int32_t w = std::max(300, 2 * buttonW + 26 + Width(font, "Tab moves  Ctrl+Enter sends"));
    w = std::max(w, Width(font, "SEND FEEDBACK  Alt+I opens this anywhere") + 10);
    // The cap comes last, so on a narrow screen it wins over the text widths and the minimum of
    // 300: a width of 320 gives at most 310.
    w = std::min(w, rect.w - 10);
    // Must agree with the rows below. With H 10 and R 14 it is 180: the region box ends at 149 and
    // the bottom buttons start at 159.
    const int32_t h = 6 * R + 5 * H + 46;
    // A dialog taller than the screen starts at its top edge instead of above it.
    dialogRect_ = {rect.x + (rect.w - w) / 2, rect.y + std::max(0, (rect.h - h) / 2), w, h};
    const int32_t left = dialogRect_.x + 5, inner = w - 10, top = dialogRect_.y;
    titleField_ = {left, top + 2 * R + 1, inner, R};
    // Room for five lines spaced H + 2 apart from an offset of 4: with H 10, 4 + 5 * 12 = 64, the
    // same as 5 * H + 14.
    descriptionBox_ = {left, top + 4 * R + 1, inner, 5 * H + 14};
    const int32_t below = descriptionBox_.y + descriptionBox_.h + 4;
    regionButton_ = {left, below, buttonW, R + 2};
    regionBox_ = {left + buttonW + 6, below, inner - buttonW - 6, R + 10};
    const int32_t bottom = dialogRect_.y + h - 5 - (R + 2);
    cancelButton_ = {dialogRect_.x + w - 5 - buttonW, bottom, buttonW, R + 2};
    sendButton_ = {cancelButton_.x - 6 - buttonW, bottom, buttonW, R + 2};
    laidOut_ = true;
}

// Layout runs before anything else since every drawing step and the next click use its rectangles.
// The picker returns early because it draws its own cross in place of the pointer.
void tFeedback::Draw(const tDrawContext& c, const tRect& rect, const tFont& font, double now) {
    if (!IsOpen() || !picture_) return;
    Layout(rect, font);
    if (state_ == fbPicker) {
        DrawPicker(c, rect, font);
        return;
    }
    DrawPageAt(c, *dimmed_, tPoint{rect.x, rect.y});
    if (region_.w > 0 && region_.h > 0)
        FramedBox(c, tRect{rect.x + region_.x, rect.y + region_.y, region_.w, region_.h}, highlight_);
    if (state_ == fbResult) {
        DrawResult(c, font);
    } else {
        DrawForm(c, font, now);
    }
    DrawPointer(c, rect);
}

void tFeedback::DrawForm(const tDrawContext& c, const tFont& font, double now) {
    const int32_t H = lineHeight_;
    const tRect& d = dialogRect_;
    FillRect(c, d, panel_);
    Frame(c, d, frame_);
    DrawText(c, font, accent_, "SEND FEEDBACK", d.x + 5, d.y + 5);
    const std::string hint = "Alt+I opens this anywhere";
    DrawText(c, font, dimText_, hint, d.x + d.w - 5 - Width(font, hint), d.y + 5);
    DrawText(c, font, dimText_, "Title", titleField_.x, titleField_.y - (H + 2));
    DrawText(c, font, dimText_, "What happened? What did you expect?", descriptionBox_.x, descriptionBox_.y - (H + 2));
    const auto box = [&](const tRect& r, uint8_t item) {
        FillRect(c, r, field_);
        Frame(c, r, focus_ == item ? accent_ : frame_);
    };
    box(titleField_, ffTitle);
    box(descriptionBox_, ffDescription);
    // The blink counts from the last activity, so the caret is visible right after a key.
    const bool caret = now - lastActivity_ - std::floor(now - lastActivity_) < 0.5;
    // The title shows its tail when it is too wide.
    std::string shown = title_;
    while (!shown.empty() && Width(font, shown) > titleField_.w - 8) shown.erase(0, 1);
    const int32_t ty = titleField_.y + (titleField_.h - H) / 2;
    DrawText(c, font, text_, UntaggedText(shown), titleField_.x + 4, ty);
    if (focus_ == ffTitle && caret) FillRect(c, tRect{titleField_.x + 4 + Width(font, shown) + 1, ty + H - 1, 4, 1}, text_);
    std::vector<std::string> lines = WrapTextLines(description_, &font, descriptionBox_.w - 10);
    // Only the last five lines fit the box, and they include the end of the text, where typing
    // happens.
    if (lines.size() > 5) lines.erase(lines.begin(), lines.end() - 5);
    for (size_t i = 0; i < lines.size(); i++)
        DrawText(c, font, text_, UntaggedText(lines[i]), descriptionBox_.x + 5, descriptionBox_.y + 4 + int32_t(i) * (H + 2));
    if (focus_ == ffDescription && caret) {
        const size_t last = lines.empty() ? 0 : lines.size() - 1;
        const int32_t x = descriptionBox_.x + 5 + (lines.empty() ? 0 : Width(font, lines[last])) + 1;
        FillRect(c, tRect{x, descriptionBox_.y + 4 + int32_t(last) * (H + 2) + H - 1, 4, 1}, text_);
    }
    const auto button = [&](const tRect& r, uint8_t item, const std::string& caption) {
        box(r, item);
        DrawText(c, font, text_, caption, r.x + (r.w - Width(font, caption)) / 2, r.y + (r.h - H) / 2);
    };
    button(regionButton_, ffRegion, "REGION");
    button(sendButton_, ffSend, "SEND");
    button(cancelButton_, ffCancel, "CANCEL");
    if (region_.w <= 0 || region_.h <= 0) {
        DrawText(c, font, dimText_, "Mark the part that matters", regionBox_.x + 4, regionBox_.y + (regionBox_.h - H) / 2);
    } else {
        // The marked part, scaled to the box's height and at most twice that wide.
        const int32_t bh = regionBox_.h, bw = 2 * regionBox_.h;
        // The smaller ratio keeps the proportions. For a box 24 high, a region of 96 by 48 gives
        // 0.5 and a preview of 48 by 24; a tiny region is enlarged.
        const double scale = std::min(double(bh) / region_.h, double(bw) / region_.w);
        const int32_t w = std::max(1, int32_t(region_.w * scale)), h = std::max(1, int32_t(region_.h * scale));
        const int32_t ox = regionBox_.x + 1, oy = regionBox_.y + (bh - h) / 2;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                // Picks one source pixel per preview pixel. As x stays below w, the result stays
                // inside the region: x 47 of 48 over 96 columns reads column 94.
                const int32_t sx = region_.x + x * region_.w / w, sy = region_.y + y * region_.h / h;
                FillRect(c, tRect{ox + x, oy + y, 1, 1}, RGBAFromLongWord(picture_->Row(sy)[sx]));
            }
        Frame(c, tRect{ox - 1, oy - 1, w + 2, h + 2}, highlight_);
        DrawText(c, font, text_, std::to_string(region_.w) + "x" + std::to_string(region_.h), ox + w + 6,
                 regionBox_.y + (bh - H) / 2);
    }
    DrawText(c, font, dimText_, "Tab moves  Ctrl+Enter sends", d.x + 5, sendButton_.y + (sendButton_.h - H) / 2);
}

void tFeedback::DrawPicker(const tDrawContext& c, const tRect& rect, const tFont& font) {
    const int32_t H = lineHeight_;
    DrawPageAt(c, *picture_, tPoint{rect.x, rect.y});
    std::string hint;
    // With a corner set and the button up, the box is being made by keyboard, so the hint tells
    // how to finish it that way.
    if (cornerSet_ && !mouse_.left)
        hint = "Arrows to the other corner, then Enter";
    else if (mousePresent_)
        hint = "Drag a box, or arrows to a corner and Enter.  Esc: back";
    else
        hint = "Arrows to a corner, then Enter.  Shift is faster";
    FillRect(c, tRect{rect.x, rect.y, rect.w, H + 6}, panel_);
    DrawText(c, font, text_, hint, rect.x + (rect.w - Width(font, hint)) / 2, rect.y + 3);
    if (cornerSet_) {
        const int32_t x0 = std::min(cornerX_, cursorX_), y0 = std::min(cornerY_, cursorY_);
        // The + 1 matches FinishPicker, so the box shown is the region that will be kept.
        FramedBox(c, tRect{rect.x + x0, rect.y + y0, std::abs(cursorX_ - cornerX_) + 1, std::abs(cursorY_ - cornerY_) + 1},
                  highlight_);
    } else if (region_.w > 0 && region_.h > 0) {
        // Until a new corner is set, the earlier region is shown in the duller colour.
        FramedBox(c, tRect{rect.x + region_.x, rect.y + region_.y, region_.w, region_.h}, frame_);
    }
    const int32_t cx = rect.x + cursorX_, cy = rect.y + cursorY_;
    // A black cross of 13 pixels each way, then four bright arms of 4. The middle 5 pixels stay
    // black, and the cross shows on light and dark pictures alike.
    FillRect(c, tRect{cx - 6, cy, 13, 1}, RGBABlack());
    FillRect(c, tRect{cx, cy - 6, 1, 13}, RGBABlack());
    FillRect(c, tRect{cx - 6, cy, 4, 1}, highlight_);
    FillRect(c, tRect{cx + 3, cy, 4, 1}, highlight_);
    FillRect(c, tRect{cx, cy - 6, 1, 4}, highlight_);
    FillRect(c, tRect{cx, cy + 3, 1, 4}, highlight_);
}

void tFeedback::DrawResult(const tDrawContext& c, const tFont& font) {
    const int32_t H = lineHeight_;
    const tRect band{dialogRect_.x, dialogRect_.y + dialogRect_.h / 3, dialogRect_.w, 3 * H + 22};
    FillRect(c, band, panel_);
    Frame(c, band, frame_);
    // An empty folder name is the only sign of a failed save.
    const bool saved = !savedFolder_.empty();
    const std::string head = saved ? "THANK YOU" : "NOT SAVED";
    const std::string line = saved ? "Saved in " + savedFolder_ : "The feedback could not be written (see the log)";
    DrawText(c, font, saved ? accent_ : highlight_, head, band.x + (band.w - Width(font, head)) / 2, band.y + 8);
    DrawText(c, font, text_, UntaggedText(line), band.x + (band.w - Width(font, line)) / 2, band.y + 14 + H);
}

void tFeedback::DrawPointer(const tDrawContext& c, const tRect& rect) {
    if (!mousePresent_) return;
    const int32_t x = rect.x + mouse_.x, y = rect.y + mouse_.y;
    for (int32_t i = 0; i < 8; i++) {
        // Each row is black from x and i + 2 wide, with i white pixels inside it. Row 3 is black,
        // three white, black, which leaves a dark outline on both slanted and straight sides.
        FillRect(c, tRect{x, y + i, i + 2, 1}, RGBABlack());
        if (i > 0) FillRect(c, tRect{x + 1, y + i, i, 1}, RGBAWhite());
    }
}
