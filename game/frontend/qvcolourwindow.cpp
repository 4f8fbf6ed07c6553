/*
 * Lets the player repaint one car by stepping through the colours found in the paint list. The
 * choices are held as indexes into rows built by PaintRows, and Colours turns them back into three
 * colours for baking, saving and drawing. ColourWindowInput changes the indexes and sets dirty;
 * DrawColourWindow sees dirty and rebuilds the car before drawing it. While a name is being typed,
 * the text entry takes the keys. The saved and kept flags outlive the close, so the caller can
 * read them afterwards.
 */
#include "game/frontend/qvcolourwindow.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/resources/veresources.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "game/content/qvdrivers.h"
#include "game/content/qvgarage.h"
#include "game/render/qvcardraw.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"

namespace {

// The order matters: the index is also the place of the part in a paint's colours and in the main,
// second, trim triple.
const char* const kParts[kPaintRows] = {"MAIN", "SECOND", "TRIM"};
constexpr int32_t kSchemes = 3;
constexpr int32_t kNameLength = 12;
constexpr float kPreviewSize = 3;

// Needs rows filled by PaintRows and indexes within them; the result holds main, second and trim
// in that order.
std::vector<RGBA> Colours(const tColourWindow& w) {
    std::vector<RGBA> c;
    for (int32_t i = 0; i < kPaintRows; i++) c.push_back(w.rows[size_t(i)].choices[size_t(w.colour[i])]);
    return c;
}

// A colour that is no longer in the paint list falls back to the first choice.
int32_t ChoiceOf(const tPaintRow& row, RGBA colour) {
    for (size_t i = 0; i < row.choices.size(); i++)
        if (RGBAEqual(row.choices[i], colour)) return static_cast<int32_t>(i);
    return 0;
}

// The car in the window's colours, built again after each change.
void RebuildLook(tColourWindow& w) {
    // Cleared before the work, so a car that cannot be had is not tried again each frame; the
    // window then shows no car until the next change.
    w.dirty = false;
    w.look.reset();
    if (!w.set) w.set = std::make_unique<tResourceSet>("colour window");
    tResEntry* e = w.set->Require0(rkCar, w.car, CarPaintKey(w.slot, -1));
    w.set->LoadNow(0);
    tBuiltCar* stock = e->UseAs<tBuiltCar>();
    if (!stock) return;
    // The wheels and models come from the stock car, and just the body is baked anew in the chosen
    // colours.
    tBuiltCar painted;
    painted.car = w.car;
    painted.paint = w.slot;
    painted.wheel = stock->wheel;
    painted.model = stock->model;
    painted.wheelModel = stock->wheelModel;
    painted.body = BakeCar(w.car, w.slot, Colours(w));
    w.look = std::make_unique<tCarLook>();
    SetupCarDrawing(*w.look, painted, HandedSettings.display.cars);
}

}  // namespace

tColourWindow::tColourWindow() = default;
tColourWindow::~tColourWindow() = default;

std::vector<tPaintRow> PaintRows() {
    std::vector<tPaintRow> rows;
    for (int32_t part = 0; part < kPaintRows; part++) {
        tPaintRow row{kParts[part], {}};
        for (const tPaint& p : Paints()) {
            RGBA c = p.colours[part];
            // Zero alpha marks a part the paint gives no colour for.
            if (c.a == 0) continue;
            bool seen = std::any_of(row.choices.begin(), row.choices.end(), [&](const RGBA& o) { return RGBAEqual(o, c); });
            if (!seen) row.choices.push_back(c);
        }
        // Colours indexes each row and ColourWindowInput takes a remainder by its size, so a row
        // without choices must not get through.
        if (row.choices.empty()) RaiseUserError(std::string("COLOUR: paints.ini has no paints for ") + kParts[part]);
        rows.push_back(row);
    }
    return rows;
}

