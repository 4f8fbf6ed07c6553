/*
 * Reads a text file into the table gQuips, one quip per accepted line, and runs the title banner
 * from it. LoadQuips hands lines to ParseQuipLine, which has ParseTag read the day or screen tag
 * and ParseScreen the text between bars. On a frame, StepQuipBanner passes today's date to
 * AdvanceQuipBanner, which keeps the clock, draws a quip from ShuffleQuips and answers with what
 * to paint, if anything. The banner holds an index into gQuips, so it has to be reset before the
 * table is emptied or reloaded.
 */
#include "game/frontend/qvquips.h"

#include "engine/core/vedebug.h"
#include "engine/core/veinifile.h"
#include "engine/core/vemaths.h"
#include "engine/core/veutils.h"
#include "engine/video/vescreen.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvtracksigns.h"
#include "game/ui/qvgameui.h"

namespace {

std::vector<tQuip> gQuips;

constexpr char kHeart = 3;
constexpr const char* kGameName = "QUORVEX";
// The banner: 7 cells of 6 columns less the last gap, at scale 2.
constexpr int32_t kBannerColumns = (7 * 6 - 1) * 2;

struct tNamedInk {
    const char* name;
    uint8_t r, g, b;
};
constexpr tNamedInk kInks[] = {
    {"red", 255, 40, 48},   {"pink", 255, 128, 176}, {"orange", 255, 144, 32},
    {"yellow", 255, 232, 48}, {"gold", 224, 176, 48}, {"green", 64, 200, 64},
    {"blue", 64, 128, 255}, {"white", 255, 255, 255}, {"black", 0, 0, 0},
};

// Names are compared exactly against the lower-case table, so the caller has to lower the tag
// first, as ParseScreen does. Otherwise a # and six more characters go to HexToRGBA.
bool InkOf(const std::string& name, RGBA& ink) {
    for (const tNamedInk& i : kInks)
        if (name == i.name) {
            ink = MakeRGBA(i.r, i.g, i.b, 255);
            return true;
        }
    return name.size() == 7 && name[0] == '#' && HexToRGBA(name.substr(1), ink);
}

// Whether n glyphs fit the banner: the gap narrows first, then glyph columns are squeezed.
bool FitsBanner(int32_t n) {
    // The banner is 82 columns wide. Seven glyphs take 7 * 12 - 2 = 82 and fit as they are; eight
    // need a gap of 1 and glyphs of 9, giving 8 * 10 - 1 = 79. Ten still fit at 7 columns a glyph
    // (79), eleven do not (87).
    int32_t glyph = 5 * 2, spacing = 2, squeezed = 0;
    while (n * (glyph + spacing) - spacing > kBannerColumns) {
        if (spacing == 2) spacing = 1;
        else if (squeezed < 3) {
            squeezed++;
            glyph--;
        } else return false;
    }
    return true;
}

// Adds one character to text and one ink to inks per glyph, so the two stay in step. A tag such as
// <red:heart> splits at the colon into ink and glyph and counts as a single character. On failure
// the screen may be half filled.
bool ParseScreen(const std::string& source, tQuipScreen& screen, std::string& reason) {
    screen = {};
    const std::string quoted = "\"" + source + "\"";
    bool anyInk = false;
    for (size_t i = 0; i < source.size(); i++) {
        char c = source[i];
        RGBA ink = RGBAClear();
        if (c == '<') {
            size_t close = source.find('>', i + 1);
            if (close == std::string::npos) {
                reason = quoted + " has a < with no >";
                return false;
            }
            std::string tag = LowerCase(source.substr(i + 1, close - i - 1));
            std::string glyph = tag, inkName;
            size_t colon = tag.find(':');
            if (colon != std::string::npos) {
                inkName = tag.substr(0, colon);
                glyph = tag.substr(colon + 1);
            }
            if (glyph != "heart") {
                reason = "<" + tag + "> has no glyph \"" + glyph + "\"";
                return false;
            }
            if (colon != std::string::npos) {
                if (!InkOf(inkName, ink)) {
                    reason = "<" + tag + "> has no colour \"" + inkName + "\"";
                    return false;
                }
                anyInk = true;
            }
            c = kHeart;
            // The loop's own step then moves past the >.
            i = close;
        } else {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (SignGlyphOf(c) < 0) {
                reason = quoted + " has \"" + std::string(1, source[i]) + "\", which the sign font does not";
                return false;
            }
        }
        screen.text += c;
        screen.inks.push_back(ink);
    }
    // Without a coloured glyph the list holds nothing but clear inks, and an empty list is how a
    // plain screen is told.
    if (!anyInk) screen.inks.clear();
    if (screen.text.empty()) {
        reason = "a screen is empty";
        return false;
    }
    if (!FitsBanner(static_cast<int32_t>(screen.text.size()))) {
        reason = quoted + " does not fit the banner, even squeezed";
        return false;
    }
    return true;
}

bool ParseTag(const std::string& tag, tQuip& quip, std::string& reason) {
    // Reads tag[at] and tag[at + 1] unchecked, so the length test has to come before it in the
    // condition below.
    auto digits = [&](size_t at) {
        return std::isdigit(static_cast<unsigned char>(tag[at])) && std::isdigit(static_cast<unsigned char>(tag[at + 1]));
    };
    if (tag == "320x240") quip.kind = qkHighLines;
    else if (tag == "easter") quip.kind = qkEaster;
    else if (tag == "thanksgiving") quip.kind = qkThanksgiving;
    else if (tag == "christmas") quip = {{}, qkDate, 12, 25};
    else if (tag == "valentines") quip = {{}, qkDate, 2, 14};
    else if (tag.size() == 5 && tag[2] == '-' && digits(0) && digits(3)) {
        int32_t month = (tag[0] - '0') * 10 + (tag[1] - '0'), day = (tag[3] - '0') * 10 + (tag[4] - '0');
        // The day is checked against 31 whatever the month; 02-29 passes and comes due in leap
        // years only.
        if (month < 1 || month > 12 || day < 1 || day > 31) {
            reason = "no tag [" + tag + "]";
            return false;
        }
        quip = {{}, qkDate, month, day};
    } else {
        reason = "no tag [" + tag + "]";
        return false;
    }
    return true;
}

}  // namespace

