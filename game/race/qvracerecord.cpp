/*
 * Samples the cars during a race, packs the samples into compressed chunks, and keeps the result
 * both in memory and, when it can, in a .ply file. BeginRecording makes the recorder under
 * "partial" and takes the first sample. Each later Sample fills one buffer while the previous one
 * is encoded in slices, and finished chunks go through KeepChunk to the memory list and then the
 * file. Close packs what is left and rewrites the header, whose counts and flags are known only
 * then. FinishRecording moves a finished race to its own folder and prunes old files.
 * gOpenRecorder lets the exit hook close a file still open when the program ends.
 */
#include "game/race/qvracerecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/vemd5.h"
#include "engine/core/vestream.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvsaves.h"
#include "game/sim/qvliveprops.h"
#include "game/sim/qvprojectiles.h"
#include "game/sim/qvpowers.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "platform/pc/dos.h"
#include "platform/pc/runtime.h"

namespace {

// The one recorder with an open file, finished by the exit hook when the program ends.
tRaceRecorder* gOpenRecorder = nullptr;

// Cars with neither custom paint nor a livery get no lines at all, so the slot number in the key,
// not the order of lines, says which car is meant.
std::string CarText(const std::vector<tRecordedCar>& cars) {
    std::string text;
    for (size_t i = 0; i < cars.size(); i++) {
        const tRecordedCar& c = cars[i];
        if (c.customPaint.empty() && c.livery < 0) continue;
        int32_t slot = int32_t(i);
        text += Format("car.%d.model=%s", {slot, c.model}) + "\r\n";
        if (!c.customPaint.empty()) {
            std::string hex[3];
            // Three colours are written whatever the list holds: the last one is repeated, so two
            // colours A and B give A B B, and any after the third are left out.
            for (size_t k = 0; k < 3; k++)
                hex[k] = UpperCase(RGBAToHex(c.customPaint[std::min(k, c.customPaint.size() - 1)]));
            text += Format("car.%d.paint=%s %s %s", {slot, hex[0], hex[1], hex[2]}) + "\r\n";
        }
        if (c.livery >= 0) text += Format("car.%d.livery=%d", {slot, c.livery}) + "\r\n";
    }
    return text;
}

// Tests the shape only, six digits, not that they form a real date. The prune functions rely on it
// to leave other folders alone.
bool IsDayFolder(const std::string& name) {
    if (name.size() != 6) return false;
    for (char c : name)
        if (c < '0' || c > '9') return false;
    return true;
}

// An empty result means the file still stands at its old path. The new name is made from the
// creation time, not the time of the move, and the day folder must exist before the rename.
std::string MoveIntoDayFolder(const std::string& from, const std::string& folder, uint32_t created) {
    if (!ForceFolder(folder + "\\" + DayFolderName(created))) return "";
    std::string to = FreeRecordingName(folder, created);
    if (to.empty() || pc::dos::Rename(from, to) != pc::dos::errNone) return "";
    return to;
}

// The live props as the recorder sees them.
class tLiveRecordedProps : public tRecordedProps {
public:
    int32_t PropCount() const override { return ::PropCount(); }
    void PropPose(int32_t i, V3D& position, Quat& orientation) const override {
        const tLiveProp& p = Prop(i);
        position = p.position;
        orientation = p.rotation;
    }
};

// The projectiles' launch log as the recorder sees it.
class tProjectileRecordedLaunches : public tRecordedLaunches {
public:
    int32_t LaunchCount() const override { return int32_t(ProjectileLaunches().size()); }
    tPlyLaunch LaunchAt(int32_t i) const override {
        const tProjectileLaunch& l = ProjectileLaunches()[size_t(i)];
        tPlyLaunch p;
        // A negative tick would wrap to a huge number in the unsigned field, so it becomes 0.
        p.tick = uint32_t(std::max(0, l.tick));
        p.car = int8_t(l.car);
        p.kind = l.kind;
        p.value = l.radius;
        p.position = l.position;
        p.velocity = l.velocity;
        return p;
    }
};

// Closes without the fingerprint, so the program is not hashed on its way out, and marks the file
// with pfAtExit. The file stays in the folder it was written to.
void RecorderAtExit() {
    if (!gOpenRecorder) return;
    std::string path = gOpenRecorder->Close(false, true);
    if (!path.empty()) InfoF("recording: %s written as the program ended", {path});
}

}  // namespace

