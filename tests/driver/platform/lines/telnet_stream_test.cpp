// The telnet protocol on the caller's bytes: what reaches the door as keys,
// what the door answers, and what its own bytes become on the wire. Every
// row is also fed split at each point and a byte at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/platform/lines/telnet_stream.h"

namespace {

// Telnet bytes, spelled out.
const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe", SB = "\xfa",
                  SE = "\xf0", NOP = "\xf1", AYT = "\xf6", GA = "\xf9", BRK = "\xf3", IP = "\xf4", DM = "\xf2";
// BINARY is built with a count because a literal "\0" would construct an empty std::string.
const std::string ECHO_ = "\x01", SGA = "\x03", BINARY = std::string(1, '\0'), TTYPE = "\x18", NAWS = "\x1f",
                  LINEMODE = "\x22", NEW_ENVIRON = "\x27", COMPRESS2 = "\x56";

// wire is fed in; keys is what must reach the door; replies is what the stream must queue back to
// the caller.
struct DecodeCase {
  const char* name;
  std::string wire;
  std::string keys;
  std::string replies;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

// Built at run time because the rows join std::string constants.
std::vector<DecodeCase> DecodeCases() {
  std::string nul(1, '\0');
  // The payload of 20000 bytes makes the wire 20007 bytes long, so the split test samples this
  // row's split points instead of trying every one.
  std::string longSub = IAC + SB + TTYPE + std::string(20000, 'x') + IAC + SE;
  // The rows cover several rules. CR NUL becomes CR, while CR LF is kept. Commands vanish from the
  // keys, and an are-you-there is answered in replies. Only ECHO and SGA offered by the stream,
  // SGA from the caller and BINARY both ways are agreed; other options are refused. A repeated
  // request gets one answer, and turning off what is already off gets none. Subnegotiations are
  // swallowed, even unended ones, which stop at the next command.
  return {
      {"PlainKeys", "abc+\r", "abc+\r", ""},
      {"DoubledIacIsOne255", "a" + IAC + IAC + "b", "a\xff" "b", ""},
      {"CrNulIsOneEnter", "1\r" + nul + "2", "1\r2", ""},
      {"CrLfStaysForTheKit", "1\r\n2", "1\r\n2", ""},
      {"NulAloneIsAKey", nul + "x", nul + "x", ""},
      {"CrThen255", "\r" + IAC + IAC, "\r\xff", ""},
      {"NopGaBreakAndTheRest", "a" + IAC + NOP + "b" + IAC + GA + IAC + BRK + IAC + IP + IAC + DM + "c", "abc", ""},
      {"EraseCharacterIsBackspace", "ab" + IAC + "\xf7" + "c", "ab\bc", ""},
      {"AreYouThereIsAnsweredOnScreen", "a" + IAC + AYT + "b", "ab", "\r\n[Yes]\r\n"},
      {"AskedTwiceAnsweredTwice", IAC + AYT + IAC + AYT, "", "\r\n[Yes]\r\n\r\n[Yes]\r\n"},
      {"DoEcho", IAC + DO + ECHO_, "", IAC + WILL + ECHO_},
      {"DoSga", IAC + DO + SGA, "", IAC + WILL + SGA},
      {"WillSga", IAC + WILL + SGA, "", IAC + DO + SGA},
      {"DoAndWillBinary", IAC + DO + BINARY + IAC + WILL + BINARY, "", IAC + WILL + BINARY + IAC + DO + BINARY},
      {"WillEchoRefused", IAC + WILL + ECHO_, "", IAC + DONT + ECHO_},
      {"WillNawsRefusedItsSizeSwallowed",
       IAC + WILL + NAWS + IAC + SB + NAWS + nul + "P" + nul + "\x19" + IAC + SE + "k", "k", IAC + DONT + NAWS},
      {"WillTtypeRefusedItsNameSwallowed", IAC + WILL + TTYPE + IAC + SB + TTYPE + nul + "ANSI" + IAC + SE + "k", "k",
       IAC + DONT + TTYPE},
      {"DoLinemodeRefused", IAC + DO + LINEMODE, "", IAC + WONT + LINEMODE},
      {"WillLinemodeRefused", IAC + WILL + LINEMODE, "", IAC + DONT + LINEMODE},
      {"DoNawsRefused", IAC + DO + NAWS, "", IAC + WONT + NAWS},
      {"WillNewEnvironRefused", IAC + WILL + NEW_ENVIRON, "", IAC + DONT + NEW_ENVIRON},
      {"AskingTwiceAnswersOnce", IAC + DO + ECHO_ + IAC + DO + ECHO_, "", IAC + WILL + ECHO_},
      {"EchoOnThenOff", IAC + DO + ECHO_ + IAC + DONT + ECHO_, "", IAC + WILL + ECHO_ + IAC + WONT + ECHO_},
      {"RefusalsOfWhatIsOffNeedNoAnswer", IAC + DONT + ECHO_ + IAC + WONT + TTYPE + IAC + DONT + NAWS, "", ""},
      {"Iac255InsideASubnegotiation", IAC + SB + NAWS + nul + IAC + IAC + nul + "\x19" + IAC + SE + "k", "k", ""},
      {"ACompressionMarkerIsOnlySwallowed", IAC + SB + COMPRESS2 + IAC + SE + "hello", "hello", ""},
      {"AnUnendedSubnegotiationEndsAtTheNextCommand", IAC + SB + NAWS + "12" + IAC + NOP + "k", "k", ""},
      {"ALongSubnegotiationNeverLeaks", longSub + "ok", "ok", ""},
  };
}

class TelnetDecode : public ::testing::TestWithParam<DecodeCase> {};

// Keys are appended to the given string, and answers gather in replies().
TEST_P(TelnetDecode, KeysAndAnswers) {
  const DecodeCase& c = GetParam();
  TelnetStream whole;
  std::string keys;
  whole.Decode(reinterpret_cast<const uint8_t*>(c.wire.data()), c.wire.size(), keys);
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(whole.replies(), c.replies);
}

// Each split uses a fresh stream, so any state left between the two calls must carry a command
// that is cut in two.
TEST_P(TelnetDecode, SplitAnywhereGivesTheSame) {
  const DecodeCase& c = GetParam();
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.wire.data());
  // At a step of 997 the 20007-byte row gets 21 split points, 0 through 19940; every other row
  // tries each point.
  std::size_t step = c.wire.size() > 200 ? 997 : 1;  // the long row: a sample of the split points
  // at runs to the size inclusive, so one empty Decode call before or after the whole wire is
  // tried as well.
  for (std::size_t at = 0; at <= c.wire.size(); at += step) {
    TelnetStream split;
    std::string keys;
    split.Decode(bytes, at, keys);
    split.Decode(bytes + at, c.wire.size() - at, keys);
    ASSERT_EQ(keys, c.keys) << "split at " << at;
    ASSERT_EQ(split.replies(), c.replies) << "split at " << at;
  }
  // One byte per call is the hardest split: every command and subnegotiation spans several calls.
  TelnetStream single;
  std::string keys;
  for (std::size_t i = 0; i < c.wire.size(); ++i) single.Decode(bytes + i, 1, keys);
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(single.replies(), c.replies);
}

INSTANTIATE_TEST_SUITE_P(Rows, TelnetDecode, ::testing::ValuesIn(DecodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Only 255 is doubled. CR NUL, escape sequences and other high bytes pass unchanged, and encoding
// never queues a reply.
TEST(TelnetEncode, A255IsDoubledAndNothingElseChanges) {
  struct Row {
    std::string door, wire;
  } rows[] = {
      {"", ""},
      {"plain\r\n", "plain\r\n"},
      {"a\xff" "b", "a\xff\xff" "b"},
      {"\xff\xff", "\xff\xff\xff\xff"},
      {std::string("\r\0\x1b[0m\xfe\xfd", 7), std::string("\r\0\x1b[0m\xfe\xfd", 7)},
  };
  for (const Row& row : rows) {
    // A fresh stream per row keeps one row's state out of the next.
    TelnetStream stream;
    std::string wire;
    stream.Encode(reinterpret_cast<const uint8_t*>(row.door.data()), row.door.size(), wire);
    EXPECT_EQ(wire, row.wire);
    EXPECT_EQ(stream.replies(), "");
  }
}

// Nobody has negotiated: the door offers character mode, and the caller's
// agreement is taken without another round.
TEST(TelnetOffer, CharacterModeWithEchoLeftToTheDoor) {
  TelnetStream stream;
  // Three requests are queued: the stream will echo and suppress go-ahead, and asks the caller to
  // suppress go-ahead too.
  stream.OfferCharacterMode();
  EXPECT_EQ(stream.replies(), IAC + WILL + ECHO_ + IAC + WILL + SGA + IAC + DO + SGA);
  // Clearing the queue leaves only the answers to the following bytes to check.
  stream.replies().clear();
  // Each of these matches a request the stream made, so it is taken as agreement and nothing is
  // sent back.
  std::string agreed = IAC + DO + ECHO_ + IAC + DO + SGA + IAC + WILL + SGA, keys;
  stream.Decode(reinterpret_cast<const uint8_t*>(agreed.data()), agreed.size(), keys);
  EXPECT_EQ(keys, "");
  EXPECT_EQ(stream.replies(), "");
  // A caller that refuses the echo gets no second offer.
  TelnetStream refused;
  refused.OfferCharacterMode();
  refused.replies().clear();
  std::string no = IAC + DONT + ECHO_;
  // This DONT answers the stream's own offer, so no WONT follows. In EchoOnThenOff the caller had
  // asked first, so its DONT is a new request that gets an answer.
  refused.Decode(reinterpret_cast<const uint8_t*>(no.data()), no.size(), keys);
  EXPECT_EQ(refused.replies(), "");
}

}  // namespace
