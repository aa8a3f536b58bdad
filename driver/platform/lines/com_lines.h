// Which line each COM number is, on Linux: the one a drop file handed over,
// else the one HINTORA_COM<n> names, else /dev/ttyS<n-1>; and, once the
// line emulation tried to open it, what opened or why it could not. The
// platform's line port answers from here, and so does every question about
// which descriptors are the caller's (standard error, the console choice).
// Touched on the door's thread only.
#pragma once

#include <optional>
#include <string>

#include "driver/platform/line_port.h"
#include "driver/platform/lines/line_kind.h"
#include "driver/platform/lines/line_name.h"

// The line behind a COM number (1..kComPorts). False when its word names
// no line, with the reason in `failure`; `line.word` names it either way.
bool LineOfComPort(int comNumber, LineSpec& line, std::string& failure);

// True when `test` holds for a line that was named: handed over, or in a
// HINTORA_COM<n> that reads as a line. A COM number nobody named (its
// default device) is never asked about.
bool AnyNamedLine(bool (*test)(const LineSpec& line));

// What the emulation found as it opened a COM number's line.
void NoteLineOpened(int comNumber, LineKind kind, bool speaksTelnet);
void NoteLineFailed(int comNumber, const std::string& fault);

// Forgets the hand-overs and what was opened (the line emulation stopped
// for tests and benchmarks).
void ForgetComLines();

// The line port that answers from these records.
LinePort& ComLinesPort();
