// The real door's start-up sweep on a machine it shares: the door's and the
// netmail directory are writable by a group whose member (nobody, 65534)
// plants files under the work files' names. Only the door's own leftovers
// (a regular file of its user with one name, locked by nobody) are filed or
// removed; the rest is left and told in one line per kind, however many
// there are, and costs the caller next to no time before the first screen.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/visit_support.h"
#include "support/as_nobody.h"
#include "support/door_scene.h"

namespace {

using namespace visit;
namespace fs = std::filesystem;

constexpr int kNobody = 65534;
constexpr const char* kMainMenuTitle = "HINTORA - View the Cheat list";
// What a door killed mid-survey leaves: its process number (long gone) and
// random letters, as the door names its work files.
constexpr const char* kKilledSurvey = "hintora-4242-abcdefghijkl.tmp";
constexpr const char* kKilledCheat = "cheat4242-abcdefghijkl.$$$";

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Node 1 in dir, with the door's directory and its netmail directory
// root's and writable by the group 65534, as a BBS shares them with the
// mailer's group; the way down to them open to all.
void PrepareSharedNode(const std::string& dir) {
  PrepareNode(dir, 1);
  for (const std::string& shared : {dir, dir + "/netmail"}) {
    ASSERT_EQ(::chown(shared.c_str(), 0, kNobody), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
  }
}

// One visit to the door on node 1: the main menu, then back to the BBS.
// The seconds from the start to the main menu's first line in `seconds`.
void VisitOnce(const std::string& dir, double* seconds = nullptr) {
  auto start = std::chrono::steady_clock::now();
  DoorProcess door(NodeRun(dir, 1));
  ASSERT_TRUE(door.WaitForCaller(kMainMenuTitle, 180)) << Tail(door.callerBytes()) << door.errorBytes();
  if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS")) << Tail(door.callerBytes());
  door.CallerTypes("++\r");
  EXPECT_EQ(door.WaitForExit(30), 0) << door.errorBytes();
}

// The sweep's lines of the log ("Leftovers: ...").
std::vector<std::string> SweepLines(const std::string& log) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; (at = log.find("Leftovers: ", at)) != std::string::npos; ++at)
    lines.push_back(log.substr(at, log.find('\n', at) - at));
  return lines;
}

// The names inotify saw opened (a directory's own opens have no name).
std::set<std::string> OpenedNames(int watch) {
  std::set<std::string> names;
  alignas(inotify_event) char buffer[65536];
  for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0) names.insert(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names;
}

