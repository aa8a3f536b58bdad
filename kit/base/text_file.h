// Reading the door's text files by whole lines or by items. Lines end in
// CR LF or LF alike.
//
// Item rules: leading blanks are skipped; a number ends at a comma, a blank
// or the line end (text that is not a number gives 0); an unquoted text ends
// at a comma or the line end and loses its trailing blanks; a text that
// begins with a double quote runs to the next double quote, across commas and
// line ends, and blanks after the closing quote are skipped.
#pragma once

#include <optional>
#include <string>

class TextReader {
 public:
  explicit TextReader(std::string contents) : text_(std::move(contents)) {}

  // Reads the file whole; nullopt when it cannot be read.
  static std::optional<TextReader> Open(const std::string& path);

  // True when nothing is left to read.
  bool AtEnd() const { return pos_ >= text_.size(); }

  // The next line without its line end; false at the end of the file.
  bool ReadLine(std::string& line);

  // The next item; false when the file ended before it.
  bool ReadNumberItem(double& value);
  bool ReadTextItem(std::string& value);

 private:
  void SkipBlanks();
  bool AtLineEnd() const;
  void SkipLineEnd();
  void SkipDelimiter();

  std::string text_;
  std::size_t pos_ = 0;
};

// The numeric value of a text the way the door reads numbers: leading blanks
// skipped, a decimal number (sign, digits, point, exponent) taken as far as
// it goes; text that does not start with a number gives 0.
double NumericValue(const std::string& text);

// Number text of the drop files and macros: a blank before a number that is
// not negative, a minus sign otherwise, no decimal point for whole numbers.
// digits: significant digits of the type the value came from (7 for single
// precision, 16 for double).
std::string NumberText(double value, int digits = 7);
