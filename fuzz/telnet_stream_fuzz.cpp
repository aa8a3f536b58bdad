// The telnet decoder on the caller's bytes, split at any points between
// reads. Checked on every input:
// - the same keys and answers whether the bytes come whole or in pieces;
// - never more keys than bytes (the line decodes in place);
// - the answers are whole negotiation triples, each about an option the
//   caller named, and the answer to "are you there";
// - a stream built from the input as data, IAC IAC, commands, negotiations
//   and subnegotiations gives exactly its data as keys (no command byte
//   leaks, IAC IAC is one 255, CR NUL is one CR, the erase IAC EC is one
//   Backspace);
// - the door's bytes encoded and decoded again are the door's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "driver/platform/lines/telnet_stream.h"

namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kEc = 247;

struct Result {
  std::string keys, replies;
};

// Decodes in pieces whose lengths come from `cuts` (0: the whole at once).
Result Decode(const std::string& wire, const uint8_t* cuts, std::size_t cutCount) {
  TelnetStream stream;
  Result result;
  const auto* bytes = reinterpret_cast<const uint8_t*>(wire.data());
  std::size_t at = 0, cut = 0;
  while (at < wire.size()) {
    std::size_t piece = cutCount ? 1 + cuts[cut++ % cutCount] % 7 : wire.size();
    if (piece > wire.size() - at) piece = wire.size() - at;
    stream.Decode(bytes + at, piece, result.keys);
    at += piece;
  }
  result.replies = stream.replies();
  return result;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

// The negotiation options a stream names (IAC verb option), as the decoder
// would see them; only these may be answered.
void CheckReplies(const std::string& replies, const std::set<uint8_t>& named) {
  const std::string here = TelnetStream::kAreYouThereAnswer;
  for (std::size_t i = 0; i < replies.size(); i += 3) {
    if (replies.compare(i, here.size(), here) == 0) {
      i += here.size() - 3;
      continue;
    }
    Check(i + 3 <= replies.size());
    Check(static_cast<uint8_t>(replies[i]) == kIac);
    uint8_t verb = static_cast<uint8_t>(replies[i + 1]);
    Check(verb >= 251 && verb <= 254);
    Check(named.count(static_cast<uint8_t>(replies[i + 2])) == 1);
  }
}

// Builds a stream from the input read as tokens, with the keys it must give.
void Build(const uint8_t* data, std::size_t size, std::string& wire, std::string& keys, std::set<uint8_t>& named) {
  bool afterCr = false;
  auto key = [&](uint8_t byte) {
    if (byte == kIac) wire += static_cast<char>(kIac);
    wire += static_cast<char>(byte);
    if (!(byte == 0 && afterCr)) keys += static_cast<char>(byte);
    afterCr = byte == '\r';
  };
  std::size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    uint8_t op = next();
    switch (op % 6) {
      case 0:
      case 1: key(next()); break;
      case 2: {  // a lone command: NOP, AYT, GA and the rest, never SB or IAC
        uint8_t command = static_cast<uint8_t>(kSe + next() % 10);
        if (command == kSb) command = kSe + 1;
        wire += static_cast<char>(kIac);
        wire += static_cast<char>(command);
        if (command == kEc) {  // the telnet erase is the caller's Backspace
          keys += '\b';
          afterCr = false;
        }
        break;
      }
      case 3: {  // a negotiation
        uint8_t verb = static_cast<uint8_t>(251 + next() % 4), option = next();
        wire += static_cast<char>(kIac);
        wire += static_cast<char>(verb);
        wire += static_cast<char>(option);
        named.insert(option);
        break;
      }
      case 4: {  // a subnegotiation, 255 doubled inside
        wire += static_cast<char>(kIac);
        wire += static_cast<char>(kSb);
        wire += static_cast<char>(next());
        std::size_t length = next();
        for (std::size_t n = 0; n < length; ++n) {
          uint8_t byte = next();
          if (byte == kIac) wire += static_cast<char>(kIac);
          wire += static_cast<char>(byte);
        }
        wire += static_cast<char>(kIac);
        wire += static_cast<char>(kSe);
        break;
      }
      default: {  // a run of plain keys
        std::size_t length = next() % 16;
        for (std::size_t n = 0; n < length && i < size; ++n) key(next());
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);

  // Any bytes at all: pieces change nothing, keys never outnumber bytes.
  Result whole = Decode(raw, nullptr, 0);
  Check(whole.keys.size() <= raw.size());
  Result pieces = Decode(raw, data, size);
  Check(pieces.keys == whole.keys && pieces.replies == whole.replies);

  // A well-formed stream: its data, and nothing else, comes out.
  std::string wire, keys;
  std::set<uint8_t> named;
  Build(data, size, wire, keys, named);
  Result built = Decode(wire, data, size);
  Check(built.keys == keys);
  Check(Decode(wire, nullptr, 0).keys == keys);
  CheckReplies(built.replies, named);

  // The door's bytes survive the wire both ways.
  TelnetStream door;
  std::string encoded;
  door.Encode(data, size, encoded);
  Result back = Decode(encoded, data, size);
  std::string expected;
  bool afterCr = false;
  for (uint8_t byte : raw) {
    if (!(byte == 0 && afterCr)) expected += static_cast<char>(byte);
    afterCr = byte == '\r';
  }
  Check(back.keys == expected && back.replies.empty());
  return 0;
}
