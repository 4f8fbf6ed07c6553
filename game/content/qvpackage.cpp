/*
 * Reads a package table in one pass: a section header closes the round before it and opens the
 * next, key lines fill whichever section is open, and the end of the table closes the last round.
 * SelectPackage picks the table and puts the result in gPackage, which the accessors at the end
 * read. Errors raise instead of returning, so a table that fails to read never replaces the one in
 * gPackage.
 */
#include "game/content/qvpackage.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veinifile.h"
#include "engine/core/veutils.h"
#include "game/shell/qvconfigfile.h"

namespace {

// CurrentPackage, PackageRounds and RoundTracks hand out references into this, so a caller must
// not keep one across SelectPackage, UsePackage or ClearPackage.
tPackage gPackage;

// The table's lines, each error naming the file and the line it is on.
class tTableLines {
public:
    explicit tTableLines(const std::string& path) : file_(path), reader_(path) {}
    // An empty string from the reader means the end of the table, so inside the loop a line has at
    // least one character and line[0] can be read.
    bool Next(std::string& line) {
        line = reader_.NextLine();
        return !line.empty();
    }
    int32_t Line() const { return reader_.Cursor(); }
    std::string Place(int32_t line) const { return Format("%s line %d", {file_, line}); }
    [[noreturn]] void Fail(const std::string& what) const { Error(Place(Line()) + ": " + what); }
    // For a problem noticed later than the line it belongs to: a missing key is known only once
    // the next header or the end is reached.
    [[noreturn]] void FailAt(int32_t line, const std::string& what) const { Error(Place(line) + ": " + what); }

private:
    std::string file_;
    tINIReader reader_;
};

// A round being read: which of its keys were given, and the line of its header.
struct tOpenRound {
    // Number 0 means that no round is open. The flags record that a key was given, not that its
    // value has text; tracks need no flag because their list is tested for being empty.
    tRound round;
    int32_t number = 0, line = 0;
    bool theme = false, scenery = false;
};

// Called at each header and once at the end. It does nothing when no round is open, as at the
// first header or after [package].
void CloseRound(const tTableLines& lines, tOpenRound& open, tPackage& out) {
    if (open.number == 0) return;
    if (!open.theme) lines.FailAt(open.line, Format("round %d has no theme=", {open.number}));
    if (!open.scenery) lines.FailAt(open.line, Format("round %d has no scenery=", {open.number}));
    // An empty list is no list: the round would have nothing to race.
    if (open.round.tracks.empty()) lines.FailAt(open.line, Format("round %d has no tracks=", {open.number}));
    out.rounds.push_back(open.round);
    // Without this reset the next round would start with these tracks and flags, and its missing
    // keys would go unnoticed.
    open = tOpenRound();
}

// Checks a name against the round being read and against the rounds already closed, because the
// open round is not in done yet. Names are compared exactly as written.
void ReadTracks(const tTableLines& lines, const std::string& value, tOpenRound& open, const tPackage& done) {
    tStrings names = SplitWords(value);
    if (static_cast<int32_t>(names.size()) > kRoundTracksMax)
        lines.Fail(Format("a round has at most %d tracks, not %d", {kRoundTracksMax, static_cast<int32_t>(names.size())}));
    // A second tracks= line in a round replaces the first list instead of adding to it, so the
    // limit checked above holds for the whole round.
    open.round.tracks.clear();
    for (const std::string& t : names) {
        if (std::find(open.round.tracks.begin(), open.round.tracks.end(), t) != open.round.tracks.end())
            lines.Fail(Format("%s is in the round twice", {t}));
        for (size_t r = 0; r < done.rounds.size(); r++) {
            const std::vector<std::string>& earlier = done.rounds[r].tracks;
            if (std::find(earlier.begin(), earlier.end(), t) != earlier.end())
                lines.Fail(Format("%s is in round %d too", {t, static_cast<int32_t>(r + 1)}));
        }
        open.round.tracks.push_back(t);
    }
}

void NeedFile(const tPackage& p, const std::string& what, const std::string& path) {
    if (!FileExists(path)) ErrorF("the package %s names %s, and %s is missing", {p.name, what, path});
}

}  // namespace

