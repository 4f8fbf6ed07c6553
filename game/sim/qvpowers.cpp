/*
 * Runs a car's special move and the meter that pays for it: a forward push, a flip, ground drops,
 * a thrown blob or a siren. ChargeMeter fills the meter to 1, FireCarSpecial empties it when
 * TryUse accepts, and Tick then advances the move in steps of 1/120 s. SaveState and LoadState
 * carry a running move in 8 bytes, while FrameVisuals and FrameSound set it from a replay time
 * instead. When EventsFromHost is set, no stamps, projectiles or race events are made here on the
 * car's own use. Z grows downward throughout, so a negative vertical speed is a climb.
 */
#include "game/sim/qvpowers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "game/content/qvgarage.h"
#include "game/sim/qvcar.h"
#include "game/sim/qvgroundstamp.h"
#include "game/sim/qvprojectiles.h"
#include "game/sim/qvracingline.h"
#include "game/sim/qvsimclock.h"
#include "game/sound/qvcarsound.h"
#include "game/sound/qvsfxtable.h"

namespace {

// The lob shape is prepared at the top of LobRadius's span, 17.6 + 3.2 = 20.8; change them
// together.
constexpr float kDropRadius0 = 18.6f, kDropRadius = 12.6f, kLobShapeRadius = 20.8f;

// Bytes 0 to 3 hold the value, lowest byte first, whatever the machine's byte order; byte 4 holds
// the flags and the rest stay 0. A value of 300 is stored as 44, 1, 0, 0.
void PutState(uint8_t out[8], int32_t value, uint8_t flags) {
    std::memset(out, 0, 8);
    auto v = uint32_t(value);
    for (int32_t i = 0; i < 4; i++) out[i] = uint8_t(v >> (8 * i));
    out[4] = flags;
}

// The state's count, never below 0 (a recording or packet may hold anything).
int32_t StateCount(const uint8_t in[8]) {
    auto v = int32_t(uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24);
    // The upper limit keeps later sums such as ticks_ + 1 clear of overflow, and every whole
    // number up to 2^24 is exact as a float.
    return std::clamp(v, 0, 1 << 24);
}

// Heading 0 points along -x and a quarter turn along -y; the result is level and has length 1.
V3D Forward(float heading) { return MakeV3D(-std::cos(heading), -std::sin(heading), 0); }

// A car's sideways shift of drop i (none for drop 0).
void ShiftSideways(float& x, float& y, float heading, int32_t i) {
    if (i == 0) return;
    // Odd drops go 9 units to one side and even ones 9 to the other: i = 1 gives +9, i = 2 gives
    // -9.
    float s = 9.0f * float(2 * (i & 1) - 1);
    x -= std::sin(heading) * s;
    y += std::cos(heading) * s;
}

// A push along the heading that lasts 1.5 s, or 180 ticks. The clock also runs in the air, where
// no push is given, so time spent airborne is lost.
class tNos : public tCarSpecial {
public:
    using tCarSpecial::tCarSpecial;
    uint8_t Kind() const override { return spNos; }
    const char* Name() const override { return "Nos"; }
    bool IsActive() const override { return active_; }
    float ActiveSeconds() const override { return 1.5f; }
    bool TryUse() override {
        if (active_) return false;
        active_ = true;
        ticks_ = 0;
        fired = true;
        if (!Rerunning) PlayNosSound(car_);
        return true;
    }
    void Tick() override {
        if (!active_) return;
        float p = Progress();
        if (!car_.airborne) {
            // The push grows with the root of the progress: nothing on the first tick, half of
            // power / mass at 45 ticks (progress 0.25), nearly all of it at the end. Dividing by
            // 120 turns the acceleration into one tick's speed.
            float push = std::sqrt(p) * car_.power / car_.mass / 120.0f;
            V3D f = Forward(car_.heading);
            car_.velocity.x += f.x * push;
            car_.velocity.y += f.y * push;
        }
        ticks_ += 1;
        if (float(ticks_) / 120.0f >= 1.5f) active_ = false;
    }
    // Written on every call, active or not, so the body returns to 0 once the push ends.
    void ApplyToCar(float) override { car_.bodyOffset = active_ ? 1.5f * NosCurve(Progress()) : 0.0f; }
    void SaveState(uint8_t out[8]) const override {
        if (active_) PutState(out, ticks_, 1);
        else std::memset(out, 0, 8);
    }
    void LoadState(const uint8_t in[8]) override {
        active_ = (in[4] & 1) != 0;
        ticks_ = StateCount(in);
    }
    void AfterLoad() override {
        if (!Rerunning) PlayNosSound(car_);
    }
    void FrameVisuals(float time) override {
        // A negative time means the move isn't running at this point of the replay; replayTime_
        // goes back to -1 so that the next run counts as a new start.
        if (time < 0) {
            active_ = false;
            replayTime_ = -1;
            return;
        }
        // A first frame or a jump back in time counts as a start, but the sound plays only within
        // the first 1/60 s, so seeking into the middle stays silent.
        if (replayTime_ < 0 || time < replayTime_) {
            if (time < 1.0f / 60) PlayNosSound(car_);
        }
        replayTime_ = time;
        ticks_ = int32_t(std::lround(time * 120));
        active_ = time <= 1.5f;
    }
    void FrameSound(float time) override {
        if (time < 0) return;
        ticks_ = int32_t(std::lround(time * 120));
        active_ = time <= 1.5f;
    }

private:
    float Progress() const { return float(ticks_) / 120.0f / 1.5f; }
    bool active_ = false;
    int32_t ticks_ = 0;
    float replayTime_ = -1;
};

// A jump with one full roll. It ends on landing rather than after a fixed time, and its last part
// brakes a fast fall.
class tKickFlip : public tCarSpecial {
public:
    using tCarSpecial::tCarSpecial;
    uint8_t Kind() const override { return spKickFlip; }
    const char* Name() const override { return "KickFlip"; }
    bool IsActive() const override { return active_; }
    // Makes ChargeMeter skip the car while it flips, which stops the spin rewards and the refill
    // over time.
    bool BlocksSpinFill() const override { return active_; }
    float ActiveSeconds() const override { return 5; }
    bool TryUse() override {
        if (active_) return false;
        // The smaller value is the faster climb, so a car already rising more quickly keeps its
        // speed.
        car_.velocity.z = std::min(car_.velocity.z, -0.75f * Weight());
        active_ = true;
        ticks_ = 0;
        // The first direction is drawn from the car and the tick, so a rerun of the same tick
        // picks the same side.
        uint32_t state = Seed();
        direction_ = ((NextRandom(state) >> 16) & 1) ? 1.0f : -1.0f;
        fired = true;
        if (!Rerunning) PlayCarEffect(car_, sfxLaunch);
        return true;
    }
    void Tick() override {
        if (!active_) return;
        float t = float(ticks_) / 120.0f;
        ticks_ += 1;
        // Ground contact in the first 0.24 s is ignored, since the car may still count as grounded
        // just after the launch and the flip would end at once.
        if (!car_.airborne && t > 0.24f) {
            active_ = false;
            return;
        }
        // Steering may choose the side only until 0.12 s, when KickRollAngle leaves 0; a later
        // change would make the drawn roll jump.
        if (t < 0.12f) {
            if (car_.controls.steer > 0.1f) direction_ = 1;
            else if (car_.controls.steer < -0.1f) direction_ = -1;
        }
        float vz = car_.velocity.z;
        // Brakes a fall faster than 90 as the ground comes near. Taking 10 per tick is 1200 per
        // second, less the pull of Weight(), and the fraction is the distance needed to slow to 90
        // (8100 is 90 squared). With a Weight() of 400 and a fall of 300, braking starts at a gap
        // of (90000 - 8100) / 1600, about 51.
        if (car_.airborne && t > 0.12f && vz > 90) {
            float gap = car_.GroundHeight() - car_.position.z - car_.Chassis().rideHeight;
            float room = std::max(1.0f, 1200 - Weight());
            if (gap < std::max(16.0f, (vz * vz - 8100) / (2 * room))) car_.velocity.z -= 10;
        }
    }
    void ApplyToCar(float) override {
        if (active_) {
            car_.drawnRoll = KickRollAngle(float(ticks_) / 120.0f) * direction_;
            car_.rollOverride = true;
            rollApplied_ = true;
        } else if (rollApplied_) {
            car_.drawnRoll = 0;
            car_.rollOverride = false;
            rollApplied_ = false;
        }
    }
    void SaveState(uint8_t out[8]) const override {
        // Flag bit 0 means active and bit 1 a positive direction, so a running flip stores 1 or 3.
        if (active_) PutState(out, ticks_, uint8_t(1 | (direction_ > 0 ? 2 : 0)));
        else std::memset(out, 0, 8);
    }
    void LoadState(const uint8_t in[8]) override {
        active_ = (in[4] & 1) != 0;
        ticks_ = StateCount(in);
        direction_ = (in[4] & 2) ? 1.0f : -1.0f;
    }
    void AfterLoad() override {
        if (!Rerunning) PlayCarEffect(car_, sfxLaunch);
    }
    void FrameVisuals(float time) override {
        if (time < 0) {
            active_ = false;
            replayTime_ = -1;
            return;
        }
        if (replayTime_ < 0 || time < replayTime_) {
            active_ = true;
            direction_ = -1;
            if (time < 0.12f) PlayCarEffect(car_, sfxLaunch);
        }
        replayTime_ = time;
        // Tick reads its time before adding 1, so the count stands one ahead of the time; the next
        // line takes that 1 off again.
        ticks_ = int32_t(std::lround(time * 120)) + 1;
        float t = float(ticks_ - 1) / 120.0f;
        if (active_ && !car_.airborne && t > 0.24f) active_ = false;
        if (active_ && t < 0.12f) {
            if (car_.controls.steer > 0.1f) direction_ = 1;
            else if (car_.controls.steer < -0.1f) direction_ = -1;
        }
    }
    void FrameSound(float time) override {
        if (time < 0) active_ = false;
    }

private:
    float Weight() const { return World.gravity * car_.mass; }
    bool active_ = false;
    int32_t ticks_ = 0;
    bool rollApplied_ = false;
    float direction_ = -1;
    float replayTime_ = -1;
};

// Three drops, 6 ticks apart. On the ground ApplyEvent lays all three as stamps at once; in the
// air MakeDrop launches them one by one. dropsDone_ is the next drop's number, and 3 means idle.
class tDrop : public tCarSpecial {
public:
    tDrop(tCar& car, uint8_t payload) : tCarSpecial(car), payload_(payload) {
        PrepareStampShape(kDropRadius0);
        PrepareStampShape(kDropRadius);
    }
    uint8_t Kind() const override { return spSplat; }
    uint8_t Payload() const override { return payload_; }
    const char* Name() const override { return "Drop"; }
    bool IsActive() const override { return dropsDone_ < 3; }
    float RefillSeconds() const override { return 15; }
    float ActiveSeconds() const override { return 19.0f / 120.0f; }
    bool TryUse() override {
        if (IsActive()) return false;
        // The event must be set before MakeDrop, which reads its airborne flag.
        event_ = MakeRaceEvent(car_);
        dropsDone_ = 1;
        fired = true;
        car_.gripGraceUntil = SimTick + 120;
        MakeDrop(0);
        if (!Rerunning) PlayCarEffect(car_, sfxMudSplat);
        // With a host in charge the stamps wait for ApplyEvent to be called with the host's event.
        if (!EventsFromHost) ApplyEvent(event_);
        return true;
    }
    void Tick() override {
        if (IsActive() && SimTick >= event_.tick + 6 * dropsDone_) {
            MakeDrop(dropsDone_);
            dropsDone_ += 1;
        }
    }
    void ApplyEvent(const tRaceEvent& e) override {
        event_ = e;
        if (e.airborne) return;
        uint8_t terrain = ProjectileTerrain(payload_);
        for (int32_t i = 0; i < 3; i++) {
            float t = float(6 * i) / 120.0f;
            // Later drops are placed where the car would be at its speed when the event was made:
            // at 200 units/s drop 2 lies 0.1 s, or 20 units, further on.
            float x = e.x + t * e.vx, y = e.y + t * e.vy;
            ShiftSideways(x, y, e.heading, i);
            // Built only from the event and the drop number, so the same event gives the same
            // seeds wherever it is applied.
            uint32_t seed = uint32_t(e.car) * 65537u + uint32_t(e.tick) * 31u + uint32_t(i);
            LayGroundStamp(car_.Ground().Track(), terrain, StampPainterFor(terrain), seed, 360, e.tick + 6 * i,
                           i == 0 ? kDropRadius0 : kDropRadius, x, y);
        }
    }
    void SaveState(uint8_t out[8]) const override {
        if (!IsActive()) {
            std::memset(out, 0, 8);
            return;
        }
        // Flag bit 0 is active, bits 1 and 2 hold dropsDone_ and bit 3 airborne: two drops done in
        // the air give 1 + 4 + 8 = 13. The count is the age of the event in ticks.
        PutState(out, SimTick - event_.tick, uint8_t(1 | (dropsDone_ << 1) | (event_.airborne ? 8 : 0)));
    }
    void LoadState(const uint8_t in[8]) override {
        dropsDone_ = 3;
        if (!(in[4] & 1)) return;
        dropsDone_ = (in[4] >> 1) & 3;
        // SimTick must already be the tick the state belongs to, as the event's tick is worked
        // back from its age. The event's position isn't restored; the drops still to come start
        // from the car's own.
        event_.tick = SimTick - StateCount(in);
        event_.airborne = (in[4] & 8) ? 1 : 0;
    }
    void AfterLoad() override {
        if (!Rerunning) PlayCarEffect(car_, sfxMudSplat);
    }

private:
    // In the air a blob is thrown down; on the ground the stamps of the event do the work.
    void MakeDrop(int32_t i) {
        // The flag from the moment of use decides, not the car's present state, so landing midway
        // doesn't change how the remaining drops are made.
        if (!event_.airborne || EventsFromHost) return;
        tProjectileLaunch l;
        l.tick = SimTick;
        l.car = car_.index;
        l.kind = payload_;
        l.radius = i == 0 ? kDropRadius0 : kDropRadius;
        l.position = car_.position;
        ShiftSideways(l.position.x, l.position.y, car_.heading, i);
        l.velocity = car_.velocity;
        l.velocity.z += 30;
        LaunchProjectile(car_.Ground().Track(), l);
    }
    uint8_t payload_;
    tRaceEvent event_{};
    int32_t dropsDone_ = 3;
};

// A single blob thrown on the 7th Tick after use. The aim, heading and speed are read at the
// throw, so the driver can still steer it during the countdown.
class tLob : public tCarSpecial {
public:
    tLob(tCar& car, uint8_t payload) : tCarSpecial(car), payload_(payload) { PrepareStampShape(kLobShapeRadius); }
    uint8_t Kind() const override { return spLob; }
    uint8_t Payload() const override { return payload_; }
    const char* Name() const override { return "Lob"; }
    bool IsBusy() const override { return countdown_ > 0; }
    float RefillSeconds() const override { return 15; }
    bool TryUse() override {
        countdown_ = 7;
        fired = true;
        return true;
    }
    void Tick() override {
        if (countdown_ <= 0) return;
        countdown_ -= 1;
        if (countdown_ == 0) Throw();
    }
    void SaveState(uint8_t out[8]) const override {
        if (countdown_ > 0) PutState(out, 7 - countdown_, 1);
        else std::memset(out, 0, 8);
    }
    void LoadState(const uint8_t in[8]) override {
        countdown_ = 0;
        // The saved value is the ticks already waited: a countdown of 5 is stored as 2 and comes
        // back as 5. The clamp keeps a running throw between 1 and 7 whatever count was read.
        if (in[4] & 1) countdown_ = std::clamp(7 - StateCount(in), 1, 7);
    }

private:
    void Throw() {
        const tCarControls& c = car_.controls;
        int32_t aim = LobAim(c.accelerate, c.brakeHeld, c.steer);
        // Twenty degrees in radians.
        const float kTwenty = 0.349066f;
        float angle = car_.heading;
        if (aim == 1) angle -= kTwenty;
        else if (aim == 2) angle += kTwenty;
        else if (aim >= 3) angle += float(kPi);
        V3D d = Forward(angle);
        float across = 220, up = 120;
        if (aim == 3) across = 250;
        if (aim == 4) across = 140, up = 12;
        const tCarChassis& ch = car_.Chassis();
        float bodyHeight = ch.hasBody ? 2 * ch.bodyHalf.z * ch.scale : 9.0f;
        float share = aim == 3 ? 0.75f : 1.0f;
        tProjectileLaunch l;
        l.tick = SimTick;
        l.car = car_.index;
        l.kind = payload_;
        l.radius = LobRadius(Seed());
        l.position = MakeV3D(car_.position.x + 8 * d.x, car_.position.y + 8 * d.y,
                             car_.position.z - (2 + bodyHeight));
        // The blob inherits the car's speed, or three quarters of it for aim 3. From a car doing
        // 200, aim 0 leaves at 220 + 200 = 420 forwards and aim 3 at 250 - 150 = 100 backwards.
        l.velocity = MakeV3D(across * d.x + share * car_.velocity.x, across * d.y + share * car_.velocity.y,
                             share * car_.velocity.z - up);
        if (!EventsFromHost) LaunchProjectile(car_.Ground().Track(), l);
        if (!Rerunning) PlayCarEffect(car_, sfxLobThrow);
    }
    uint8_t payload_;
    int32_t countdown_ = 0;
};

// A siren that runs for 5 s, or 600 ticks; other code learns of it through SirenSounding.
class tSiren : public tCarSpecial {
public:
    using tCarSpecial::tCarSpecial;
    uint8_t Kind() const override { return spSiren; }
    const char* Name() const override { return "Siren"; }
    bool IsActive() const override { return active_; }
    float ActiveSeconds() const override { return 5; }
    bool TryUse() override {
        if (active_) return false;
        active_ = true;
        ticks_ = 0;
        fired = true;
        return true;
    }
    void Tick() override {
        // The lab tick fires car 0 without going through FireCarSpecial, so the meter is tested
        // and emptied here. TryUse comes last because it starts the siren.
        if (SimTick == car_.specialSettings.sirenLabTick && car_.index == 0 && car_.meter >= 1 && TryUse())
            car_.meter = 0;
        if (!active_) return;
        ticks_ += 1;
        if (float(ticks_) / 120.0f >= 5) active_ = false;
    }
    void ApplyToCar(float) override {
        // The sound is switched only when the state changes, which also covers changes made by
        // LoadState or a replay time.
        if (active_ != sounding_) PlaySirenSound(car_, active_);
        sounding_ = active_;
    }
    void SaveState(uint8_t out[8]) const override {
        if (active_) PutState(out, ticks_, 1);
        else std::memset(out, 0, 8);
    }
    void LoadState(const uint8_t in[8]) override {
        active_ = (in[4] & 1) != 0;
        ticks_ = StateCount(in);
    }
    void FrameVisuals(float time) override { FrameSound(time); }
    void FrameSound(float time) override {
        if (time < 0) {
            active_ = false;
            return;
        }
        ticks_ = int32_t(std::lround(time * 120));
        active_ = time < 5;
    }

private:
    bool active_ = false;
    int32_t ticks_ = 0;
    bool sounding_ = false;
};

// The items of a comma-separated list.
tStrings CommaItems(const std::string& text) {
    std::string t = text;
    // Blanks separate items just as commas do.
    std::replace(t.begin(), t.end(), ',', ' ');
    return SplitWords(t);
}

bool ParseDecimal(const std::string& text, float& out) {
    double v = 0;
    // On failure out keeps its old value; infinities and NaN are refused.
    if (!TryStrToFloat(Trim(text), v) || !std::isfinite(v)) return false;
    out = float(v);
    return true;
}

}  // namespace

