// Shared by the drop-file tests: the fixture directory, a scratch copy of a
// fixture as the drop file, and PCBOARD.SYS records built byte by byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "kit/base/door_state.h"
#include "support/door_fixture.h"

inline std::string DropFixture(const std::string& name) {
  return ReadFile(std::string(HINTORA_FIXTURES) + "/dropfiles/" + name);
}

// Record bytes: a pattern in every byte, so that a byte the door must not
// own shows when it changed.
inline std::string PatternRecord() {
  std::string record(128, '\0');
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(0x80 + i);
  return record;
}

inline void PutText(std::string& record, std::size_t offset, const std::string& text) {
  record.replace(offset, text.size(), text);
}

inline void PutLittleEndian(std::string& record, std::size_t offset, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) record[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void PutFloat(std::string& record, std::size_t offset, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutLittleEndian(record, offset, bits, 4);
}

inline float FloatAt(const std::string& record, std::size_t offset) {
  uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(record[offset + static_cast<std::size_t>(i)]);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// PCBoard 12: remote 2400 caller with 45 minutes, display and bell on.
inline std::string Pcb12Record() {
  std::string r = PatternRecord();
  PutText(r, 0, "-1 0-1 0");
  PutText(r, 8, "  ");
  PutText(r, 10, "2400");
  PutText(r, 14, "JOHN Q PUBLIC              ");
  PutText(r, 56, "Y ");
  PutFloat(r, 76, 2700.0f);
  return r;
}

// PCBoard 14: ANSI caller on COM1, port at 38400, connected at 14400.
inline std::string Pcb14Record() {
  std::string r = PatternRecord();
  PutText(r, 0, "-1 0-1 0");
  PutText(r, 8, " ");
  PutText(r, 11, "Y");
  PutText(r, 13, "38400");
  PutText(r, 18, "14400");
  PutText(r, 40, "PASSWORD    ");
  PutLittleEndian(r, 63, 1024, 2);
  PutLittleEndian(r, 78, 5, 2);
  PutText(r, 84, "JOHN Q PUBLIC            ");
  PutLittleEndian(r, 109, 45, 2);
  PutLittleEndian(r, 111, 3, 1);
  PutLittleEndian(r, 121, 123456, 4);
  PutText(r, 125, "1");
  return r;
}

// The start of every test: the sysop's names from the configuration file
// and a clock at 10:00.
class DropFileTest : public DoorTest {
 protected:
  DropFileTest() {
    door.sysopFirstName = "Jo";
    door.sysopLastName = "Sysop";
    fake.clock.Set(10, 0, 0);
  }
  void UseDropFile(const std::string& name, const std::string& contents) {
    WriteFile(name, contents);
    door.dropFilePath = name;
  }
};
