/*
 * Builds survey answers into netmail messages and files them. NetmailHeader lays out a fixed
 * binary header of zero-padded text fields and little-endian words. CreateNetmailMessage makes a
 * locked work file in the netmail folder and zeroes its first bytes. WriteNetmailBytes and
 * AppendNetmailText then write at offsets, flushing and syncing after each write.
 * FileNetmailMessage gives the file the first free numbered ".msg" name and closes it.
 * CloseNetmailMessage alone abandons a message under its work name.
 */
#include "app/netmail.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "driver/platform/files/files.h"
#include "driver/platform/files/numbered_file.h"
#include "driver/platform/files/work_file_io.h"
#include "kit/base/visit_clock.h"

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
  // Replaces exactly as many bytes as it writes, so the header keeps its size. A 40-character text
  // in a 36-byte field writes 35 bytes and leaves byte 35 zero.
  header.replace(offset, std::min(text.size(), size - 1), text.substr(0, size - 1));
}

void PutWord(std::string& header, std::size_t offset, uint16_t value) {
  // Low byte first: 300 (0x012C) is stored as 0x2C, then 0x01.
  header[offset] = static_cast<char>(value & 0xFF);
  header[offset + 1] = static_cast<char>(value >> 8);
}

// The signed zone's bit pattern as a word, so -1 is stored as 65535.
uint16_t Word(int16_t value) { return static_cast<uint16_t>(value); }

}  // namespace

std::string NetmailDateText(const ClockReading& now) {
  // A month outside 1..12 shows as "Jan". Adding 100 before the second modulo keeps a negative
  // year at two digits: -1 gives 99.
  int month = now.month >= 1 && now.month <= 12 ? now.month : 1;
  char date[16];
  std::snprintf(date, sizeof date, "%02d %s %02d", now.day % 100, kMonthNames[month - 1], ((now.year % 100) + 100) % 100);
  return std::string(date) + "  " + TimeOfDay(now) + " ";
}

uint16_t NetmailAttribute(double attributeExtra) {
  // A non-finite extra counts as 0. The sum is rounded and clamped, then its low 16 bits are kept:
  // an extra of 2 gives 131, and -130 gives -1, stored as 65535.
  double word = std::round(kPrivateKillSent + (std::isfinite(attributeExtra) ? attributeExtra : 0));
  word = std::clamp(word, -32768.0, 65535.0);
  return static_cast<uint16_t>(static_cast<long>(word) & 0xFFFF);
}

std::string NetmailHeader(const ClockReading& now, int16_t ownZone, uint16_t ownNet, uint16_t ownNode,
                          double attributeExtra) {
  // Starts all zeros, so every byte no field or word writes stays zero.
  std::string header(kNetmailHeaderSize, '\0');
  PutField(header, 0, kNameFieldSize, kNetmailFromName);
  PutField(header, 36, kNameFieldSize, kSurveyRecipientName);
  PutField(header, 72, kSubjectFieldSize, kNetmailSubject);
  header.replace(144, 20, NetmailDateText(now));
  PutWord(header, 164, 0);  // times read
  // Recipient and own addresses are interleaved: destination node, origin node, cost, origin net,
  // destination net, destination zone, origin zone.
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

bool FindNetmailFolder(const std::string& directory, std::string& folder, std::string& prefix) {
  namespace fs = std::filesystem;
  std::string turned = directory;
  // Backslashes become slashes first. "mail/" gives folder "mail" and no prefix; "mail/net" gives
  // "mail" and prefix "net"; "/x" gives "/" and "x". A bare "net" that is not a directory gives
  // "." and prefix "net".
  for (char& c : turned)
    if (c == '\\') c = '/';
  // Split the text into the directory and what stands before the number; a
  // directory named without its closing separator is still taken as one.
  std::string named = ".";
  prefix.clear();
  std::error_code error;
  if (!turned.empty() && turned.back() != '/' && fs::is_directory(ResolveFileName(turned), error)) {
    named = turned;
  } else if (std::size_t slash = turned.rfind('/'); slash != std::string::npos) {
    named = slash == 0 ? "/" : turned.substr(0, slash);
    prefix = turned.substr(slash + 1);
  } else {
    prefix = turned;
  }
  fs::path resolved = ResolveFileName(named);
  folder = resolved.string();
  // The result is false when the folder found does not exist; the prefix is set either way.
  return fs::is_directory(resolved, error);
}

long NetmailWorkFileProcess(const std::string& name) { return WorkFileProcessHint(name, "hintora-", ".tmp"); }

bool CreateNetmailMessage(const std::string& directory, NetmailFile& message, std::string& why) {
  namespace fs = std::filesystem;
  std::string folder, prefix;
  if (!FindNetmailFolder(directory, folder, prefix)) {
    why = "The netmail directory ( " + directory + " ) does not exist.";
    return false;
  }
  fs::path resolved = folder;

  // The work file: a name that is not a message name, in the same
  // directory, so filing it is a link within one file system. It is locked
  // until filed, so no other door's start-up sweep takes it meanwhile;
  // readable by the door's user and group (the mailer) only.
  std::string path;
  int fd = CreateLockedWorkFile(resolved.string(), "hintora-", ".tmp", 0640, path);
  // On failure errno is read before cleanup. It comes from fdopen, or from the create when no
  // descriptor was made.
  std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (file == nullptr) {
    int error = errno;
    if (fd >= 0) RemoveWorkFile(path.c_str(), fd);
    why = "Cannot create a netmail message in " + directory + " (" + (path.empty() ? resolved.string() : path) +
          "): " + std::strerror(error) + ".";
    return false;
  }
  // Reset whole, so nothing from an earlier message carries over.
  message = NetmailFile{};
  message.file = file;
  message.descriptor = fd;
  message.path = path;
  message.folder = folder;
  message.prefix = prefix;
  // The zeroed bytes reserve the start of the file for writes at fixed offsets. On failure the
  // name is removed while the file is still open and locked, and only then closed.
  if (!WriteNetmailBytes(message, 0, std::string(kNetmailZeroedBytes, '\0'), why)) {
    std::remove(path.c_str());
    CloseNetmailMessage(message);
    return false;
  }
  return true;
}

bool WriteNetmailBytes(NetmailFile& message, long offset, const std::string& bytes, std::string& why) {
  if (message.file == nullptr || std::fseek(message.file, offset, SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), message.file) != bytes.size() ||
      std::fflush(message.file) != 0 || !SyncToDisk(message.descriptor)) {
    why = "Cannot write the netmail message " + message.path + ": " + std::strerror(errno) + ".";
    return false;
  }
  return true;
}

