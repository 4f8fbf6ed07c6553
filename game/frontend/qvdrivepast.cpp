/*
 * Draws a road scene in which some cars stand parked and smoking while others drive past from
 * right to left in repeated passes, the last one towing a sign in the first few. Where a car is
 * follows from the time alone: Place works out the pass, distance, lane and jump from time_, and
 * the variation comes from a fixed noise function, so no per-frame state is carried along. Add
 * comes first, then Tow, then Reserve, which prepares the looks, and then Draw. Draw paints the
 * parked cars before the moving ones and gathers the touched area in touched_.
 */
#include "game/frontend/qvdrivepast.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "game/render/qvcardraw.h"

namespace {

constexpr float kTwoPi = 6.28318531f;
// The view: a tilt of -75 degrees about the screen's horizontal axis.
constexpr float kViewTilt = -1.3089969f;
// The cars' size on the page at scale 1.
constexpr float kCarScale = 1.0f;

// One step of a linear congruential generator. It multiplies unsigned, where overflow wraps by
// definition, and keeps 31 bits so the result is not negative.
int32_t H32(int32_t x) { return static_cast<int32_t>((static_cast<uint32_t>(x) * 1103515245u + 12345u) & 0x7FFFFFFFu); }

RGBA SmokeColour() { return MakeRGBA(104, 104, 110); }

}  // namespace

// The same n gives the same value, from 0 up to but not including 1. Callers use separate ranges
// of n so that their values do not move together.
float DriveNoise(int32_t n) {
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(n + 77777) & 0x7FFFFFFFu);
    x = H32(x);
    x = H32(x);
    x = x >> 7;
    x = H32(x);
    return static_cast<float>((x >> 8) & 0xFFFF) / 65536.0f;
}

// Smooth noise with a knot each 14 columns, from 0 to under 1.5. Column 21 gives u = 1.5, so it
// lies halfway between the values for 2001 and 2002. The floor keeps this right for columns left
// of 0.
float RoadBump(float column) {
    float u = column / 14.0f;
    float i = std::floor(u);
    float f = u - i;
    float a = DriveNoise(static_cast<int32_t>(i) + 2000), b = DriveNoise(static_cast<int32_t>(i) + 2001);
    float s = f <= 0 ? 0.0f : f >= 1 ? 1.0f : f * f * (3 - 2 * f);
    return 1.5f * (a + (b - a) * s);
}

// Three stages in seconds: a crouch up to 0.12, a flight of 0.75 and a landing bounce of 0.5,
// which add up to the 1.37 limit. Outside them the pose is flat.
void JumpPose(double seconds, float& lift, float& dip, float& flip) {
    lift = dip = flip = 0;
    double j = seconds;
    if (j < 0 || j > 1.37) return;
    if (j < 0.12) {
        dip = static_cast<float>(2 * std::sin(0.5 * kPi * j / 0.12));
        return;
    }
    double u = j - 0.12;
    if (u < 0.75) {
        // The lift is a parabola that peaks at 112 * 0.25 = 28 halfway. The flip runs from 0 to
        // one whole turn and starts and ends with no spin, so the car leaves and lands level.
        double f = u / 0.75;
        lift = static_cast<float>(112 * f * (1 - f));
        flip = static_cast<float>(f - std::sin(2 * kPi * f) / (2 * kPi));
        return;
    }
    // A fading swing: positive parts press the car down, negative ones lift it at 0.7 strength.
    // The first dip is about 3.3, the lift after it about 1, and at 0.5 s the sine is back at 0,
    // so the pose ends without a jump.
    double w = u - 0.75;
    double s = 5 * std::sin(3 * 2 * kPi * w) * std::exp(-5 * w);
    if (s > 0)
        dip = static_cast<float>(s);
    else
        lift = static_cast<float>(0.7 * -s);
}