TEST(LeftoverSweep, TakesOnlyTheDoorsOwnAndTellsTheRestInOneLine) {
  ScratchDirectory scratch;
  ::chmod(scratch.path().c_str(), 0755);
  const std::string dir = scratch.path(), netmail = dir + "/netmail/";
  ASSERT_NO_FATAL_FAILURE(PrepareSharedNode(dir));
  WriteFile(netmail + kKilledSurvey, "a killed door's survey");
  ::chmod((netmail + kKilledSurvey).c_str(), 0640);
  // The door's user's own, but not a lone regular file: a FIFO, and a work
  // file with a second work name (a hard link of a real leftover).
  ASSERT_EQ(::mkfifo((netmail + "hintora-8-g.tmp").c_str(), 0640), 0);
  WriteFile(netmail + "hintora-9-h.tmp", "linked");
  ASSERT_EQ(::link((netmail + "hintora-9-h.tmp").c_str(), (netmail + "hintora-9-i.tmp").c_str()), 0);
  // The group member's plants: its own files under survey, cheat and
  // unnamed work names, a link to the real leftover, a FIFO.
  std::string planted;
  int status = AsNobody(
      [&] {
        std::string failed;
        for (const std::string& name :
             {netmail + "hintora-1-a.tmp", netmail + "hintora-2-b.tmp.new", dir + "/cheat5-e.$$$",
              dir + "/cheat6.$$$", dir + "/cheat7-f.$$$.new"}) {
          int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
          if (fd < 0 || ::write(fd, "planted", 7) != 7) failed += name + " ";
          ::close(fd);
        }
        if (::symlink(kKilledSurvey, (netmail + "hintora-3-c.tmp").c_str()) != 0) failed += "symlink ";
        if (::mkfifo((netmail + "hintora-4-d.tmp").c_str(), 0666) != 0) failed += "fifo ";
        return failed;
      },
      &planted);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(planted, "");
  const std::set<std::string> netmailBefore = Names(netmail), dirBefore = Names(dir);
  // Every open of a name in either directory, to see that the door never
  // opens what is not its own (a FIFO opened may wait, a device act).
  int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(::inotify_add_watch(opens, dir.c_str(), IN_OPEN), 0);
  ASSERT_GE(::inotify_add_watch(opens, netmail.c_str(), IN_OPEN), 0);

  ASSERT_NO_FATAL_FAILURE(VisitOnce(dir));

  std::set<std::string> opened = OpenedNames(opens);
  ::close(opens);

  // The real leftover filed; every other name where it was, as it was.
  std::set<std::string> expected = netmailBefore;
  expected.erase(kKilledSurvey);
  expected.insert("1.msg");
  // (Fatal: a FIFO taken for a message would hold the reads below.)
  ASSERT_EQ(Names(netmail), expected);
  EXPECT_EQ(ReadFile(netmail + "1.msg"), "a killed door's survey");
  for (const std::string& name : {netmail + "hintora-1-a.tmp", netmail + "hintora-2-b.tmp.new",
                                  dir + "/cheat5-e.$$$", dir + "/cheat6.$$$", dir + "/cheat7-f.$$$.new"})
    EXPECT_EQ(ReadFile(name), "planted") << name;
  EXPECT_EQ(ReadFile(netmail + "hintora-9-i.tmp"), "linked");
  std::set<std::string> dirAfter = Names(dir);
  dirAfter.erase("hintora.log");
  std::set<std::string> dirExpected = dirBefore;
  dirExpected.erase("hintora.log");
  EXPECT_EQ(dirAfter, dirExpected);

  const std::string log = ReadFile(dir + "/hintora.log");
  EXPECT_NE(log.find("Netmail: a survey left by an ended call (" + std::string(kKilledSurvey) +
                     ") filed as netmail/1.msg"),
            std::string::npos)
      << log;
  // Ten names left, told once, with one of them to look at.
  std::vector<std::string> lines = SweepLines(log);
  ASSERT_EQ(lines.size(), 1u) << log;
  std::smatch found;
  ASSERT_TRUE(std::regex_match(lines[0], found,
                               std::regex("Leftovers: 10 work files left alone: not the door's own \\(another user's, "
                                          "a link, not a regular file, or with another name\\), e\\.g\\. (.*)")))
      << lines[0];
  const std::set<std::string> left = {"netmail/hintora-1-a.tmp", "netmail/hintora-2-b.tmp.new",
                                      "netmail/hintora-3-c.tmp", "netmail/hintora-4-d.tmp",
                                      "netmail/hintora-8-g.tmp", "netmail/hintora-9-h.tmp",
                                      "netmail/hintora-9-i.tmp", "cheat5-e.$$$",
                                      "cheat6.$$$",              "cheat7-f.$$$.new"};
  EXPECT_TRUE(left.count(found[1].str())) << found[1];
  for (const std::string& name : left)
    EXPECT_FALSE(opened.count(fs::path(name).filename().string())) << name << " was opened";
  EXPECT_TRUE(opened.count(kKilledSurvey));  // what the watch sees
}

// A killed door's leftovers that another process holds locked (here the
// test) are left and told in one line; once the lock goes, the next start
// takes them.
TEST(LeftoverSweep, ALockedLeftoverIsToldAndLeftUntilItsLockGoes) {
  ScratchDirectory scratch;
  const std::string dir = scratch.path(), netmail = dir + "/netmail/";
  PrepareNode(dir, 1);
  WriteFile(netmail + kKilledSurvey, "a killed door's survey");
  WriteFile(dir + "/" + kKilledCheat, "a killed door's cheat");
  std::vector<int> held;
  for (const std::string& name : {netmail + kKilledSurvey, dir + "/" + kKilledCheat}) {
    held.push_back(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.back(), LOCK_EX), 0) << name;
  }
  ASSERT_NO_FATAL_FAILURE(VisitOnce(dir));
  EXPECT_EQ(Names(netmail), std::set<std::string>{kKilledSurvey});
  EXPECT_TRUE(fs::exists(dir + "/" + kKilledCheat));
  std::string log = ReadFile(dir + "/hintora.log");
  EXPECT_EQ(SweepLines(log),
            std::vector<std::string>{"Leftovers: 2 work files left alone: locked by another process (a door still "
                                     "writing, or whoever holds the lock), e.g. netmail/" +
                                     std::string(kKilledSurvey)})
      << log;

  for (int fd : held) ::close(fd);
  const std::size_t before = log.size();
  ASSERT_NO_FATAL_FAILURE(VisitOnce(dir));
  EXPECT_EQ(Names(netmail), std::set<std::string>{"1.msg"});
  EXPECT_EQ(ReadFile(netmail + "1.msg"), "a killed door's survey");
  EXPECT_FALSE(fs::exists(dir + "/" + kKilledCheat));
  log = ReadFile(dir + "/hintora.log").substr(before);
  EXPECT_TRUE(SweepLines(log).empty()) << log;
  EXPECT_NE(log.find("filed as netmail/1.msg"), std::string::npos) << log;
}

