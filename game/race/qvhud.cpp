/*
 * Runs the timed cues of a race and draws what lies over its picture: countdown, grid drop, lap
 * sign, place and time panel, minimap, special's charge, cards and developer text. The small state
 * objects are stepped with the frame time or the roster and latch what they have already
 * announced, so a cue is not repeated on the next frame. The drawing code reads the roster or one
 * car and takes its wording from separate functions that return plain strings. tGridDrop is the
 * exception to this reading: Place moves the cars themselves, so Restore has to follow it before
 * the next Place.
 */
#include "game/race/qvhud.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"
#include "engine/sound/vemixer.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "game/content/qvmusic.h"
#include "game/content/qvuiassets.h"
#include "game/render/qvparticles.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvpowers.h"
#include "game/sim/qvraceroster.h"
#include "game/sound/qvcarsound.h"
#include "game/sound/qvsfxtable.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvterraintypes.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"

namespace {

const char* const kCountTexts[4] = {"3", "2", "1", "GO"};
// Seconds a car's fall takes before its landing time; GridDropPose divides by it, so it must stay
// above zero.
constexpr double kDropLead = 0.55;
constexpr float kDropHeight = 20.0f;
constexpr double kLapSignSeconds = 5.0;
// Both distances are compared with DistanceToLine, in the units of the route's length. The
// final-lap text must come at the larger one if it is to appear before the bell.
constexpr double kFinalLapDistance = 480.0;
constexpr double kBellDistance = 100.0;
constexpr int32_t kMinimapMargin = 4;
constexpr float kMinimapStep = 4.0f;

// An effect of the race's set at the effect gain times factor, after delay seconds.
void PlayEffect(int32_t id, float factor, double delaySeconds) {
    tSoundMixer* mixer = GlobalMixer();
    tSound* s = SfxSampleIfLoaded(id);
    float gain = GameUISettings().sfxGain * factor;
    // Without a mixer, a loaded sample or a positive gain, or with the sound off, the effect is
    // dropped and not queued for later. A negative delay, from a caller that is already late,
    // becomes 0 so the sound starts at once.
    if (mixer && s && gain > 0 && !SoundIsOff()) mixer->PlaySound(s, skSlot4, 2, float(std::max(0.0, delaySeconds)), 1, gain);
}

// Writes the text into the track's own picture, then marks that field stale on the screen, since
// repainting the picture alone would leave the old text in view. Tracks without a sign cloth or a
// picture are passed over. An empty text serves to blank the cloth.
void PaintCloth(tRaceTrack* track, const std::string& text) {
    if (!track || track->SignCloth() < 0 || !track->Picture()) return;
    track->PaintSignText(track->SignCloth(), text);
    if (Screen && size_t(track->SignCloth()) < track->Signs().fields.size())
        Screen->MarkDirty(track->Signs().fields[size_t(track->SignCloth())].rect, csStale | csUpload);
}

// Without a track the answer is so large that no distance threshold is met. Example: 3 laps on a
// route of 2000 put the finish at (3 + 1) * 2000 = 8000, so a car at race distance 7600 has 400 to
// go.
double DistanceToLine(const tRaceRoster& r, int32_t car, const tRaceTrack* track) {
    if (!track) return 1e9;
    // The line is crossed once at the start: the finish lies a lap beyond the laps to run.
    return double(r.LapsToRun() + 1) * double(track->Route().Length()) - r.RaceDistance(car);
}

}  // namespace

// ---- the countdown ----

int32_t CountdownStageAt(double t) {
    // Stages index kCountTexts: 0 to 2 are the numbers, 3 is GO, and -1 means a blank sign. The
    // first half second is blank, then at 1.0 s the stage is 0 and at 2.0 s it is 1. Each limit
    // belongs to the later stage, so exactly 1.5 s already gives 1.
    if (t < 0.5 || t >= kCountdownClear) return -1;
    if (t < 1.5) return 0;
    if (t < 2.5) return 1;
    if (t < kCountdownGo) return 2;
    return 3;
}

const char* CountdownText(int32_t stage) { return stage >= 0 && stage < 4 ? kCountTexts[stage] : ""; }

// Resets all the state, so a countdown can be started again. With running false signTime_ is false
// too, and Update then does nothing but clear changed_.
void tCountdown::Begin(bool running) {
    running_ = running;
    signTime_ = running;
    time_ = 0;
    scheduled_ = 0;
    stage_ = -1;
    changed_ = false;
}

// Gives true in one call only, the one in which the clock reaches kCountdownGo. running_ ends
// there while signTime_ keeps the clock going until kCountdownClear, so that GO stays readable
// after the start. A frozen frame holds the clock but still lets a due sound be scheduled.
bool tCountdown::Update(float frameSeconds, bool frozen, double leadSeconds) {
    changed_ = false;
    if (!signTime_) return false;
    if (!frozen) time_ += double(frameSeconds);
    // The sounds go onto the mixer ahead of their beat, so that they sound on it at any rate.
    while (running_ && scheduled_ < 4 && kCountSoundTimes[scheduled_] - kCountSoundEarly <= time_ + leadSeconds) {
        // scheduled_ counts the sounds already handed over, so each is queued once, and a long
        // frame can queue several in one call. With a beat due at 1.50 s and the clock at 1.40 s,
        // ahead is 0.10 s and goes to the mixer as the delay; a beat already missed gives a
        // negative value, which PlayEffect raises to 0.
        double at = kCountSoundTimes[scheduled_] - kCountSoundEarly;
        double ahead = at - time_;
        InfoF("count: sound %d of 4 at %.3f s, %.3f s ahead", {scheduled_ + 1, at, ahead});
        PlayEffect(scheduled_ < 3 ? sfxBeep : sfxStartGo, 1.0f, ahead);
        scheduled_++;
    }
    int32_t stage = CountdownStageAt(time_);
    // changed_ lasts for one call, so the caller has to look at it after each Update. The step to
    // -1 at the end counts as a change as well, which tells the caller to blank the text.
    if (stage != stage_) {
        stage_ = stage;
        changed_ = true;
    }
    // Evaluated after the stage, so the closing change to -1 is still reported in this last call.
    // The start test below does not look at signTime_: one long frame that passes both times still
    // returns true.
    if (time_ >= kCountdownClear) signTime_ = false;
    if (running_ && time_ >= kCountdownGo) {
        running_ = false;
        return true;
    }
    return false;
}