// Reads between entries that stand step columns apart and holds the end values beyond them. With
// step 8, column 20 is 2.5, halfway between entries 2 and 3. A step of 0 or less gives the first
// entry.
float RoadTableAt(const std::vector<float>& entries, float step, float column, float fallback) {
    if (entries.empty()) return fallback;
    float at = step > 0 ? column / step : 0;
    if (at <= 0) return entries.front();
    size_t i = static_cast<size_t>(at);
    if (i + 1 >= entries.size()) return entries.back();
    float f = at - static_cast<float>(i);
    return entries[i] + (entries[i + 1] - entries[i]) * f;
}

tDrivePast::tDrivePast(int32_t roadRow, int32_t scale, int32_t parkedRow, uint8_t lightMode)
    : roadRow_(roadRow), scale_(std::max(scale, 1)), parkedRow_(parkedRow), light_(lightMode) {
    view_ = M4RotationX(kViewTilt);
    // How long one unit of the car's length is on the page. The tilt is about that same axis, so
    // it comes to 1; DrawDriving uses it to find the wheels' columns.
    V3D along = M4Apply(view_, MakeV3D(1, 0, 0));
    unitLength_ = std::sqrt(along.x * along.x + along.y * along.y);
    V3D up = M4Apply(view_, MakeV3D(0, 0, 1));
    roadDirection_ = up.y >= 0 ? 1 : -1;
}

// An empty hook is allowed: RoadRowAt then gives the flat road row and RoadLiftAt gives 0.
void tDrivePast::SetHooks(tRoadHook roadRowAt, tRoadHook roadLiftAt) {
    roadRowAt_ = std::move(roadRowAt);
    roadLiftAt_ = std::move(roadLiftAt);
}

// Reserve works out the sizes of the runners present, so a later one would lack them. The order of
// adding sets the places: the first driving car leads and the last can tow.
void tDrivePast::Add(const tDriveRow& row, bool drives) {
    Assert(!reserved_, "drive-past: Add comes before Reserve");
    Assert(static_cast<int32_t>(runners_.size()) < kDrivePastCars, "a drive-past holds no more cars");
    tRunner r;
    r.row = row;
    r.drives = drives;
    runners_.push_back(r);
}

void tDrivePast::Tow(std::unique_ptr<tTowSign> sign, int32_t passes) {
    Assert(!reserved_, "drive-past: Tow comes before Reserve");
    Assert(scale_ == 1, "a tow sign is drawn at the 320x240 screen's scale");
    // Needs a driving car added beforehand; without one the sign is dropped and the passes stay
    // plain.
    if (DrivingCount() == 0 || !sign) return;
    sign_ = std::move(sign);
    towPasses_ = std::max(passes, 0);
    // The sign hangs a little behind the car's rear; a long sign makes the tow pass longer.
    signGap_ = 4;
    // The first 60 columns behind the car cost no extra time. A sign reaching 150 columns adds 150
    // + 4 - 60 = 94 to the distance of a tow pass.
    towExtra_ = std::max(0.0f, (static_cast<float>(sign_->Rect().x + sign_->Rect().w) + signGap_) / scale_ - 60);
}

void tDrivePast::Reserve() {
    for (tRunner& r : runners_) {
        if (!r.row.look) continue;
        tCarLook& look = *r.row.look;
        // A look that already has its shadow mask keeps it.
        if (look.shadow.width == 0) look.shadow = MakeShadowMask(look.volume);
        r.height = look.rideHeight * look.scale;
        // Half the distance between the axles, so the wheels lie this far ahead of and behind the
        // car's middle.
        r.stance = 0.5f * std::abs(look.axleRear - look.axleFront) * look.scale;
    }
    ReserveCarPreview(kCarScale * static_cast<float>(scale_));
    reserved_ = true;
}

int32_t tDrivePast::DrivingCount() const {
    int32_t n = 0;
    for (const tRunner& r : runners_) n += r.drives ? 1 : 0;
    return n;
}

