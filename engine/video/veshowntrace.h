// The shown-picture trace: a 64 x 48 thumbnail of every picture that reaches the monitor, with
// the phase and the fade it was shown under, written as the run goes to a file of fixed-size
// records. A flip that shows the same picture under the same phase and fade as the record before
// stores nothing and is only counted.
#pragma once
#include <cstdint>
#include <string>

class tScreen;

inline constexpr int32_t kShownThumbWidth = 64, kShownThumbHeight = 48;
inline constexpr int32_t kShownHeaderBytes = 36;
inline constexpr int32_t kShownRecordBytes = kShownHeaderBytes + kShownThumbWidth * kShownThumbHeight * 2;

// Creates the file (a failure raises the stream's error), writes its header and hooks the
// screen's flips. An empty name starts nothing.
void StartShownTrace(const std::string& fileName);
// Unhooks, writes what is buffered, closes the file and logs the counts; nothing when not running.
void StopShownTrace();
bool ShownTraceRunning();
// The screen's flip hook (code "F", "Z", "P" or "C").
void ShownTraceFlip(tScreen& screen, char code);
uint32_t ShownTracePictures();
uint32_t ShownTraceUnchangedFlips();
