// The race recorder: a sample of every car each sample step, full runs of samples packed into R
// chunks a slice at a time, the chunks streamed to a file under the save folder's "partial"
// and, when the race ends, the header rewritten and a finished race moved into the kept
// recordings, old ones pruned. Recordings live in day folders (YYMMDD) named HHMMSSnn.ply.
// The race loop calls BeginRecording, RecordRaceTick on the ticks RecordingDue names,
// NoteFinish, MarkUnranked and FinishRecording. Main loop only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/velz4.h"
#include "engine/core/vemaths.h"
#include "game/race/qvplyformat.h"
#include "platform/pc/dos.h"

class tRaceRoster;

// The movable props as the recorder sees them: how many, and where each is and how it is turned.
class tRecordedProps {
public:
    virtual ~tRecordedProps() = default;
    virtual int32_t PropCount() const = 0;
    virtual void PropPose(int32_t i, V3D& position, Quat& orientation) const = 0;
};

// The race's live props (qvLiveProps) as the recorder sees them.
const tRecordedProps& LiveRecordedProps();

// The race's launch log: every launch of the race in launch order.
class tRecordedLaunches {
public:
    virtual ~tRecordedLaunches() = default;
    virtual int32_t LaunchCount() const = 0;
    virtual tPlyLaunch LaunchAt(int32_t i) const = 0;
};

struct tRecordedCar {
    std::string driver;
    uint8_t paint = 0;
    int32_t wheel = -1;               // -1: the car's own wheels
    std::string model;                // written with a custom paint or a livery
    std::vector<RGBA> customPaint;    // the colours of a paint of the player's own, or none
    int32_t livery = -1;              // -1: none
};

// What the race loop knows of the race beyond the roster.
struct tRecordingSetup {
    std::string track;
    std::string trackVersion;
    std::vector<tRecordedCar> cars;   // one per roster car, in car order
    int32_t sampleStep = 0;           // 0: the --record setting
    int32_t samplesPerChunk = 0;      // 0: the default
    const tRecordedProps* props = nullptr;
    const tRecordedLaunches* launches = nullptr;
    // The player's car when a computer driver sits in it (--autopilot); -1: the car the
    // roster marks as the player's, if any.
    int32_t player = -1;
};

// A car's sample: every field of the car the record holds (the event flags: in the air for
// kLongAirSeconds or more, and the spins in the air since the last sample).
inline constexpr float kLongAirSeconds = 0.2f;
tPlyCarState CaptureCar(const tRaceRoster& roster, int32_t i);

inline constexpr int32_t kDefaultSamplesPerChunk = 1024;
inline constexpr uint64_t kRecorderMaxBytes = 16777216;
inline constexpr uint64_t kRecorderSpareBytes = 2097152;
inline constexpr size_t kPendingMoves = 1024;
inline constexpr size_t kPendingLaunches = 256;
inline constexpr int32_t kRecordedProps = 256;

class tRaceRecorder {
public:
    tRaceRecorder(const tRaceRoster& roster, const tRecordingSetup& setup, const std::string& folder);
    ~tRaceRecorder();
    tRaceRecorder(const tRaceRecorder&) = delete;
    tRaceRecorder& operator=(const tRaceRecorder&) = delete;

    // True on the global ticks that take a sample.
    bool Due(int32_t tick) const { return tick % header_.sampleStep == 0; }
    void Sample(tRaceRoster& roster);
    void NoteFinish(double seconds);
    void MarkUnranked() { header_.flags |= pfUnranked; }

    // Packs what is pending, writes the header in place and closes the file; atExit marks it
    // saved as the program ended. The path of the closed file, or "".
    std::string Close(bool fillBuild, bool atExit);
    // The whole recording as it stands: head and every chunk kept.
    tBytes Bytes() const;
    // A copy kept with a high-score entry in a day folder under folder (the save folder's
    // "scores"): this recorder's own file when it writes there, else the recording so far
    // written anew, its build filled in. The path, or "" (no samples, or the write failed twice).
    std::string KeepForScores(const std::string& folder);

