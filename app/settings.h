// The application's own settings: items 5 to 10 of the door configuration
// file, read after the kit's four lines.
#pragma once

#include <cstdint>
#include <string>

struct AppSettings {
  std::string netmailDirectory;  // put directly in front of the message file name
  int16_t ownZone = 0;           // -1 switches the survey off
  uint16_t ownNet = 0;           // the header's words are unsigned: 0 to 65535
  uint16_t ownNode = 0;
  double unusedItem = 0;         // item 9: must be present, not used
  double attributeExtra = 0;     // added to the netmail attribute word
  int surveyDisabled = 0;        // 1 when ownZone is -1
};

extern AppSettings appSettings;

extern const char* const kDoorName;
extern const char* const kDoorVersion;

// Reads items 5 to 10 from the still-open configuration file and closes it.
// A file that ends before item 10, or a FidoNet net or node that the message
// header cannot hold, ends the program with a message naming the file and
// the item.
void ReadAppSettings();

// The program's entry after the command line is known: start the kit, name
// the door, read the settings, run the main menu. Never returns.
[[noreturn]] void RunDoor();
