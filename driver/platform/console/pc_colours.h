// The PC's sixteen text colours and how an ANSI terminal is told them: the
// one table between the PC's colour numbers and ANSI's, and the one builder
// of the select-graphic-rendition sequence (ESC [ ... m). The kit's output
// to the caller, the window writer's ANSI interpreter, the sysop's plain
// console and the drawing of the local screen (the door's and the
// watcher's) all ask here.
#pragma once

#include <cstddef>

// The colour numbers of a text attribute: 0 to 7 as foreground or
// background, 8 to 15 the bright foregrounds.
enum PcColour : int {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGrey = 7,
  kDarkGrey = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};

// ANSI numbers the colours with red as 1 and blue as 4, the PC the other
// way round: the same swap turns a PC colour (0 to 7, or its low three
// bits) into ANSI's colour digit and an ANSI digit back into the PC colour.
constexpr int kPcAnsiColourSwap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int AnsiDigitOfPcColour(int colour) { return kPcAnsiColourSwap[colour & 7]; }
constexpr int PcColourOfAnsiDigit(int digit) { return kPcAnsiColourSwap[digit & 7]; }

// Room for a sequence of kSgrMostParameters parameters, each an int in
// decimal with its sign, and the terminating zero.
constexpr std::size_t kSgrMostParameters = 6;
constexpr std::size_t kSgrBytes = 2 + kSgrMostParameters * 12 + 2;

// ESC [ p1 ; p2 ; ... m with the parameters in decimal (a negative one with
// its minus sign), written into `out` (kSgrBytes of room) and ended by a
// zero; returns its length. Parameters past kSgrMostParameters are left
// out. Allocates nothing: the screen's last drawing runs on the way out of
// a fatal signal.
std::size_t FormatSgr(const int* parameters, std::size_t count, char* out);