// ---- names ----

std::string SpecialName(uint8_t kind, uint8_t payload) {
    // Indexed by the kind's number, so the order must follow the sp constants.
    static const char* const kNames[6] = {"none", "kickflip", "splat", "nos", "siren", "lob"};
    if (kind > spLob) return "none";
    std::string name = kNames[kind];
    if (kind == spSplat || kind == spLob) name += std::string(":") + ProjectileKindName(payload);
    return name;
}

// Takes the names SpecialName gives, plus "oil" alone for a splat of oil. "none" is valid and
// returns true with spNone.
bool ParseSpecialText(const std::string& text, uint8_t& kind, uint8_t& payload) {
    kind = spNone;
    payload = pjOil;
    if (text == "oil") {
        kind = spSplat;
        return true;
    }
    std::string name = text, load;
    bool colon = SplitAt(text, ':', name, load);
    // Restores the whole text as the name when there is no colon, whatever SplitAt left in it.
    if (!colon) name = text;
    for (uint8_t k = 0; k <= spLob; k++) {
        bool takesPayload = k == spSplat || k == spLob;
        if (SpecialName(k).substr(0, SpecialName(k).find(':')) != name) continue;
        // A payload is required for splat and lob and refused for the others, so "nos:oil" and a
        // bare "lob" both fail.
        if (colon != takesPayload) return false;
        if (colon && !ProjectileKindByName(load, payload)) return false;
        kind = k;
        return true;
    }
    return false;
}

