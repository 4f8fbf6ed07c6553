/*
 * Keeps the best race and lap times in tables in memory and mirrors them in one binary file that
 * ends in a salted digest. Loading parses the saved file, or a seed when there is none, then
 * refiles certain known tables and folds those that are alike. Submit takes in a new time: it
 * ranks the cell, lets the caller keep a replay, inserts, saves, and then deletes pushed-out
 * replays that no table names any more. Groups and Rows read the race lists across versions.
 * Ranking and inserting rely on both lists of a table being best first.
 */
#include "game/race/qvhiscores.h"

#include <algorithm>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/vemd5.h"
#include "engine/core/vesavefile.h"
#include "engine/core/vestream.h"

// The salt goes into the digest of each score file, so a file written under another salt does not
// check out; a change of length stops the build here.
static_assert(std::char_traits<char>::length(kDefaultScoreSalt) == 44);

namespace {

constexpr char kTag[] = "QHSC";
constexpr int32_t kVersion = 1;
// Tag 4, version 2, table count 2, cell size 2, table head size 2, and 4 zero bytes.
constexpr int32_t kHeadBytes = 16;
constexpr int32_t kDigestBytes = 16;

// A text cut to its field and zero-padded.
void PutText(uint8_t* p, const std::string& text, size_t field) {
    // A text that fills its field has no closing zero; GetText stops at the field's end, so it
    // still comes back whole.
    std::memset(p, 0, field);
    std::memcpy(p, text.data(), std::min(text.size(), field));
}

// A field read up to its first zero or its end.
std::string GetText(const uint8_t* p, size_t field) {
    size_t n = 0;
    while (n < field && p[n] != 0) n++;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// These offsets are the file format, and GetCell must match them. The lap times have the 32 bytes
// from 20 to 52, room for eight, and the driver's name the 12 up to 64. Byte 17 stays zero from
// the memset.
void PutCell(uint8_t* p, const tHsRecord& c) {
    std::memset(p, 0, kHsCellBytes);
    StoreLE32(p, c.raceMs);
    StoreLE32(p + 4, c.bestLapMs);
    StoreLE32(p + 8, c.stamp);
    p[12] = c.lapsTimed;
    p[13] = c.bestLap;
    p[14] = c.place;
    p[15] = c.rivals;
    p[16] = c.skillPercent;
    StoreLE16(p + 18, c.trackMinor);
    for (int32_t i = 0; i < kHsLapTimes; i++) StoreLE32(p + 20 + 4 * i, c.laps[i]);
    PutText(p + 52, c.driver, kHsNameBytes);
    PutText(p + 64, c.car, 12);
    PutText(p + 76, c.version, 8);
    PutText(p + 84, c.fingerprint, 8);
    PutText(p + 92, c.replay, kHsReplayBytes);
}

tHsRecord GetCell(const uint8_t* p) {
    tHsRecord c;
    c.raceMs = LoadLE32(p);
    c.bestLapMs = LoadLE32(p + 4);
    c.stamp = LoadLE32(p + 8);
    c.lapsTimed = p[12];
    c.bestLap = p[13];
    c.place = p[14];
    c.rivals = p[15];
    c.skillPercent = p[16];
    c.trackMinor = LoadLE16(p + 18);
    for (int32_t i = 0; i < kHsLapTimes; i++) c.laps[i] = LoadLE32(p + 20 + 4 * i);
    c.driver = GetText(p + 52, kHsNameBytes);
    c.car = GetText(p + 64, 12);
    c.version = GetText(p + 76, 8);
    c.fingerprint = GetText(p + 84, 8);
    c.replay = GetText(p + 92, kHsReplayBytes);
    return c;
}

// The salt goes in before the bytes. Body and Parse must pass the same range, the whole file but
// its last 16 bytes.
tMD5Digest Digest(const std::string& salt, const uint8_t* data, size_t count) {
    tMD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, salt.data(), int64_t(salt.size()));
    MD5Update(ctx, data, int64_t(count));
    tMD5Digest d;
    MD5Final(ctx, d);
    return d;
}

// 1 + the cells whose time is at most t, 0 beyond ten.
int32_t RankIn(const tHsRecords& cells, uint32_t t, bool lap) {
    // Equal times count as better, so a new time goes below those it ties with: 61000 against
    // 60000, 61000 and 62000 gets rank 3.
    int32_t n = 0;
    for (const tHsRecord& c : cells) n += (lap ? c.bestLapMs : c.raceMs) <= t ? 1 : 0;
    return n + 1 > kHsCells ? 0 : n + 1;
}

bool SameTable(const tHsTable& a, const tHsTable& b) {
    return a.track == b.track && a.versionText == b.versionText && a.trackMajor == b.trackMajor &&
           a.gameMajor == b.gameMajor && a.laps == b.laps;
}

// Two best-first lists merged by time, equal times by the smaller stamp, then the first list's.
tHsRecords Merge(const tHsRecords& a, const tHsRecords& b, bool lap) {
    tHsRecords out;
    size_t i = 0, j = 0;
    auto time = [lap](const tHsRecord& c) { return lap ? c.bestLapMs : c.raceMs; };
    while ((i < a.size() || j < b.size()) && out.size() < size_t(kHsCells)) {
        // When b is used up, the loop's condition means a still has a cell. With equal times of
        // 60000, a cell stamped 3 in b goes before one stamped 5 in a.
        bool takeA = j >= b.size() ||
                     (i < a.size() && (time(a[i]) < time(b[j]) || (time(a[i]) == time(b[j]) && a[i].stamp <= b[j].stamp)));
        out.push_back(takeA ? a[i++] : b[j++]);
    }
    return out;
}

tSaveFile* KindFor(const std::string& path) {
    tSaveFiles& set = SaveFiles();
    tSaveFile* kind = nullptr;
    // An entry already made for this path is used again, so a second tHiScores on the same folder
    // does not register the file twice.
    for (const std::unique_ptr<tSaveFile>& f : set.files)
        if (f->label == "hiscores" && f->path == path) kind = f.get();
    if (!kind) kind = &set.AddBinary("hiscores", path, kVersion);
    kind->formatGuess = HiScoresFormatGuess;
    return kind;
}

bool IsDigits(const std::string& s, size_t from, size_t count) {
    if (s.size() < from + count) return false;
    for (size_t i = from; i < from + count; i++)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

// Digits before the first dot make the major, those up to the second dot the minor, and other
// characters are skipped: "v1.24b.3" gives 1 and 24.
void GameVersionNumbers(const std::string& version, int32_t& major, int32_t& minor) {
    major = minor = 0;
    int32_t part = 0;
    for (char c : version) {
        if (c == '.') {
            if (++part >= 2) break;
            continue;
        }
        if (c < '0' || c > '9') continue;
        int32_t& v = part == 0 ? major : minor;
        // Below 100000000 one more digit still fits in 32 bits, so a number stops growing at nine
        // digits.
        if (v < 100000000) v = v * 10 + (c - '0');
    }
}

bool IsKeptReplayName(const std::string& path) {
    const std::string head = "scores\\";
    // Exactly 26 characters: the folder, six digits, a backslash, eight digits and ".ply".
    // DeleteIfUnused goes by this, so loosening it widens what may be deleted.
    return path.size() == head.size() + 6 + 1 + 8 + 4 && path.compare(0, head.size(), head) == 0 &&
           IsDigits(path, 7, 6) && path[13] == '\\' && IsDigits(path, 14, 8) && path.compare(22, 4, ".ply") == 0;
}

int32_t HiScoresFormatGuess(const std::string& contents) {
    if (contents.size() >= 6 && contents.compare(0, 4, kTag) == 0 &&
        LoadLE16(reinterpret_cast<const uint8_t*>(contents.data()) + 4) == kVersion)
        return kVersion;
    return -1;
}

tHiScores::tHiScores(const std::string& saveFolder, const std::string& seedPath, const std::string& salt)
    : saveFolder_(saveFolder), path_(saveFolder + "scores\\hiscores.dat"), salt_(salt) {
    kind_ = KindFor(path_);
    std::string body;
    uint8_t status = SaveFiles().LoadText(*kind_, body);
    std::string reason;
    if (status == slLoaded) {
        if (!Parse(tBytes(body.begin(), body.end()), reason)) kind_->PutAsideIfBad(reason);
    } else if (status == slNoFile && !seedPath.empty() && FileExists(seedPath)) {
        // The seed is read only when there is no score file, and its tables reach the disk with
        // the first Save. A bad seed leaves the tables empty.
        std::string seed = ReadWholeFile(seedPath);
        if (!Parse(tBytes(seed.begin(), seed.end()), reason)) Warn(Format("hiscores: %s %s; ignored", {seedPath, reason}));
    }
    // This must come before Fold: it clears version texts, which can make two tables the same.
    FixMajorOne();
    Fold();
}

bool tHiScores::Parse(const tBytes& bytes, std::string& reason) {
    tables.clear();
    // A failure leaves no tables at all, not the ones read so far.
    auto fail = [&](const std::string& why) {
        tables.clear();
        reason = why;
        return false;
    };
    // The head and the digest take 16 bytes each, so with 32 the subtraction for end cannot go
    // below zero.
    if (bytes.size() < 32) return fail("is too short");
    const uint8_t* b = bytes.data();
    if (std::memcmp(b, kTag, 4) != 0 || LoadLE16(b + 4) != kVersion || LoadLE16(b + 8) != kHsCellBytes ||
        LoadLE16(b + 10) != kHsHeadBytes)
        return fail(Format("is not a version %d score file", {kVersion}));
    size_t end = bytes.size() - kDigestBytes;
    tMD5Digest d = Digest(salt_, b, end);
    if (std::memcmp(d.data(), b + end, kDigestBytes) != 0) return fail("does not check out");
    size_t at = kHeadBytes;
    for (uint32_t t = 0, n = LoadLE16(b + 6); t < n; t++) {
        if (end - at < size_t(kHsHeadBytes)) return fail("is cut short");
        const uint8_t* h = b + at;
        tHsTable table;
        table.track = GetText(h, kHsTrackBytes);
        table.versionText = GetText(h + 16, 8);
        table.gameMajor = h[24];
        table.gameMinor = h[25];
        table.laps = h[26];
        table.trackMajor = h[29];
        size_t race = h[27], lap = h[28];
        at += kHsHeadBytes;
        // Both counts are checked before a cell is read. This keeps at from passing end, so end -
        // at cannot wrap round.
        if (race > size_t(kHsCells) || lap > size_t(kHsCells) || end - at < (race + lap) * kHsCellBytes)
            return fail("has a table it cannot read");
        for (size_t i = 0; i < race + lap; i++, at += kHsCellBytes) (i < race ? table.race : table.lap).push_back(GetCell(b + at));
        tables.push_back(std::move(table));
    }
    if (at != end) return fail("has bytes past its tables");
    return true;
}

tBytes tHiScores::Body() const {
    size_t size = kHeadBytes + kDigestBytes;
    for (const tHsTable& t : tables) size += kHsHeadBytes + kHsCellBytes * (t.race.size() + t.lap.size());
    tBytes out(size, 0);
    uint8_t* b = out.data();
    std::memcpy(b, kTag, 4);
    StoreLE16(b + 4, kVersion);
    StoreLE16(b + 6, uint32_t(tables.size()));
    StoreLE16(b + 8, kHsCellBytes);
    StoreLE16(b + 10, kHsHeadBytes);
    size_t at = kHeadBytes;
    for (const tHsTable& t : tables) {
        uint8_t* h = b + at;
        PutText(h, t.track, kHsTrackBytes);
        PutText(h + 16, t.versionText, 8);
        h[24] = t.gameMajor;
        h[25] = t.gameMinor;
        h[26] = t.laps;
        h[27] = uint8_t(std::min(t.race.size(), size_t(kHsCells)));
        h[28] = uint8_t(std::min(t.lap.size(), size_t(kHsCells)));
        h[29] = t.trackMajor;
        at += kHsHeadBytes;
        for (size_t i = 0; i < h[27]; i++, at += kHsCellBytes) PutCell(b + at, t.race[i]);
        for (size_t i = 0; i < h[28]; i++, at += kHsCellBytes) PutCell(b + at, t.lap[i]);
    }
    // The size was reckoned from the full lists, while at most kHsCells of each are written. So
    // this keeps or shrinks the buffer, and b stays valid for the digest.
    out.resize(at + kDigestBytes);
    tMD5Digest d = Digest(salt_, b, at);
    std::memcpy(out.data() + at, d.data(), kDigestBytes);
    return out;
}

// A file marked slNewer is left alone: Save refuses, and Submit gives rank 0 for both lists.
bool tHiScores::IsReadOnly() const { return !kind_ || kind_->loadState == slNewer; }

bool tHiScores::Save() {
    if (IsReadOnly()) return false;
    tBytes body = Body();
    std::string text(body.begin(), body.end());
    std::string folder = saveFolder_ + "scores";
    EnsureFolder(folder);
    if (SaveFiles().Save(*kind_, text)) return true;
    if (kind_->handsOff) return false;
    ClearFolderList();
    EnsureFolder(folder);
    return SaveFiles().Save(*kind_, text);
}

int32_t tHiScores::FindTable(const tHsKey& key) const {
    for (size_t i = 0; i < tables.size(); i++) {
        const tHsTable& t = tables[i];
        // The track is cut as the file cuts it, or a long name would not match. Tables that still
        // carry a version text are passed over, so they take no new times.
        if (t.track == key.track.substr(0, kHsTrackBytes) && t.versionText.empty() && t.trackMajor == key.trackMajor &&
            t.gameMajor == key.gameMajor && t.laps == key.laps)
            return int32_t(i);
    }
    return -1;
}

int32_t tHiScores::TableFor(const tHsKey& key) {
    int32_t i = FindTable(key);
    if (i >= 0) return i;
    tHsTable t;
    t.track = key.track.substr(0, kHsTrackBytes);
    t.trackMajor = uint8_t(key.trackMajor);
    t.gameMajor = uint8_t(key.gameMajor);
    t.gameMinor = uint8_t(key.gameMinor);
    t.laps = uint8_t(key.laps);
    // This may move the tables, so references into them from before the call are no longer good.
    tables.push_back(t);
    return int32_t(tables.size()) - 1;
}

int32_t tHiScores::RaceRank(const tHsKey& key, const tHsRecord& cell) const {
    int32_t i = FindTable(key);
    return i < 0 ? 1 : RankIn(tables[size_t(i)].race, cell.raceMs, false);
}

int32_t tHiScores::LapRank(const tHsKey& key, const tHsRecord& cell) const {
    int32_t i = FindTable(key);
    return i < 0 ? 1 : RankIn(tables[size_t(i)].lap, cell.bestLapMs, true);
}

tHsResult tHiScores::Submit(const tHsKey& key, const tHsRecord& cell, const tHsKeep& keep) {
    tHsResult r;
    r.raceRank = RaceRank(key, cell);
    r.lapRank = LapRank(key, cell);
    if (IsReadOnly()) r.raceRank = r.lapRank = 0;
    // A time that makes neither list ends here, before a replay is kept or the file written.
    if (r.raceRank == 0 && r.lapRank == 0) return r;
    if (keep) {
        std::string folder = saveFolder_ + "scores";
        EnsureFolder(folder);
        r.replay = keep(folder);
    }
    tHsRecord entry = cell;
    entry.replay = r.replay;
    // Cells name replays relative to the save folder, and DeleteIfUnused puts the folder back in
    // front. The result keeps the path as keep gave it.
    if (!saveFolder_.empty() && entry.replay.compare(0, saveFolder_.size(), saveFolder_) == 0)
        entry.replay = entry.replay.substr(saveFolder_.size());
    entry.replay = entry.replay.substr(0, kHsReplayBytes);
    tHsTable& t = tables[size_t(TableFor(key))];
    tStrings candidates;
    auto insert = [&](tHsRecords& list, int32_t rank) {
        if (rank <= 0) return;
        list.insert(list.begin() + std::min<ptrdiff_t>(rank - 1, ptrdiff_t(list.size())), entry);
        while (list.size() > size_t(kHsCells)) {
            // The same replay may still stand in the other list or another table, so it is only a
            // candidate here.
            if (!list.back().replay.empty()) candidates.push_back(list.back().replay);
            list.pop_back();
        }
    };
    insert(t.race, r.raceRank);
    insert(t.lap, r.lapRank);
    // Replays are deleted only after a file that no longer names them is written, for after a
    // failed write the old one may still need them. The new cell stays in memory and goes out with
    // the next Save that works.
    if (!Save()) {
        Warn(Format("hiscores: %s could not be written", {path_}));
        r.saved = false;
        return r;
    }
    r.saved = true;
    for (const std::string& c : candidates) DeleteIfUnused(c);
    return r;
}

void tHiScores::DeleteIfUnused(const std::string& replay) {
    if (HasReplay(replay) || !IsKeptReplayName(replay)) return;
    std::string full = saveFolder_ + replay;
    if (!FileExists(full)) return;
    if (EraseIfPresent(full)) InfoF("hiscores: %s is in no table now, deleted", {full});
}

bool tHiScores::HasReplay(const std::string& path) const {
    for (const tHsTable& t : tables)
        for (const tHsRecords* list : {&t.race, &t.lap})
            for (const tHsRecord& c : *list)
                if (c.replay == path) return true;
    return false;
}

std::vector<tHsGroup> tHiScores::Groups() const {
    std::vector<tHsGroup> groups;
    for (size_t i = 0; i < tables.size(); i++) {
        const tHsTable& t = tables[i];
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const tHsGroup& x) { return x.track == t.track && x.laps == t.laps; });
        // The insert may move the groups, so g is taken from its result.
        if (g == groups.end()) g = groups.insert(groups.end(), tHsGroup{t.track, t.laps, {}});
        // An index, not a pointer, so a group is good only until tables are removed or reordered.
        g->tables.push_back(int32_t(i));
    }
    return groups;
}