// A pass lasts until the last car, which starts after its own delay, has gone the whole way, plus
// a pause. With no driving cars it uses place 0.
double tDrivePast::PassLength() const {
    int32_t last = std::max(DrivingCount() - 1, 0);
    return kPassLength / Speed(last) + Delay(last) + kPassPause;
}

// The last car is the one that tows, so the extra distance is driven at its speed.
double tDrivePast::TowPassLength() const {
    int32_t last = std::max(DrivingCount() - 1, 0);
    return PassLength() + towExtra_ / Speed(last);
}

// Tow passes come first. With 2 of them, pass 5 starts after 2 tow lengths and 3 plain ones.
double tDrivePast::TimeBeforePass(int32_t pass) const {
    int32_t m = std::min(pass, towPasses_);
    return (pass - m) * PassLength() + m * TowPassLength();
}

// The reverse of TimeBeforePass, meant for times from kDriveStartDelay on. With 2 tow passes of 12
// s and plain ones of 10 s, 36 s in gives 2 + (36 - 24) / 10 = pass 3. The min stops rounding from
// giving one tow pass too many.
int32_t tDrivePast::CurrentPass(double t) const {
    double since = t - kDriveStartDelay;
    double towTime = towPasses_ * TowPassLength();
    if (since < towTime) return std::min(towPasses_ - 1, static_cast<int32_t>(since / TowPassLength()));
    return towPasses_ + static_cast<int32_t>((since - towTime) / PassLength());
}

// k counts driving cars alone. The place comes back not shown before the start, before this car's
// own delay and after it has left.
tRunnerPlace tDrivePast::Place(int32_t k) const {
    int32_t driving = DrivingCount();
    Assert(k >= 0 && k < driving, "drive-past: no runner in that place");
    tRunnerPlace p;
    if (time_ < kDriveStartDelay) return p;
    int32_t pass = CurrentPass(time_);
    // Seconds since this car set off in the current pass.
    double local = time_ - kDriveStartDelay - TimeBeforePass(pass) - Delay(k);
    if (local < 0) return p;
    bool tows = sign_ && k == driving - 1 && pass < towPasses_;
    float distance = Speed(k) * static_cast<float>(local);
    if (distance > kPassLength + (tows ? towExtra_ : 0.0f)) return p;
    p.shown = true;
    p.distance = distance;
    p.x = kEntryColumn - distance;
    // A lane from -2 to 12, steady during a pass because the seed depends on the car and the pass
    // alone.
    p.lane = static_cast<float>(std::lround(DriveNoise(k + 8 * pass + 1000) * 14) - 2);
    // The first car jumps on even passes unless it is towing. The offset puts the middle of the
    // flight, 0.12 + 0.375 s into the pose, at the moment the car has gone 220 columns.
    if (k == 0 && jump && pass % 2 == 0 && !tows)
        JumpPose(local - (220.0 / Speed(0) - 0.12 - 0.375), p.lift, p.dip, p.flip);
    return p;
}

// ---- drawing ----

float tDrivePast::RoadRowAt(float column) const {
    return roadRowAt_ ? roadRowAt_(column) : static_cast<float>(roadRow_);
}

float tDrivePast::RoadLiftAt(float column) const { return roadLiftAt_ ? roadLiftAt_(column) : 0.0f; }

// flip counts whole turns, so 1 is a full roll and looks the same as 0.
M4 tDrivePast::CarView(float heading, float pitch, float flip) const {
    // The car turned in its own frame (roll, then pitch, then heading), then seen through the view.
    return M4Mul(M4FromEuler(flip * kTwoPi, pitch, heading), view_);
}

// The first rectangle replaces the empty one; joining it with that would be a union with nothing.
void tDrivePast::Mark(const tRect& r) {
    if (RectEmpty(r)) return;
    if (RectEmpty(touched_))
        touched_ = r;
    else
        RectUnion(touched_, r);
}

