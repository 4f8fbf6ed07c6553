// Which of the mixer's two cores plays: the one --mixer names, or, for auto, the one timed on
// this machine before (kept in the settings with the machine it was timed on), else the faster
// of the two timed now and kept for the next start.
#pragma once
#include <string>

// The machine the choice belongs to: the platform's text and the processor's.
std::string MixerMachineText();
// The choice from the setting and what was kept; true when the cores are still to be timed.
bool ChooseMixerCore(const std::string& mixer, const std::string& timed, const std::string& machine);
// Times both cores, takes the faster and keeps the choice in the settings file.
void BenchMixerCores();
// The start's step: the choice from the settings, timed at once when no splash follows to time
// them under.
void ApplyMixerSetting(bool splashFollows);
