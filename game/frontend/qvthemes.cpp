/*
 * Gives the menus one of two styles, wood or lamp boards, and decides which of them a track is
 * shown in. Each theme is a single object built at the first request and handed out by const
 * reference, so two tracks share a theme exactly when those references have the same address. The
 * choice starts from the setting or, when that is empty, from the theme text of the track's level,
 * and a name test turns it into the object. Creating a theme fills its tables; its virtual methods
 * then build panels, label styles and materials to match.
 */
#include "game/frontend/qvthemes.h"

#include "engine/core/vedebug.h"
#include "engine/ui/velampboard.h"
#include "engine/ui/vewood.h"
#include "engine/video/vegraph32.h"
#include "game/frontend/qvtrackpanel.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvgameui.h"

namespace {

// One flat colour over the rectangles.
class tFlatFill : public tMaterial {
public:
    explicit tFlatFill(RGBA colour) : colour_(colour) {}
    void Paint(const tDrawContext& c, int32_t count, const tRect* rects) override {
        for (int32_t i = 0; i < count; i++) FillRect(c, rects[i], colour_);
    }

private:
    RGBA colour_;
};

// A one-pixel row across a panel.
class tLineInlay : public tInlay {
public:
    tLineInlay(const tRect& r, RGBA colour) : tInlay(r), colour_(colour) {}
    void Render(const tDrawContext& c) override { FillRect(c, rect, colour_); }

private:
    RGBA colour_;
};

// The rectangles start at 0, 0 whatever the panel's own position, and the two lower rows are
// counted back from the height: an 11-pixel panel gets rows 0, 9 and 10.
void AddLines(tPanel& panel, int32_t width, int32_t height, RGBA top, RGBA under, RGBA bottom) {
    panel.Add(std::make_unique<tLineInlay>(tRect{0, 0, width, 1}, top));
    panel.Add(std::make_unique<tLineInlay>(tRect{0, height - 2, width, 1}, under));
    panel.Add(std::make_unique<tLineInlay>(tRect{0, height - 1, width, 1}, bottom));
}

std::shared_ptr<tWood> PanelWood(float extra) {
    auto wood = std::make_shared<tWood>();
    wood->grainPeriod = 12;
    wood->bevelTop = 0;
    wood->bevelBottom = 0;
    wood->plankHeight = 0;
    wood->nails = false;
    wood->extra = extra;
    return wood;
}

std::shared_ptr<tLampBoard> ThemeLamps() {
    return std::make_shared<tLampBoard>(MakeRGBA(24, 27, 33), MakeRGBA(132, 143, 157), 4);
}

// Create is virtual and runs once, just after construction, so the slot's own type decides which
// values are filled in. Later calls return the same object.
template <class T>
const tTheme& Made(std::unique_ptr<T>& slot) {
    if (!slot) {
        slot = std::make_unique<T>();
        slot->Create();
    }
    return *slot;
}

std::unique_ptr<tTheme> gMeadow;
std::unique_ptr<tRacetrack> gRacetrack;

}  // namespace

// ---- meadow ----

void tTheme::Create() {
    panelMaterial = PanelWood(0.2f);
    title = "MEADOW";
    name = "meadow";
    materials[0] = std::make_shared<tWood>();
    auto paler = std::make_shared<tWood>();
    paler->extra = 0.3f;
    materials[1] = paler;
    auto plain = std::make_shared<tWood>();
    plain->plankHeight = 0;
    plain->nails = false;
    materials[2] = plain;
    auto frame = std::make_shared<tWood>();
    frame->offsets[1] = 1;
    materials[3] = frame;
    // Position gives each colour its meaning: Colour(1) reads index 0 and Colour(2) index 1, so
    // inserting an entry would shift every later one. The racetrack's list must keep the same
    // order.
    colours = {MakeRGBA(255, 220, 90, 255),  MakeRGBA(0, 0, 0, 255),       MakeRGBA(91, 131, 78, 255),
               MakeRGBA(25, 25, 50, 255),    MakeRGBA(25, 25, 50, 115),    MakeRGBA(255, 255, 255, 255),
               MakeRGBA(255, 160, 120, 255), MakeRGBA(125, 139, 171, 255), MakeRGBA(42, 47, 60, 255),
               MakeRGBA(0, 0, 0, 0),         MakeRGBA(255, 220, 90, 255),  MakeRGBA(0, 0, 0, 255),
               MakeRGBA(216, 196, 154, 255), MakeRGBA(138, 116, 72, 255)};
    numbers = {0, 2, 0, 10, 6, -1};
    outfit = 1;
}

std::unique_ptr<tPanel> tTheme::BuildPanel(const tRect& r, bool lines) const {
    auto panel = std::make_unique<tPanel>(r, panelMaterial, pmWhole);
    if (lines) {
        // Built only to read the default palette; the panel itself is painted with panelMaterial.
        tWood wood;
        AddLines(*panel, r.w, r.h, wood.palette[wcGrainLight], wood.palette[wcSeam], MakeRGBA(0, 0, 0));
    }
    return panel;
}

