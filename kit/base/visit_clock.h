// The clock as the door counts the visit. The time of day comes from the
// wall clock; seconds and minutes of the visit run on the steady clock from
// the moment the visit began, so that they go on past midnight and are
// never moved by a clock that is set or changes to summer time.
#pragma once

#include <string>

#include "driver/platform/platform.h"

// "HH:MM:SS" of a clock reading.
std::string TimeOfDay(const ClockReading& now);
std::string TimeOfDay();
// Seconds since midnight, rounded down.
double SecondOfDay(const ClockReading& now);
// Seconds and whole minutes counted from the midnight before the visit
// began, so that they go on past 86399 and 1439 after midnight. The wall
// clock gives only their starting point.
double ElapsedExact(const ClockReading& now);  // with the fraction
double ElapsedSeconds(const ClockReading& now);
double ElapsedSeconds();
float ElapsedMinute(const ClockReading& now);

// Marks now as the start of the visit for the elapsed counts.
void StartVisitClock();
// Where the visit began on the steady clock; 0 before it began.
double VisitStartSteady();
// Back to a visit not yet begun (program start; tests start from here).
void ResetVisitClock();
