// Scenery pictures: a painted landscape (320 x 240 or a whole multiple of it) whose alpha holds
// depth, with its description: named rows ("lines"), the rows of the road and their lifts, the
// horizon and the depth step. Things drawn standing on a screen row sort against the painted
// hills, trees and fences by the depth of that row.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/verect.h"
#include "engine/core/veutils.h"
#include "engine/resources/veassets.h"

class tPage;
class tBakedProps;
class tSceneryLiveProps;

struct tSceneryLine {
    std::string name;
    int32_t row = 0;
};

struct tSceneryDescription {
    std::string name;
    int32_t step = 0, horizonRow = 0, horizonRoll = 0, width = 320, height = 240, scale = 1;
    int32_t roadStep = 0;
    tInt32s roadRows, roadLifts;
    std::vector<tSceneryLine> lines;
};

// Reads "s.ini"'s text (file names it in the messages); rows come out scaled by the picture's
// whole multiple of 320 x 240. Mistakes raise value errors.
// A whole number in 32 bits, spaces round it allowed; false for anything else.
bool SceneryWhole(const std::string& text, int32_t& out);
tSceneryDescription ReadSceneryDescription(const std::string& file, const std::string& text);

// The depth of a screen row for something standing on a ground row: floor((row - ground) /
// step) + 64, within 1..255.
int32_t StandingDepth(int32_t row, int32_t groundRow, int32_t step);

class tScenery {
public:
    // Reads "<folder>\s.ini" and "<folder>\s.j37" ("Missing asset "%s"." when either is
    // absent), and the baked props ("sa.dat") and live props ("sl.dat") when it has them.
    static std::unique_ptr<tScenery> Load(const std::string& folder);
    // A description with its picture (tests, tools): checks the picture against it.
    static std::unique_ptr<tScenery> Make(const tSceneryDescription& description, std::unique_ptr<tPage> picture);
    ~tScenery();

    int32_t LineRow(const std::string& name) const;
    int32_t StandingDepthAt(int32_t row, int32_t groundRow) const { return StandingDepth(row, groundRow, d_.step); }
    // A rectangle of one colour standing on a ground row, into a page with depth in its alpha;
    // the rectangle it touched.
    tRect FillStanding(tPage& page, const tRect& rect, int32_t groundRow, RGBA colour) const;
    // A sprite (alpha = opacity; the cell of it, or all of it when the cell is empty) at rect.x,
    // rect.y standing on a ground row: where the page's depth is below the row's, opaque pixels
    // are written with that depth and partly clear ones blended over.
    tRect DrawStanding(tPage& page, const tPage& sprite, const tRect& rect, int32_t groundRow,
                       const tRect& cell = tRect{}) const;
    // The live props at the clock (seconds), each standing on its ground row, last first; the
    // rectangles touched.
    std::vector<tRect> DrawSceneryStanding(tPage& page, double seconds);
    // Every baked prop's shadow and body at the clock (seconds), straight onto a page that
    // shows the picture; the rectangles touched.
    std::vector<tRect> DrawBakedProps(tPage& page, double seconds);

    const tSceneryDescription& Description() const { return d_; }
    tPage& Picture() { return *picture_; }
    const std::string& Folder() const { return folder_; }
    tBakedProps* Baked() const { return baked_.get(); }
    tSceneryLiveProps* Live() const { return live_.get(); }

private:
    friend class tSceneryAsset;
    std::string folder_;
    tSceneryDescription d_;
    std::unique_ptr<tPage> picture_;
    std::unique_ptr<tBakedProps> baked_;
    std::unique_ptr<tSceneryLiveProps> live_;
};

// A scenery loaded as one asset of the store: its description and picture, then its baked
// props, then its live props, a step each. Its weight is the picture file's size.
class tSceneryAsset : public tAsset {
public:
    explicit tSceneryAsset(const std::string& folder);
    ~tSceneryAsset() override;
    bool LoadStep(int32_t budgetMs) override;
    float Progress() override;
    // The scenery once loaded; "Scenery asset is not loaded" before.
    tScenery& Scenery();
    std::unique_ptr<tScenery> Take();

private:
    std::string folder_;
    int32_t step_ = 0;
    std::unique_ptr<tScenery> scenery_;
};

// Checks the scenery's files, loads it as an asset to the end and gives it.
std::unique_ptr<tScenery> LoadScenery(const std::string& folder);
