/*
 * Tests the netmail writer: the header's date text and attribute word, and the two steps that put
 * a message in a directory. CreateNetmailMessage opens a work file under a name no mailer takes
 * for a message and reports failures through why; FileNetmailMessage then moves it to the lowest
 * free N.msg. Text goes in between with AppendNetmailText. The tests cover directory lookup by DOS
 * names, missing or unwritable directories, and threads racing to file messages at the same
 * moment.
 */
#include "app/netmail.h"

#include <strings.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/as_nobody.h"
#include "support/door_fixture.h"

namespace {

class NetmailTest : public DoorTest {};

// The entries of dir that a mailer scanning for *.msg would take.
std::set<std::string> MessageNames(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Longer than four so a bare ".msg" does not count; the suffix is compared without case, as
    // DOS names are.
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".msg") == 0) names.insert(name);
  }
  return names;
}

// Counts every entry, work files included, so a leftover work file shows up as one entry too many.
std::size_t EntryCount(const std::string& dir) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
  return count;
}

TEST_F(NetmailTest, TheDateFieldIsTwentyCharactersEndingInABlank) {
  // 14*3600 + 3*60 + 9 seconds into the day gives 14:03:09; the day, month and two-digit year come
  // before two blanks, and one blank follows the time, twenty characters in all.
  fake.clock.reading = ClockReading{2007, 3, 5, 14 * 3600 + 3 * 60 + 9, 0};
  EXPECT_EQ(NetmailDateText(fake.clock.reading), "05 Mar 07  14:03:09 ");
  // 59.7 seconds shows as 59, not rolled over into the next minute.
  fake.clock.reading = ClockReading{2010, 12, 31, 23 * 3600 + 59 * 60 + 59.7, 0};
  EXPECT_EQ(NetmailDateText(fake.clock.reading), "31 Dec 10  23:59:59 ");
  fake.clock.reading = ClockReading{1999, 1, 9, 0, 0};
  EXPECT_EQ(NetmailDateText(fake.clock.reading), "09 Jan 99  00:00:00 ");
}

