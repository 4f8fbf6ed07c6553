// The track load queue: a race's track is queued as early as possible so that its staged load
// runs in the background; when the race starts, the race loop takes the load and finishes it
// in steps, with a loading bar when that takes long. The last race's track stays parked, so
// that a following race on the same track does not load it again. Main program only.
#pragma once
#include <cstdint>
#include <string>

class tRaceTrack;
class tResourceSet;
class tTrackLoad;

// Queues the race-track load of "tracks\" + name (nothing when that load is already queued).
void QueueTrackLoad(const std::string& name);
// Finishes the race's loads (the race set with the track's load) and gives the race track.
tRaceTrack* LoadRaceAssets(bool reuse, bool preferReplay);
tResourceSet* CurrentLoadSet();
// The queued race-track load, or none.
tTrackLoad* QueuedTrackLoad();
// The race over, its track stays here until it is given up.
void ParkTrack(tRaceTrack* track);
tRaceTrack* ParkedTrack();
void ReleaseTrack();
// The loading screen's text for a pending name, and its bar's filled width.
std::string LoadingText(const std::string& pending);
int32_t LoadingBarFill(int32_t screenWidth, float progress);
// The loading screen draws and the time they took (tests).
int32_t LoadingScreenDraws();
// Installs the track memory's hooks (each queuing does) and forgets the queue (tests).
void InitRaceLoad();
void DoneRaceLoad();