// ---- the grid drop ----

int32_t GridDropSlot(int32_t car, int32_t player, int32_t count) {
    // Gives the player the last slot and closes the gap left among the others, so the slots stay
    // unique. With 5 cars and player 2, cars 0, 1, 3, 4 take slots 0, 1, 2, 3 and the player takes
    // 4.
    if (car == player) return count - 1;
    return car > player ? car - 1 : car;
}

double GridLandingTime(int32_t slot, int32_t count) {
    // Spreads the landings evenly from 0.6 s to 1.05 s. With 5 cars, slot 1 lands at 0.6 + 0.45 /
    // 4 = 0.7125 s. The lower bound of 1 avoids dividing by zero for a single car, which lands at
    // 0.6 s.
    return 0.6 + 0.45 * double(slot) / double(std::max(1, count - 1));
}

void GridDropPose(double t, double landing, float& lift, float& turn) {
    // f runs from 0 at the start of the fall to 1 at the landing and is clamped outside it, so a
    // car waiting for its turn hangs at full height. Squaring f makes the fall speed up: halfway,
    // at f = 0.5, the lift is still 15 of 20 and the turn half a circle. At f = 1 the lift is 0
    // and the turn a full circle, so the car meets its true pose without a jump.
    double f = std::clamp(1.0 - (landing - t) / kDropLead, 0.0, 1.0);
    lift = float(kDropHeight * (1.0 - f * f));
    turn = float(2.0 * kPi * f);
}

// Saves each car's true height and heading, then offsets those still in the air. A second Place
// without Restore in between would save the lifted pose as the true one and add the lift again.
void tGridDrop::Place(tRaceRoster& roster, int32_t player, double t, std::vector<int32_t>& landed) {
    landed.clear();
    int32_t n = std::min(roster.CarCount(), kHudCars);
    holding_ = false;
    for (int32_t i = 0; i < n; i++) {
        tCar& car = roster.Car(i);
        double landing = GridLandingTime(GridDropSlot(i, player, n), n);
        // The window from the previous call's time to this one, open at its start, reports each
        // landing once as long as t moves forward, even when a frame skips over the exact moment.
        if (landing > last_ && landing <= t) landed.push_back(i);
        // Saved before the test for landed cars, because Restore writes back every car it covers,
        // including those that were not moved.
        z_[i] = car.position.z;
        heading_[i] = car.heading;
        if (t >= landing) continue;
        float lift = 0, turn = 0;
        GridDropPose(t, landing, lift, turn);
        // Up is negative z.
        car.position.z -= lift;
        car.heading += turn;
        holding_ = true;
    }
    // Moved on only after the loop, as all cars are compared with the same previous time.
    last_ = t;
}

void tGridDrop::Restore(tRaceRoster& roster) {
    // Needs the same car count as the Place before it, since it copies back whatever that call
    // saved.
    int32_t n = std::min(roster.CarCount(), kHudCars);
    for (int32_t i = 0; i < n; i++) {
        roster.Car(i).position.z = z_[i];
        roster.Car(i).heading = heading_[i];
    }
}

float tGridDrop::MarkerBob(double t, double landing) {
    // Gives -1 while the car is still in the air, which the caller can tell from a height, as
    // those run from 0 to 1. After that a parabola repeats each second: t = 1.0 gives s = 0.5 and
    // a height of 1, t = 1.5 gives s = 0 and a height of 0. The phase follows t, not the landing,
    // so cars on the ground bob together.
    if (t < landing) return -1;
    double s = (1.0 + t - 0.5) - std::floor(1.0 + t - 0.5);
    return float(4.0 * s * (1.0 - s));
}

// ---- landings and the wrong way ----

void tLandingSounds::Step(const tRaceRoster& r) {
    int32_t n = std::min(r.CarCount(), kHudCars);
    for (int32_t i = 0; i < n; i++) {
        bool now = r.IsRescuing(i);
        // Sounds on the change from being rescued to not being rescued. The flag is updated even
        // while the sound is off, so turning it on later does not play landings that have passed.
        if (rescuing_[i] && !now && !SoundIsOff()) TriggerLandingSound(r.Car(i), 1.0f);
        rescuing_[i] = now;
    }
}

bool GoingTheWrongWay(const tRaceRoster& r, int32_t car) {
    tCarProgress p;
    r.GetProgress(car, p);
    // A finished car is never reported, whichever way it rolls on. The time limit must be
    // exceeded, not just reached, so a short spin does not raise the warning.
    return !r.Finished(car) && p.wrongWaySeconds > kWrongWaySeconds;
}

