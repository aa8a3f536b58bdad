// The telnet protocol on the caller's bytes, apart from any descriptor:
// commands taken out of what the caller sends, the door's bytes made safe
// for the wire, and the answers to the caller's option requests.
//
// The door supports ECHO and SUPPRESS-GO-AHEAD on its side (so the
// caller's terminal sends a character at a time and leaves echo to the
// door) and BINARY both ways; every other option is refused. Option state
// follows RFC 1143 (libtelnet's Q method), so no answer ever loops.
// A caller's "are you there" (IAC AYT) is answered with kAreYouThereAnswer,
// a visible line, as telnet clients expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

class TelnetStream {
 public:
  static constexpr const char* kAreYouThereAnswer = "\r\n[Yes]\r\n";

  TelnetStream();
  ~TelnetStream();
  TelnetStream(const TelnetStream&) = delete;
  TelnetStream& operator=(const TelnetStream&) = delete;

  // Bytes off the wire, in any pieces: the caller's keys are appended to
  // `keys` (IAC IAC as one 255, CR NUL as CR); commands and subnegotiations
  // never are. Answers to send go to the replies. Subnegotiations are
  // skipped as they pass, never held, so no length of one costs memory.
  void Decode(const uint8_t* bytes, std::size_t length, std::string& keys);

  // The door's bytes for the wire: a 255 is doubled.
  void Encode(const uint8_t* bytes, std::size_t length, std::string& wire);

  // Offers what puts a plain telnet client into character mode with echo
  // left to the door (WILL ECHO, WILL SGA, DO SGA), for a line nobody has
  // negotiated yet.
  void OfferCharacterMode();

  // Answers and offers waiting to go out, in order; the line sends them
  // ahead of the door's next bytes.
  std::string& replies() { return replies_; }
  const std::string& replies() const { return replies_; }

 private:
  enum class State { kData, kCommand, kOption, kSubOption, kSub, kSubCommand };

  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Command(uint8_t byte, std::string& keys);

  telnet_t* telnet_;
  State state_ = State::kData;
  uint8_t verb_ = 0;
  bool afterCarriageReturn_ = false;
  std::string replies_;
  std::string* sink_ = &replies_;
};
