/*
 * Runs a modal window where a turntable picks a car: left and right push it round, and the
 * selection steps when the angle passes a half turn. ShowCarWindow owns the frame loop. It gives
 * key events to CarWindowInput, lets CarWindowNext turn the angle into a position in the car list,
 * and has DrawCarWindowCar draw that car at the same angle. The board, bars and pips go to the
 * background page and are redrawn when the car or prompt style changes. OpenCarWindow must come
 * first, as it fills the list the others index.
 */
#include "game/frontend/qvcarwindow.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/vedebug.h"
#include "engine/core/vetimer.h"
#include "engine/resources/veresources.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vekeytime.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "game/content/qvgarage.h"
#include "game/frontend/qvcolourwindow.h"
#include "game/render/qvcardraw.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvmenuboard.h"
#include "game/ui/qvmodals.h"
#include "game/ui/qvstage.h"
#include "platform/pc/runtime.h"

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr tRect kWindowRect{22, 34, 276, 168};
constexpr float kPreviewSize = 3;
constexpr int32_t kCarX = 103, kCarY = 124;

// Floors, so the count changes at pi, 3pi and so on, and likewise going back. Angle 0 gives
// floor(-0.5) = -1 and 3.2 gives 0, a difference of one car.
int32_t HalfTurns(float angle) { return static_cast<int32_t>(std::floor((angle - kPi) / kTwoPi)); }

// Left and right held together cancel to 0, which lets the turntable settle.
int32_t HeldDirection() {
    int32_t d = 0;
    if (AxisPastRest(gaMenuLeft)) d -= 1;
    if (AxisPastRest(gaMenuRight)) d += 1;
    return d;
}

tMenuBoard& WindowBoard() {
    static tMenuBoard& board = *new tMenuBoard();
    return board;
}

// Called for each frame drawn, so the look is kept while the car stays the same. lookCar is set
// last: if an exception breaks off a load, the next call starts again.
void PrepareLook(tCarWindow& w, int32_t car) {
    if (w.lookCar == car && w.look) return;
    w.look.reset();
    w.lookCar = -1;
    if (car < 0) return;
    if (!w.set) w.set = std::make_unique<tResourceSet>("car window");
    tResEntry* e = w.set->Require0(rkCar, car, CarPaintKey(0, -1));
    w.set->LoadNow(0);
    w.look = std::make_unique<tCarLook>();
    SetupCarDrawing(*w.look, *e->UseAs<tBuiltCar>(), HandedSettings.display.cars);
    w.lookCar = car;
}

}  // namespace

// Defined here because destroying the unique_ptr members needs complete types, and the header only
// declares them.
tCarWindow::tCarWindow() = default;
tCarWindow::~tCarWindow() = default;

// ---- the turntable ----

void InitTurntable(tTurntable& t) { t = tTurntable(); }

// While driven, the speed reaches its top of 10.472 in 0.15 s. Once let go, the turntable brakes
// onto one whole turn. The result is the change in half turns passed, negative when turning back.
int32_t UpdateTurntable(tTurntable& t, int32_t direction, float seconds) {
    const float a = kTurntableAcceleration, top = kTurntableTopSpeed;
    const int32_t before = HalfTurns(t.angle);
    if (direction != 0) {
        t.settled = false;
        t.pushed = true;
        t.speed = std::clamp(t.speed + static_cast<float>(direction) * a * seconds, -top, top);
    } else if (t.speed != 0 || !t.settled) {
        // The target is chosen once after a push. From top speed the stopping distance is about
        // 0.785, an eighth of a turn: let go at angle 4 it stops at 2pi, but at 5.6 it runs on to
        // 4pi, one car further.
        if (t.pushed) {
            // The whole turn the stopping distance reaches into.
            float d = t.speed * t.speed / (2 * a);
            if (t.speed >= 0) t.target = std::ceil((t.angle + d + 0.0001f) / kTwoPi) * kTwoPi;
            else t.target = std::floor((t.angle - d - 0.0001f) / kTwoPi) * kTwoPi;
            t.settled = true;
            t.pushed = false;
        }
        // The highest speed from which braking at this rate still stops at the target. The speed
        // moves toward it by at most one step, so a slow turntable speeds up first and brakes
        // later.
        float s = std::min(std::sqrt(std::fabs(t.target - t.angle) * 2 * a), top);
        if (t.target < t.angle) s = -s;
        float step = a * seconds;
        t.speed = t.speed < s ? std::min(s, t.speed + step) : std::max(s, t.speed - step);
    }
    float was = t.angle;
    t.angle += seconds * t.speed;
    // A frame can carry the angle past the target, so crossing it from either side counts as
    // arriving.
    if (t.settled && ((was <= t.target && t.angle >= t.target) || (was >= t.target && t.angle <= t.target))) {
        t.angle = t.target;
        t.speed = 0;
    }
    return HalfTurns(t.angle) - before;
}

