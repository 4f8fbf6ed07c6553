// Watches loading while a scene is live on screen: a load then is logged as a warning, unless
// a bypass reason is open (music streaming, a load the screen asked for on purpose).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The stage names the live scene (empty: none) and says whether paced loads may run under it.
// A change of context reports a bypass left open.
void SetLiveScene(const std::string& sceneName, bool pacedAllowed);
const std::string& LiveSceneName();
bool LivePacedAllowed();

// A load under the live scene: whole (at once) or paced (in steps).
void LiveLoadBegin(const std::string& name, bool whole);
void LiveBypassBegin(int32_t reason);
void LiveBypassEnd();
void LiveBypassCheck();
// The reason texts, indexes 0..highest.
void SetLiveReasons(const std::vector<std::string>& texts, int32_t highest);
// Live loads and bypasses left open, counted since the start.
int32_t LiveLoadCount();
int32_t LiveBypassDepth();

// Unit start of veLive: files opened under a live scene that takes no paced loads count too.
void InitLive();
