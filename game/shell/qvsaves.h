// The game's save-file set: its name and version, the save-trouble window, and the files it
// writes for itself (settings, paints, profile, high scores), registered once per run.
#pragma once
#include "engine/core/vesavefile.h"

inline constexpr const char* kSaveGameName = "quorvex";
inline constexpr const char* kSaveGameVersion = "0.11.2";

// The members, null until registered.
struct tGameSaves {
    tSaveFile* config = nullptr;       // config.ini of the save folder
    tSaveFile* localConfig = nullptr;  // config.ini of the current folder, when a save folder is set
    tSaveFile* prefs = nullptr;
    tSaveFile* paints = nullptr;
    tSaveFile* profile = nullptr;
    tSaveFile* hiScores = nullptr;
};

// Registers the set (later calls do nothing). The settings, profile and paint units add their
// own upgrade steps and format guesses to the members.
void RegisterSaves();
const tGameSaves& GameSaves();
// The game's header-line repair step.
tSaveLines RepairHeaderLines(const tSaveLines& lines);
// Shows the error window for a file put aside (kind 2) or a newer game's file (kind 3).
void SaveTroubleWindow(tSaveFile& file, uint8_t kind);

// Unit clean-up of qvSaves (before the set itself goes).
void DoneSaves();