// ---- the window ----

bool OpenCarWindow(tCarWindow& w, int32_t car, bool colourAllowed) {
    w.cars = CarChoices();
    if (w.cars.empty()) return false;
    if (car < 0) car = SelectedCar();
    // A car that is not among the choices falls back to the first one.
    auto at = std::find(w.cars.begin(), w.cars.end(), car);
    w.position = at == w.cars.end() ? 0 : static_cast<int32_t>(at - w.cars.begin());
    w.lastDrawn = -1;
    w.colourAllowed = colourAllowed;
    w.colourAsked = false;
    InitTurntable(w.turntable);
    w.open = true;
    return true;
}

// The list and position stay, so CarWindowSelected still answers afterwards.
void CloseCarWindow(tCarWindow& w) {
    w.open = false;
    w.look.reset();
    w.lookCar = -1;
    w.set.reset();
}

int32_t CarWindowSelected(const tCarWindow& w) {
    if (w.cars.empty()) return -1;
    return w.cars[static_cast<size_t>(std::clamp(w.position, 0, static_cast<int32_t>(w.cars.size()) - 1))];
}

// accepted is set on select and otherwise left alone, so the caller must start it as false.
bool CarWindowInput(tCarWindow& w, bool& accepted) {
    if (!w.open) return true;
    bool done = false;
    int32_t direction = 0;
    if (ActionRepeated(gaMenuLeft)) direction = -1;
    else if (ActionRepeated(gaMenuRight)) direction = 1;
    // The nudge gives a speed of about 0.07 and marks the turntable as pushed. With nothing held,
    // the next CarWindowNext then sends it on to the next whole turn, one car along.
    if (direction != 0) {
        PlayTick(true);
        // A tap nudges the turntable; a held key drives it frame by frame.
        if (HeldDirection() != direction) UpdateTurntable(w.turntable, direction, 0.001f);
    } else if (ActionPressed(gaSelect)) {
        PlayClick();
        accepted = true;
        done = true;
    } else if (ActionPressed(gaBack)) {
        done = true;
    } else if (ActionPressed(gaSpecial) && w.colourAllowed) {
        // The window stays open; ShowCarWindow acts on this flag once the waiting events are read.
        w.colourAsked = true;
    }
    if (done) w.open = false;
    return done;
}

void CarWindowNext(tCarWindow& w, double seconds) {
    int32_t steps = UpdateTurntable(w.turntable, HeldDirection(), static_cast<float>(2 * seconds));
    int32_t n = static_cast<int32_t>(w.cars.size());
    if (n == 0 || steps == 0) return;
    // Wraps both ways. The added n is needed because a negative remainder stays negative in C++:
    // position 0, one step back among 5 cars gives -1 + 5 = 4.
    w.position = ((w.position + steps) % n + n) % n;
}

void DrawCarWindow(tCarWindow& w, tPage& page) {
    tDrawContext c = InitDrawContext(page, dmBlend);
    tMenuBoard& board = WindowBoard();
    board.SetRect(kWindowRect);
    board.Draw(c);
    const tFont& menu = MenuFont();
    DrawTextCentredShadowed(c, menu, "SELECT YOUR CAR", GoldColour(), 42 - CapitalTop(menu));
    int32_t car = CarWindowSelected(w);
    const tFont& silk = Silk8Font();
    // The stats panel: the car's six figures as bars.
    if (car >= 0 && car < static_cast<int32_t>(GarageCars().size())) {
        const tCarDef& def = GarageCars()[static_cast<size_t>(car)];
        DrawText(c, silk, PromptColour(), UntaggedText(def.name), 192, 62);
        for (int32_t i = 0; i < 6; i++) {
            // The clamp keeps a bar between 4 and 84 wide, so it ends at column 276 at most.
            int32_t v = std::clamp(def.stats[i], 0, 10);
            DrawShadedBar(c, tRect{192, 76 + i * 10, 4 + v * 8, 6}, GoldColour());
        }
    }
    int32_t n = static_cast<int32_t>(w.cars.size());
    // Centres the pips on column 104: five cars run from 84 to 124.
    int32_t x0 = 104 - (n - 1) * 5;
    for (int32_t i = 0; i < n; i++) DrawPip(c, x0 + i * 10, 150, i == w.position);
    DrawPointer(c, 38, 104, 10, -1);
    DrawPointer(c, 170, 104, 10, 1);
    std::string first = w.colourAllowed ? "[menu-left]/[menu-right]: CAR   [special]: COLOUR" : "[menu-left]/[menu-right]: CAR";
    DrawHintLine(c, silk, first, 170);
    DrawHintLine(c, silk, "[select]: OK   [back]: CANCEL", 184);
    // The window's inside shows the car drawn each frame: no depth left in it.
    tRect inside = board.Inside();
    for (int32_t y = inside.y; y < inside.y + inside.h && y < page.height; y++) {
        if (y < 0) continue;
        uint32_t* row = page.Row(y);
        for (int32_t x = std::max(0, inside.x); x < inside.x + inside.w && x < page.width; x++) row[x] &= 0x00FFFFFFu;
    }
    // ShowCarWindow compares these two with the current values to tell when the page is out of
    // date.
    w.lastDrawn = car;
    w.promptStyle = PromptStyleIndex();
}

