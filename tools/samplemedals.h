// The championship's pictures drawn by the builder: the three medals of the results (a large
// one for the race-over panel and the round's pages, a small one for a results row) and the
// thanks page after the last round.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/video/vegraph32.h"
#include "tools/sampleroster.h"

namespace tools {

inline constexpr int32_t kMedalWidth = 28, kMedalHeight = 36;
inline constexpr int32_t kSmallMedalWidth = 14, kSmallMedalHeight = 18;

// Medal place (1..3) at full or small size: a ribbon over a struck disc with its number; alpha
// is opacity.
std::unique_ptr<tPage> MedalPicture(int32_t place, bool small);
// The thanks page: a 320 x 240 evening over a finish line with the podium.
std::unique_ptr<tPage> ThanksPicture();
// gfx/medal1..3.p37, gfx/medal1s..3s.p37 and gfx/thanks.p37.
std::vector<tContentFile> BuildChampionshipPictures();

}  // namespace tools