// Splats use 3 to 5 and lobs 6 to 8, a payload above 2 sharing the last one: a lob with payload 1
// gives 7. Kinds without a case get 0.
int32_t SpecialIconIndex(uint8_t kind, uint8_t payload) {
    switch (kind) {
        case spKickFlip: return 1;
        case spSiren: return 2;
        case spSplat: return 3 + std::min<int32_t>(payload, 2);
        case spLob: return 6 + std::min<int32_t>(payload, 2);
        default: return 0;
    }
}

void ParseSirenLab(const std::string& text, tSirenLook& look, int32_t& fireTick) {
    look = tSirenLook{};
    // No item leaves the tick at -1, meaning no timed start; a repeated item overrides the earlier
    // one.
    fireTick = -1;
    for (const std::string& item : CommaItems(text)) {
        if (item.size() == 6 && item.compare(0, 5, "look:") == 0 && item[5] >= 'a' && item[5] <= 'e') {
            static const tSirenLook kLooks[5] = {
                {0, 0.4f, 7, 1.0f}, {0, 0.2f, 7, 1.0f}, {1, 0.6f, 7, 1.0f}, {0, 0.4f, 12, 0.8f}, {0, 0.4f, 0, 0}};
            look = kLooks[item[5] - 'a'];
            continue;
        }
        int64_t tick = 0;
        if (item.compare(0, 3, "at:") == 0 && TryStrToInt64(item.substr(3), tick) && tick >= 0 && tick <= INT32_MAX) {
            fireTick = int32_t(tick);
            continue;
        }
        RaiseUserErrorF("--sirenlab: %s is not look:a..e or at:<tick>", {item});
    }
}

