/*
 * Loads race recordings in small steps, reads car states back out of them by tick, lists the
 * recordings on disk and keeps the rows of the title list. A tRaceReplay is driven by calling Load
 * until it returns true: the bytes are read, then parsed, then unpacked chunk by chunk into one
 * flat array of fixed-size samples. The tick, time and state queries index that array, so they
 * need a finished load. tReplayList finds files by day folder and probes an entry from the head of
 * its file. tTitleFinder reads its rows from an ini file and hands them out in turn through a
 * shared cursor.
 */
#include "game/race/qvreplaylib.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/veinifile.h"
#include "game/race/qvracerecord.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvcar.h"
#include "game/sim/qvraceroster.h"
#include "platform/pc/dos.h"

namespace {

// The most bytes one Load call reads, so a caller can spread a load over frames. A file of 20000
// bytes takes one call to open, three to read (8192, 8192, 3616), one to parse, then one for each
// chunk.
constexpr uint32_t kLoadStep = 8192;
// Probe checks just this much from the start of a file, so that listing many recordings does not
// read them whole.
constexpr uint32_t kProbeBytes = 65536;

// The car's texts of the C block: a plain model name, three colours, a livery.
void ReadCarText(const std::string& path, const tMeta& c, int32_t i, tReplayCar& car) {
    std::string key = Format("car.%d.", {i});
    if (c.Has(key + "model")) {
        // A model that is empty after trimming is accepted and leaves the car without a name; any
        // other must be a plain name or the load fails.
        car.model = Trim(c.Get(key + "model"));
        if (!car.model.empty() && !IsPlainName(car.model))
            RaiseValueErrorF("\"%s\" has a header this game cannot read: the car name \"%s\" is not a plain name",
                             {path, car.model});
    }
    if (c.Has(key + "paint")) {
        tStrings words = SplitWords(c.Get(key + "paint"));
        if (words.size() != 3) RaiseValueErrorF("a recorded car is three colours, not %d", {int32_t(words.size())});
        for (const std::string& w : words) {
            RGBA colour;
            if (!HexToRGBA(w, colour))
                RaiseValueErrorF("\"%s\" has a header this game cannot read: the colour \"%s\"", {path, w});
            car.paintColours.push_back(colour);
        }
    }
    if (c.Has(key + "livery")) {
        int64_t v = c.GetInt(key + "livery", -1);
        // A livery outside 0 to 255, or one that is no number, becomes -1 instead of failing the
        // load, unlike a bad colour.
        car.livery = v >= 0 && v <= 255 ? int32_t(v) : -1;
    }
}

// Steps from a along the wrapped difference, so that a blend across the wrap point does not swing
// the long way round. The sum itself is not wrapped; CarStateAt does that for the heading and the
// wheel angle.
float BlendAngle(float a, float b, float f) {
    float d = WrapAngleSingle(b - a);
    return a + d * f;
}

float Lerp(float a, float b, float f) { return a + (b - a) * f; }

V3D LerpV(const V3D& a, const V3D& b, float f) { return MakeV3D(Lerp(a.x, b.x, f), Lerp(a.y, b.y, f), Lerp(a.z, b.z, f)); }

}  // namespace

// ---- the replay ----

tRaceReplay::tRaceReplay(const std::string& path) : path_(path) {}

V2D tRaceReplay::WatchPoint() const {
    V2D p;
    p.x = scan_.watchX;
    p.y = scan_.watchY;
    return p;
}

// Does one step of the work and returns true once the samples are ready. Errors are raised out of
// whichever step meets them.
bool tRaceReplay::Load() {
    if (loaded_) return true;
    // The test of opened_ is needed for the first call, when read_ and size_ are both still 0 and
    // would look like a file fully read.
    if (read_ < size_ || !opened_) {
        ReadBytes();
        return false;
    }
    if (!parsed_) {
        Parse();
        return loaded_;
    }
    DecodeNext();
    return loaded_;
}

