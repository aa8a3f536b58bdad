// A whole remote visit on the fakes, run by the door's own start-up and
// main menu, with a fault injected at a chosen moment: the carrier drops,
// the transmitter stalls, a file or directory goes away, the clock jumps.
// Every visit must end in the closing with exit code 0 and the drop file
// written back whole, never half-written.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "app/settings.h"
#include "driver/uart_driver.h"
#include "support/visit_support.h"
#include "kit/base/door_state.h"
#include "kit/door/start_door.h"
#include "support/kit_fixture.h"

namespace {

struct Visit {
  int exitCode = -1;
  long waits = 0;
  std::string callerSaw;
};

class VisitFaults : public KitTest {
 protected:
  ~VisitFaults() override { appSettings = AppSettings{}; }

  void PrepareFiles(const std::string& dropPath = "DOOR.SYS") {
    std::filesystem::path drop(dropPath);
    if (drop.has_parent_path()) std::filesystem::create_directories(drop.parent_path());
    WriteFile(dropPath, visit::RemoteDoorSys());
    WriteFile("door.cfg", dropPath + "\r\nThe Example BBS\r\nSam\r\nSysop\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n");
    WriteFile("game1.dat", visit::Examples("game1.dat"));
    WriteFile("game2.dat", visit::Examples("game2.dat"));
    std::filesystem::create_directory("netmail");
    dropPath_ = dropPath;
  }

  // The scripted visit with fault(wait number) called on every wait; the
  // caller types the script's next key whenever the door has read the last.
  Visit Run(const std::function<void(long)>& fault, const std::vector<std::string>& words = {"door.cfg", "DOORSYS"}) {
    if (dropPath_.empty()) PrepareFiles();
    AttachFakeLine();
    fake.clock.Set(startHour_, startMinute_, 0);
    fake.events.waitLimit = 2'000'000;
    std::string keys = keys_;
    if (keys.empty())
      for (const visit::Step& step : visit::WholeVisit()) keys += step.keys;
    std::size_t next = 0;
    Visit result;
    saw_ = &result.callerSaw;
    duringWait = [&] {
      ++result.waits;
      result.callerSaw += Line().At(0x3F8).transmitted;
      Line().At(0x3F8).transmitted.clear();
      fault(result.waits);
      int count = 0, error = 0;
      GetReceiveCount(1, count, error);
      if (error == 0 && count == 0 && next < keys.size()) CallerTypes(keys.substr(next++, 1));
      result.callerSaw += Line().At(0x3F8).transmitted;
      Line().At(0x3F8).transmitted.clear();
    };
    SetCommandLine(words);
    result.exitCode = RunUntilExit([] { RunDoor(); });
    duringWait = nullptr;
    result.callerSaw += Line().At(0x3F8).transmitted;
    return result;
  }

  // The drop file is the original or a whole write-back, and no write
  // was left half-done.
  void ExpectNothingHalfWritten(bool writtenBack = true) {
    std::string why;
    std::string drop = ReadFile(dropPath_);
    EXPECT_TRUE(visit::DropFileWhole(drop, visit::RemoteDoorSys(), why)) << why;
    if (writtenBack) {
      EXPECT_NE(drop, visit::RemoteDoorSys()) << "not written back";
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
      EXPECT_NE(entry.path().filename().string().rfind(".hintora-", 0), 0u) << entry.path();
    if (std::filesystem::is_directory("netmail"))
      for (const auto& entry : std::filesystem::directory_iterator("netmail")) {
        // However the call ended, a survey begun is filed as a message.
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.size() > 4 && name.substr(name.size() - 4) == ".msg") << entry.path();
        std::string message = ReadFile(entry.path().string());
        EXPECT_GE(message.size(), kNetmailZeroedBytesForTest) << entry.path();
        EXPECT_EQ(message.rfind("SysOp", 0), 0u) << entry.path();
      }
  }

  bool LocalScreenShows(const std::string& text) {
    for (int row = 1; row <= 25; ++row)
      if (ScreenRow(row).find(text) != std::string::npos) return true;
    return false;
  }

  static constexpr std::size_t kNetmailZeroedBytesForTest = 360;
  // What the caller has been sent so far in the running visit.
  bool CallerHasSeen(const std::string& text) const { return saw_ && saw_->find(text) != std::string::npos; }