bool AppendNetmailText(NetmailFile& message, const std::string& text, std::string& why) {
  if (!WriteNetmailBytes(message, message.textEnd, text, why)) return false;
  // textEnd moves only after a full write, so the next append after a failure writes at the same
  // offset again.
  message.textEnd += static_cast<long>(text.size());
  return true;
}

// Files the message without closing it and without a reason. The sync's result is ignored, and
// true means a number above 0 was found.
bool FileNetmailMessageNow(const NetmailFile& message) {
  if (message.descriptor < 0) return false;
  (void)SyncToDisk(message.descriptor);
  int error = 0;
  return PlaceUnderFreeNumber(message.path.c_str(), message.folder.c_str(), message.prefix.c_str(), ".msg",
                              kLastNetmailNumber, error) > 0;
}

bool FileNetmailMessage(NetmailFile& message, std::string& why) {
  if (message.file == nullptr) {
    why = "The netmail message " + message.path + " is not open.";
    return false;
  }
  bool flushed = std::fflush(message.file) == 0 && ::fsync(message.descriptor) == 0;
  int error = flushed ? 0 : errno;
  if (!flushed) {
    // Closing drops the lock but leaves the work name, which a later start's leftover sweep can
    // file.
    CloseNetmailMessage(message);
    why = "Cannot write the netmail message " + message.path + ": " + std::strerror(error) + ".";
    return false;
  }
  // Filed while still open: the lock holds until the work name is gone.
  long number = PlaceUnderFreeNumber(message.path.c_str(), message.folder.c_str(), message.prefix.c_str(), ".msg",
                                     kLastNetmailNumber, error);
  CloseNetmailMessage(message);
  // 0 means no free number up to kLastNetmailNumber; a negative result carries its system error in
  // error.
  if (number <= 0) {
    why = "The netmail message could not be filed in " + message.folder + " (" +
          (number == 0 ? "no free message number up to " + std::to_string(kLastNetmailNumber)
                       : std::string(std::strerror(error))) +
          "); it stays as " + message.path + ".";
    return false;
  }
  message.number = number;
  std::string folder = message.folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // For folder "/bbs/mail", an empty prefix and number 12, the path becomes "/bbs/mail/12.msg".
  message.path = folder + message.prefix + std::to_string(number) + ".msg";
  return true;
}

void CloseNetmailMessage(NetmailFile& message) {
  // fclose also closes the descriptor the stream was made from, so the descriptor is only marked
  // -1. A second call does nothing.
  if (message.file != nullptr) std::fclose(message.file);
  message.file = nullptr;
  message.descriptor = -1;
}