void ParsePullOver(const std::string& text, tPullOver& out) {
    out = tPullOver{};
    for (const std::string& item : CommaItems(text)) {
        std::string key, value;
        if (!SplitAt(item, ':', key, value)) RaiseUserErrorF("--pullover: %s is not key:value", {item});
        key = Trim(key);
        // Points at the field to fill, so one parse serves all five keys; fields not named keep
        // their defaults.
        float* target = key == "range"   ? &out.range
                        : key == "edge"  ? &out.edge
                        : key == "speed" ? &out.speed
                        : key == "react" ? &out.react
                        : key == "ease"  ? &out.ease
                                         : nullptr;
        if (!target) RaiseUserErrorF("--pullover: %s is not range, edge, speed, react or ease", {item});
        if (!ParseDecimal(value, *target)) RaiseUserErrorF("--pullover: %s is not key:value", {item});
    }
}

// Returns 1 while the lamp is lit and 0 otherwise. The other lamp runs half a period behind the
// red one, so they alternate: at period 0.4 and t = 0.5 the red phase is 0.25 (lit) and the other
// 0.75 (dark).
float SirenFlash(const tSirenLook& look, bool red, float t) {
    float period = look.period > 0 ? look.period : 0.4f;
    float p = t / period;
    p -= std::floor(p);
    if (!red) {
        p += 0.5f;
        p -= std::floor(p);
    }
    // Pattern 1 splits the lit half into two short flashes, at phases 0 to 1/8 and 1/4 to 3/8.
    if (look.pattern == 1) return (p < 0.5f && (int32_t(8 * p) % 2) == 0) ? 1.0f : 0.0f;
    return p < 0.5f ? 1.0f : 0.0f;
}

