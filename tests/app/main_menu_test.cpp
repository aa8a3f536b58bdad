/*
 * Tests RunMainMenuChoice over a local call, with keys typed on the sysop's keyboard and netmail
 * going to a fresh "netmail/" directory. RunUntilExit returns -1000 when a choice comes back to
 * the menu, and otherwise the program's exit code; appSettings is reset after each test so the
 * next one starts from defaults.
 */
#include "app/main_menu.h"

#include <filesystem>
#include <string>

#include "app/netmail.h"
#include "app/settings.h"
#include "kit/base/door_state.h"
#include "support/kit_fixture.h"

namespace {

class MainMenuTest : public KitTest {
 protected:
  MainMenuTest() {
    StartLocalCaller(1);  // a local call: keys come from the sysop's keyboard
    door.bbsType = "LOCAL";
    appSettings = AppSettings{};
    appSettings.netmailDirectory = "netmail/";
    std::filesystem::create_directory("netmail");
  }
  ~MainMenuTest() override { appSettings = AppSettings{}; }
};

TEST_F(MainMenuTest, ADisabledSurveyWritesNoMessageAndComesBack) {
  // Zone -1 together with the disabled flag; the single Enter typed is the only key, and the
  // directory must stay empty afterwards.
  appSettings.ownZone = -1;
  appSettings.surveyDisabled = 1;
  fake.keyboard.Type("\r");
  EXPECT_EQ(RunUntilExit([] { RunMainMenuChoice(2); }), -1000);
  EXPECT_TRUE(std::filesystem::is_empty("netmail"));
}

TEST_F(MainMenuTest, TheSurveyFilesOneMessage) {
  fake.keyboard.Type(std::string(13, '\r'));  // twelve empty answers and the pause
  EXPECT_EQ(RunUntilExit([] { RunMainMenuChoice(2); }), -1000);
  std::string message = ReadFile("netmail/1.msg");
  // Twelve empty answers are still padded out to the full zeroed size, and only number 1 is used.
  ASSERT_EQ(message.size(), kNetmailZeroedBytes);
  EXPECT_NE(message.find("Name: \rAdr1: \r"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("netmail/2.msg"));
}

TEST_F(MainMenuTest, ChoiceThreeEndsTheProgramWithCodeZero) {
  EXPECT_EQ(RunUntilExit([] { RunMainMenuChoice(3); }), 0);
}

}  // namespace