const std::vector<tQuip>& Quips() { return gQuips; }

void FreeQuips() { gQuips.clear(); }

// An optional [tag] comes first, then screens parted by bars: "[02-14] A|B" is a date quip for 14
// February with two screens. One bad or empty screen, as in "A||B", refuses the whole line, and
// the quip then may hold the screens read before it.
bool ParseQuipLine(const std::string& line, tQuip& quip, std::string& reason) {
    quip = {};
    std::string text = Trim(line);
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) {
            reason = "a [ with no ]";
            return false;
        }
        if (!ParseTag(LowerCase(Trim(text.substr(1, close - 1))), quip, reason)) return false;
        text = text.substr(close + 1);
    }
    size_t from = 0;
    while (true) {
        size_t bar = text.find('|', from);
        tQuipScreen screen;
        if (!ParseScreen(Trim(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from)), screen,
                         reason))
            return false;
        quip.screens.push_back(std::move(screen));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return true;
}

void LoadQuips(const std::string& fileName) {
    gQuips.clear();
    if (!FileExists(fileName)) {
        Info(Format("quips: no %s, the banner keeps to QUORVEX", {fileName}));
        return;
    }
    tINIReader in(fileName);
    // An empty line ends the loop only at the end of the file, so blank lines between quips are
    // skipped.
    for (std::string line = in.NextLine(); !line.empty() || !in.AtEnd(); line = in.NextLine()) {
        if (line.empty()) continue;
        tQuip quip;
        std::string reason;
        if (ParseQuipLine(line, quip, reason)) gQuips.push_back(std::move(quip));
        else Warn(Format("quips: left out \"%s\": %s", {line, reason}));
    }
    Info(Format("quips: %d from %s", {static_cast<int32_t>(gQuips.size()), fileName}));
}

// ---- dates ----

void EasterSunday(int32_t year, int32_t& month, int32_t& day) {
    // The Gregorian computus in whole numbers. For 2024, a = 10, h = 4, l = 5 and m = 0, so the
    // sum is 123: month 123 / 31 = 3, day 123 % 31 + 1 = 31, which is 31 March.
    int32_t a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4;
    int32_t f = (b + 8) / 25, g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30;
    int32_t i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7, m = (a + 11 * h + 22 * l) / 451;
    month = (h + l - 7 * m + 114) / 31;
    day = (h + l - 7 * m + 114) % 31 + 1;
}