// ---- the special ----

void tCarSpecial::SaveState(uint8_t out[8]) const { std::memset(out, 0, 8); }

// The same car at the same tick gives the same seed, which keeps reruns repeatable; unsigned sums
// simply wrap.
uint32_t tCarSpecial::Seed() const { return uint32_t(car_.index + 1) * 65537u + uint32_t(SimTick) * 31u; }

// Returns null for spNone and unknown kinds, so a car may have no special and callers must test
// for it. Payloads past pjSand are cut to it.
std::unique_ptr<tCarSpecial> CreateSpecialOfKind(tCar& car, uint8_t kind, uint8_t payload) {
    payload = std::min<uint8_t>(payload, pjSand);
    switch (kind) {
        case spKickFlip: return std::make_unique<tKickFlip>(car);
        case spSplat: return std::make_unique<tDrop>(car, payload);
        case spNos: return std::make_unique<tNos>(car);
        case spSiren: return std::make_unique<tSiren>(car);
        case spLob: return std::make_unique<tLob>(car, payload);
        default: return nullptr;
    }
}

std::unique_ptr<tCarSpecial> MakeCarSpecial(tCar& car) {
    return CreateSpecialOfKind(car, car.Chassis().special, car.Chassis().specialPayload);
}

// Null stands both for text that can't be read and for "none".
std::unique_ptr<tCarSpecial> MakeSpecialFromSpec(tCar& car, const std::string& text) {
    uint8_t kind = 0, payload = 0;
    if (!ParseSpecialText(text, kind, payload)) return nullptr;
    return CreateSpecialOfKind(car, kind, payload);
}

