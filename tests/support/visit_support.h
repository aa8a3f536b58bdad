// A remote caller's whole visit to the real door, step by step, on a node
// of the example BBS (support/example_node.h): the keys an ANSI caller
// types at each prompt, and what the visit leaves behind.
#pragma once

#include <sys/stat.h>
#include <termios.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/example_node.h"

namespace visit {

// What the caller waits to see, then types.
struct Step {
  std::string waitFor;
  std::string keys;
};

constexpr const char* kMenuPrompt = "Press ENTER to select";

const char* const kQuestions[12] = {"What is your name?", "Line 1/2:", "Line 2/2:", "city, state, & zip",
                                    "How old are you?", "28.8k modem?", "buy in a month?", "FAVORITE game",
                                    "LEAST FAVORITE game", "Line 1 of 3", "Line 2 of 3", "Line 3 of 3"};

// The whole visit: the list (paged), cheat 2, the survey, back to the BBS.
inline std::vector<Step> WholeVisit(const std::string& name = "Jo") {
  std::vector<Step> steps = {
      {"Quit back to the BBS", "\r"},   // the cheat viewer
      {"Quit to main menu", "\r"},      // the list
      {"ontinous?", "y"},               // its More prompt
      {"to continue:", " "},            // the end of the list
      {"Quit to main menu", "+\r"},     // show a cheat
      {"Which cheat number", "2\r"},
      {"to continue:", " "},
      {"Quit to main menu", "++\r"},    // back to the main menu
      {"Quit back to the BBS", "+\r"},  // the survey
  };
  for (int i = 0; i < 12; ++i) steps.push_back({kQuestions[i], i == 0 ? name + "\r" : "a" + std::to_string(i) + "\r"});
  steps.push_back({"Press ENTER to continue", "\r"});
  steps.push_back({"Quit back to the BBS", "++\r"});  // closing
  return steps;
}

// Waits for each step's text after the previous keys and types its keys;
// steps [0, count). False when a prompt did not come.
inline bool RunSteps(DoorProcess& door, const std::vector<Step>& steps, std::size_t count, std::size_t& from,
                     std::string* failed = nullptr) {
  for (std::size_t i = 0; i < count && i < steps.size(); ++i) {
    if (!door.WaitForCaller(steps[i].waitFor, 10, from)) {
      if (failed) *failed = "step " + std::to_string(i) + " (" + steps[i].waitFor + ")";
      return false;
    }
    from = door.callerBytes().size();
    door.CallerTypes(steps[i].keys);
  }
  return true;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// True when dropFile is the original, or exactly the DOOR.SYS that the
// door writes back from it after a visit in which the sysop switched
// nothing: numbers with their blanks, the caller record's fields at their
// widths, every other line as the BBS wrote it, and minutes left (line 19)
// not below 0 with line 18 sixty times that.
inline bool DropFileWhole(const std::string& dropFile, const std::string& original, std::string& why) {
  if (dropFile == original) return true;
  std::vector<std::string> now = Lines(dropFile), before = Lines(original);
  if (now.size() != 31 || before.size() < 31) {
    why = std::to_string(now.size()) + " lines instead of 31 (" + std::to_string(dropFile.size()) + " bytes)";
    return false;
  }
  const std::string& minutes = now[18];
  bool digits = minutes.size() >= 3 && minutes.front() == ' ' && minutes.back() == ' ' &&
                minutes.find_first_not_of("0123456789", 1) == minutes.size() - 1;
  if (!digits) {
    why = "minutes left \"" + minutes + "\"";
    return false;
  }
  long left = std::stol(minutes.substr(1));
  auto trimmed = [](const std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
  };
  auto width = [](int line) {
    switch (line) {
      case 11: return 24;
      case 12: case 13: return 13;
      case 14: return 12;
      case 17: return 20;
      case 22: return 1;
      case 23: return 50;
      case 25: return 10;
      case 27: return 5;
      default: return 0;
    }
  };
  std::string expected;
  for (int n = 1; n <= 31; ++n) {
    const std::string& line = before[static_cast<std::size_t>(n - 1)];
    std::string back = line;
    if (n == 18) back = " " + std::to_string(left * 60) + " ";
    else if (n == 19) back = minutes;
    else if (n == 2 || n == 3 || n == 4 || n == 15 || n == 16 || n == 21 || n == 24 || n == 26 || n >= 28)
      back = " " + trimmed(line) + " ";
    else if (width(n) > 0) back = (line + std::string(static_cast<std::size_t>(width(n)), ' ')).substr(0, static_cast<std::size_t>(width(n)));
    expected += back + "\r\n";
  }
  if (dropFile != expected) {
    std::vector<std::string> want = Lines(expected);
    for (std::size_t i = 0; i < want.size(); ++i)
      if (now[i] != want[i]) {
        why = "line " + std::to_string(i + 1) + " is \"" + now[i] + "\", not \"" + want[i] + "\"";
        return false;
      }
    why = "differs after the last line";
    return false;
  }
  return true;
}

// Files that a half-finished write would leave in the directory.
inline std::vector<std::string> LeftoverFiles(const std::string& dir) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(".hintora-", 0) == 0 || (name.rfind("cheat", 0) == 0 && name != "cheat.$$$")) left.push_back(name);
  }
  return left;
}

inline bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace visit