void DrawWrongWay(tScreen& screen, const tRaceTrack& track, const tRaceRoster& r, int32_t car) {
    const V3D at = r.Car(car).position;
    tRoutePos pos;
    tRoutePoint ahead;
    // Advancing by 0 asks for the route point at the car's own position, wanted here for its
    // direction. When the car can't be placed on the route nothing is drawn.
    if (!track.Route().Locate(at, pos) || !track.Route().Advance(pos, 0, ahead) || !ahead.valid) return;
    tPoint a = track.ProjectToPicture(at);
    // The direction is taken in picture space by projecting a second point 40 units further along
    // the route, so the arrow agrees with the track as drawn and not with the world axes.
    tPoint b = track.ProjectToPicture(V3DAdd(at, V3DScale(ahead.direction, 40.0f)));
    float dx = float(b.x - a.x), dy = float(b.y - a.y);
    // The lower bound of 1 keeps the division defined when both points fall on the same pixel.
    float len = std::max(1.0f, std::sqrt(dx * dx + dy * dy));
    dx /= len;
    dy /= len;
    const int32_t cx = screen.view.x + screen.view.w / 2, cy = screen.view.y + screen.view.h / 3;
    const RGBA red = MakeRGBA(255, 70, 60, 255);
    tDrawContext c;
    screen.GetSurface(c, dmCopy);
    V2D tip{float(cx) + dx * 14, float(cy) + dy * 14}, tail{float(cx) - dx * 14, float(cy) - dy * 14};
    // Three lines side by side, shifted by -1, 0 and 1 along the perpendicular (-dy, dx), make a
    // thick shaft. The head below uses the same perpendicular: its base lies 8 pixels behind the
    // tip and 7 to each side.
    for (int32_t w = -1; w <= 1; w++)
        DrawLine(c, tPoint{int32_t(tail.x - dy * float(w)), int32_t(tail.y + dx * float(w))},
                 tPoint{int32_t(tip.x - dy * float(w)), int32_t(tip.y + dx * float(w))}, red);
    FillTriangle(c, tip, V2D{tip.x - dx * 8 - dy * 7, tip.y - dy * 8 + dx * 7},
                 V2D{tip.x - dx * 8 + dy * 7, tip.y - dy * 8 - dx * 7}, red);
    screen.MarkDirty(tRect{cx - 24, cy - 24, 48, 48}, csUpload | csDrawn);
    tFont& font = SmallFaceFont();
    int32_t w = TextExtent(&font, "GO BACK").w;
    DrawSmallFaceText(cx - w / 2, cy + 22, "GO BACK", red);
}

// ---- the lap sign ----

void tLapSign::Show(tRaceTrack* track, const std::string& text, double now) {
    text_ = text;
    shownAt_ = now;
    PaintCloth(track, text);
}

// Changes only the stored text; the cloth in the track's picture and the time of showing stay as
// they were.
void tLapSign::ShowOut() { text_ = "OUT"; }

// Order matters here: finishes are sounded first, a finished player then leaves early, and only a
// player still racing gets lap texts. Without a lap count there is nothing to announce and the
// sign is left alone.
void tLapSign::Step(const tRaceRoster& r, int32_t player, tRaceTrack* track, double now, uint32_t frame) {
    int32_t laps = r.LapsToRun();
    if (laps <= 0) return;
    // Finishes.
    int32_t n = std::min(r.CarCount(), kHudCars);
    for (int32_t i = 0; i < n; i++) {
        if (!r.Finished(i) || finished_[i]) continue;
        // Latched before anything is played, so each car's finish sounds once. On frame 0 the
        // finish sound is held back, yet the car still counts as announced; the cheer has no such
        // test.
        finished_[i] = true;
        int32_t place = r.Position(i);
        if (frame >= 1) PlayEffect(sfxFinish, 1.0f, 0);
        if (place == 1 && !winnerPlayed_) {
            winnerPlayed_ = true;
            PlayEffect(sfxCheer, 1.0f, 0);
        }
        InfoF("finish sound: car %d home, place %d", {i, place});
    }
    if (r.Finished(player)) {
        if (!finishShown_) {
            finishShown_ = true;
            std::string time = FormatLapTime(r.FinishTime(player));
            InfoF("lap sign: finished %s in %s", {PlaceText(r.Position(player)), time});
            Show(track, PlaceText(r.Position(player)) + " " + time, now);
        }
        // Leaving here keeps the finish text up for good: neither a lap text nor the timed
        // blanking at the end can replace it.
        return;
    }
    // A new lap: the laps count the lap a car is on, from 1 once it crossed the line at the start.
    int32_t lap = r.LapsDone(player);
    // Lap 1 is recorded without a text, as no lap time exists when the line is first crossed.
    // Going on to lap 2 of 3 shows "LAP 2/3" with the time of the lap just done. Only an increase
    // counts, so a falling lap number shows nothing.
    if (lap > lapsShown_) {
        bool show = lap > 1;
        lapsShown_ = lap;
        if (show) {
            lastLap_ = FormatLapTime(r.LastLapTime(player));
            InfoF("lap sign: LAP %d/%d, %s", {std::min(lap, laps), laps, lastLap_});
            Show(track, Format("LAP %d/%d %s", {std::min(lap, laps), laps, lastLap_}), now);
            // Marks the text as one that is blanked after kLapSignSeconds. FINAL LAP clears this
            // flag and so stays until the finish text takes its place.
            timed_ = true;
        }
    }
    // The last lap.
    if (lap == laps) {
        double toLine = DistanceToLine(r, player, track);
        if (!finalShown_ && toLine <= kFinalLapDistance) {
            finalShown_ = true;
            InfoF("lap sign: FINAL LAP, %.0f to the line", {toLine});
            Show(track, "FINAL LAP", now);
            timed_ = false;
        }
        if (!bellRung_ && toLine <= kBellDistance) {
            bellRung_ = true;
            InfoF("last lap bell: %.0f to the line", {toLine});
            PlayEffect(sfxLastLap, 1.0f, 0);
        }
    }
    if (timed_ && shownAt_ >= 0 && now - shownAt_ >= kLapSignSeconds) {
        timed_ = false;
        Show(track, "", now);
    }
}

// ---- the race panel ----

std::string PlaceText(int32_t place) {
    // The whole number is compared, not its last digit, so 11, 12 and 13 take TH.
    const char* suffix = place == 1 ? "ST" : place == 2 ? "ND" : place == 3 ? "RD" : "TH";
    return std::to_string(place) + suffix;
}

void RacePanelLines(const tRaceRoster& r, int32_t car, std::string& place, std::string& lap, std::string& time) {
    place = PlaceText(r.Position(car));
    int32_t laps = r.LapsToRun();
    // The clamp lets a car that has not yet crossed the start line read LAP 1 rather than LAP 0,
    // and holds a finished car at the last lap. A race without a lap count gives an empty string,
    // which DrawRacePanel skips.
    lap = laps > 0 ? Format("LAP %d/%d", {std::clamp(r.LapsDone(car), 1, laps), laps}) : "";
    time = FormatLapTime(r.Finished(car) ? r.FinishTime(car) : r.RaceTime());
}

