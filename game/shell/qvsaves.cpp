// Registration of the game's save files and the save-trouble window.
#include "game/shell/qvsaves.h"

#include "engine/core/vefilesystem.h"
#include "game/ui/qvmodals.h"
#include "platform/pc/dos.h"

namespace {

bool gRegistered = false;
// Pointers to entries that the save-file set holds, so they are of use just as long as that set
// exists.
tGameSaves gSaves;

}  // namespace

tSaveLines RepairHeaderLines(const tSaveLines& lines) { return DropOldHeaderLines(kSaveGameName, lines); }

void RegisterSaves() {
    if (gRegistered) return;
    gRegistered = true;
    tSaveFiles& set = SaveFiles();
    set.gameName = kSaveGameName;
    set.gameVersion = kSaveGameVersion;
    set.reportHook = SaveTroubleWindow;
    std::string dir = SaveDir();
    gSaves.config = &set.AddText("config", dir + "config.ini", 6);
    // With no save folder, dir is empty and the entry above already means this same file, so it is
    // not added twice and localConfig stays null.
    if (!dir.empty()) gSaves.localConfig = &set.AddText("config", "config.ini", 6);
    gSaves.prefs = &set.AddText("prefs", dir + "prefs.ini", 2);
    gSaves.paints = &set.AddText("paints", dir + "mypaints.ini", 3);
    gSaves.paints->AddUpgrade(1, 2);
    // The steps must reach the version given at registration: 1 to 2, then 2 to 3 with the header
    // repair.
    gSaves.paints->AddUpgrade(2, 3, RepairHeaderLines);
    // Registered with a bare name; StartMain sets the path to the save folder before the profile
    // is read.
    gSaves.profile = &set.AddText("profile", "profile.ini", 11);
    gSaves.hiScores = &set.AddBinary("hiscores", dir + "scores\\hiscores.dat", 1);
}

const tGameSaves& GameSaves() { return gSaves; }

void SaveTroubleWindow(tSaveFile& file, uint8_t kind) {
    if (kind == rkNewer) {
        ShowErrorWindow("SAVED BY A NEWER QUORVEX",
                        Format("%s was saved by a newer version of Quorvex. This version leaves it as it is, and "
                               "nothing is saved to it this time.",
                               {file.path}));
        return;
    }
    std::string bad = RemoveFileExt(file.path) + ".bad";
    // Whether the ".bad" copy exists picks the message, so mypaints.bad is not named when it is
    // not there.
    if (FileExists(bad))
        ShowErrorWindow("SAVE FILE PUT ASIDE", Format("%s is not a save Quorvex can read. It has been put aside as "
                                                      "%s, and nothing is saved to it this time.",
                                                      {file.path, bad}));
    else
        ShowErrorWindow("SAVE FILE PUT ASIDE",
                        Format("%s is not a save Quorvex can read. Nothing is saved to it this time.", {file.path}));
}

// Runs before veSaveFile's clean-up, as qvSaves stands lower in the unit table. Clearing the flag
// lets RegisterSaves fill the members again.
void DoneSaves() {
    gSaves = tGameSaves{};
    gRegistered = false;
}
