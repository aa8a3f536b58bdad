// The caller's character set. The door's text is CP437, as DOS terminals
// show it; a caller on a UTF-8 terminal (an SSH client, most of today's
// telnet clients) gets the same characters in UTF-8 and types UTF-8 back,
// when the sysop asks for it: the UTF8 option word, or HINTORA_CHARSET
// (utf8, cp437 or auto; the word wins). Answers, netmail and drop files
// stay CP437 either way: only the caller's line is translated, on its way
// out (output.cpp) and in (key_decoder.h).
#pragma once

#include <string>

// The option word and the environment variable.
inline constexpr const char* kUtf8Word = "UTF8";
inline constexpr const char* kCharsetVariable = "HINTORA_CHARSET";

// What the sysop asked, from the word (already in door.charsetAsked) or the
// environment: "utf8", "cp437", "auto", or "" for nothing (CP437, as the
// door always was). An unknown value of the variable counts as nothing.
std::string CharsetAsked();

// True when a locale name (LC_ALL, LC_CTYPE or LANG) says UTF-8.
bool LocaleSaysUtf8(const std::string& locale);

// The column at which a cursor position report ("ESC [ row ; column R")
// stands in text, 0 when text holds none; the report's bytes are taken
// out of text.
int TakeCursorReport(std::string& text);

// Settles door.callerUtf8 for a remote call once its line is open, before
// the door's first text: by the word or the variable, and for "auto" by
// the locale on a terminal a login handed over, or by asking a telnet
// caller's terminal. Returns what to add to the log's call-start line
// (", charset UTF-8 (auto: locale)"), "" when nothing was asked.
std::string ChooseCallerCharset();
