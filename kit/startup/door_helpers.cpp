/*
 * Holds the small file, text and clock helpers; the elapsed counts rely on StartVisitClock having
 * stored the visit's steady and wall readings in door.
 */
#include "kit/startup/door_helpers.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "driver/dos_services.h"
#include "driver/platform/files/files.h"
#include "kit/startup/door_state.h"

int FileExists(const std::string& name) {
  std::string buffer(45, ' ');
  int result = 0;
  FindFirst(name + '\0', 0x3F, buffer, result);
  // FindFirst results 2 and 18 count as not found; every other result counts as found.
  return (result == 2 || result == 18) ? 0 : -1;
}

bool FileIsThere(const std::string& name) {
  struct stat st;
  return ::stat(ResolveFileName(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string TrimBlanks(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string CutRange(const std::string& text, int first, int last) {
  // Positions first to last are removed: "abcdef" with 2 and 4 keeps "a" and "ef", giving "aef".
  std::string head = first > 1 ? text.substr(0, std::min<std::size_t>(first - 1, text.size())) : "";
  std::string tail = last < 0 ? text : (static_cast<std::size_t>(last) < text.size() ? text.substr(last) : "");
  return head + tail;
}

std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string TimeOfDay(const ClockReading& now) {
  int s = static_cast<int>(now.seconds);
  char buf[16];
  // 3725 seconds gives "01:02:05".
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

std::string TimeOfDay() { return TimeOfDay(ClockNow()); }

double SecondOfDay(const ClockReading& now) { return std::floor(now.seconds); }

double ElapsedExact(const ClockReading& now) {
  // The wall clock gives only the starting second; the steady clock's run since then is added to
  // it.
  return door.visitStartSecond + (now.steady - door.visitStartSteady);
}

double ElapsedSeconds(const ClockReading& now) { return std::floor(ElapsedExact(now)); }

double ElapsedSeconds() { return ElapsedSeconds(ClockNow()); }

float ElapsedMinute(const ClockReading& now) {
  return static_cast<float>(std::floor(ElapsedSeconds(now) / 60));
}

void StartVisitClock() {
  ClockReading now = ClockNow();
  door.visitStartSteady = now.steady;
  door.visitStartSecond = now.seconds;
}
