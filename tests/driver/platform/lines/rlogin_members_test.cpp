// The members file and the decision on a finished hand-over: who may
// connect from where, which field is the secret, the [TAG] on a handle.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "driver/platform/lines/rlogin_members.h"

namespace {

// The count form is used because a literal "\0" would construct an empty std::string; NUL ends
// each field of the hand-over built in the decision tests.
const std::string NUL(1, '\0');

const char* const kMembersFile =
    "# tag  secret            minutes callers networks  BBS name\n"
    "ACME   correct-horse-42  60      4       192.0.2.10,2001:db8::/48   Acme Systems BBS  \n"
    "\n"
    "   # an indented comment\n"
    "ZED    zed-secret-9999   30      1       198.51.100.0/24 The Zed Zone\r\n"
    "TWIN   twin-secret-1234  45      2       192.0.2.10 Twin on the same host\n";

// A parse failure is recorded as a test failure naming the text, but the default address is still
// returned, so the calling test runs on.
RloginAddress Address(const std::string& text) {
  RloginAddress address;
  EXPECT_TRUE(RloginAddress::Parse(text, address)) << text;
  return address;
}

// Fields are split on blanks and the board name is everything from the sixth field on. ACME's
// networks field holds two comma-separated entries, so two networks are read.
TEST(RloginMembersFile, ReadsEachMemberWithItsFields) {
  RloginMembers read = ReadRloginMembers(kMembersFile);
  EXPECT_TRUE(read.problems.empty());
  ASSERT_EQ(read.members.size(), 3u);
  const RloginMember& acme = read.members[0];
  EXPECT_EQ(acme.tag, "ACME");
  EXPECT_EQ(acme.secret, "correct-horse-42");
  EXPECT_EQ(acme.minutes, 60);
  EXPECT_EQ(acme.callers, 4);
  EXPECT_EQ(acme.boardName, "Acme Systems BBS");
  ASSERT_EQ(acme.networks.size(), 2u);
  EXPECT_EQ(read.members[1].boardName, "The Zed Zone");
  EXPECT_EQ(read.members[1].minutes, 30);
}

// One rejected line: a name for the test, the line's text, and the expected problem without its
// "line N: " prefix.
struct BadLine {
  const char* name;
  std::string line;
  std::string problem;
};

// Only the case's name is printed, so the line's text never appears in the parameter's printout.
void PrintTo(const BadLine& c, std::ostream* out) { *out << c.name; }

class MembersFileBadLines : public testing::TestWithParam<BadLine> {};

// A bad line is left out and told; the good line after it still counts.
TEST_P(MembersFileBadLines, AreLeftOutAndTold) {
  RloginMembers read = ReadRloginMembers("# head\n" + GetParam().line + "\nOK okay-secret 5 1 10.0.0.1 Fine\n");
  ASSERT_EQ(read.problems.size(), 1u);
  EXPECT_EQ(read.problems[0], "line 2: " + GetParam().problem);
  ASSERT_EQ(read.members.size(), 1u);
  EXPECT_EQ(read.members[0].tag, "OK");
  // The problem text must not contain the row's secret, even when the secret field itself is what
  // was rejected.
  EXPECT_EQ(read.problems[0].find("hunter2-secret"), std::string::npos);
}

// Boundaries: a nine-character tag is one over the limit of 8. "short" is under the 8-character
// secret minimum. 0 and 1441 fall just outside 1 to 1440. "6O" has a letter where a digit should
// be. 251 is one over 250 callers. A host name is not an address, and /33 is longer than an IPv4
// address.
INSTANTIATE_TEST_SUITE_P(
    Rlogin, MembersFileBadLines,
    testing::Values(
        BadLine{"TooFewFields", "ACME hunter2-secret 60 4", "too few fields"},
        BadLine{"NoBoardName", "ACME hunter2-secret 60 4 10.0.0.2", "no BBS name"},
        BadLine{"LongTag", "ACMEACMEA hunter2-secret 60 4 10.0.0.2 B",
                "the tag is not 1 to 8 letters, digits, '-' or '_'"},
        BadLine{"TagWithBracket", "AC]ME hunter2-secret 60 4 10.0.0.2 B",
                "the tag is not 1 to 8 letters, digits, '-' or '_'"},
        BadLine{"ShortSecret", "ACME short 60 4 10.0.0.2 B", "the secret is not 8 to 64 printable characters"},
        BadLine{"NoMinutes", "ACME hunter2-secret 0 4 10.0.0.2 B", "the minutes are not 1 to 1440"},
        BadLine{"TooManyMinutes", "ACME hunter2-secret 1441 4 10.0.0.2 B", "the minutes are not 1 to 1440"},
        BadLine{"MinutesNotANumber", "ACME hunter2-secret 6O 4 10.0.0.2 B", "the minutes are not 1 to 1440"},
        BadLine{"TooManyCallers", "ACME hunter2-secret 60 251 10.0.0.2 B", "the callers are not 1 to 250"},
        BadLine{"NotAnAddress", "ACME hunter2-secret 60 4 10.0.0.2,bbs.example B", "\"bbs.example\" is no address or network"},
        BadLine{"PrefixTooLong", "ACME hunter2-secret 60 4 10.0.0.0/33 B", "\"10.0.0.0/33\" is no address or network"}),
    [](const testing::TestParamInfo<BadLine>& info) { return info.param.name; });

// Tags are compared without regard to case, so "ok" collides with "OK". The first line is kept,
// and the second is reported with its tag as written.
TEST(RloginMembersFile, ATagTakenTwiceKeepsTheFirst) {
  RloginMembers read = ReadRloginMembers("OK okay-secret 5 1 10.0.0.1 First\nok other-secret 5 1 10.0.0.2 Second\n");
  ASSERT_EQ(read.members.size(), 1u);
  EXPECT_EQ(read.members[0].boardName, "First");
  ASSERT_EQ(read.problems.size(), 1u);
  EXPECT_EQ(read.problems[0], "line 2: the tag ok is taken by an earlier line");
}

struct NetworkCase {
  const char* network;
  const char* peer;
  bool inside;
};

void PrintTo(const NetworkCase& c, std::ostream* out) { *out << c.network << " holding " << c.peer; }

class RloginNetworks : public testing::TestWithParam<NetworkCase> {};

// A peer counts for a member only when one of that member's networks contains its address.
TEST_P(RloginNetworks, HoldTheirAddressesOnly) {
  EXPECT_EQ(Address(GetParam().network).Contains(Address(GetParam().peer)), GetParam().inside)
      << GetParam().network << " " << GetParam().peer;
}

INSTANTIATE_TEST_SUITE_P(Rlogin, RloginNetworks,
                         testing::Values(NetworkCase{"192.0.2.10", "192.0.2.10", true},
                                         NetworkCase{"192.0.2.10", "192.0.2.11", false},
                                         NetworkCase{"192.0.2.10", "::ffff:192.0.2.10", true},
                                         NetworkCase{"198.51.100.0/24", "198.51.100.255", true},
                                         NetworkCase{"198.51.100.0/24", "198.51.101.0", false},
                                         NetworkCase{"10.0.0.0/9", "10.127.255.255", true},
                                         NetworkCase{"10.0.0.0/9", "10.128.0.0", false},
                                         NetworkCase{"0.0.0.0/0", "203.0.113.9", true},
                                         NetworkCase{"0.0.0.0/0", "2001:db8::1", false},
                                         NetworkCase{"2001:db8::/48", "2001:db8:0:ffff::1", true},
                                         NetworkCase{"2001:db8::/48", "2001:db8:1::1", false},
                                         NetworkCase{"::1", "::1", true},
                                         NetworkCase{"::1", "127.0.0.1", false}));

// A mapped address is written back in dotted IPv4 form; IPv6 is written in its compressed form.
TEST(RloginAddressText, NamesIPv4DottedAndIPv6AsWritten) {
  EXPECT_EQ(Address("::ffff:192.0.2.10").Text(), "192.0.2.10");
  EXPECT_EQ(Address("192.0.2.10").Text(), "192.0.2.10");
  EXPECT_EQ(Address("2001:db8::1").Text(), "2001:db8::1");
}

// client and server are the hand-over's two user fields, and the test expects one to hold the
// secret and the other the handle.
struct DecisionCase {
  const char* name;
  const char* peer;
  std::string client, server;
  const char* tag;  // "" when refused
  std::string handle;
  std::string refusal;
};

void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class RloginDecisions : public testing::TestWithParam<DecisionCase> {};

TEST_P(RloginDecisions, NameTheMemberAndHandleOrWhyNot) {
  const DecisionCase& c = GetParam();
  RloginMembers members = ReadRloginMembers(kMembersFile);
  // The rlogin hand-over: a leading NUL, then the client user, the server user and the terminal,
  // each ended by NUL.
  std::string wire = NUL + c.client + NUL + c.server + NUL + "ansi/38400" + NUL;
  RloginHandover handover(0);
  handover.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), 0);
  // The member is chosen from the peer's address and the secret; the handle is the other field
  // with any [TAG] taken off.
  RloginCaller caller = DecideRloginCaller(members, Address(c.peer), handover);
  // On a refusal member is null, so the tag is compared as "".
  EXPECT_EQ(caller.member ? caller.member->tag : "", c.tag);
  EXPECT_EQ(caller.handle, c.handle);
  EXPECT_EQ(caller.refusal, c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Rlogin, RloginDecisions,
    testing::Values(
        DecisionCase{"SecretInTheClientField", "192.0.2.10", "correct-horse-42", "Zed", "ACME", "Zed", ""},
        DecisionCase{"SecretInTheServerField", "192.0.2.10", "Zed", "correct-horse-42", "ACME", "Zed", ""},
        DecisionCase{"FromTheMappedAddress", "::ffff:192.0.2.10", "Zed", "correct-horse-42", "ACME", "Zed", ""},
        DecisionCase{"FromItsIPv6Network", "2001:db8::7", "correct-horse-42", "Zed", "ACME", "Zed", ""},
        DecisionCase{"TagInFront", "192.0.2.10", "correct-horse-42", "[ACME]Zed Two", "ACME", "Zed Two", ""},
        DecisionCase{"TagInAnyCase", "198.51.100.7", "[zed]Amy", "zed-secret-9999", "ZED", "Amy", ""},
        DecisionCase{"TwoMembersOnOneHost", "192.0.2.10", "twin-secret-1234", "Bo", "TWIN", "Bo", ""},
        DecisionCase{"BlanksAroundTheHandle", "192.0.2.10", "correct-horse-42", "  Zed  ", "ACME", "Zed", ""},
        DecisionCase{"UnknownAddress", "203.0.113.5", "correct-horse-42", "Zed", "", "",
                     "no member connects from this address"},
        DecisionCase{"AnotherMembersSecret", "198.51.100.7", "correct-horse-42", "Zed", "", "", "wrong secret"},
        DecisionCase{"WrongSecret", "192.0.2.10", "correct-horse-43", "Zed", "", "", "wrong secret"},
        DecisionCase{"SecretWithMore", "192.0.2.10", "correct-horse-42x", "Zed", "", "", "wrong secret"},
        DecisionCase{"SecretCutShort", "192.0.2.10", "correct-horse-4", "Zed", "", "", "wrong secret"},
        DecisionCase{"NoSecretAtAll", "192.0.2.10", "", "", "", "", "wrong secret"},
        DecisionCase{"AnotherMembersTag", "192.0.2.10", "correct-horse-42", "[ZED]Amy", "", "",
                     "the handle's tag is not the member's"},
        DecisionCase{"UnclosedTag", "192.0.2.10", "correct-horse-42", "[ACME Amy", "", "",
                     "the handle's tag is not the member's"},
        DecisionCase{"NoHandle", "192.0.2.10", "correct-horse-42", "", "", "", "no handle"},
        DecisionCase{"OnlyATag", "192.0.2.10", "correct-horse-42", "[ACME] ", "", "", "no handle"}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

// A single byte is not a finished hand-over, so even a member's address is refused with no member.
TEST(RloginDecision, AnUnfinishedHandOverIsRefusedWithItsReason) {
  RloginMembers members = ReadRloginMembers(kMembersFile);
  RloginHandover handover(0);
  handover.Feed(reinterpret_cast<const uint8_t*>("x"), 1, 0);
  RloginCaller caller = DecideRloginCaller(members, Address("192.0.2.10"), handover);
  EXPECT_EQ(caller.member, nullptr);
  EXPECT_EQ(caller.refusal, "not an rlogin hand-over");
}

// The whole text must match, case included: a prefix fails in either direction, and only two empty
// texts match.
TEST(RloginSecret, ComparesWholeTexts) {
  EXPECT_TRUE(SameSecret("correct-horse-42", "correct-horse-42"));
  EXPECT_FALSE(SameSecret("correct-horse-4", "correct-horse-42"));
  EXPECT_FALSE(SameSecret("correct-horse-42", "correct-horse-4"));
  EXPECT_FALSE(SameSecret("Correct-horse-42", "correct-horse-42"));
  EXPECT_FALSE(SameSecret("", "correct-horse-42"));
  EXPECT_TRUE(SameSecret("", ""));
}

}  // namespace
