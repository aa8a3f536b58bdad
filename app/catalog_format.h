// The cheat catalogue's two files: the index "game1.dat" (one record per
// line: stored start, title, stored length) and the texts "game2.dat" (the
// cheats' lines with every character code lowered by a fixed amount). The
// door and the sysop's catalogue tool share these rules.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The stored length is the cheat's line count times this factor. Any whole
// factor works as long as door and tool agree; 3 keeps the numbers small and
// exact when divided back.
constexpr int kCatalogLengthFactor = 3;

// Every stored character is its code minus this amount. With 4, tab (9)
// becomes 5 and the printable characters 32..126 become 28..122, so no stored
// byte is NUL, LF, CR, Ctrl-Z (26, a DOS end of file) or Escape (27): a
// stored line stays one line and is harmless on a terminal. Codes 128..255
// (the PC's line-drawing characters) become 124..251 and come back too.
constexpr int kCatalogCharacterAmount = 4;

// A DOS end-of-file mark: a catalogue file ends at it.
constexpr char kDosEndOfFile = 26;

// The file names as the door and the BBS's other tools know them.
extern const char* const kCatalogIndexFile;
extern const char* const kCatalogTextFile;
extern const char* const kCheatWorkFile;

// The width of the title in a list line.
constexpr int kListTitleWidth = 41;

struct CatalogRecord {
  double storedStart = 0;   // first text line times the title's length
  std::string title;
  double storedLength = 0;  // line count times kCatalogLengthFactor
};

// The number of steps of a counting loop from 1 up to value: the whole part,
// none below 1.
long CountingSteps(double value);

// Reads one index line by the item rules; false when an item is missing.
bool ParseCatalogRecord(const std::string& line, CatalogRecord& record);

// The index line (without its line end) for a cheat whose text starts at
// firstLine of the text file and runs lineCount lines. The title must pass
// TitleProblem.
std::string CatalogRecordLine(long firstLine, const std::string& title, long lineCount);

// Why a title cannot be stored so that it reads back unchanged; "" when it
// can. Titles are stored trimmed.
std::string TitleProblem(const std::string& title);

// The line of the text file where a record's cheat starts, and its number of
// lines, as the door computes them (the title must not be empty).
double CheatFirstLine(const CatalogRecord& record);
double CheatLineCount(const CatalogRecord& record);

// True when a character of a cheat's text can be stored: tab, printable
// ASCII and the codes 128..255.
bool CharacterStorable(unsigned char c);
std::string EncodeCatalogText(const std::string& text);
// Adds the amount back. False, with the 0-based position of the first
// stored character that gives no storable character, when the line is
// damaged; text is then incomplete.
bool DecodeCatalogText(const std::string& stored, std::string& text, std::size_t& badPosition);

// One line of the catalogue list with its CR LF: the number right-aligned in
// 3 columns, a blank, the title cut or padded to 41 characters.
std::string CheatListLine(long number, const std::string& title);

// The sysop's catalogue source: a line "#" + title starts a cheat, the lines
// after it up to the next such line are its text (blank lines around the
// text are dropped; a text line that must begin with "#" is written "\#").
// Lines before the first title are notes and are skipped.
constexpr char kSourceTitleMark = '#';

struct CatalogBuild {
  std::string index;  // the contents of game1.dat
  std::string texts;  // the contents of game2.dat
  long cheats = 0;
  long textLines = 0;
};

// Builds the two files from the source. Every message names the source line
// at fault; errors stop the build (false), warnings do not.
bool BuildCatalog(const std::string& source, const std::string& sourceName, CatalogBuild& built,
                  std::vector<std::string>& errors, std::vector<std::string>& warnings);

// Checks a catalogue as the door will read it: every record complete with a
// title, its text lines present in the text file, every stored character
// decoding. Returns one message per fault, naming the file and line.
std::vector<std::string> CheckCatalog(const std::string& index, const std::string& texts, long& cheats,
                                      long& textLines);

// The highest cheat number a caller can type (the question takes 3 digits).
constexpr long kLastSelectableCheat = 999;