// More of the door's own leftovers than one start takes: the first start
// takes its share and says how many wait, the next takes the rest.
TEST(LeftoverSweep, WhatOneStartDoesNotTakeWaitsForTheNext) {
  ScratchDirectory scratch;
  const std::string dir = scratch.path(), netmail = dir + "/netmail/";
  PrepareNode(dir, 1);
  constexpr int kLeft = 40, kTakenPerStart = 32;
  for (int i = 0; i < kLeft; ++i)
    WriteFile(netmail + "hintora-" + std::to_string(1000 + i) + "-abcdefghijkl.tmp", "survey " + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(VisitOnce(dir));
  EXPECT_EQ(Names(netmail).size(), static_cast<std::size_t>(kLeft));
  int filed = 0;
  for (const std::string& name : Names(netmail)) filed += name.ends_with(".msg");
  EXPECT_EQ(filed, kTakenPerStart);
  std::string log = ReadFile(dir + "/hintora.log");
  std::vector<std::string> lines = SweepLines(log);
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_EQ(lines[0].rfind("Leftovers: 8 more work files wait for the next start (32 are taken per start), e.g. "
                           "netmail/hintora-1",
                           0),
            0u)
      << lines[0];

  ASSERT_NO_FATAL_FAILURE(VisitOnce(dir));
  std::set<std::string> contents;
  for (const std::string& name : Names(netmail)) {
    EXPECT_TRUE(name.ends_with(".msg")) << name;
    contents.insert(ReadFile(netmail + name));
  }
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kLeft));  // each filed once
}

// Ten thousand planted names cost the caller little: the main menu's first
// line comes within a bound the old sweep (a claim, a filing and a log line
// for each, some 20 seconds here) is far beyond, with one line in the log.
// The bound is generous for a slow, busy machine and a sanitized build.
TEST(LeftoverSweep, TenThousandPlantedNamesKeepTheFirstScreenQuick) {
  constexpr int kPlanted = 10000;
  constexpr double kBoundSeconds = 10;
  ScratchDirectory scratch;
  ::chmod(scratch.path().c_str(), 0755);
  const std::string dir = scratch.path(), netmail = dir + "/netmail/";
  ASSERT_NO_FATAL_FAILURE(PrepareSharedNode(dir));
  std::string failed;
  int status = AsNobody(
      [&] {
        for (int i = 1; i <= kPlanted; ++i) {
          int fd = ::open((netmail + "hintora-" + std::to_string(i) + "-a.tmp").c_str(),
                          O_WRONLY | O_CREAT | O_EXCL, 0644);
          if (fd < 0) return "cannot plant " + std::to_string(i);
          ::close(fd);
        }
        return std::string();
      },
      &failed);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(failed, "");
  WriteFile(netmail + kKilledSurvey, "a killed door's survey");

  double seconds = 0;
  ASSERT_NO_FATAL_FAILURE(VisitOnce(dir, &seconds));
  EXPECT_LT(seconds, kBoundSeconds);
  EXPECT_EQ(ReadFile(netmail + "1.msg"), "a killed door's survey");
  EXPECT_EQ(Names(netmail).size(), static_cast<std::size_t>(kPlanted) + 1);
  std::vector<std::string> lines = SweepLines(ReadFile(dir + "/hintora.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Leftovers: 10000 work files left alone: not the door's own", 0), 0u) << lines[0];
}

}  // namespace