void ApplySpecialSwitch(tCar& car, const tSpecialSettings& settings) {
    car.specialSettings = settings;
    // Leaves before the special and the meter are touched; only the settings change.
    if (settings.keepChassis) return;
    car.special.reset();
    // A chassis with a siren keeps it, whatever special the settings ask for.
    if (!settings.special.empty() && car.Chassis().special != spSiren)
        car.special = MakeSpecialFromSpec(car, settings.special);
    else
        car.special = MakeCarSpecial(car);
    car.meter = settings.full ? 1.0f : 0.5f;
}

bool FireCarSpecial(tCar& car) {
    // TryUse comes last because it starts the move; a refusal leaves the meter full.
    if (!car.special || car.meter < 1 || !car.special->TryUse()) return false;
    car.meter = 0;
    car.uses += 1;
    car.useTick = SimTick;
    if (car.isPlayer && !Rerunning) Info(Format("car: special %s at tick %d", {car.special->Name(), SimTick}));
    return true;
}

void AddMeter(tCar& car, int32_t reason, float amount) {
    if (car.meter >= 1) return;
    // Cut to the room left, so meterByReason counts only what was really added: 0.25 at a meter of
    // 0.9 adds 0.1.
    amount = std::min(amount, 1 - car.meter);
    car.meter += amount;
    car.meterByReason[std::clamp(reason, 0, 4)] += amount;
    if (car.meter >= 1) PlayCarEffect(car, sfxReady);
}