tPackage ReadPackageTable(const std::string& file) {
    if (!FileExists(file)) RaiseUserErrorF("there is no package table %s", {file});
    tTableLines lines(file);
    tPackage out;
    bool inPackage = false, named = false;
    tOpenRound open;
    for (std::string line; lines.Next(line);) {
        if (line[0] == '[') {
            CloseRound(lines, open, out);
            std::string section = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
            // Worked out after CloseRound has stored the round before, so the count is up to date:
            // with two rounds stored only [round3] is accepted, and a repeated or skipped number
            // fails.
            std::string next = Format("round%d", {static_cast<int32_t>(out.rounds.size() + 1)});
            // [package] may stand before, between or after the rounds, since it leaves the round
            // count alone.
            inPackage = section == "package";
            if (section == next) {
                open.number = static_cast<int32_t>(out.rounds.size() + 1);
                open.line = lines.Line();
            } else if (!inPackage) {
                lines.Fail(Format("no section %s here: the rounds are [round1], [round2] and on, in order", {line}));
            }
            continue;
        }
        std::string key, value;
        if (!SplitAt(line, '=', key, value)) lines.Fail("expected key=value");
        key = LowerCase(Trim(key));
        value = Trim(value);
        if (!inPackage && open.number == 0) lines.Fail(Format("\"%s\" is outside any section", {key}));
        if (inPackage) {
            if (key == "name") {
                out.name = value;
                // Follows the last name= line, so an empty one counts as no name.
                named = !value.empty();
            } else if (key == "banner") out.banner = value;
            else if (key == "thanks1") out.thanks[0] = value;
            else if (key == "thanks2") out.thanks[1] = value;
            else if (key == "thanks3") out.thanks[2] = value;
            else lines.Fail(Format("[package] has no \"%s\"", {key}));
        } else if (key == "theme") {
            open.round.theme = value;
            open.theme = true;
        } else if (key == "scenery") {
            open.round.scenery = value;
            open.scenery = true;
        } else if (key == "tracks") {
            ReadTracks(lines, value, open, out);
        } else {
            lines.Fail(Format("a round has no \"%s\"", {key}));
        }
    }
    // The last round has no header after it, so it would be lost without this call.
    CloseRound(lines, open, out);
    if (!named) ErrorF("%s: [package] has no name=", {file});
    if (out.rounds.empty()) ErrorF("%s: the package has no rounds", {file});
    return out;
}

void CheckRoundFiles(const tPackage& p) {
    for (const tRound& r : p.rounds) {
        for (const std::string& t : r.tracks) {
            // Names from a data file stay inside the tracks folder.
            std::string base = ContentPath(ResPath("tracks"), t);
            NeedFile(p, t, base + ".lvl");
            // Either picture will do. When both are absent the message names the .j37.
            if (!FileExists(base + ".p37")) NeedFile(p, t, base + ".j37");
            for (const char* suffix : {"h.p37", "t.p37", "s.p37"}) NeedFile(p, t, base + suffix);
            // The .dat is optional, but where it exists its picture must exist too; the scenery
            // files below follow the same rule.
            if (FileExists(base + "a.dat")) NeedFile(p, t, base + "a.j37");
        }
        std::string dir = ContentPath(ResPath("scenery"), r.scenery) + "\\";
        std::string what = "scenery " + r.scenery;
        for (const char* name : {"s.ini", "s.j37", "ss.p37"}) NeedFile(p, what, dir + name);
        if (FileExists(dir + "sa.dat")) NeedFile(p, what, dir + "sa.j37");
        if (FileExists(dir + "sl.dat")) NeedFile(p, what, dir + "sl.p37");
    }
}

void SelectPackage() {
    std::string file;
    const std::string& wanted = QuorvexConfig.package;
    if (!wanted.empty()) {
        std::string folder = ResPath("packages\\");
        tPackage found;
        // Each table in the folder is read to the end even after a match, so that two tables with
        // the same name are noticed. A broken table of another package therefore stops the start
        // as well.
        for (const std::string& name : ListFiles(folder + "*.dat")) {
            tPackage p = ReadPackageTable(folder + name);
            if (p.name != wanted) continue;
            if (!file.empty()) ErrorF("%s and %s are both the package %s", {file, folder + name, wanted});
            file = folder + name;
            found = p;
        }
        if (file.empty()) RaiseUserErrorF("--package=%s: no table in %s is the package %s", {wanted, folder, wanted});
        gPackage = found;
    } else {
        file = ResPath("data\\package.dat");
        gPackage = ReadPackageTable(file);
    }
    CheckRoundFiles(gPackage);
    InfoF("package: %s, from %s", {gPackage.name, file});
}

const tPackage& CurrentPackage() { return gPackage; }
const tRounds& PackageRounds() { return gPackage.rounds; }

// A round outside the package gives a shared empty list, so callers can loop over the result
// without checking the number first.
const std::vector<std::string>& RoundTracks(int32_t round) {
    static const std::vector<std::string> kNone;
    if (round < 1 || round > static_cast<int32_t>(gPackage.rounds.size())) return kNone;
    return gPackage.rounds[static_cast<size_t>(round - 1)].tracks;
}

void UsePackage(const tPackage& package) { gPackage = package; }
void ClearPackage() { gPackage = tPackage(); }

int32_t RoundCount() { return static_cast<int32_t>(gPackage.rounds.size()); }

// Returns a copy, which stays valid when another package is put in place.
tRound GetRound(int32_t n) {
    if (n < 1 || n > RoundCount()) ErrorF("there is no round %d of %d", {n, RoundCount()});
    return gPackage.rounds[static_cast<size_t>(n - 1)];
}

int32_t RoundTrack(int32_t n) { return static_cast<int32_t>(RoundTracks(n).size()); }