  std::string dropPath_;
  std::string keys_;  // the caller's keys instead of the whole visit's
  int startHour_ = 12, startMinute_ = 0;
  const std::string* saw_ = nullptr;
};

TEST_F(VisitFaults, TheScriptedVisitRunsToTheEnd) {
  Visit visit = Run([](long) {});
  EXPECT_EQ(visit.exitCode, 0);
  EXPECT_NE(visit.callerSaw.find("Line 3 of 3"), std::string::npos) << "survey not reached";
  EXPECT_NE(ReadFile("netmail/1.msg").find("Com3: a11\r"), std::string::npos);
  ExpectNothingHalfWritten();
  EXPECT_GT(visit.waits, 20);
}

TEST_F(VisitFaults, ACarrierDropAtAnyWaitEndsInTheClosing) {
  // The baseline: which prompt or closing each wait belongs to.
  const std::vector<visit::Step> steps = visit::WholeVisit();
  std::vector<int> phases;
  {
    int phase = -1;
    std::size_t from = 0;
    std::string caller;
    Visit baseline = Run([&](long) {
      caller = *saw_;
      while (phase + 1 < static_cast<int>(steps.size())) {
        std::size_t at = caller.find(steps[phase + 1].waitFor, from);
        if (at == std::string::npos) break;
        from = at;
        ++phase;
      }
      if (caller.find("Closing Door", from) != std::string::npos) phase = static_cast<int>(steps.size());
      phases.push_back(phase);
    });
    ASSERT_EQ(baseline.exitCode, 0);
  }
  std::vector<int> dropsAt(steps.size() + 1, 0);
  for (long k = 1; k <= static_cast<long>(phases.size()); ++k) {
    SCOPED_TRACE("carrier dropped at wait " + std::to_string(k) + " of " + std::to_string(phases.size()));
    std::filesystem::remove_all("netmail");
    PrepareFiles();
    Visit visit = Run([&](long wait) {
      if (wait == k) DropCarrier();
    });
    ASSERT_EQ(visit.exitCode, 0);
    ExpectNothingHalfWritten();
    int phase = phases[k - 1];
    if (phase >= 0) ++dropsAt[phase];
    if (phase < static_cast<int>(steps.size())) {
      EXPECT_TRUE(LocalScreenShows("Carrier Dropped...")) << "phase " << phase;
    }
  }
  // Every prompt of the script, and the closing itself, had a drop.
  for (std::size_t i = 0; i <= steps.size(); ++i)
    EXPECT_GT(dropsAt[i], 0) << (i < steps.size() ? steps[i].waitFor : std::string("the closing"));
}

// The phase of the visit from what the caller has been sent so far.
bool Saw(const Visit& visit, const std::string& text) { return visit.callerSaw.find(text) != std::string::npos; }

// A caller who asks for the list again and again: enough output to fill
// the transmit ring once the line stops taking it.
std::string ListingOverAndOver() {
  std::string keys = "\r";
  for (int i = 0; i < 12; ++i) keys += "\ry ";
  return keys;
}

TEST_F(VisitFaults, AStalledTransmitterWithTheCarrierGoneEndsInTheClosing) {
  // The line stops taking bytes (its clear-to-send goes down) at the cheat
  // menu; the door fills the ring and waits for room; the caller hangs up.
  keys_ = ListingOverAndOver();
  long stalledAt = 0;
  Visit visit = Run([&](long wait) {
    if (stalledAt == 0 && CallerHasSeen("Quit to main menu")) {
      stalledAt = wait;
      Line().SetCts(0x3F8, false);
    }
    if (stalledAt && wait == stalledAt + 500) DropCarrier();
  });
  EXPECT_EQ(visit.exitCode, 0);
  EXPECT_GT(stalledAt, 0);
  ExpectNothingHalfWritten();
  std::string screen;
  for (int row = 1; row <= 25; ++row) screen += ScreenRow(row) + "\n";
  EXPECT_TRUE(LocalScreenShows("Carrier Dropped...")) << screen;
}

TEST_F(VisitFaults, ALineThatNeverTakesAnotherByteDoesNotHoldTheNodeForever) {
  // The carrier stays up but the line takes nothing more: the door gives
  // the line up as lost instead of waiting for room without end.
  keys_ = ListingOverAndOver();
  bool stalled = false;
  Visit visit = Run([&](long) {
    if (!stalled && CallerHasSeen("Quit to main menu")) {
      stalled = true;
      Line().SetCts(0x3F8, false);
    }
  });
  EXPECT_EQ(visit.exitCode, 0);
  EXPECT_TRUE(stalled);
  ExpectNothingHalfWritten();
  EXPECT_TRUE(LocalScreenShows("Carrier Dropped..."));
}

TEST_F(VisitFaults, ADropFileRemovedDuringTheCallIsNotWrittenFromNothing) {
  Visit visit = Run([&](long wait) {
    if (wait == 10) std::filesystem::remove("DOOR.SYS");
  });
  EXPECT_EQ(visit.exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists("DOOR.SYS"));
  EXPECT_TRUE(LocalScreenShows("is gone; nothing written back"));
}

TEST_F(VisitFaults, ADropFileThatCannotBeWrittenBackStaysAsItWas) {
  // From the closing on the disk takes no more bytes: neither a new file
  // nor the drop file itself can take the write-back.
  rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  bool full = false;
  Visit visit = Run([&](long) {
    if (!full && CallerHasSeen("Closing Door ")) {
      full = true;
      rlimit none = before;
      none.rlim_cur = 0;
      ::setrlimit(RLIMIT_FSIZE, &none);
    }
  });
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(full);
  EXPECT_EQ(visit.exitCode, 0);
  EXPECT_EQ(ReadFile("DOOR.SYS"), visit::RemoteDoorSys());
  EXPECT_TRUE(LocalScreenShows("Could not write back ( DOOR.SYS )!"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
    EXPECT_NE(entry.path().filename().string().rfind(".hintora-", 0), 0u) << entry.path();
}

TEST_F(VisitFaults, ANetmailDirectoryThatGoesAwaySkipsTheMessageAndTheVisitGoesOn) {
  Visit visit = Run([&](long wait) {
    if (wait == 5) {
      std::filesystem::remove_all("netmail");
      WriteFile("netmail", "");
    }
  });
  EXPECT_EQ(visit.exitCode, 0);
  EXPECT_EQ(ReadFile("netmail"), "");
  // The caller was told; the script's answers then go astray at the menus,
  // and the call still ends in the closing (at the latest when the caller
  // has been idle too long).
  EXPECT_TRUE(Saw(visit, "the survey cannot be taken right now"));
  EXPECT_TRUE(Saw(visit, "Closing Door"));
  ExpectNothingHalfWritten();
}

struct ClockJump {
  const char* name;
  int startHour, startMinute;
  double jumpSeconds;
  // How the call ends: "" when the visit runs to its end as scripted.
  const char* endMessage;
};

class VisitClockJumps : public VisitFaults, public ::testing::WithParamInterface<ClockJump> {};

TEST_P(VisitClockJumps, EndInTheClosing) {
  const ClockJump& jump = GetParam();
  startHour_ = jump.startHour;
  startMinute_ = jump.startMinute;
  bool jumped = false;
  Visit visit = Run([&](long) {
    // The jump comes during the survey, as the caller answers.
    if (!jumped && CallerHasSeen("How old are you?")) {
      jumped = true;
      fake.clock.Advance(jump.jumpSeconds);
    }
  });
  EXPECT_TRUE(jumped);
  EXPECT_EQ(visit.exitCode, 0);
  if (*jump.endMessage) {
    EXPECT_TRUE(Saw(visit, jump.endMessage)) << visit.callerSaw;
  } else {
    // Time is still left: the survey is filed whole and the caller leaves
    // by choice.
    EXPECT_NE(ReadFile("netmail/1.msg").find("Com3: a11\r"), std::string::npos) << visit.callerSaw;
    EXPECT_FALSE(Saw(visit, "Sorry,"));
  }
  EXPECT_TRUE(Saw(visit, "Closing Door"));
  ExpectNothingHalfWritten();
}

// A jump longer than the idle limit looks to the door like a caller who
// stopped typing; one past the caller's hour uses the time up.
INSTANTIATE_TEST_SUITE_P(
    Jumps, VisitClockJumps,
    ::testing::Values(ClockJump{"BrieflyAcrossMidnight", 23, 57, 4 * 60, ""},
                      ClockJump{"ByTwentyMinutesAcrossMidnight", 23, 50, 20 * 60,
                                "Sorry, but your keyboard time has expired!"},
                      ClockJump{"ByThreeHours", 12, 0, 3 * 3600, "Sorry, but your time is up!"},
                      ClockJump{"AcrossMidnightPastTheEnd", 23, 30, 2 * 3600, "Sorry, but your time is up!"},
                      ClockJump{"ByADayLessAnHour", 12, 0, 23 * 3600, "Sorry, but your time is up!"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
