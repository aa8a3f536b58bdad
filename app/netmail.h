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

// A message file being written.
struct NetmailFile {
  std::FILE* file = nullptr;
  std::string path;
  long number = 0;
  long textEnd = kNetmailHeaderSize;  // where the next text goes
};

// Creates the message with the lowest free number in directory (the text
// that stands in front of the number), exclusively, so that two nodes never
// share a file, and zeroes its start. False, with the reason for the sysop
// in why, when no message can be created there.
bool CreateNetmailMessage(const std::string& directory, NetmailFile& message, std::string& why);
// Writes bytes at offset and puts them on disk at once.
bool WriteNetmailBytes(NetmailFile& message, long offset, const std::string& bytes, std::string& why);
// Writes text at the current end of the message's text.
bool AppendNetmailText(NetmailFile& message, const std::string& text, std::string& why);
void CloseNetmailMessage(NetmailFile& message);
