// The sample title vignettes: a screen-sized cut of each sample track around its start line, as
// the files the game's vignettes read ("title\<track>\v.ini", the view as a tiled J37 with depth
// in its alpha, and the heights, terrain and light maps under it).
#pragma once
#include <string>
#include <vector>

#include "engine/core/veutils.h"
#include "tools/trackbaker.h"
#include "tools/trackdesc.h"

namespace tools {

inline constexpr int32_t kVignetteWidth = 320;
inline constexpr int32_t kVignetteHeight = 240;

struct tVignetteFile {
    std::string path;  // under the asset folder, "/" between folders
    tBytes bytes;
};

// The track's picture as the game reads it: a tiled J37 at the default quality.
tBytes TrackPictureJ37(const tBakedTrack& track);
std::vector<tVignetteFile> CutVignette(const tBakedTrack& track, const tTrackDesc& desc);

}  // namespace tools
