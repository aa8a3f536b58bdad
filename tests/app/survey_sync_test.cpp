// Each survey answer is on disk as soon as it is typed: the work file is
// synced after every answer, and a file system that fails a sync (an I/O
// error, as a disk switched to errors gives) keeps what was answered before
// and says so. The sync is interposed here to count and to fail it.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/netmail.h"
#include "app/settings.h"
#include "app/survey.h"
#include "kit/base/door_state.h"
#include "support/door_fixture.h"

namespace {

int syncs = 0;          // syncs that reached the disk
int failSyncsFrom = 0;  // from this sync on, each fails with EIO (0: none)

}  // namespace

// The door's own calls to fsync come here.
extern "C" int fsync(int fd) {
  ++syncs;
  if (failSyncsFrom > 0 && syncs >= failSyncsFrom) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

class SurveySyncTest : public DoorTest {
 protected:
  SurveySyncTest() {
    std::filesystem::create_directory("netmail");
    appSettings = AppSettings{};
    appSettings.netmailDirectory = "netmail/";
    door.userName = "Jo Caller";
    syncs = 0;
    failSyncsFrom = 0;
  }
  ~SurveySyncTest() override {
    appSettings = AppSettings{};
    failSyncsFrom = 0;
  }

  static std::string OnlyFile() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("netmail")) names.push_back(e.path().string());
    return names.size() == 1 ? names[0] : "";
  }
};

TEST_F(SurveySyncTest, EachAnswerIsSyncedBeforeTheNextQuestion) {
  std::vector<int> syncsAtQuestion;
  std::string why;
  ASSERT_TRUE(TakeSurvey(
      [&](const SurveyQuestion&) {
        syncsAtQuestion.push_back(syncs);
        return "answer " + std::to_string(syncsAtQuestion.size());
      },
      why))
      << why;
  ASSERT_EQ(syncsAtQuestion.size(), 12u);
  for (std::size_t i = 1; i < syncsAtQuestion.size(); ++i)
    EXPECT_GT(syncsAtQuestion[i], syncsAtQuestion[i - 1]) << "answer " << i << " was not synced";
  EXPECT_GT(syncs, syncsAtQuestion.back()) << "the last answer was not synced";
}

TEST_F(SurveySyncTest, AFailedSyncKeepsTheAnswersBeforeAndSaysSo) {
  int answered = 0;
  std::string why;
  EXPECT_FALSE(TakeSurvey(
      [&](const SurveyQuestion&) {
        ++answered;
        if (answered == 7) failSyncsFrom = syncs + 1;  // the disk fails as answer 7 is written
        return "answer " + std::to_string(answered);
      },
      why));
  EXPECT_EQ(answered, 7);  // no question after the answer that could not be kept
  EXPECT_NE(why.find("Cannot write the netmail message"), std::string::npos) << why;
  EXPECT_NE(why.find(std::strerror(EIO)), std::string::npos) << why;
  failSyncsFrom = 0;
  const std::string kept = OnlyFile();
  ASSERT_FALSE(kept.empty());
  const std::string text = ReadFile(kept);
  for (int i = 1; i <= 6; ++i) EXPECT_NE(text.find("answer " + std::to_string(i) + "\r"), std::string::npos) << i;
}

}  // namespace