void tDrivePast::DrawShadow(tPage& page, float x, float row, float size, int32_t depth) const {
    // A soft dark oval on the road, half as dark at its middle as the road.
    int32_t rx = std::max(2, static_cast<int32_t>(size)), ry = std::max(1, static_cast<int32_t>(size * 0.28f));
    int32_t cx = static_cast<int32_t>(std::lround(x)), cy = static_cast<int32_t>(std::lround(row));
    for (int32_t dy = -ry; dy <= ry; dy++)
        for (int32_t dx = -rx; dx <= rx; dx++) {
            float e = float(dx * dx) / float(rx * rx) + float(dy * dy) / float(ry * ry);
            if (e > 1) continue;
            int32_t px = cx + dx - page.originX, py = cy + dy - page.originY;
            if (px < 0 || py < 0 || px >= page.width || py >= page.height) continue;
            uint32_t& v = page.Row(py)[px];
            // The top byte of a pixel is its depth. Pixels with depth 0 are left alone, and so is
            // what stands more than 8 above the given depth, so the shadow falls on the road and
            // not on things in front.
            if ((v >> 24) == 0 || static_cast<int32_t>(v >> 24) > depth + 8) continue;
            // The share of colour kept, out of 256: 128 at the middle, rising to 256 at the rim,
            // so the edge blends in.
            uint32_t keep = static_cast<uint32_t>(128 + 128 * e);  // 0.5 at the middle
            uint32_t r = ((v >> 16) & 0xFF) * keep / 256, g = ((v >> 8) & 0xFF) * keep / 256, b = (v & 0xFF) * keep / 256;
            v = (v & 0xFF000000u) | r << 16 | g << 8 | b;
        }
}

void tDrivePast::DrawSmoke(tPage& page, float column, float ground) const {
    for (int32_t j = 0; j < kSmokePuffs; j++) {
        // Puffs are spread evenly over one cycle and each starts again at the ground when its
        // phase passes 1. Over that cycle it grows, rises from 11 to 45 at scale 1 and fades from
        // 235 to nothing.
        double phase = j / double(kSmokePuffs) + time_ / kSmokeCycle;
        phase -= std::floor(phase);
        float size = 10.0f * scale_ * static_cast<float>(0.45 + 0.55 * std::sqrt(phase));
        float height = static_cast<float>(scale_ * (34 * phase + 11));
        int32_t opacity = static_cast<int32_t>(235 * (1 - phase * std::sqrt(phase)));
        // Higher smoke gets more depth: halfway up, at 28 with no road lift, it is 92. The clamp
        // keeps it within the byte and off 0, which DrawShadow takes as an empty pixel.
        int32_t depth = std::clamp(64 + static_cast<int32_t>(RoadLiftAt(column)) + static_cast<int32_t>(std::lround(height)), 1, 255);
        // The puff drifts back a little as it rises.
        float cx = column + static_cast<float>(phase) * 6.0f * scale_, cy = ground - height;
        int32_t radius = std::max(1, static_cast<int32_t>(size * 0.8f));
        RGBA smoke = SmokeColour();
        for (int32_t dy = -radius; dy <= radius; dy++)
            for (int32_t dx = -radius; dx <= radius; dx++) {
                int32_t d2 = dx * dx + dy * dy;
                if (d2 > radius * radius) continue;
                int32_t px = static_cast<int32_t>(cx) + dx - page.originX, py = static_cast<int32_t>(cy) + dy - page.originY;
                if (px < 0 || py < 0 || px >= page.width || py >= page.height) continue;
                uint32_t& v = page.Row(py)[px];
                // Whatever is deeper in value stays in front of the puff.
                if (static_cast<int32_t>(v >> 24) > depth) continue;
                // Softer toward the rim.
                int32_t a = static_cast<int32_t>(opacity * std::sqrt(float(radius * radius - d2) / float(radius * radius)));
                auto mix = [a](uint32_t d, uint8_t s) { return (d * static_cast<uint32_t>(255 - a) + s * static_cast<uint32_t>(a)) / 255; };
                uint32_t r = mix((v >> 16) & 0xFF, smoke.r), g = mix((v >> 8) & 0xFF, smoke.g), b = mix(v & 0xFF, smoke.b);
                v = static_cast<uint32_t>(depth) << 24 | r << 16 | g << 8 | b;
            }
    }
}