// ---- a car's sample ----

tPlyCarState CaptureCar(const tRaceRoster& roster, int32_t i) {
    const tCar& car = roster.Car(i);
    tPlyCarState s;
    s.position = car.position;
    s.velocity = car.velocity;
    s.tilt1 = car.tiltAlong;
    s.tilt2 = car.tiltAcross;
    s.heading = car.heading;
    s.turnRate = car.spin;
    s.bodyLean = car.lean;
    s.bodyDrop = car.SuspensionOffset();
    s.wheelAngle = car.wheelAngle;
    s.steer = car.controls.steer;
    s.throttle = car.controls.accelerate;
    s.brake = car.controls.brake;
    s.carFlags = uint8_t((car.airborne ? cfAirborne : 0) | (car.OnCanopy() ? cfCanopy : 0) |
                         (roster.Finished(i) ? cfFinished : 0) | (car.special && car.special->fired ? cfFired : 0));
    s.terrain = uint8_t(std::clamp(car.TerrainId(), 0, 255));
    s.laps = uint8_t(std::clamp(roster.LapsDone(i), 0, 255));
    s.revs = car.revs;
    s.effectState = car.coatKind;
    s.effectTimer = car.coatAmount;
    s.charge = car.meter;
    // The spin bits are gathered on the car between samples and cleared by Sample after this
    // capture; the long-air bit is worked out afresh from the current air time.
    s.eventFlags = uint8_t((car.airTime >= kLongAirSeconds ? efLongAir : 0) |
                           (car.spinFlags & (efHalfSpin | efFullSpin)));
    return s;
}

// ---- names and folders ----

std::string RecordingFolder(const std::string& name) { return SaveDir() + name; }

// The creation stamp holds the DOS date in its high 16 bits and the time in the low 16. 7 March
// 2024 gives "240307", so within a century plain text order is date order, which the pruning sorts
// by.
std::string DayFolderName(uint32_t created) {
    pc::DosStamp s = pc::UnpackDosStamp(uint16_t(created >> 16), uint16_t(created));
    return IntToStr(s.year % 100, 2, '0') + IntToStr(s.month, 2, '0') + IntToStr(s.day, 2, '0');
}

// The name is hour, minute, second and a two-digit counter: 14:05:08 gives 14050800.ply, then
// 14050801.ply if that is taken. DOS times step by two seconds, so recordings made close together
// share a stem and need the counter. After 100 taken names the result is empty.
std::string FreeRecordingName(const std::string& folder, uint32_t created) {
    pc::DosStamp s = pc::UnpackDosStamp(uint16_t(created >> 16), uint16_t(created));
    std::string stem = folder + "\\" + DayFolderName(created) + "\\" + IntToStr(s.hour, 2, '0') +
                       IntToStr(s.minute, 2, '0') + IntToStr(s.second, 2, '0');
    for (int32_t n = 0; n < 100; n++) {
        std::string path = stem + IntToStr(n, 2, '0') + ".ply";
        if (!FileExists(path)) return path;
    }
    return "";
}

uint32_t PackedNow() {
    pc::DosDate d = pc::GetDosDate();
    pc::DosTime t = pc::GetDosTime();
    return uint32_t(pc::PackDosDate(d.year, d.month, d.day)) << 16 | pc::PackDosTime(t.hour, t.minute, t.second);
}

