#include "kit/door/start_door.h"

#include <cmath>
#include <optional>

#include "driver/dos_services.h"
#include "driver/platform/video_port.h"
#include "driver/platform/console/pc_colours.h"
#include "driver/platform/files/files.h"
#include "driver/platform/platform.h"
#include "driver/uart_driver.h"
#include "driver/window_writer.h"
#include "kit/base/door_state.h"
#include "kit/base/file_exists.h"
#include "kit/base/start_failure.h"
#include "kit/base/sysop_log.h"
#include "kit/base/text_edits.h"
#include "kit/base/text_file.h"
#include "kit/base/visit_clock.h"
#include "kit/dropfiles/drop_kinds.h"
#include "kit/terminal/caller_charset.h"
#include "kit/terminal/output.h"

DoorConfig doorConfig;

namespace {

std::string commandLine;
// The words that keep their letter case, taken out of the command line
// before it is upper-cased: one configuration file serves every node when
// the BBS names the node's drop file (and node) on the command line.
std::string dropFileWord;
std::string nodeWord;

// Shows the failure on the local screen as DOS did; the log and the line
// outside the call get `told`, which names paths as the sysop wrote them
// ("" for the same text as shown).
[[noreturn]] void FailStart(const std::string& shown, bool withExamples, const std::string& told = "") {
  ConsolePort& console = *CurrentPlatform().console;
  console.Write(shown + "\n", kLightRed, 0);
  if (withExamples) {
    console.Write("Example: DOOR DOORCONF.CFG        (for local or remote use)\n", kYellow, 0);
    console.Write("         DOOR DOORCONF.CFG LOCAL  (for local mode use)\n", kYellow, 0);
  }
  EndFailedStart(told.empty() ? shown : told);
}

// Takes the first occurrence of word out of the option text; true if found.
bool TakeWord(std::string& options, const std::string& word) {
  std::size_t at = options.find(word);
  if (at == std::string::npos) return false;
  options = CutRange(options, static_cast<int>(at) + 1, static_cast<int>(at + word.size()));
  return true;
}

// Takes the word that starts with prefix (up to the next blank) out of the
// option text and returns it whole; "" when absent.
std::string TakePrefixedWord(std::string& options, const std::string& prefix) {
  std::size_t at = options.find(prefix);
  if (at == std::string::npos) return "";
  std::size_t end = options.find(' ', at);
  if (end == std::string::npos) end = options.size();
  std::string word = options.substr(at, end - at);
  options = CutRange(options, static_cast<int>(at) + 1, static_cast<int>(end));
  return word;
}

// The configuration file for reading by lines and items. A DOS editor may
// end it with Ctrl-Z, which is no item: without this a missing last item
// would be read from the mark. Nothing, with the reason in why, when it
// cannot be read whole.
std::optional<TextReader> OpenConfiguration(const std::string& name, std::string& why) {
  std::string text;
  if (!ReadRegularFile(name, text, why)) return std::nullopt;
  while (!text.empty() && text.back() == '\x1A') text.pop_back();
  return TextReader(std::move(text));
}

uint16_t ScreenSegment() {
  uint16_t equipment = ScreenVideo().BiosEquipmentWord();
  return (equipment & 0x30) == 0x30 ? 0xB000 : 0xB800;
}

}  // namespace

void SetCommandLine(const std::vector<std::string>& arguments) {
  commandLine.clear();
  dropFileWord.clear();
  nodeWord.clear();
  // An argument that begins with one of these words is taken whole, so a
  // path keeps its letter case (and any blanks in it).
  auto value = [](const std::string& argument, const char* word) -> std::optional<std::string> {
    std::string head = UpperCase(argument.substr(0, std::string(word).size()));
    if (head != word) return std::nullopt;
    return argument.substr(head.size());
  };
  for (const std::string& argument : arguments) {
    if (auto path = value(argument, kDropFileWord)) {
      dropFileWord = *path;
    } else if (auto node = value(argument, kNodeWord)) {
      nodeWord = *node;
    } else if (auto log = value(argument, kLogWord)) {
      SetSysopLogPath(*log);
    } else {
      if (!commandLine.empty()) commandLine += ' ';
      commandLine += argument;
    }
  }
  // The BBS's node number names the node in every log line, the start-up
  // failures before the drop file is read included.
  SetSysopLogNode(nodeWord.empty() ? -1 : std::lround(NumericValue(nodeWord)));
}

PortWords TakeOptionWords(std::string options) {
  PortWords words;
  words.irqToken = TakePrefixedWord(options, "IRQ=");
  words.addrToken = TakePrefixedWord(options, "ADDR=&H");
  if (TakeWord(options, "PS2")) UsePs2PortTable();
  std::string locked = TakePrefixedWord(options, "LOCKED:");
  door.lockedBaud = locked.empty() ? 0 : static_cast<int32_t>(std::lround(NumericValue(locked.substr(7))));
  // The kinds table lists the type words in the order they are taken, so
  // the last of them that is present wins.
  for (const DropFileKindRow& kind : DropFileKinds())
    if (kind.optionWord && TakeWord(options, kind.bbsType)) door.bbsType = kind.bbsType;
  int sharing = 0;
  ShareInstalled(sharing);
  if (sharing == -1) {
    door.network = 1;
    SetShareRetry(5, 2);
  } else {
    door.network = 0;
  }
  if (TakeWord(options, "NETWORK")) door.network = 1;
  if (TakeWord(options, kAnsiClearWord)) SetClearWithEscapes(true);
  if (TakeWord(options, kUtf8Word)) door.charsetAsked = "utf8";
  return words;
}

