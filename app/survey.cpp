#include "app/survey.h"

#include <atomic>
#include <cstdio>

#include "app/netmail.h"
#include "app/settings.h"
#include "driver/platform/platform.h"
#include "kit/base/door_state.h"
#include "kit/base/sysop_log.h"
#include "kit/door/close_door.h"
#include "kit/prompts/line_input.h"
#include "kit/terminal/output.h"

const std::array<SurveyQuestion, 12> kSurveyQuestions = {{
    {"What is your name?", "", 40, "Name: "},
    {"What is your address? Line 1/2:", "", 40, "Adr1: "},
    {"What is your address? Line 2/2:", "", 40, "Adr2: "},
    {"What is your city, state, & zip", "", 40, "Adr3: "},
    {"How old are you?", "", 3, " Age: "},
    {"Do you own a 28.8k modem?", "", 1, " 288: "},
    {"How many games do you buy in a month?", "", 10, "InMo: "},
    {"What is your FAVORITE game of all time?", "", 25, " Fav: "},
    {"What is your LEAST FAVORITE game of all time?", "", 25, "LFav: "},
    {"Comments/Suggestions - Line 1 of 3 ", "(Enter=skip)", 25, "Com1: "},
    {"Comments/Suggestions - Line 2 of 3 ", "(Enter=skip)", 25, "Com2: "},
    {"Comments/Suggestions - Line 3 of 3 ", "(Enter=skip)", 25, "Com3: "},
}};

namespace {

constexpr char kBodyLineEnd = '\r';  // stored messages end lines with CR alone

// The message of a survey under way. However the call ends before the last
// answer (carrier, time, inactivity, a signal), the close path files what
// was answered, so the mailer gets the part message and nothing typed is
// lost.
NetmailFile surveyMessage;
std::atomic<bool> surveyUnderWay{false};  // also read by a signal's program end

void FileSurveyAtClose() {
  if (!surveyUnderWay.exchange(false)) return;
  std::string why;
  if (FileNetmailMessage(surveyMessage, why)) return;
  SetLocalColour(12, 0);
  PrintLocal(why, 1);
  SysopLog("Netmail fault: " + why);
}

// A program ended by a fault signal comes here rather than through the
// closing; system calls only.
void FileSurveyAtProgramEnd() {
  if (!surveyUnderWay.exchange(false)) return;
  FileNetmailMessageNow(surveyMessage);
}

void WatchTheClose() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  AtCloseDoor(FileSurveyAtClose);
  RegisterProgramEnd(FileSurveyAtProgramEnd);
}

}  // namespace

bool TakeSurvey(const std::function<std::string(const SurveyQuestion&)>& ask, std::string& why) {
  NetmailFile& message = surveyMessage;
  if (!CreateNetmailMessage(appSettings.netmailDirectory, message, why)) return false;
  std::string header = NetmailHeader(ClockNow(), appSettings.ownZone, appSettings.ownNet, appSettings.ownNode,
                                     appSettings.attributeExtra);
  std::string opening = std::string("--- HINTORA Survey Response ---") + kBodyLineEnd + kBodyLineEnd + "User: " +
                        door.userName + " BBS: " + door.boardName + " HntDr: " + door.doorVersion +
                        kBodyLineEnd + kBodyLineEnd;
  if (!WriteNetmailBytes(message, 0, header, why) || !AppendNetmailText(message, opening, why)) {
    // Not even the header went to disk: no message worth filing.
    CloseNetmailMessage(message);
    std::remove(message.path.c_str());
    return false;
  }
  WatchTheClose();
  surveyUnderWay = true;
  bool written = true;
  for (std::size_t i = 0; written && i < kSurveyQuestions.size(); ++i) {
    std::string answer = ask(kSurveyQuestions[i]);
    written = AppendNetmailText(message, kSurveyQuestions[i].label + answer + kBodyLineEnd, why);
  }
  // What was written is filed even when a later answer could not be.
  surveyUnderWay.exchange(false);
  std::string filingWhy;
  bool filed = FileNetmailMessage(message, filingWhy);
  if (written && !filed) why = filingWhy;
  return written && filed;
}

void RunSurvey() {
  ClearScreen();
  PrintLine("Please answer as truthfully as possible.", 0, 1, 10);
  PrintLine("Initializing - Please wait.  This may take a moment.", 0, 1, 10);
  std::string why;
  bool taken = TakeSurvey(
      [](const SurveyQuestion& q) {
        PromptInput(q.question, q.hint, 11, static_cast<float>(q.maxLength), 10);
        return door.inputText;
      },
      why);
  if (!taken) {
    PrintLine("Sorry, the survey cannot be taken right now - Please report to sysop!", 0, 1, 12);
    // The sysop sees why, on the local screen and in the log.
    SetLocalColour(12, 0);
    PrintLocal(why, 1);
    SysopLog("Netmail fault: " + why);
  }
}
