// The sample tracks' baked props (cheering fans and waving flags beside the road near the start
// line, drawn here pixel by pixel with depth in their alpha, and their shadows) and the
// sceneries' live props (birds flapping over the hills, a walker along the skyline).
#pragma once
#include <string>
#include <vector>

#include "tools/sampleroster.h"
#include "tools/trackbaker.h"

namespace tools {

// Whether a track is one of the two sample tracks, which stand baked props.
bool HasSampleBakedProps(const std::string& track);
// "tracks/<name>a.dat", "tracks/<name>a.j37" and "tracks/<name>s.p37" (the shadow atlas).
std::vector<tContentFile> BuildBakedProps(const tBakedTrack& track);
// "scenery/<folder>/sl.dat" and "sl.p37".
std::vector<tContentFile> BuildSceneryLiveProps(const std::string& folder);

}  // namespace tools
