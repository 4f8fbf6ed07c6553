// The track baker of the asset builder: from a track description (tools/trackdesc.h) it makes
// every file the game loads for a track: the heights map (chunked P37 0.9 with its meta text),
// the terrain map, the half-resolution light map, the track picture drawn through the game's
// fixed oblique view with depth in its alpha, and the level file with the route, checkpoints,
// finish line, start grid, racing lines, fences, solids, fixed props, hazards, trees and banners.
// The same description gives the same bytes on every run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/veutils.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"
#include "game/track/qvlevel.h"
#include "tools/trackdesc.h"

namespace tools {

struct tBakedTrack {
    std::string name;
    std::string level;  // the .lvl text
    tBytes heights;     // <name>h.p37
    tBytes terrain;     // <name>t.p37
    tBytes light;       // <name>l.p37
    tBytes picture;     // <name>.p37
    std::vector<tBannerFace> banners;  // as the level gives them
    int32_t startU = 0, startV = 0;    // the picture pixel of the start line's middle
    // The pages the files hold, for previews and checks.
    std::unique_ptr<tPage> picturePage;
    std::unique_ptr<tPage8> heightsPage, terrainPage, lightPage;
};

tBakedTrack BakeTrack(const tTrackDesc& desc);

}  // namespace tools
