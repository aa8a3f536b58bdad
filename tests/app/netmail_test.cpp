#include "app/netmail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/door_fixture.h"

namespace {

class NetmailTest : public DoorTest {};

TEST_F(NetmailTest, TheDateFieldIsTwentyCharactersEndingInABlank) {
  fake.clock.reading = ClockReading{2007, 3, 5, 14 * 3600 + 3 * 60 + 9, 0};
  EXPECT_EQ(NetmailDateText(fake.clock.reading), "05 Mar 07  14:03:09 ");
  fake.clock.reading = ClockReading{2010, 12, 31, 23 * 3600 + 59 * 60 + 59.7, 0};
  EXPECT_EQ(NetmailDateText(fake.clock.reading), "31 Dec 10  23:59:59 ");
  fake.clock.reading = ClockReading{1999, 1, 9, 0, 0};
  EXPECT_EQ(NetmailDateText(fake.clock.reading), "09 Jan 99  00:00:00 ");
}

TEST_F(NetmailTest, TheAttributeIsPrivateKillSentPlusTheExtraRounded) {
  struct Case {
    double extra;
    uint16_t word;
  } cases[] = {{0, 0x0081}, {256, 0x0181}, {2.4, 131}, {2.6, 132}, {-129, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(NetmailAttribute(c.extra), c.word) << c.extra;
    std::string header = NetmailHeader(ClockReading{}, 1, 2, 3, c.extra);
    EXPECT_EQ(static_cast<unsigned char>(header[186]), c.word & 0xFF) << c.extra;
    EXPECT_EQ(static_cast<unsigned char>(header[187]), c.word >> 8) << c.extra;
  }
}

TEST_F(NetmailTest, MessagesTakeTheLowestFreeNumber) {
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  } cases[] = {
      {{}, "1.msg"},
      {{"1.msg", "3.msg"}, "2.msg"},
      {{"1.MSG", "2.Msg"}, "3.msg"},           // DOS names ignore case
      {{"1.msg", "01.msg", "x2.msg"}, "2.msg"},  // other names do not count
  };
  int round = 0;
  for (const Case& c : cases) {
    std::string dir = "net" + std::to_string(++round);
    std::filesystem::create_directory(dir);
    for (const std::string& name : c.present) WriteFile(dir + "/" + name, "taken");
    NetmailFile message;
    std::string why;
    ASSERT_TRUE(CreateNetmailMessage(dir + "/", message, why)) << why;
    CloseNetmailMessage(message);
    EXPECT_EQ(message.path, dir + "/" + c.expected);
    EXPECT_EQ(ReadFile(message.path), std::string(kNetmailZeroedBytes, '\0'));
    for (const std::string& name : c.present) EXPECT_EQ(ReadFile(dir + "/" + name), "taken");
  }
}

TEST_F(NetmailTest, DosStyleDirectoriesAndOnesWithoutTheirSeparatorAreFound) {
  std::filesystem::create_directories("Fido/NetMail");
  for (std::string directory : {"fido\\netmail\\", "Fido/NetMail"}) {
    NetmailFile message;
    std::string why;
    ASSERT_TRUE(CreateNetmailMessage(directory, message, why)) << directory << ": " << why;
    CloseNetmailMessage(message);
    EXPECT_EQ(std::filesystem::path(message.path).parent_path(), "Fido/NetMail") << directory;
  }
  EXPECT_TRUE(std::filesystem::exists("Fido/NetMail/1.msg"));
  EXPECT_TRUE(std::filesystem::exists("Fido/NetMail/2.msg"));
}

TEST_F(NetmailTest, AMissingDirectoryIsReportedAndNothingIsCreated) {
  WriteFile("plainfile", "x");
  for (std::string directory : {"nowhere/", "nowhere/deeper/", "plainfile/"}) {
    NetmailFile message;
    std::string why;
    EXPECT_FALSE(CreateNetmailMessage(directory, message, why)) << directory;
    EXPECT_NE(why.find(directory), std::string::npos) << why;
    EXPECT_EQ(message.file, nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists("nowhere"));
}

TEST_F(NetmailTest, ADirectoryThatCannotBeWrittenIsReported) {
  std::filesystem::create_directory("locked");
  ::chmod("locked", 0555);
  // A user who may write anywhere still cannot create files in /proc.
  std::string directory = ::access("locked", W_OK) == 0 ? "/proc/self/" : "locked/";
  NetmailFile message;
  std::string why;
  EXPECT_FALSE(CreateNetmailMessage(directory, message, why));
  EXPECT_EQ(message.file, nullptr);
  EXPECT_NE(why.find("Cannot create the netmail message"), std::string::npos) << why;
  EXPECT_NE(why.find("1.msg"), std::string::npos) << why;
  ::chmod("locked", 0755);
}

TEST_F(NetmailTest, MessagesOpenAtTheSameTimeNeverShareAFile) {
  std::filesystem::create_directory("net");
  constexpr int kNodes = 4;
  constexpr int kMessagesEach = 25;
  std::vector<std::thread> nodes;
  for (int node = 0; node < kNodes; ++node) {
    nodes.emplace_back([node] {
      for (int i = 0; i < kMessagesEach; ++i) {
        NetmailFile message;
        std::string why;
        if (!CreateNetmailMessage("net/", message, why)) continue;
        AppendNetmailText(message, "node " + std::to_string(node) + " message " + std::to_string(i) + "\r", why);
        CloseNetmailMessage(message);
      }
    });
  }
  for (std::thread& t : nodes) t.join();
  std::set<std::string> bodies;
  for (int number = 1; number <= kNodes * kMessagesEach; ++number) {
    std::string contents = ReadFile("net/" + std::to_string(number) + ".msg");
    ASSERT_EQ(contents.size(), kNetmailZeroedBytes) << number;
    bodies.insert(contents.substr(kNetmailHeaderSize, contents.find('\r', kNetmailHeaderSize) - kNetmailHeaderSize));
  }
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kNodes * kMessagesEach));
  EXPECT_FALSE(std::filesystem::exists("net/" + std::to_string(kNodes * kMessagesEach + 1) + ".msg"));
}

}  // namespace
