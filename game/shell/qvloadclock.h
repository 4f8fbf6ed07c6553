// The load timeline: named marks of the time-stamp counter from the program's start, printed
// once after the first race frame under --loadtimes.
#pragma once
#include <string>

void LoadMark(const std::string& name);
bool LoadTimelineDone();
void PrintLoadTimeline();
void PrintLoadSoFar(const std::string& label);
void LogSinceFirstUnit(const std::string& text);
void ResetLoadTimeline();
// --loadtimes
void SetLoadTimesEnabled(bool on);
int LoadMarkCount();

// Unit start of qvLoadClock.
void InitLoadClock();
