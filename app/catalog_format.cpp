/*
 * Holds the rules of the catalogue's two files. An index record stores a cheat's first text line
 * multiplied by its title's length, and its line count multiplied by kCatalogLengthFactor. The
 * text file stores each line with every code lowered by kCatalogCharacterAmount. BuildCatalog
 * splits the source into cheats at title lines, trims their blank lines and collects errors and
 * warnings. Only when there is no error does it append encoded texts and index records, numbering
 * text lines from 1 in order. CheckCatalog goes the other way: it divides the records back and
 * checks their range and every stored character.
 */
#include "app/catalog_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kit/base/text_file.h"

const char* const kCatalogIndexFile = "game1.dat";
const char* const kCatalogTextFile = "game2.dat";
const char* const kCheatWorkFile = "cheat.$$$";

long CountingSteps(double value) {
  // A comparison with NaN is false, so the negated test also returns 0 for NaN. For example 3.7
  // gives 3, and 0.5 gives 0.
  if (!(value >= 1)) return 0;  // also NaN
  // A count beyond any file's line count only means "to the end".
  constexpr double kMostSteps = 1e15;
  // The cap comes before the cast, so a huge value never overflows long.
  return static_cast<long>(std::floor(std::min(value, kMostSteps)));
}

bool ParseCatalogRecord(const std::string& line, CatalogRecord& record) {
  TextReader items(line);
  // Cleared first, so a failed parse leaves no fields from an earlier record.
  record = CatalogRecord{};
  // Items are read in the order start, title, length; the first one missing stops the rest.
  return items.ReadNumberItem(record.storedStart) && items.ReadTextItem(record.title) &&
         items.ReadNumberItem(record.storedLength);
}

static bool NeedsQuotes(const std::string& title) {
  // A comma is the only thing that forces quotes, as it would otherwise end the title item.
  return title.find(',') != std::string::npos;
}

std::string CatalogRecordLine(long firstLine, const std::string& title, long lineCount) {
  std::string shown = NeedsQuotes(title) ? "\"" + title + "\"" : title;
  return std::to_string(firstLine * static_cast<long>(title.size())) + "," + shown + "," +
         std::to_string(lineCount * kCatalogLengthFactor);
}

std::string TitleProblem(const std::string& title) {
  if (title.empty()) return "the title is empty";
  // A blank at either end would not survive the trimming a source title gets.
  if (title.front() == ' ' || title.back() == ' ') return "the title begins or ends with a blank";
  for (unsigned char c : title)
    if (c < 32 || c == 127) return "the title holds a control character";
  // A leading quote would start a quoted title, and a quoted title (one with
  // a comma) ends at its first inner quote.
  if (title.front() == '"') return "the title cannot begin with a double quote";
  // In a quoted title an inner quote would end the item early.
  if (NeedsQuotes(title) && title.find('"') != std::string::npos)
    return "a title with a comma cannot also hold a double quote";
  return "";
}

double CheatFirstLine(const CatalogRecord& record) {
  return record.storedStart / static_cast<double>(record.title.size());
}

// The division is in double, so a stored length that is not a multiple shows up as a fraction. For
// example 9 gives 3 lines and 10 gives 3.33.
double CheatLineCount(const CatalogRecord& record) { return record.storedLength / kCatalogLengthFactor; }

bool CharacterStorable(unsigned char c) { return c == '\t' || (c >= 32 && c != 127); }

std::string EncodeCatalogText(const std::string& text) {
  std::string stored = text;
  // Lowers each byte through unsigned char, wrapping modulo 256. Tab 9 becomes 5 and 'A' 65
  // becomes 61; for storable characters this is the reverse of DecodeCatalogText.
  for (char& c : stored) c = static_cast<char>(static_cast<unsigned char>(c) - kCatalogCharacterAmount);
  return stored;
}

