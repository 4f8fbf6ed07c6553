/*
 * Answers the menus' questions about a track and draws it as a card. Title, theme and version come
 * from the level file through a one-track cache, so repeated questions about the same track read
 * it once, while lap counts bypass the cache. A card is drawn in layers: the outer call picks
 * where title and version go, the body lays down frame, preview, tag and caption, and arrows and
 * pips follow around the rectangle it returns. The championship's list is a second piece of shared
 * state, and must be collected before the open-track test can hold anything back.
 */
#include "game/frontend/qvtrackpanel.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "engine/core/vedebug.h"
#include "engine/core/vesavefile.h"
#include "engine/video/vefont.h"
#include "game/content/qvpackage.h"
#include "game/frontend/qvtrackpreview.h"
#include "game/race/qvhiscores.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "game/shell/qvsaves.h"
#include "game/sim/qvraceroster.h"
#include "game/track/qvlevel.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"

namespace {

// The valid flag tells an empty cache from one holding a track whose level gave nothing.
struct tTrackInfo {
    bool valid = false;
    std::string track, title, theme;
    int32_t major = 0, minor = 0;
};
tTrackInfo gInfo;
tStrings gRoundTracks;

// The level of a track, or none when it cannot be read (what was wrong is logged by the reader).
std::unique_ptr<tLevel> ReadLevel(const std::string& track) {
    try {
        return LoadLevel(ResPath("tracks\\" + track + ".lvl"));
    } catch (const Exception& e) {
        Warn("track " + track + ": " + e.Message());
        return nullptr;
    }
}

// The cast is needed because isdigit is undefined for negative values other than EOF, which a
// plain char may hold.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Walks back over the trailing digits, leaving their start in digits. A name made only of digits,
// or with none at the end, is left whole, and so is "track_5" apart from its capitals, since no
// letter stands before the digit.
std::string NameTitle(const std::string& track) {
    std::string title = UpperCase(track);
    size_t digits = title.size();
    while (digits > 0 && IsDigit(title[digits - 1])) digits--;
    if (digits > 0 && digits < title.size() && IsLetter(title[digits - 1])) title.insert(digits, " ");
    return title;
}

// The reference points at the shared entry, so asking about another track overwrites what it
// shows; the public functions copy out what they need.
const tTrackInfo& InfoOf(const std::string& track) {
    if (gInfo.valid && gInfo.track == track) return gInfo;
    gInfo = tTrackInfo{};
    // Set before the read, so a failed read is kept too: the level is not tried again, nor the
    // warning repeated, until another track is asked for or ForgetTrackInfo is called.
    gInfo.valid = true;
    gInfo.track = track;
    std::unique_ptr<tLevel> level = ReadLevel(track);
    if (level) {
        gInfo.title = UpperCase(Trim(level->displayName));
        gInfo.theme = LowerCase(Trim(level->theme));
        gInfo.major = level->trackMajor;
        gInfo.minor = level->trackMinor;
    }
    if (gInfo.title.empty()) gInfo.title = NameTitle(track);
    return gInfo;
}

RGBA CardField() { return MakeRGBA(22, 28, 50); }
RGBA VersionGrey() { return MakeRGBA(140, 140, 150); }
RGBA LightText() { return MakeRGBA(235, 235, 245); }

int32_t Width(const tFont& font, const std::string& text) { return TextExtent(&font, text).w; }
// Turns the clip's left edge from page into context coordinates: a clip at 40 with the origin at
// 10 gives 30.
int32_t Left(const tDrawContext& c) { return c.clip.x - c.originX; }
int32_t Top(const tFont& font) { return CapitalTop(font); }

// Text with its capitals' top at y, shadowed in a colour.
void ShadowedAt(const tDrawContext& c, const tFont& font, const std::string& text, RGBA colour, RGBA shadow, int32_t x,
                int32_t y) {
    // The shadow goes down first, one pixel right and down, so the text covers it where they
    // overlap. Subtracting the capitals' top puts the visible letters at y rather than the font's
    // cell.
    DrawText(c, font, shadow, text, x + 1, y + 1 - Top(font));
    DrawText(c, font, colour, text, x, y - Top(font));
}

}  // namespace

std::string TrackTitle(const std::string& track) { return InfoOf(track).title; }
std::string TrackThemeName(const std::string& track) { return InfoOf(track).theme; }

void TrackVersion(const std::string& track, int32_t& major, int32_t& minor) {
    major = InfoOf(track).major;
    minor = InfoOf(track).minor;
}

std::string TrackVersionText(int32_t major, int32_t minor) {
    if (major <= 0 && minor <= 0) return "";
    return Format("V%d.%d", {major, minor});
}