// Keeps the newest recordings counted across all day folders, not per day. With keep 10 and days
// of 4, 5 and 6 files, newest first, the first two days stay whole, the third keeps its newest
// file and loses five.
void PruneRecordings(const std::string& folder, int32_t keep, const std::string& current) {
    tStrings days = ListFilesLower(folder, true);
    days.erase(std::remove_if(days.begin(), days.end(),
                              [&](const std::string& d) { return !IsDayFolder(d) || !DirectoryExists(folder + "\\" + d); }),
               days.end());
    std::sort(days.rbegin(), days.rend());
    int32_t seen = 0;
    for (const std::string& day : days) {
        std::string dayPath = folder + "\\" + day;
        tStrings files = ListFiles(dayPath + "\\*.ply");
        std::sort(files.rbegin(), files.rend());
        bool removed = false;
        for (const std::string& f : files) {
            std::string path = dayPath + "\\" + f;
            // The count goes up before the name is compared, so the current recording uses one of
            // the kept places but is not erased even when it falls outside them.
            if (++seen <= keep || LowerCase(path) == LowerCase(current)) continue;
            if (pc::dos::Erase(path) != pc::dos::errNone) InfoF("recording: could not prune %s", {path});
            else removed = true;
        }
        // The folder goes only if this pass removed something and nothing of any kind is left in
        // it.
        if (removed && ListFilesLower(dayPath, true).empty()) pc::dos::RmDir(dayPath);
    }
}

namespace {

// A recording with no sample chunk is one its head alone, at most a few kilobytes; a bigger
// file is not read to find out.
constexpr int64_t kEmptyRecordingMaxBytes = 16384;

// A file that cannot be read counts as holding samples and so is kept, while a small one that
// reads but does not scan as a recording counts as empty.
bool HoldsNoSamples(const std::string& path) {
    if (FileSize(path) > kEmptyRecordingMaxBytes) return false;
    std::string text;
    if (!TryReadWholeFile(path, text)) return false;
    tPlyScan scan;
    return !ScanPly(tBytes(text.begin(), text.end()), scan) || scan.chunks.empty();
}

}  // namespace

// Unlike PruneRecordings this has no limit on number: it removes recordings without samples and
// leaves all others, however old. Day names are compared as text, which works because both sides
// have the same six-digit form.
void PruneEmptyRecordings(const std::string& folder, const std::string& today, const std::string& current) {
    for (const std::string& day : ListFilesLower(folder, true)) {
        // Today's may belong to a race still being written.
        if (!IsDayFolder(day) || day >= today || !DirectoryExists(folder + "\\" + day)) continue;
        std::string dayPath = folder + "\\" + day;
        bool removed = false;
        for (const std::string& f : ListFiles(dayPath + "\\*.ply")) {
            std::string path = dayPath + "\\" + f;
            if (LowerCase(path) == LowerCase(current) || !HoldsNoSamples(path)) continue;
            if (pc::dos::Erase(path) != pc::dos::errNone) InfoF("recording: could not prune %s", {path});
            else removed = true;
        }
        if (removed && ListFilesLower(dayPath, true).empty()) pc::dos::RmDir(dayPath);
    }
}

// The first eight hex digits of the program file's MD5, or eight question marks when the file is
// not found. Both have the same width, which matters to Close, as it replaces the M block only
// with text of equal length. The hash is computed once and then cached.
std::string ProgramFingerprint() {
    static std::string cached;
    if (cached.empty()) {
        std::string exe = pc::ParamStr(0);
        cached = FileExists(exe) ? MD5Hex(HashFile(exe)).substr(0, 8) : "????????";
    }
    return cached;
}

// ---- the recorder ----

