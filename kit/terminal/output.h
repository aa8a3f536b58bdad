// The output path: everything the door shows goes to the caller (queued on
// the serial port) and to the sysop's local window at once, with colours,
// "@X" colour codes, macros, centring, line counting and the carrier check.
#pragma once

#include <string>

// The general print: colour first, pending centring, the time check, the
// coded text, a bell when beep is 1, then newLines line ends.
void PrintLine(std::string text, float beep, float newLines, float colour);
void NewLines(float count);
// Writes coded text to both screens, acting on "@X" codes and macros.
void WriteCoded(const std::string& text);
// WriteCoded and then NewLines(1), with the caller's CR LF queued together
// with the line's last run and the carrier looked at once. A line that is
// not counted (a listing keeps its own count of lines) takes one off the
// pause count before NewLines' count, as the listing always did.
void WriteCodedLine(const std::string& text, bool counted = true);
// The text as WriteCoded would show it: codes removed, macros expanded.
std::string StripColourCodes(const std::string& text);
void CentreNext(const std::string& text);
int CentrePad();
// Builds the caller's colour sequence into code ("" for a plain caller),
// sets the local colour and remembers the pair. Foreground -5 does nothing.
void SetColour(std::string& code, float foreground, float background);
std::string AnsiColourCode(float foreground, float background);
int AnsiColourNumber(int colour);
void SendRemote(const std::string& text);
int CarrierPresent();
[[noreturn]] void CarrierLost();
void ClearScreen();
void LocateCursor(float row, float column);
void EraseLine();
void EraseBackToColumn(float column);
void Beep();

// The local half.
void PrintLocal(const std::string& text, int newLine);
void SetLocalColour(float foreground, float background);
void LocateLocal(float row, float column);
void PadLocalToColumn(float column);

// True in a remote call (something goes to the serial port).
bool RemoteCall();
// The COM port number as the driver takes it.
int PortNumber();

// True once, when the BBS or the system has asked the door to end (SIGHUP,
// SIGTERM, SIGINT): the caller then ends as if the carrier were lost.
bool TakeTerminationRequest();

// The sysop's ANSICLEAR word: an ANSI caller's clear screen is a form feed
// followed by ESC [2J ESC [H, for terminals that ignore the form feed. Off
// until start-up takes the word.
void SetClearWithEscapes(bool on);
bool ClearWithEscapes();
