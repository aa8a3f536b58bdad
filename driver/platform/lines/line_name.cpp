/*
 * Parses a line word by trying each prefix in kWordForms in order, then reading what follows it
 * with ReadOperand; a word no prefix begins is a device path. The same table answers
 * HandleMustBeSocket. Door32Line builds a LineSpec from a drop file's comm type and handle,
 * spelling its word the way the parser would read it. LineSpec::Carries compares open files by
 * device and inode, and a device path by its character device number.
 */
#include "driver/platform/lines/line_name.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

// What follows a word's prefix.
enum class Operand {
  // Matched by whole-word equality, so "stdiox" is read as a device path.
  kNone,            // nothing: the word is the prefix alone
  kDescriptor,      // N
  kDescriptorPair,  // N, or R,W
  kHostPort,        // HOST:PORT
};

struct WordForm {
  const char* prefix;
  LineForm form;
  Operand operand;
  bool socketOnly;  // a handle of this form must be a socket
};

// The words, tried in order; a word none of them begins is a device path.
constexpr WordForm kWordForms[] = {
    {"stdio", LineForm::kStdio, Operand::kNone, false},
    {"fd:", LineForm::kDescriptors, Operand::kDescriptorPair, false},
    {"telnet:", LineForm::kTelnet, Operand::kDescriptor, true},
    {"rlogin:", LineForm::kRlogin, Operand::kDescriptor, true},
    {"tcp:", LineForm::kTcp, Operand::kHostPort, false},
};

constexpr long kHighestPort = 65535;
// Nine digits keep atoi within int: at most 999999999.
constexpr std::size_t kMostDescriptorDigits = 9;
constexpr std::size_t kMostPortDigits = 5;

bool AllDigits(const std::string& text) { return text.find_first_not_of("0123456789") == std::string::npos; }

// A descriptor number: one to nine digits and nothing else ("3x" is none).
bool DescriptorNumber(const std::string& text, int& fd) {
  // "", "3x" and "-1" all fail; "007" gives 7.
  if (text.empty() || text.size() > kMostDescriptorDigits || !AllDigits(text)) return false;
  fd = std::atoi(text.c_str());
  return true;
}

bool ReadOperand(Operand operand, const std::string& rest, LineSpec& line, std::string& failure) {
  switch (operand) {
    case Operand::kNone:
      return true;
    case Operand::kDescriptor:
      if (!DescriptorNumber(rest, line.readFd)) break;
      line.writeFd = line.readFd;
      return true;
    case Operand::kDescriptorPair: {
      std::size_t comma = rest.find(',');
      // "fd:5" gives 5 for both; "fd:3,4" gives 3 and 4; "fd:3," fails on its empty second part.
      if (comma == std::string::npos) {
        if (!DescriptorNumber(rest, line.readFd)) break;
        line.writeFd = line.readFd;
        return true;
      }
      if (!DescriptorNumber(rest.substr(0, comma), line.readFd) ||
          !DescriptorNumber(rest.substr(comma + 1), line.writeFd))
        break;
      return true;
    }
    case Operand::kHostPort: {
      // The last colon splits, so "[::1]:2323" gives host "[::1]" and port "2323"; a leading or
      // trailing colon means an empty host or port and fails.
      std::size_t colon = rest.rfind(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) {
        failure = "no HOST:PORT";
        return false;
      }
      std::string host = rest.substr(0, colon), port = rest.substr(colon + 1);
      // Brackets are stripped only around something, so "[]" stays as written.
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      if (!AllDigits(port)) {
        failure = "no port number";
        return false;
      }
      // More than five digits gives 0 and fails the range check, even "065535"; "0" and "70000"
      // fail it too.
      long number = port.size() > kMostPortDigits ? 0 : std::atol(port.c_str());
      if (number < 1 || number > kHighestPort) {
        failure = "port out of range";
        return false;
      }
      line.host = host;
      line.port = static_cast<int>(number);
      return true;
    }
  }
  // Reached through each break in the descriptor cases, so a half-read pair leaves no descriptor
  // set.
  line.readFd = line.writeFd = -1;
  failure = "no descriptor number";
  return false;
}

bool SameFile(int fd, const struct stat& other) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

}  // namespace

bool ParseLineWord(const std::string& word, LineSpec& line, std::string& failure) {
  // Reset first, so fields from an earlier parse never survive into this one.
  line = LineSpec{};
  line.word = word;
  for (const WordForm& form : kWordForms) {
    bool matches = form.operand == Operand::kNone ? word == form.prefix : word.rfind(form.prefix, 0) == 0;
    if (!matches) continue;
    line.form = form.form;
    // Stdio's operand is kNone, so its fixed descriptors are set here.
    if (form.form == LineForm::kStdio) {
      line.readFd = 0;
      line.writeFd = 1;
    }
    return ReadOperand(form.operand, word.substr(std::char_traits<char>::length(form.prefix)), line, failure);
  }
  if (word.empty()) {
    failure = "no line named";
    return false;
  }
  line.form = LineForm::kDevice;
  line.path = word;
  return true;
}

bool HandleMustBeSocket(LineForm form) {
  for (const WordForm& row : kWordForms)
    if (row.form == form) return row.socketOnly;
  // kDevice and kStdio handles are never sockets only; kDevice has no row at all.
  return false;
}

std::optional<LineSpec> Door32Line(Door32Comm comm, int handle) {
  if (comm == Door32Comm::kLocal) return std::nullopt;
  LineSpec line;
  // Type 1 stays kDescriptors because the handle may be a serial line or a socket.
  line.form = comm == Door32Comm::kTelnet ? LineForm::kTelnet : LineForm::kDescriptors;
  line.readFd = line.writeFd = handle;
  line.word = (comm == Door32Comm::kTelnet ? "telnet:" : "fd:") + std::to_string(handle);
  return line;
}

std::vector<int> LineSpec::Descriptors() const {
  std::vector<int> fds;
  if (readFd >= 0) fds.push_back(readFd);
  if (writeFd >= 0 && writeFd != readFd) fds.push_back(writeFd);
  return fds;
}

bool LineSpec::Carries(int fd) const {
  struct stat target;
  if (::fstat(fd, &target) != 0) return false;
  for (int own : Descriptors())
    if (SameFile(own, target)) return true;
  if (form != LineForm::kDevice) return false;
  struct stat device;
  return ::stat(path.c_str(), &device) == 0 && S_ISCHR(device.st_mode) && S_ISCHR(target.st_mode) &&
         device.st_rdev == target.st_rdev;
}