void tRaceReplay::ReadBytes() {
    if (!opened_) {
        pc::dos::Handle h = 0;
        if (pc::dos::Open(path_, pc::dos::openRead, h) != pc::dos::errNone)
            RaiseValueErrorF("Could not open the recording \"%s\".", {path_});
        file_ = tDosFile(h);
        uint32_t end = 0, pos = 0;
        // Seeking to the end gives the size; the second seek goes back to the start, without which
        // the reads would begin at the end.
        if (pc::dos::Seek(h, 0, 2, end) != pc::dos::errNone || pc::dos::Seek(h, 0, 0, pos) != pc::dos::errNone)
            RaiseValueErrorF("Could not size the recording \"%s\".", {path_});
        // Tested before the buffer is allocated, so an oversized file costs no memory.
        if (end > kPlyMaxFileBytes) RaiseValueErrorF("\"%s\" is too large to be a recording.", {path_});
        size_ = end;
        bytes_.assign(size_, 0);
        opened_ = true;
        // Opening is a step of its own. An empty file has nothing to read, so it goes on to the
        // close below in the same call.
        if (size_ > 0) return;
    }
    uint32_t want = std::min(kLoadStep, size_ - read_), got = 0;
    if (want > 0) {
        // The size is known, so a read that comes back short is an error too, not the end of the
        // file.
        if (pc::dos::Read(file_.Handle(), bytes_.data() + read_, want, got) != pc::dos::errNone || got != want)
            RaiseValueErrorF("Could not read the recording \"%s\".", {path_});
        read_ += got;
    }
    if (read_ >= size_ && file_.Close() != pc::dos::errNone)
        RaiseValueErrorF("Could not close the recording \"%s\".", {path_});
}

void tRaceReplay::Parse() {
    CheckPlyBytes(path_, bytes_, scan_);
    // A replay races its cars on a roster, which has room for kMaxCars.
    if (scan_.header.cars > kMaxCars)
        RaiseValueErrorF("\"%s\" has a header this game cannot read: %d cars, more than a race has",
                         {path_, int32_t(scan_.header.cars)});
    cars_.assign(scan_.header.cars, tReplayCar{});
    player_ = 0;
    for (int32_t i = 0; i < scan_.header.cars; i++) {
        const tPlyCarEntry& e = scan_.cars[size_t(i)];
        tReplayCar& c = cars_[size_t(i)];
        c.driver = e.driver;
        c.paint = e.paint;
        // The file keeps the wheel one higher, so a stored 0 becomes -1 here.
        c.wheel = int32_t(e.wheel) - 1;
        // With no car flagged the player stays car 0; with several, the last flagged one counts.
        if (e.flags & 1) player_ = i;
        ReadCarText(path_, scan_.carText, i, c);
    }
    // Every sample has this same size, a head followed by one block for each car, which lets
    // sample i be found at i * sampleSize_.
    sampleSize_ = size_t(kPlySampleHead + scan_.header.cars * kPlyCarBytes);
    parsed_ = true;
    // Without chunks there is nothing to unpack, so the closing part of DecodeNext runs at once
    // and raises that the recording holds no samples.
    if (scan_.chunks.empty()) DecodeNext();
}

// Unpacks one chunk behind the samples already held and returns while more remain. The last chunk,
// or the first bad one, falls through to the closing part, so a damaged recording still plays up
// to the damage.
void tRaceReplay::DecodeNext() {
    std::string error;
    if (nextChunk_ < scan_.chunks.size()) {
        const tPlyChunkRef& chunk = scan_.chunks[nextChunk_];
        // Worked out in 64 bits and compared with the limit before the resize, so a huge count in
        // the file cannot wrap to a small size.
        uint64_t bytes = (uint64_t(decoded_) + chunk.count) * sampleSize_;
        if (bytes > kPlyMaxSampleBytes) {
            error = "more samples than this game holds";
        } else {
            size_t at = size_t(decoded_) * sampleSize_;
            samples_.resize(size_t(bytes));
            error = UnpackPlyChunk(bytes_, chunk, scan_.header, samples_.data() + at);
            if (error.empty()) {
                decoded_ += int32_t(chunk.count);
                nextChunk_++;
                if (nextChunk_ < scan_.chunks.size()) return;
            } else {
                // Drops the room made for the failed chunk, leaving the whole samples before it.
                samples_.resize(at);
            }
        }
    }
    // Done: the first chunk error, or the walk's, ends the samples.
    if (error.empty()) error = scan_.error;
    if (!error.empty()) InfoF("recording: \"%s\" has %s after %d samples", {path_, error, decoded_});
    // Fewer samples than the header promises is just a warning; having none at all is the error.
    if (uint32_t(decoded_) < scan_.header.sampleCount)
        Warn(Format("recording: \"%s\" holds %d of its %d samples", {path_, decoded_, scan_.header.sampleCount}));
    if (decoded_ == 0) RaiseValueErrorF("\"%s\" holds no samples.", {path_});
    // The packed file is of no more use once the samples are unpacked. loaded_ is set last, so a
    // raise above leaves the replay unloaded.
    bytes_.clear();
    bytes_.shrink_to_fit();
    loaded_ = true;
}

