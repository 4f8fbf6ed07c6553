// Versioned save files: every file that the game writes for itself and reads again goes
// through the one save-file set, which puts a header in front of each body, checks it on
// reading, brings an older body up to the current format through registered upgrade steps,
// moves a file it cannot read aside to a ".bad" file, leaves a newer game's file untouched, and
// holds writes back while a play forbids disk access. Main program only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/veutils.h"

using tSaveLines = tStrings;

// A body being upgraded, held as text or as lines.
struct tSaveBody {
    std::string text;
    tSaveLines lines;
    bool asLines = false;
};

using tSaveTextStep = std::function<std::string(const std::string&)>;
using tSaveLinesStep = std::function<tSaveLines(const tSaveLines&)>;
// The body format of a file without a header, from its whole contents; below 0 when unknown.
using tSaveFormatGuess = std::function<int32_t(const std::string&)>;

struct tSaveUpgrade {
    int32_t from = 0, to = 0;
    tSaveTextStep textStep;    // or none
    tSaveLinesStep linesStep;  // or none
};
using tSaveUpgrades = std::vector<tSaveUpgrade>;

// Load statuses.
enum : uint8_t { slLoaded = 0, slNoFile = 1, slPutAside = 2, slNewer = 3 };
// Load states of a file (besides normal, the final ones are the statuses 2 and 3).
enum : uint8_t { lsNormal = 1 };
// Report kinds.
enum : uint8_t { rkPutAside = 2, rkNewer = 3 };

class tSaveFiles;

class tSaveFile {
public:
    tSaveFile(tSaveFiles& owner, const std::string& label, const std::string& path, int32_t version, bool textHeader)
        : owner(&owner), label(label), path(path), version(version), textHeader(textHeader) {}

    void AddUpgrade(int32_t from, int32_t to, tSaveLinesStep linesStep = nullptr);
    // For readers that find a loaded body unusable.
    void PutAsideIfBad(const std::string& reason);
    // label + " (" + path + ")"
    std::string Description() const;
    // The header written in front of the body.
    std::string Header() const;
    // Status, the body (text, or lines when upgraded is set).
    uint8_t Load(std::string& body, tSaveLines& lines, bool& upgraded);
    bool WriteNow();

    tSaveFiles* owner;
    tSaveUpgrades upgrades;
    bool handsOff = false;
    uint8_t loadState = lsNormal;
    std::string cache;
    bool cached = false;
    bool present = false;
    bool pending = false;
    std::string label;
    std::string path;
    int32_t version;
    bool textHeader;
    tSaveFormatGuess formatGuess;

private:
    void PutAside(const std::string& reason);
    void MarkNewer(int32_t fileVersion);
    void Report(uint8_t kind, const std::string& text);
    bool DiskShy() const;
};

class tSaveFiles {
public:
    tSaveFile& AddText(const std::string& label, const std::string& path, int32_t version);
    tSaveFile& AddBinary(const std::string& label, const std::string& path, int32_t version);
    uint8_t LoadLines(tSaveFile& file, tSaveLines& lines);
    uint8_t LoadText(tSaveFile& file, std::string& body);
    bool Save(tSaveFile& file, const std::string& body);
    bool SaveLines(tSaveFile& file, const tSaveLines& lines);
    bool Delete(tSaveFile& file);
    // Writes every pending save or delete, in registration order; the stage calls it when a
    // play ends.
    void FlushDeferred();

    std::vector<std::unique_ptr<tSaveFile>> files;
    std::string gameName;
    std::string gameVersion;
    // Called after a file was put aside (kind 2) or found to be a newer game's (kind 3).
    std::function<void(tSaveFile&, uint8_t)> reportHook;
    // True while the stage names a live scene that does not allow paced loads: saves are then
    // kept for the end of the play and loads of cached files answer from the cache. Set by the
    // stage; without it the disk is always free.
    std::function<bool()> diskShy;
};

// The one set of the run, made at unit start and freed at its clean-up.
tSaveFiles& SaveFiles();
void InitSaveFile();
void DoneSaveFile();

tSaveLines SplitSaveLines(const std::string& text);
std::string JoinSaveLines(const tSaveLines& lines);
// Every line that begins with "# " + game name + " " and is not a well-formed header is dropped.
tSaveLines DropOldHeaderLines(const std::string& gameName, const tSaveLines& lines);
// The rest of the last such line, blanks trimmed (lines with nothing after the prefix passed
// over); empty when there is none.
std::string OldHeaderText(const std::string& gameName, const tSaveLines& lines);

// The save folder: QUORVEX_SAVE with "\" appended, or "" (the current folder).
std::string SaveDir();
// Makes sure a folder exists, once per run and path.
bool EnsureFolder(const std::string& path);
void ClearFolderList();
