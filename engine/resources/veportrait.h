// A driver's animated face composed from square tiles of picture sheets: a frame of the face,
// an outfit over it and a medal over that, stacked vertically on the driver's portrait sheet
// and on the shared medal sheet, played through the roster file's moods and gestures.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/resources/veanimplayer.h"
#include "engine/video/vegraph32.h"

class tPortrait {
public:
    // The [portrait] layout and the driver's sheet from the roster file; the sheets load now.
    // Data errors raise (logged).
    static std::unique_ptr<tPortrait> Create(const std::string& iniFile, const std::string& driverId);

    void SetMood(const std::string& name);
    void PlayGesture(const std::string& name);
    void SetOutfit(int32_t index);  // -1 none
    void SetMedal(int32_t index);   // -1 none
    int32_t OutfitCount() const { return static_cast<int32_t>(outfits_.size()); }
    std::string OutfitName(int32_t i) const;
    int32_t FindOutfit(const std::string& name) const;
    // Moves the clock on; true when the frame shown changed.
    bool Advance(double seconds);
    // The face as it stands (composed when something changed), cell x cell.
    const tPage& CurrentFrame();
    uint32_t Version() const { return version_; }
    int32_t Cell() const { return cell_; }
    int32_t Fps() const { return fps_; }
    int32_t ShownFrame() const { return player_->FrameAt(); }
    int32_t LookLeft() const { return lookLeft_; }
    int32_t LookRight() const { return lookRight_; }

private:
    tPortrait() = default;
    void Compose();
    void DrawTile(const tPage& sheet, int32_t tile);

    std::unique_ptr<tPage> sheet_, medalSheet_;
    int32_t cell_ = 0, fps_ = 0;
    tStrings frames_, outfits_, medals_;
    int32_t outfit_ = -1, medal_ = -1;
    std::unique_ptr<tAnimClips> clips_;
    std::unique_ptr<tClipPlayer> player_;
    std::unique_ptr<tPage> face_;
    int32_t lastFrame_ = -1, lastOutfit_ = -1, lastMedal_ = -1;
    uint32_t version_ = 0;
    int32_t lookLeft_ = -1, lookRight_ = -1;
    double accumulator_ = 0;
};
