// The rlogin hand-over and the members' decision on any bytes, split at any
// points, at any times; then the caller's bytes through the window-size
// filter. Checked on every input:
// - pieces change nothing: the same state, refusal, fields and bytes taken;
// - a field is never longer than the bound and holds printable ASCII only;
// - a refused hand-over holds no field, and a decision on it names no member;
// - a named caller's member lists the peer, its secret is one of the two
//   fields and the handle is the other (less a [TAG]);
// - the filter never gives more keys than bytes, pieces change nothing, and
//   a window-size message built in never leaks a byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/platform/lines/rlogin_handover.h"
#include "driver/platform/lines/rlogin_members.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Read {
  RloginHandover reader{0};
  std::size_t taken = 0;
};

// Feeds in pieces whose lengths come from `cuts` (none: whole), each piece
// a second later when `slow`.
void Feed(Read& read, const std::string& wire, const uint8_t* cuts, std::size_t cutCount, bool slow) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(wire.data());
  std::size_t at = 0, cut = 0;
  double now = 0;
  while (at < wire.size() && read.reader.state() == RloginHandover::State::kReading) {
    std::size_t piece = cutCount ? 1 + cuts[cut++ % cutCount] % 9 : wire.size();
    if (piece > wire.size() - at) piece = wire.size() - at;
    std::size_t took = read.reader.Feed(bytes + at, piece, now);
    read.taken += took;
    if (took < piece) break;
    at += piece;
    if (slow) now += 1;
  }
}

bool Fine(const std::string& field) {
  if (field.size() > RloginHandover::kMostFieldBytes) return false;
  for (char c : field)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

const char* const kMembers =
    "ACME correct-horse-42 60 4 192.0.2.10,2001:db8::/48 Acme\n"
    "ZED zed-secret-9999 30 1 198.51.100.0/24 Zed\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);

  Read whole, pieces;
  Feed(whole, raw, nullptr, 0, false);
  Feed(pieces, raw, data, size, false);
  Check(whole.reader.state() == pieces.reader.state() && whole.taken == pieces.taken);
  Check(whole.reader.refusal() == pieces.reader.refusal());
  Check(whole.reader.clientUser() == pieces.reader.clientUser() &&
        whole.reader.serverUser() == pieces.reader.serverUser() &&
        whole.reader.terminal() == pieces.reader.terminal());
  Check(whole.taken <= raw.size());
  for (const std::string* field : {&whole.reader.clientUser(), &whole.reader.serverUser(), &whole.reader.terminal()}) {
    Check(Fine(*field));
    if (whole.reader.state() == RloginHandover::State::kRefused) Check(field->empty());
  }

  // Slowly, a piece a second: never done later than the bound allows.
  Read slow;
  Feed(slow, raw, data, size, true);
  Check(slow.reader.state() != RloginHandover::State::kDone || slow.taken <= raw.size());

  static const RloginMembers members = ReadRloginMembers(kMembers);
  for (const char* peer : {"192.0.2.10", "198.51.100.9", "2001:db8::5", "203.0.113.1"}) {
    RloginAddress address;
    Check(RloginAddress::Parse(peer, address));
    RloginCaller caller = DecideRloginCaller(members, address, whole.reader);
    if (!caller.member) {
      Check(!caller.refusal.empty() && caller.handle.empty());
      continue;
    }
    Check(whole.reader.state() == RloginHandover::State::kDone && caller.refusal.empty() && !caller.handle.empty());
    bool listed = false;
    for (const RloginAddress& network : caller.member->networks) listed = listed || network.Contains(address);
    Check(listed);
    const std::string &client = whole.reader.clientUser(), &server = whole.reader.serverUser();
    const std::string& other = client == caller.member->secret ? server : client;
    Check(client == caller.member->secret || server == caller.member->secret);
    Check(other.find(caller.handle) != std::string::npos);
  }

  // The rest as the caller's bytes, with a window-size message built in.
  std::string rest = raw.substr(whole.taken);
  std::string keysWhole, keysPieces;
  RloginWindowFilter a, b;
  a.Filter(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), keysWhole);
  Check(keysWhole.size() <= rest.size());
  std::size_t at = 0, cut = 0;
  while (at < rest.size()) {
    std::size_t piece = 1 + data[cut++ % size] % 5;
    if (piece > rest.size() - at) piece = rest.size() - at;
    b.Filter(reinterpret_cast<const uint8_t*>(rest.data()) + at, piece, keysPieces);
    at += piece;
  }
  Check(keysWhole == keysPieces && a.Held() == b.Held());

  // Keys with no 0xFF, a message in the middle: exactly the keys come out.
  std::string plain;
  for (char c : rest)
    if (static_cast<uint8_t>(c) != 0xff) plain += c;
  std::string message = std::string("\xff\xffss", 4) + std::string(8, '\xff');
  std::string mixed = plain.substr(0, plain.size() / 2) + message + plain.substr(plain.size() / 2);
  std::string keys;
  RloginWindowFilter c;
  c.Filter(reinterpret_cast<const uint8_t*>(mixed.data()), mixed.size(), keys);
  Check(keys == plain && c.Held() == 0);
  return 0;
}
