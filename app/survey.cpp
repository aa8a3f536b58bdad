#include "app/survey.h"

#include "app/netmail.h"
#include "app/settings.h"
#include "kit/prompts/line_input.h"
#include "kit/startup/door_state.h"
#include "kit/terminal/output.h"
#include "kit/startup/sysop_log.h"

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

}  // namespace

bool TakeSurvey(const std::function<std::string(const SurveyQuestion&)>& ask, std::string& why) {
  NetmailFile message;
  if (!CreateNetmailMessage(appSettings.netmailDirectory, message, why)) return false;
  std::string header = NetmailHeader(ClockNow(), appSettings.ownZone, appSettings.ownNet, appSettings.ownNode,
                                     appSettings.attributeExtra);
  std::string opening = std::string("--- HINTORA Survey Response ---") + kBodyLineEnd + kBodyLineEnd + "User: " +
                        door.userName + " BBS: " + door.boardName + " HntDr: " + door.doorVersion +
                        kBodyLineEnd + kBodyLineEnd;
  bool written = WriteNetmailBytes(message, 0, header, why) && AppendNetmailText(message, opening, why);
  for (std::size_t i = 0; written && i < kSurveyQuestions.size(); ++i) {
    std::string answer = ask(kSurveyQuestions[i]);
    written = AppendNetmailText(message, kSurveyQuestions[i].label + answer + kBodyLineEnd, why);
  }
  CloseNetmailMessage(message);
  return written;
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
    // The sysop sees why on the local screen only.
    SetLocalColour(12, 0);
    PrintLocal(why, 1);
    SysopLog("Netmail fault: " + why);
  }
}
