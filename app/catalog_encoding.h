// The character set of the sysop's catalogue source. The door shows the
// PC's characters (CP437), so that is what the catalogue stores; a source
// written in today's editors is UTF-8 and is turned into CP437 first.
#pragma once

#include <string>
#include <vector>

enum class SourceEncoding {
  kAuto,   // UTF-8 when the text is valid UTF-8 holding at least one character of
           // two bytes or more; else CP437 (a byte is a character)
  kUtf8,   // UTF-8, whatever the bytes look like: a byte that is not UTF-8 is a fault
  kCp437,  // CP437, byte for byte, as the catalogue stores it
};

// The option's word ("utf8", "cp437", "auto", in any letter case; "utf-8"
// too); false for any other.
bool ParseSourceEncoding(const std::string& word, SourceEncoding& encoding);

// True when the bytes are valid UTF-8 (no overlong form, no surrogate,
// nothing past U+10FFFF) and hold at least one multi-byte character: such a
// text is hardly ever CP437, whose letters and box characters above 127
// rarely fall into valid UTF-8 sequences.
bool LooksLikeUtf8(const std::string& bytes);

// The source as CP437, read in the encoding asked for (kAuto decides as
// LooksLikeUtf8 does). A UTF-8 byte-order mark at the start is dropped.
// `readAs` is one line for the sysop: what it was read as and why ("Read
// cheats.txt as UTF-8 (...)"). False with one error per line at fault,
// naming the source's line and column (counted in characters): a
// character with no CP437 form, or a byte that is not UTF-8.
bool SourceToCp437(const std::string& bytes, SourceEncoding asked, const std::string& sourceName, std::string& cp437,
                   std::string& readAs, std::vector<std::string>& errors);
