// What the window writer and its ANSI interpreter share: the window's cells
// in video memory, its cursor and the line feed.
#pragma once

#include <cstdint>

#include "driver/channel.h"

// Reads or writes one cell of video memory, waiting for the retrace first
// on a colour adapter that would show snow.
uint16_t ReadVideoCell(const Channel& w, uint16_t offset);
void WriteVideoCell(const Channel& w, uint16_t offset, uint16_t cell);

// The offset in video memory of a cell of the window's page.
uint16_t CellOffset(const Channel& w, int row, int column);

// Recomputes cursorCell from the cursor and moves the screen's cursor there.
void PlaceCursor(Channel& w);
void RecomputeCursorCell(Channel& w);

// Writes the byte at the cursor in the window's attribute and moves
// cursorCell on by one cell (the plain character writer).
void WritePlainCharacter(Channel& w, uint8_t byte);

// LF: the cursor goes down a row, or the window scrolls up on its bottom row.
void LineFeed(Channel& w);

// Blanks the window in its attribute and homes the cursor (FF, ESC [ 2 J).
void ClearWholeWindow(Channel& w);

// Blanks cells of one row, first..last inclusive, in the window's attribute.
void BlankCells(Channel& w, int row, int first, int last);

// The ANSI interpreter; true when it consumed the byte, false when it wrote
// it as an ordinary character.
bool WriteAnsiCharacter(Channel& w, uint8_t byte);