void OpenColourWindow(tColourWindow& w, int32_t car) {
    if (car < 0 || car >= static_cast<int32_t>(GarageCars().size())) RaiseUserError("SELECT YOUR CAR needs a car");
    // The paint list has to be loaded before Paints, FindPaint and PaintRows are used below.
    if (!DriversLoaded()) LoadDrivers(ResPath("paints.ini"), ResPath("drivers\\drivers.ini"));
    // Makes sure a paint of this name exists, starting it with the first paint's own colours,
    // which add no new choice to the rows.
    if (FindPaint("mine1") < 0) SavePaint("mine1", Paints()[0].colours[0], Paints()[0].colours[1], Paints()[0].colours[2]);
    w.rows = PaintRows();
    w.car = car;
    tPlayerPaint kept = ProfilePaintFor(GarageCars()[size_t(car)].name);
    // The slot is stepped modulo kSchemes later and picks the stock car, so a kept value outside
    // 0..2 is pulled in here.
    w.slot = std::clamp(kept.scheme, 0, kSchemes - 1);
    RGBA start[kPaintRows] = {kept.main, kept.second, kept.trim};
    // Without custom colours in the profile, the three rows start at their first choice.
    for (int32_t i = 0; i < kPaintRows; i++) w.colour[i] = kept.custom ? ChoiceOf(w.rows[size_t(i)], start[i]) : 0;
    w.row = 0;
    InitTurntable(w.turntable);
    w.saved = w.kept = false;
    w.dirty = true;
    w.open = true;
    // gaSpecial opens this window from the car window and also starts naming here, so leftover
    // events are dropped.
    ClearKeyEvents();
}

// rows, saved and kept are left as they are; the caller still reads the two flags.
void CloseColourWindow(tColourWindow& w) {
    w.naming.Close();
    w.open = false;
    w.look.reset();
    w.set.reset();
}

bool ColourWindowInput(tColourWindow& w) {
    if (!w.open) return true;
    if (w.naming.IsActive()) {
        uint8_t answer = w.naming.HandleKeys();
        // A cancelled name saves nothing. A negative answer from SavePaint leaves saved unset, so
        // the caller does not count it as a change.
        if (answer == teAccepted) {
            std::vector<RGBA> c = Colours(w);
            if (SavePaint(Trim(w.naming.text), c[0], c[1], c[2]) >= 0) w.saved = true;
        }
        return false;
    }
    while (PollInput()) {
        tPaintRow& row = w.rows[size_t(w.row)];
        int32_t n = static_cast<int32_t>(row.choices.size());
        if (ActionRepeated(gaMenuUp) || ActionRepeated(gaMenuDown)) {
            // Adding one less than the count steps back without going negative: from row 0, up
            // gives (0 + 2) % 3 = 2. The colour step below works the same way.
            w.row = (w.row + (ActionRepeated(gaMenuUp) ? kPaintRows - 1 : 1)) % kPaintRows;
            PlayTick(true);
        } else if (ActionRepeated(gaMenuLeft) || ActionRepeated(gaMenuRight)) {
            w.colour[w.row] = (w.colour[w.row] + (ActionRepeated(gaMenuLeft) ? n - 1 : 1)) % n;
            w.dirty = true;
            PlayTick(true);
        } else if (ActionPressed(gaNextSlot)) {
            w.slot = (w.slot + 1) % kSchemes;
            w.dirty = true;
            PlayTick(true);
        } else if (ActionPressed(gaSavePaint) || ActionPressed(gaSpecial)) {
            // Returns at once, so events still waiting go to the text entry and are not taken as
            // window actions.
            w.naming.Open("NAME YOUR PAINT", "", kNameLength, teLetters);
            return false;
        } else if (ActionPressed(gaSelect)) {
            PlayClick();
            // Select stores the colours in the profile as custom even when none was changed. Back
            // skips this, but a paint already saved under a name stays saved.
            std::vector<RGBA> c = Colours(w);
            tPlayerPaint p;
            p.car = GarageCars()[size_t(w.car)].name;
            p.custom = true;
            p.scheme = w.slot;
            p.main = c[0];
            p.second = c[1];
            p.trim = c[2];
            SetPaint(p);
            w.kept = true;
            CloseColourWindow(w);
            return true;
        } else if (ActionPressed(gaBack)) {
            CloseColourWindow(w);
            return true;
        }
    }
    return false;
}

