#include "driver/platform/lines/telnet_stream.h"

#include <libtelnet.h>

namespace {

// What the door agrees to: its own echo and no go-aheads (character at a
// time), 8-bit data both ways. Anything not listed is refused.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

// libtelnet holds the option states and writes the answers. Only whole
// negotiation triples are handed to it: the stream itself is split here, so
// that subnegotiations (window size, terminal type, and the ones libtelnet
// would act on, such as a compression marker) are dropped unread, however
// long, and never come through as keys.
TelnetStream::TelnetStream() : telnet_(telnet_init(kOptions, OnEvent, 0, this)) {}

TelnetStream::~TelnetStream() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetStream::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* stream = static_cast<TelnetStream*>(self);
  if (event->type == TELNET_EV_SEND) stream->sink_->append(event->data.buffer, event->data.size);
}

void TelnetStream::Decode(const uint8_t* bytes, std::size_t length, std::string& keys) {
  for (std::size_t i = 0; i < length; ++i) {
    uint8_t byte = bytes[i];
    switch (state_) {
      case State::kData:
        if (byte == TELNET_IAC) {
          state_ = State::kCommand;
        } else {
          // CR NUL is the telnet Enter; the NUL is no key.
          if (!(byte == 0 && afterCarriageReturn_)) keys += static_cast<char>(byte);
          afterCarriageReturn_ = byte == '\r';
        }
        break;
      case State::kCommand: Command(byte, keys); break;
      case State::kOption: {
        const char triple[3] = {static_cast<char>(TELNET_IAC), static_cast<char>(verb_), static_cast<char>(byte)};
        sink_ = &replies_;
        if (telnet_) telnet_recv(telnet_, triple, sizeof triple);
        state_ = State::kData;
        break;
      }
      case State::kSubOption: state_ = State::kSub; break;
      case State::kSub:
        if (byte == TELNET_IAC) state_ = State::kSubCommand;
        break;
      case State::kSubCommand:
        if (byte == TELNET_SE) {
          state_ = State::kData;
        } else if (byte == TELNET_IAC) {
          state_ = State::kSub;  // a 255 inside the subnegotiation
        } else {
          Command(byte, keys);  // an unended subnegotiation: the byte is a command
        }
        break;
    }
  }
}

// The byte after IAC.
void TelnetStream::Command(uint8_t byte, std::string& keys) {
  switch (byte) {
    case TELNET_IAC:
      keys += static_cast<char>(TELNET_IAC);
      afterCarriageReturn_ = false;
      state_ = State::kData;
      break;
    case TELNET_WILL:
    case TELNET_WONT:
    case TELNET_DO:
    case TELNET_DONT:
      verb_ = byte;
      state_ = State::kOption;
      break;
    case TELNET_SB: state_ = State::kSubOption; break;
    case TELNET_EC:
      // The telnet erase: the caller's Backspace, as the door takes it.
      keys += '\b';
      afterCarriageReturn_ = false;
      state_ = State::kData;
      break;
    case TELNET_AYT:
      replies_ += kAreYouThereAnswer;
      state_ = State::kData;
      break;
    default: state_ = State::kData; break;  // NOP, GA, BRK, IP and the rest: nothing for the door
  }
}

void TelnetStream::Encode(const uint8_t* bytes, std::size_t length, std::string& wire) {
  if (!telnet_) {
    for (std::size_t i = 0; i < length; ++i) {
      if (bytes[i] == TELNET_IAC) wire += static_cast<char>(TELNET_IAC);
      wire += static_cast<char>(bytes[i]);
    }
    return;
  }
  sink_ = &wire;
  telnet_send(telnet_, reinterpret_cast<const char*>(bytes), length);
  sink_ = &replies_;
}

void TelnetStream::OfferCharacterMode() {
  if (!telnet_) return;
  sink_ = &replies_;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
}
