/*
 * Holds a whole file in memory and reads it from one moving position, either by lines or by
 * comma-separated items. Each read starts at the position and moves it past its text. Item reads
 * then also pass one delimiter, so line and item reads can be mixed on one reader. NumericValue
 * turns an item's text into a number, and NumberText writes the reverse form used in drop files.
 */
#include "kit/base/text_file.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "driver/platform/files/files.h"

std::optional<TextReader> TextReader::Open(const std::string& path) {
  std::ifstream in(ResolveFileName(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  // A read that fails partway gives nullopt, not a partial text.
  if (in.bad()) return std::nullopt;
  return TextReader(contents.str());
}

bool TextReader::AtLineEnd() const {
  return pos_ >= text_.size() || text_[pos_] == '\r' || text_[pos_] == '\n';
}

void TextReader::SkipLineEnd() {
  // CR first and then LF, so CR LF, a lone LF and a lone CR each count as one line end.
  if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
}

void TextReader::SkipBlanks() {
  while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
}

// After an item: blanks, then one comma or one line end.
void TextReader::SkipDelimiter() {
  SkipBlanks();
  if (pos_ < text_.size() && text_[pos_] == ',') {
    ++pos_;
  } else {
    SkipLineEnd();
  }
}

bool TextReader::ReadLine(std::string& line) {
  if (AtEnd()) return false;
  std::size_t end = pos_;
  while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n') ++end;
  line.assign(text_, pos_, end - pos_);
  pos_ = end;
  // A file that ends in a line end gives no extra empty line: "a" followed by LF reads "a", and
  // then AtEnd holds.
  SkipLineEnd();
  return true;
}

bool TextReader::ReadNumberItem(double& value) {
  // A number item also passes over empty lines before it.
  while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\r' || text_[pos_] == '\n')) ++pos_;
  if (AtEnd()) return false;
  std::size_t end = pos_;
  // Unlike a text item, a number also ends at a blank, so "12 34" on one line gives 12 and then
  // 34.
  while (end < text_.size() && text_[end] != ',' && text_[end] != ' ' && text_[end] != '\r' &&
         text_[end] != '\n')
    ++end;
  value = NumericValue(text_.substr(pos_, end - pos_));
  pos_ = end;
  SkipDelimiter();
  return true;
}

bool TextReader::ReadTextItem(std::string& value) {
  SkipBlanks();
  if (AtEnd()) return false;
  if (text_[pos_] == '"') {
    std::size_t close = text_.find('"', pos_ + 1);
    // A quote that never closes runs to the end of the file.
    if (close == std::string::npos) close = text_.size();
    value.assign(text_, pos_ + 1, close - pos_ - 1);
    pos_ = close < text_.size() ? close + 1 : close;
    SkipDelimiter();
    return true;
  }
  std::size_t end = pos_;
  while (end < text_.size() && text_[end] != ',' && text_[end] != '\r' && text_[end] != '\n') ++end;
  std::size_t last = end;
  while (last > pos_ && text_[last - 1] == ' ') --last;
  value.assign(text_, pos_, last - pos_);
  pos_ = end;
  SkipDelimiter();
  return true;
}

double NumericValue(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // Only a plain decimal form is a number: strtod would also take hex,
  // "inf" and "nan", which the door never reads as numbers.
  std::size_t j = i;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
  bool digits = false;
  while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, digits = true;
  if (j < text.size() && text[j] == '.') {
    ++j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, digits = true;
  }
  if (!digits) return 0;
  // An exponent is taken only when a digit follows it, so "2e" and "2e+" both read as 2.
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    if (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
      while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
      j = k;
    }
  }
  double value = std::strtod(text.substr(i, j - i).c_str(), nullptr);
  // Text out of range, such as "1e999", comes back from strtod as infinite and reads as 0.
  if (!std::isfinite(value)) return 0;
  return value;
}

std::string NumberText(double value, int digits) {
  if (!std::isfinite(value)) value = 0;
  if (value == 0) value = 0;  // no "-0"
  std::string body;
  double magnitude = std::fabs(value);
  // Whole numbers under 10^digits print with no exponent, so 42 gives " 42". With digits 7, 1e7
  // falls through to %G and gives " 1E+07".
  if (magnitude == std::floor(magnitude) && magnitude < std::pow(10.0, digits)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", magnitude);
    body = buf;
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", digits, magnitude);
    body = buf;
    // A value of 0.5 prints as "0.5" and is returned as " .5".
    if (body.size() > 1 && body[0] == '0' && body[1] == '.') body.erase(0, 1);  // ".5"
  }
  return (value < 0 ? "-" : " ") + body;
}
