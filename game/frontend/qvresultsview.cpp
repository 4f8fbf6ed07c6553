/*
 * Turns a race's results into the rows of the board and draws them. Show must come first: it
 * checks the field, loads the small medals, sorts the rows and makes the faces; Step then animates
 * the faces and Draw paints the rows. The rows follow order_, which holds indexes into the field,
 * while faces_ runs parallel to the field itself. The time, gap and medal rules are free
 * functions, so they can be used without a view.
 */
#include "game/frontend/qvresultsview.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/video/vefont.h"
#include "engine/core/vefilesystem.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vep37.h"
#include "game/content/qvdrivers.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvgameui.h"

namespace {

// Cuts to whole tenths and does not round: 83.49 gives 834. The small addition saves a value that
// fell just short through floating point, so 12.29999999 counts as 123 tenths.
int64_t Tenths(double seconds) { return int64_t(std::trunc(seconds * 10 + 1e-6)); }

const RGBA kMedalColours[3] = {MakeRGBA(240, 200, 60), MakeRGBA(200, 200, 210), MakeRGBA(200, 130, 70)};

}  // namespace

std::string ResultTimeText(double seconds, bool out) {
    if (out) return "DID NOT FINISH";
    if (seconds < 0) return "";
    int64_t t = Tenths(seconds);
    // 834 tenths give 834 / 600 = 1 minute, 83 % 60 = 23 seconds and 4 tenths, shown as 1:23.4.
    return Format("%d:%s.%d", {int32_t(t / 600), IntToStr(t / 10 % 60, 2, '0'), int32_t(t % 10)});
}

std::string ResultGapText(double time, double leaderTime, bool leader) {
    // Comes before the leader test, so a leader without a time gets an empty text and not a dash.
    if (time < 0 || leaderTime < 0) return "";
    if (leader) return "-";
    // Subtracts the cut times, so the gap agrees with the two times on the board: 83.40 against
    // 82.59 is 834 - 825 = 9, shown as +0.9 although the true gap is 0.81.
    int64_t d = std::max<int64_t>(Tenths(time) - Tenths(leaderTime), 0);
    return "+" + IntToStr(d / 10) + "." + IntToStr(d % 10);
}

int32_t ResultMedal(int32_t place, bool out) { return !out && place >= 1 && place <= 3 ? place : 0; }

const tPage* tResultsView::SmallMedal(int32_t place) const {
    return place >= 1 && place <= 3 ? medals_[place - 1].get() : nullptr;
}

void tResultsView::Show(const tResultsShown& shown) {
    // Checked before anything is stored, so a refused field leaves the earlier board as it was.
    if (shown.field.empty() || shown.field.size() > size_t(kRoundDrivers))
        Error("the results board has rows for a field of one to four");
    shown_ = shown;
    for (int32_t m = 0; m < 3; m++) {
        // Pictures stay loaded from one Show to the next; one that failed is tried again.
        if (medals_[m]) continue;
        std::string path = ResPath("gfx\\medal" + IntToStr(m + 1) + "s.p37");
        if (!FileExists(path)) continue;
        try {
            medals_[m] = LoadP37File(path);
        } catch (const Exception& e) {
            Warn("results: " + e.Message());
        }
    }
    order_.clear();
    for (int32_t i = 0; i < int32_t(shown.field.size()); i++) order_.push_back(i);
    // Cars that are out sort by kPlaceOut whatever place they carry, and the stable sort keeps
    // equal ones in field order.
    std::stable_sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
        return FinishPlace(shown.field[size_t(a)].place, shown.field[size_t(a)].out) <
               FinishPlace(shown.field[size_t(b)].place, shown.field[size_t(b)].out);
    });
    faces_.clear();
    for (const tResultsDriver& d : shown.field) {
        // A driver without a roster entry still gets a null face, or the later faces would no
        // longer match their field indexes.
        faces_.push_back(d.roster >= 0 ? tDriverFace::Create(ResPath("drivers\\drivers.ini"), d.roster) : nullptr);
        if (faces_.back()) {
            // The field has at most four drivers, so the clamped place stays inside the four
            // reactions below.
            int32_t place = int32_t(ClampInt(d.place, 1, int64_t(shown.field.size())));
            static const tDriverEvent kReactions[4] = {deWon, deSecond, deThird, deLast};
            faces_.back()->React(d.out ? deLast : kReactions[place - 1]);
        }
    }
}

void tResultsView::Step(double seconds) {
    for (auto& f : faces_)
        if (f) f->Advance(seconds);
}

void tResultsView::Draw(tPage& page, int32_t y) {
    tDrawContext c = InitDrawContext(page, dmCopy);
    tDrawContext t = CopyDrawContext(c, dmBlend);
    const tResultsDriver* leader = order_.empty() ? nullptr : &shown_.field[size_t(order_[0])];
    // With the leader out there is nothing to measure from: -1 makes every gap empty.
    double leaderTime = leader && !leader->out ? leader->time : -1;
    for (int32_t row = 0; row < int32_t(order_.size()); row++) {
        int32_t i = order_[size_t(row)];
        const tResultsDriver& d = shown_.field[size_t(i)];
        // Rows are 32 high and 34 apart, which leaves a 2 pixel gap between them.
        int32_t ry = y + row * 34;
        FillRect(c, tRect{12, ry, 296, 32}, i == shown_.player ? MakeRGBA(60, 52, 28) : MakeRGBA(22, 26, 38));
        DrawText(t, MenuFont(), RGBAWhite(), d.out ? std::string("-") : IntToStr(d.place), 18, ry + 8);
        if (int32_t m = ResultMedal(d.place, d.out)) {
            // The medal's picture, or a disc of its metal when the picture is not there.
            if (const tPage* medal = SmallMedal(m))
                DrawPageAt(t, *medal, tPoint{44 - medal->width / 2, ry + 16 - medal->height / 2});
            else
                FillDisc(c, tPoint{44, ry + 16}, 6, kMedalColours[m - 1]);
        }
        if (faces_[size_t(i)]) faces_[size_t(i)]->DrawFaceScaled(page, 56, ry + 1, 3);
        std::string name = UpperCase(d.name);
        // The champion is matched on the name as given, not on the upper-case copy being drawn.
        if (!shown_.champion.empty() && d.name == shown_.champion) name += "  CHAMPION";
        DrawText(t, SmallFont(), RGBAWhite(), UntaggedText(name), 112, ry + 4);
        DrawText(t, SmallFont(), MakeRGBA(200, 220, 255), ResultTimeText(d.time, d.out), 112, ry + 18);
        DrawText(t, SmallFont(), MakeRGBA(255, 230, 150), ResultGapText(d.out ? -1 : d.time, leaderTime, row == 0),
                 220, ry + 18);
        DrawText(t, SmallFont(), MakeRGBA(180, 255, 180), "+" + IntToStr(d.points), 276, ry + 18);
    }
}
