// The clock on Linux: the local date and time of day from the real-time
// clock, durations from the monotonic one.
#include <time.h>

#include "driver/platform/linux_parts.h"

namespace {

// Days from 1970-01-01 for a civil date (proleptic Gregorian).
long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

class LinuxClock : public ClockPort {
 public:
  ClockReading Now() override {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    ClockReading r = LocalTime(ts.tv_sec);
    r.seconds += ts.tv_nsec / 1e9;
    if (r.seconds >= 86400) r.seconds = 86399.999;
    timespec steady;
    ::clock_gettime(CLOCK_MONOTONIC, &steady);
    r.steady = steady.tv_sec + steady.tv_nsec / 1e9;
    return r;
  }

  // The coarse clock is read without asking the hardware: a fifth of the
  // cost, a few milliseconds behind.
  int MinuteOfDay() override {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<int>(LocalTime(ts.tv_sec).seconds) / 60;
  }

 private:
  // The local date and whole seconds of a second: a listing reads the clock
  // for every line, so a second already seen is taken again instead of
  // worked out afresh.
  static ClockReading LocalTime(time_t second) {
    static time_t seenSecond = -1;
    static ClockReading seen;
    if (second != seenSecond) {
      tm local;
      ::localtime_r(&second, &local);
      seen.year = local.tm_year + 1900;
      seen.month = local.tm_mon + 1;
      seen.day = local.tm_mday;
      seen.seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
      seen.dayNumber = DaysFromCivil(seen.year, seen.month, seen.day);
      seenSecond = second;
    }
    return seen;
  }
};

LinuxClock linuxClock;

}  // namespace

ClockPort& LinuxClockPort() { return linuxClock; }
