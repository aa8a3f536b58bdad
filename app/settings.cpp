#include "app/settings.h"

#include <cmath>

#include "app/leftovers.h"
#include "app/main_menu.h"
#include "app/setup_checks.h"
#include "driver/dos_services.h"
#include "driver/platform/platform.h"
#include "driver/window_writer.h"
#include "kit/base/door_state.h"
#include "kit/base/start_failure.h"
#include "kit/base/sysop_log.h"
#include "kit/base/text_edits.h"
#include "kit/base/text_file.h"
#include "kit/door/start_door.h"

AppSettings appSettings;

const char* const kDoorName = "HINTORA";
const char* const kDoorVersion = HINTORA_VERSION;

namespace {

// A whole-number item as a 16-bit integer, rounded and held in range.
int16_t WholeItem(double value) {
  double rounded = std::round(value);
  if (rounded > 32767) rounded = 32767;
  if (rounded < -32768) rounded = -32768;
  return static_cast<int16_t>(rounded);
}

// The local screen, light red, names the file upper-cased as the door took
// it; the log and the line outside the call as the sysop wrote it. Nothing
// has been sent to a caller yet.
[[noreturn]] void StopOnConfiguration(const std::string& fault) {
  int error = 0;
  SetWindowAttribute(1, MakeAttribute(12, 0), error);
  WriteWindow(1, "Configuration file ( " + doorConfig.name + " ) " + fault + "\r\n", error);
  EndFailedStart("Configuration file ( " + doorConfig.nameAsWritten + " ) " + fault);
}

[[noreturn]] void ConfigurationTooShort(int item, const char* what) {
  StopOnConfiguration("ends before item " + std::to_string(item) + " (" + what + ")!");
}

// A FidoNet net or node number: a whole number 0 to 65535, as the message
// header's unsigned word holds it. Any other value stops the start.
uint16_t FidoNumberItem(double value, int item, const char* what) {
  double rounded = std::round(value);
  if (!(rounded >= 0 && rounded <= 65535))
    StopOnConfiguration("item " + std::to_string(item) + " (" + what + ") is " + TrimBlanks(NumberText(value, 16)) +
                        ": it must be 0 to 65535!");
  return static_cast<uint16_t>(rounded);
}

}  // namespace

void ReadAppSettings() {
  TextReader& config = *doorConfig.reader;
  double number = 0;
  if (!config.ReadTextItem(appSettings.netmailDirectory)) ConfigurationTooShort(5, "the netmail directory");
  if (!config.ReadNumberItem(number)) ConfigurationTooShort(6, "the FidoNet zone");
  appSettings.ownZone = WholeItem(number);
  if (!config.ReadNumberItem(number)) ConfigurationTooShort(7, "the FidoNet net");
  appSettings.ownNet = FidoNumberItem(number, 7, "the FidoNet net");
  if (!config.ReadNumberItem(number)) ConfigurationTooShort(8, "the FidoNet node");
  appSettings.ownNode = FidoNumberItem(number, 8, "the FidoNet node");
  if (!config.ReadNumberItem(appSettings.unusedItem)) ConfigurationTooShort(9, "a number, not used");
  if (!config.ReadNumberItem(appSettings.attributeExtra)) ConfigurationTooShort(10, "the netmail attribute");
  doorConfig.reader.reset();
  appSettings.surveyDisabled = appSettings.ownZone == -1 ? 1 : 0;
}

void RunDoor() {
  StartDoor();
  door.doorName = kDoorName;
  door.doorVersion = kDoorVersion;
  ReadAppSettings();
  TellSetUpFaults();
  TidyLeftovers();
  // From here on the caller hears the door: no failure of its start can
  // come any more.
  CurrentPlatform().process->ReportStarted();
  RunMainMenu();
}
