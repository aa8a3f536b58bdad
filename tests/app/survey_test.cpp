/*
 * Tests the survey. TakeSurvey asks twelve questions through a callback and writes each label and
 * answer into a work file in the netmail directory, so every answer is on disk before the next
 * question. Only after the last answer is the message filed under the lowest free N.msg number.
 * The fixture fixes the settings, the door's names and the clock, so ExpectedHeader and Opening
 * can rebuild the message byte for byte. RunSurvey is the flow on the caller's screen:
 * SurveyCloseTest runs it on a remote call and drops carrier partway through.
 */
#include "app/survey.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/netmail.h"
#include "app/settings.h"
#include "kit/base/door_state.h"
#include "kit/base/visit_clock.h"
#include "support/door_fixture.h"
#include "support/kit_fixture.h"

namespace {

// Sorted, so a whole directory can be compared with a vector literal.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What a mailer scanning for *.msg would take.
bool MessageName(const std::string& name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".msg") == 0;
}

class SurveyTest : public DoorTest {
 protected:
  SurveyTest() {
    std::filesystem::create_directory("netmail");
    appSettings = AppSettings{};
    appSettings.netmailDirectory = "netmail/";
    appSettings.ownZone = 2;
    appSettings.ownNet = 250;
    appSettings.ownNode = 300;
    door.userName = "Jo Caller";
    door.boardName = "The Example BBS";
    door.doorVersion = "2.0a";
    // This fixed reading gives the header's date text "05 Mar 07  14:03:09 ".
    fake.clock.reading = ClockReading{2007, 3, 5, 14 * 3600 + 3 * 60 + 9, 0};
  }
  ~SurveyTest() override { appSettings = AppSettings{}; }

  // The header as the FidoNet stored-message layout has it, field by field.
  static std::string ExpectedHeader(uint16_t attribute) {
    // The header is 190 bytes, zero-filled, so each text field ends in zeros up to the next field.
    std::string bytes(190, '\0');
    auto text = [&](std::size_t at, const std::string& value) { bytes.replace(at, value.size(), value); };
    // Words are stored low byte first.
    auto word = [&](std::size_t at, uint16_t value) {
      bytes[at] = static_cast<char>(value & 0xFF);
      bytes[at + 1] = static_cast<char>(value >> 8);
    };
    text(0, "SysOp");
    text(36, kSurveyRecipientName);
    text(72, "HINTORA Survey Response");
    text(144, "05 Mar 07  14:03:09 ");
    // The recipient's node, net and zone go at 166, 174 and 176; the fixture's own node 300, net
    // 250 and zone 2 go at 168, 172 and 178.
    word(166, kSurveyRecipientNode);
    word(168, 300);
    word(172, 250);
    word(174, kSurveyRecipientNet);
    word(176, kSurveyRecipientZone);
    word(178, 2);
    word(186, attribute);
    return bytes;
  }

  static std::string Opening() {
    // Built from door.userName, door.boardName and door.doorVersion, with a blank line after each
    // part.
    return "--- HINTORA Survey Response ---\r\rUser: Jo Caller BBS: The Example BBS HntDr: 2.0a\r\r";
  }
};

TEST_F(SurveyTest, TheMessageIsWrittenByteForByte) {
  std::vector<std::string> asked;
  std::string why;
  ASSERT_TRUE(TakeSurvey(
      [&](const SurveyQuestion& q) {
        asked.push_back(q.question);
        return "answer " + std::to_string(asked.size());
      },
      why))
      << why;
  ASSERT_EQ(asked.size(), 12u);
  EXPECT_EQ(asked.front(), "What is your name?");
  EXPECT_EQ(asked.back(), "Comments/Suggestions - Line 3 of 3 ");

  // Every label is six characters, and each answer after it ends in a single CR.
  const char* labels[12] = {"Name: ", "Adr1: ", "Adr2: ", "Adr3: ", " Age: ", " 288: ",
                            "InMo: ", " Fav: ", "LFav: ", "Com1: ", "Com2: ", "Com3: "};
  std::string expected = ExpectedHeader(0x81) + Opening();
  for (int i = 0; i < 12; ++i) expected += std::string(labels[i]) + "answer " + std::to_string(i + 1) + "\r";
  // Past 360 bytes, so no zero padding follows the last answer.
  ASSERT_GT(expected.size(), 360u);
  EXPECT_EQ(ReadFile("netmail/1.msg"), expected);
}

