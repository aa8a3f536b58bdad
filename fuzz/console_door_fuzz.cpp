// What a client of the node's console socket sends the door, as the door
// takes it: the first message (attach, who, or anything else, which is
// closed), then an attached watcher's messages, the bytes arriving in reads
// of any size up to what the door reads at once. Checked on every input:
// - what is taken does not depend on how the bytes were cut into reads;
// - the door holds at most one unfinished message and one read of input;
// - only 'K' messages holding one PC key (a character, or 0 and a scan
//   code) become keys, in the order sent, never more than the door holds;
// - 'E' and nothing else ends the sysop's shell;
// - a message longer than a client may send ends the client, and nothing
//   after it is taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/platform/console/console_messages.h"

namespace {

// The most the door reads at once from a client that has not yet said what
// it wants, and from a watcher (console_socket.cpp).
constexpr std::size_t kNewcomerRead = 256;
constexpr std::size_t kWatcherRead = 1024;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Taken {
  ClientAsk ask = ClientAsk::kNotYet;
  std::vector<std::string> keys;
  bool shellEnded = false;
  bool broken = false;
};

// Feeds the door the bytes in reads whose lengths come from `cuts` (none:
// as much as the door reads at once). With `keepKeys` the door never takes
// a key, so the keys it holds meet their bound.
Taken Feed(const std::string& bytes, const uint8_t* cuts, std::size_t cutCount, bool keepKeys) {
  Taken taken;
  std::string input;
  WatcherIntake intake;
  std::size_t at = 0, cut = 0;
  auto piece = [&](std::size_t most) {
    std::size_t length = cutCount ? 1 + cuts[cut++ % cutCount] % most : most;
    if (length > bytes.size() - at) length = bytes.size() - at;
    input.append(bytes, at, length);
    at += length;
  };
  while (at < bytes.size() && taken.ask == ClientAsk::kNotYet) {
    piece(kNewcomerRead);
    taken.ask = TakeClientAsk(input);
    if (taken.ask == ClientAsk::kNotYet) Check(input.size() < 5 + kClientMessageLimit);
  }
  if (taken.ask != ClientAsk::kAttach) return taken;
  auto take = [&] {
    TakeWatcherMessages(input, intake);
    Check(intake.keys.size() <= kWatcherKeysHeld);
    Check(intake.broken || input.size() < 5 + kClientMessageLimit);
    for (const std::string& key : intake.keys)
      Check(key.size() == 1 || (key.size() == 2 && key[0] == '\0'));
    if (!keepKeys) {
      taken.keys.insert(taken.keys.end(), intake.keys.begin(), intake.keys.end());
      intake.keys.clear();
    }
  };
  take();  // what came with the attach message
  while (at < bytes.size() && !intake.broken) {
    piece(kWatcherRead);
    take();
  }
  if (keepKeys) taken.keys.assign(intake.keys.begin(), intake.keys.end());
  taken.shellEnded = intake.shellEnded;
  taken.broken = intake.broken;
  return taken;
}

// The same bytes read as the protocol says, message by message.
Taken Expected(const std::string& bytes) {
  Taken expected;
  std::size_t at = 0;
  bool first = true;
  while (at + 5 <= bytes.size()) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1 + i])) << (8 * i);
    if (length > kClientMessageLimit) {
      if (first) expected.ask = ClientAsk::kNothing;
      else expected.broken = true;
      return expected;
    }
    if (at + 5 + length > bytes.size()) break;
    char type = bytes[at];
    std::string body = bytes.substr(at + 5, length);
    at += 5 + length;
    if (first) {
      first = false;
      expected.ask = type == 'A' ? ClientAsk::kAttach : type == 'Q' ? ClientAsk::kWho : ClientAsk::kNothing;
      if (expected.ask != ClientAsk::kAttach) return expected;
      continue;
    }
    if (type == 'K' && (body.size() == 1 || (body.size() == 2 && body[0] == '\0'))) expected.keys.push_back(body);
    if (type == 'E') expected.shellEnded = true;
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Taken expected = Expected(bytes);
  for (bool cut : {false, true}) {
    Taken taken = Feed(bytes, data, cut ? size : 0, false);
    Check(taken.ask == expected.ask);
    Check(taken.keys == expected.keys);
    Check(taken.shellEnded == expected.shellEnded);
    Check(taken.broken == expected.broken);
  }
  // A door that takes no key holds the first ones sent, up to its bound.
  Taken held = Feed(bytes, data, size, true);
  std::size_t kept = expected.keys.size() < kWatcherKeysHeld ? expected.keys.size() : kWatcherKeysHeld;
  Check(held.keys == std::vector<std::string>(expected.keys.begin(), expected.keys.begin() + static_cast<long>(kept)));
  return 0;
}
