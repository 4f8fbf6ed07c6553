// Wheel views: a wheel model rendered once from 4, 8 or 16 headings at one scale, so that the
// lowest wheel quality draws stored pixels instead of splatting the model.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/verect.h"
#include "engine/video/vesplat.h"

struct tWheelPixel {
    int16_t x, y;  // from the wheel's centre
    int16_t depth;  // the rendered alpha - 64
    uint32_t colour;
};
struct tWheelView {
    int32_t first = 0, count = 0;
    tRect rect;
    int32_t minDepth = 0, maxDepth = 0;
    bool valid = false;
};

class tWheelCache {
public:
    // Any view count but 4, 8 and 16 is taken as 16. A view that reaches within 2 pixels of its
    // 64 x 64 page's edge, or holds an alpha of 1 or 255, makes the cache unusable.
    tWheelCache(const tSplatModel& wheel, int32_t views, float scale);
    bool Usable() const { return usable_; }
    int32_t Views() const { return int32_t(views_.size()); }
    const tWheelView& View(int32_t i) const { return views_[size_t(i)]; }
    const tWheelPixel* Pixels() const { return pixels_.data(); }
    float Scale() const { return scale_; }
    // The view nearest to a heading.
    int32_t ViewFor(float heading) const;

private:
    std::vector<tWheelView> views_;
    std::vector<tWheelPixel> pixels_;
    float scale_ = 1;
    bool usable_ = true;
};
std::unique_ptr<tWheelCache> CacheWheelViews(const tSplatModel& wheel, int32_t views, float scale);

// A wheel's frame: the wheel model's axle (its y) runs across the car, turned by the steering.
M4 WheelMatrix(float heading, float steer);