std::vector<tHsRow> tHiScores::Rows(const tHsGroup& group) const {
    std::vector<tHsRow> rows;
    for (int32_t i : group.tables)
        if (i >= 0 && size_t(i) < tables.size())
            for (const tHsRecord& c : tables[size_t(i)].race) rows.push_back(tHsRow{c, i});
    std::stable_sort(rows.begin(), rows.end(), [](const tHsRow& a, const tHsRow& b) {
        return a.cell.raceMs != b.cell.raceMs ? a.cell.raceMs < b.cell.raceMs : a.cell.stamp < b.cell.stamp;
    });
    if (rows.size() > size_t(kHsCells)) rows.resize(kHsCells);
    return rows;
}

// The stamp and the time together pick out the cell; 0 means that it is not among the group's
// best.
int32_t tHiScores::GroupRank(const std::string& track, int32_t laps, uint32_t stamp, uint32_t ms) const {
    for (const tHsGroup& g : Groups()) {
        if (g.track != track || g.laps != laps) continue;
        std::vector<tHsRow> rows = Rows(g);
        for (size_t i = 0; i < rows.size(); i++)
            if (rows[i].cell.stamp == stamp && rows[i].cell.raceMs == ms) return int32_t(i) + 1;
    }
    return 0;
}

void tHiScores::FixMajorOne() {
    static const char* const kPairs[][2] = {
        {"track11", "56280378"}, {"track11", "1e65e86e"}, {"track12", "7a70d05a"}, {"track12", "a0d63511"}};
    for (tHsTable& t : tables) {
        if (t.trackMajor != 0) continue;
        for (const auto& p : kPairs)
            if (t.track == p[0] && t.versionText == p[1]) {
                InfoF("hiscores: %s %s is the track's major 1", {t.track, t.versionText});
                // With the text cleared, FindTable can match this table, and Fold can join it to
                // one already filed under major 1.
                t.versionText.clear();
                t.trackMajor = 1;
                break;
            }
    }
}

void tHiScores::Fold() {
    for (size_t i = 0; i < tables.size(); i++)
        for (size_t j = i + 1; j < tables.size();) {
            if (!SameTable(tables[i], tables[j])) {
                j++;
                continue;
            }
            tHsTable& a = tables[i];
            const tHsTable& b = tables[j];
            a.race = Merge(a.race, b.race, false);
            a.lap = Merge(a.lap, b.lap, true);
            a.gameMinor = std::max(a.gameMinor, b.gameMinor);
            InfoF("hiscores: %s %d.%d folded into one table", {a.track, int32_t(a.gameMajor), int32_t(a.gameMinor)});
            // j stays where it is, for the next table has moved into its place; b no longer refers
            // to the folded table after this.
            tables.erase(tables.begin() + ptrdiff_t(j));
        }
}
