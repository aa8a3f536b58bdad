// What the drop-file readers and writers share: the reading frame (file
// checks, local/remote decision, the caller's clock) and the write-back
// frame (whole-file replacement), both in drop_frame.cpp, and the small
// conversions between the door's numbers and the drop files' texts and
// bytes.
//
// Each reader is split into a parse step (file contents -> door state,
// including the local/remote decision) and the common frame around it, so
// that the parse step is tried on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Both PCBOARD.SYS layouts are one record of this length at the file start.
constexpr std::size_t kPcboardRecordLength = 128;
// Lines of a text drop file that a reader needs before it can time the call.
constexpr std::size_t kDoorSysLinesNeeded = 19;
constexpr std::size_t kCallinfoLinesNeeded = 28;
constexpr std::size_t kDorinfoLinesNeeded = 12;
constexpr std::size_t kDoor32LinesNeeded = 11;
// DOOR.SYS and DORINFOx.DEF come back with this many lines.
constexpr std::size_t kDoorSysLinesWritten = 31;
constexpr std::size_t kDorinfoLinesWritten = 12;

// A parse step fills the door state from the file's contents and answers ""
// or the message for the local screen when the file cannot be used.
using DropFileParser = std::string (*)(const std::string& contents);

std::string ParsePcboard12(const std::string& contents);
std::string ParsePcboard14(const std::string& contents);
std::string ParseDoorSys(const std::string& contents);
std::string ParseCallinfo(const std::string& contents);
std::string ParseDorinfo(const std::string& contents);
// DOOR32.SYS also names the caller's line: it hands it over to the
// platform's line port for COM1 (line_port.h).
std::string ParseDoor32(const std::string& contents);

// A build step makes the new contents of the drop file from its present
// contents and the door state; "" in problem when it can be written.
using DropFileBuilder = std::string (*)(const std::string& present, std::string& problem);

std::string BuildPcboard12(const std::string& present, std::string& problem);
std::string BuildPcboard14(const std::string& present, std::string& problem);
std::string BuildDoorSys(const std::string& present, std::string& problem);
std::string BuildCallinfo(const std::string& present, std::string& problem);
std::string BuildDorinfo(const std::string& present, std::string& problem);

// The reading frame: checks, parse, port, clock, colour. Ends the program
// (exit code 0) with a message on the local screen when the file is missing,
// unreadable or unusable, before anything reaches the caller.
void ReadDropFileWith(DropFileParser parse, const std::string& irqToken, const std::string& addrToken);
// Starts the caller's clock: end minute, minutes left and time in.
void StartCallerClock();
// The write-back frame: reads the present file, builds, replaces it whole
// and at once, through the directory the reading frame held, and only when
// it is the file read at the start or one its owner saved anew. A file that
// is gone, no longer that file, or cannot be replaced is reported on the
// local screen and the door carries on closing.
void WriteDropFileWith(DropFileBuilder build);
// Lets go of the drop file the reading frame held (tests start from here).
void ReleaseDropFile();

// The message for a text drop file with fewer lines than its reader needs.
std::string TooFewLines(std::size_t have, std::size_t need);
// A line in light red on the local screen.
void ShowDropFileProblem(const std::string& text);

// The lines of a text file without their line ends (CR LF or LF); a DOS
// end-of-file mark at the end of the last line, or standing alone on it, is
// not part of the file.
std::vector<std::string> SplitLines(const std::string& contents);
// Line n (1-based) or "" when the file is shorter.
std::string LineAt(const std::vector<std::string>& lines, std::size_t n);
// A line's text as one value: blanks trimmed; a value that begins with a
// double quote runs to the closing quote. Commas are part of the value.
std::string LineText(const std::string& line);
// A line read as a number: text that is not a number gives 0.
double LineNumber(const std::string& line);

// Whole numbers for the record's integer fields, rounded and held within
// the type's range so that garbled files never overflow them.
int16_t WholeInt16(double value);
int32_t WholeInt32(double value);

// Minutes left as the text writers hand them back: never below 0, however
// far a shell, a clock jump or a stalled line took the caller past the end.
float MinutesLeftToWrite();

// A number the door only carries through, as its line in the text file: the
// field's value, or the number as the file holds it when the field could not
// hold that number (40000 calls in a 16-bit field come back as 40000).
std::string CarriedNumberLine(int16_t field, const std::string& line);
std::string CarriedNumberLine(int32_t field, const std::string& line);
std::string CarriedNumberLine(float field, const std::string& line);

// Text file lines as the writers write them: a number with its blank before
// (or minus sign) and one blank after; a text as it stands; both end in CR LF.
std::string NumberLine(double value, int digits = 7);
std::string TextLine(const std::string& text);

// Little-endian fields of the PCBOARD.SYS records.
int16_t GetInt16(const std::string& record, std::size_t offset);
int32_t GetInt32(const std::string& record, std::size_t offset);
float GetSingle(const std::string& record, std::size_t offset);
void PutInt16(std::string& record, std::size_t offset, int16_t value);
void PutSingle(std::string& record, std::size_t offset, float value);
void PutInt32(std::string& record, std::size_t offset, int32_t value);
// The two-byte flag text: "-1" for on, "0 " for off.
std::string FlagText(float flag);