tRaceRecorder::tRaceRecorder(const tRaceRoster& roster, const tRecordingSetup& setup, const std::string& folder)
    : trackVersion_(setup.trackVersion), props_(setup.props), launchLog_(setup.launches), folder_(folder) {
    cars_ = std::min(roster.CarCount(), kPlyMaxCars);
    header_.cars = uint8_t(cars_);
    header_.headLength = uint16_t(80 + 16 * cars_);
    // A step given in the setup wins over the configured one; either must fit the header's single
    // byte, so 0 becomes 1 and 300 becomes 255.
    int32_t step = setup.sampleStep > 0 ? setup.sampleStep : QuorvexConfig.recordStep;
    header_.sampleStep = uint8_t(std::clamp(step, 1, 255));
    header_.samplesPerChunk =
        uint16_t(std::clamp(setup.samplesPerChunk > 0 ? setup.samplesPerChunk : kDefaultSamplesPerChunk, 1, 65535));
    header_.created = PackedNow();
    header_.track = setup.track.substr(0, 15);
    header_.game = kSaveGameVersion;
    // The environment's text goes into a line of the M block: printable characters only.
    for (char ch : pc::GetEnv("GO_LOCK_TAG"))
        if (uint8_t(ch) >= 32 && uint8_t(ch) <= 126 && header_.machine.size() < 15) header_.machine += ch;
    for (int32_t i = 0; i < cars_; i++) {
        tPlyCarEntry e;
        const tRecordedCar* c = size_t(i) < setup.cars.size() ? &setup.cars[size_t(i)] : nullptr;
        e.driver = c ? c->driver.substr(0, 11) : "";
        // A player index given in the setup decides alone; only when it is negative does the
        // roster's own isPlayer mark count.
        e.flags = (setup.player >= 0 ? i == setup.player : roster.Car(i).isPlayer) ? 1 : 0;
        e.paint = c ? c->paint : 0;
        // Stored one higher so that -1 fits an unsigned byte as 0, the same value a car without a
        // setup entry gets.
        e.wheel = c ? uint8_t(std::clamp(c->wheel + 1, 0, 255)) : 0;
        entries_.push_back(e);
    }
    std::vector<tRecordedCar> cars(setup.cars.begin(), setup.cars.begin() + std::min<size_t>(setup.cars.size(), size_t(cars_)));
    carText_ = CarText(cars);
    // Both buffers are sized here for a full chunk, so that StartPacking can swap them during the
    // race without allocating either again.
    sampleSize_ = size_t(kPlySampleHead + cars_ * kPlyCarBytes);
    filling_.assign(sampleSize_ * header_.samplesPerChunk, 0);
    packing_.assign(sampleSize_ * header_.samplesPerChunk, 0);
    lz_ = std::make_unique<tLZ37Stream>(LZ4DefaultConfig(),
                                        uint32_t(header_.samplesPerChunk) * uint32_t(cars_ * kPlyPackedBytes + 8));
    OpenFile();
}

tRaceRecorder::~tRaceRecorder() {
    // Clears the exit hook's pointer so that it cannot reach a destroyed recorder. Nothing is
    // packed or flushed here, so Close must come first if the last samples are to be kept.
    if (gOpenRecorder == this) gOpenRecorder = nullptr;
}

// The head is built even when there is no folder, because its size is the base of the chunk
// offsets noted in rChunks_. Every early return leaves path_ empty and the recorder working from
// memory alone.
void tRaceRecorder::OpenFile() {
    tBytes head = WritePlyHead(header_, entries_, trackVersion_, carText_);
    // Four bytes of file tag, four of chunk header, then the header body padded to a multiple of
    // four. With 4 cars the body is 28 + 64 = 92 bytes, so the M block starts at 100 and its text
    // at 104.
    metaOffset_ = 4 + 4 + ((uint32_t(28 + 16 * cars_) + 3) & ~3u);
    headSize_ = head.size();
    // The length of the text while the build is still blank; Close compares against it before
    // overwriting the text in place.
    metaLength_ = uint32_t(RecordingMeta(header_, trackVersion_).ToText().size());
    chunks_.clear();
    if (folder_.empty()) return;
    std::string day = folder_ + "\\" + DayFolderName(header_.created);
    if (!ForceFolder(day)) return;
    path_ = FreeRecordingName(folder_, header_.created);
    if (path_.empty()) return;
    pc::dos::Handle h = 0;
    if (pc::dos::Create(path_, h) != pc::dos::errNone) {
        path_.clear();
        return;
    }
    file_ = tDosFile(h);
    gOpenRecorder = this;
    uint32_t written = 0;
    if (pc::dos::Write(h, head.data(), uint32_t(head.size()), written) != pc::dos::errNone || written != head.size()) {
        FailFile();
        return;
    }
    fileSize_ = written;
}

