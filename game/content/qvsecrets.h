// The secret codes a player can type on the profile page or earn by winning a round: each
// unlocks a car, a hidden driver, the first round or the hard mode. The profile keeps the codes
// entered, and they are applied again at every start.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/veutils.h"

inline constexpr int32_t kSecretCodeCount = 6;

struct tSecretCode {
    const char* code;
    const char* banner;  // may be empty
    const char* action;  // "unlock" and two words
    const char* earn;    // "win", "perfect" or "hard", "round", n; empty: never earned
};

// The table, in its order.
const tSecretCode& SecretCode(int32_t index);
// The index of a typed text (trimmed, any case) in the table, or -1.
int32_t FindSecretCode(const std::string& text);
// Performs the code's action: true when the text is a code and its action succeeded. The log
// names the action, never the code.
bool ApplySecret(const std::string& text);
// The codes the profile holds, then every code whose own setting is on.
void ApplyStoredSecrets();
// Takes the hard-mode codes out of the profile and turns hard mode off; it stays on when such
// a code's own setting is on.
void DropHardModeCode();
// The codes earned by winning round r, perfectly or in hard mode: their indexes.
tInt32s EarnedSecretCodes(int32_t round, bool perfect, bool hard);

bool HardMode();
void SetHardMode(bool on);