    const tPlyHeader& Header() const { return header_; }
    bool Full() const { return full_; }
    bool HasFile() const { return file_.IsOpen(); }
    // The file was given up after a failed write, which the log has said already.
    bool FileFailed() const { return fileFailed_; }
    const std::string& Path() const { return path_; }
    const std::string& Folder() const { return folder_; }
    int32_t SamplesKept() const { return int32_t(header_.sampleCount); }
    uint64_t BytesHeld() const { return held_; }
    double SecondsSpent() const { return seconds_; }

private:
    void OpenFile();
    void StartPacking();
    // One slice of the packing work; all of it when whole.
    void PackSlice(bool whole);
    void KeepRChunk();
    void KeepChunk(const tBytes& chunk);
    void WriteAt(uint32_t offset, const tBytes& bytes);
    void FailFile();
    void NoteProps(int32_t sample);
    void NoteLaunches();
    void FlushMoves();
    void FlushLaunches();
    // Packs what is still filling or half packed and writes out the pending moves and launches.
    void FinishPacking();
    int64_t SliceBudget(int64_t left) const;

    tPlyHeader header_;
    std::vector<tPlyCarEntry> entries_;
    std::string trackVersion_, carText_;
    int32_t cars_ = 0;
    size_t sampleSize_ = 0;
    tBytes filling_, packing_;
    int32_t filled_ = 0, packCount_ = 0;
    bool packingBusy_ = false, lzPhase_ = false;
    tColumnEncoder encoder_;
    std::unique_ptr<tLZ37Stream> lz_;
    std::vector<tBytes> chunks_;
    std::vector<tPlyChunkRef> rChunks_;
    uint64_t held_ = 0;
    uint32_t samplesTaken_ = 0;
    std::vector<tPlyPropMove> moves_;
    tPlyPropMove lastMove_[kRecordedProps];
    bool seen_[kRecordedProps] = {};
    std::vector<tPlyLaunch> launches_;
    int32_t launchesCopied_ = 0;
    const tRecordedProps* props_ = nullptr;
    const tRecordedLaunches* launchLog_ = nullptr;
    std::string folder_, path_;
    tDosFile file_;
    uint32_t fileSize_ = 0;
    uint32_t metaOffset_ = 0, metaLength_ = 0;
    size_t headSize_ = 0;
    bool fileFailed_ = false, full_ = false, closed_ = false;
    double seconds_ = 0;
};

// Off when recording is switched off; else a recorder writing into the save folder's
// "partial" (memory only when no file can be made there), its first sample taken.
std::unique_ptr<tRaceRecorder> BeginRecording(tRaceRoster& roster, const tRecordingSetup& setup);
// The tick step's call: a sample when the recorder exists and the tick is due.
bool RecordingDue(const tRaceRecorder* recorder, int32_t tick);
void RecordRaceTick(tRaceRecorder& recorder, tRaceRoster& roster);
void NoteFinish(tRaceRecorder* recorder, double seconds);
void MarkUnranked(tRaceRecorder* recorder);
// Finishes and frees the recorder. A race whose player finished and that is not partial moves
// into the day folder under folder ("rec", "netrec"); then, unless QUORVEX_SAVE is set, old
// recordings are pruned; under a save folder only the "partial" recordings of earlier days that
// hold no samples go. A recording that could not be written is said once in the log, where it
// failed. The path of the recording, or "".
std::string FinishRecording(std::unique_ptr<tRaceRecorder>& recorder, const std::string& folder, bool partial);

// The save folder's subfolder: "rec", "partial", "scores", "netrec".
std::string RecordingFolder(const std::string& name);
std::string DayFolderName(uint32_t created);
// folder\YYMMDD\HHMMSSnn.ply with the first counter that names no file; "" after 99.
std::string FreeRecordingName(const std::string& folder, uint32_t created);
uint32_t PackedNow();
// The newest keep recordings of folder's day folders stay; the current file is never removed.
void PruneRecordings(const std::string& folder, int32_t keep, const std::string& current);
// Removes the recordings of folder's day folders before the day today (YYMMDD) that hold no
// samples (cut short before their first chunk, so never playable); never the current file.
void PruneEmptyRecordings(const std::string& folder, const std::string& today, const std::string& current);
// Eight lower-case hexadecimal digits of the program file's MD5, "????????" without the file.
std::string ProgramFingerprint();

// Unit start of qvRaceRecord: the exit hook that finishes an open recording.
void InitRaceRecord();