// Gives up the file but not the race: chunks_ is untouched, so Bytes and KeepForScores still work.
// fileFailed_ tells FinishRecording that the loss has already been logged.
void tRaceRecorder::FailFile() {
    if (!file_.IsOpen()) return;
    InfoF("recording: could not write %s, the race is kept in memory only", {path_});
    file_.Close();
    pc::dos::Erase(path_);
    path_.clear();
    fileFailed_ = true;
    if (gOpenRecorder == this) gOpenRecorder = nullptr;
}

void tRaceRecorder::WriteAt(uint32_t offset, const tBytes& bytes) {
    if (!file_.IsOpen()) return;
    uint32_t pos = 0, written = 0;
    if (pc::dos::Seek(file_.Handle(), offset, 0, pos) != pc::dos::errNone ||
        pc::dos::Write(file_.Handle(), bytes.data(), uint32_t(bytes.size()), written) != pc::dos::errNone ||
        written != bytes.size()) {
        FailFile();
        return;
    }
    // Rewrites inside the file must not pull the end back, since KeepChunk appends at fileSize_.
    // Writing the header at offset 8 of a 50000-byte file leaves it at 50000.
    fileSize_ = std::max(fileSize_, offset + written);
}

// The memory copy comes first, so a failed write costs only the file.
void tRaceRecorder::KeepChunk(const tBytes& chunk) {
    chunks_.push_back(chunk);
    held_ += chunk.size();
    WriteAt(fileSize_, chunk);
}

// Spreads the remaining work over the samples left in the first quarter of the next chunk. With
// 100 samples per chunk and 5 filled, 20 slices remain, so 1000 values give 50 per call. Past the
// quarter there is one slice and all the work is due at once. Rounding up keeps a remainder from
// being left over.
int64_t tRaceRecorder::SliceBudget(int64_t left) const {
    int64_t slices = std::max<int64_t>(1, header_.samplesPerChunk / 4 - filled_);
    return (left + slices - 1) / slices;
}

// Must not run while packingBusy_ is set: the swap would hand the buffer being encoded back to
// Sample to be overwritten.
void tRaceRecorder::StartPacking() {
    std::swap(filling_, packing_);
    packCount_ = filled_;
    filled_ = 0;
    packingBusy_ = true;
    lzPhase_ = false;
    encoder_.Begin(packing_.data(), packCount_, cars_, PlyColumns(kPlyVersion), kPlyPackedBytes, header_.tickUs,
                   header_.sampleStep);
}

// Packing has two phases, column encoding and then LZ compression, and lzPhase_ remembers which is
// under way between calls. With whole set, both run to the end in one call; otherwise a call does
// one budgeted slice of one phase.
void tRaceRecorder::PackSlice(bool whole) {
    if (!packingBusy_) return;
    tFeatureTimer timer(sfRecord);
    if (!lzPhase_) {
        if (!encoder_.Encode(whole ? INT64_MAX : SliceBudget(encoder_.ValuesLeft()))) return;
        lzPhase_ = true;
        lz_->Begin(encoder_.Planes());
        if (!whole) return;
    }
    if (!lz_->Add(whole ? INT64_MAX : SliceBudget(lz_->Pending()))) return;
    KeepRChunk();
    packingBusy_ = false;
}

