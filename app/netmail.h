// The survey's answers as one FidoNet stored message (the FTS-0001 .MSG
// layout) in the sysop's netmail directory, numbered after the messages that
// are already there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/platform/platform.h"

// The fixed recipient of every survey message.
extern const char* const kSurveyRecipientName;  // at most 35 characters
constexpr uint16_t kSurveyRecipientZone = 1;
constexpr uint16_t kSurveyRecipientNet = 396;
constexpr uint16_t kSurveyRecipientNode = 45;

// The start of a new message file is zeroed this far before anything else
// is written, so a short message ends in zero bytes.
constexpr std::size_t kNetmailZeroedBytes = 360;
// The header's size; the text begins here.
constexpr std::size_t kNetmailHeaderSize = 190;
// The highest message number the door looks at; a directory full up to it
// gets no new message rather than a search without end.
constexpr long kLastNetmailNumber = 65535;

// "DD Mon YY  HH:MM:SS " (20 characters, the last a blank).
std::string NetmailDateText(const ClockReading& now);
// 129 (private, kill-when-sent) plus the sysop's extra bits, rounded to a
// whole number and held in 16 bits.
uint16_t NetmailAttribute(double attributeExtra);
// The 190 header bytes from "SysOp" to the recipient, origin = this BBS.
std::string NetmailHeader(const ClockReading& now, int16_t ownZone, uint16_t ownNet, uint16_t ownNode,
                          double attributeExtra);

// A message being written. Until it is complete it is a work file in the
// netmail directory under a name no mailer takes for a message
// ("hintora-" + process + "-" + random letters + ".tmp"), made new and
// locked until filed (0640: the door's user and group only, as the message
// it becomes), so no other door's start-up sweep, in whatever process-number
// space or machine, takes it while it is written; filing gives it the lowest
// free message number at once and whole, so a mailer scanning the directory
// never exports half a survey.
struct NetmailFile {
  std::FILE* file = nullptr;
  int descriptor = -1;
  std::string path;    // the work file; the message once filed
  std::string folder;  // where it is filed
  std::string prefix;  // the text in front of the number
  long number = 0;     // 0 until filed
  long textEnd = kNetmailHeaderSize;  // where the next text goes
};

// The directory a netmail directory setting names (found in any letter
// case) and the text that stands in front of each message number there.
// False when that directory does not exist.
bool FindNetmailFolder(const std::string& directory, std::string& folder, std::string& prefix);
// The process number in a work file's name (a hint for the log only), or 0
// for any other name.
long NetmailWorkFileProcess(const std::string& name);

// Creates the work file for a message to directory (the text that stands in
// front of the number) and zeroes its start. False, with the reason for the
// sysop in why, when no message can be written there.
bool CreateNetmailMessage(const std::string& directory, NetmailFile& message, std::string& why);
// Writes bytes at offset and puts them on disk at once (flushed and synced:
// a crash or a file-system error later keeps them); false, with why, when
// they could not be kept.
bool WriteNetmailBytes(NetmailFile& message, long offset, const std::string& bytes, std::string& why);
// Writes text at the current end of the message's text.
bool AppendNetmailText(NetmailFile& message, const std::string& text, std::string& why);
// Closes the message and puts it in place under the lowest free number
// ("1.msg", "2.msg", ...); two nodes filing at once never share a number.
// False, with the reason in why, when it could not be put in place: it then
// stays under its work name, nothing lost.
bool FileNetmailMessage(NetmailFile& message, std::string& why);
// The same for a program being ended, perhaps by a signal: nothing but
// system calls; the file stays open. False when it could not be filed.
bool FileNetmailMessageNow(const NetmailFile& message);
// Closes the message without filing it.
void CloseNetmailMessage(NetmailFile& message);