bool DecodeCatalogText(const std::string& stored, std::string& text, std::size_t& badPosition) {
  text.clear();
  text.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Adding the amount back can pass 255 for stored bytes 252..255. Stored bytes below 28, other
    // than 5, decode to control characters; both count as damage.
    int code = static_cast<unsigned char>(stored[i]) + kCatalogCharacterAmount;
    if (code > 255 || !CharacterStorable(static_cast<unsigned char>(code))) {
      badPosition = i;
      return false;
    }
    text += static_cast<char>(code);
  }
  return true;
}

std::string CheatListLine(long number, const std::string& title) {
  char digits[32];
  // Numbers above 999 widen the field rather than being cut.
  std::snprintf(digits, sizeof digits, "%3ld ", number);
  std::string field = title.substr(0, kListTitleWidth);
  // The title is cut first and then padded, so every field is exactly kListTitleWidth characters.
  field.resize(kListTitleWidth, ' ');
  return digits + field + "\r\n";
}

namespace {

std::vector<std::string> SplitLines(const std::string& contents) {
  std::vector<std::string> lines;
  TextReader reader(contents);
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  return lines;
}

bool Blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

std::string TrimTitle(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // Keeps inner blanks and drops only the outer blanks and tabs.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string At(const std::string& name, long line) { return name + " line " + std::to_string(line) + ": "; }

struct SourceCheat {
  std::string title;
  long titleLine = 0;
  std::vector<std::string> lines;
  std::vector<long> lineNumbers;
};

}  // namespace

bool BuildCatalog(const std::string& source, const std::string& sourceName, CatalogBuild& built,
                  std::vector<std::string>& errors, std::vector<std::string>& warnings) {
  built = CatalogBuild{};
  std::vector<SourceCheat> cheats;
  std::vector<std::string> lines = SplitLines(source);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    long number = static_cast<long>(i) + 1;
    if (!line.empty() && line[0] == kSourceTitleMark) {
      // The title is whatever follows the mark, trimmed. A lone "#" gives an empty title, which
      // TitleProblem reports below.
      cheats.push_back(SourceCheat{TrimTitle(line.substr(1)), number, {}, {}});
      continue;
    }
    if (cheats.empty()) continue;  // notes before the first cheat
    // Only a leading "\#" loses its backslash; a backslash elsewhere is kept.
    std::string text = line.compare(0, 2, "\\#") == 0 ? line.substr(1) : line;
    cheats.back().lines.push_back(text);
    cheats.back().lineNumbers.push_back(number);
  }
  if (cheats.empty())
    errors.push_back(sourceName + ": no cheats found (a cheat begins with a line \"#\" followed by its title)");

  for (SourceCheat& cheat : cheats) {
    while (!cheat.lines.empty() && Blank(cheat.lines.back())) cheat.lines.pop_back(), cheat.lineNumbers.pop_back();
    std::size_t leading = 0;
    while (leading < cheat.lines.size() && Blank(cheat.lines[leading])) ++leading;
    cheat.lines.erase(cheat.lines.begin(), cheat.lines.begin() + static_cast<long>(leading));
    cheat.lineNumbers.erase(cheat.lineNumbers.begin(), cheat.lineNumbers.begin() + static_cast<long>(leading));

    // A title already at fault gets no length warning on top.
    if (std::string problem = TitleProblem(cheat.title); !problem.empty())
      errors.push_back(At(sourceName, cheat.titleLine) + problem);
    else if (cheat.title.size() > static_cast<std::size_t>(kListTitleWidth))
      warnings.push_back(At(sourceName, cheat.titleLine) + "the title is longer than " +
                         std::to_string(kListTitleWidth) + " characters and is cut in the list");
    if (cheat.lines.empty()) errors.push_back(At(sourceName, cheat.titleLine) + "the cheat \"" + cheat.title + "\" has no text");
    // At most one control-character error per text line: the scan breaks at the first.
    for (std::size_t k = 0; k < cheat.lines.size(); ++k) {
      const std::string& text = cheat.lines[k];
      for (std::size_t c = 0; c < text.size(); ++c) {
        unsigned char code = static_cast<unsigned char>(text[c]);
        if (!CharacterStorable(code)) {
          errors.push_back(At(sourceName, cheat.lineNumbers[k]) + "column " + std::to_string(c + 1) +
                           ": control character " + std::to_string(code) +
                           " cannot be stored (use tabs, printable characters or codes 128-255)");
          break;
        }
      }
    }
  }
  // Only a warning, since the extra cheats are still stored and listed.
  if (static_cast<long>(cheats.size()) > kLastSelectableCheat)
    warnings.push_back(sourceName + ": " + std::to_string(cheats.size()) + " cheats; a caller can only choose up to number " +
                       std::to_string(kLastSelectableCheat));
  // Every check comes before anything is appended, so built stays empty when the build fails.
  if (!errors.empty()) return false;

