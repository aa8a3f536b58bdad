#include "driver/platform/lines/rlogin_handover.h"

namespace {

constexpr uint8_t kFirstPrintable = 0x20, kLastPrintable = 0x7E;
constexpr char kMark[] = {'\xff', '\xff', 's', 's'};
constexpr std::size_t kMarkBytes = sizeof kMark;

}  // namespace

RloginHandover::State RloginHandover::Refuse(const char* why) {
  state_ = State::kRefused;
  refusal_ = why;
  for (std::string& field : fields_) field.clear();
  return state_;
}

std::size_t RloginHandover::Feed(const uint8_t* bytes, std::size_t length, double nowSeconds) {
  if (state_ != State::kReading) return 0;
  if (Check(nowSeconds) != State::kReading) return 0;
  for (std::size_t i = 0; i < length; ++i) {
    uint8_t byte = bytes[i];
    if (!sawFirstNul_) {
      if (byte != 0) {
        Refuse("not an rlogin hand-over");
        return i;
      }
      sawFirstNul_ = true;
      continue;
    }
    if (byte == 0) {
      if (++field_ == 3) {
        state_ = State::kDone;
        return i + 1;
      }
      continue;
    }
    if (byte < kFirstPrintable || byte > kLastPrintable) {
      Refuse("a field holds a control or non-ASCII byte");
      return i;
    }
    if (fields_[field_].size() == kMostFieldBytes) {
      Refuse("a field is too long");
      return i;
    }
    fields_[field_] += static_cast<char>(byte);
  }
  return length;
}

RloginHandover::State RloginHandover::Check(double nowSeconds) {
  if (state_ == State::kReading && SecondsLeft(nowSeconds) <= 0) return Refuse("the hand-over came too slowly");
  return state_;
}

double RloginHandover::SecondsLeft(double nowSeconds) const {
  double left = start_ + kMostSeconds - nowSeconds;
  return left > 0 ? left : 0;
}

void RloginWindowFilter::Filter(const uint8_t* bytes, std::size_t length, std::string& keys) {
  for (std::size_t i = 0; i < length; ++i) {
    char byte = static_cast<char>(bytes[i]);
    if (skipping_ > 0) {
      --skipping_;
      continue;
    }
    if (byte == kMark[matched_]) {
      if (++matched_ == kMarkBytes) {
        matched_ = 0;
        skipping_ = kMessageBytes - kMarkBytes;
      }
      continue;
    }
    // Not a mark after all: what was held was the caller's. The mark's
    // bytes differ after its start, so the byte that broke it may begin a
    // new one only as a first 0xFF (0xFF 0xFF 0xFF 's' 's': the last two
    // 0xFF are the mark).
    if (matched_ == 2 && byte == kMark[1]) {
      keys += kMark[0];
      continue;
    }
    keys.append(kMark, matched_);
    matched_ = 0;
    if (byte == kMark[0]) {
      matched_ = 1;
      continue;
    }
    keys += byte;
  }
}
