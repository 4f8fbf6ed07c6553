// The stored preview of a sample track: the finished track picture (banners painted) shrunk to
// cover the 236 x 138 preview and cut around the picture's middle, opaque, with its lower rows
// darkened a little so that a version written over its corner reads well.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/core/veutils.h"
#include "engine/video/vegraph32.h"

namespace tools {

// The preview page of a track picture whose alpha holds depth (0 where nothing is).
std::unique_ptr<tPage> TrackPreviewPage(const tPage& picture);
// The page as the game's "previews\<track>.p37".
tBytes TrackPreviewP37(const tPage& picture);

}  // namespace tools
