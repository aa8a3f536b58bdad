// A cursor position report ("ESC [ row ; column R", a terminal's answer to
// "ESC [ 6n") picked out of the caller's bytes as they are taken, one at a
// time: the report's bytes vanish, every other byte comes out unchanged and
// in the order it came. A report split across reads is joined.
//
// It holds at most one report begun, a few bytes (each number has one to
// kMostDigits digits); the first byte that cannot continue it lets what it
// held out as the caller's, and starts a report afresh if it is ESC. So
// nothing in it grows with what the caller sends, and a byte is never moved
// more than once. It holds no I/O: bytes go in, bytes and reports come out.
#pragma once

#include <cstdint>

class CursorReportFilter {
 public:
  static constexpr int kNoReport = -1;
  static constexpr int kMostDigits = 5;

  // Takes the caller's next byte: the column of the report it completes
  // (0 or more), else kNoReport. Bytes it lets out wait for Next, which is
  // to be drained before the next Take.
  int Take(uint8_t byte);

  // The oldest byte let out and not taken yet; false when none waits.
  bool Next(uint8_t& byte);

  // No more of a report begun is expected: what it holds is let out.
  void LetGo();

  // Bytes held for a report begun.
  int Holding() const { return heldLength_; }
  // Bytes held or let out, still to be taken by Next.
  int Waiting() const { return heldLength_ + (outEnd_ - outStart_); }

  // Forgets everything (a new call).
  void Reset() { *this = CursorReportFilter(); }

 private:
  // Where a report begun stands: after its ESC, after "ESC [", in the row's
  // digits, after the ";", in the column's digits.
  enum class State { kNone, kEscape, kBracket, kRow, kSemicolon, kColumn };
  // The longest report begun that can still end in "R".
  static constexpr int kLongestHeld = 2 + kMostDigits + 1 + kMostDigits;

  void Hold(uint8_t byte) { held_[heldLength_++] = byte; }
  void LetOut(uint8_t byte) { out_[outEnd_++] = byte; }

  State state_ = State::kNone;
  int digits_ = 0;  // digits of the number being read
  int column_ = 0;
  uint8_t held_[kLongestHeld] = {};
  int heldLength_ = 0;
  // What the last Take or LetGo let out: everything held and one byte more.
  uint8_t out_[kLongestHeld + 1] = {};
  int outStart_ = 0, outEnd_ = 0;
};