TEST_F(SurveyTest, EmptyAnswersGiveTheLabelsAloneAndZeroBytesUpTo360) {
  // The extra 256 turns the attribute 0x81 into 0x181, which is stored as 0x81 then 0x01.
  appSettings.attributeExtra = 256;
  std::string why;
  ASSERT_TRUE(TakeSurvey([](const SurveyQuestion&) { return std::string(); }, why)) << why;
  std::string expected = ExpectedHeader(0x181) + Opening() +
                         "Name: \rAdr1: \rAdr2: \rAdr3: \r Age: \r 288: \rInMo: \r Fav: \rLFav: \rCom1: \rCom2: \rCom3: \r";
  // A message shorter than 360 bytes is padded with zeros up to 360.
  ASSERT_LT(expected.size(), 360u);
  expected.resize(360, '\0');
  std::string written = ReadFile("netmail/1.msg");
  EXPECT_EQ(written, expected);
  EXPECT_EQ(static_cast<unsigned char>(written[186]), 0x81);
  EXPECT_EQ(static_cast<unsigned char>(written[187]), 0x01);
}

TEST_F(SurveyTest, EachAnswerIsOnDiskBeforeTheNextQuestionButNoMailerSeesItUntilTheLast) {
  std::string previous;
  int asked = 0;
  std::string why;
  ASSERT_TRUE(TakeSurvey(
      [&](const SurveyQuestion& q) {
        // The netmail directory holds one file, under a name that is not a
        // message name; it already holds every answer given.
        std::vector<std::string> names = Entries("netmail");
        // While questions are still being asked, the directory holds exactly the one work file.
        EXPECT_EQ(names.size(), 1u) << q.question;
        if (names.size() != 1) return std::string();
        EXPECT_FALSE(MessageName(names[0])) << names[0];
        std::string file = ReadFile("netmail/" + names[0]);
        // The header is already complete in the work file before any answer is given.
        EXPECT_EQ(file.substr(0, 190), ExpectedHeader(0x81));
        if (asked == 0) {
          EXPECT_NE(file.find("HntDr: 2.0a\r\r"), std::string::npos);
        } else {
          // The answer to the previous question, with its label, is already on disk when the next
          // question is asked.
          EXPECT_NE(file.find(previous), std::string::npos) << q.question;
        }
        ++asked;
        previous = std::string(q.label) + "typed " + std::to_string(asked) + "\r";
        return "typed " + std::to_string(asked);
      },
      why));
  EXPECT_EQ(asked, 12);
  EXPECT_EQ(Entries("netmail"), std::vector<std::string>{"1.msg"});
  EXPECT_NE(ReadFile("netmail/1.msg").find(previous), std::string::npos);
}

