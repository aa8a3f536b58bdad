// The cheat catalogue as the caller sees it: the cheat menu, the list of the
// index and one cheat's text, each written into the work file "cheat.$$$"
// and shown with the kit's file display.
#pragma once

#include <string>

#include "app/catalog_format.h"

class TextReader;

// What can be wrong with the catalogue when the caller asks for a cheat.
enum class CheatFault {
  kNone,
  kNoSuchCheat,     // the number names no line of the index
  kDamagedRecord,   // the index line lacks an item
  kEmptyTitle,      // the start cannot be divided by the title's length
  kTextTooShort,    // the text file ends before the cheat does
  kUndecodable,     // a stored character gives no character back
  kWorkFileUnwritable,  // the work file cannot be written where the door runs
};

// The whole list as written into the work file: one list line per index
// line, numbered by its position in the file. Blank index lines keep their
// number but are not listed.
std::string CheatListText(TextReader& index);

// Reads the record of cheat number cheatNumber (numbers below 1 read the
// first). detail tells the sysop which line is at fault.
CheatFault FindCheatRecord(TextReader& index, double cheatNumber, CatalogRecord& record, std::string& detail);

// The cheat's lines from the text file, decoded, each ended by CR LF.
CheatFault CopyCheatText(TextReader& texts, const CatalogRecord& record, std::string& cheatText,
                         std::string& detail);

// The short message the caller gets for a fault.
std::string CheatFaultText(CheatFault fault);

// The process number in the name of a node's own cheat work file
// ("cheat" + process + ".$$$"), or 0 for any other name.
long CheatWorkFileProcess(const std::string& name);

// The cheat menu until the caller goes back to the main menu.
void RunCheatViewer();
// The two choices of the cheat menu.
void ListCheats();
void ShowCheat();
