// The live props of a scenery: small animated sprites cut from one sheet, standing on a screen
// row and walking along timed paths (figures crossing the road, a bird over the hills), read
// from "sl.dat" beside the scenery's picture and drawn standing on their ground rows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/verect.h"
#include "engine/core/veutils.h"

class tPage;
class tScenery;

struct tLiveFrame {
    int32_t x = 0, y = 0, w = 0, h = 0, offsetX = 0, offsetY = 0;  // a cell of the sheet and its offset
};

struct tLiveStep {
    int32_t frame = 0, ticks = 0;
};

struct tLiveGesture {
    std::string name;
    std::vector<tLiveStep> steps;
};

struct tLiveKind {
    std::string name;
    tStrings frameNames;
    std::vector<tLiveFrame> frames;
    std::vector<tLiveStep> loop;  // its "seq"
    std::vector<tLiveGesture> gestures;
};

struct tLivePoint {
    double time = 0, x = 0, y = 0;
};

// A named row of the live props' description ("[lines]": name = row), that an instance may
// stand on by name.
struct tLiveLine {
    std::string name;
    int32_t row = 0;
};

// One live prop of a scenery (the movable props of a race have a record of their own).
struct tSceneryLiveProp {
    int32_t kind = 0;
    int32_t still = -1;    // a still frame of its kind, or -1
    int32_t gesture = -1;  // its loop: -1 the kind's seq, else one of its gestures
    int32_t ground = 0;    // the screen row it stands on (a row, or a named line's)
    std::vector<tLivePoint> path;
    double period = 0, start = 0;
    // This frame's.
    bool visible = false;
    int32_t frame = 0;
    tRect screen;
};

class tSceneryLiveProps {
public:
    // The description's text (file names it in the messages) and the sheet's size; mistakes
    // raise value errors "live props: <file>: <message>".
    static std::unique_ptr<tSceneryLiveProps> Read(const std::string& file, const std::string& text, int32_t sheetW,
                                                   int32_t sheetH);
    // Reads "<folder>\sl.dat" and its sheet "sl.p37".
    static std::unique_ptr<tSceneryLiveProps> Load(const std::string& folder);
    ~tSceneryLiveProps();

    // Each prop's place and frame at the clock (seconds).
    void SetClock(double seconds);
    // Every visible prop, last first, standing on its ground row; the rectangles touched.
    std::vector<tRect> Draw(const tScenery& scenery, tPage& target) const;

    int32_t Fps() const { return fps_; }
    int32_t KindCount() const { return int32_t(kinds_.size()); }
    const tLiveKind& Kind(int32_t i) const { return kinds_[size_t(i)]; }
    int32_t Count() const { return int32_t(props_.size()); }
    const tSceneryLiveProp& Prop(int32_t i) const { return props_[size_t(i)]; }
    const std::vector<tLiveLine>& Lines() const { return lines_; }
    void SetSheet(std::unique_ptr<tPage> sheet);

private:
    int32_t fps_ = 1;
    std::vector<tLiveKind> kinds_;
    std::vector<tSceneryLiveProp> props_;
    std::vector<tLiveLine> lines_;
    std::unique_ptr<tPage> sheet_;
};