void DrawRacePanel(tScreen& screen, const tRaceRoster& r, int32_t car) {
    std::string place, lap, time;
    RacePanelLines(r, car, place, lap, time);
    tFont& font = SmallFaceFont();
    int32_t line = std::max(8, int32_t(font.lineHeight));
    // The bottom-right corner: the frame meter has the top right, the music banner the bottom left.
    int32_t right = screen.view.x + screen.view.w - 4;
    // Room is reserved for three lines even when the lap line is empty; the remaining ones close
    // up from the top.
    int32_t y = screen.view.y + screen.view.h - 4 - 3 * line;
    const RGBA white = MakeRGBA(245, 245, 250, 255), gold = MakeRGBA(255, 220, 90, 255);
    for (const std::string* text : {&place, &lap, &time}) {
        if (text->empty()) continue;
        int32_t w = TextExtent(&font, *text).w;
        DrawSmallFaceText(right - w, y, *text, text == &place ? gold : white);
        y += line;
    }
}

void DrawCountdownText(tScreen& screen, const std::string& text) {
    tFont& font = MenuFont();
    tDrawContext c;
    screen.GetSurface(c, dmBlend);
    int32_t w = TextExtent(&font, text).w;
    int32_t x = screen.view.x + (screen.view.w - w) / 2, y = screen.view.y + screen.view.h / 4;
    // The drawn rectangle is widened by a pixel on each side before it is marked.
    tRect r = DrawTextShadowed(c, font, text == "GO" ? MakeRGBA(110, 230, 120, 255) : MakeRGBA(255, 220, 90, 255), text, x, y);
    screen.MarkDirty(tRect{r.x - 1, r.y - 1, r.w + 2, r.h + 2}, csUpload | csDrawn);
}

void DrawPlayerMarkerAt(tScreen& screen, int32_t x, int32_t y) {
    tDrawContext c;
    screen.GetSurface(c, dmCopy);
    const RGBA colour = MakeRGBA(255, 220, 90, 255);
    // Rows of 7, 5, 3 and 1 pixels form a triangle pointing down, with x as its middle column and
    // its tip at y + 3.
    for (int32_t row = 0; row < 4; row++) HLine(c, tPoint{x - 3 + row, y + row}, 7 - 2 * row, colour);
    screen.MarkDirty(tRect{x - 4, y - 1, 9, 6}, csUpload | csDrawn);
}

// ---- the minimap ----

tMinimap::tMinimap(const tRaceTrack& track, int32_t maxW, int32_t maxH) : track_(track) {
    double t0 = GetSec();
    draws_.Init(4096);
    const tPage* picture = track.Picture();
    int32_t pw = picture ? picture->width : 1, ph = picture ? picture->height : 1;
    // The smaller ratio fits both sides and keeps the proportions. A picture of 1024 by 768 in a
    // limit of 128 by 128 gets min(0.125, 0.167) = 0.125 and a map of 128 by 96. The lower bounds
    // keep the divisors and the map's sides at 1 or more.
    scale_ = std::min(float(maxW) / float(std::max(1, pw)), float(maxH) / float(std::max(1, ph)));
    w_ = std::max(1, int32_t(float(pw) * scale_));
    h_ = std::max(1, int32_t(float(ph) * scale_));
    std::vector<uint8_t> marks(size_t(w_) * size_t(h_), 0);
    const tTrackRoute& route = track.Route();
    tRoutePos start;
    float length = route.Length();
    if (route.NodeCount() > 1) {
        tRouteNode first = route.NodePos(0);
        route.Locate(first.position, start);
        // Walks one lap from the first node and stamps a 2 by 2 block at each sample, which
        // thickens the line and helps neighbouring samples join up. Blocks that reach over the
        // map's edge are clipped pixel by pixel.
        for (float d = 0; d < length; d += kMinimapStep) {
            tRoutePoint p;
            if (!route.Advance(start, d, p) || !p.valid) continue;
            tPoint m = ToMap(p.position);
            for (int32_t dy = 0; dy < 2; dy++)
                for (int32_t dx = 0; dx < 2; dx++) {
                    int32_t x = m.x + dx, y = m.y + dy;
                    if (x >= 0 && y >= 0 && x < w_ && y < h_) marks[size_t(y) * size_t(w_) + size_t(x)] = 1;
                }
        }
    }
    for (int32_t y = 0; y < h_; y++)
        for (int32_t x = 0; x < w_;) {
            if (!marks[size_t(y) * size_t(w_) + size_t(x)]) {
                x++;
                continue;
            }
            // Joins adjacent marks of a row: pixels 10 to 13 of row 5 become one run from 10 with
            // length 4. Overlapping stamps were already merged in marks, so no pixel is in two
            // runs and the translucent road is blended once per pixel.
            int32_t from = x;
            while (x < w_ && marks[size_t(y) * size_t(w_) + size_t(x)]) x++;
            runs_.push_back(tMinimapRun{int16_t(y), int16_t(from), int16_t(x - from)});
            marked_ += x - from;
        }
    bakeMs_ = (GetSec() - t0) * 1000.0;
    InfoF("minimap: marks %d runs, %d of its %d pixels", {int32_t(runs_.size()), marked_, w_ * h_});
}

tMinimap::~tMinimap() {
    // The percentiles below need at least one sample, so a map that was never drawn logs a shorter
    // line. The samples are microseconds, hence the division by 1000 for milliseconds.
    if (draws_.Count() == 0) {
        InfoF("minimap: %dx%d, baked in %.2f ms, never drawn", {w_, h_, bakeMs_});
        return;
    }
    InfoF("minimap: %dx%d, %d bytes, baked in %.2f ms; drawn %d frames, p50 %.3f ms, p95 %.3f ms, max %.3f ms",
          {w_, h_, int32_t(runs_.size() * sizeof(tMinimapRun)), bakeMs_, int32_t(draws_.Count()),
           draws_.Percentile(50) / 1000.0, draws_.Percentile(95) / 1000.0, draws_.Percentile(100) / 1000.0});
}

