/*
 * Looks up typed, stored or earned codes in a fixed table and carries out the row's action, a
 * three-word string that RunAction splits and passes to the garage, the drivers, the profile or
 * the hard-mode flag. ApplySecret is the way in both for a given text and for the replay in
 * ApplyStoredSecrets. Config switches are matched to rows by position, so the table's order is
 * tied to secretFlags. The hard-mode flag lives in memory and is set again by the replay.
 */
#include "game/content/qvsecrets.h"

#include "engine/core/vedebug.h"
#include "game/content/qvdrivers.h"
#include "game/content/qvgarage.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"

namespace {

// The driver that the first code unlocks is the roster's hidden one.
const tSecretCode kCodes[kSecretCodeCount] = {
    {"bronzekite", "", "unlock portrait kite", ""},
    {"glyde", "CHAMPION MODE UNLOCKED", "unlock mode hard", "perfect round 1"},
    {"quilted", "ROUND 1 OPEN", "unlock round 1", "win round 1"},
    {"moxie", "", "unlock car rider", "hard round 1"},
    {"kov", "", "unlock car mailvan", ""},
    {"fennimo", "", "unlock car police", ""},
};

bool gHardMode = false;

bool RunAction(const std::string& action) {
    tStrings w = SplitWords(action);
    if (w.size() != 3 || w[0] != "unlock") return false;
    if (w[1] == "car") return UnlockCar(w[2]);
    if (w[1] == "portrait") {
        if (!DriversLoaded()) LoadDrivers(ResPath("paints.ini"), ResPath("drivers\\drivers.ini"));
        // A driver the code has already brought out stays out: that is no failure.
        int32_t d = FindDriver(w[2]);
        // The index is tested first: a missing driver's -1 would become a huge size_t.
        if (d >= 0 && Drivers()[static_cast<size_t>(d)].hidden && Drivers()[static_cast<size_t>(d)].unlocked) return true;
        return UnlockDriver(w[2]);
    }
    if (w[1] == "round") {
        if (w[2] != "1") return false;
        ProfileOpenRoundOneByCode();
        return true;
    }
    if (w[1] == "mode" && w[2] == "hard") {
        gHardMode = true;
        return true;
    }
    return false;
}

}  // namespace

const tSecretCode& SecretCode(int32_t index) {
    if (index < 0 || index >= kSecretCodeCount) ErrorF("secrets: no code %d", {index});
    return kCodes[index];
}

int32_t FindSecretCode(const std::string& text) {
    // The table's codes must be lower case to match: " Glyde " becomes "glyde" and gives index 1.
    std::string t = LowerCase(Trim(text));
    for (int32_t i = 0; i < kSecretCodeCount; i++)
        if (t == kCodes[i].code) return i;
    return -1;
}

bool ApplySecret(const std::string& text) {
    int32_t i = FindSecretCode(text);
    if (i < 0) return false;
    const std::string action = kCodes[i].action;
    if (RunAction(action)) {
        Info("secrets: " + action);
        return true;
    }
    Warn("secrets: could not " + action);
    return false;
}

void ApplyStoredSecrets() {
    // A code both stored and switched on runs twice, so actions have to bear repeating.
    for (const std::string& code : SplitWords(ProfileSecrets())) ApplySecret(code);
    for (int32_t i = 0; i < kSecretCodeCount; i++)
        if (QuorvexConfig.secretFlags[i]) ApplySecret(kCodes[i].code);
}

void DropHardModeCode() {
    std::string kept;
    for (const std::string& code : SplitWords(ProfileSecrets())) {
        int32_t i = FindSecretCode(code);
        // Words that are no code give -1 and are kept; "moxie glyde kov" becomes "moxie kov".
        if (i >= 0 && std::string(kCodes[i].action) == "unlock mode hard") continue;
        kept += (kept.empty() ? "" : " ") + code;
    }
    SetProfileSecrets(kept);
    gHardMode = false;
    // The config switches are left as they are, so hard mode is worked out again from them.
    for (int32_t i = 0; i < kSecretCodeCount; i++)
        if (QuorvexConfig.secretFlags[i] && std::string(kCodes[i].action) == "unlock mode hard") gHardMode = true;
}

tInt32s EarnedSecretCodes(int32_t round, bool perfect, bool hard) {
    tInt32s out;
    for (int32_t i = 0; i < kSecretCodeCount; i++) {
        // An empty earn text splits into no words and is skipped. Winning round 1 perfectly but
        // not hard gives indexes 1 and 2; hard but not perfect gives 2 and 3.
        tStrings w = SplitWords(kCodes[i].earn);
        if (w.size() != 3 || w[1] != "round" || w[2] != IntToStr(round)) continue;
        if (w[0] == "win" || (w[0] == "perfect" && perfect) || (w[0] == "hard" && hard)) out.push_back(i);
    }
    return out;
}

bool HardMode() { return gHardMode; }
void SetHardMode(bool on) { gHardMode = on; }
