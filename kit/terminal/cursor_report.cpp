/*
 * Implements the filter as a state machine on state_: ESC, then '[', then row digits, then ';',
 * then column digits, then 'R'. Bytes of a report begun sit in held_. A byte that cannot continue
 * the report moves them, and itself, into out_, where Next hands them back in order. LetGo empties
 * held_ the same way when no more of the report will come.
 */
#include "kit/terminal/cursor_report.h"

#include <cassert>

namespace {

constexpr uint8_t kEscape = 0x1B;

bool Digit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

int CursorReportFilter::Take(uint8_t byte) {
  // out_ is refilled from index 0 on every Take, so bytes not drained by Next would be
  // overwritten.
  assert(outStart_ == outEnd_ && "what was let out is taken before the next byte");
  outStart_ = outEnd_ = 0;
  switch (state_) {
    case State::kNone:
      break;
    case State::kEscape:
      if (byte == '[') {
        Hold(byte);
        state_ = State::kBracket;
        return kNoReport;
      }
      break;
    case State::kBracket:
    case State::kSemicolon:
      if (Digit(byte)) {
        Hold(byte);
        digits_ = 1;
        // Only the column's value is built; the row's digits are counted but never kept.
        if (state_ == State::kSemicolon) column_ = byte - '0';
        state_ = state_ == State::kBracket ? State::kRow : State::kColumn;
        return kNoReport;
      }
      break;
    case State::kRow:
      // Capping digits at kMostDigits keeps held_ within kLongestHeld. A sixth digit ends the
      // report, and the held bytes go out as keys.
      if (Digit(byte) && digits_ < kMostDigits) {
        Hold(byte);
        ++digits_;
        return kNoReport;
      }
      if (byte == ';') {
        Hold(byte);
        state_ = State::kSemicolon;
        return kNoReport;
      }
      break;
    case State::kColumn:
      if (Digit(byte) && digits_ < kMostDigits) {
        Hold(byte);
        ++digits_;
        column_ = column_ * 10 + (byte - '0');
        return kNoReport;
      }
      // For "ESC[12;40R" this returns 40, and the held bytes vanish instead of going out.
      if (byte == 'R') {
        int column = column_;
        heldLength_ = 0;
        state_ = State::kNone;
        return column;
      }
      break;
  }
  // The byte continues no report: what was held goes out before it, and an
  // ESC may begin the next one.
  for (int i = 0; i < heldLength_; ++i) LetOut(held_[i]);
  heldLength_ = 0;
  state_ = State::kNone;
  // For "ESC ESC[1;2R", the second ESC lets the first one out as a key, then starts the report
  // that returns 2.
  if (byte == kEscape) {
    Hold(byte);
    state_ = State::kEscape;
  } else {
    LetOut(byte);
  }
  return kNoReport;
}

bool CursorReportFilter::Next(uint8_t& byte) {
  if (outStart_ == outEnd_) return false;
  byte = out_[outStart_++];
  return true;
}

void CursorReportFilter::LetGo() {
  assert(outStart_ == outEnd_ && "what was let out is taken before more is");
  outStart_ = outEnd_ = 0;
  for (int i = 0; i < heldLength_; ++i) LetOut(held_[i]);
  heldLength_ = 0;
  state_ = State::kNone;
}
