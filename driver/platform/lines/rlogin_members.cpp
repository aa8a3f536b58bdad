/*
 * Parses the members file's text into members and decides who a finished hand-over is, touching
 * the system only to convert address text. ReadRloginMembers sends each meaningful line through
 * ReadMember, which checks the fields in turn and returns the first problem, then leaves out a
 * later line whose tag repeats an earlier one. RloginAddress::Parse stores every address in a
 * 16-byte mapped form that Contains compares bit by bit. DecideRloginCaller needs the members read
 * first and a hand-over in the done state; it matches the peer against networks, compares secrets
 * with SameSecret and strips an optional [TAG] from the handle.
 */
#include "driver/platform/lines/rlogin_members.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address; an IPv4 address goes after them, and its
// network length is counted after these 96 bits.
constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
constexpr int kMappedPrefixBits = 96;

bool IsMapped(const std::array<uint8_t, 16>& bytes) {
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin());
}

// A whole decimal number from lowest to highest, digits only.
bool WholeNumber(const std::string& text, int lowest, int highest, int& value) {
  // Digits only and at most five of them, so stoi is never handed a sign, a blank or a number too
  // large for int; the range check then decides.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoi(text);
  return value >= lowest && value <= highest;
}

bool TagCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

bool Printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string UpperTag(std::string tag) {
  for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return tag;
}

// One line of the file into a member; the reason when it holds none.
std::string ReadMember(const std::string& line, RloginMember& member) {
  std::istringstream words(line);
  std::string minutes, callers, networks;
  // The five blank-separated fields come first; whatever is left of the line, blanks inside
  // included, is the board name, trimmed of spaces and tabs at both ends.
  if (!(words >> member.tag >> member.secret >> minutes >> callers >> networks)) return "too few fields";
  std::getline(words, member.boardName);
  std::size_t first = member.boardName.find_first_not_of(" \t");
  member.boardName.erase(0, first == std::string::npos ? member.boardName.size() : first);
  while (!member.boardName.empty() && (member.boardName.back() == ' ' || member.boardName.back() == '\t'))
    member.boardName.pop_back();

  // The checks run in this order and only the first failure is reported, so a line with several
  // faults names just one.
  if (member.tag.size() > RloginMembers::kMostTagBytes || !std::all_of(member.tag.begin(), member.tag.end(), TagCharacter))
    return "the tag is not 1 to 8 letters, digits, '-' or '_'";
  if (member.secret.size() < RloginMembers::kFewestSecretBytes ||
      member.secret.size() > RloginHandover::kMostFieldBytes || !Printable(member.secret))
    return "the secret is not 8 to 64 printable characters";
  if (!WholeNumber(minutes, 1, RloginMembers::kMostMinutes, member.minutes))
    return "the minutes are not 1 to " + std::to_string(RloginMembers::kMostMinutes);
  if (!WholeNumber(callers, 1, RloginMembers::kMostCallers, member.callers))
    return "the callers are not 1 to " + std::to_string(RloginMembers::kMostCallers);
  std::istringstream list(networks);
  std::string one;
  // Every comma-separated piece must parse; an empty piece, as from a trailing or doubled comma,
  // fails Parse and leaves the whole line out.
  while (std::getline(list, one, ',')) {
    RloginAddress network;
    if (!RloginAddress::Parse(one, network)) return "\"" + one + "\" is no address or network";
    member.networks.push_back(network);
  }
  if (member.networks.empty()) return "no address or network";
  if (member.boardName.empty()) return "no BBS name";
  if (member.boardName.size() > RloginMembers::kMostBoardNameBytes || !Printable(member.boardName))
    return "the BBS name is not up to 60 printable characters";
  return "";
}

}  // namespace

bool RloginAddress::Parse(const std::string& text, RloginAddress& address) {
  address = RloginAddress{};
  std::string host = text;
  int bits = -1;
  // Without "/BITS", bits stays -1, which stands for a single address of 128 bits.
  std::size_t slash = text.find('/');
  if (slash != std::string::npos) {
    host = text.substr(0, slash);
    if (!WholeNumber(text.substr(slash + 1), 0, 128, bits)) return false;
  }
  in_addr v4;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    if (bits > 32) return false;
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin());
    std::copy_n(reinterpret_cast<const uint8_t*>(&v4), 4, address.bytes.begin() + 12);
    address.prefixBits = bits < 0 ? 128 : kMappedPrefixBits + bits;
    return true;
  }
  in6_addr v6;
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  std::copy_n(v6.s6_addr, 16, address.bytes.begin());
  address.prefixBits = bits < 0 ? 128 : bits;
  return true;
}

