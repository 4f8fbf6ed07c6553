/*
 * Records a session and its races as small numbered text packets in an outbox folder under the
 * save directory, and broadcasts a network notice for each file written. TelemetryStartSession
 * opens a run; a race start then clears the frame counters, TelemetryNoteFrame fills them, and a
 * race end turns them into a packet. State lives in gTel and the player's choices in
 * QuorvexConfig; WritePacket drops packets when telemetry is off or no run is open. Withdrawing
 * consent empties the outbox and queues the install id for a delete request, which is repeated
 * once per run until an answer file appears.
 */
#include "game/diag/qvtelemetry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veinifile.h"
#include "engine/core/vemaths.h"
#include "engine/core/vesavefile.h"
#include "engine/core/veutils.h"
#include "game/net/qvnetlink.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "platform/pc/dos.h"

namespace {

constexpr double kDeletePollSeconds = 2.0;
// The first 30 frame calls of a race are left out of the frame statistics, though the first of
// them still fixes the loading time.
constexpr int32_t kIgnoredFrames = 30;
// The limits overlap: a frame of 120 ms counts as a hitch over 50 and also as one over 100.
constexpr double kHitchMs[3] = {50, 100, 250};
constexpr const char* kOutbox = "TELEM";
constexpr const char* kDeleteFolder = "TELDEL";

// One frame kept back before it is counted, so that a pause arriving right after it can still
// discard it.
struct tHeld {
    bool held = false;
    double ms = 0;
    bool atCap = false;
};

// An empty runId means that nothing is being recorded. The race fields from raceCalls to hitches
// belong to the current race and are cleared by BeginRace, while packets, races and notices run
// on.
struct tTelemetryState {
    std::string runId;
    double start = 0;
    int32_t packets = 0, races = 0, notices = 0;
    bool inRace = false;
    tTelemetryRace race;
    // A negative loadStart means that no load was marked, and the loading time is then reported as
    // 0.
    double loadStart = -1, loadSecs = 0;
    int32_t raceCalls = 0;
    bool previousPaused = false;
    tHeld held;
    std::vector<int32_t> buckets = std::vector<int32_t>(kFrameBuckets, 0);
    int32_t frames = 0, atCap = 0;
    double longest = 0;
    int32_t hitches[3] = {0, 0, 0};
    bool withdrawalPending = false;
    std::string withdrawnId;
    // Ids whose delete request was already attempted since the program started; it keeps the
    // regular poll from writing the same file again.
    std::vector<std::string> requestedThisRun;
    double nextDeletePoll = 0;
    bool netEndPending = false;
    tTelemetryRaceEnd netEnd;
    std::unique_ptr<tNetLink> noticeLink;
    bool noticeLinkTried = false;
};

tTelemetryState gTel;

std::string Folder(const char* name) { return SaveDir() + name + "\\"; }

// Reads the last file error, so it must be called right after the failing operation, before
// another file call can replace that error.
std::string ErrorReason() { return DosErrorReason(LastFileError()); }

// Keys and values are paired by position. A failed save is only a warning: the values in
// QuorvexConfig stay in force for this run.
void SaveSettings(const tStrings& keys, const tStrings& values) {
    if (!WriteSettingLine(keys, values)) Warn("telemetry: the settings could not be saved");
}

// Takes the ids from the comma-separated setting in their order, skipping empty, malformed and
// repeated entries. The setting itself is not changed here; ProcessDeleteRequests writes the
// tidied list back.
std::vector<std::string> PendingIds() {
    std::vector<std::string> ids;
    const std::string& list = QuorvexConfig.deleteRequests;
    size_t at = 0;
    while (at < list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        std::string id = Trim(list.substr(at, comma - at));
        // Only well-formed ids ever name a file; anything else in the setting is dropped.
        if (IsTelemetryId(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        at = comma + 1;
    }
    return ids;
}

// Changes the list in memory and on disk together, so a restart carries on with the same open
// requests.
void SetPendingIds(const std::vector<std::string>& ids) {
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "" : ",") + id;
    QuorvexConfig.deleteRequests = list;
    SaveSettings({"delete-requests"}, {list});
}

std::string TimeSeededId() {
    const pc::DosDate d = pc::GetDosDate();
    const pc::DosTime t = pc::GetDosTime();
    // Builds a count of hundredths of a second. 372 is 12 * 31, which gives different dates
    // different day numbers: 31 January is 31 + 31 = 62 and 1 February is 62 + 1 = 63.
    const uint64_t stamp = ((uint64_t(d.year) * 372 + uint64_t(d.month) * 31 + d.day) * 86400 +
                            uint64_t(t.hour) * 3600 + uint64_t(t.minute) * 60 + t.second) *
                               100 +
                           t.hundredths;
    // The processor's cycle counter is mixed in because two ids can be made within the same
    // hundredth of a second, as StartRecording does with a new install id and the run id.
    const uint64_t counter = ReadTSC();
    uint32_t state = static_cast<uint32_t>(stamp) ^ static_cast<uint32_t>(counter) ^ static_cast<uint32_t>(counter >> 32);
    std::string id;
    for (int32_t i = 0; i < kIdLength; i++) id += kIdAlphabet[RandomIntBelow(state, 32)];
    return id;
}

void SendNotice(const std::string& tag, const std::string& name) {
    if (!gTel.noticeLink) {
        // The link is opened at the first notice and tried once. Without IPX the function leaves
        // before setting the flag, so a later notice looks again.
        if (gTel.noticeLinkTried || !IPXInstalled()) return;
        gTel.noticeLinkTried = true;
        gTel.noticeLink = std::make_unique<tIPXLink>(kNoticeSocket);
    }
    tNetPacket p;
    // The packet is an 8-byte tag padded with zeros, one length byte and the name. "VRELTL1"
    // leaves one zero byte, and the 18 characters of "TELEM\00000001.TXT" make a packet of 27
    // bytes. The name is cut at 255, the most its length byte can hold.
    std::memset(p.data, 0, 8);
    std::memcpy(p.data, tag.data(), std::min<size_t>(8, tag.size()));
    const size_t n = std::min<size_t>(255, name.size());
    p.data[8] = static_cast<uint8_t>(n);
    std::memcpy(p.data + 9, name.data(), n);
    p.length = static_cast<uint16_t>(n + 9);
    if (gTel.noticeLink->Send(gTel.noticeLink->broadcastAddress, p)) gTel.notices++;
}

std::string FileText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

// Writes the file of one packet and sends its notice; a failure is a warning.
void WriteFileAndNotify(const std::string& folderName, const std::string& fileName,
                        const std::vector<std::string>& lines) {
    const std::string name = std::string(folderName) + "\\" + fileName;
    // A packet that is too long is still written and announced; the warning is the sole effect.
    if (lines.size() >= size_t(kPacketLineLimit))
        Warn(Format("telemetry: %s has %d lines, and the server takes %d", {name, int32_t(lines.size()), kPacketLineLimit}));
    const std::string path = SaveDir() + name;
    if (!DirectoryExists(SaveDir() + folderName)) ForceFolder(SaveDir() + folderName);
    // The file has to be complete before the notice goes out, because the notice carries just its
    // name. After a failed write there is no notice.
    if (!WriteFileCommitted(path, FileText(lines), false)) {
        Warn("telemetry: could not write " + path + ": " + ErrorReason());
        return;
    }
    BroadcastNotice("VRELTL1", name);
}

// The number is taken in two steps that must keep their order: the lines are built with packets +
// 1, then the counter goes up and names the file. The first packet thus says packet=1 and becomes
// 00000001.TXT. A failed write uses up its number.
void WritePacket(const std::string& kind, const std::vector<std::string>& body) {
    if (!QuorvexConfig.telemetryOn || gTel.runId.empty()) return;
    std::vector<std::string> lines = TelemetryPacketLines(kind, body);
    gTel.packets++;
    const std::string name = TelemetryPacketName(gTel.packets);
    // TelemetryPacketName puts the folder in front; it is cut off here with its backslash because
    // WriteFileAndNotify adds the folder itself.
    WriteFileAndNotify(kOutbox, name.substr(std::strlen(kOutbox) + 1), lines);
}

// A missing folder counts as empty. The first file that cannot be erased ends the work, so one
// warning stands for the rest.
void EmptyOutbox(const std::string& pattern) {
    const std::string folder = Folder(kOutbox);
    if (!DirectoryExists(folder)) return;
    for (const std::string& name : ListFiles(folder + pattern)) {
        if (!EraseIfPresent(folder + name)) {
            Warn("telemetry: could not empty " + folder + ": " + ErrorReason());
            return;
        }
    }
}

// The machine rows of the session packet, as the front end gives them.
tTelemetryRows gMachineRows;

// Does nothing while a run is open, so repeated calls are harmless. The run id must be set before
// the session packet is written, or WritePacket would drop it.
void StartRecording() {
    if (!QuorvexConfig.telemetryOn || !gTel.runId.empty()) return;
    // The install id is kept in the settings from one start to the next and is replaced only if it
    // is not well formed; the run id is new for each recording.
    if (!IsTelemetryId(QuorvexConfig.install)) {
        QuorvexConfig.install = NewTelemetryId();
        SaveSettings({"install"}, {QuorvexConfig.install});
    }
    gTel.runId = NewTelemetryId();
    gTel.start = GetSec();
    // Packet numbers begin at 1 again when the program starts, so files left from an earlier run
    // would mix with this run's.
    EmptyOutbox("*.*");
    std::vector<std::string> body = {"stage=alpha"};
    if (ReadWebIni().dev) body.push_back("dev=1");
    for (const auto& [label, value] : gMachineRows) {
        const std::string key = LowerCase(label);
        // The version already stands in the head of each packet, and the renderer is reported with
        // the end of a race.
        if (key == "version" || key == "renderer") continue;
        body.push_back(key + "=" + value);
    }
    if (QuorvexConfig.speedScore > 0) body.push_back("speed_score=" + std::to_string(QuorvexConfig.speedScore));
    const tProfile& p = Profile();
    body.push_back("races_so_far=" + std::to_string(p.races));
    body.push_back("wins_so_far=" + std::to_string(p.wins));
    body.push_back("championships_so_far=" + std::to_string(p.rounds));
    body.push_back("best_championship_place=" + std::to_string(p.best));
    WritePacket("session", body);
}

// Shared by race_start and race_end, so the two packets of a race carry the same number and facts
// and can be matched. A negative ai_level or champ_race means that there is none and leaves the
// line out; 0 is written.
std::vector<std::string> RaceKeys(const tTelemetryRace& r, int32_t raceNumber) {
    std::vector<std::string> k = {
        "race=" + std::to_string(raceNumber),
        "mode=" + r.mode,
        "track=" + r.track,
        Format("track_version=%d.%d", {r.trackMajor, r.trackMinor}),
        "car=" + r.car,
    };
    if (!r.driver.empty()) k.push_back("driver=" + r.driver);
    k.push_back("laps=" + std::to_string(r.laps));
    if (r.aiLevel >= 0) k.push_back("ai_level=" + std::to_string(r.aiLevel));
    if (r.champRace >= 0) k.push_back("champ_race=" + std::to_string(r.champRace));
    k.push_back(std::string("hard=") + (r.hard ? "1" : "0"));
    k.push_back("try=" + std::to_string(r.tryNumber));
    return k;
}

void CountFrameMs(double ms, bool atCap) {
    // Buckets are a tenth of a millisecond wide: 16.68 ms goes to bucket 167 and reads back as
    // 16.7. Slower frames than the table can hold share the last bucket, while the longest time is
    // kept exactly.
    const int32_t bucket = std::clamp(static_cast<int32_t>(std::nearbyint(ms * 10)), 0, kFrameBuckets - 1);
    gTel.buckets[size_t(bucket)]++;
    gTel.frames++;
    if (atCap) gTel.atCap++;
    gTel.longest = std::max(gTel.longest, ms);
    for (int32_t i = 0; i < 3; i++)
        if (ms > kHitchMs[i]) gTel.hitches[i]++;
}

double Percentile(double q) {
    if (gTel.frames == 0) return 0;
    // Finds the first bucket at which the running count reaches the wanted share. For 100 frames
    // and q = 0.95 the reach is 94.999, so the 95th frame decides; the small subtraction keeps a
    // rounding error in the product from asking for the 96th.
    const double reach = gTel.frames * q - 0.001;
    int64_t running = 0;
    for (int32_t b = 0; b < kFrameBuckets; b++) {
        running += gTel.buckets[size_t(b)];
        if (double(running) >= reach) return b / 10.0;
    }
    return (kFrameBuckets - 1) / 10.0;
}

// Clears what the previous race counted, but leaves loadStart alone: loading is marked before the
// race begins, and the first frame still needs it. The counter raised here is the race number that
// both packets show.
void BeginRace(const tTelemetryRace& race) {
    gTel.inRace = true;
    gTel.race = race;
    gTel.races++;
    gTel.raceCalls = 0;
    gTel.previousPaused = false;
    gTel.held = {};
    std::fill(gTel.buckets.begin(), gTel.buckets.end(), 0);
    gTel.frames = gTel.atCap = 0;
    gTel.longest = 0;
    std::fill(std::begin(gTel.hitches), std::end(gTel.hitches), 0);
    gTel.loadSecs = 0;
    std::vector<std::string> body = RaceKeys(race, gTel.races);
    body.push_back("input=" + race.input);
    body.push_back(std::string("joystick_found=") + (race.joystickFound ? "1" : "0"));
    WritePacket("race_start", body);
}

std::string RacerText(const tTelemetryRacer& r) {
    std::string v = Format("%s place=%d", {r.driver, r.place});
    // The time is given for a finisher only, as in "place=2 time=83.250"; others have just a place
    // and how they ended.
    if (r.finished) v += Format(" time=%.3f", {r.time});
    return v + " ended=" + r.ended;
}

std::vector<std::string> RaceEndBody(const tTelemetryRaceEnd& e) {
    // Must come before the frame values are used, because it also counts the frame still held
    // back.
    const tFrameSummary f = TelemetryFrameSummary();
    std::vector<std::string> b = RaceKeys(gTel.race, gTel.races);
    b.push_back("ended=" + e.ended);
    b.push_back("on_lap=" + std::to_string(e.onLap));
    b.push_back("place=" + std::to_string(e.place));
    if (e.finished) b.push_back(Format("time=%.3f", {e.time}));
    b.push_back(Format("best_lap=%.3f", {e.bestLap}));
    b.push_back("ranked=" + std::to_string(e.ranked));
    if (!e.verdict.empty()) b.push_back("verdict=" + e.verdict);
    b.push_back("special=" + e.special);
    b.push_back("special_uses=" + std::to_string(e.specialUses));
    b.push_back("stuck_uses=" + std::to_string(e.stuckUses));
    b.push_back(Format("load_secs=%.1f", {gTel.loadSecs}));
    b.push_back("renderer=" + e.renderer);
    b.push_back("frames=" + std::to_string(f.frames));
    b.push_back(Format("frame_ms_p50=%.1f", {f.p50}));
    b.push_back(Format("frame_ms_p95=%.1f", {f.p95}));
    b.push_back(Format("frame_ms_p99=%.1f", {f.p99}));
    b.push_back(Format("frame_ms_max=%.1f", {f.longest}));
    b.push_back("hitch_50=" + std::to_string(f.hitches[0]));
    b.push_back("hitch_100=" + std::to_string(f.hitches[1]));
    b.push_back("hitch_250=" + std::to_string(f.hitches[2]));
    // The share of frames at the frame rate cap has a meaning only when a cap is set; a race
    // without counted frames gives 0 instead of dividing by it.
    if (e.fpsCap > 0) b.push_back(Format("at_cap=%.2f", {f.frames ? double(f.atCap) / f.frames : 0.0}));
    b.push_back("quality=" + e.quality);
    b.push_back("quality_set=" + e.qualitySet);
    b.push_back("fps_cap=" + std::to_string(e.fpsCap));
    b.push_back(std::string("vsync=") + (e.vsync ? "1" : "0"));
    for (size_t i = 0; i < e.racers.size(); i++) b.push_back("racer" + std::to_string(i) + "=" + RacerText(e.racers[i]));
    return b;
}

// The replay goes beside the packet that is about to be written, under the same number.
void CopyReplay(const std::string& source) {
    // A replay is copied only if the player allowed replays, recording is on and web.ini exists.
    if (source.empty() || !QuorvexConfig.telemetryReplays || !QuorvexConfig.recordingOn || !ReadWebIni().present)
        return;
    const int64_t size = FileSize(source);
    if (size > kLargestOutboxReplay) {
        Warn(Format("telemetry: %s is %d bytes, more than a replay can be", {source, int64_t(size)}));
        return;
    }
    // The coming packet's number is packets + 1, so this has to run before WritePacket raises the
    // counter. If the packet will be TELEM\00000007.TXT, the replay becomes TELEM\00000007.PLY.
    std::string target = SaveDir() + TelemetryPacketName(gTel.packets + 1);
    target = target.substr(0, target.size() - 4) + ".PLY";
    if (!CopyFile(source, target)) Warn("telemetry: could not copy " + source + " to " + target);
}

void EndRace(const tTelemetryRaceEnd& e) {
    // A second end for the same race is ignored, so a race gives one race_end packet at most.
    if (!gTel.inRace) return;
    // Copied first, so that the replay is already in place when the notice for the packet goes
    // out.
    CopyReplay(e.replayFile);
    WritePacket("race_end", RaceEndBody(e));
    gTel.inRace = false;
}

void WriteDeleteRequest(const std::string& id) {
    if (!ForceFolder(SaveDir() + kDeleteFolder)) {
        Warn(std::string("telemetry: could not make ") + kDeleteFolder + ": " + ErrorReason());
        return;
    }
    // The head is built by hand because the packet names the id to be deleted, not the current
    // install id, and because WritePacket would drop it once telemetry is off. The file is named
    // after the id, so its answer can be found as the same name with .OK.
    std::vector<std::string> lines = {
        std::string("format=") + kTelemetryFormat, "kind=delete_request", "install=" + id,
        "session=" + NewTelemetryId(), "packet=1", std::string("version=") + kTelemetryVersion, "secs_since_start=0",
    };
    WriteFileAndNotify(kDeleteFolder, id + ".TXT", lines);
}

}  // namespace

// Exact length and alphabet are both required, so an empty id fails. PendingIds and the consent
// code use this check before an id becomes part of a file name.
bool IsTelemetryId(const std::string& id) {
    return id.size() == size_t(kIdLength) && id.find_first_not_of(kIdAlphabet) == std::string::npos;
}

std::string NewTelemetryId() { return TimeSeededId(); }

// Reads the file anew at each call, from the current directory. A missing file gives present =
// false and the defaults, and an ask_percent that is no number from 0 to 100 leaves the default in
// place.
tWebIni ReadWebIni() {
    tWebIni w;
    if (!FileExists("web.ini")) return w;
    w.present = true;
    const tIniKeyMap keys = tINIReader::LoadKeyMap("web.ini");
    int64_t percent = 0;
    if (auto it = keys.find("ask_percent"); it != keys.end() && TryStrToInt64(Trim(it->second), percent) &&
                                            percent >= 0 && percent <= 100)
        w.askPercent = static_cast<int32_t>(percent);
    if (auto it = keys.find("dev"); it != keys.end()) w.dev = Trim(it->second) == "1";
    return w;
}

// Tells whether the consent question should be put to the player. askConsent forces it; otherwise
// a missing web.ini means no.
bool ConsentAnswer() {
    if (QuorvexConfig.askConsent) return true;
    const tWebIni web = ReadWebIni();
    if (!web.present) return false;
    if (QuorvexConfig.consent.empty()) {
        // The draw is made once and saved, so later starts keep its outcome. With an ask_percent
        // of 25, draws of 0 to 24 ask and the others do not.
        QuorvexConfig.consent = RandomInt(100) < web.askPercent ? "ask" : "default-no";
        QuorvexConfig.consentVersion = 1;
        SaveSettings({"consent", "consent-version"}, {QuorvexConfig.consent, "1"});
    }
    // "ask" stays in force until the player answers. A yes saved with version 0 or less is asked
    // again; "default-no" and "user-no" are not.
    return QuorvexConfig.consent == "ask" || (QuorvexConfig.consent == "user-yes" && QuorvexConfig.consentVersion <= 0);
}

void SetTelemetryConsent(bool yes, bool deferWithdrawal) {
    if (yes) {
        QuorvexConfig.telemetryOn = true;
        QuorvexConfig.telemetryReplays = false;
        // A yes that follows a deferred no in the same run takes the withdrawal back: the install
        // id and the open run go on. In other cases a new id is made and the run id cleared, so
        // that a new session can start under it.
        const bool keepId = gTel.withdrawalPending && IsTelemetryId(QuorvexConfig.install);
        if (keepId) {
            gTel.withdrawalPending = false;
        } else {
            QuorvexConfig.install = NewTelemetryId();
            gTel.runId.clear();
        }
        std::vector<std::string> ids = PendingIds();
        // An id that is in use again must leave the delete list, or the next poll would ask for
        // its data to be deleted.
        ids.erase(std::remove(ids.begin(), ids.end(), QuorvexConfig.install), ids.end());
        QuorvexConfig.deleteRequests.clear();
        for (const std::string& id : ids) QuorvexConfig.deleteRequests += (QuorvexConfig.deleteRequests.empty() ? "" : ",") + id;
        QuorvexConfig.consent = "user-yes";
        QuorvexConfig.consentVersion = 1;
        SaveSettings({"telemetry", "install", "consent", "consent-version", "delete-requests"},
                     {"1", QuorvexConfig.install, "user-yes", "1", QuorvexConfig.deleteRequests});
        // Before the menu has given the machine rows (the consent page comes before the title),
        // the menu's first frame starts the recording.
        if (!gMachineRows.empty()) StartRecording();
        return;
    }
    const bool wasOn = QuorvexConfig.telemetryOn;
    // Kept for the delete request, together with whether telemetry was on.
    const std::string oldId = QuorvexConfig.install;
    QuorvexConfig.telemetryOn = false;
    QuorvexConfig.telemetryReplays = false;
    QuorvexConfig.consent = "user-no";
    QuorvexConfig.consentVersion = 1;
    // The install id is saved as empty at once, even when the withdrawal is deferred, so a program
    // that stops in between does not start again with the old id.
    SaveSettings({"telemetry", "install", "consent", "consent-version"}, {"0", "", "user-no", "1"});
    EmptyOutbox("*.*");
    if (wasOn && IsTelemetryId(oldId)) {
        std::vector<std::string> ids = PendingIds();
        if (std::find(ids.begin(), ids.end(), oldId) == ids.end()) ids.push_back(oldId);
        SetPendingIds(ids);
    }
    // With a deferral the id and the run stay in memory, so that a yes can still restore them.
    // Nothing is recorded meanwhile, because telemetryOn is already false.
    if (deferWithdrawal) {
        gTel.withdrawalPending = true;
        return;
    }
    ApplyPendingWithdrawal();
}

void ApplyPendingWithdrawal() {
    gTel.withdrawalPending = false;
    // A yes given since then has cancelled the withdrawal, and the id in use must stay.
    if (QuorvexConfig.telemetryOn) return;
    QuorvexConfig.install.clear();
    gTel.runId.clear();
    ProcessDeleteRequests();
}

// The setting holds 0 for off, 1 for packets and 2 for packets with replays. Going back to 1 also
// removes the replays still waiting in the outbox, but not the text packets.
void SetTelemetryLevel(bool replays) {
    if (!QuorvexConfig.telemetryOn) return;
    QuorvexConfig.telemetryReplays = replays;
    SaveSettings({"telemetry"}, {replays ? "2" : "1"});
    if (!replays) EmptyOutbox("*.PLY");
}

void TelemetryStartSession(const tTelemetryRows& machine) {
    // Checked before the rows are stored, so gMachineRows stays as it was when telemetry is off;
    // SetTelemetryConsent looks at those rows to decide whether it can start a session itself.
    if (!QuorvexConfig.telemetryOn || !gTel.runId.empty()) return;
    gMachineRows = machine;
    StartRecording();
}

bool TelemetryRecording() { return !gTel.runId.empty(); }

void TelemetryChampionshipStart(const std::string& car, bool hard) {
    WritePacket("championship_start", {"car=" + car, std::string("hard=") + (hard ? "1" : "0")});
}

void TelemetryMarkLoadStart() { gTel.loadStart = GetSec(); }

void TelemetryOwnRaceStart(const tTelemetryRace& race) { BeginRace(race); }

void TelemetryNetRaceStart(const tTelemetryRace& race) {
    // An end that was stored but not yet written belongs to the previous race and would otherwise
    // be written under this one's keys.
    gTel.netEndPending = false;
    BeginRace(race);
}

void TelemetryNoteFrame(double ms, bool atCap, bool paused) {
    if (!gTel.inRace) return;
    // The loading time runs from TelemetryMarkLoadStart to the first frame call of the race.
    if (gTel.raceCalls == 0) gTel.loadSecs = gTel.loadStart >= 0 ? GetSec() - gTel.loadStart : 0;
    gTel.raceCalls++;
    if (gTel.raceCalls <= kIgnoredFrames) return;
    if (paused) {
        // A pause spoils the frames on both sides of it. For frames A, B, a pause, then C and D: A
        // is counted when B arrives, B is thrown away here, C is dropped by the next test, and D
        // is held.
        gTel.held = {};
        gTel.previousPaused = true;
        return;
    }
    if (gTel.previousPaused) {
        gTel.previousPaused = false;
        return;
    }
    if (gTel.held.held) CountFrameMs(gTel.held.ms, gTel.held.atCap);
    gTel.held = {true, ms, atCap};
}

tFrameSummary TelemetryFrameSummary() {
    // The last frame has no follower to release it, so it is counted here. It is cleared
    // afterwards, so a second call gives the same figures.
    if (gTel.held.held) {
        CountFrameMs(gTel.held.ms, gTel.held.atCap);
        gTel.held = {};
    }
    tFrameSummary s;
    s.frames = gTel.frames;
    s.atCap = gTel.atCap;
    s.p50 = Percentile(0.5);
    s.p95 = Percentile(0.95);
    s.p99 = Percentile(0.99);
    s.longest = gTel.longest;
    std::copy(std::begin(gTel.hitches), std::end(gTel.hitches), s.hitches);
    return s;
}

void TelemetryOwnRaceEnd(const tTelemetryRaceEnd& end) { EndRace(end); }

// Stores the end without writing it, because the final list of racers comes later. The race stays
// open until then, and frames noted in between still count.
void TelemetryNetRaceEnd(const tTelemetryRaceEnd& end) {
    if (!gTel.inRace) return;
    gTel.netEnd = end;
    gTel.netEndPending = true;
}

void TelemetryNetRaceWrite(const std::vector<tTelemetryRacer>& racers) {
    if (!gTel.netEndPending) return;
    // Cleared before writing, so a repeated call writes nothing.
    gTel.netEndPending = false;
    gTel.netEnd.racers = racers;
    EndRace(gTel.netEnd);
}

// Uses the same single stored end as a network race; here the verdict is the part that comes
// later, so one of the two may be waiting at a time.
void TelemetryChampRaceEnd(const tTelemetryRaceEnd& end) { TelemetryNetRaceEnd(end); }

void TelemetryChampRaceWrite(const std::string& verdict) {
    if (!gTel.netEndPending) return;
    gTel.netEndPending = false;
    gTel.netEnd.verdict = verdict;
    EndRace(gTel.netEnd);
}

void TelemetryBenchmark(int32_t score, double carsPerSecond) {
    WritePacket("benchmark", {"score=" + std::to_string(score), Format("cars_per_sec=%.0f", {carsPerSecond})});
}

// May be called as often as wanted: the work is done at most once in two seconds of the caller's
// clock.
void PollTelemetryDeletes(double now) {
    if (now < gTel.nextDeletePoll) return;
    gTel.nextDeletePoll = now + kDeletePollSeconds;
    ProcessDeleteRequests();
}

void ProcessDeleteRequests() {
    std::vector<std::string> ids = PendingIds();
    bool changed = false;
    for (size_t i = 0; i < ids.size();) {
        const std::string& id = ids[i];
        // A deferred withdrawal can still be taken back, so its id is passed over until
        // ApplyPendingWithdrawal has run.
        if (gTel.withdrawalPending && id == QuorvexConfig.install) {
            i++;
            continue;
        }
        const std::string base = Folder(kDeleteFolder) + id;
        // A file named after the id with .OK is the answer to the request. Both files go, and the
        // shortened list is saved at once so that the id is not requested again after a restart.
        if (FileExists(base + ".OK")) {
            EraseIfPresent(base + ".OK");
            EraseIfPresent(base + ".TXT");
            // The next id moves into this position, so i stays as it is. The reference id points
            // into the vector and must not be used after this line.
            ids.erase(ids.begin() + std::ptrdiff_t(i));
            SetPendingIds(ids);
            changed = true;
            continue;
        }
        if (std::find(gTel.requestedThisRun.begin(), gTel.requestedThisRun.end(), id) == gTel.requestedThisRun.end()) {
            // Noted before the write, so a request that fails is not tried again in this run; the
            // id stays in the settings and has its turn at the next start.
            gTel.requestedThisRun.push_back(id);
            WriteDeleteRequest(id);
        }
        i++;
    }
    // A list that held ids of another form is written back without them.
    if (!changed) {
        std::string clean;
        for (const std::string& id : ids) clean += (clean.empty() ? "" : ",") + id;
        if (clean != QuorvexConfig.deleteRequests) SetPendingIds(ids);
    }
}

// Puts the common head before the body. It shows the number of the packet to come, so it must be
// called before the counter is raised; the seconds are held at 0 or more.
std::vector<std::string> TelemetryPacketLines(const std::string& kind, const std::vector<std::string>& body) {
    std::vector<std::string> lines = {
        std::string("format=") + kTelemetryFormat,
        "kind=" + kind,
        "install=" + QuorvexConfig.install,
        "session=" + gTel.runId,
        "packet=" + std::to_string(gTel.packets + 1),
        std::string("version=") + kTelemetryVersion,
        "secs_since_start=" + std::to_string(static_cast<int64_t>(std::max(0.0, GetSec() - gTel.start))),
    };
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
}

std::string TelemetryPacketName(int32_t n) {
    std::string digits = std::to_string(n);
    // Number 42 becomes 00000042. A number longer than eight digits would be kept whole.
    if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
    return std::string(kOutbox) + "\\" + digits + ".TXT";
}

void BroadcastNotice(const std::string& tag, const std::string& name) {
    if (!ReadWebIni().present) return;
    SendNotice(tag, name);
}

// Marks the link as tried, so a null link silences the notices instead of making SendNotice open
// one of its own.
void SetTelemetryNoticeLink(std::unique_ptr<tNetLink> link) {
    gTel.noticeLink = std::move(link);
    gTel.noticeLinkTried = true;
}

void ResetTelemetry() {
    gTel.noticeLink.reset();
    gTel = tTelemetryState{};
    // The rows live outside gTel and need their own clearing; the choices in QuorvexConfig are not
    // touched.
    gMachineRows.clear();
}

int32_t TelemetryPackets() { return gTel.packets; }
int32_t TelemetryNotices() { return gTel.notices; }
