/*
 * Keeps where the visit began on both the steady clock and the wall clock. The visit's seconds and
 * minutes are the wall clock's start second plus how far the steady clock has run since.
 */
#include "kit/base/visit_clock.h"

#include <cmath>
#include <cstdio>

namespace {

// Where the visit began, on the steady clock and as a second of the day.
double visitStartSteady = 0;
double visitStartSecond = 0;

}  // namespace

std::string TimeOfDay(const ClockReading& now) {
  int s = static_cast<int>(now.seconds);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

std::string TimeOfDay() { return TimeOfDay(ClockNow()); }

double SecondOfDay(const ClockReading& now) { return std::floor(now.seconds); }

// A start second of 86390 plus 20 steady seconds gives 86410, past midnight, and no wall-clock
// jump can enter the sum.
double ElapsedExact(const ClockReading& now) { return visitStartSecond + (now.steady - visitStartSteady); }

double ElapsedSeconds(const ClockReading& now) { return std::floor(ElapsedExact(now)); }

double ElapsedSeconds() { return ElapsedSeconds(ClockNow()); }

float ElapsedMinute(const ClockReading& now) {
  return static_cast<float>(std::floor(ElapsedSeconds(now) / 60));
}

void StartVisitClock() {
  ClockReading now = ClockNow();
  visitStartSteady = now.steady;
  visitStartSecond = now.seconds;
}

double VisitStartSteady() { return visitStartSteady; }

// A zero start makes VisitStartSteady report a visit not yet begun.
void ResetVisitClock() {
  visitStartSteady = 0;
  visitStartSecond = 0;
}
