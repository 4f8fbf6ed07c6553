// The save-file set: headers, upgrades, putting aside, newer files and held-back writes.
#include "engine/core/vesavefile.h"

#include <map>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "platform/pc/dos.h"
#include "engine/core/vestream.h"

namespace {

// The one set behind SaveFiles(), which dereferences it without a check. It exists from
// InitSaveFile to DoneSaveFile.
std::unique_ptr<tSaveFiles> gSaveFiles;
// Folders that EnsureFolder has already dealt with, stored without a trailing backslash, so that
// repeated saves need not go to the disk for them.
tStrings gFoldersMade;

// Four bytes without a closing zero, so its length has to be given wherever it is used.
const char kBinaryTag[4] = {'V', 'S', 'V', 0x1A};

// Decides what Load does next: none lets formatGuess look at the contents, ours is checked by
// version, and foreign is put aside.
enum class tHeaderKind { none, ours, foreign };

struct tHeader {
    tHeaderKind kind = tHeaderKind::none;
    // Below 0 means the version is unknown, and Load refuses such a file.
    int32_t version = -1;
    std::string body;
};

bool AllDigits(const std::string& s) {
    // Without this an empty word would pass as a number.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "#", the game name, a label, a version of 1 to 9 digits and a game version.
bool WellFormedHeader(const tStrings& words, const std::string& gameName) {
    // At most 9 digits, so the largest version, 999999999, fits an int32_t and std::stol cannot
    // overflow.
    return words.size() == 5 && words[0] == "#" && words[1] == gameName && words[3].size() <= 9 &&
           AllDigits(words[3]);
}

tHeader ReadTextHeader(const std::string& contents, const std::string& gameName, const std::string& label) {
    tHeader h;
    // The whole contents are the body unless a good header is found; only then is the first line
    // cut off.
    h.body = contents;
    size_t lf = contents.find('\n');
    std::string first = contents.substr(0, lf);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    tStrings words = SplitWords(first);
    // Not this game's header at all, so the kind stays none and the file may still be recognised
    // by formatGuess.
    if (words.size() < 3 || words[0] != "#" || words[1] != gameName) return h;
    if (WellFormedHeader(words, gameName)) {
        if (words[2] != label) {
            h.kind = tHeaderKind::foreign;
            return h;
        }
        h.kind = tHeaderKind::ours;
        h.version = static_cast<int32_t>(std::stol(words[3]));
        // A file that is only a header line has an empty body.
        h.body = lf == std::string::npos ? std::string() : contents.substr(lf + 1);
        return h;
    }
    // Our label without a proper version is a damaged header, so it counts as foreign and is not
    // left to a guess. With another word in that place the line may be an older style of header,
    // and the kind stays none.
    if (words[2] == label) h.kind = tHeaderKind::foreign;
    return h;
}

// The layout is the tag, name and label each behind a length byte, a 16-bit little-endian version,
// the game version behind its length byte, and then the body.
tHeader ReadBinaryHeader(const std::string& contents, const std::string& gameName, const std::string& label) {
    tHeader h;
    h.body = contents;
    if (contents.size() < 4 || contents.compare(0, 4, kBinaryTag, 4) != 0) return h;
    size_t pos = 4;
    // Reads one length byte and that many characters, and fails rather than run past the end. The
    // cast keeps lengths above 127 from turning negative.
    auto shortText = [&](std::string& out) {
        if (pos >= contents.size()) return false;
        size_t n = static_cast<uint8_t>(contents[pos++]);
        if (pos + n > contents.size()) return false;
        out = contents.substr(pos, n);
        pos += n;
        return true;
    };
    std::string name, fileLabel, gameVersion;
    // Set in advance: once the tag matches, each early return below means a header that is cut
    // short or belongs elsewhere.
    h.kind = tHeaderKind::foreign;
    if (!shortText(name) || name != gameName) return h;
    if (!shortText(fileLabel) || fileLabel != label) return h;
    if (pos + 2 > contents.size()) return h;
    int32_t version = LoadLE16(reinterpret_cast<const uint8_t*>(contents.data()) + pos);
    pos += 2;
    if (!shortText(gameVersion)) return h;  // read, never compared
    h.kind = tHeaderKind::ours;
    h.version = version;
    h.body = contents.substr(pos);
    return h;
}

// The length has a single byte, so the text must be at most 255 bytes long for ReadBinaryHeader to
// find its end.
std::string ShortText(const std::string& s) { return std::string(1, static_cast<char>(s.size() & 0xFF)) + s; }

// The steps from a start version to the file's version with the fewest steps (then the one
// that jumps furthest, then the first registered); false when none reaches it.
bool PlanUpgrades(const tSaveUpgrades& steps, int32_t fileVersion, int32_t start, std::vector<size_t>& plan) {
    plan.clear();
    // A start equal to the file's version passes and yields an empty plan: nothing to do, and
    // true.
    if (start < 0 || start > fileVersion) return false;
    // Steps must go upwards and not beyond the file's version. This is also what makes the walk at
    // the end finish.
    auto valid = [&](const tSaveUpgrade& u) { return 0 <= u.from && u.from < u.to && u.to <= fileVersion; };
    std::map<int32_t, int32_t> count;   // steps to the file's version; missing = unreachable
    std::map<int32_t, size_t> chosen;  // the step taken from a version
    count[fileVersion] = 0;
    // Works downwards, so the count of each higher version is final when it is used. With steps 1
    // to 2, 2 to 3 and 1 to 3 and file version 3, version 2 needs one step; version 1 is first
    // offered two, then one by the direct step, which wins.
    for (int32_t v = fileVersion - 1; v >= start; v--)
        for (size_t i = 0; i < steps.size(); i++) {
            const tSaveUpgrade& u = steps[i];
            if (!valid(u) || u.from != v || !count.count(u.to)) continue;
            int32_t offer = count[u.to] + 1;
            auto have = count.find(v);
            // Both comparisons are strict, so on a full tie the step registered earlier stays.
            if (have == count.end() || offer < have->second ||
                (offer == have->second && u.to > steps[chosen[v]].to)) {
                count[v] = offer;
                chosen[v] = i;
            }
        }
    for (int32_t v = start; v != fileVersion;) {
        auto c = chosen.find(v);
        // Can only happen at the start version, since a step is chosen only when its target
        // already reaches the file's version.
        if (c == chosen.end()) return false;
        plan.push_back(c->second);
        v = steps[c->second].to;
    }
    return true;
}

// Keeps the body either as text or as lines and converts only when the next step wants the other
// form. A text step that follows a lines step therefore sees every line ended by CR and LF. The
// plan's order must be kept, as each step expects the result of the one before.
void RunUpgrades(const tSaveUpgrades& steps, const std::vector<size_t>& plan, tSaveBody& body) {
    for (size_t i : plan) {
        const tSaveUpgrade& u = steps[i];
        if (u.linesStep) {
            if (!body.asLines) {
                body.lines = SplitSaveLines(body.text);
                body.text.clear();
                body.asLines = true;
            }
            body.lines = u.linesStep(body.lines);
        } else if (u.textStep) {
            if (body.asLines) {
                body.text = JoinSaveLines(body.lines);
                body.lines.clear();
                body.asLines = false;
            }
            body.text = u.textStep(body.text);
        }
    }
}

}  // namespace

// ---- members ----

void tSaveFile::AddUpgrade(int32_t from, int32_t to, tSaveLinesStep linesStep) {
    upgrades.push_back(tSaveUpgrade{from, to, nullptr, std::move(linesStep)});
}

std::string tSaveFile::Description() const { return Format("%s (%s)", {label, path}); }

std::string tSaveFile::Header() const {
    // These are the five words WellFormedHeader looks for. A blank inside the game name, the label
    // or the game version would change the count, and the file would no longer read back as ours.
    if (textHeader) return "# " + owner->gameName + " " + label + " " + std::to_string(version) + " " + owner->gameVersion + "\r\n";
    std::string h(kBinaryTag, 4);
    h += ShortText(owner->gameName) + ShortText(label);
    uint8_t word[2];
    // The binary header has two bytes for the version, so it must stay within 0 to 65535.
    StoreLE16(word, static_cast<uint32_t>(version));
    h.append(reinterpret_cast<const char*>(word), 2);
    return h + ShortText(owner->gameVersion);
}

// Without a callback the disk may be used at any time.
bool tSaveFile::DiskShy() const { return owner->diskShy && owner->diskShy(); }

void tSaveFile::Report(uint8_t kind, const std::string& text) {
    Warn(text);
    if (owner->reportHook) owner->reportHook(*this, kind);
}

// The flags are set first, so even when the rename fails the file left at path is not written
// over, and the report hook already sees the final state.
void tSaveFile::PutAside(const std::string& reason) {
    handsOff = true;
    loadState = slPutAside;
    std::string bad = RemoveFileExt(path) + ".bad";
    // An earlier .bad file is removed to free the name for the rename; only the latest one is
    // kept.
    EraseIfPresent(bad);
    if (!RenameFile(path, bad)) Warn(Format("%s: could not move it to %s", {path, bad}));
    Report(rkPutAside, Format("%s: %s; moved to %s, and not saved again this run", {Description(), reason, bad}));
}

// For a caller that finds the body unusable after loading. A file already moved away, or one from
// a newer game, must not be moved now.
void tSaveFile::PutAsideIfBad(const std::string& reason) {
    if (loadState == slPutAside || loadState == slNewer) return;
    PutAside(reason);
}

void tSaveFile::MarkNewer(int32_t fileVersion) {
    // Unlike PutAside this leaves the file where it is, so the newer game can still use it.
    handsOff = true;
    loadState = slNewer;
    Report(rkNewer, Format("%s: version %d is from a newer game, which this one (%d) leaves as it is",
                           {Description(), fileVersion, version}));
}

// On success the content is in lines when upgraded comes back true and in body otherwise.
// LoadLines and LoadText hide that difference.
uint8_t tSaveFile::Load(std::string& body, tSaveLines& lines, bool& upgraded) {
    body.clear();
    lines.clear();
    upgraded = false;
    // Trouble found earlier is final for this object: the same status comes back without touching
    // the disk.
    if (loadState != lsNormal) return loadState;
    // A held-back save or delete is newer than the disk, so memory has to answer. The cache is
    // always text, so upgraded stays false here even if the first load returned lines.
    if (pending || (cached && DiskShy())) {
        body = cache;
        return present ? slLoaded : slNoFile;
    }
    std::string contents;
    tRecoveryResult found = LoadFileSafely(path, contents);
    if (found == rsMissing) {
        // Absence is remembered too, so a later call while the disk is to be left alone can answer
        // from memory.
        cached = true;
        present = false;
        cache.clear();
        return slNoFile;
    }
    if (found == rsUnreadable) {
        // Left where it is, untouched: a file that could not be read is not saved over.
        handsOff = true;
        loadState = slPutAside;
        Report(rkPutAside, Format("%s: could not be read (%s); left as it is, and not saved again this run",
                                  {Description(), DosErrorReason(LastFileError())}));
        return slPutAside;
    }
    tHeader h = textHeader ? ReadTextHeader(contents, owner->gameName, label)
                           : ReadBinaryHeader(contents, owner->gameName, label);
    if (h.kind == tHeaderKind::foreign) {
        PutAside("its label is not one this game writes there");
        return slPutAside;
    }
    // Tested before the upgrades, which only lead up to this game's version.
    if (h.kind == tHeaderKind::ours && h.version > version) {
        MarkNewer(h.version);
        return slNewer;
    }
    if (h.kind == tHeaderKind::none) {
        // The guess gets the whole contents. With no guess set, the version stays -1 and the file
        // is put aside.
        if (formatGuess) h.version = formatGuess(contents);
        if (h.version < 0) {
            PutAside("it has no label");
            return slPutAside;
        }
    }
    std::vector<size_t> plan;
    // Each old version still to be read needs a chain of registered steps up to the present one. A
    // file already at that version gets an empty plan.
    if (!PlanUpgrades(upgrades, version, h.version, plan)) {
        PutAside(Format("nothing upgrades its version %d", {h.version}));
        return slPutAside;
    }
    tSaveBody b;
    b.text = std::move(h.body);
    RunUpgrades(upgrades, plan, b);
    // True only if the body ended up as lines. Upgrades that end with a text step leave it false,
    // so it does not tell whether any step ran.
    upgraded = b.asLines;
    body = std::move(b.text);
    lines = std::move(b.lines);
    // The cache holds the upgraded body without a header. Nothing is written here; the file on
    // disk keeps its old form until the next save.
    cache = upgraded ? JoinSaveLines(lines) : body;
    cached = true;
    present = true;
    return slLoaded;
}

bool tSaveFile::WriteNow() {
    // Cleared before anything can fail, so FlushDeferred does not try a failed write again.
    pending = false;
    if (handsOff) {
        InfoF("%s: not written, after trouble loading it", {Description()});
        return false;
    }
    // Another run of a newer game may have written the file since it was loaded here.
    std::string contents;
    tRecoveryResult found = LoadFileSafely(path, contents);
    if (found == rsUnreadable) {
        // What is there cannot be checked, so it is not written over.
        handsOff = true;
        Warn(Format(present ? "%s: not saved, the file there could not be read (%s)"
                            : "%s: not deleted, the file there could not be read (%s)",
                    {Description(), DosErrorReason(LastFileError())}));
        return false;
    }
    if (found != rsMissing) {
        tHeader h = textHeader ? ReadTextHeader(contents, owner->gameName, label)
                               : ReadBinaryHeader(contents, owner->gameName, label);
        // Only a newer version of our own file stops the write; one with an older header or none
        // is replaced.
        if (h.kind == tHeaderKind::ours && h.version > version) {
            handsOff = true;
            Warn(Format(present ? "%s: not saved over a newer game's file" : "%s: not deleted, a newer game's file",
                        {Description()}));
            return false;
        }
    }
    if (present) {
        // The header is built afresh, so the file gets the present version whatever version was
        // loaded.
        if (SaveFileSafely(path, Header() + cache)) return true;
        Warn(Format("%s: could not be saved (%s)", {Description(), DosErrorReason(LastFileError())}));
        return false;
    }
    if (DeleteFileSafely(path)) return true;
    Warn(Format("%s: could not be deleted (%s)", {Description(), DosErrorReason(LastFileError())}));
    return false;
}

// ---- the set ----

tSaveFile& tSaveFiles::AddText(const std::string& label, const std::string& path, int32_t version) {
    // Held by pointer, so the returned reference stays good when the vector grows.
    files.push_back(std::make_unique<tSaveFile>(*this, label, path, version, true));
    return *files.back();
}

tSaveFile& tSaveFiles::AddBinary(const std::string& label, const std::string& path, int32_t version) {
    files.push_back(std::make_unique<tSaveFile>(*this, label, path, version, false));
    return *files.back();
}

uint8_t tSaveFiles::LoadLines(tSaveFile& file, tSaveLines& lines) {
    std::string body;
    bool upgraded = false;
    uint8_t status = file.Load(body, lines, upgraded);
    // After a lines upgrade Load has already filled lines, and body is empty then; splitting it
    // would lose them. For other statuses lines stays as Load cleared it.
    if (status == slLoaded && !upgraded) lines = SplitSaveLines(body);
    return status;
}

uint8_t tSaveFiles::LoadText(tSaveFile& file, std::string& body) {
    tSaveLines lines;
    bool upgraded = false;
    uint8_t status = file.Load(body, lines, upgraded);
    // The counterpart of LoadLines: joins only when Load gave lines, with CR and LF after each.
    if (upgraded) body = JoinSaveLines(lines);
    return status;
}

bool tSaveFiles::Save(tSaveFile& file, const std::string& body) {
    // Refused before the cache is touched, so the content from before stays in memory.
    if (file.handsOff) {
        InfoF("%s: not saved, after trouble loading it", {file.Description()});
        return false;
    }
    file.cache = body;
    file.cached = true;
    file.present = true;
    // Written at once unless the callback asks to spare the disk. In the held-back case true means
    // only that the body is kept; a second save before the flush simply replaces it.
    if (!diskShy || !diskShy()) return file.WriteNow();
    file.pending = true;
    InfoF("%s: kept, to be written when the play ends", {file.Description()});
    return true;
}

bool tSaveFiles::SaveLines(tSaveFile& file, const tSaveLines& lines) { return Save(file, JoinSaveLines(lines)); }

bool tSaveFiles::Delete(tSaveFile& file) {
    if (file.handsOff) {
        InfoF("%s: not deleted, after trouble loading it", {file.Description()});
        return false;
    }
    file.cache.clear();
    file.cached = true;
    // A delete is a save of nothing: WriteNow sees present as false and removes the file, after
    // the same check for a newer one.
    file.present = false;
    if (!diskShy || !diskShy()) return file.WriteNow();
    file.pending = true;
    InfoF("%s: delete kept, to be done when the play ends", {file.Description()});
    return true;
}

// To be called once the disk may be used again, as WriteNow does not ask diskShy. Results are not
// returned; failures show up as warnings.
void tSaveFiles::FlushDeferred() {
    for (auto& f : files)
        if (f->pending) f->WriteNow();
}

tSaveFiles& SaveFiles() { return *gSaveFiles; }

void InitSaveFile() {
    // Replaces an existing set, so references from AddText or AddBinary do not outlive this call.
    gSaveFiles = std::make_unique<tSaveFiles>();
    gFoldersMade.clear();
}

void DoneSaveFile() { gSaveFiles.reset(); }

// ---- lines and old headers ----

tSaveLines SplitSaveLines(const std::string& text) {
    tSaveLines lines;
    size_t start = 0;
    // Testing against the size means a final line feed adds no empty line: "a\r\nb" and
    // "a\r\nb\r\n" both give two lines, and an empty text gives none.
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        size_t cut = end;
        // The comparison with start keeps an empty line from taking a character of the line before
        // it.
        if (cut > start && text[cut - 1] == '\r') cut--;
        lines.push_back(text.substr(start, cut - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return lines;
}

std::string JoinSaveLines(const tSaveLines& lines) {
    std::string out;
    // The last line gets an ending too, so splitting and joining turns lone line feeds into CR and
    // LF.
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

namespace {
// The rest after "# " + game name + " " of a line that begins so and is no well-formed header.
bool OldHeaderRest(const std::string& gameName, const std::string& line, std::string& rest) {
    std::string prefix = "# " + gameName + " ";
    // A well-formed header is excluded, so DropOldHeaderLines keeps it and OldHeaderText does not
    // report it.
    if (!StartsWith(line, prefix) || WellFormedHeader(SplitWords(line), gameName)) return false;
    rest = line.substr(prefix.size());
    return true;
}
}  // namespace

tSaveLines DropOldHeaderLines(const std::string& gameName, const tSaveLines& lines) {
    tSaveLines out;
    std::string rest;
    for (const std::string& l : lines)
        if (!OldHeaderRest(gameName, l, rest)) out.push_back(l);
    return out;
}

std::string OldHeaderText(const std::string& gameName, const tSaveLines& lines) {
    std::string found, rest;
    for (const std::string& l : lines)
        if (OldHeaderRest(gameName, l, rest) && !Trim(rest).empty()) found = Trim(rest);
    return found;
}

// ---- folders ----

std::string SaveDir() {
    // An unset variable gives an empty string, so a file name added to it stays relative to the
    // current folder. Otherwise the result ends in a backslash, ready for a name.
    std::string dir = pc::GetEnv("QUORVEX_SAVE");
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    return dir;
}

bool EnsureFolder(const std::string& path) {
    std::string p = path;
    while (!p.empty() && p.back() == '\\') p.pop_back();
    // An empty path, or one made only of backslashes, is refused.
    if (p.empty()) return false;
    for (const std::string& made : gFoldersMade)
        if (made == p) return true;
    // A failure is not remembered, so the next call tries the disk again.
    if (!ForceFolder(p)) return false;
    gFoldersMade.push_back(p);
    return true;
}

// Needed after folders have been removed, or EnsureFolder would go on reporting them as present.
void ClearFolderList() { gFoldersMade.clear(); }
