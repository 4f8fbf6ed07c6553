// The frame-times trace (each presented frame's duration and phase, kept in a ring of the last
// 65536 and written as a CSV at exit) and the heartbeat file that lets a page embedding the game
// see that the title show runs.
#pragma once
#include <cstdint>
#include <string>

inline constexpr int32_t kFrameTimesRing = 65536;
inline constexpr int32_t kFrameTimesPhases = 32;

// With a name: an empty ring and phase table, and the trace on. An empty name starts nothing.
void StartFrameTimes(const std::string& fileName);
bool FrameTimesOn();
// Once per presented frame: the time since the previous present, under the current phase.
void FrameTimesNote();
// The same with the frame's duration given (the tests' way in).
void FrameTimesNoteMs(float ms, const std::string& phase);
// The ring's index of a phase name: the table grows to 32 names, after which the last slot is "?".
uint8_t FrameTimesPhaseIndex(const std::string& name);
// The CSV text as it is written; WriteFrameTimes writes it once and turns the trace off.
std::string FrameTimesText();
void WriteFrameTimes();
void StopFrameTimes();

// Heartbeat: counts a frame of the title show while its picture is fully shown and rewrites
// "frames.txt" at most every 0.25 s; only when "focus.txt" exists (looked for once).
void CountFrame(double now);
// Forgets the count, the last write and the "focus.txt" check (tests).
void ResetHeartbeat();
uint64_t HeartbeatFrames();
