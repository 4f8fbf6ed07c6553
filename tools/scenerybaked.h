// The championship sceneries' baked props: figures and things drawn pixel by pixel at their
// places on each scenery picture, with depth in their alpha and shadows on the ground under
// them (a windmill and grazing sheep on the meadow, cacti on the desert, flag wavers and crew at
// the pits, spectators on all three).
#pragma once
#include <string>
#include <vector>

#include "tools/sampleroster.h"

namespace tools {

// "scenery/<folder>/sa.dat", "sa.j37" and "ss.p37" (the real shadow atlas) for one of the sample
// sceneries, placed on its picture (the "s.j37" file's bytes); raises std::runtime_error for a
// folder without props of its own or a place that does not fit the picture.
std::vector<tContentFile> BuildSceneryBakedProps(const std::string& folder, const tBytes& pictureJ37);

}  // namespace tools