tPoint tMinimap::ToMap(const V3D& p) const {
    tPoint q = track_.ProjectToPicture(p);
    // Floor, not a plain cast: a cast would round -0.5 to 0 and pull a point just left of the map
    // onto its first column, while floor gives -1.
    return tPoint{int32_t(std::floor(float(q.x) * scale_)), int32_t(std::floor(float(q.y) * scale_))};
}

void tMinimap::Draw(tScreen& screen, const tRaceRoster& r, int32_t player) {
    double t0 = GetSec();
    tDrawContext c;
    screen.GetSurface(c, dmBlend);
    const int32_t ox = screen.view.x + kMinimapMargin, oy = screen.view.y + kMinimapMargin;
    const RGBA road = MakeRGBA(235, 235, 245, 170);
    // The span's end is inclusive, hence the -1.
    for (const tMinimapRun& run : runs_) FillSpan(c, ox + run.x, ox + run.x + run.length - 1, oy + run.y, road);
    static const RGBA kCarColours[kHudCars] = {MakeRGBA(255, 220, 90, 255), MakeRGBA(255, 90, 90, 255),
                                               MakeRGBA(90, 210, 255, 255), MakeRGBA(110, 230, 120, 255),
                                               MakeRGBA(230, 130, 255, 255)};
    tDrawContext solid;
    screen.GetSurface(solid, dmCopy);
    int32_t n = std::min(r.CarCount(), kHudCars);
    // The player's car last, on top.
    for (int32_t k = 0; k < n; k++) {
        // Steps over the player and puts it at the end. With 5 cars and player 2, k = 0 to 4 gives
        // cars 0, 1, 3, 4, 2.
        int32_t i = k == n - 1 ? player : (k >= player ? k + 1 : k);
        if (i >= n) continue;
        tPoint m = ToMap(r.Car(i).position);
        // The first colour is kept for the player; the others take one of the remaining four by
        // index, so car 3 gets entry 4 and car 4 goes round to entry 1.
        FillRect(solid, tRect{ox + m.x - 1, oy + m.y - 1, 3, 3}, i == player ? kCarColours[0] : kCarColours[1 + i % 4]);
    }
    screen.MarkDirty(tRect{ox - 1, oy - 1, w_ + 2, h_ + 2}, csUpload | csDrawn);
    // Kept in whole microseconds; the clamp holds the value within the range of int32_t before the
    // cast.
    draws_.Add(int32_t(std::clamp((GetSec() - t0) * 1e6, 0.0, 2e9)));
}

// ---- the special's icon ----

namespace {

const RGBA kCardInk = MakeRGBA(245, 245, 250, 255), kCardGold = MakeRGBA(255, 220, 90, 255);

// The lower bound of 8 keeps rows apart when the font reports a small line height. Cards and
// developer lines share this step.
int32_t SmallLine() { return std::max(8, int32_t(SmallFaceFont().lineHeight)); }

// A card's row: a prompt of the game's own, then text from outside drawn after it as it is.
struct tCardRow {
    std::string prompt, plain;
};

std::vector<tCardRow> CardRows(const std::vector<std::string>& prompts) {
    std::vector<tCardRow> rows;
    rows.reserve(prompts.size());
    for (const std::string& p : prompts) rows.push_back({p, ""});
    return rows;
}

// A veiled box with a gold rule, and its rows with their keys' glyphs: the first in gold, the
// rest in white, each centred on cx (or all but the first at the box's left), from top.
tRect DrawCardBox(tScreen& screen, const std::vector<tCardRow>& rows, int32_t cx, int32_t top, bool centred) {
    tFont& font = SmallFaceFont();
    const int32_t line = SmallLine();
    std::vector<int32_t> widths;
    int32_t w = 0;
    for (const tCardRow& r : rows) {
        // The outside text is measured in the same untagged form in which it is drawn; measured
        // otherwise, the box and the centring would not match it. Keeping it apart from the prompt
        // stops a song title in square brackets from being read as a key.
        int32_t rw = HintTextWidth(font, r.prompt) + TextExtent(&font, UntaggedText(r.plain)).w;
        widths.push_back(rw);
        w = std::max(w, rw);
    }
    tRect box{cx - w / 2 - 6, top, w + 12, int32_t(rows.size()) * line + 8};
    tDrawContext c;
    screen.GetSurface(c, dmBlend);
    FillRect(c, box, MakeRGBA(12, 16, 34, 200));
    tDrawContext solid;
    screen.GetSurface(solid, dmCopy);
    DrawRectOutline(solid, box, MakeRGBA(200, 160, 60, 255));
    screen.MarkDirty(box, csUpload | csDrawn);
    int32_t y = top + 4;
    for (size_t i = 0; i < rows.size(); i++) {
        const int32_t x = centred || i == 0 ? cx - widths[i] / 2 : box.x + 6;
        const RGBA ink = i == 0 ? kCardGold : kCardInk;
        const int32_t pw = HintTextWidth(font, rows[i].prompt);
        DrawHintTextAcross(solid, font, rows[i].prompt, x, pw, y, ink, true);
        if (!rows[i].plain.empty())
            DrawTextShadowed(solid, font, ink, UntaggedText(rows[i].plain), x + pw, y);
        y += line;
    }
    return box;
}

// The help card's rows; the song's name is outside text.
std::vector<tCardRow> HelpCardParts(const tHelpState& s) {
    auto onOff = [](bool on) { return std::string(on ? "on" : "off"); };
    std::string music = s.song.empty() ? "none" : s.musicPaused ? "paused" : "playing";
    std::string sound = !s.sound ? "sound off" : onOff(s.soundOn);
    std::vector<tCardRow> rows = CardRows({
        "CONTROLS / CURRENT SETTINGS",
        "[help]   Show / hide this help",
        s.fps == 2 ? "[fps]   FPS: graph" : "[fps]   FPS: " + onOff(s.fps != 0),
        "[previous-song]   Restart song / previous in first 5s",
        s.song.empty() ? "[next-song]   Next music: none" : "[next-song]   Next music: ",
        s.musicPaused ? "[pause-music]   Music: paused" : "[pause-music]   Music: " + music,
        "[mute]   Sound: " + sound,
        "[steer-left] / [steer-right]   Steer",
        "[accelerate] / [brake]   Accelerate / brake / reverse",
        "[hand-brake]   Hand brake: hold to slide",
        "[special]   Your car's special",
        "[map]   Minimap: " + onOff(s.minimap),
        "[select]   Start race",
        "[back]   Back",
        "Alt+I   Feedback, with a screenshot",
    });
    // Row 4, counted from 0, is the next-song line. A row added or removed above it means this
    // index has to change too.
    rows[4].plain = s.song;
    return rows;
}

}  // namespace