void tRaceRecorder::KeepRChunk() {
    uint32_t packed = lz_->Size();
    uint64_t size = 8 + ((uint64_t(packed) + 3) & ~3ull);
    uint64_t freeBytes = pc::HeapFreeBytes() + pc::DpmiFreeBytes();
    if (full_) return;
    // The whole chunk is dropped once the recording would pass its size limit or leave too little
    // spare memory. full_ then stops Sample for good, and the flag reaches the file when Close
    // rewrites the header.
    if (held_ + size > kRecorderMaxBytes || freeBytes < size + kRecorderSpareBytes) {
        full_ = true;
        header_.flags |= pfTruncated;
        InfoF("recording: full at %d samples, the rest of the race is not kept", {header_.sampleCount});
        return;
    }
    tBytes chunk(8, 0);
    // The low byte is the tag and the upper 24 bits the length: the 4 bytes holding the sample
    // count plus the packed data, without padding. For 1001 packed bytes the length is 1005, while
    // the chunk takes 8 + 1004 = 1012 bytes.
    StoreLE32(chunk.data(), (packed + 4) << 8 | 'R');
    StoreLE16(chunk.data() + 4, uint32_t(packCount_));
    const uint8_t* out = lz_->Output();
    chunk.insert(chunk.end(), out, out + packed);
    while (chunk.size() % 4) chunk.push_back(0);
    // The offset points at the packed data, 8 bytes into the chunk. It has to be taken before
    // KeepChunk adds this chunk to held_.
    rChunks_.push_back({uint32_t(packCount_), uint32_t(headSize_ + held_ + 8), packed});
    header_.sampleCount += uint32_t(packCount_);
    KeepChunk(chunk);
}

void tRaceRecorder::Sample(tRaceRoster& roster) {
    if (full_ || closed_) return;
    double t0 = GetSec();
    // A full buffer is handed over only when the next sample arrives, so a race ending exactly on
    // a chunk's last sample leaves that chunk to FinishPacking.
    if (filled_ >= header_.samplesPerChunk) {
        if (packingBusy_) {
            Info("recording: the last chunk was still encoding as the next filled");
            PackSlice(true);
        }
        StartPacking();
    }
    PackSlice(false);
    // The slice just run may have finished a chunk and found no room for it; from then on no
    // samples, prop moves or launches are noted.
    if (full_) return;
    uint8_t* sample = filling_.data() + size_t(filled_) * sampleSize_;
    PutSampleHead(sample, uint32_t(SimTick), roster.RaceTime());
    for (int32_t i = 0; i < cars_; i++) {
        QuantiseCar(CaptureCar(roster, i), sample + kPlySampleHead + i * kPlyCarBytes);
        // The capture has read these marks, so they are cleared for the next interval: each event
        // lands in one sample, even if it fell between two. This makes Sample change the roster,
        // not just read it.
        roster.Car(i).spinFlags = 0;
        if (roster.Car(i).special) roster.Car(i).special->fired = false;
    }
    filled_++;
    int32_t index = int32_t(samplesTaken_++);
    NoteProps(index);
    NoteLaunches();
    seconds_ += GetSec() - t0;
}

// Records a prop only when its packed pose differs from the last one, so movement too small for
// the packed form adds nothing. The first pose seen is just the baseline and yields no move.
void tRaceRecorder::NoteProps(int32_t sample) {
    if (!props_) return;
    int32_t n = std::min(props_->PropCount(), kRecordedProps);
    for (int32_t i = 0; i < n; i++) {
        V3D p;
        Quat q;
        props_->PropPose(i, p, q);
        tPlyPropMove m = PackPropMove(uint32_t(sample), uint8_t(i), p, q);
        if (!seen_[i]) {
            seen_[i] = true;
            lastMove_[i] = m;
            continue;
        }
        if (SamePropPose(m, lastMove_[i])) continue;
        lastMove_[i] = m;
        // Keeps the sample distance within one P chunk to 16 bits. With the first move at sample
        // 10, one at 65545 still joins it and one at 65546 starts a new chunk, which is why the
        // flush comes before the push.
        if (!moves_.empty() && m.sample - moves_.front().sample > 65535) FlushMoves();
        moves_.push_back(m);
        if (moves_.size() >= kPendingMoves) FlushMoves();
    }
}

// launchesCopied_ marks how far the log has been read, so each launch is copied once as long as
// the log only grows during the race.
void tRaceRecorder::NoteLaunches() {
    if (!launchLog_) return;
    int32_t n = launchLog_->LaunchCount();
    for (; launchesCopied_ < n; launchesCopied_++) {
        launches_.push_back(launchLog_->LaunchAt(launchesCopied_));
        if (launches_.size() >= kPendingLaunches) FlushLaunches();
    }
}

