#include "driver/platform/lines/com_lines.h"

#include <cstdlib>

#include "driver/platform/lines/caller_line.h"
#include "driver/platform/lines/inherited_descriptors.h"
#include "driver/platform/lines/rlogin_line.h"
#include "driver/platform/linux_platform.h"

namespace {

struct ComLine {
  std::optional<LineSpec> handedOver;  // wins over HINTORA_COM<n>
  bool opened = false;
  LineKind kind = LineKind::kLocal;
  bool speaksTelnet = false;
  std::string fault;  // why the line did not open, for the sysop
};

ComLine comLines[kComPorts];

bool Known(int comNumber) { return comNumber >= 1 && comNumber <= kComPorts; }

// The word HINTORA_COM<n> holds; "" when it is unset or empty.
std::string EnvironmentWord(int comNumber) {
  const char* value = std::getenv(("HINTORA_COM" + std::to_string(comNumber)).c_str());
  return value ? value : "";
}

class RecordedLines : public LinePort {
 public:
  void HandOver(int comNumber, const std::optional<LineSpec>& line) override {
    if (Known(comNumber)) comLines[comNumber - 1].handedOver = line;
  }

  std::string HandOverFault(const LineSpec& line) override {
    int fd = -1;
    std::string fault = ::HandOverFault(line, fd);
    // A handle the BBS named is the caller's as far as the console goes,
    // even one the door cannot use: the message about it never goes there.
    if (!fault.empty() && InheritedDescriptor(fd)) CallerLineKnown(fd, fd);
    return fault;
  }

  std::string LineFault(int comNumber) override {
    if (!Known(comNumber)) return "";
    const ComLine& com = comLines[comNumber - 1];
    if (!com.fault.empty()) return com.fault;
    return com.handedOver ? com.handedOver->word : "";
  }

  LineKind Kind(int comNumber) override {
    return Known(comNumber) && comLines[comNumber - 1].opened ? comLines[comNumber - 1].kind : LineKind::kLocal;
  }

  bool SpeaksTelnet(int comNumber) override {
    return Known(comNumber) && comLines[comNumber - 1].opened && comLines[comNumber - 1].speaksTelnet;
  }

  std::optional<LineCaller> Caller(int comNumber) override {
    LineSpec line;
    std::string failure;
    if (!Known(comNumber) || !comLines[comNumber - 1].opened || !LineOfComPort(comNumber, line, failure) ||
        line.form != LineForm::kRlogin)
      return std::nullopt;
    return RloginCallerOfVisit();
  }
};

RecordedLines port;

}  // namespace

bool LineOfComPort(int comNumber, LineSpec& line, std::string& failure) {
  if (!Known(comNumber)) {
    line = LineSpec{};
    failure = "no such COM port";
    return false;
  }
  std::string word = EnvironmentWord(comNumber);
  if (comLines[comNumber - 1].handedOver) {
    line = *comLines[comNumber - 1].handedOver;
    // The drop file names the descriptor; the sysop's word may say that the
    // socket on it speaks rlogin (a door server's node, whose DOOR32.SYS
    // can only call it a plain line).
    LineSpec named;
    std::string unused;
    if (line.form == LineForm::kDescriptors && line.readFd == line.writeFd && ParseLineWord(word, named, unused) &&
        named.form == LineForm::kRlogin && named.readFd == line.readFd)
      line = named;
    return true;
  }
  if (word.empty()) word = "/dev/ttyS" + std::to_string(comNumber - 1);
  return ParseLineWord(word, line, failure);
}

bool AnyNamedLine(bool (*test)(const LineSpec& line)) {
  for (int n = 1; n <= kComPorts; ++n) {
    LineSpec line;
    std::string failure;
    if (comLines[n - 1].handedOver) {
      if (test(*comLines[n - 1].handedOver)) return true;
    } else if (std::string word = EnvironmentWord(n); !word.empty() && ParseLineWord(word, line, failure)) {
      if (test(line)) return true;
    }
  }
  return false;
}

void NoteLineOpened(int comNumber, LineKind kind, bool speaksTelnet) {
  if (!Known(comNumber)) return;
  ComLine& com = comLines[comNumber - 1];
  com.opened = true;
  com.kind = kind;
  com.speaksTelnet = speaksTelnet;
  com.fault.clear();
}

void NoteLineFailed(int comNumber, const std::string& fault) {
  if (Known(comNumber)) comLines[comNumber - 1].fault = fault;
}

void ForgetComLines() {
  for (ComLine& com : comLines) com = ComLine{};
}

LinePort& ComLinesPort() { return port; }
