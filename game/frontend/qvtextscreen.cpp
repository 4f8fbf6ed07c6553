/*
 * Turns text files into a flat list of display rows and shows a scrolling window of them on a
 * shared board. Reading wraps, escapes and tags each row first, then half-size pictures are
 * attached and the scroll range is set from the finished row count. Each frame Input moves the
 * first visible row, and Draw paints from that row and remembers which one it painted. ScrollCache
 * uses that remembered row to shift the cached pixels, so it has to run before the Draw that
 * overwrites it.
 */
#include "game/frontend/qvtextscreen.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/ui/vekeyqueue.h"
#include "game/ui/qvmenulayer.h"
#include "engine/video/vefont.h"
#include "engine/video/vep37.h"
#include "engine/video/vescreen.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvmenuboard.h"
#include "game/ui/qvpaneltext.h"

namespace {

// Rows of the changes style are drawn 12 pixels further right to make room for the dash, so they
// wrap at a smaller width.
constexpr int32_t kChangesWrap = 278, kPlainWrap = 288;
constexpr int32_t kPictureHeight = 68;
// Ten pixels below the board's rectangle, which ends at 30 + 185 = 215.
constexpr int32_t kPromptY = 225;
// The least time in seconds between two scroll ticks.
constexpr double kTickGap = 0.06;

// The page's text: the network screens' panel style, with its own font, rows of "Ag" and 3
// pixels, and the page's colours.
tPanelTextStyle PageStyle(const tFont& font) {
    tPanelTextStyle s = NetworkTextStyle();
    s.font = &font;
    s.rowGap = 3;
    s.minRowHeight = 1;
    s.text = MakeRGBA(235, 235, 245);
    s.dim = MakeRGBA(184, 184, 204);
    s.heading = MakeRGBA(255, 220, 90);
    return s;
}

// Made at the first drawing and reused by later pages; Draw sets its rectangle and inner look each
// time.
std::unique_ptr<tMenuBoard> gBoard;

// The look counts only when the board is made; later calls get the existing board whatever they
// pass.
tMenuBoard& Board(uint8_t look) {
    if (!gBoard) gBoard = std::make_unique<tMenuBoard>(look);
    return *gBoard;
}

int32_t Width(const tFont& font, const std::string& text) { return TextExtent(&font, text).w; }

// An existing but empty file gives no lines with found true, which lets the callers tell it from a
// missing one. Blank lines inside the text are kept, but a final line break adds no extra line:
// "a\n\nb\n" gives "a", "" and "b".
tStrings FileLines(const std::string& file, bool& found) {
    std::string text;
    found = ReadTextFileIfExists(file, text);
    tStrings lines;
    if (!found) return lines;
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (end == std::string::npos) {
            if (!line.empty()) lines.push_back(line);
            break;
        }
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

// The rows a picture reserves.
int32_t PictureRows(int32_t rowHeight) { return 1 + kPictureHeight / rowHeight; }

}  // namespace

// Each part is a digit in base 10000, so numbers compare part by part: 1.10.0 becomes 100100000
// and ranks above 1.9.0, which is 100090000. The limit of four digits keeps a part from spilling
// into the one before it.
int64_t VersionNumber(const std::string& text) {
    std::string blanked = text;
    std::replace(blanked.begin(), blanked.end(), '.', ' ');
    tStrings words = SplitWords(blanked);
    if (words.size() != 3) return -1;
    int64_t n = 0;
    for (const std::string& w : words) {
        if (w.empty() || w.size() > 4 || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return -1;
        n = n * 10000 + std::stoll(w);
    }
    return n;
}

// Escaping comes after the upper-casing and adds characters, so "a<b" becomes "A\<B". Text must
// pass through here once only, or its backslashes are doubled.
std::string PageText(const std::string& text) {
    std::string out;
    for (char c : UpperCase(text)) {
        if (c == '<' || c == '>' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Text that fits comes back as a single row, so an empty text still gives one empty row; plain
// pages rely on this to keep their blank lines.
tStrings WrapPageText(const tFont& font, const std::string& text, int32_t width) {
    tStrings rows;
    std::string rest = text;
    while (true) {
        if (Width(font, rest) <= width) {
            rows.push_back(rest);
            return rows;
        }
        // A cut never splits an escape pair: a length is usable when its last character is not
        // the backslash that escapes the next one.
        std::vector<bool> escapeOpen(rest.size() + 1, false);
        // An entry is true when the prefix of that length ends in a backslash still waiting for
        // its partner. In "A\<B" only length 2 is marked; skipping the partner keeps an escaped
        // backslash from opening a new pair.
        for (size_t i = 0; i < rest.size(); i++)
            if (rest[i] == '\\') {
                escapeOpen[i + 1] = true;
                i++;
            }
        size_t best = 0, longest = 0;
        for (size_t len = 2; len <= rest.size(); len++) {
            if (escapeOpen[len]) continue;
            if (Width(font, rest.substr(0, len)) > width) break;
            longest = len;
            // A length ends a word when its last character or the one after it is a space; the
            // longest such length that fits wins.
            if (rest[len - 1] == ' ' || (len < rest.size() && rest[len] == ' ')) best = len;
        }
        // Prefer a word end, then the longest piece that fits, then a single character or escape
        // pair even if too wide. At least one character goes each time, so the loop ends.
        size_t cut = best > 0 ? best : longest > 0 ? longest : (escapeOpen[1] ? 2 : 1);
        cut = std::min(cut, rest.size());
        rows.push_back(Trim(rest.substr(0, cut)));
        rest = Trim(rest.substr(cut));
        if (rest.empty()) return rows;
    }
}

// After the second row the speed climbs from 8 to 30 rows a second over 1.2 seconds, then stays
// there. Both formulas give 22.8 at the join, so the count never jumps back. A hold of 0.95 s
// gives d = 0.6, 4.8 + 3.3 = 8.1, and so 10 rows in total.
int32_t HeldScrollRows(double t) {
    if (t < 0.35) return 1;
    double d = t - 0.35;
    if (d < 1.2) return 2 + static_cast<int32_t>(std::trunc(8 * d + 22 * d * d / 2.4));
    return 2 + static_cast<int32_t>(std::trunc(22.8 + 30 * (d - 1.2)));
}

// ---- making a page ----

tTextPage::tTextPage() { Setup(); }

tTextPage::tTextPage(const tStrings& files, bool changesStyle) : tTextPage() {
    // Must be set before reading, because AddWrapped picks the wrap width by it.
    bullets_ = changesStyle;
    if (changesStyle) {
        if (!files.empty()) ReadChanges(files[0], nullptr, "", true);
    } else {
        for (const std::string& f : files) ReadPlain(f);
    }
    LoadPictures();
    ResetScroll();
}

std::unique_ptr<tTextPage> tTextPage::CreateChanges(const std::string& file, const std::string& currentVersion,
                                                    const std::string& seenVersion) {
    // The default constructor is private, so std::make_unique could not call it.
    std::unique_ptr<tTextPage> page(new tTextPage());
    page->bullets_ = true;
    page->continueFlag_ = true;
    page->ReadChanges(file, &currentVersion, seenVersion, false);
    page->LoadPictures();
    page->ResetScroll();
    return page;
}

tTextPage::~tTextPage() = default;

void tTextPage::Setup() {
    font_ = &SmallFaceFont();
    tPanelTextLayout layout = PanelTextLayout(PageStyle(*font_), rect_);
    rowHeight_ = layout.rowHeight;
    visibleRows_ = std::max(1, layout.rows);
    // Rows are drawn exactly rowHeight_ apart, so a glyph with its offset and one pixel of shadow
    // must not reach into the next row.
    for (const tGlyph& g : font_->glyphs) {
        if (g.rect.w <= 0 || g.rect.h <= 0) continue;
        Assert(g.yOffset >= 0 && g.rect.h + 1 + g.yOffset <= rowHeight_,
               "text glyph and shadow must fit their scroll row");
    }
}

void tTextPage::AddWrapped(const std::string& text, bool heading) {
    int32_t width = bullets_ ? kChangesWrap : kPlainWrap;
    tStrings rows = WrapPageText(*font_, text, width);
    for (size_t i = 0; i < rows.size(); i++) {
        tTextLine l;
        l.text = rows[i];
        l.heading = heading ? 1 : 0;
        // Marks the rows after the first, so that Draw puts a dash only at the start of an entry.
        l.continuation = i > 0 ? 1 : 0;
        lines_.push_back(std::move(l));
    }
}

void tTextPage::ReadPlain(const std::string& file) {
    // One blank row separates this file from what was read before it.
    if (!lines_.empty()) lines_.emplace_back();
    bool found = false;
    tStrings source = FileLines(file, found);
    if (!found) {
        AddWrapped("MISSING " + PageText(file), false);
        return;
    }
    for (const std::string& raw : source) {
        std::string line = Trim(raw);
        // A line starting with "#" becomes a heading of one row, without wrapping.
        if (!line.empty() && line[0] == '#') {
            tTextLine l;
            l.text = PageText(Trim(line.substr(1)));
            l.heading = 1;
            lines_.push_back(std::move(l));
        } else {
            AddWrapped(PageText(line), false);
        }
    }
}

// Without a current version every section is shown, as is text before the first version heading.
// With one, nothing shows until a heading lies above the seen version and not above the current
// one: seen 1.1.0 and current 1.3.0 show 1.2.0 and 1.3.0.
void tTextPage::ReadChanges(const std::string& file, const std::string* current, const std::string& seen,
                            bool keepMinor) {
    bool found = false;
    tStrings source = FileLines(file, found);
    if (!found) {
        AddWrapped("MISSING " + PageText(file), false);
        return;
    }
    int64_t upper = 0, lower = 0;
    bool showing = true;
    if (current) {
        upper = VersionNumber(*current);
        lower = VersionNumber(seen);
        // An unreadable seen version leaves only the current version's section in range.
        if (lower < 0) lower = upper - 1;
        showing = false;
    }
    bool skipping = false;
    for (const std::string& raw : source) {
        std::string line = Trim(raw);
        if (line.empty()) continue;
        bool version = line.size() >= 2 && (line[0] == 'v' || line[0] == 'V') && line[1] >= '0' && line[1] <= '9';
        if (version) {
            std::string text = line.substr(1);
            if (current) {
                int64_t n = VersionNumber(text);
                showing = upper >= n && n > lower;
            }
            // Only a version heading ends a skipped minor part; section titles, entries and
            // pictures before it are left out with it.
            skipping = false;
            if (showing) {
                if (!lines_.empty()) lines_.emplace_back();
                tTextLine l;
                l.text = "VERSION " + PageText(text);
                l.heading = 1;
                lines_.push_back(std::move(l));
            }
            continue;
        }
        if (!showing || skipping) continue;
        if (!keepMinor && line[0] != '-' && line[0] != '@' && StartsWith(UpperCase(line), "MINOR")) {
            skipping = true;
            continue;
        }
        if (line[0] == '-') {
            AddWrapped(PageText(Trim(line.substr(1))), false);
        } else if (line[0] == '@') {
            std::string name = Trim(line.substr(1));
            // A picture takes several rows that each know their index, so it can scroll in and out
            // row by row. With rows of 12 pixels it reserves 1 + 68 / 12 = 6 rows.
            for (int32_t r = 0; r < PictureRows(rowHeight_); r++) {
                tTextLine l;
                l.pictureName = name;
                l.pictureRow = r;
                lines_.push_back(std::move(l));
            }
        } else {
            if (line.back() == ':') line.pop_back();
            tTextLine l;
            l.text = PageText(line);
            l.section = 1;
            lines_.push_back(std::move(l));
        }
    }
}

// The rows of a picture lie next to each other in order, so each later row copies the pointer from
// the row above. When the file is missing the pointer stays null and the reserved rows stay blank.
void tTextPage::LoadPictures() {
    for (size_t i = 0; i < lines_.size(); i++) {
        tTextLine& l = lines_[i];
        if (l.pictureName.empty()) continue;
        if (l.pictureRow > 0 && i > 0) {
            l.picture = lines_[i - 1].picture;
            continue;
        }
        std::string path = ResPath("previews\\" + l.pictureName + ".p37");
        if (!FileExists(path)) continue;
        std::unique_ptr<tPage> full = LoadP37File(path);
        // Only the half-size copy is kept; the full picture is freed at the end of this pass.
        l.ownedPicture = full->HalfSize();
        l.picture = l.ownedPicture.get();
    }
}

void tTextPage::ResetScroll() {
    // Zero when all lines fit, which pins the page to its first row.
    largestFirstRow_ = std::max(0, static_cast<int32_t>(lines_.size()) - visibleRows_);
    firstRow_ = 0;
    // -1 means not drawn yet, which makes ScrollCache refuse until Draw has run.
    drawnFirstRow_ = -1;
    heldUp_ = {};
    heldDown_ = {};
    ClearKeyEvents();
}

// ---- input ----

int32_t tTextPage::HeldSteps(tHeld& h, int action, double now) {
    if (!AxisPastRest(action)) {
        h.held = false;
        return 0;
    }
    if (!h.held) {
        h = {true, now, 1};
        return 1;
    }
    // Returns only the rows newly due: the total for the hold's length less those already given. A
    // late frame therefore catches up, and the speed doesn't depend on the frame rate.
    int32_t steps = std::max(0, HeldScrollRows(now - h.start) - h.steps);
    h.steps += steps;
    return steps;
}

// Page and end jumps apply at once while the queue is read; single steps are counted and applied
// afterwards. Closing returns immediately and skips the rest.
bool tTextPage::Input() {
    double now = GetSec();
    int32_t upPresses = 0, downPresses = 0;
    int32_t before = firstRow_;
    bool moved = false;
    while (PollInput()) {
        if (ActionPressed(gaBack)) return false;
        if (continueFlag_ && ActionPressed(gaSelect)) return false;
        if (ActionPressed(gaMenuUp)) upPresses++;
        else if (ActionPressed(gaMenuDown)) downPresses++;
        else if (ActionPressed(gaPageUp) || ActionRepeated(gaPageUp)) {
            firstRow_ = std::max(0, firstRow_ - visibleRows_);
            moved = true;
        } else if (ActionPressed(gaPageDown) || ActionRepeated(gaPageDown)) {
            firstRow_ = std::min(largestFirstRow_, firstRow_ + visibleRows_);
            moved = true;
        } else if (ActionPressed(gaTop)) {
            firstRow_ = 0;
            moved = true;
        } else if (ActionPressed(gaBottom)) {
            firstRow_ = largestFirstRow_;
            moved = true;
        }
    }
    int32_t downSteps = HeldSteps(heldDown_, gaMenuDown, now), upSteps = HeldSteps(heldUp_, gaMenuUp, now);
    // A fresh press also starts a hold, so both counts report the same step; taking the larger
    // scrolls one row, not two. Several quick presses within one frame still all count.
    int32_t move = std::max(downPresses, downSteps) - std::max(upPresses, upSteps);
    // Steps that cancel out or run against an end still count as moved, so they tick too, with
    // PlayTick told that the row did not change.
    if (move != 0 || downPresses + upPresses + downSteps + upSteps > 0) moved = true;
    firstRow_ = std::clamp(firstRow_ + move, 0, largestFirstRow_);
    if (moved && (lastTick_ < 0 || now - lastTick_ >= kTickGap)) {
        PlayTick(firstRow_ != before);
        lastTick_ = now;
    }
    // A prompt drawn for other bindings or another prompt style is drawn again.
    if (firstRow_ != before || (drawnFirstRow_ >= 0 && promptStyle_ != PromptStyleIndex())) redraws_++;
    return true;
}

// ---- drawing ----

std::string tTextPage::Prompt() const {
    std::string prompt = continueFlag_ ? "[select] CONTINUE" : "[back] BACK";
    if (static_cast<int32_t>(lines_.size()) > visibleRows_) prompt = "[menu-up] [menu-down] SCROLL    " + prompt;
    return prompt;
}

void tTextPage::Draw() {
    if (!Screen) return;
    tDrawContext c;
    Screen->GetSurface(c, dmBlend);
    Draw(c, Screen->Width());
}

void tTextPage::Draw(const tDrawContext& c, int32_t screenWidth) {
    const tPanelTextStyle style = PageStyle(*font_);
    const tPanelTextLayout layout = PanelTextLayout(style, rect_);
    tMenuBoard& board = Board(style.boardLook);
    board.SetRect(rect_);
    board.SetInner(style.plank, style.seam, style.first);
    board.Draw(c);
    int32_t x = layout.area.x, y = layout.area.y;
    int32_t clipBottom = c.clip.y + c.clip.h;
    for (int32_t i = firstRow_; i < static_cast<int32_t>(lines_.size()) && i - firstRow_ < visibleRows_; i++, y += rowHeight_) {
        // Rows outside the clip are skipped, so repainting a narrow strip draws just the rows that
        // touch it.
        if (y + rowHeight_ <= c.clip.y) continue;
        if (y >= clipBottom) break;
        const tTextLine& l = lines_[static_cast<size_t>(i)];
        if (!l.pictureName.empty()) {
            if (!l.picture) continue;
            // The picture centred across the page and in its block of rows; this row draws
            // its own band of it.
            int32_t block = PictureRows(rowHeight_) * rowHeight_;
            // Where the picture's top lies relative to this row. With rows of 12 pixels the block
            // is 72 high; a picture 60 high starts 6 below row 0, and for row 2 that is 6 - 24 =
            // -18.
            int32_t top = (block - l.picture->height) / 2 - l.pictureRow * rowHeight_;
            int32_t left = rect_.x + (rect_.w - l.picture->width) / 2;
            tDrawContext band = c;
            tRect clip{rect_.x + 1, y, rect_.w - 2, rowHeight_};
            band.clip = clip;
            if (ClipToContext(c, band.clip)) DrawPageAt(CopyDrawContext(band, dmCopy), *l.picture, {left, y + top});
            continue;
        }
        if (l.heading) DrawTextShadowed(c, *font_, style.heading, l.text, x, y);
        else if (l.section) DrawTextShadowed(c, *font_, style.dim, l.text, x, y);
        else if (bullets_) {
            if (!l.continuation && !l.text.empty()) DrawTextShadowed(c, *font_, style.dim, "-", x + 4, y);
            DrawTextShadowed(c, *font_, style.text, l.text, x + 12, y);
        } else {
            DrawTextShadowed(c, *font_, style.text, l.text, x, y);
        }
    }
    DrawPanelScrollMarks(c, layout, firstRow_, static_cast<int32_t>(lines_.size()), style.dim);
    // The prompt lies below the board, so a repaint clipped to the text area leaves it alone.
    if (clipBottom > kPromptY) {
        DrawHintTextAcross(c, *font_, Prompt(), 0, screenWidth, kPromptY, style.text, true);
    }
    drawnFirstRow_ = firstRow_;
    promptStyle_ = PromptStyleIndex();
}

bool tTextPage::ScrollCache(tMenuCache& cache) {
    if (drawnFirstRow_ < 0) return false;
    const tRect area{rect_.x + 1, PanelTextLayout(PageStyle(*font_), rect_).area.y, rect_.w - 2, visibleRows_ * rowHeight_};
    // Scrolling down moves the pixels up: from row 4 to row 6 with rows of 12 pixels the shift is
    // -24.
    return cache.MoveArea(area, (drawnFirstRow_ - firstRow_) * rowHeight_);
}

// A page drawn after this makes a new board.
void FreeTextPageBoard() { gBoard.reset(); }
