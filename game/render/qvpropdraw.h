// The props on the track picture, through one prop canvas: the movable props (each kind's model
// splatted in the race view at the prop's place and turn), so that a prop that moves is taken off
// the ground and drawn again where it went without redrawing the ground; and the track's baked
// props, each instance a slot after them, animated with the race clock and knocked by cars.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vemaths.h"
#include "engine/video/vesplat.h"
#include "game/render/qvpropcanvas.h"
#include "game/track/qvbakedprops.h"

class tRaceTrack;

class tPropDrawing {
public:
    // The kinds' models from the asset folder, the track's baked props when it has them (its
    // load's, or "a.dat", "a.j37" and "s.p37" beside its files), a slot for each, each drawn once.
    void Setup(const tRaceTrack& track, const std::string& assetPrefix);
    // Takes every prop off the picture and lets go of it.
    void Clear();
    ~tPropDrawing();
    // Redraws the props that moved since they were last drawn and the baked props whose frame
    // the clock or a knock in one of the rectangles changed; the picture rectangles changed.
    const std::vector<tRect>& Update(double raceSeconds, const std::vector<tRect>& knocks);
    const tBakedProps* Baked() const { return baked_; }
    tPropCanvas* Canvas() { return canvas_.get(); }

private:
    struct tDrawn {
        V3D position;
        Quat rotation;
    };
    tRect Cast(int32_t slot) const;
    tRect DrawLayer(int32_t slot, int32_t layer, const tPropDraw& draw) const;
    M4 ViewOf(int32_t slot) const;

    const tRaceTrack* track_ = nullptr;
    std::vector<std::unique_ptr<tSplatModel>> models_;  // per kind, none when it has no model
    std::vector<tDrawn> drawn_;
    tBakedProps* baked_ = nullptr;
    std::unique_ptr<tBakedProps> ownBaked_;
    int32_t live_ = 0;  // the movable props' slots come first
    std::unique_ptr<tPropCanvas> canvas_;
    std::vector<tRect> changed_;
};
