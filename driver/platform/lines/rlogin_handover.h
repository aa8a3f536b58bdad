// The rlogin protocol (RFC 1282) on the bytes of a door-server connection,
// apart from any descriptor or clock: the hand-over that opens it and the
// window-size messages a client may send later.
//
// A member BBS opens the connection with
//   NUL client-user NUL server-user NUL terminal/speed NUL
// and waits for the server's one NUL. Whoever connects may be anybody on
// the network, so the reader holds little and waits little: each field is
// printable ASCII of at most kMostFieldBytes, and the whole must arrive by
// kMostSeconds after the connection (a sender dribbling a byte at a time
// never holds a node longer). Nothing of the hand-over is ever a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class RloginHandover {
 public:
  // The longest field: a handle, a secret or a terminal word, with room
  // for a tag in front of the handle.
  static constexpr std::size_t kMostFieldBytes = 64;
  // The time from the connection to the hand-over's last NUL.
  static constexpr double kMostSeconds = 10.0;

  enum class State { kReading, kDone, kRefused };

  // `startSeconds`: when the connection was taken, on the clock later
  // calls read.
  explicit RloginHandover(double startSeconds) : start_(startSeconds) {}

  // Takes bytes as they arrive, at `nowSeconds`. Returns how many belong
  // to the hand-over: once it is done, the rest of `bytes` is the
  // caller's and goes through an RloginWindowFilter. A refused hand-over
  // takes nothing more.
  std::size_t Feed(const uint8_t* bytes, std::size_t length, double nowSeconds);
  // Refuses a hand-over still unfinished at `nowSeconds` past its bound;
  // the state either way.
  State Check(double nowSeconds);
  // The seconds left before the bound, 0 once past it.
  double SecondsLeft(double nowSeconds) const;

  State state() const { return state_; }
  // Why it was refused, as the sysop log and the caller read it ("a field
  // is too long"); never any field's text.
  const std::string& refusal() const { return refusal_; }

  const std::string& clientUser() const { return fields_[0]; }
  const std::string& serverUser() const { return fields_[1]; }
  // The terminal word and speed the client sent ("ansi/38400").
  const std::string& terminal() const { return fields_[2]; }

 private:
  State Refuse(const char* why);

  double start_;
  State state_ = State::kReading;
  bool sawFirstNul_ = false;
  int field_ = 0;
  std::string fields_[3];
  std::string refusal_;
};

// Takes rlogin's window-size messages (0xFF 0xFF 's' 's' and eight bytes of
// rows, columns and pixels) out of the caller's bytes, in any pieces. The
// door never asks for them, but a client may send them unasked; the door's
// screen is its own size, so they are dropped. A read that ends inside the
// message's four-byte mark holds those bytes until the next read tells
// whether they begin one.
class RloginWindowFilter {
 public:
  static constexpr std::size_t kMessageBytes = 12;

  // Appends the caller's keys among `bytes` to `keys`.
  void Filter(const uint8_t* bytes, std::size_t length, std::string& keys);

  // The start of a mark held back, and the bytes of a message still to
  // come and be dropped.
  std::size_t Held() const { return matched_ + skipping_; }

 private:
  std::size_t matched_ = 0;   // bytes of the mark seen so far
  std::size_t skipping_ = 0;  // bytes of a message's size still to drop
};