std::string RoundTrackLabel(const std::string& track) {
    // The length test comes first, which keeps the reads of characters 5 and 6 in range.
    if (track.size() != 7 || LowerCase(track.substr(0, 5)) != "track" || !IsDigit(track[5]) || !IsDigit(track[6]))
        return "";
    return std::string("TRACK ") + track[5] + "-" + track[6];
}

int32_t TrackLaps(const std::string& track) {
    std::unique_ptr<tLevel> level = ReadLevel(track);
    return level ? level->laps : 0;
}

std::string TrackBestText(const std::string& track, int32_t laps) {
    tHsKey key;
    key.track = track;
    int32_t minor = 0;
    // Only the major version goes into the key, so scores carry over between minor versions of a
    // track.
    TrackVersion(track, key.trackMajor, minor);
    GameVersionNumbers(kSaveGameVersion, key.gameMajor, key.gameMinor);
    key.laps = laps;
    tHiScores scores(SaveDir(), ResPath("records\\starter.dat"), QuorvexConfig.scoreSalt);
    int32_t table = scores.FindTable(key);
    if (table < 0) return "";
    const tHsTable& t = scores.tables[static_cast<size_t>(table)];
    if (t.lap.empty()) return "";
    // The holder and time come from the first entry of the table's lap list; the milliseconds are
    // divided into seconds for formatting.
    const tHsRecord& best = t.lap.front();
    return "BEST " + FormatLapTime(best.bestLapMs / 1000.0) + " (" + UpperCase(best.driver) + ")";
}

void ForgetTrackInfo() { gInfo = tTrackInfo{}; }

void CollectRoundTracks() {
    gRoundTracks.clear();
    for (const tRound& round : PackageRounds())
        for (const std::string& track : round.tracks) gRoundTracks.push_back(track);
}

const tStrings& RoundTrackList() { return gRoundTracks; }

// Before CollectRoundTracks has run the list is empty, so every track counts as open and the
// profile is not consulted.
bool TrackIsOpen(const std::string& track) {
    auto it = std::find(gRoundTracks.begin(), gRoundTracks.end(), track);
    if (it == gRoundTracks.end() || it == gRoundTracks.begin()) return true;
    return ProfileRoundIsOpen(track);
}

// ---- cards ----

void DrawCardFrame(const tDrawContext& c, const tRect& card, const tTheme& theme, bool tagged) {
    tRect inner{card.x + 6, card.y + 5, card.w - 12, card.h - 10};
    if (!tagged) {
        DrawMenuPanel(c, card, CardField());
        return;
    }
    tDrawContext copy = CopyDrawContext(c, dmCopy);
    // Top and bottom strips take the full width and the side strips only the height between them,
    // so no pixel is painted twice. The 6-pixel sides and 5-pixel top match the preview's offset
    // in DrawCardBody.
    tRect sides[4] = {{card.x, card.y, card.w, 5},
                      {card.x, inner.y + inner.h, card.w, card.y + card.h - inner.y - inner.h},
                      {card.x, inner.y, 6, inner.h},
                      {inner.x + inner.w, inner.y, card.x + card.w - inner.x - inner.w, inner.h}};
    theme.materials[3]->Paint(copy, 4, sides);
    FillRect(copy, inner, CardField());
}

void DrawCardTag(const tDrawContext& c, const tRect& card, const std::string& text, const tTheme& theme) {
    const tFont& font = Silk8Font();
    // The 9 pixels are the room around the text, which starts 5 in. A 30-pixel text gives a
    // 39-pixel tag, placed 46 pixels into a 132-pixel card. DrawTrackCard repeats this sum to test
    // the fit, so change both together.
    int32_t w = Width(font, text) + 9, h = 11;
    tRect tag{card.x + (card.w - w) / 2, card.y - 4, w, h};
    FillRect(c, tRect{tag.x + 1, tag.y + 1, w, h}, MakeRGBA(0, 0, 0));
    std::unique_ptr<tPanel> panel = theme.BuildPanel(tRect{0, 0, w, h}, false);
    panel->Reserve();
    panel->Redraw();
    DrawPageAt(CopyDrawContext(c, dmBlend), *panel->Page(), tPoint{tag.x, tag.y});
    ShadowedAt(c, font, text, theme.Colour(1), theme.Colour(2), tag.x + 5, tag.y + 3);
}

