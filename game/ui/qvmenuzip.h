// The main menu's slide-in: it runs the first time the menu opens in a program run; every later
// opening shows the menu in place at once. Main thread.
#pragma once

inline constexpr double kMenuZipSeconds = 0.6;

// Starts the slide-in unless it already ran in this run (then it stands finished).
void StartMenuZipOnce();
// Advances it; it stops when its length is reached.
void StepMenuZip(double seconds);
void StopMenuZip();
bool MenuZipRunning();
// How far in it is, 0 to 1 (1 when stopped).
double MenuZipProgress();
// Forgets that it ran (tests).
void ResetMenuZip();
