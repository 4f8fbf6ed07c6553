/*
 * Measures an analogue stick by timing how long each axis bit of the game port stays high after a
 * trigger. Detect has to succeed before Poll does anything, because it sets the rest times,
 * starting ranges and tick thresholds that polling relies on. Both run TimingPass, which leaves
 * its results in passTime, finished, glitched and lastByte. Poll folds those into current and the
 * ranges, and the axis getters compute from these without touching the port.
 */
#include "engine/ui/vejoystick.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "engine/core/vedebug.h"
#include "engine/core/veinfo.h"
#include "engine/core/veutils.h"
#include "platform/pc/ports.h"

namespace {

constexpr uint16_t kGamePort = 0x201;
constexpr uint8_t kFire = 0xFF;
// At 100 MHz these come to 400000, 500 and 15000 ticks: the length of a pass, the slack allowed in
// a gap, and the floor for an axis range.
constexpr double kTimeoutSeconds = 0.004, kGapSeconds = 0.000005, kLeastRangeSeconds = 0.00015;
constexpr int kDetectPasses = 3;
const char* const kAxisNames[kJoyAxes] = {"x", "y", "x2", "y2"};

std::unique_ptr<tJoystick> gJoystick;

int64_t Ticks(double seconds, double ticksPerSecond) { return std::llround(seconds * ticksPerSecond); }

}  // namespace

tJoystickPort GamePortRoutines() {
    tJoystickPort p;
    p.trigger = [] { pc::OutB(kGamePort, kFire); };
    p.read = [] { return pc::InB(kGamePort); };
    p.clock = [] { return ReadTSC(); };
    // The rate is copied when the port is built, so a port made before the clock was measured
    // keeps the old figure until SetPort replaces it.
    p.ticksPerSecond = double(MachineInfo.clock) * 1e6;
    return p;
}

tJoystick::tJoystick(tJoystickPort port) : port_(std::move(port)) {}

void tJoystick::TimingPass(uint8_t mask) {
    finished = glitched = 0;
    uint64_t before = port_.clock();
    port_.trigger();
    uint64_t fired = port_.clock();
    int64_t shortest = -1;
    // A gap between two clock readings is too long when an interrupt (or the host) held the
    // reads up: judged against the shortest gap of this pass once there is one.
    auto tooLong = [&](int64_t gap) {
        // With a shortest gap of 200 ticks and a threshold of 500, a gap above 1300 counts as
        // long.
        bool longer = shortest < 0 ? gap > gapThreshold_ : gap > 4 * shortest + gapThreshold_;
        if (shortest < 0 || gap < shortest) shortest = gap;
        return longer;
    };
    bool firstLong = tooLong(int64_t(fired - before));
    bool previousLong = false, interrupted = false;
    uint64_t last = fired;
    for (int reads = 0; reads < kJoyMaxReads; reads++) {
        uint8_t b = port_.read();
        uint64_t now = port_.clock();
        bool thisLong = tooLong(int64_t(now - last));
        last = now;
        if (thisLong) interrupted = true;
        lastByte = b;
        // Masking with ~finished records only an axis's first fall, and 0x0F keeps the button bits
        // out.
        uint8_t fell = static_cast<uint8_t>(mask & ~b & ~finished & 0x0F);
        for (int a = 0; a < kJoyAxes; a++)
            if ((fell >> a) & 1) {
                passTime[a] = int64_t(now - fired);
                finished |= static_cast<uint8_t>(1u << a);
                // The previous gap matters too: a hold-up between a read and its clock reading
                // hides a fall until the next read, whose own gap is short.
                if (firstLong || thisLong || previousLong) glitched |= static_cast<uint8_t>(1u << a);
            }
        previousLong = thisLong;
        // The read limit of the loop still ends the pass if the clock stands still and the timeout
        // is never reached.
        if ((finished & mask) == mask || int64_t(now - fired) > timeout_) break;
    }
    // A hold-up may have used up the timeout, so an axis still high proves nothing and must not
    // count as silent.
    if (interrupted) glitched |= static_cast<uint8_t>(mask & ~finished);
}

