// The member BBSes a door server takes rlogin callers from, and who a
// connection is: the members file read from its text, and the decision on
// one hand-over (the address it came from, the secret, the caller's
// handle). Nothing here touches the machine; the line (rlogin_line.*)
// reads the file, the peer's address and the slot locks.
//
// The members file, one member a line, blanks between the fields; a line
// beginning with # and a blank line are nothing:
//
//   # tag  secret            minutes callers networks                 BBS name
//   ACME   correct-horse-42  60      4       192.0.2.10,2001:db8::/48 Acme Systems BBS
//
// tag      1 to 8 letters, digits, '-' or '_'; names the member in the log
//          and `--who`, and may stand in front of a handle as [TAG]
// secret   8 to 64 printable characters without blanks, sent by the member
//          in one of the two user fields
// minutes  1 to 1440: how long a visit may last
// callers  1 to 250: how many of its callers may be on at once
// networks addresses and networks (CIDR) it connects from, IPv4 or IPv6,
//          joined by commas
// BBS name the rest of the line: the board the survey names
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/platform/lines/rlogin_handover.h"

// An IPv4 or IPv6 address, or a network of them. IPv4 is kept as the
// IPv4-mapped IPv6 address, so a dual-stack socket's peer
// (::ffff:192.0.2.10) and a listed IPv4 address are one.
struct RloginAddress {
  std::array<uint8_t, 16> bytes{};
  int prefixBits = 128;  // a network's length, counted in the IPv6 form

  // Reads "192.0.2.10", "2001:db8::1", or either with "/BITS".
  static bool Parse(const std::string& text, RloginAddress& address);
  bool Contains(const RloginAddress& peer) const;
  // The address as the log names it: IPv4 dotted, IPv6 as inet_ntop gives.
  std::string Text() const;
};

struct RloginMember {
  std::string tag;
  std::string secret;
  int minutes = 0;
  int callers = 0;
  std::vector<RloginAddress> networks;
  std::string boardName;
};

struct RloginMembers {
  static constexpr int kMostMinutes = 1440;
  static constexpr int kMostCallers = 250;
  static constexpr std::size_t kMostTagBytes = 8;
  static constexpr std::size_t kFewestSecretBytes = 8;
  static constexpr std::size_t kMostBoardNameBytes = 60;

  std::vector<RloginMember> members;
  // One line per line of the file that was left out, for the sysop log
  // ("line 4: the minutes are not 1 to 1440"); never a secret.
  std::vector<std::string> problems;
};

// Reads the members file's text. A line that does not hold a whole member
// is left out (the member it meant takes no calls) and told in problems.
RloginMembers ReadRloginMembers(const std::string& text);

// True when the two texts are equal, in a time that does not depend on
// where they differ or on how much of them is equal.
bool SameSecret(const std::string& sent, const std::string& secret);

// Who a hand-over is, or why it is refused.
struct RloginCaller {
  const RloginMember* member = nullptr;  // null: refused
  std::string handle;                    // the caller's, without the [TAG]
  // The reason, for the log and the caller's line ("wrong secret"); never
  // the secret or the fields sent.
  std::string refusal;
};

// Decides a finished hand-over from `peer`. Among the members whose
// networks hold the address, the one whose secret is in a user field; the
// client user field is tried as the secret first, then the server user
// field, and the other field is the handle. A handle "[TAG]name" must name
// that member's tag (any letter case) and stands for "name".
RloginCaller DecideRloginCaller(const RloginMembers& members, const RloginAddress& peer,
                                const RloginHandover& handover);
