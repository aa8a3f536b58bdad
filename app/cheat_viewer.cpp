#include "app/cheat_viewer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "driver/platform/files/files.h"
#include "driver/platform/files/work_file_io.h"
#include "driver/platform/platform.h"
#include "kit/base/door_state.h"
#include "kit/base/sysop_log.h"
#include "kit/base/text_file.h"
#include "kit/prompts/line_input.h"
#include "kit/prompts/windows.h"
#include "kit/terminal/display_file.h"
#include "kit/terminal/file_open.h"
#include "kit/terminal/output.h"

namespace {

constexpr float kFaultColour = 12;  // light red
constexpr float kPauseColour = 14;  // yellow

std::string IndexLineText(long line) { return std::string(kCatalogIndexFile) + " line " + std::to_string(line); }

// The next line of a catalogue file. A DOS end-of-file mark (Ctrl-Z), as an
// editor or COPY leaves it, ends the file: nothing from it on is a record.
bool ReadCatalogLine(TextReader& file, std::string& line) {
  if (!file.ReadLine(line)) return false;
  std::size_t mark = line.find(kDosEndOfFile);
  if (mark == std::string::npos) return true;
  line.erase(mark);
  std::string rest;
  while (file.ReadLine(rest)) {
  }
  return mark > 0;
}

}  // namespace

std::string CheatListText(TextReader& index) {
  std::string list;
  std::string line;
  long number = 0;
  while (ReadCatalogLine(index, line)) {
    ++number;
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    CatalogRecord record;
    ParseCatalogRecord(line, record);
    list += CheatListLine(number, record.title);
  }
  return list;
}

CheatFault FindCheatRecord(TextReader& index, double cheatNumber, CatalogRecord& record, std::string& detail) {
  std::string line;
  long skip = CountingSteps(cheatNumber - 1);
  long lineNumber = 1;
  for (long i = 1; i <= skip; ++i, ++lineNumber) {
    if (!ReadCatalogLine(index, line)) break;
  }
  if (!ReadCatalogLine(index, line)) {
    detail = std::string(kCatalogIndexFile) + " has no line " + std::to_string(lineNumber);
    return CheatFault::kNoSuchCheat;
  }
  if (!ParseCatalogRecord(line, record)) {
    detail = IndexLineText(lineNumber) + " lacks an item (start, title, length)";
    return CheatFault::kDamagedRecord;
  }
  if (record.title.empty()) {
    detail = IndexLineText(lineNumber) + " has an empty title";
    return CheatFault::kEmptyTitle;
  }
  return CheatFault::kNone;
}

CheatFault CopyCheatText(TextReader& texts, const CatalogRecord& record, std::string& cheatText,
                         std::string& detail) {
  cheatText.clear();
  std::string line;
  long lineNumber = 1;
  const long skip = CountingSteps(CheatFirstLine(record) - 1);
  const long count = CountingSteps(CheatLineCount(record));
  auto tooShort = [&] {
    detail = std::string(kCatalogTextFile) + " ends before line " + std::to_string(lineNumber) + " of \"" +
             record.title + "\"";
    return CheatFault::kTextTooShort;
  };
  for (long i = 1; i <= skip; ++i, ++lineNumber)
    if (!ReadCatalogLine(texts, line)) return tooShort();
  std::string decoded;
  for (long i = 1; i <= count; ++i, ++lineNumber) {
    if (!ReadCatalogLine(texts, line)) return tooShort();
    std::size_t bad = 0;
    if (!DecodeCatalogText(line, decoded, bad)) {
      detail = std::string(kCatalogTextFile) + " line " + std::to_string(lineNumber) + " column " +
               std::to_string(bad + 1) + ": a character that does not decode";
      return CheatFault::kUndecodable;
    }
    cheatText += decoded + "\r\n";
  }
  return CheatFault::kNone;
}

std::string CheatFaultText(CheatFault fault) {
  switch (fault) {
    case CheatFault::kNone:
      return "";
    case CheatFault::kNoSuchCheat:
      return "There is no cheat with that number.";
    case CheatFault::kDamagedRecord:
    case CheatFault::kEmptyTitle:
      return "That cheat's entry is damaged - Please report to sysop!";
    case CheatFault::kTextTooShort:
    case CheatFault::kUndecodable:
      return "That cheat's text is damaged - Please report to sysop!";
    case CheatFault::kWorkFileUnwritable:
      return "The cheat file could not be written - Please report to sysop!";
  }
  return "";
}

