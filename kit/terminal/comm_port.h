// Taking over the caller's serial port without dropping the line.
#pragma once

#include <cstdint>
#include <string>

// Opens door.commPort at the caller's (or the locked) speed with the
// optional IRQ and address words; ends the program with a message on the
// local screen when the port cannot be opened.
void OpenCommPort(const std::string& irqToken, const std::string& addrToken);

// The driver's speed code for a line speed (38400 -> -384, ...).
int SpeedCode(int32_t speed);