  for (const SourceCheat& cheat : cheats) {
    // Text lines are numbered from 1 across all cheats. For example, after a first cheat of 3
    // lines the second starts at 4.
    long firstLine = built.textLines + 1;
    for (const std::string& text : cheat.lines) built.texts += EncodeCatalogText(text) + "\r\n";
    built.textLines += static_cast<long>(cheat.lines.size());
    // The record takes the title as trimmed and the count of lines left after blank lines were
    // dropped.
    built.index += CatalogRecordLine(firstLine, cheat.title, static_cast<long>(cheat.lines.size())) + "\r\n";
    ++built.cheats;
  }
  return true;
}

std::vector<std::string> CheckCatalog(const std::string& index, const std::string& texts, long& cheats,
                                      long& textLines) {
  std::vector<std::string> faults;
  // The door reads each file up to a DOS end-of-file mark.
  std::vector<std::string> records = SplitLines(index.substr(0, index.find(kDosEndOfFile)));
  std::vector<std::string> stored = SplitLines(texts.substr(0, texts.find(kDosEndOfFile)));
  // Counts every record line, including ones reported faulty below.
  cheats = static_cast<long>(records.size());
  textLines = static_cast<long>(stored.size());
  if (records.empty()) faults.push_back(std::string(kCatalogIndexFile) + ": holds no cheats");

  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string at = At(kCatalogIndexFile, static_cast<long>(i) + 1);
    CatalogRecord record;
    if (!ParseCatalogRecord(records[i], record)) {
      faults.push_back(at + "lacks an item (start, title, length)");
      continue;
    }
    if (record.title.empty()) {
      faults.push_back(at + "the title is empty");
      continue;
    }
    double first = CheatFirstLine(record);
    double count = CheatLineCount(record);
    // The start must divide exactly by the title's length. For example "20" stays 5 with "Doom",
    // but becomes 3.33 once the title is edited to "Doom 2".
    if (first != std::floor(first) || first < 1) {
      faults.push_back(at + "the stored start " + NumberText(record.storedStart).substr(1) +
                       " is not a line number times the title's length " + std::to_string(record.title.size()) +
                       " (was the title changed by hand?)");
      continue;
    }
    if (count != std::floor(count) || count < 1) {
      faults.push_back(at + "the stored length " + NumberText(record.storedLength).substr(1) +
                       " is not a line count times " + std::to_string(kCatalogLengthFactor));
      continue;
    }
    double last = first + count - 1;
    if (last > static_cast<double>(stored.size()))
      faults.push_back(at + "\"" + record.title + "\" runs to " + kCatalogTextFile + " line " +
                       NumberText(last).substr(1) + " but " + kCatalogTextFile + " has " +
                       std::to_string(stored.size()) + " lines");
  }
  // Every text line is decoded, including lines no record points to.
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::string text;
    std::size_t bad = 0;
    if (!DecodeCatalogText(stored[i], text, bad))
      faults.push_back(At(kCatalogTextFile, static_cast<long>(i) + 1) + "column " + std::to_string(bad + 1) +
                       ": the stored character " +
                       std::to_string(static_cast<unsigned char>(stored[i][bad])) + " does not decode");
  }
  return faults;
}
