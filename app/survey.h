// The twelve-question survey, filed as a netmail message to the fixed
// recipient as the caller answers.
#pragma once

#include <array>
#include <functional>
#include <string>

struct SurveyQuestion {
  const char* question;
  const char* hint;
  int maxLength;
  const char* label;  // six characters, in front of the answer
};

extern const std::array<SurveyQuestion, 12> kSurveyQuestions;

// Creates the message and writes its header and first body lines, then asks
// each question through ask and writes its answer at once; files the message
// under the lowest free number when the last answer is in (or, when the call
// ends before, from the closing). False, with the reason for the sysop in
// why, when the message cannot be created, written or filed.
bool TakeSurvey(const std::function<std::string(const SurveyQuestion&)>& ask, std::string& why);

// The survey as the main menu runs it.
void RunSurvey();
