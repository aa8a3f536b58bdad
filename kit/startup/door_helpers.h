// Small operations that nearly every part of the kit uses: the file test,
// blank trimming, cutting a range out of a text, and the clock as the door
// reads it.
#pragma once

#include <string>

#include "driver/platform/platform.h"

// -1 when a directory entry of that name exists, 0 when not. A name in a
// directory that does not exist counts as found, as DOS answers it.
int FileExists(const std::string& name);
// True only when the name is a file that can be read (the door's own
// safer test where "found" must mean "there to read").
bool FileIsThere(const std::string& name);

std::string TrimBlanks(const std::string& text);
// The text without the characters at positions first..last (1-based).
std::string CutRange(const std::string& text, int first, int last);
std::string UpperCase(std::string text);

// "HH:MM:SS" of a clock reading.
std::string TimeOfDay(const ClockReading& now);
std::string TimeOfDay();
// Seconds since midnight, rounded down.
double SecondOfDay(const ClockReading& now);
// Seconds and whole minutes counted from the midnight before the visit
// began, so that they go on past 86399 and 1439 after midnight. They run on
// the steady clock from the visit's start: the wall clock gives only their
// starting point, so setting it or a summer-time change never moves them.
double ElapsedExact(const ClockReading& now);  // with the fraction
double ElapsedSeconds(const ClockReading& now);
double ElapsedSeconds();
float ElapsedMinute(const ClockReading& now);
// Marks now as the start of the visit for the elapsed counts.
void StartVisitClock();