int32_t WeekdayOf(int32_t year, int32_t month, int32_t day) {
    static const int32_t kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so that a leap day takes effect only from
    // March.
    if (month < 3) year--;
    return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

// The fourth Thursday lies between the 22nd and the 28th. Using 11 rather than 4 for Thursday
// keeps the remainder from going negative: 1 November 2024 is a Friday (5), so 22 + 6 = 28.
int32_t ThanksgivingDay(int32_t year) { return 22 + ((11 - WeekdayOf(year, 11, 1)) % 7); }

bool QuipDue(const tQuip& quip, int32_t year, int32_t month, int32_t day) {
    switch (quip.kind) {
    case qkDate: return quip.month == month && quip.day == day;
    case qkEaster: {
        int32_t m = 0, d = 0;
        EasterSunday(year, m, d);
        return m == month && d == day;
    }
    case qkThanksgiving: return month == 11 && day == ThanksgivingDay(year);
    // Untagged and high-line quips reach the choice through the shuffled pool instead, so no quip
    // is listed twice.
    default: return false;
    }
}

tQuipList ShuffleQuips(int32_t year, int32_t month, int32_t day, bool highLines) {
    tQuipList pool;
    for (size_t i = 0; i < gQuips.size(); i++)
        if (gQuips[i].kind == qkAny || gQuips[i].kind == qkHighLines) pool.push_back(static_cast<int32_t>(i));
    // The seed comes from the date alone, so the order holds all day.
    uint32_t state = (static_cast<uint32_t>((year * 12 + month) * 31 + day) + 1u) * 0x9E3779B9u;
    if (!pool.empty()) Shuffle(state, pool.data(), static_cast<int32_t>(pool.size()) - 1);
    tQuipList choice;
    // High-line quips use up places among the ten even when they are left out, so both screen
    // heights draw on the same ten. Quips due today are added after this limit.
    for (size_t i = 0; i < pool.size() && i < 10; i++) {
        uint8_t kind = gQuips[static_cast<size_t>(pool[i])].kind;
        if (kind == qkAny || (kind == qkHighLines && highLines)) choice.push_back(pool[i]);
    }
    for (size_t i = 0; i < gQuips.size(); i++)
        if (QuipDue(gQuips[i], year, month, day)) choice.push_back(static_cast<int32_t>(i));
    return choice;
}

// ---- the banner ----

void ResetQuipBanner(tQuipBanner& banner, tRaceTrack* track) {
    banner.current = -1;
    banner.time = 0;
    banner.shownScreen = -1;
    if (track && track->SignCloth() >= 0) track->PaintSignText(track->SignCloth(), kGameName);
}

// The name stands for 4 seconds, then a quip runs on its own clock. With two screens the first
// shows from 0, the second from 1 to 3, an empty text from 3 and the name again from 3.5. The
// returned inks point into gQuips and last only as long as the table is unchanged.
tQuipPaint AdvanceQuipBanner(tQuipBanner& banner, double seconds, int32_t year, int32_t month, int32_t day,
                             bool highLines) {
    tQuipPaint paint;
    banner.time += seconds;
    if (banner.current < 0) {
        if (banner.time < 4) return paint;
        tQuipList choice = ShuffleQuips(year, month, day, highLines);
        // The clock is not set back here, so the next frame asks again.
        if (choice.empty()) return paint;
        int32_t pick = choice[static_cast<size_t>(RandomInt(static_cast<int32_t>(choice.size())))];
        // Indices in the choice are distinct, so with two or more of them a different quip can be
        // drawn; with one the repeat is accepted.
        while (pick == banner.previous && choice.size() > 1)
            pick = choice[static_cast<size_t>(RandomInt(static_cast<int32_t>(choice.size())))];
        banner.current = pick;
        banner.time = 0;
        banner.shownScreen = -1;
    }
    const tQuip& quip = gQuips[static_cast<size_t>(banner.current)];
    int32_t n = static_cast<int32_t>(quip.screens.size());
    if (banner.time >= n + 1.5) {
        paint = {true, kGameName, nullptr};
        banner.previous = banner.current;
        banner.current = -1;
        banner.time = 0;
        banner.shownScreen = -1;
        return paint;
    }
    int32_t screen = banner.time >= n + 1.0 ? n : std::min(static_cast<int32_t>(banner.time), n - 1);
    // Paint is asked for only when the screen changes; a long frame goes straight to the screen
    // now due.
    if (screen != banner.shownScreen) {
        banner.shownScreen = screen;
        paint.paint = true;
        if (screen < n) {
            const tQuipScreen& s = quip.screens[static_cast<size_t>(screen)];
            paint.text = s.text;
            if (!s.inks.empty()) paint.inks = &s.inks;
        }
    }
    return paint;
}

void StepQuipBanner(tQuipBanner& banner, tRaceTrack& track) {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, weekday = 0;
    GetDate(year, month, day, weekday);
    tQuipPaint paint = AdvanceQuipBanner(banner, FrameNotes().lastSeconds, year, month, day, HighLines());
    int32_t cloth = track.SignCloth();
    if (!paint.paint || cloth < 0 || !track.Picture()) return;
    track.PaintSignText(cloth, paint.text, paint.inks);
    if (Screen && static_cast<size_t>(cloth) < track.Signs().fields.size())
        Screen->MarkDirty(track.Signs().fields[static_cast<size_t>(cloth)].rect, csStale | csUpload);
}