tRect DrawCardBody(const tDrawContext& c, const tTrackCardRequest& request, const std::string& tag, uint8_t versionMode) {
    const tPreviewSize& size = PreviewSizeOf(request.size);
    const tPage* preview = PreviewPage(request.track, request.size);
    // The width follows the loaded preview when there is one, but the height comes from the size
    // table. Frame borders add 12 and 10.
    int32_t w = (preview ? preview->width : size.width) + 12, h = size.height + 10;
    tRect card{Left(c) + (c.clip.w - w) / 2, request.y, w, h};
    const tTheme& theme = ThemeForTrack(request.track);
    bool tagged = request.showTag;
    DrawCardFrame(c, card, theme, tagged);
    if (preview) DrawPageAt(CopyDrawContext(c, dmCopy), *preview, tPoint{card.x + 6, card.y + 5});
    // Drawn after the preview because the 11-pixel tag starts 4 above the card and so reaches 2
    // pixels past the 5-pixel frame. An empty text shows the theme's title instead.
    if (tagged) DrawCardTag(c, card, tag.empty() ? theme.title : tag, theme);
    // The caption under the card.
    const tFont& small = Silk8Font();
    int32_t captionY = card.y + card.h + 4;
    if (!request.caption.empty())
        DrawTextCentredShadowed(c, small, request.caption, request.captionLight ? LightText() : GoldColour(), captionY);
    int32_t major = 0, minor = 0;
    TrackVersion(request.track, major, minor);
    std::string version = TrackVersionText(major, minor);
    if (versionMode == vmCaption && !version.empty()) {
        DrawText(c, small, VersionGrey(), version, card.x, captionY - Top(small));
    } else if (versionMode == vmCorner && !version.empty()) {
        int32_t bottom = card.y + 5 + (preview ? preview->height : size.height) - 2;
        // The 8 is the 6-pixel border plus 2 pixels of space inside the preview.
        int32_t x = card.x + card.w - 8 - Width(small, version);
        ShadowedAt(c, small, version, VersionGrey(), MakeRGBA(0, 0, 0), x, bottom - CapitalHeight(small));
    }
    return card;
}

tRect DrawTrackCard(const tDrawContext& target, const tTrackCardRequest& request) {
    const tFont& small = Silk8Font();
    std::string title = TrackTitle(request.track);
    const tPreviewSize& size = PreviewSizeOf(request.size);
    const tPage* preview = PreviewPage(request.track, request.size);
    int32_t cardWidth = (preview ? preview->width : size.width) + 12;
    int32_t major = 0, minor = 0;
    TrackVersion(request.track, major, minor);
    std::string version = TrackVersionText(major, minor);

    tRect card;
    bool allFlags = request.showTitle && request.titleInTag && request.showTag;
    // Leaves at least 8 pixels of card on either side of the tag: a 120-pixel preview makes a
    // 132-pixel card, which takes a title up to 107 pixels wide. A longer one goes above the card,
    // and the tag then names the theme.
    if (allFlags && Width(small, title) + 9 <= cardWidth - 16) {
        card = DrawCardBody(target, request, title, vmCorner);
    } else if (request.showTitle && request.titleInTag) {
        card = DrawCardBody(target, request, "", vmCorner);
        DrawTextCentredShadowed(target, small, title, GoldColour(), card.y - 9);
    } else if (request.showTitle) {
        tTrackCardRequest plain = request;
        card = DrawCardBody(target, plain, "", vmNone);
        int32_t titleWidth = Width(small, title);
        // Title and version are centred as one piece. With a 320-pixel clip, a 60-pixel title and
        // a 24-pixel version, the whole is 88, so the title starts 116 from the left edge and the
        // version at 180.
        int32_t whole = titleWidth + (version.empty() ? 0 : 4 + Width(small, version));
        int32_t x = Left(target) + (target.clip.w - whole) / 2;
        ShadowedAt(target, small, title, GoldColour(), MakeRGBA(0, 0, 0), x, card.y - 9);
        if (!version.empty())
            ShadowedAt(target, small, version, VersionGrey(), MakeRGBA(0, 0, 0), x + titleWidth + 4, card.y - 9);
    } else if (request.versionX != 0) {
        card = DrawCardBody(target, request, "", vmNone);
        if (!version.empty())
            DrawText(target, small, VersionGrey(), version, card.x + request.versionX, card.y + card.h + 4 - Top(small));
    } else {
        card = DrawCardBody(target, request, "", vmCaption);
    }

    // A single track has no neighbours, so it gets neither arrows nor pips.
    if (request.trackCount >= 2) {
        int32_t middle = card.y + card.h / 2;
        // With a gap the pointers follow the card: a card at x 100 and a gap of 4 puts the left
        // one at 84. With none they sit 14 pixels inside the clip.
        int32_t left = request.arrowGap == 0 ? Left(target) + 14 : card.x - (request.arrowGap + 12);
        int32_t right = request.arrowGap == 0 ? Left(target) + target.clip.w - 14
                                              : card.x + card.w + request.arrowGap + 12;
        DrawPointer(target, left, middle, 10, -1);
        DrawPointer(target, right, middle, 10, 1);
        if (!request.groups.empty())
            DrawPipGroups(target, request.groups.data(), static_cast<int32_t>(request.groups.size()) - 1, 8, 12,
                          request.pipY, request.current);
        else
            DrawPipRow(target, request.trackCount, request.current, 12, request.pipY);
    }
    return card;
}