TEST_F(NetmailTest, TheAttributeIsPrivateKillSentPlusTheExtraRounded) {
  struct Case {
    double extra;
    // The base word is 0x81 (129); the extra is rounded and added, so 2.4 gives 131, 2.6 gives
    // 132, 256 gives 0x181, and -129 cancels it to 0.
    uint16_t word;
  } cases[] = {{0, 0x0081}, {256, 0x0181}, {2.4, 131}, {2.6, 132}, {-129, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(NetmailAttribute(c.extra), c.word) << c.extra;
    std::string header = NetmailHeader(ClockReading{}, 1, 2, 3, c.extra);
    // The attribute sits at header bytes 186 and 187, low byte first.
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
    // Each case gets its own directory (net1, net2, ...), so files from earlier cases cannot take
    // numbers.
    std::string dir = "net" + std::to_string(++round);
    std::filesystem::create_directory(dir);
    for (const std::string& name : c.present) WriteFile(dir + "/" + name, "taken");
    NetmailFile message;
    std::string why;
    ASSERT_TRUE(CreateNetmailMessage(dir + "/", message, why)) << why;
    // Until filed the message is under a name no mailer takes for one.
    EXPECT_EQ(MessageNames(dir).size(), c.present.size());
    ASSERT_TRUE(FileNetmailMessage(message, why)) << why;
    EXPECT_EQ(message.path, dir + "/" + c.expected);
    EXPECT_EQ(MessageNames(dir).size(), c.present.size() + 1);
    // A single extra entry means the work file is no longer there beside the filed message.
    EXPECT_EQ(EntryCount(dir), c.present.size() + 1) << "the work file is gone";
    // A message with no text appended is kNetmailZeroedBytes of zeros.
    EXPECT_EQ(ReadFile(message.path), std::string(kNetmailZeroedBytes, '\0'));
    for (const std::string& name : c.present) EXPECT_EQ(ReadFile(dir + "/" + name), "taken");
  }
}

TEST_F(NetmailTest, DosStyleDirectoriesAndOnesWithoutTheirSeparatorAreFound) {
  std::filesystem::create_directories("Fido/NetMail");
  // A backslash path in another case and a path without its trailing separator must both resolve
  // to the existing Fido/NetMail.
  for (std::string directory : {"fido\\netmail\\", "Fido/NetMail"}) {
    NetmailFile message;
    std::string why;
    ASSERT_TRUE(CreateNetmailMessage(directory, message, why)) << directory << ": " << why;
    ASSERT_TRUE(FileNetmailMessage(message, why)) << directory << ": " << why;
    EXPECT_EQ(std::filesystem::path(message.path).parent_path(), "Fido/NetMail") << directory;
  }
  EXPECT_TRUE(std::filesystem::exists("Fido/NetMail/1.msg"));
  EXPECT_TRUE(std::filesystem::exists("Fido/NetMail/2.msg"));
}

TEST_F(NetmailTest, AMissingDirectoryIsReportedAndNothingIsCreated) {
  WriteFile("plainfile", "x");
  // A missing directory, a missing one below it, and a regular file used as a directory.
  for (std::string directory : {"nowhere/", "nowhere/deeper/", "plainfile/"}) {
    NetmailFile message;
    std::string why;
    EXPECT_FALSE(CreateNetmailMessage(directory, message, why)) << directory;
    // The reason names the directory as the settings gave it, and no file is left open.
    EXPECT_NE(why.find(directory), std::string::npos) << why;
    EXPECT_EQ(message.file, nullptr);
  }
  // Not even the first missing level is created.
  EXPECT_FALSE(std::filesystem::exists("nowhere"));
}

TEST_F(NetmailTest, ADirectoryThatCannotBeWrittenIsReported) {
  // The tests run as root, who may write anywhere: the door's side drops
  // to nobody, for whom the root-owned directory is read-only.
  std::filesystem::create_directory("locked");
  // With mode 0755, nobody can enter both directories but cannot create files in them.
  std::filesystem::permissions(".", std::filesystem::perms(0755));
  std::filesystem::permissions("locked", std::filesystem::perms(0755));
  std::string why;
  int exitCode = AsNobody([] {
    NetmailFile message;
    std::string why;
    bool created = CreateNetmailMessage("locked/", message, why);
    // Success and a file left open each come back as their own text, so either one fails the
    // checks on why.
    return created ? "created" : message.file != nullptr ? "left open" : why;
  }, &why);
  EXPECT_EQ(exitCode, 0);
  // The reason names the directory and the work file it tried, followed by the system's text for
  // EACCES.
  EXPECT_EQ(why.rfind("Cannot create a netmail message in locked/ (locked/hintora-", 0), 0u) << why;
  EXPECT_NE(why.find(std::string(".tmp): ") + std::strerror(EACCES) + "."), std::string::npos) << why;
  EXPECT_TRUE(std::filesystem::is_empty("locked"));
}

// 2.MSG is taken beforehand, so the 100 messages must land on 1 and 3 through 101.
TEST_F(NetmailTest, MessagesFiledAtTheSameTimeNeverShareANumber) {
  std::filesystem::create_directory("net");
  WriteFile("net/2.MSG", "taken");
  constexpr int kNodes = 4;
  constexpr int kMessagesEach = 25;
  constexpr int kMessages = kNodes * kMessagesEach;
  // Every node writes all its messages, then all of them file at once, so
  // they race for the same free numbers.
  std::latch written(kNodes);
  std::vector<std::thread> nodes;
  for (int node = 0; node < kNodes; ++node) {
    nodes.emplace_back([node, &written] {
      std::vector<NetmailFile> messages(kMessagesEach);
      std::string why;
      for (int i = 0; i < kMessagesEach; ++i) {
        EXPECT_TRUE(CreateNetmailMessage("net/", messages[i], why)) << why;
        AppendNetmailText(messages[i], "node " + std::to_string(node) + " message " + std::to_string(i) + "\r", why);
      }
      // The latch holds every thread until all 100 work files exist, so filing starts at the same
      // moment.
      written.arrive_and_wait();
      for (NetmailFile& message : messages) EXPECT_TRUE(FileNetmailMessage(message, why)) << why;
    });
  }
  for (std::thread& t : nodes) t.join();
  std::set<std::string> bodies;
  for (int number = 1; number <= kMessages + 1; ++number) {
    if (number == 2) continue;
    std::string contents = ReadFile("net/" + std::to_string(number) + ".msg");
    ASSERT_EQ(contents.size(), kNetmailZeroedBytes) << number;
    // Each body line is unique to its node and index, so 100 distinct bodies show that no message
    // overwrote another.
    bodies.insert(contents.substr(kNetmailHeaderSize, contents.find('\r', kNetmailHeaderSize) - kNetmailHeaderSize));
  }
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(ReadFile("net/2.MSG"), "taken");
  // 101 entries: the messages plus 2.MSG, with no work file left behind.
  EXPECT_EQ(EntryCount("net"), static_cast<std::size_t>(kMessages + 1)) << "a work file was left";
}

}  // namespace