void tRaceRecorder::FlushMoves() {
    if (moves_.empty()) return;
    try {
        KeepChunk(ChunkBytes('P', BuildPropChunk(moves_)));
    } catch (const tValueError& e) {
        // A move the format cannot hold: the file is given up, the race stays in memory.
        Warn(std::string("recording: ") + e.what());
        FailFile();
    }
    // Cleared after a failure too, so the same batch is not tried again at the next flush.
    moves_.clear();
}

void tRaceRecorder::FlushLaunches() {
    if (launches_.empty()) return;
    KeepChunk(ChunkBytes('L', BuildLaunchChunk(launches_)));
    launches_.clear();
}

// At least 1 ms is stored, because FinishRecording takes a finishMs of 0 as a race without a
// finish. 83.4567 seconds becomes 83457.
void tRaceRecorder::NoteFinish(double seconds) {
    header_.finishMs = uint32_t(std::max<int64_t>(1, std::llround(std::max(0.0, seconds) * 1000)));
}

// The older chunk is completed first, both to keep the samples in order and to free the buffer
// that StartPacking swaps in. A second call with no new samples adds nothing, so KeepForScores may
// run it after Close.
void tRaceRecorder::FinishPacking() {
    if (packingBusy_) PackSlice(true);
    if (filled_ > 0 && !full_) {
        StartPacking();
        PackSlice(true);
    }
    FlushMoves();
    FlushLaunches();
}

// Later calls just return the path. The result is empty when the race is in memory only.
std::string tRaceRecorder::Close(bool fillBuild, bool atExit) {
    if (closed_) return path_;
    double t0 = GetSec();
    closed_ = true;
    FinishPacking();
    if (atExit) header_.flags |= pfAtExit;
    if (fillBuild && header_.build.empty()) header_.build = ProgramFingerprint();
    if (file_.IsOpen()) {
        // The build's blanks in the M block take the fingerprint in place.
        std::string meta = RecordingMeta(header_, trackVersion_).ToText();
        if (fillBuild && meta.size() == metaLength_) WriteAt(metaOffset_ + 4, tBytes(meta.begin(), meta.end()));
        // The header goes last, once FinishPacking has settled the sample count and the flags. It
        // has a fixed place right after the first chunk header.
        WriteAt(8, PlyHeaderBody(header_));
    }
    if (file_.IsOpen() && file_.Close() != pc::dos::errNone) {
        InfoF("recording: could not write %s, the race is kept in memory only", {path_});
        path_.clear();
        fileFailed_ = true;
    }
    if (gOpenRecorder == this) gOpenRecorder = nullptr;
    seconds_ += GetSec() - t0;
    return path_;
}

