// Baked props: sprites rendered beforehand in their place and perspective on a track picture
// (spectators, flags, animals), with depth in their alpha so that they sort against the ground
// and each other pixel by pixel. A kind has frames played by its animation clips; an instance
// shows one kind at a place with a seed of its own; cast slots let each load pick which of
// several kinds stands at each place. Drawn through a prop canvas, one slot an instance.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/verect.h"
#include "engine/resources/veanimplayer.h"

class tPage;
class tPage8;
struct tPropDraw;

inline constexpr int32_t kMaxBakedInstances = 128;

struct tBakedFrame {
    int32_t bodyX = 0, bodyY = 0, bodyW = 0, bodyH = 0, bodyOffsetX = 0, bodyOffsetY = 0;
    int32_t shadowX = 0, shadowY = 0, shadowW = 0, shadowH = 0, shadowOffsetX = 0, shadowOffsetY = 0;
};

struct tBakedKind {
    std::string name;
    std::unique_ptr<tAnimClips> clips;
    tStrings frameNames;
};

struct tBakedInstance {
    int32_t kind = 0, castSlot = 0;
    uint32_t seed = 1;
    tRect rect;
    int32_t firstFrame = 0;
    std::unique_ptr<tClipPlayer> player;
    uint32_t random = 1;
    int32_t frame = 0;  // within the kind
    bool fixed = false;
    float phase = 0;
    int32_t tick = -1;
    std::vector<uint8_t> plane;  // the ground's depth under its rect, before the props
};

class tBakedProps {
public:
    // Reads a description ("a.dat"); body is the 32-bit atlas (alpha = depth), shadow the 8-bit
    // atlas of shade factors (255 = none). castSeed shuffles the cast slots' kinds. Errors raise
    // "baked props: <name>: <message>" (logged).
    static std::unique_ptr<tBakedProps> Read(const std::string& path, std::unique_ptr<tPage> body,
                                             std::unique_ptr<tPage8> shadow, uint32_t castSeed);
    ~tBakedProps();

    // Notes each instance's ground depth from a picture before any prop is drawn on it.
    void Place(const tPage& picture);
    // The race clock; on the first use in a frame each instance's tick follows from it.
    void SetClock(double seconds);
    // Knocks the instances (not fixed) whose rect meets the rectangle; the instances knocked.
    std::vector<int32_t> Knock(const tRect& rect);
    // The current frame's body and shadow rectangles placed at the instance's origin.
    tRect FrameRect(int32_t instance) const;
    // Layer 2 the shadow, 1 the body; the rectangle touched.
    tRect DrawLayer(int32_t instance, int32_t layer, const tPropDraw& draw) const;
    // The instance's shadow on one pixel; false when it has none there.
    bool ShadowPixel(int32_t instance, int32_t x, int32_t y, uint32_t& pixel) const;
    std::vector<int32_t> InstancesIn(const tRect& rect) const;
    // Brings the clips of every instance up to the clock; the instances whose frame changed.
    std::vector<int32_t> Advance();
    // Every instance's clips from its seed again, as when read (a race that starts again).
    void RestartClips();

    int32_t InstanceCount() const { return int32_t(instances_.size()); }
    const tBakedInstance& Instance(int32_t i) const { return instances_[size_t(i)]; }
    int32_t KindCount() const { return int32_t(kinds_.size()); }
    const tBakedKind& Kind(int32_t i) const { return kinds_[size_t(i)]; }
    int32_t Fps() const { return fps_; }
    const tBakedFrame& Frame(int32_t instance, int32_t frame) const;

private:
    void TickTo(tBakedInstance& in, int32_t tick);
    tRect BodyRect(const tBakedInstance& in, int32_t frame) const;
    tRect ShadowRect(const tBakedInstance& in, int32_t frame) const;
    bool Patched(const tBakedInstance& in) const;

    std::string name_;
    std::vector<tBakedFrame> frames_;
    std::vector<tBakedKind> kinds_;
    int32_t fps_ = 1;
    bool patches_ = false;
    std::vector<tBakedInstance> instances_;
    std::unique_ptr<tPage> body_;
    std::unique_ptr<tPage8> shadow_;
    double clock_ = 0;
    bool clockUsed_ = false;
};

// The staged load of a base's baked props ("<base>a.dat", "a.j37", "s.p37"): the body atlas,
// then the shadow atlas, then the description, one a step. With no "a.dat" it is done at once
// with no props.
class tBakedPropsLoad {
public:
    tBakedPropsLoad(const std::string& base, uint32_t castSeed) : base_(base), castSeed_(castSeed) {}
    // One step; true when done.
    bool Step();
    bool Done() const { return step_ >= 3; }
    tBakedProps* Props() const { return props_.get(); }
    std::unique_ptr<tBakedProps> Take() { return std::move(props_); }

private:
    std::string base_;
    uint32_t castSeed_;
    int32_t step_ = 0;
    std::unique_ptr<tPage> body_;
    std::unique_ptr<tPage8> shadow_;
    std::unique_ptr<tBakedProps> props_;
};

// The cast seed of a track's props: from its name, so that every run of a race shows the same.
uint32_t BakedCastSeed(const std::string& trackName);

// Body "x,y,w,h @ox,oy" and shadow the same, separated by blanks; false when malformed.
bool ParseBakedFrame(const std::string& text, tBakedFrame& frame);
