/*
 * Checks DecodeConsoleKey, which turns terminal input bytes into PC keys: plain characters stay as
 * they are, DEL becomes backspace, function keys, arrows, Delete and Alt letters become
 * ExtendedKey scan codes, and UTF-8 letters become their CP437 byte. With the timed-out flag
 * false, an unfinished escape, CSI or UTF-8 start consumes nothing, so the caller waits for more
 * bytes. With it true, whatever is there is decoded as it stands. A keyboard built on descriptor
 * -1 never yields a key.
 */
#include "driver/platform/console/console_keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Ext(int scan) { return ExtendedKey(scan); }

// Decodes all of bytes as one burst that has since timed out.
std::vector<std::string> DecodeAll(std::string bytes) {
  std::vector<std::string> keys;
  while (!bytes.empty()) {
    std::string key;
    // The return is the number of bytes consumed; with the timed-out flag true it must always
    // consume something, or this loop would never end.
    std::size_t used = DecodeConsoleKey(bytes, true, key);
    if (used == 0) {
      ADD_FAILURE() << "no progress";
      break;
    }
    bytes.erase(0, used);
    // An empty key means the bytes were consumed but dropped, as for an unknown sequence or a
    // UTF-8 character with no CP437 byte.
    if (!key.empty()) keys.push_back(key);
  }
  return keys;
}

struct KeyCase {
  const char* terminal;
  std::string bytes;
  std::vector<std::string> keys;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.terminal; }

class KeyDecoding : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoding, GivesPcKeys) { EXPECT_EQ(DecodeAll(GetParam().bytes), GetParam().keys); }

INSTANTIATE_TEST_SUITE_P(
    Terminals, KeyDecoding,
    ::testing::Values(
        KeyCase{"xterm F3 F4", "\x1bOR\x1bOS", {Ext(61), Ext(62)}},
        KeyCase{"vt220 F3 F4", "\x1b[13~\x1b[14~", {Ext(61), Ext(62)}},
        KeyCase{"xterm F5 F7 F8 F10", "\x1b[15~\x1b[18~\x1b[19~\x1b[21~", {Ext(63), Ext(65), Ext(66), Ext(68)}},
        KeyCase{"linux console F3 F4 F5", "\x1b[[C\x1b[[D\x1b[[E", {Ext(61), Ext(62), Ext(63)}},
        KeyCase{"linux console F7 F8 F10", "\x1b[18~\x1b[19~\x1b[21~", {Ext(65), Ext(66), Ext(68)}},
        KeyCase{"xterm modified F3", "\x1b[1;2R", {Ext(61)}},
        KeyCase{"Alt-X and Alt-N as ESC prefix", "\x1bx\x1bn\x1bX", {Ext(45), Ext(49), Ext(45)}},
        KeyCase{"Alt-X and Alt-N as 8-bit meta", "\xf8\xee", {Ext(45), Ext(49)}},
        KeyCase{"ordinary keys", "ab 1\r", {"a", "b", " ", "1", "\r"}},
        KeyCase{"Escape alone", "\x1b", {"\x1b"}},
        KeyCase{"Escape Escape", "\x1b\x1b", {"\x1b", "\x1b"}},
        KeyCase{"Escape before a digit", "\x1b" "1", {"\x1b", "1"}},
        KeyCase{"Backspace as DEL", "\x7f", {"\b"}},
        KeyCase{"arrows", "\x1b[A\x1b[B\x1bOC\x1b[D", {Ext(72), Ext(80), Ext(77), Ext(75)}},
        KeyCase{"Delete", "\x1b[3~", {Ext(83)}},
        KeyCase{"unknown sequence dropped", "\x1b[99~x", {"x"}},
        KeyCase{"UTF-8 letters as CP437", "\xc3\xa9\xc3\x87", {"\x82", "\x80"}},
        KeyCase{"UTF-8 outside CP437 dropped", "\xe2\x82\xac" "a", {"a"}},
        KeyCase{"unfinished CSI after timeout", "\x1b[1", {"\x1b", "[", "1"}}));

TEST(KeyDecodingTimeout, WaitsForTheRestOfASequence) {
  // Each start could still grow into a longer key, \xee and \xc3 as UTF-8 lead bytes, so 0 is
  // returned until more arrives or the burst times out.
  for (std::string start : {"\x1b", "\x1b[", "\x1bO", "\x1b[1", "\x1b[[", "\x1b[21", "\xee", "\xc3"}) {
    std::string key = "unchanged";
    EXPECT_EQ(DecodeConsoleKey(start, false, key), 0u) << start.size();
  }
}

TEST(KeyDecodingTimeout, SequenceSplitInTwoStillOneKey) {
  std::string bytes = "\x1b[2";
  std::string key;
  EXPECT_EQ(DecodeConsoleKey(bytes, false, key), 0u);
  bytes += "1~";
  // Once the rest arrives, all five bytes ESC [ 2 1 ~ are consumed together and give F10, scan 68,
  // just as in the vt220 row of the table.
  EXPECT_EQ(DecodeConsoleKey(bytes, false, key), 5u);
  EXPECT_EQ(key, Ext(68));
}

TEST(ConsoleKeyboardHeadless, NeverHasAKey) {
  // Descriptor -1 means no terminal; Drain and Restore must also do no harm there.
  ConsoleKeyboard keyboard(-1);
  std::string key;
  EXPECT_FALSE(keyboard.ReadKey(key));
  keyboard.Drain();
  keyboard.Restore();
  EXPECT_FALSE(keyboard.ReadKey(key));
}

}  // namespace
