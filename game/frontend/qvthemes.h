// The two menu themes, meadow and racetrack, that style everything the menus show around a
// track: the panel material, the materials of boards and card frames, the tag and label colours
// and the numbers the championship and race-preview screens read; which theme a track takes, and
// the runs of consecutive tracks that share one. Main thread.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/verect.h"
#include "engine/core/veutils.h"
#include "engine/ui/vepanel.h"

class tFont;

// One count per run of consecutive tracks sharing a theme.
using tDotGroups = std::vector<int32_t>;

// How a label is inked: 0 plain, 1 a shadow, 2 an outline, in the colour; the font may be
// swapped for its outline form.
enum : uint8_t { lsPlain = 0, lsShadow = 1, lsOutline = 2 };
struct tLabelStyle {
    uint8_t style = lsPlain;
    RGBA colour{0, 0, 0, 255};
    const tFont* font = nullptr;
};

inline constexpr int32_t kThemeColours = 14;
inline constexpr int32_t kThemeNumbers = 6;

class tTheme {
public:
    tTheme() = default;
    virtual ~tTheme() = default;
    tTheme(const tTheme&) = delete;
    tTheme& operator=(const tTheme&) = delete;

    // Fills the values (the racetrack first takes the meadow's, then replaces its own).
    virtual void Create();
    // A panel over the rectangle; with lines it carries the light top row and the two dark
    // bottom rows across its width.
    virtual std::unique_ptr<tPanel> BuildPanel(const tRect& r, bool lines) const;
    virtual void StyleLabel(tLabelStyle& label) const;
    // A new material: the meadow's wood with the factor as its extra and, when above 0, the
    // grain period; the racetrack's lamp board.
    virtual std::shared_ptr<tMaterial> NewMaterial(int32_t grainPeriod, float factor) const;

    std::shared_ptr<tMaterial> panelMaterial;
    std::string title, name;
    // Materials 1 to 4; the fourth frames the track cards.
    std::array<std::shared_ptr<tMaterial>, 4> materials;
    // Colours 1 to 14 (index 0 is colour 1): the tag's text and shadow first.
    std::array<RGBA, kThemeColours> colours{};
    std::array<int32_t, kThemeNumbers> numbers{};
    // The driver faces' outfit.
    int32_t outfit = 1;

    const RGBA& Colour(int32_t n) const { return colours[static_cast<size_t>(n - 1)]; }
    int32_t Number(int32_t n) const { return numbers[static_cast<size_t>(n - 1)]; }
};

class tRacetrack : public tTheme {
public:
    void Create() override;
    std::unique_ptr<tPanel> BuildPanel(const tRect& r, bool lines) const override;
    void StyleLabel(tLabelStyle& label) const override;
    std::shared_ptr<tMaterial> NewMaterial(int32_t grainPeriod, float factor) const override;
};

// The two themes, each made on first use and kept to the end.
const tTheme& MeadowTheme();
const tTheme& RacetrackTheme();
// The racetrack theme when the name begins with "racetrack", else the meadow theme.
const tTheme& ThemeByName(const std::string& name);
// The theme a track is shown in: its level's theme, unless the setting "tracktheme" names one
// for every track; a value other than meadow and racetrack is the user's error
// "--tracktheme=<value>: the themes are meadow and racetrack".
const tTheme& ThemeForTrack(const std::string& track);
// The same with the setting's value given.
const tTheme& ThemeForTrackWith(const std::string& track, const std::string& setting);
// The runs of tracks 0..highestIndex that share a theme, in order.
tDotGroups ThemeGroups(const tStrings& tracks, int32_t highestIndex);