void tDrivePast::DrawParked(tPage& page, const tRunner& r, int32_t i, int32_t parked) {
    float spacing = 100;
    // Up to three parked cars stand 100 apart. From four on they are squeezed to share 218
    // columns: four cars are about 73 apart, from 66 to 284.
    if (parked > 1) spacing = std::min(spacing, 218.0f / static_cast<float>(parked - 1));
    float column = (66 + static_cast<float>(i) * spacing) * static_cast<float>(scale_);
    // Sets the car back by 0 to 3 rows from its noise and then moves it with the road, by as much
    // as the road here differs from the flat row.
    float row = static_cast<float>(parkedRow_) - std::lround(DriveNoise(3 * i + 3002) * 3) * static_cast<float>(scale_) -
                (static_cast<float>(roadRow_) - RoadRowAt(column));
    // Turned 15 to 40 degrees to one side or the other. The seeds depend on the slot alone, so the
    // car does not twitch between frames.
    float degrees = 15 + 25 * DriveNoise(3 * i + 3000);
    if (DriveNoise(3 * i + 3001) < 0.5f) degrees = -degrees;
    float heading = degrees * static_cast<float>(kPi) / 180;
    if (r.row.look) {
        tCarLook& look = *r.row.look;
        // The look's own light setting is put back after drawing, as the look belongs to the row
        // and not to this scene.
        uint8_t light = look.settings.light;
        look.settings.light = light_;
        DrawShadow(page, column, row, r.stance + 4, 64);
        Mark(DrawCarUnderView(page, look, CarView(heading, 0, 0), column, row, 0, kCarScale * scale_));
        look.settings.light = light;
    }
    DrawSmoke(page, column, row);
    // DrawSmoke does not mark what it touches, so its area is marked here. At scale 1 puffs reach
    // at most 53 rows up and 14 columns right, which this rectangle covers.
    Mark(tRect{static_cast<int32_t>(column) - 10 * scale_, static_cast<int32_t>(row) - 60 * scale_, 30 * scale_,
               60 * scale_});
}

void tDrivePast::DrawDriving(tPage& page, const tRunner& r, int32_t k) {
    tRunnerPlace p = Place(k);
    if (!p.shown || !r.row.look) return;
    tCarLook& look = *r.row.look;
    float x = p.x * static_cast<float>(scale_);
    float row = static_cast<float>(roadRow_) - static_cast<float>(scale_) * p.lane - RoadLiftAt(x);
    // The wheels' columns, ahead and behind along the car's length, and the road under them.
    float reach = r.stance * unitLength_ * static_cast<float>(scale_);
    float c1 = x - reach, c2 = x + reach;
    float r1 = RoadRowAt(c1), r2 = RoadRowAt(c2);
    // Moves the car by the mean change of the road: with a flat row of 200 and wheels at 190 and
    // 194, it goes up 8 rows.
    row -= static_cast<float>(roadRow_) - (r1 + r2) / 2;
    float pitch = std::abs(c1 - c2) < 1 ? 0.0f : -std::atan(((r2 - r1) / unitLength_) / (c1 - c2));
    // On the road the wheels ride the bumps.
    if (p.lift == 0) {
        float b1 = RoadBump(c1), b2 = RoadBump(c2);
        row -= (b1 + b2) / 2;
        // Bumps are heights counted upward while rows count downward, hence b1 - b2 here against
        // r2 - r1 above.
        if (std::abs(c1 - c2) >= 1) pitch += -std::atan((b1 - b2) / (c1 - c2));
    }
    // Kept before the jump is added, so the shadow stays on the road while the car is in the air.
    float ground = row;
    row += (p.dip - p.lift) * static_cast<float>(scale_);
    // The shadow shrinks with height, to 0.65 at the top of a jump, where the lift is 28, and not
    // below half.
    float shadowScale = 1 - std::min(p.lift / 80, 0.5f);
    DrawShadow(page, x, ground, (r.stance + 4) * shadowScale, 64);
    uint8_t light = look.settings.light;
    look.settings.light = light_;
    tRect drawn = DrawCarUnderView(page, look, CarView(0, pitch, p.flip), x, row, 0, kCarScale * scale_);
    Mark(drawn);
    look.settings.light = light;
    // The sign hangs behind the car's rear.
    int32_t last = DrivingCount() - 1;
    // Place has already said the car is shown, so the time is past the start delay, as CurrentPass
    // needs. If nothing of the car was drawn, the rear is taken from its axle distance so the sign
    // can still trail into view.
    if (sign_ && k == last && CurrentPass(time_) < towPasses_)
        DrawSign(page, RectEmpty(drawn) ? x + r.stance : static_cast<float>(drawn.x + drawn.w - page.originX));
}