uint32_t tRaceReplay::TickOf(int32_t i) const { return SampleTick(samples_.data() + size_t(i) * sampleSize_); }

double tRaceReplay::RaceTimeOf(int32_t i) const { return SampleMs(samples_.data() + size_t(i) * sampleSize_) / 1000.0; }

double tRaceReplay::TickSeconds() const {
    return loaded_ && scan_.header.tickUs > 0 ? double(scan_.header.tickUs) / 1000000.0 : 1.0 / 120.0;
}

// The tick of the first sample whose race clock has started, or the first tick when the clock
// never leaves 0.
uint32_t tRaceReplay::GoTick() const {
    for (int32_t i = 0; i < decoded_; i++)
        if (SampleMs(samples_.data() + size_t(i) * sampleSize_) > 0) return TickOf(i);
    return FirstTick();
}

// One second of ticks before the go, but not before the first sample. With a tick of 8333 us a
// second is 120 ticks, so a go at 500 starts at 380. The subtraction is signed because a go at
// tick 60 gives -60, which the maximum then replaces.
uint32_t tRaceReplay::StartTick() const {
    int64_t second = scan_.header.tickUs > 0 ? std::llround(1000000.0 / double(scan_.header.tickUs)) : 120;
    return uint32_t(std::max<int64_t>(int64_t(FirstTick()), int64_t(GoTick()) - second));
}

double tRaceReplay::ExactRaceTimeOf(int32_t i) const {
    // The race clock runs in whole ticks; the sample keeps it in whole milliseconds.
    return double(std::llround(RaceTimeOf(i) * 120.0)) * (1.0 / 120.0);
}