std::vector<std::string> ColourWindowPrompts(const tColourWindow& w) {
    if (w.naming.IsActive()) return {"[select]: SAVE IT   [back]: CANCEL"};
    std::string move = JoystickActive() ? "[menu-up]/[menu-down]/[menu-left]/[menu-right] COLOUR"
                                        : "[menu-up]/[menu-down] MOVE   [menu-left]/[menu-right] COLOUR";
    return {move + "   [next-slot] NEXT   [save-paint|special] SAVE", "[select]: OK   [back]: CANCEL"};
}

void DrawColourWindow(tColourWindow& w, double seconds) {
    if (!Screen || !w.open) return;
    // Nothing pushes this turntable, so its speed stays 0 and this call leaves the angle alone.
    // The turning comes from the next line, at about 7.9 s a turn.
    UpdateTurntable(w.turntable, 0, static_cast<float>(seconds));
    w.turntable.angle += static_cast<float>(seconds) * 0.8f;  // a slow turn to show every side
    // Several changes in one frame cost a single rebuild.
    if (w.dirty) RebuildLook(w);
    tDrawContext c;
    Screen->GetSurface(c, dmBlend);
    int32_t width = Screen->view.w;
    tRect panel{22, 34, width - 44, 168};
    DrawMenuPanel(c, panel, WindowPanelColour());
    const tFont& menu = MenuFont();
    const tFont& silk = Silk8Font();
    std::string name = UpperCase(GarageCars()[size_t(w.car)].name);
    DrawTextCentredShadowed(c, menu, "SELECT YOUR CAR", GoldColour(), panel.y + 4);
    DrawTextCentredShadowed(c, silk, UntaggedText(name) + " COLOURS", PromptColour(), panel.y + 24);
    for (int32_t i = 0; i < kPaintRows; i++) {
        // Rows are 22 apart, at 78, 100 and 122 for a panel that starts at 34.
        int32_t y = panel.y + 44 + i * 22;
        DrawText(c, silk, i == w.row ? GoldColour() : GreyTextColour(), w.rows[size_t(i)].part, panel.x + 160, y + 4);
        DrawColourSwatch(c, tRect{panel.x + 210, y, 24, 14}, Colours(w)[size_t(i)], i == w.row);
    }
    DrawText(c, silk, GreyTextColour(), "SCHEME " + std::to_string(w.slot + 1), panel.x + 160, panel.y + 116);
    if (w.naming.IsActive()) {
        DrawTextCentredShadowed(c, silk, "NAME YOUR PAINT", GoldColour(), panel.y + 132);
        w.naming.DrawKeyGrid(c, tRect{panel.x + 40, panel.y + 142, panel.w - 80, 16});
    }
    std::vector<std::string> prompts = ColourWindowPrompts(w);
    int32_t y = panel.y + panel.h + 6;
    // Backs the prompts from three lines above the first one down to the bottom of the view: y is
    // 208, so the strip starts at 205.
    DrawMenuPanel(c, tRect{0, y - 3, width, Screen->view.h - y + 3}, WindowPanelColour());
    for (const std::string& p : prompts) {
        DrawHintLine(c, silk, p, y);
        y += 11;
    }
    if (w.look && Screen->canvas) {
        tRect r = DrawCarUnderView(*Screen->canvas, *w.look, CarPreviewMatrix(45, 60), float(panel.x + 80),
                                   float(panel.y + 100), w.turntable.angle, kPreviewSize);
        if (!RectEmpty(r)) Screen->MarkDirty(r, csUpload | csDrawn);
    }
}