void tDrivePast::DrawSign(tPage& page, float rear) {
    float column = rear + signGap_;
    // Skips a sign wholly off the right or left side of the screen.
    if (column >= 320.0f * scale_ || column + static_cast<float>(sign_->Rect().x + sign_->Rect().w) <= 0) return;
    // Its wheels ride the bumps; the sign hangs at the road under them.
    float w1 = column + static_cast<float>(sign_->Wheel(0).x), w2 = column + static_cast<float>(sign_->Wheel(1).x);
    // The mean of road and bumps under both wheels; bumps are subtracted because they raise the
    // sign and rows grow downward.
    float road = (RoadRowAt(w1) + RoadRowAt(w2)) / 2 - (RoadBump(w1) + RoadBump(w2)) / 2;
    tDrawContext c = InitDrawContext(page, dmCopy);
    // The tow bar from the car's rear to the sign, at the sign's axle.
    int32_t bar = static_cast<int32_t>(std::lround(road)) - sign_->WheelRadius() - 1;
    int32_t from = static_cast<int32_t>(std::lround(rear)) - 2, to = static_cast<int32_t>(std::lround(column)) + sign_->Rect().x + 2;
    // The bar runs from 2 columns inside the car's rear to 2 inside the sign, so no gap shows at
    // either end.
    if (to > from) {
        FillRect(c, tRect{from, bar, to - from, 2}, MakeRGBA(42, 42, 42));
        Mark(tRect{from, bar, to - from, 2});
    }
    // It rides the road in front of the parked cars, which draw as solid as the moving ones.
    Mark(sign_->Draw(c, static_cast<int32_t>(std::lround(column)), static_cast<int32_t>(std::lround(road)), 255));
}

void tDrivePast::Draw(tPage& page) {
    Assert(reserved_, "drive-past: Reserve comes before Draw");
    // Starts afresh, so after the call it covers what this frame marked.
    touched_ = tRect{};
    int32_t parked = 0;
    // Counted beforehand, because the spacing of the first parked car already depends on how many
    // there are.
    for (const tRunner& r : runners_) parked += r.drives ? 0 : 1;
    // The parked cars stand behind the road and the cars draw opaque, so they go first.
    int32_t parkedIndex = 0, driving = 0;
    for (const tRunner& r : runners_)
        if (!r.drives) DrawParked(page, r, parkedIndex++, parked);
    // The running index has to match the order Place counts in, which is driving cars in the order
    // they were added.
    for (const tRunner& r : runners_)
        if (r.drives) DrawDriving(page, r, driving++);
}
