// The local text-window writer: two windows on the 80 x 25 text screen,
// written cell by cell, with CR, LF, BS, BEL, TAB and FF, wrapping,
// scrolling and an ANSI interpreter. Every operation takes the window
// number (1 main, 2 status) first and reports 0 or a negative code last.
#pragma once

#include <cstdint>
#include <string>

constexpr int kErrBadWindow = -1;
constexpr int kErrBadPage = -10;
constexpr int kErrWindowUndefined = -11;

void DefineWindow(int window, int page, int top, int left, int bottom, int right, int& error);
void EnableWindowAnsi(int window, int& error);
void WriteWindow(int window, const std::string& text, int& error);
void GetWindowCursor(int window, int& row, int& column, int& error);
void SetWindowCursor(int window, int row, int column, int& error);
void ClearWindow(int window, int& error);
void SetWindowAttribute(int window, int attribute, int& error);

// A count that moves on whenever anything may have written over a cell of
// the window's rectangle (through any window or straight into video
// memory): the same count twice means the cells are as they were, with
// nothing read back. Watches one window at a time.
uint64_t WindowCellChanges(int window, int& error);

// Both windows back to undefined with their defaults, and the adapter
// determined afresh on the next DefineWindow (the serial part of each
// channel record is left alone). For tests that start from a fresh screen.
void ResetWindows();
