// What the menus say about a track and how they show it as a card: its title, theme, version,
// laps and best time read from its level file (one track's worth kept), the championship's
// track list and which of its tracks are open, and the track card: a framed preview with a name
// tag, a caption, the version, arrows to the neighbours and a row of pips. Main thread.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/vecolour.h"
#include "engine/core/verect.h"
#include "engine/core/veutils.h"
#include "engine/video/vegraph32.h"
#include "game/frontend/qvthemes.h"

// The level's display name, trimmed and upper-cased; without one (or without a readable level)
// the track's name upper-cased, with a blank before its trailing digits when a letter stands
// before them ("track11" gives "TRACK 11").
std::string TrackTitle(const std::string& track);
// The level's theme, trimmed and lower-cased; empty when none.
std::string TrackThemeName(const std::string& track);
void TrackVersion(const std::string& track, int32_t& major, int32_t& minor);
// "V<major>.<minor>" when either is above 0, else empty.
std::string TrackVersionText(int32_t major, int32_t minor);
// "TRACK 1-2" for a seven-character name "track" + two digits (any case), else empty.
std::string RoundTrackLabel(const std::string& track);
// The level's lap count, read afresh; 0 when the level cannot be read.
int32_t TrackLaps(const std::string& track);
// "BEST <lap time> (<HOLDER>)" from the player's score table of the track, its version, this
// game's version and the lap count; empty when there is no such table or entry.
std::string TrackBestText(const std::string& track, int32_t laps);
// Forgets the one track's information kept (the level files changed; tests).
void ForgetTrackInfo();

// The championship's tracks: every round's tracks in round order.
void CollectRoundTracks();
const tStrings& RoundTrackList();
// The list's first track and any track not in it are open; the others as the profile says.
bool TrackIsOpen(const std::string& track);

// ---- track cards ----

// Preview sizes.
enum : uint8_t { psScore = 0, psRound = 1, psPicker = 2, psPreview = 3 };

// What a screen asks of a card.
struct tTrackCardRequest {
    std::string track;
    uint8_t size = psPicker;
    int32_t y = 0;     // the card's top
    int32_t pipY = 0;  // the pips' row
    std::string caption;
    int32_t trackCount = 1, current = 0;  // for the arrows and pips
    bool showTitle = false;    // the title shown with the card
    bool titleInTag = false;   // in the tag when it fits
    bool showTag = false;      // a name tag over the card's top
    bool captionLight = false; // the caption in the light text colour, else gold
    int32_t arrowGap = 0;      // between the card and the arrows; 0 puts them at the screen's edges
    int32_t versionX = 0;      // the version on the caption's line at the card's x + this
    tDotGroups groups;         // pips grouped by theme when given
};

// Where the version text goes on a card.
enum : uint8_t { vmCaption = 0, vmCorner = 1, vmNone = 2 };

// Draws the card centred across the target (the context's clip), with its title, arrows and
// pips as the request says; the card's rectangle in context coordinates.
tRect DrawTrackCard(const tDrawContext& target, const tTrackCardRequest& request);
// The frame (with a tag: the theme's card frame around a dark inner field; else a menu panel).
void DrawCardFrame(const tDrawContext& c, const tRect& card, const tTheme& theme, bool tagged);
// A name tag centred across the card, its top 4 pixels above the card's.
void DrawCardTag(const tDrawContext& c, const tRect& card, const std::string& text, const tTheme& theme);
// The card alone: frame, preview, tag (when text is not empty), caption and version.
tRect DrawCardBody(const tDrawContext& c, const tTrackCardRequest& request, const std::string& tag, uint8_t versionMode);