// The head is built from the header as it now stands, followed by the chunks in the order they
// were kept. Samples still in the buffers are not included, so FinishPacking has to run first.
tBytes tRaceRecorder::Bytes() const {
    tBytes out = WritePlyHead(header_, entries_, trackVersion_, carText_);
    for (const tBytes& c : chunks_) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// If the recorder is already writing to this folder, closing that file is enough. Otherwise a
// second copy is written from memory, which also serves a race whose own file failed.
std::string tRaceRecorder::KeepForScores(const std::string& folder) {
    if (!folder_.empty() && LowerCase(folder_) == LowerCase(folder) && file_.IsOpen()) return Close(true, false);
    if (samplesTaken_ == 0) return "";
    if (header_.build.empty()) header_.build = ProgramFingerprint();
    FinishPacking();
    tBytes bytes = Bytes();
    std::string text(bytes.begin(), bytes.end());
    // Each attempt takes the time and a free name anew, so the second is not tied to the name that
    // failed.
    for (int32_t attempt = 0; attempt < 2; attempt++) {
        uint32_t now = PackedNow();
        if (!ForceFolder(folder + "\\" + DayFolderName(now))) continue;
        std::string path = FreeRecordingName(folder, now);
        if (!path.empty() && WriteFileCommitted(path, text, true)) return path;
    }
    return "";
}

// ---- the race loop's calls ----

std::unique_ptr<tRaceRecorder> BeginRecording(tRaceRoster& roster, const tRecordingSetup& setup) {
    // No recorder is a normal state: RecordingDue, NoteFinish, MarkUnranked and FinishRecording
    // all accept null. RecordRaceTick takes a reference, so it may be called only after
    // RecordingDue has said yes.
    if (!QuorvexConfig.recordingOn) return nullptr;
    std::string folder = RecordingFolder("partial");
    if (!ForceFolder(folder)) {
        InfoF("recording: could not make %s%s, this race is kept only for the high scores", {SaveDir(), std::string("partial")});
        folder.clear();
    }
    auto recorder = std::make_unique<tRaceRecorder>(roster, setup, folder);
    // Sampling at once records the starting state and sets the baseline poses that later prop
    // moves are compared with.
    recorder->Sample(roster);
    return recorder;
}

bool RecordingDue(const tRaceRecorder* recorder, int32_t tick) { return recorder && recorder->Due(tick); }

void RecordRaceTick(tRaceRecorder& recorder, tRaceRoster& roster) { recorder.Sample(roster); }

void NoteFinish(tRaceRecorder* recorder, double seconds) {
    if (recorder) recorder->NoteFinish(seconds);
}

void MarkUnranked(tRaceRecorder* recorder) {
    if (recorder) recorder->MarkUnranked();
}

// Only a race with a finish time that is not marked partial gets the fingerprint and leaves the
// "partial" folder. If the move fails, the recording stays there and that path is returned. The
// pointer is empty afterwards.
std::string FinishRecording(std::unique_ptr<tRaceRecorder>& recorder, const std::string& folder, bool partial) {
    if (!recorder) return "";
    bool keep = recorder->Header().finishMs > 0 && !partial;
    std::string from = recorder->Folder();
    std::string path = recorder->Close(keep, false);
    if (!path.empty() && keep) {
        std::string moved = MoveIntoDayFolder(path, RecordingFolder(folder), recorder->Header().created);
        if (moved.empty()) InfoF("recording: could not move %s into the replays", {path});
        else path = moved;
    }
    // A folder that could not be made, or a file given up, was said where it happened.
    if (!path.empty())
        InfoF("recording: %d samples to %s in %.2f s", {recorder->SamplesKept(), path, recorder->SecondsSpent()});
    else if (!from.empty() && !recorder->FileFailed())
        InfoF("recording: could not be written under %s", {from});
    // Read before the reset below destroys the recorder that holds it.
    std::string today = DayFolderName(recorder->Header().created);
    recorder.reset();
    bool saveSet = false;
    pc::GetEnv("QUORVEX_SAVE", &saveSet);
    std::string partialFolder = RecordingFolder("partial");
    if (saveSet) {
        // Nothing played is pruned under a save folder; what can never play does not pile up.
        PruneEmptyRecordings(partialFolder, today, path);
    } else if (!keep) {
        // An unfinished race leaves up to 50 recordings in "partial", a finished one trims it to
        // 10. The new path is passed each time so that it is spared.
        PruneRecordings(partialFolder, 50, path);
    } else {
        PruneRecordings(partialFolder, 10, path);
        PruneRecordings(RecordingFolder(folder), 50, path);
    }
    return path;
}

// The adapter has no state and reads the live log at each call. Being static, it outlives any
// recorder that holds a pointer to it.
const tRecordedLaunches& ProjectileRecordedLaunches() {
    static const tProjectileRecordedLaunches launches;
    return launches;
}

const tRecordedProps& LiveRecordedProps() {
    static const tLiveRecordedProps props;
    return props;
}

// Has to run before a race is recorded if a file left open at the program's end is to be closed by
// the hook.
void InitRaceRecord() { pc::AddExitProc(RecorderAtExit); }