std::string SpecialChargeText(float meter) {
    if (meter >= 1.0f) return "READY";
    // Rounded down, so a meter at 0.999 reads 99% and a full charge is shown by READY alone.
    return Format("%d%%", {int32_t(std::floor(std::clamp(meter, 0.0f, 1.0f) * 100.0f))});
}

const char* SpecialBadgeText(uint8_t kind, uint8_t payload) {
    static const char* const kPayloads[3] = {"OIL", "MUD", "SAND"};
    switch (kind) {
        case spNos: return "NOS";
        case spKickFlip: return "FLIP";
        case spSiren: return "SIREN";
        // The payload is limited to the last entry, so a larger value gives SAND instead of
        // reading past the table.
        case spSplat: return kPayloads[std::min<int32_t>(payload, 2)];
        case spLob: return "LOB";
        default: return "";
    }
}

void DrawSpecialIcon(tScreen& screen, const tCar& car) {
    if (!car.special || car.special->Kind() == spNone) return;
    const uint8_t kind = car.special->Kind(), payload = car.special->Payload();
    tPage* page = nullptr;
    tRect cell;
    // All three must hold before page and cell are used: sheet loaded, frame found, page set.
    // Otherwise the 26-pixel badge takes over.
    const bool sheet = UiSheetLoaded("icons\\special") &&
                       UiSheetFrame("icons\\special", SpecialIconIndex(kind, payload), page, cell) && page;
    const int32_t size = sheet ? cell.w : 26, line = SmallLine();
    // Stacked up from the bottom-left corner. With the view's bottom at 480, a size of 26 and a
    // line of 8, the icon starts at 438, the meter bar fills rows 465 to 467 and the text starts
    // at 469.
    const int32_t x = screen.view.x + 4, y = screen.view.y + screen.view.h - 4 - line - 4 - size;
    const float meter = std::clamp(car.meter, 0.0f, 1.0f);
    const bool ready = meter >= 1.0f;
    tDrawContext c;
    screen.GetSurface(c, dmBlend);
    if (sheet) {
        DrawPage(c, *page, cell, tPoint{x, y});
    } else {
        // Without the sheet, a badge: a dark tile with the special's short name.
        FillRect(c, tRect{x, y, size, size}, MakeRGBA(16, 22, 44, 210));
        tDrawContext solid;
        screen.GetSurface(solid, dmCopy);
        DrawRectOutline(solid, tRect{x, y, size, size}, ready ? kCardGold : MakeRGBA(120, 140, 190, 255));
        const char* badge = SpecialBadgeText(kind, payload);
        tFont& font = SmallFont();
        int32_t tw = TextExtent(&font, badge).w;
        DrawTextShadowed(c, font, ready ? kCardGold : kCardInk, badge, x + (size - tw) / 2,
                         y + (size - std::max(6, int32_t(font.lineHeight))) / 2);
    }
    // The meter under it.
    FillRect(c, tRect{x, y + size + 1, size, 3}, MakeRGBA(0, 0, 0, 160));
    FillRect(c, tRect{x, y + size + 1, int32_t(float(size) * meter), 3},
             ready ? kCardGold : MakeRGBA(90, 200, 255, 255));
    screen.MarkDirty(tRect{x - 1, y - 1, size + 2, size + 6}, csUpload | csDrawn);
    DrawSmallFaceText(x, y + size + 5, SpecialChargeText(meter), ready ? kCardGold : kCardInk);
}

// ---- hints ----

const tRaceHint* ChooseRaceHint(bool championship, int32_t tryNumber, bool hintsOn, bool hasProfile, bool hasSpecial,
                                const std::string& seen) {
    static const tRaceHint kHints[] = {{"special", "PRESS [special] TO USE YOUR SPECIAL"}};
    // Hints are for the second try in a championship, with hints on and a profile present. The
    // result points into a static table, so it stays valid and must not be freed. Nothing is
    // recorded here: the same hint comes back until its name appears in seen.
    if (!championship || tryNumber != 2 || !hintsOn || !hasProfile) return nullptr;
    const tStrings words = SplitWords(seen);
    for (const tRaceHint& h : kHints) {
        if (std::string(h.name) == "special" && !hasSpecial) continue;
        if (std::find(words.begin(), words.end(), h.name) == words.end()) return &h;
    }
    return nullptr;
}

void DrawHintBox(tScreen& screen, const std::string& text) {
    DrawCardBox(screen, CardRows({"HINT", text, "[back]: DISABLE HINTS"}), screen.view.x + screen.view.w / 2,
                screen.view.y + screen.view.h * 3 / 5, true);
}

// ---- the controls and help cards ----

bool ControlsCardDue(bool hasProfile, bool hintsOn, const std::string& seen) {
    // Due until the word kControlsSeen stands in seen as a whole word. Without a profile, or with
    // hints turned off, the card is not due at all.
    if (!hasProfile || !hintsOn) return false;
    const tStrings words = SplitWords(seen);
    return std::find(words.begin(), words.end(), kControlsSeen) == words.end();
}

