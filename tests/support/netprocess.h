// Game processes racing on 127.0.0.1: free ports for their IPX-over-UDP sockets, and the sample
// assets with the track cut to one lap.
#pragma once
#include <cstdint>
#include <string>

namespace testing_support {

// count neighbouring ports of 127.0.0.1 that nothing holds now; 0 when none were found.
uint16_t FreePorts(int count);
// The sample assets into the folder with track11 cut to one lap: the other files linked, the
// level copied.
void OneLapAssets(const std::string& to);

}  // namespace testing_support
