/*
 * Tests ReadAppSettings, which takes the application's items from doorConfig.reader and fills
 * appSettings. Read hands it a reader over the given text under the name DOOR.CFG and records what
 * RunUntilExit returns: -1000 when reading came back, or the program's exit code when it ended.
 * Items may share a line, separated by commas, or stand one to a line. Each test resets
 * appSettings, and the range test also resets the windows so the text on screen can be read back.
 */
#include "app/settings.h"

#include <string>

#include "driver/window_writer.h"
#include "kit/base/door_state.h"
#include "kit/base/text_file.h"
#include "kit/door/start_door.h"
#include "support/door_fixture.h"

namespace {

class SettingsTest : public DoorTest {
 protected:
  void Read(const std::string& items) {
    doorConfig.reader = std::make_unique<TextReader>(items);
    doorConfig.name = "DOOR.CFG";
    exitCode = RunUntilExit([] { ReadAppSettings(); });
  }
  int exitCode = 0;
};

TEST_F(SettingsTest, ItemsOnOneLineOrSeveralGiveTheSameSettings) {
  // Both texts hold the same items, once joined by commas and once split over lines, and must give
  // equal settings.
  for (const char* items : {"/net/\r\n1,100,200\r\n0\r\n256\r\n", "/net/\r\n1\r\n100\r\n200\r\n0,256\r\n"}) {
    appSettings = AppSettings{};
    Read(items);
    EXPECT_EQ(exitCode, -1000);
    EXPECT_EQ(appSettings.netmailDirectory, "/net/");
    EXPECT_EQ(appSettings.ownZone, 1);
    EXPECT_EQ(appSettings.ownNet, 100);
    EXPECT_EQ(appSettings.ownNode, 200);
    EXPECT_EQ(appSettings.attributeExtra, 256);
    EXPECT_EQ(appSettings.surveyDisabled, 0);
    // Once the items are read, the reader has been released.
    EXPECT_EQ(doorConfig.reader, nullptr);
  }
}

TEST_F(SettingsTest, ZoneMinusOneDisablesTheSurvey) {
  // A quoted item keeps its comma and backslashes; zone -1 sets the disabled flag.
  Read("\"C:\\NET, MAIL\\\",-1,1,2,0,0\r\n");
  EXPECT_EQ(appSettings.netmailDirectory, "C:\\NET, MAIL\\");
  EXPECT_EQ(appSettings.surveyDisabled, 1);
}

// Running out of items ends the program with code 0 rather than returning.
TEST_F(SettingsTest, AFileEndingBeforeItemTenEndsTheProgramCleanly) {
  Read("/net/\r\n1,100,200\r\n");
  EXPECT_EQ(exitCode, 0);
}

TEST_F(SettingsTest, TheExampleConfigurationsSetTheLocalBit) {
  // Most mailers export only netmail that carries the local bit (256).
  for (const char* name : {"door.cfg", "callinfo.cfg", "dorinfo.cfg", "pcboard.cfg", "door32.cfg"}) {
    appSettings = AppSettings{};
    // The example files start with four lines for the kit, which are read off here before the
    // reader is handed over.
    auto* reader = new TextReader(ReadFile(std::string(HINTORA_EXAMPLES) + "/" + name));
    std::string kitLine;
    for (int line = 1; line <= 4; ++line) ASSERT_TRUE(reader->ReadLine(kitLine)) << name;
    // doorConfig.reader takes ownership of the reader created with new.
    doorConfig.reader.reset(reader);
    doorConfig.name = name;
    exitCode = RunUntilExit([] { ReadAppSettings(); });
    EXPECT_EQ(exitCode, -1000) << name;
    EXPECT_EQ(appSettings.netmailDirectory, "netmail/") << name;
    EXPECT_EQ(appSettings.attributeExtra, 256) << name;
  }
}

// The message header holds the FidoNet net and node as unsigned words:
// 0 to 65535 are taken as they are; anything else stops the start with a
// message that names the item, before a caller sees anything.
TEST_F(SettingsTest, FidoNetNetAndNodeAreUnsignedWords) {
  struct Case {
    const char* items;
    int exitCode;
    uint16_t net, node;
    const char* message;
  } cases[] = {  // each message at least as long as the one before it on the screen
      {"/net/\r\n1,65535,40000\r\n0,0\r\n", -1000, 65535, 40000, ""},
      {"/net/\r\n1,32768,0\r\n0,0\r\n", -1000, 32768, 0, ""},
      {"/net/\r\n1,-1,200\r\n0,0\r\n", 0, 0, 0,
       "Configuration file ( DOOR.CFG ) item 7 (the FidoNet net) is -1: it must be 0 to 65535!"},
      {"/net/\r\n1,100,65536\r\n0,0\r\n", 0, 0, 0,
       "Configuration file ( DOOR.CFG ) item 8 (the FidoNet node) is 65536: it must be 0 to 65535!"},
      {"/net/\r\n1,100000,1\r\n0,0\r\n", 0, 0, 0,
       "Configuration file ( DOOR.CFG ) item 7 (the FidoNet net) is 100000: it must be 0 to 65535!"},
  };
  for (const Case& c : cases) {
    appSettings = AppSettings{};
    // The windows are defined afresh for each case, and the messages are ordered by length, so
    // each message covers whatever text the previous case left.
    ResetWindows();
    DefineDoorWindows();
    Read(c.items);
    EXPECT_EQ(exitCode, c.exitCode) << c.items;
    // The message, wrapped at the window's 80 columns.
    std::string row;
    // The first two screen rows, 160 cells, reading the character from each cell's low byte.
    for (int cell = 0; cell < 160; ++cell) row += static_cast<char>(fake.video.CellAt(cell / 80, cell % 80) & 0xFF);
    // Trailing blanks and NULs are cut, so an empty screen reads as "".
    row.erase(row.find_last_not_of(std::string(" \0", 2)) + 1);
    EXPECT_EQ(row, c.message) << c.items;
    if (*c.message) {
      // The cell's high byte holds the attribute the message is written in.
      EXPECT_EQ(fake.video.CellAt(0, 0) >> 8, 0x0C) << c.items;
    }
    // Values are checked only for accepted cases; 32768 and 65535 show that values above the
    // signed range are kept as they are.
    if (c.exitCode != 0) {
      EXPECT_EQ(appSettings.ownNet, c.net) << c.items;
      EXPECT_EQ(appSettings.ownNode, c.node) << c.items;
    }
  }
}

}  // namespace