void DefineDoorWindows() {
  int error = 0;
  DefineWindow(1, 0, 1, 1, 23, 80, error);
  EnableWindowAnsi(1, error);
  DefineWindow(2, 0, 24, 1, 25, 80, error);
  EnableWindowAnsi(2, error);
  door.window = 1;
}

void StartDoor() {
  door.videoSegment = ScreenSegment();
  DefineDoorWindows();

  door.bbsType = "PCB14";

  std::string written = commandLine;
  written.erase(0, std::min(written.find_first_not_of(' '), written.size()));
  std::string text = UpperCase(written);
  std::size_t blank = text.find(' ');
  std::string configName = text.substr(0, blank);
  std::string options = blank == std::string::npos ? "" : text.substr(blank + 1);
  // Upper-casing changes only the letters a to z, so the name as written
  // stands at the same place.
  const std::string configWritten = written.substr(0, blank);
  // The failures about the file name it upper-cased on the screen, as DOS
  // did, and as written in the log, where the sysop looks for the path.
  auto failOnFile = [&](const std::string& what) {
    FailStart("Configuration file ( " + configName + " ) " + what, false,
              "Configuration file ( " + configWritten + " ) " + what);
  };

  if (configName.empty()) FailStart("No configuration file given!", true);
  if (configName == "LOCAL") FailStart("Must still include a configuration file for local mode use!", true);
  if (FileExists(configName) == 0) failOnFile("not found!");

  std::string why;
  std::optional<TextReader> config = OpenConfiguration(configName, why);
  if (!config)
    FailStart("Configuration file ( " + configName + " ) could not be read!", false,
              "Configuration file ( " + configWritten + " ) could not be read (" + why + ")!");
  std::string* kitLines[4] = {&door.dropFilePath, &door.boardName, &door.sysopFirstName, &door.sysopLastName};
  const char* lineNames[4] = {"the drop file's path", "the BBS's name", "the sysop's first name",
                              "the sysop's last name"};
  for (int i = 0; i < 4; ++i) {
    if (!config->ReadLine(*kitLines[i]))
      failOnFile("ends at line " + std::to_string(i) + ": line " + std::to_string(i + 1) + " must hold " +
                 lineNames[i] + "!");
  }
  doorConfig.reader = std::make_unique<TextReader>(std::move(*config));
  doorConfig.name = configName;
  doorConfig.nameAsWritten = configWritten;
  if (!dropFileWord.empty()) door.dropFilePath = dropFileWord;
  if (!nodeWord.empty()) door.node = static_cast<float>(NumericValue(nodeWord));

  door.bbsType = DropFileKindByName(door.dropFilePath).bbsType;

  PortWords words = TakeOptionWords(options);

  door.inputColour = 11;
  door.echoMask = "";
  door.nextKey = "+";
  door.previousKey = "-";
  door.menuPromptAnsi = "Use + and - keys to scroll - Press ENTER to select";
  door.menuPromptPlain = "Type the number of your selection and press ENTER";
  door.inactivitySeconds = 300;
  door.allowedKeys.clear();
  for (int c = 1; c <= 255; ++c) door.allowedKeys += static_cast<char>(c);
  door.allKeys = door.allowedKeys;
  door.fileNotFoundText = "File not found - Please report to sysop!";
  door.callerRecord.logonTime.Set(TimeOfDay().substr(0, 5));

  if (const DropFileKindRow* kind = DropFileKindOfCall()) kind->read(words.irqToken, words.addrToken);
  const bool localMode = IsDropFileKind(DropFileKind::kLocal);

  // A local call runs on the terminal as the sysop's console. Made by a
  // drop file in a login from another machine, the person at that terminal
  // may be a caller: the door stops before it shows or runs anything there.
  if (!localMode && door.connectSpeed == 1) {
    std::string cause = CurrentPlatform().process->RemoteLoginCause();
    if (!cause.empty())
      FailStart("The drop file " + door.dropFilePath + " makes this a local call, but this is a remote login (" +
                    cause + "): the door will not take this terminal as the sysop's console. Name the caller's "
                    "port on the drop file's port line, or add LOCAL to the command line to test as the sysop.",
                false);
  }

  // The BBS's node number wins over what the drop file says (CALLINFO.BBS
  // and DORINFOx.DEF carry none).
  if (!nodeWord.empty()) door.node = static_cast<float>(NumericValue(nodeWord));
  door.timeAdjust = 0;
  std::string charset = ChooseCallerCharset();
  if (localMode) SysopLog("Call started: " + door.userName + " in local mode" + charset);
  else
    SysopLog("Call started: " + door.userName + (door.connectSpeed == 1 ? ", local call" : ", remote call") +
             ", drop file " + door.dropFilePath + charset);
}