tRect DrawCarWindowCar(tCarWindow& w, tPage& page, int32_t x, int32_t y) {
    int32_t car = CarWindowSelected(w);
    PrepareLook(w, car);
    if (!w.look) return tRect{};
    return DrawCarUnderView(page, *w.look, CarPreviewMatrix(45, 60), static_cast<float>(x), static_cast<float>(y),
                     w.turntable.angle, kPreviewSize);
}

bool ShowCarWindow(int32_t& car) {
    tCarWindow w;
    if (!OpenCarWindow(w, car, true) || !Screen) return false;
    PushModal();
    // Keys left over from the screen that opened the window must not act here.
    ClearKeyEvents();
    InfoF("car window: open on %d of %d cars", {w.position + 1, static_cast<int32_t>(w.cars.size())});
    tPage* background = Screen->background;
    bool accepted = false, done = false, painted = false;
    tColourWindow colours;
    double last = GetSec();
    while (!done && !pc::QuitRequested()) {
        KeyTimeBeginFrame();
        FrameStartKeys();
        double now = GetSec();
        // Caps a long frame, such as one that loads a car. The turntable then moves at most 0.2 *
        // 10.472 = 2.1 radians, so one frame cannot skip a car.
        double seconds = std::clamp(now - last, 0.0, 0.1);
        last = now;
        NoteFrameTime(seconds);
        if (colours.open) {
            if (ColourWindowInput(colours)) {
                // Gathered with |= because OpenColourWindow clears both flags each time it opens.
                painted |= colours.saved || colours.kept;
                // The colour window drew over the screen, so the page must be drawn again.
                // Dropping the look makes PrepareLook build a new one.
                w.lastDrawn = -1;
                w.look.reset();
                w.lookCar = -1;
                Info(colours.kept ? "car window: colours kept" : "car window: colours left");
            }
            Screen->Clear();
            DrawColourWindow(colours, seconds);
            PresentFrame();
            continue;
        }
        while (!done && PollInput()) done = CarWindowInput(w, accepted);
        if (done) break;
        if (w.colourAsked) {
            w.colourAsked = false;
            OpenColourWindow(colours, CarWindowSelected(w));
            Info("car window: the colour window open");
            continue;
        }
        CarWindowNext(w, seconds);
        if (background && (w.lastDrawn != CarWindowSelected(w) || w.promptStyle != PromptStyleIndex())) {
            DrawCarWindow(w, *background);
            Screen->RestoreAll();
        }
        Screen->Clear();
        if (Screen->canvas) {
            tRect r = DrawCarWindowCar(w, *Screen->canvas, kCarX, kCarY);
            if (!RectEmpty(r)) Screen->MarkDirty(r, csUpload | csDrawn);
        }
        PresentFrame();
    }
    // A quit can end the loop with the colour window still open.
    CloseColourWindow(colours);
    PopModal();
    ClearKeyEvents();
    int32_t chosen = accepted ? CarWindowSelected(w) : car;
    Info(accepted ? "car window: a car chosen" : "car window: cancelled");
    CloseCarWindow(w);
    GetQvxStage().Invalidate();
    // A paint saved or kept counts as a change even when the car choice was cancelled.
    bool changed = chosen != car || painted;
    car = chosen;
    return changed;
}

bool PickPracticeCar() {
    RefreshCarSelection();
    int32_t car = SelectedCar();
    if (!ShowCarWindow(car)) return false;
    if (car >= 0 && car < static_cast<int32_t>(GarageCars().size())) {
        GarageSelectCar(GarageCars()[static_cast<size_t>(car)].name);
        ClearPaintChoice();
    }
    return true;
}