bool tJoystick::Detect() {
    present_ = false;
    axes_ = buttons_ = 0;
    silentPolls = 0;
    double tps = port_.ticksPerSecond;
    // Written as a negation so that a NaN rate is refused as well as zero.
    if (!(tps > 0)) {
        Info("joystick: no clock to time the gameport by, so no joystick");
        return false;
    }
    timeout_ = Ticks(kTimeoutSeconds, tps);
    gapThreshold_ = Ticks(kGapSeconds, tps);
    int64_t leastRange = std::max<int64_t>(1, Ticks(kLeastRangeSeconds, tps));
    int64_t times[kJoyAxes][kDetectPasses], clean[kJoyAxes][kDetectPasses];
    int counts[kJoyAxes] = {}, cleanCounts[kJoyAxes] = {};
    for (int pass = 0; pass < kDetectPasses; pass++) {
        TimingPass(0x0F);
        for (int a = 0; a < kJoyAxes; a++) {
            if (!((finished >> a) & 1)) continue;
            times[a][counts[a]++] = passTime[a];
            if (!((glitched >> a) & 1)) clean[a][cleanCounts[a]++] = passTime[a];
        }
    }
    std::string names, rests;
    for (int a = 0; a < kJoyAxes; a++) {
        if (counts[a] < 2) continue;
        // A time that an interrupt held up runs long: the rest is the median of the clean ones
        // when there are any.
        int64_t* t = cleanCounts[a] ? clean[a] : times[a];
        int n = cleanCounts[a] ? cleanCounts[a] : counts[a];
        std::sort(t, t + n);
        // The lower median: of two times the smaller, of three the middle one.
        rest[a] = current[a] = t[(n - 1) / 2];
        // A first guess that Poll only widens: a rest of 60000 ticks gives 30000 each way.
        negativeRange[a] = positiveRange[a] = std::max<int64_t>(leastRange, std::llround(double(rest[a]) * 0.5));
        lastDeviation[a] = 0;
        axes_ |= static_cast<uint8_t>(1u << a);
        names += std::string(" ") + kAxisNames[a];
        rests += " " + FloatToStr(double(rest[a]) / tps * 1000.0, 3);
    }
    present_ = axes_ != 0;
    // Buttons pull their bits low, so 0xEF in lastByte gives 1, button 0 down.
    buttons_ = static_cast<uint8_t>((~lastByte >> 4) & 0x0F);
    if (present_) InfoF("joystick: axes%s at rest%s ms", {names, rests});
    else Info("joystick: none on the gameport");
    return present_;
}

void tJoystick::Poll() {
    if (!present_) return;
    TimingPass(axes_);
    buttons_ = static_cast<uint8_t>((~lastByte >> 4) & 0x0F);
    // A silent pass (nothing answered, nothing held up) reads every axis as centred; ten in a
    // row and the joystick is gone.
    if ((finished & axes_) == 0 && (glitched & axes_) == 0) {
        if (++silentPolls >= uint32_t(kJoyLostPolls)) {
            InfoF("joystick: lost, no axis answered %d polls in a row", {int32_t(silentPolls)});
            MarkAbsent();
            return;
        }
    } else {
        silentPolls = 0;
    }
    for (int a = 0; a < kJoyAxes; a++) {
        uint8_t bit = static_cast<uint8_t>(1u << a);
        // A glitched axis keeps its current value and lastDeviation from before.
        if (!(axes_ & bit) || (glitched & bit)) continue;
        if (!(finished & bit)) {
            current[a] = rest[a];
            continue;
        }
        int64_t d = passTime[a] - rest[a];
        // Two deviations in a row beyond the range widen it, to the smaller of the two: a single
        // spike never does.
        if (d > 0 && lastDeviation[a] > 0) positiveRange[a] = std::max(positiveRange[a], std::min(d, lastDeviation[a]));
        // With a range of 30000, deviations of -36000 and then -34000 widen it to 34000.
        if (d < 0 && lastDeviation[a] < 0)
            negativeRange[a] = std::max(negativeRange[a], std::min(-d, -lastDeviation[a]));
        lastDeviation[a] = d;
        current[a] = passTime[a];
    }
}

void tJoystick::MarkAbsent() {
    present_ = false;
    axes_ = buttons_ = 0;
}

float tJoystick::AxisRaw(int axis) const {
    if (axis < 0 || axis >= kJoyAxes || !((axes_ >> axis) & 1)) return 0;
    int64_t d = current[axis] - rest[axis];
    int64_t range = d < 0 ? negativeRange[axis] : positiveRange[axis];
    if (range <= 0) return 0;
    return static_cast<float>(std::clamp(double(d) / double(range), -1.0, 1.0));
}

// At the default settings 0.575 gives (0.575 - 0.2) / 0.75 = 0.5. The dead zone is tested first,
// so a centred stick stays 0 even when the saturation lies below it.
float ShapeAxis(float raw, float deadZone, float saturation) {
    float a = std::fabs(raw);
    float v;
    if (a <= deadZone) v = 0;
    else if (a >= saturation || saturation <= deadZone) v = 1;
    else v = (a - deadZone) / (saturation - deadZone);
    return raw < 0 ? -v : v;
}

float tJoystick::AxisShaped(int axis) const { return ShapeAxis(AxisRaw(axis), deadZone, saturation); }

tJoystick& Joystick() {
    if (!gJoystick) gJoystick = std::make_unique<tJoystick>(GamePortRoutines());
    return *gJoystick;
}

// Replaces any earlier instance, which ends references obtained from Joystick; the new one reads
// as absent until Detect runs.
void InitJoystick() { gJoystick = std::make_unique<tJoystick>(GamePortRoutines()); }

void DoneJoystick() { gJoystick.reset(); }