// 1 and 3 are taken at the start. At the Adr3 question, 1 comes free and 4 is taken, and the
// message still ends up as 1.msg: the number is chosen when the message is filed, not when the
// work file is made.
TEST_F(SurveyTest, TheCompleteMessageTakesTheLowestFreeNumberWhenFiled) {
  WriteFile("netmail/1.msg", "taken");
  WriteFile("netmail/3.msg", "taken");
  std::string why;
  ASSERT_TRUE(TakeSurvey(
      [&](const SurveyQuestion& q) {
        // Number 2 comes free while the caller answers; another node takes 4.
        if (std::string(q.label) == "Adr3: ") {
          std::filesystem::remove("netmail/1.msg");
          WriteFile("netmail/4.msg", "taken");
        }
        return std::string();
      },
      why))
      << why;
  EXPECT_EQ(Entries("netmail"), (std::vector<std::string>{"1.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(ReadFile("netmail/1.msg").substr(0, 190), ExpectedHeader(0x81));
}

TEST_F(SurveyTest, AMissingNetmailDirectoryAsksNothingAndSaysWhy) {
  // A DOS path to a directory that does not exist: nothing is asked, and the reason names the
  // path.
  appSettings.netmailDirectory = "C:\\FD\\NETMAIL\\";
  int asked = 0;
  std::string why;
  EXPECT_FALSE(TakeSurvey(
      [&](const SurveyQuestion&) {
        ++asked;
        return std::string();
      },
      why));
  EXPECT_EQ(asked, 0);
  EXPECT_NE(why.find("C:\\FD\\NETMAIL\\"), std::string::npos) << why;
}

TEST_F(SurveyTest, TheSurveyFlowEndsCleanlyWhenTheDirectoryIsMissing) {
  appSettings.netmailDirectory = "missing/";
  // The visit clock gets an hour left, so time running out cannot end the flow first.
  door.connectSpeed = 1;
  door.window = 1;
  StartVisitClock();
  door.endMinute = ElapsedMinute(ClockNow()) + 60;
  // The flow comes back with -1000; no directory is created, and the fixture's netmail directory
  // stays empty.
  EXPECT_EQ(RunUntilExit([] { RunSurvey(); }), -1000);
  EXPECT_FALSE(std::filesystem::exists("missing"));
  EXPECT_TRUE(std::filesystem::is_empty("netmail"));
}

// A caller on the line who hangs up at the third question: the closing
// files what was answered under the lowest free number.
class SurveyCloseTest : public KitTest {
 protected:
  SurveyCloseTest() {
    std::filesystem::create_directory("netmail");
    appSettings = AppSettings{};
    appSettings.netmailDirectory = "netmail/";
    StartRemoteCaller(1);
    door.userName = "Jo Caller";
    door.boardName = "The Example BBS";
    door.doorVersion = "2.0a";
  }
  ~SurveyCloseTest() override { appSettings = AppSettings{}; }
};

TEST_F(SurveyCloseTest, ACarrierDropMidSurveyFilesThePartMessage) {
  // 1.msg is taken, so the part message has to become 2.msg.
  WriteFile("netmail/1.msg", "taken");
  std::string caller;
  std::size_t answered = 0;
  std::vector<std::string> atQuestion3;
  const std::vector<std::pair<std::string, std::string>> script = {{"What is your name?", "Ann\r"},
                                                                   {"Line 1/2:", "12 Main St\r"}};
  // Runs while the door waits for input: it gathers what was sent out at 0x3F8 and types each
  // scripted answer once its prompt has appeared. At the third prompt it records the directory and
  // drops carrier.
  duringWait = [&] {
    caller += Line().At(0x3F8).transmitted;
    Line().At(0x3F8).transmitted.clear();
    if (answered < script.size() && caller.find(script[answered].first) != std::string::npos) {
      CallerTypes(script[answered++].second);
    } else if (answered == script.size() && caller.find("Line 2/2:") != std::string::npos) {
      ++answered;
      atQuestion3 = Entries("netmail");
      DropCarrier();
    }
  };
  // Losing the carrier ends the program with code 0.
  EXPECT_EQ(RunUntilExit([] { RunSurvey(); }), 0);
  duringWait = nullptr;
  // When carrier drops there are the taken 1.msg and one work file with no message name.
  ASSERT_EQ(atQuestion3.size(), 2u);
  EXPECT_EQ(atQuestion3[0], "1.msg");
  EXPECT_FALSE(MessageName(atQuestion3[1])) << atQuestion3[1];
  EXPECT_EQ(Entries("netmail"), (std::vector<std::string>{"1.msg", "2.msg"}));
  std::string msg = ReadFile("netmail/2.msg");
  std::string body = "--- HINTORA Survey Response ---\r\rUser: Jo Caller BBS: The Example BBS HntDr: 2.0a\r\r"
                     "Name: Ann\rAdr1: 12 Main St\r";
  // The part message keeps the two answers given, zero-padded to 360 bytes after the header.
  ASSERT_EQ(msg.size(), 360u);
  EXPECT_EQ(msg.substr(0, 6), std::string("SysOp") + '\0');
  EXPECT_EQ(msg.substr(190, body.size()), body);
  EXPECT_EQ(msg.substr(190 + body.size()), std::string(360 - 190 - body.size(), '\0'));
}

}  // namespace
