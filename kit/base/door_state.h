// The one shared record of the running door, and the caller record the BBS
// hands over in its drop file. Every kit module and the application read and
// write these fields directly. It holds what the BBS and the kit's own
// settings say of the call; what a module keeps for itself on Linux lives
// with that module (the visit's clock in visit_clock.h, the who line's
// activity and last key in who_line.h, the configuration file in
// kit/door/start_door.h, the held drop file in the drop-file frame, the
// ANSICLEAR word with the output).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// A fixed-width text field of the caller record: filled with Set(), which
// pads with blanks and cuts at the width. A field never filled stays zero
// bytes, as the BBS leaves unused fields.
template <std::size_t Width>
struct FixedText {
  std::array<char, Width> bytes{};

  void Set(std::string_view text) {
    for (std::size_t i = 0; i < Width; ++i) bytes[i] = i < text.size() ? text[i] : ' ';
  }
  // The full field, trailing blanks (or zero bytes) included.
  std::string Text() const { return std::string(bytes.data(), Width); }
  static constexpr std::size_t width = Width;
};

struct CallerRecord {
  FixedText<24> city;
  FixedText<12> password;
  FixedText<13> dataPhone;
  FixedText<13> homePhone;
  FixedText<20> lastDateOn;
  FixedText<1> expertFlag;
  FixedText<5> protocol;
  FixedText<10> callinfoLine21;
  int32_t securityLevel = 0;
  int16_t timesOn = 0;
  int16_t pageLength = 0;
  int16_t uploads = 0;
  int16_t downloads = 0;
  int16_t callinfoLine9 = 0;
  FixedText<50> conferences;
  double downloadBytes = 0;
  FixedText<5> logonTime;
  int16_t conference = 0;
  int32_t lastMessageRead = 0;
  int16_t callinfoLine13 = 0;
  double callinfoLine14 = 0;
  int16_t callinfoLine24 = 0;
  double byteLimit = 0;
  FixedText<10> expirationDate;
  // Shown by macros only; no drop file fills them.
  FixedText<5> lastTimeOn;
  FixedText<20> expiryDate;
  double bytesLeft = 0;
  double uploadBytes = 0;
};

// Numbers are single-precision values holding whole numbers unless marked as
// a fixed-width integer. Texts start empty and numbers at 0.
struct DoorState {
  CallerRecord callerRecord;
  std::string inputText;
  std::string dropFilePath;
  std::string boardName;
  std::string sysopName;
  std::string userName;
  int32_t connectSpeed = 0;  // 1 = local: nothing goes to the serial port
  float timeLimit = 0;
  std::string portName;
  std::string doorName;
  std::string doorVersion;
  float graphicsMode = 0;  // 0 plain, 1 ANSI, 2 AVATAR
  std::string timeIn;
  std::string commandName;
  std::string commandArgument;
  std::string commandResult;
  float endMinute = 0;
  float inputColour = 0;
  float backColour = 0;
  std::string firstName;
  std::string lastName;
  float minutesLeft = 0;
  std::string timeCheckArmed;
  float pageBell = 0;       // -1/0
  float callerAlarm = 0;    // -1/0
  float sysopNext = 0;      // -1/0
  float exitAfterCall = 0;  // -1/0
  float userRecordNumber = 0;
  float network = 0;
  std::string allowedKeys;
  float displayOn = 0;  // -1/0
  float printerOn = 0;  // -1/0
  std::string nextKey;
  std::string previousKey;
  float dataBits = 0;
  float timeAdjust = 0;
  std::string sysopFirstName;
  std::string sysopLastName;
  float commPort = 0;
  float foreColour = 0;
  float noNewLineOnce = 0;
  std::string fileNotFoundText;
  std::string bbsType;
  float lastTimeWarning = 0;
  float node = 0;
  float padColumn = 0;
  int16_t window = 0;
  std::string allKeys;
  float inactivitySeconds = 0;
  std::string echoMask;
  std::string menuPromptAnsi;
  std::string menuPromptPlain;
  uint16_t videoSegment = 0;
  float linesSincePause = 0;
  int32_t lockedBaud = 0;
  // The sysop's UTF8 word gives "utf8" (kit/terminal/caller_charset.h).
  std::string charsetAsked;
  // The caller's line carries UTF-8: the door's bytes above 127 go out as
  // the UTF-8 form of their CP437 characters, and the caller's UTF-8 comes
  // back as CP437 keys. Everything the door keeps stays CP437.
  bool callerUtf8 = false;
};

extern DoorState door;