namespace {

// A fault message is followed by a pause: the cheat menu clears the screen
// at once and the caller would never see it.
void PauseAfterFault() { InputLine("Press ENTER to continue...", 0, 1, kPauseColour); }

void ReportCheatFault(CheatFault fault, const std::string& detail) {
  PrintLine(CheatFaultText(fault), 0, 1, kFaultColour);
  // The sysop sees what is at fault, on the local screen and in the log.
  SetLocalColour(kFaultColour, 0);
  PrintLocal(detail, 1);
  SysopLog("Catalogue fault: " + detail);
  PauseAfterFault();
}

// The channel's reader, or nullptr when the file did not open.
TextReader* OpenForReading(const char* name, int& channel) {
  channel = OpenFileByMode(name, "I", 0, 0);
  if (channel < 0) return nullptr;
  FileChannel* opened = GetFileChannel(channel);
  if (opened == nullptr || !opened->reader) {
    CloseFileChannel(channel);
    return nullptr;
  }
  return opened->reader.get();
}

// Nodes share the working directory: each shows its list or cheat from a
// file of its own, so another node writing "cheat.$$$" meanwhile never
// changes what this caller reads. The file then takes the work file's name,
// so "cheat.$$$" holds the last list or cheat shown. Its own file is made
// new (a link planted at its name is never written through), private to the
// door's user and locked while shown, so no other door's start-up sweep
// removes it.
char pendingWorkFile[64] = "";
int pendingDescriptor = -1;

// Writes this node's own work file; its name in name. False, with what went
// wrong for the sysop in detail, when it could not be written.
bool WriteWorkFile(const std::string& text, std::string& name, std::string& detail) {
  int fd = CreateLockedWorkFile("", "cheat", ".$$$", 0600, name);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) (void)WriteAllTo(fd, text, error);
  if (fd >= 0 && error == 0) {
    std::snprintf(pendingWorkFile, sizeof pendingWorkFile, "%s", name.c_str());
    pendingDescriptor = fd;
    return true;
  }
  if (fd >= 0) RemoveWorkFile(name.c_str(), fd);
  std::error_code noPath;
  detail = "The cheat work file " + name + " cannot be written in " + std::filesystem::current_path(noPath).string() +
           ": " + std::strerror(error);
  return false;
}

// System calls only: also run as the program ends.
void FinishWorkFile() {
  if (pendingWorkFile[0] == '\0') return;
  if (std::rename(pendingWorkFile, kCheatWorkFile) != 0) RemoveFileName(pendingWorkFile);
  pendingWorkFile[0] = '\0';
  CloseFile(pendingDescriptor);
  pendingDescriptor = -1;
}

// A call that ends during the display still leaves its cheat as the work file.
void FinishWorkFileAtEnd() { FinishWorkFile(); }

// Writes the text to this node's own file and shows it.
void ShowWorkText(const std::string& text, bool clearFirst) {
  static bool endRoutineRegistered = false;
  std::string name, detail;
  if (!WriteWorkFile(text, name, detail)) {
    ReportCheatFault(CheatFault::kWorkFileUnwritable, detail);
    return;
  }
  if (!endRoutineRegistered) {
    RegisterProgramEnd(FinishWorkFileAtEnd);
    endRoutineRegistered = true;
  }
  if (clearFirst) ClearScreen();
  DisplayFile(name, 1, 1);
  FinishWorkFile();
}

}  // namespace

void ListCheats() {
  int channel = -1;
  TextReader* index = OpenForReading(kCatalogIndexFile, channel);
  if (index == nullptr) {
    PauseAfterFault();
    return;
  }
  std::string list = CheatListText(*index);
  CloseFileChannel(channel);
  ShowWorkText(list, true);
}

void ShowCheat() {
  PromptInput("Which cheat number would you like to view?", " (Enter=none) ", 11, 3, 10);
  if (door.inputText.empty()) return;
  double cheatNumber = NumericValue(door.inputText);
  ClearScreen();

  int channel = -1;
  TextReader* index = OpenForReading(kCatalogIndexFile, channel);
  if (index == nullptr) {
    PauseAfterFault();
    return;
  }
  CatalogRecord record;
  std::string detail;
  CheatFault fault = FindCheatRecord(*index, cheatNumber, record, detail);
  CloseFileChannel(channel);
  if (fault != CheatFault::kNone) {
    ReportCheatFault(fault, detail);
    return;
  }

  TextReader* texts = OpenForReading(kCatalogTextFile, channel);
  if (texts == nullptr) {
    PauseAfterFault();
    return;
  }
  // The cheat is gathered whole first, so a damaged catalogue never leaves
  // half a cheat in the work file.
  std::string cheatText;
  fault = CopyCheatText(*texts, record, cheatText, detail);
  CloseFileChannel(channel);
  if (fault != CheatFault::kNone) {
    ReportCheatFault(fault, detail);
    return;
  }
  ShowWorkText(cheatText, false);
}

long CheatWorkFileProcess(const std::string& name) {
  if (long pid = WorkFileProcessHint(name, "cheat", ".$$$"); pid > 0) return pid;
  // The name an earlier version gave it: "cheat" + process + ".$$$".
  const std::string front = "cheat", end = ".$$$";
  if (name.size() <= front.size() + end.size() || name.compare(0, front.size(), front) != 0 ||
      name.compare(name.size() - end.size(), end.size(), end) != 0)
    return 0;
  std::string digits = name.substr(front.size(), name.size() - front.size() - end.size());
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stol(digits);
}

void RunCheatViewer() {
  for (;;) {
    ClearScreen();
    PrintLine("HINTORA - View Cheat Mode", 0, 1, 11);
    PrintLine(" ", 0, 1, 11);
    NewLines(2);
    int choice = SelectFromMenu({"1) View cheat code #'s", "2) Select a cheat to view", "3) Quit to main menu"}, 0,
                                10, 3, 11, 10, 1);
    NewLines(3);
    if (choice == 1) {
      ListCheats();
    } else if (choice == 2) {
      ShowCheat();
    } else {
      return;
    }
  }
}
