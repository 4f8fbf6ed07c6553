/*
 * Shows the list of replays and hands the picked one to a callback, then returns to the list until
 * the player leaves. The browser holds the entries, the indices of those that can be shown and the
 * cursor; it outlives each scene, so place and probing carry on after a replay is watched. Each
 * Update probes a few entries before painting, so the list grows while it is on the screen.
 * Painting and picking both go through the shown indices, which is why the entries must keep their
 * order after Begin.
 */
#include "game/frontend/qvreplayscreen.h"

#include <algorithm>
#include <chrono>

#include "engine/core/vedebug.h"
#include "engine/core/veiotrace.h"
#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"
#include "engine/ui/vestage.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "game/frontend/qvtrackpanel.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvstage.h"
#include "platform/pc/dos.h"
#include "platform/pc/runtime.h"

namespace {

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool DayParts(const std::string& day, int32_t& y, int32_t& m, int32_t& d) {
    // The digits are checked before std::stoi, which would throw on other text. The day is held to
    // 1 to 31 whatever the month, so "250231" passes.
    if (day.size() != 6 || day.find_first_not_of("0123456789") != std::string::npos) return false;
    y = 2000 + std::stoi(day.substr(0, 2));
    m = std::stoi(day.substr(2, 2));
    d = std::stoi(day.substr(4, 2));
    return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

std::string TodayName() {
    pc::DosDate d = pc::GetDosDate();
    // Padded to two digits each, so 7 March 2025 gives "250307" and can be compared with an
    // entry's day as plain text.
    return IntToStr(d.year % 100, 2, '0') + IntToStr(d.month, 2, '0') + IntToStr(d.day, 2, '0');
}

// "M:SS.t" of whole milliseconds.
std::string TenthsText(uint32_t ms) {
    // Tenths are cut, not rounded: 83456 ms is 834 tenths and reads 1:23.4. Minutes run on past
    // 59, as there is no hour part.
    uint32_t tenths = ms / 100;
    return IntToStr(tenths / 600) + ":" + IntToStr(tenths / 10 % 60, 2, '0') + "." + IntToStr(tenths % 10);
}

// The list's frame and columns, measured on the widest texts they hold.
struct tColumns {
    int32_t date, track, car, time, right;
};
tColumns MeasureColumns(const tFont& font) {
    const int32_t gap = 6, left = 14, right = 306;
    tColumns c{};
    int32_t date = TextExtent(&font, "YESTERDAY 00:00").w, car = TextExtent(&font, "POSTMAN").w;
    int32_t time = std::max(TextExtent(&font, "0:00.0").w, TextExtent(&font, "UNRANKED").w);
    // The track's column takes what the others leave, at least its sample's width.
    int32_t track = std::max(TextExtent(&font, "COUNTRY CLUB").w, right - left - date - car - time - 3 * gap);
    c.date = left;
    c.track = c.date + date + gap;
    c.car = c.track + track + gap;
    c.time = c.car + car + gap;
    // When the track's column takes the leftover width this comes to exactly 306. If its sample
    // needs more, the right edge moves out, and the frame in Paint follows it.
    c.right = c.time + time;
    return c;
}

constexpr int32_t kListTop = 44, kRowHeight = 14;

}  // namespace

std::string DayBefore(const std::string& name) {
    int32_t y = 0, m = 0, d = 0;
    if (!DayParts(name, y, m, d)) return "";
    namespace ch = std::chrono;
    ch::year_month_day given{ch::year{y}, ch::month{unsigned(m)}, ch::day{unsigned(d)}};
    // Going through a count of days carries over months, years and leap days: "250301" gives
    // "250228", "240301" gives "240229" and "250101" gives "241231".
    ch::year_month_day before{ch::sys_days{given} - ch::days{1}};
    return IntToStr(int32_t(before.year()) % 100, 2, '0') + IntToStr(int32_t(unsigned(before.month())), 2, '0') +
           IntToStr(int32_t(unsigned(before.day())), 2, '0');
}

std::string ReplayDateText(const std::string& day, const std::string& time, const std::string& today) {
    std::string clock = time.size() >= 4 ? time.substr(0, 2) + ":" + time.substr(2, 2) : std::string("--:--");
    if (day == today) return "TODAY " + clock;
    if (day == DayBefore(today)) return "YESTERDAY " + clock;
    int32_t y = 0, m = 0, d = 0;
    // A day that is no date leaves the clock alone. Passing the test also keeps m - 1 inside
    // kMonths below; "250307" with "1405" reads 7 MAR 25 14:05 on a later date.
    if (!DayParts(day, y, m, d)) return clock;
    return IntToStr(d) + " " + kMonths[m - 1] + " " + day.substr(0, 2) + " " + clock;
}

// ---- the browser ----

void tReplayBrowser::Begin() {
    list.Create();
    // The shown indices point into the list just made, so indices from an earlier one must go with
    // it.
    probed_ = 0;
    shown_.clear();
    cursor_ = 0;
}

void tReplayBrowser::ProbeSome(int32_t count, double seconds) {
    double until = GetSec() + seconds;
    for (int32_t n = 0; n < count && probed_ < list.entries.size(); n++) {
        tReplayEntry& e = list.entries[probed_];
        if (list.Probe(e) && !e.unplayable && !e.missingTrack) shown_.push_back(probed_);
        else InfoF("replays: %s %s", {e.path, std::string(e.unplayable ? "cannot be played" : "has no track here")});
        probed_++;
        // The clock is read after a probe, so a call with a positive count gets through at least
        // one waiting entry however slow it is, and the probing comes to an end.
        if (GetSec() >= until) break;
    }
}

void tReplayBrowser::Move(int32_t delta) { Put(cursor_ + delta); }

void tReplayBrowser::Put(int32_t cursor) {
    int32_t n = static_cast<int32_t>(shown_.size());
    // The empty list is handled apart because std::clamp needs its upper bound not below its
    // lower, and n - 1 would be -1. A page move past either end stops at the first or last row.
    cursor_ = n == 0 ? 0 : std::clamp(cursor, 0, n - 1);
}

const tReplayEntry* tReplayBrowser::Current() const {
    if (shown_.empty()) return nullptr;
    // The pointer goes into list.entries, so it holds only until that list is filled again.
    return &list.entries[shown_[static_cast<size_t>(std::clamp(cursor_, 0, int32_t(shown_.size()) - 1))]];
}

// ---- the screen ----

void tReplaysScene::HandleInput() {
    // Once the scene is ending, further keys are left alone, so the pick cannot change on the way
    // out.
    if (stage && stage->Ending()) return;
    while (PollInput()) {
        int32_t before = browser_.Cursor();
        if (ActionRepeated(gaMenuUp)) browser_.Move(-1);
        else if (ActionRepeated(gaMenuDown)) browser_.Move(1);
        else if (ActionRepeated(gaPageUp)) browser_.Move(-kReplayRowsShown);
        else if (ActionRepeated(gaPageDown)) browser_.Move(kReplayRowsShown);
        else if (ActionPressed(gaSelect)) {
            if (const tReplayEntry* e = browser_.Current()) {
                PlayClick();
                picked_ = e->path;
                InfoF("replays: %s picked", {picked_});
                // The 1 tells ShowReplays that a replay was picked; going back ends with 0.
                EndPlay(1, 0.3f);
                return;
            }
            PlayUISound();
            // Select with nothing listed has had its sound, so it skips the tick below.
            continue;
        } else if (ActionPressed(gaBack)) {
            PlayClick();
            Info("replays: back to the menu");
            EndPlayDefault(0);
            return;
        } else {
            continue;
        }
        PlayTick(browser_.Cursor() != before);
    }
}

void tReplaysScene::Update(double seconds) {
    // Probed before the base class paints, so entries found now are in this frame's list.
    browser_.ProbeSome(kReplayProbesAFrame, kReplayProbeSeconds);
    tBoardScene::Update(seconds);
}

void tReplaysScene::Paint(tPage& board) {
    PaintBackdrop(board);
    PaintCentred(board, 8, "REPLAYS", true, RGBAWhite());
    const tFont& font = SmallFont();
    tColumns col = MeasureColumns(font);
    tDrawContext c = InitDrawContext(board, dmBlend);
    tRect frame{col.date - 6, kListTop - 18, col.right - col.date + 12, kReplayRowsShown * kRowHeight + 26};
    DrawMenuPanel(c, frame, MakeRGBA(22, 28, 50));
    RGBA head = MakeRGBA(160, 180, 220);
    DrawText(c, font, head, "DATE", col.date, kListTop - 14);
    DrawText(c, font, head, "TRACK", col.track, kListTop - 14);
    DrawText(c, font, head, "TIME", col.time, kListTop - 14);
    const std::vector<size_t>& shown = browser_.Shown();
    int32_t n = static_cast<int32_t>(shown.size());
    if (n == 0) {
        PaintCentred(board, kListTop + 50, browser_.Probing() ? "Looking..." : "No replays yet", false, RGBAWhite());
    }
    int32_t cursor = browser_.Cursor();
    // The window scrolls just far enough to hold the cursor: with R rows on show, moving to row R
    // sets top_ to 1. The clamp then keeps the last page full and gives 0 for a short or empty
    // list.
    if (cursor < top_) top_ = cursor;
    if (cursor >= top_ + kReplayRowsShown) top_ = cursor - kReplayRowsShown + 1;
    top_ = std::clamp(top_, 0, std::max(0, n - kReplayRowsShown));
    std::string today = TodayName();
    for (int32_t i = top_; i < n && i < top_ + kReplayRowsShown; i++) {
        const tReplayEntry& e = browser_.list.entries[shown[static_cast<size_t>(i)]];
        int32_t y = kListTop + (i - top_) * kRowHeight;
        if (i == cursor) FillRect(c, tRect{frame.x + 2, y - 2, frame.w - 4, kRowHeight}, MakeRGBA(60, 52, 28));
        RGBA ink = i == cursor ? GoldColour() : RGBAWhite();
        // Each text is cut to the room up to the given right edge, which for the first three
        // columns lies 4 pixels before the next one.
        auto cell = [&](const std::string& text, int32_t x, int32_t right) {
            DrawText(c, font, ink, UntaggedText(TruncateToWidth(font, text, right - x)), x, y);
        };
        cell(ReplayDateText(e.day, e.time, today), col.date, col.track - 4);
        cell(TrackTitle(e.track), col.track, col.car - 4);
        cell(UpperCase(e.car), col.car, col.time - 4);
        cell(e.unranked ? "UNRANKED" : TenthsText(e.finishMs), col.time, frame.x + frame.w - 2);
    }
    // The cursor counts from 0 and the text from 1, so an empty list reads 0/0. The dots stay
    // while entries are still to be probed, as the total may yet grow.
    std::string count = Format("%d/%d%s", {n == 0 ? 0 : cursor + 1, n, std::string(browser_.Probing() ? " ..." : "")});
    PaintCentred(board, frame.y + frame.h + 6, count, false, MakeRGBA(200, 200, 210));
    PaintPromptCentred(board, 224, "[select] WATCH   [back] BACK", MakeRGBA(220, 220, 220));
}

void ShowReplays(const std::function<void(const std::string&)>& watch) {
    IOTracePhase("replays");
    tReplayBrowser browser;
    browser.Begin();
    for (;;) {
        // Each turn gets a fresh scene, so no earlier pick is left in it; the browser it is given
        // keeps the cursor.
        tReplaysScene scene(browser);
        int32_t r = GetQvxStage().Play(&scene, nullptr, -1);
        if (r != 1 || scene.Picked().empty() || pc::QuitRequested()) break;
        watch(scene.Picked());
        // Quitting may be asked for during the replay, and without this second test the list would
        // come up once more.
        if (pc::QuitRequested()) break;
    }
    IOTracePhase("menu");
}