void tTheme::StyleLabel(tLabelStyle& label) const {
    label.style = lsOutline;
    label.colour = MakeRGBA(16, 16, 32);
    // The swap compares addresses, so a label in another font keeps it, as does a menu label when
    // there is no outline font.
    if (label.font == &MenuFont() && MenuOutlineFont()) label.font = MenuOutlineFont();
}

std::shared_ptr<tMaterial> tTheme::NewMaterial(int32_t grainPeriod, float factor) const {
    auto wood = std::make_shared<tWood>();
    wood->extra = factor;
    // Zero or less keeps the period a new tWood starts with.
    if (grainPeriod > 0) wood->grainPeriod = grainPeriod;
    return wood;
}

// ---- racetrack ----

void tRacetrack::Create() {
    // Of the meadow's values only panelMaterial survives the assignments below, and BuildPanel
    // here paints with a flat fill instead.
    tTheme::Create();
    title = "RACETRACK";
    name = "race";
    materials[0] = ThemeLamps();
    materials[1] = ThemeLamps();
    materials[2] = std::make_shared<tLattice>(MakeRGBA(38, 42, 51), MakeRGBA(88, 90, 95), 8);
    materials[3] = ThemeLamps();
    colours = {MakeRGBA(255, 255, 255, 255), MakeRGBA(143, 31, 34, 255),  MakeRGBA(88, 90, 95, 255),
               MakeRGBA(0, 0, 0, 255),       MakeRGBA(86, 97, 122, 71),   MakeRGBA(255, 181, 46, 255),
               MakeRGBA(255, 90, 60, 255),   MakeRGBA(115, 81, 21, 255),  MakeRGBA(38, 42, 51, 255),
               MakeRGBA(255, 181, 46, 255),  MakeRGBA(255, 181, 46, 255), MakeRGBA(97, 69, 17, 255),
               MakeRGBA(132, 143, 157, 255), MakeRGBA(51, 58, 69, 255)};
    numbers = {2, 1, 3, 5, 4, -2};
    outfit = 2;
}

std::unique_ptr<tPanel> tRacetrack::BuildPanel(const tRect& r, bool lines) const {
    (void)lines;  // the racetrack's panels always carry their lines
    auto panel = std::make_unique<tPanel>(r, std::make_shared<tFlatFill>(MakeRGBA(207, 47, 43)), pmWhole);
    AddLines(*panel, r.w, r.h, MakeRGBA(227, 82, 74), MakeRGBA(143, 31, 34), MakeRGBA(0, 0, 0));
    return panel;
}

void tRacetrack::StyleLabel(tLabelStyle& label) const {
    label.style = lsShadow;
    label.colour = MakeRGBA(97, 69, 17);
}

std::shared_ptr<tMaterial> tRacetrack::NewMaterial(int32_t grainPeriod, float factor) const {
    (void)grainPeriod;
    (void)factor;
    return ThemeLamps();
}

// ---- choosing ----

const tTheme& MeadowTheme() { return Made(gMeadow); }
const tTheme& RacetrackTheme() { return Made(gRacetrack); }

// Only the first nine characters count, so "racetrack2" also selects the racetrack, while an empty
// name, as from an unreadable level, gives the meadow.
const tTheme& ThemeByName(const std::string& name) {
    return name.compare(0, 9, "racetrack") == 0 ? RacetrackTheme() : MeadowTheme();
}

// A setting must match in full, unlike a level's theme text, where the prefix is enough.
const tTheme& ThemeForTrackWith(const std::string& track, const std::string& setting) {
    if (setting.empty()) return ThemeByName(TrackThemeName(track));
    if (setting != "meadow" && setting != "racetrack")
        RaiseUserError("--tracktheme=" + setting + ": the themes are meadow and racetrack");
    return ThemeByName(setting);
}

const tTheme& ThemeForTrack(const std::string& track) { return ThemeForTrackWith(track, QuorvexConfig.trackTheme); }

// Themes meadow, meadow, racetrack, meadow with highestIndex 3 give {2, 1, 1}. A negative index or
// an empty list gives no groups, and an index past the end stops at the last track.
tDotGroups ThemeGroups(const tStrings& tracks, int32_t highestIndex) {
    tDotGroups groups;
    const tTheme* previous = nullptr;
    for (int32_t i = 0; i <= highestIndex && i < static_cast<int32_t>(tracks.size()); i++) {
        const tTheme* theme = &ThemeForTrack(tracks[static_cast<size_t>(i)]);
        // The null start makes the first track open a group, so back() below always has an
        // element.
        if (theme != previous) groups.push_back(0);
        groups.back()++;
        previous = theme;
    }
    return groups;
}
