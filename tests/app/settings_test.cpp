#include "app/settings.h"

#include <string>

#include "kit/startup/door_state.h"
#include "kit/startup/text_file.h"
#include "support/door_fixture.h"

namespace {

class SettingsTest : public DoorTest {
 protected:
  void Read(const std::string& items) {
    door.configReader = new TextReader(items);
    door.configFileName = "DOOR.CFG";
    exitCode = RunUntilExit([] { ReadAppSettings(); });
  }
  int exitCode = 0;
};

TEST_F(SettingsTest, ItemsOnOneLineOrSeveralGiveTheSameSettings) {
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
    EXPECT_EQ(door.configReader, nullptr);
  }
}

TEST_F(SettingsTest, ZoneMinusOneDisablesTheSurvey) {
  Read("\"C:\\NET, MAIL\\\",-1,1,2,0,0\r\n");
  EXPECT_EQ(appSettings.netmailDirectory, "C:\\NET, MAIL\\");
  EXPECT_EQ(appSettings.surveyDisabled, 1);
}

TEST_F(SettingsTest, AFileEndingBeforeItemTenEndsTheProgramCleanly) {
  Read("/net/\r\n1,100,200\r\n");
  EXPECT_EQ(exitCode, 0);
}

TEST_F(SettingsTest, TheExampleConfigurationsSetTheLocalBit) {
  // Most mailers export only netmail that carries the local bit (256).
  for (const char* name : {"door.cfg", "callinfo.cfg", "dorinfo.cfg", "pcboard.cfg"}) {
    appSettings = AppSettings{};
    auto* reader = new TextReader(ReadFile(std::string(HINTORA_EXAMPLES) + "/" + name));
    std::string kitLine;
    for (int line = 1; line <= 4; ++line) ASSERT_TRUE(reader->ReadLine(kitLine)) << name;
    door.configReader = reader;
    door.configFileName = name;
    exitCode = RunUntilExit([] { ReadAppSettings(); });
    EXPECT_EQ(exitCode, -1000) << name;
    EXPECT_EQ(appSettings.netmailDirectory, "netmail/") << name;
    EXPECT_EQ(appSettings.attributeExtra, 256) << name;
  }
}

}  // namespace