std::vector<std::string> ControlsCardLines(bool joystick) {
    std::vector<std::string> lines{"CONTROLS"};
    // The stick needs one row for steering where the keys need two, so the card has 7 rows with a
    // joystick and 8 without. Callers should take the height from the list.
    if (joystick) {
        lines.insert(lines.end(), {"STICK LEFT / RIGHT   STEER", "[accelerate]   ACCELERATE", "[brake]   BRAKE / REVERSE"});
    } else {
        lines.insert(lines.end(), {"[steer-left]   STEER LEFT", "[steer-right]   STEER RIGHT", "[accelerate]   ACCELERATE",
                                   "[brake]   BRAKE / REVERSE"});
    }
    lines.insert(lines.end(), {"[hand-brake]   HAND BRAKE", "[special]   SPECIAL", "[select]: GO   [back]: DISABLE HINTS"});
    return lines;
}

void DrawControlsCard(tScreen& screen, bool joystick) {
    // The race behind it veiled, then the card in the middle.
    tDrawContext c;
    screen.GetSurface(c, dmBlend);
    // Blended over what the surface already holds, so a second call on the same picture darkens it
    // further.
    FillRect(c, screen.view, MakeRGBA(0, 0, 0, 120));
    screen.MarkDirty(screen.view, csUpload | csDrawn);
    const std::vector<tCardRow> rows = CardRows(ControlsCardLines(joystick));
    // Must match the height DrawCardBox gives its box, rows times line plus 8, or the card sits
    // off centre.
    int32_t h = int32_t(rows.size()) * SmallLine() + 8;
    DrawCardBox(screen, rows, screen.view.x + screen.view.w / 2, screen.view.y + (screen.view.h - h) / 2,
                false);
}

// Collects the settings from their globals into one value, so the card's text depends on nothing
// but this state.
tHelpState CurrentHelpState() {
    tHelpState s;
    s.fps = GameUISettings().showFps;
    s.sound = GlobalMixer() != nullptr;
    s.soundOn = !SoundIsOff();
    s.song = CurrentMusicTitle();
    s.musicPaused = MusicPaused();
    s.minimap = QuorvexConfig.minimap;
    return s;
}

std::vector<std::string> HelpCardRows(const tHelpState& s) {
    std::vector<std::string> rows;
    for (const tCardRow& r : HelpCardParts(s)) rows.push_back(r.prompt + UntaggedText(r.plain));
    return rows;
}

void DrawHelpCard(tScreen& screen, const tHelpState& state) {
    const std::vector<tCardRow> rows = HelpCardParts(state);
    int32_t h = int32_t(rows.size()) * SmallLine() + 8;
    // A card taller than the view starts at its top edge, so the heading stays visible and the
    // overflow falls at the bottom.
    DrawCardBox(screen, rows, screen.view.x + screen.view.w / 2,
                screen.view.y + std::max(0, (screen.view.h - h) / 2), false);
}

// ---- the developer overlays ----

std::string PerformanceLine(double carMs, double sfxPercent, double musicPercent, int32_t busy, int32_t channels) {
    return Format("Car:%.1fms SFX:%.0f%% MUS:%.0f%% [%d/%d]", {carMs, sfxPercent, musicPercent, busy, channels});
}

std::string CatchUpLine(int32_t ticks, double microseconds, uint32_t cells) {
    // Widened to 64 bits so that counts above the range of int32_t don't print as negative.
    return Format("UP %d (%.0f)  CELLS %d", {ticks, microseconds, int64_t(cells)});
}