// Meant to run once per tick, as its times advance by 1/120 s. A full spin fills the meter and
// takes precedence over a half spin, which adds a quarter.
void ChargeMeter(tCar& car, bool halfSpin, bool fullSpin) {
    car.meterEvent = 0;
    // Counts unbroken time at a heat of 30 or more and falls to 0 below that. It stands before the
    // early return, so cars without a special are timed too.
    car.hotTime = car.heat >= 30 ? car.hotTime + 1.0f / 120.0f : 0.0f;
    if (!car.special || car.frozen || car.special->BlocksSpinFill()) return;
    if (fullSpin) {
        if (car.meter < 1) PlayCarEffect(car, sfxSweet);
        AddMeter(car, 4, 1);
        car.meterEvent = 2;
        return;
    }
    if (halfSpin) {
        if (car.meter < 1) PlayCarEffect(car, sfxSweet);
        AddMeter(car, 3, 0.25f);
        car.meterEvent = 1;
    }
    if (!car.special->IsActive()) {
        // A refill time above 0 in the settings replaces the special's own. At 15 s each tick adds
        // 1/1800, so a half-full meter is ready after 7.5 s.
        float r = car.specialSettings.refill > 0 ? car.specialSettings.refill : car.special->RefillSeconds();
        AddMeter(car, 0, (1.0f / 120.0f) / r);
    }
}

