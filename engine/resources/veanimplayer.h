// Animation clips of faces and animated props: moods (a sequence of frames, then gestures drawn
// at random from a mix with a hold between them) and gestures (a sequence played once), read
// from the "[mood.<name>]" and "[gesture.<name>]" sections of an INI file, and the clip player
// that steps them one tick at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/veinifile.h"
#include "engine/core/veutils.h"

struct tAnimStep {
    int32_t frame = 0, ticks = 0;
};

struct tAnimGesture {
    std::string name;
    int32_t first = 0, count = 0;
};

struct tAnimMood {
    std::string name;
    int32_t first = 0, count = 0;      // its sequence in the steps
    int32_t mixFirst = 0, mixCount = 0;  // its gestures in the shared mix list
    int32_t holdMin = 0, holdMax = 0;
};

class tAnimClips {
public:
    // The clips of an INI file (its key map) under a section prefix ("" for faces, a prop's name
    // for props); file names the file in the messages. Data errors raise (logged).
    static std::unique_ptr<tAnimClips> Create(const tIniKeyMap& ini, const std::string& file, const tStrings& frameNames,
                                              const std::string& prefix);
    int32_t FindMood(const std::string& name) const;
    int32_t FindGesture(const std::string& name) const;

    tStrings frames;
    std::vector<tAnimStep> steps;
    std::vector<tAnimGesture> gestures;
    std::vector<tAnimMood> moods;
    tInt32s mix;  // gesture indexes
    int32_t idle = -1;
};

// Draws a whole number below n; the owner's generator, with its own state.
using tAnimRandom = std::function<int32_t(int32_t n)>;

// One face's (or prop's) place in its clips.
class tClipPlayer {
public:
    tClipPlayer(const tAnimClips& clips, tAnimRandom random) : clips_(&clips), random_(std::move(random)) {}
    void SetMood(int32_t mood);
    void PlayGesture(int32_t gesture);
    void Tick();
    // The frame to show: 0 while holding or when the clip has ended.
    int32_t FrameAt() const;

    int32_t Mood() const { return mood_; }
    int32_t HoldLeft() const { return hold_; }
    int32_t LastGesture() const { return lastGesture_; }

private:
    void Start(int32_t first, int32_t count);
    void ChooseNext();

    const tAnimClips* clips_;
    tAnimRandom random_;
    int32_t mood_ = 0;
    int32_t first_ = 0, count_ = 0, step_ = 0, ticks_ = 0;
    int32_t hold_ = 0;
    int32_t lastGesture_ = -1;
};