bool RloginAddress::Contains(const RloginAddress& peer) const {
  // Compares the first prefixBits bits, most significant first within each byte; a /0 network has
  // no bits to compare and holds every peer.
  for (int bit = 0; bit < prefixBits; ++bit) {
    int mask = 0x80 >> (bit % 8);
    if ((bytes[bit / 8] & mask) != (peer.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

std::string RloginAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = "";
  if (IsMapped(bytes)) ::inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
  else ::inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

RloginMembers ReadRloginMembers(const std::string& text) {
  RloginMembers read;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // The count includes comment and blank lines, so a problem names the line as an editor shows it;
  // a trailing CR from a CRLF file is dropped first.
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    RloginMember member;
    std::string problem = ReadMember(line, member);
    if (problem.empty()) {
      // Tags compare in any letter case; the earlier line keeps the tag and the later one is
      // reported and left out.
      for (const RloginMember& other : read.members)
        if (UpperTag(other.tag) == UpperTag(member.tag)) problem = "the tag " + member.tag + " is taken by an earlier line";
    }
    if (!problem.empty()) {
      read.problems.push_back("line " + std::to_string(number) + ": " + problem);
      continue;
    }
    read.members.push_back(std::move(member));
  }
  return read;
}

bool SameSecret(const std::string& sent, const std::string& secret) {
  // Every byte of the longest field is looked at, whatever the lengths, so
  // the time says nothing of how much matched.
  volatile uint8_t difference = sent.size() == secret.size() ? 0 : 1;
  // Past a text's end its byte reads as 0, so a length difference is caught by the starting value
  // of 1 rather than by the loop.
  for (std::size_t i = 0; i < RloginHandover::kMostFieldBytes; ++i) {
    uint8_t a = i < sent.size() ? static_cast<uint8_t>(sent[i]) : 0;
    uint8_t b = i < secret.size() ? static_cast<uint8_t>(secret[i]) : 0;
    difference = difference | static_cast<uint8_t>(a ^ b);
  }
  return difference == 0;
}

RloginCaller DecideRloginCaller(const RloginMembers& members, const RloginAddress& peer,
                                const RloginHandover& handover) {
  RloginCaller caller;
  // A hand-over still reading or refused gives its own refusal, or a generic one when it has none.
  if (handover.state() != RloginHandover::State::kDone) {
    caller.refusal = handover.refusal().empty() ? "the hand-over is not finished" : handover.refusal();
    return caller;
  }
  bool known = false;
  const RloginMember* found = nullptr;
  const std::string* handle = nullptr;
  // Every member at the address is compared in both fields, so the time
  // does not tell which secret or field came nearer.
  for (const RloginMember& member : members.members) {
    bool here = std::any_of(member.networks.begin(), member.networks.end(),
                            [&](const RloginAddress& network) { return network.Contains(peer); });
    if (!here) continue;
    known = true;
    bool inClient = SameSecret(handover.clientUser(), member.secret);
    bool inServer = SameSecret(handover.serverUser(), member.secret);
    // After a match, later members at the address are still compared above but cannot replace it:
    // the first listed match wins.
    if (found) continue;
    // The client field is tried first, so when both fields hold the secret the server user field
    // is the handle.
    if (inClient) handle = &handover.serverUser();
    else if (inServer) handle = &handover.clientUser();
    if (handle) found = &member;
  }
  if (!known) {
    caller.refusal = "no member connects from this address";
    return caller;
  }
  if (!found) {
    caller.refusal = "wrong secret";
    return caller;
  }
  std::string name = *handle;
  // For member ACME, "[acme] Bob" becomes " Bob" and then "Bob"; a missing ']' or another tag
  // refuses the call.
  if (!name.empty() && name.front() == '[') {
    std::size_t close = name.find(']');
    if (close == std::string::npos || UpperTag(name.substr(1, close - 1)) != UpperTag(found->tag)) {
      caller.refusal = "the handle's tag is not the member's";
      return caller;
    }
    name.erase(0, close + 1);
  }
  // Only spaces are trimmed; a handle that is blank or only the tag ends empty and is refused.
  std::size_t first = name.find_first_not_of(' ');
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) {
    caller.refusal = "no handle";
    return caller;
  }
  caller.member = found;
  caller.handle = name;
  return caller;
}
