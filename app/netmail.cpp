#include "app/netmail.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "driver/platform/files.h"
#include "kit/startup/door_helpers.h"

const char* const kSurveyRecipientName = "HINTORA Survey Desk";

namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::size_t kNameFieldSize = 36;
constexpr std::size_t kSubjectFieldSize = 72;
constexpr uint16_t kPrivateKillSent = 129;
constexpr const char* kNetmailFromName = "SysOp";
constexpr const char* kNetmailSubject = "HINTORA Survey Response";

// text in a zero-filled field of size bytes, cut so one zero byte remains.
void PutField(std::string& header, std::size_t offset, std::size_t size, const std::string& text) {
  header.replace(offset, std::min(text.size(), size - 1), text.substr(0, size - 1));
}

void PutWord(std::string& header, std::size_t offset, uint16_t value) {
  header[offset] = static_cast<char>(value & 0xFF);
  header[offset + 1] = static_cast<char>(value >> 8);
}

uint16_t Word(int16_t value) { return static_cast<uint16_t>(value); }

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The numbers n for which prefix + n + ".msg" is already in the directory,
// letters in either case (DOS names ignore case).
std::set<long> TakenNumbers(const std::filesystem::path& directory, const std::string& prefix) {
  std::set<long> taken;
  std::error_code error;
  const std::string lowPrefix = LowerCase(prefix);
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    std::string name = LowerCase(entry.path().filename().string());
    if (name.size() <= lowPrefix.size() + 4 || name.compare(0, lowPrefix.size(), lowPrefix) != 0 ||
        name.compare(name.size() - 4, 4, ".msg") != 0)
      continue;
    std::string digits = name.substr(lowPrefix.size(), name.size() - lowPrefix.size() - 4);
    if (digits.size() > 9 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    taken.insert(std::stol(digits));
  }
  return taken;
}

}  // namespace

std::string NetmailDateText(const ClockReading& now) {
  int month = now.month >= 1 && now.month <= 12 ? now.month : 1;
  char date[16];
  std::snprintf(date, sizeof date, "%02d %s %02d", now.day % 100, kMonthNames[month - 1], ((now.year % 100) + 100) % 100);
  return std::string(date) + "  " + TimeOfDay(now) + " ";
}

uint16_t NetmailAttribute(double attributeExtra) {
  double word = std::round(kPrivateKillSent + (std::isfinite(attributeExtra) ? attributeExtra : 0));
  word = std::clamp(word, -32768.0, 65535.0);
  return static_cast<uint16_t>(static_cast<long>(word) & 0xFFFF);
}

std::string NetmailHeader(const ClockReading& now, int16_t ownZone, uint16_t ownNet, uint16_t ownNode,
                          double attributeExtra) {
  std::string header(kNetmailHeaderSize, '\0');
  PutField(header, 0, kNameFieldSize, kNetmailFromName);
  PutField(header, 36, kNameFieldSize, kSurveyRecipientName);
  PutField(header, 72, kSubjectFieldSize, kNetmailSubject);
  header.replace(144, 20, NetmailDateText(now));
  PutWord(header, 164, 0);  // times read
  PutWord(header, 166, kSurveyRecipientNode);
  PutWord(header, 168, ownNode);
  PutWord(header, 170, 0);  // cost
  PutWord(header, 172, ownNet);
  PutWord(header, 174, kSurveyRecipientNet);
  PutWord(header, 176, kSurveyRecipientZone);
  PutWord(header, 178, Word(ownZone));
  PutWord(header, 180, 0);  // destination point
  PutWord(header, 182, 0);  // origin point
  PutWord(header, 184, 0);  // reply to
  PutWord(header, 186, NetmailAttribute(attributeExtra));
  PutWord(header, 188, 0);  // next reply
  return header;
}

bool CreateNetmailMessage(const std::string& directory, NetmailFile& message, std::string& why) {
  namespace fs = std::filesystem;
  std::string turned = directory;
  for (char& c : turned)
    if (c == '\\') c = '/';
  // Split the text into the directory and what stands before the number; a
  // directory named without its closing separator is still taken as one.
  std::string folder = ".";
  std::string prefix;
  std::error_code error;
  if (!turned.empty() && turned.back() != '/' && fs::is_directory(ResolveFileName(turned), error)) {
    folder = turned;
  } else if (std::size_t slash = turned.rfind('/'); slash != std::string::npos) {
    folder = slash == 0 ? "/" : turned.substr(0, slash);
    prefix = turned.substr(slash + 1);
  } else {
    prefix = turned;
  }
  fs::path resolved = ResolveFileName(folder);
  if (!fs::is_directory(resolved, error)) {
    why = "The netmail directory ( " + directory + " ) does not exist.";
    return false;
  }

  std::set<long> taken = TakenNumbers(resolved, prefix);
  for (long number = 1; number <= kLastNetmailNumber; ++number) {
    if (taken.count(number)) continue;
    std::string path = (resolved / (prefix + std::to_string(number) + ".msg")).string();
    // "x": created only when no such file exists, so a name another node
    // has just taken is never opened a second time.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (file == nullptr) {
      if (errno == EEXIST) continue;
      why = "Cannot create the netmail message " + path + ": " + std::strerror(errno) + ".";
      return false;
    }
    message = NetmailFile{};
    message.file = file;
    message.path = path;
    message.number = number;
    if (!WriteNetmailBytes(message, 0, std::string(kNetmailZeroedBytes, '\0'), why)) {
      CloseNetmailMessage(message);
      std::remove(path.c_str());
      return false;
    }
    return true;
  }
  why = "The netmail directory ( " + directory + " ) has no free message number up to " +
        std::to_string(kLastNetmailNumber) + ".";
  return false;
}

bool WriteNetmailBytes(NetmailFile& message, long offset, const std::string& bytes, std::string& why) {
  if (message.file == nullptr || std::fseek(message.file, offset, SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), message.file) != bytes.size() ||
      std::fflush(message.file) != 0) {
    why = "Cannot write the netmail message " + message.path + ": " + std::strerror(errno) + ".";
    return false;
  }
  return true;
}

bool AppendNetmailText(NetmailFile& message, const std::string& text, std::string& why) {
  if (!WriteNetmailBytes(message, message.textEnd, text, why)) return false;
  message.textEnd += static_cast<long>(text.size());
  return true;
}

void CloseNetmailMessage(NetmailFile& message) {
  if (message.file != nullptr) std::fclose(message.file);
  message.file = nullptr;
}