// Binary search for the last sample at or before t, which relies on ticks that do not go down. A
// time before the first sample gives 0.
int32_t tRaceReplay::SampleAtTick(double t) const {
    int32_t lo = 0, hi = decoded_ - 1;
    if (decoded_ == 0 || t < double(TickOf(0))) return 0;
    while (lo < hi) {
        // Rounded up so that lo = mid makes progress: with lo 3 and hi 4, rounding down would give
        // 3 again and never end.
        int32_t mid = (lo + hi + 1) / 2;
        if (double(TickOf(mid)) <= t) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

// The caller keeps i and car within the sample and car counts.
tPlyCarState tRaceReplay::SampleState(int32_t i, int32_t car) const {
    return DequantiseCar(samples_.data() + size_t(i) * sampleSize_ + kPlySampleHead + size_t(car) * kPlyCarBytes);
}

// Position, velocity and angles are blended towards the next sample; flags, controls and the rest
// stay those of the earlier one. Between samples at ticks 100 and 104, tick 101 gives f = 0.25.
tPlyCarState tRaceReplay::CarStateAt(int32_t car, double tick, bool interpolate) const {
    int32_t i = SampleAtTick(tick);
    tPlyCarState a = SampleState(i, car);
    // The last sample has no successor, and two samples on one tick would divide by zero below.
    if (!interpolate || i + 1 >= decoded_ || TickOf(i + 1) <= TickOf(i)) return a;
    tPlyCarState b = SampleState(i + 1, car);
    double t0 = TickOf(i), t1 = TickOf(i + 1);
    float f = float(std::clamp((tick - t0) / (t1 - t0), 0.0, 1.0));
    a.position = LerpV(a.position, b.position, f);
    a.velocity = LerpV(a.velocity, b.velocity, f);
    a.heading = WrapAngle2Pi(BlendAngle(a.heading, b.heading, f));
    a.tilt1 = BlendAngle(a.tilt1, b.tilt1, f);
    a.tilt2 = BlendAngle(a.tilt2, b.tilt2, f);
    a.wheelAngle = WrapAngle2Pi(BlendAngle(a.wheelAngle, b.wheelAngle, f));
    return a;
}

std::unique_ptr<tRaceReplay> LoadReplayFile(const std::string& path) {
    auto replay = std::make_unique<tRaceReplay>(path);
    while (!replay->Load()) {
    }
    return replay;
}

void ApplyCarState(const tPlyCarState& s, tCar& car, bool full) {
    car.position = s.position;
    car.velocity = s.velocity;
    car.heading = s.heading;
    car.airborne = (s.carFlags & cfAirborne) != 0;
    tCarSampling sampling;
    // Read, changed and written back, so the other sampling values of the car are kept.
    car.GetSampling(sampling);
    sampling.onCanopy = (s.carFlags & cfCanopy) ? 1 : 0;
    car.SetSampling(sampling);
    // A state above 1 leaves the car's coat kind as it was.
    if (s.effectState <= 1) car.coatKind = s.effectState;
    car.coatAmount = s.effectTimer;
    car.meter = s.charge;
    car.controls.steer = s.steer;
    car.controls.accelerate = s.throttle;
    car.controls.brake = s.brake;
    if (full) {
        car.tiltAlong = s.tilt1;
        car.tiltAcross = s.tilt2;
        car.spin = s.turnRate;
        car.lean = s.bodyLean;
        car.SetSuspensionOffset(s.bodyDrop);
        car.wheelAngle = s.wheelAngle;
        car.revs = s.revs;
    } else {
        car.SettleSuspension();
    }
}

std::string DescribeRecording(const tRaceReplay& r) {
    const tPlyHeader& h = r.Header();
    pc::DosStamp s = pc::UnpackDosStamp(uint16_t(h.created >> 16), uint16_t(h.created));
    auto two = [](uint32_t v) { return IntToStr(int64_t(v), 2, '0'); };
    // The race time of the last sample, not anyone's finish time.
    double seconds = r.SampleCount() ? r.RaceTimeOf(r.SampleCount() - 1) : 0;
    std::string text = Format("%s, %.1f s, %d samples, game %s build %s on %s, %d-%s-%s %s:%s, cars",
                              {h.track, seconds, r.SampleCount(), h.game, h.build, h.machine, int32_t(s.year),
                               two(s.month), two(s.day), two(s.hour), two(s.minute)});
    for (int32_t i = 0; i < r.CarCount(); i++) text += (i ? ", " : " ") + r.Car(i).driver;
    if (h.flags & pfTruncated) text += " (truncated)";
    if (h.flags & pfAtExit) text += " (saved as the program ended)";
    if (h.flags & pfUnranked) text += " (unranked)";
    return text;
}

// ---- the library ----

void tReplayList::Create() {
    days.clear();
    entries.clear();
    struct tFound {
        std::string day, name, folder;
    };
    std::vector<tFound> found;
    for (const char* folder : {"scores", "rec"}) {
        std::string base = RecordingFolder(folder);
        if (!DirectoryExists(base)) continue;
        for (const std::string& day : ListFilesLower(base, true)) {
            std::string dayPath = base + "\\" + day;
            // Day folders are named with exactly six digits; anything else is passed over.
            if (day.size() != 6 || day.find_first_not_of("0123456789") != std::string::npos || !DirectoryExists(dayPath))
                continue;
            // A day can exist under both folders but is listed once.
            if (std::find(days.begin(), days.end(), day) == days.end()) days.push_back(day);
            for (const std::string& f : ListFiles(dayPath + "\\*.ply")) found.push_back({day, f, folder});
        }
    }
    // Sorting through reverse iterators puts the highest day first.
    std::sort(days.rbegin(), days.rend());
    // Equal day and name keep the order they were found in, so "scores" comes before "rec".
    std::stable_sort(found.begin(), found.end(), [](const tFound& a, const tFound& b) {
        return a.day != b.day ? a.day > b.day : a.name > b.name;
    });
    for (const tFound& f : found) {
        tReplayEntry e;
        e.folder = f.folder;
        e.day = f.day;
        e.path = RecordingFolder(f.folder) + "\\" + f.day + "\\" + f.name;
        // The name starts with six characters of time and two of counter: "14302207.ply" gives
        // "143022" and 7. If those two are no number, the counter keeps its default.
        e.time = f.name.substr(0, 6);
        int64_t counter = 0;
        if (f.name.size() >= 8 && TryStrToInt64(f.name.substr(6, 2), counter)) e.counter = int32_t(counter);
        entries.push_back(e);
    }
    InfoF("replays: %d found in %d day folders", {int32_t(entries.size()), int32_t(days.size())});
}

bool tReplayList::Probe(tReplayEntry& e) const {
    // Set before anything can fail, so an unplayable entry counts as probed as well.
    e.probed = true;
    tBytes head;
    pc::dos::Handle h = 0;
    if (pc::dos::Open(e.path, pc::dos::openRead, h) != pc::dos::errNone) {
        e.unplayable = true;
        return false;
    }
    tDosFile file(h);
    head.resize(kProbeBytes);
    uint32_t got = 0;
    pc::dos::Read(h, head.data(), kProbeBytes, got);
    head.resize(got);
    tPlyScan scan;
    try {
        CheckPlyBytes(e.path, head, scan);
    } catch (const tValueError&) {
        e.unplayable = true;
        return false;
    }
    e.track = scan.header.track;
    for (const tPlyCarEntry& c : scan.cars)
        if (c.flags & 1) e.car = c.driver;
    e.finishMs = scan.header.finishMs;
    e.unranked = (scan.header.flags & pfUnranked) != 0;
    // A trackExists that is set replaces the look on disk. A missing track is noted in the entry,
    // but the probe still succeeds.
    if (trackExists) e.missingTrack = !trackExists(e.track);
    else e.missingTrack = e.track.empty() || !FileExists(ResPath("tracks\\" + e.track + ".lvl"));
    return true;
}

// ---- the title list ----

namespace {

bool PlainPart(const std::string& name) { return IsPlainName(name); }

}  // namespace

void tTitleFinder::Load() {
    rows.clear();
    next_ = 0;
    tINIReader reader(ResPath("title\\titles.ini"));
    std::string line = reader.NextLine();
    while (!line.empty()) {
        if (LowerCase(line) != "[title]") {
            line = reader.NextLine();
            continue;
        }
        tTitleRow row;
        std::string key, value;
        while (reader.NextKeyValue(key, value)) {
            key = LowerCase(Trim(key));
            value = Trim(value);
            double v = 0;
            if (key == "replay") row.replay = value;
            else if (key == "track") row.track = value;
            else if (key == "vignette") row.vignette = value;
            else if (key == "from" && TryStrToFloat(value, v) && std::isfinite(v)) {
                row.fromGiven = true;
                row.from = v;
            } else if (key == "watch") {
                std::string text = value;
                std::replace(text.begin(), text.end(), ',', ' ');
                tStrings xy = SplitWords(text);
                double x = 0, y = 0;
                // Both numbers must be good before either is taken; "12.5,-40" and "12.5 -40" read
                // the same.
                if (xy.size() == 2 && TryStrToFloat(xy[0], x) && TryStrToFloat(xy[1], y) && std::isfinite(x) && std::isfinite(y)) {
                    row.watchGiven = true;
                    row.watchX = float(x);
                    row.watchY = float(y);
                }
            }
        }
        // Read before the checks, so that each continue below goes on to the next line instead of
        // taking this section's header again.
        line = reader.NextLine();
        if (row.replay.empty() || row.track.empty() || row.vignette.empty()) {
            Info("titles.ini: a title replay without its replay, track and vignette, left out");
            continue;
        }
        // The names come from a data file: each must be one plain name inside "title".
        if (!PlainPart(row.replay) || !FileExists(ResPath("title\\" + row.replay))) {
            InfoF("titles.ini: %s is not there", {row.replay});
            continue;
        }
        if (!PlainPart(row.vignette) || !FileExists(ResPath("title\\" + row.vignette + "\\v.ini"))) {
            InfoF("titles.ini: vignette %s is not there", {row.vignette});
            continue;
        }
        rows.push_back(row);
    }
    InfoF("titles.ini: %d title replays", {int32_t(rows.size())});
}

int32_t tTitleFinder::Find(const std::string& name) const {
    for (size_t i = 0; i < rows.size(); i++)
        if (LowerCase(rows[i].replay) == LowerCase(name)) return int32_t(i);
    return -1;
}

bool tTitleFinder::Take(tTitleRow& row) {
    const int32_t i = Pick();
    if (i < 0) return false;
    row = rows[size_t(i)];
    rows.erase(rows.begin() + i);
    // Pick has moved next_ past row i, but the erase slides the following row down into i. Taking
    // row 1 of three leaves next_ at 1, the old row 2; taking row 2 gives 2 % 2 = 0, back to the
    // start. An empty list must skip the modulo.
    next_ = rows.empty() ? 0 : i % int32_t(rows.size());
    return true;
}

// Gives the rows in turn, wrapping at the end, without removing them; -1 when there are none.
int32_t tTitleFinder::Pick() {
    if (rows.empty()) return -1;
    int32_t i = next_ % int32_t(rows.size());
    next_ = (i + 1) % int32_t(rows.size());
    return i;
}