std::vector<std::string> CatchUpCarLines(tRaceRoster& r) {
    const int32_t ref = r.BandReference();
    std::vector<std::string> lines;
    for (int32_t i = 0; i < r.CarCount(); i++) {
        tAIController* ai = r.AIController(i);
        const char* kind = "-";
        if (ai) kind = "AI";
        else if (r.HoldController(i)) kind = "hold";
        else if (dynamic_cast<tHumanController*>(r.Controller(i))) kind = "you";
        // The gap is measured from the reference car: positive means ahead of it, and the
        // reference itself reads "ref". A negative reference index means there is none, and each
        // row gets "-".
        std::string gap = ref < 0 ? "-" : i == ref ? "ref" : Format("%.0f", {r.RaceDistance(i) - r.RaceDistance(ref)});
        std::string line = Format("%3d %4s %6s", {i, std::string(kind), gap});
        // The factor is the controller's present skill over the roster's skill for that car, so
        // x1.050 is 5 percent above it. Testing for a positive skill avoids dividing by zero.
        if (ai && r.Skill(i) > 0) line += Format(" x%.3f", {double(ai->Skill() / r.Skill(i))});
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ChargeDetailLines(const tCar& car) {
    if (!car.special || car.special->Kind() == spNone) return {"CHARGE: no special"};
    std::vector<std::string> lines{Format("CHARGE %3.0f%%", {double(std::clamp(car.meter, 0.0f, 1.0f)) * 100.0})};
    // The time's trickle a second, then what the spins in the air paid in so far.
    lines.push_back("trickle");
    // A refill time of 20 seconds gives 100 / 20 = 5.0% a second. The lower bound of 0.1 prevents
    // a division by zero.
    lines.push_back(Format("+%4.1f%% %s", {100.0 / double(std::max(0.1f, car.special->RefillSeconds())), "a second"}));
    // Entries 3 and 4 of meterByReason hold the shares from half and full spins; one that has paid
    // in nothing gets no line.
    for (int32_t r : {3, 4})
        if (car.meterByReason[r] > 0)
            lines.push_back(Format("+%4.1f%% %s", {double(car.meterByReason[r]) * 100.0, r == 3 ? "half spin" : "full spin"}));
    return lines;
}

std::string CarInspectorLine(const tRaceRoster& r, const tRaceTrack& track, int32_t car) {
    tCarProgress p;
    r.GetProgress(car, p);
    const tTrackRoute& route = track.Route();
    return Format("node %d/%d  off %.0f of %.0f  lap %d  next %s",
                  {p.routePos.segment, route.NodeCount(), double(p.routePos.offset), double(route.Length()), p.lap,
                   std::to_string(p.nextGate)});
}

void DrawDeveloperLines(tScreen& screen, const std::vector<std::string>& lines) {
    const int32_t line = SmallLine();
    // Keeps four lines free at the bottom: three for DrawRacePanel's text and one as a gap. The
    // block grows upwards as lines are added.
    int32_t y = screen.view.y + screen.view.h - 4 - 4 * line - int32_t(lines.size()) * line;
    for (const std::string& text : lines) {
        DrawSmallText(screen.view.x + screen.view.w - 4 - TextExtent(&SmallFont(), text).w, y, text, kCardInk);
        y += line;
    }
}

// The contacts view has a switch of its own; the other views follow debug.
bool DeveloperViewOn(tDeveloperView view, bool debug, bool contacts) { return view == dvContacts ? contacts : debug; }

std::vector<std::string> ShakeViewLines(const tCar& car) {
    std::vector<std::string> lines{"SHAKE"};
    for (int32_t i = 0; i < 2; i++) {
        const tRumble& r = car.RumbleOf(i);
        lines.push_back(Format("%s %3.0f%% %3.0f/s",
                               {std::string(TerrainName(r.terrain)), double(r.amplitude) * 100.0, double(r.frequency)}));
    }
    lines.push_back(Format("jolt %3.0f%%", {double(car.Shake()) * 100.0}));
    return lines;
}

std::string SteeringViewLine(const tCar& car, float degreesPerSecond) {
    return "steer " + Format("%.2f  %s deg/s", {double(car.controls.steer), Format("%.0f", {double(degreesPerSecond)})});
}

std::vector<std::string> ContactsViewLines(const tCar& car) {
    static const char* const kWheels[4] = {"FL", "FR", "RL", "RR"};
    const tCarChassis& ch = car.Chassis();
    const float s = std::sin(car.heading), c = std::cos(car.heading);
    std::vector<std::string> lines{"contacts"};
    for (int32_t w = 0; w < 4; w++) {
        // Wheels 0 and 1 are the front pair, at negative local x, and even numbers are the left
        // side, at negative local y. Wheel 2 is therefore rear left.
        float lx = (ch.axleCentreX + (w < 2 ? -ch.halfWheelBase : ch.halfWheelBase)) * ch.scale;
        float ly = ((w & 1) == 0 ? -ch.halfTrack : ch.halfTrack) * ch.scale;
        // Turns the local offset by the car's heading and adds its position. The height is the
        // car's own for all four wheels, so differences between the lines come from the ground.
        V3D p = MakeV3D(car.position.x + lx * c - ly * s, car.position.y + lx * s + ly * c, car.position.z);
        float ground = car.Ground().HeightAt(p);
        lines.push_back(Format(" %s wheel %.2f shadow %.2f", {std::string(kWheels[w]), double(p.z - ground), double(ground)}));
    }
    return lines;
}

std::vector<std::string> SettingsCardLines(const tSettingsCardState& st) {
    return {Format("Car size %s  (Shift+F7, Shift+F8)", {st.carSize}), Format("Car light %s  (Shift+F11)", {st.carLight}),
            "Camera " + st.camera + ", height " + st.cameraHeight, Format("Special %s  (Shift+S)", {st.special}),
            std::string(st.slipCurve ? "Slip curve on" : "Slip curve off") + "  (Shift+G)",
            st.heatGrip ? "Grip by tyre heat  (Shift+H)" : "Grip by tyre heat off  (Shift+H)"};
}

namespace {

// A block of small-font lines from a corner of the view; the height it took.
int32_t DrawLineBlock(const tScreen& screen, const std::vector<std::string>& lines, int32_t y, bool right) {
    const int32_t line = SmallLine();
    for (const std::string& text : lines) {
        int32_t x = right ? screen.view.x + screen.view.w - 4 - TextExtent(&SmallFont(), text).w : screen.view.x + 4;
        DrawSmallText(x, y, text, kCardInk);
        y += line;
    }
    // Returned so that the caller can stack the next block below this one.
    return int32_t(lines.size()) * line;
}

}  // namespace

// Views share one column, and y moves on only for those drawn, so a view that is off leaves no
// gap. The result combines the dv values with OR, which lets the caller see what was drawn.
uint8_t DrawCarDeveloperViews(tScreen& screen, const tCar& car, float steerDegreesPerSecond, bool debug, bool contacts) {
    uint8_t drawn = 0;
    int32_t y = screen.view.y + 4;
    if (DeveloperViewOn(dvShake, debug, contacts)) {
        y += DrawLineBlock(screen, ShakeViewLines(car), y, false) + 2;
        drawn |= dvShake;
    }
    if (DeveloperViewOn(dvSteering, debug, contacts)) {
        y += DrawLineBlock(screen, {SteeringViewLine(car, steerDegreesPerSecond)}, y, false) + 2;
        drawn |= dvSteering;
    }
    if (DeveloperViewOn(dvContacts, debug, contacts)) {
        DrawLineBlock(screen, ContactsViewLines(car), y, false);
        drawn |= dvContacts;
    }
    return drawn;
}

uint8_t DrawSettingsCard(tScreen& screen, const tSettingsCardState& state, bool debug) {
    // The contacts switch has no say in this view, so false is passed for it.
    if (!DeveloperViewOn(dvSettings, debug, false)) return 0;
    DrawLineBlock(screen, SettingsCardLines(state), screen.view.y + 4, true);
    return dvSettings;
}

// ---- landing dust ----

void EmitLandingDust(const tCar& car) {
    // Built on the first call and reused for each later landing, so the lambda's settings can't
    // vary by car; only the position does.
    static const tParticleEmitter kDust = [] {
        tParticleEmitter e;
        e.kind = pkPuff;
        e.motion = mcDrift;
        e.shape = esRing;
        e.radius = 7;
        e.speed = 16;
        e.speedSpread = 0.5f;
        e.lift = 6;
        e.liftSpread = 0.5f;
        e.life = 0.9f;
        e.lifeSpread = 0.4f;
        e.colours[0] = MakeRGBA(196, 178, 150);
        e.colours[1] = MakeRGBA(176, 160, 134);
        e.colours[2] = MakeRGBA(210, 198, 176);
        e.colours[3] = MakeRGBA(160, 146, 124);
        return e;
    }();
    SpawnBurst(kDust, car.position, V3D{}, 14);
}