tRaceEvent MakeRaceEvent(const tCar& car) {
    tRaceEvent e{};
    e.tick = SimTick;
    e.car = car.index;
    e.x = car.position.x;
    e.y = car.position.y;
    e.vx = car.velocity.x;
    e.vy = car.velocity.y;
    e.heading = car.heading;
    e.airborne = car.airborne ? 1 : 0;
    if (!EventsFromHost) AddRaceEvent(e);
    return e;
}

// ---- what the drivers ask ----

int32_t SpecialFireDelay(const tCar& car, tCar* const* cars, int32_t count, float lineDistance,
                         const tRacingLine* line) {
    if (car.Chassis().special != spSplat) return -1;
    V3D f = Forward(car.heading);
    bool chaser = false;
    for (int32_t j = 0; j < count && !chaser; j++) {
        const tCar* o = cars[j];
        if (!o || o == &car) continue;
        float dx = o->position.x - car.position.x, dy = o->position.y - car.position.y;
        // The dot product gives the distance ahead and the cross product the distance to the side.
        // At heading 0 forward is -x, so a car at dx = 50 has along = -50, which is behind.
        float along = f.x * dx + f.y * dy, across = f.x * dy - f.y * dx;
        chaser = along >= -90 && along <= -12 && std::fabs(across) <= 22 && o->HorizontalSpeed() >= 40;
    }
    if (!chaser || !line || line->PointCount() == 0) return -1;
    float speed = car.HorizontalSpeed();
    float range = speed > 30 ? speed : 30;
    // Looks ahead in steps of 6 units for a bend of radius about 138 or tighter. The range is one
    // second's travel, at least 30 units, so at speed 120 a bend 60 units ahead gives 60 ticks.
    for (float s = 0; s <= range; s += 6)
        if (line->SampleAt(lineDistance + s).curvature >= 0.0072222f) return int32_t(std::lround(120 * s / range));
    return -1;
}

bool SirenSounding(const tCar& car) { return car.special && car.special->Kind() == spSiren && car.special->IsActive(); }

bool InSirenRange(const V3D& own, const V3D& siren, const V3D& direction, float range) {
    float dx = own.x - siren.x, dy = own.y - siren.y;
    // True only in front of the siren along its direction, so a car right beside it or at the same
    // spot is out. Only the sign of the product counts, so direction needn't have length 1.
    return direction.x * dx + direction.y * dy > 0 && std::sqrt(dx * dx + dy * dy) <= range;
}

// ---- the sums ----

float LobRadius(uint32_t seed) {
    uint32_t state = seed;
    NextRandom(state);
    return 17.6f + 3.2f * RandomFloat(state);
}

// Joins twelve table points by straight lines and scales the peak to 1: a quick rise to p = 2/11,
// then an even fall to 0. p = 0.5 lies midway between 6 and 5 and gives 5.5 / 9, about 0.61.
float NosCurve(float p) {
    static const float kT[12] = {0, 5, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    p = std::clamp(p, 0.0f, 1.0f);
    // Stopping at 10 keeps i + 1 inside the table at p = 1.
    int32_t i = std::min(int32_t(11 * p), 10);
    return (kT[i] + (11 * p - float(i)) * (kT[i + 1] - kT[i])) / 9;
}

// One full turn between 0.12 s and 0.9 s, eased at both ends; halfway, at 0.51 s, the angle is
// -pi. Before and after it holds 0 and -2 pi, which look the same.
float KickRollAngle(float t) {
    float u = (t - 0.12f) / 0.78f;
    float e = u <= 0 ? 0.0f : u >= 1 ? 1.0f : u * u * (3 - 2 * u);
    return float(-2 * kPi) * e;
}

// The order matters: braking without throttle wins over steering, and steering wins over coasting.
// So brake with full steer gives 3, while full steer without throttle or brake gives 1 or 2, not
// 4.
int32_t LobAim(float accelerate, float brakeHeld, float steer) {
    if (accelerate < 0.5f && brakeHeld >= 0.5f) return 3;
    if (steer >= 0.5f) return 2;
    if (steer <= -0.5f) return 1;
    if (accelerate < 0.5f) return 4;
    return 0;
}
