// Usage data: with the player's consent, short key=value text packets about each run, its races
// and benchmarks, left as files in the outbox folder TELEM of the save folder (with a race's
// replay when the player chose that). Nothing is uploaded: after each file a notice goes out on
// the local network for a collector to fetch it. Requests to delete collected data are kept in the
// settings until the collector confirms them with a file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class tNetLink;

inline constexpr const char* kTelemetryFormat = "quorvex-telemetry/1";
inline constexpr const char* kTelemetryVersion = "0.11.2";
inline constexpr const char* kIdAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr int32_t kIdLength = 8;
inline constexpr int32_t kPacketLineLimit = 48;
inline constexpr int64_t kLargestOutboxReplay = 2097152;
inline constexpr int32_t kFrameBuckets = 2501;

// Whether a text is an identifier: 8 characters of the alphabet above.
bool IsTelemetryId(const std::string& id);
// A fresh identifier from the engine's generator, seeded by the date, the time and the counter.
std::string NewTelemetryId();

// The values of one race that every race packet carries.
struct tTelemetryRace {
    std::string mode, track;
    int32_t trackMajor = 0, trackMinor = 0;
    std::string car, driver;
    int32_t laps = 0;
    int32_t aiLevel = -1;    // challenge races outside the network only; -1 none
    int32_t champRace = -1;  // -1 none
    bool hard = false;
    int32_t tryNumber = 0;
    std::string input = "keyboard";  // "joystick" or "keyboard"
    bool joystickFound = false;
};

struct tTelemetryRacer {
    std::string driver;
    int32_t place = 0;
    bool finished = false;
    double time = 0;
    std::string ended;
};

// How one race ended, as the race loop tells it.
struct tTelemetryRaceEnd {
    std::string ended = "finished";  // restarted, finished, retired, dnf, quit or racing
    int32_t onLap = 0, place = 0;
    bool finished = false;
    double time = 0, bestLap = 0;
    int32_t ranked = 0;
    std::string verdict;  // championship races only
    std::string special;
    int32_t specialUses = 0, stuckUses = 0;
    std::string renderer, quality, qualitySet;
    int32_t fpsCap = 0;
    bool vsync = false;
    std::vector<tTelemetryRacer> racers;  // the cars that count, in roster order
    std::string replayFile;               // the race's recording; empty when none was made
};

// A label and value of the machine as the about page shows them.
using tTelemetryRows = std::vector<std::pair<std::string, std::string>>;

// ---- consent ----

// Whether the consent page must be shown (deciding an empty answer on the way).
bool ConsentAnswer();
// Records the player's answer; with deferWithdrawal a "no" keeps the identity until
// ApplyPendingWithdrawal.
void SetTelemetryConsent(bool yes, bool deferWithdrawal = false);
// Telemetry 1 or 2; turning replays off deletes the outbox's replays.
void SetTelemetryLevel(bool replays);
void ApplyPendingWithdrawal();

// ---- recording ----

// Starts recording once per run when telemetry is on: the install id, the run id, an empty
// outbox and the session packet, with the machine rows given.
void TelemetryStartSession(const tTelemetryRows& machine);
bool TelemetryRecording();
void TelemetryChampionshipStart(const std::string& car, bool hard);
void TelemetryMarkLoadStart();
void TelemetryOwnRaceStart(const tTelemetryRace& race);
void TelemetryNetRaceStart(const tTelemetryRace& race);
// Each race frame: its time in milliseconds, whether the frame cap held it, whether paused.
void TelemetryNoteFrame(double ms, bool atCap, bool paused);
void TelemetryOwnRaceEnd(const tTelemetryRaceEnd& end);
// A network race keeps its end packet until the results are known.
void TelemetryNetRaceEnd(const tTelemetryRaceEnd& end);
void TelemetryNetRaceWrite(const std::vector<tTelemetryRacer>& racers);
// A championship race keeps its end packet until the round has decided the try: the write
// gives the verdict ("" when the race was not scored).
void TelemetryChampRaceEnd(const tTelemetryRaceEnd& end);
void TelemetryChampRaceWrite(const std::string& verdict);
void TelemetryBenchmark(int32_t score, double carsPerSecond);
// Sends the delete requests still pending and clears the confirmed ones, at most every 2 s.
void PollTelemetryDeletes(double now);
void ProcessDeleteRequests();

// ---- pieces, for the tests and the feedback report ----

// The frame statistics of the race so far: frames counted, percentiles in ms, longest, hitches.
struct tFrameSummary {
    int32_t frames = 0, atCap = 0;
    double p50 = 0, p95 = 0, p99 = 0, longest = 0;
    int32_t hitches[3] = {0, 0, 0};  // frames over 50, 100 and 250 ms
};
// Counts the frame held back (as a race end does) and answers the race's statistics.
tFrameSummary TelemetryFrameSummary();
// The packet's lines without their CR LF; the header first.
std::vector<std::string> TelemetryPacketLines(const std::string& kind, const std::vector<std::string>& body);
// The file name of packet n in the outbox ("TELEM\" + eight digits + ".TXT").
std::string TelemetryPacketName(int32_t n);
// Broadcasts a notice of a file on the local network (when a driver is there and "web.ini" is):
// the tag, then the name given. Callers give the name inside the save or current folder, never
// a folder of this machine.
void BroadcastNotice(const std::string& tag, const std::string& name);
// The link the notices go out on; made on first use over the IPX driver unless given (tests).
void SetTelemetryNoticeLink(std::unique_ptr<tNetLink> link);
// Whether "web.ini" is in the current folder, and its ask percentage and developer mark.
struct tWebIni {
    bool present = false;
    int32_t askPercent = 10;
    bool dev = false;
};
tWebIni ReadWebIni();
// Forgets the run's state (tests); the settings are left.
void ResetTelemetry();
// The packets and notices of this run, counted.
int32_t TelemetryPackets();
int32_t TelemetryNotices();
