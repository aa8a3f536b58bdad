// One turn of the loops that wait for a key (the line editor and the
// light-bar menu): the call's watch (the time warnings, the idle limit, the
// status line), the chat's wrap, the sysop's function keys, one key from
// the sysop's keyboard or the caller, and the wait when none came. Both
// loops take their keys here and nowhere else, so a key is read, and the
// call kept alive, the same way at every prompt.
#pragma once

#include <string>

// What every loop that waits for the caller keeps from turn to turn: the
// time warnings once fewer than 7 minutes are left, the close after
// inactivitySeconds without an accepted key (counted on across midnight),
// and the status line redrawn when the clock's minute or the minutes left
// change (the first turn always draws it).
struct CallWatch {
  double deadline = 0;     // elapsed seconds
  std::string shownClock;  // "HH:MM" last shown on the status line
  float shownMinutesLeft = 0;
  // When not 0, the time warnings and the closing words are printed from
  // this row down instead of at the cursor (a light-bar menu keeps its
  // items and prompt); it moves below each warning given. The words of the
  // sysop's F5 and F8 go there too.
  int warningRow = 0;
  // Rows the local window scrolled up for those warnings, for the menu to
  // move its own rows by; the menu sets it back to 0.
  int scrolled = 0;
};
CallWatch StartCallWatch();
void WatchTurn(CallWatch& watch);
// An accepted key: the caller is there.
void MoveDeadline(CallWatch& watch);

// Where the loop stands with the sysop chat, which only the line editor
// runs: F10 starts it and the sysop's Escape ends it.
enum class ChatState { kNoChat, kMayStart, kChatting };

// Which key wins when the sysop and the caller both typed in one turn. The
// line editor takes the sysop's first and the caller's on the next turn;
// the light-bar menu reads the caller on every turn (so a lost carrier is
// seen at once) and the caller's key replaces the sysop's.
enum class KeyOrder { kLocalFirst, kCallerOverLocal };

struct TurnKey {
  enum Kind {
    kNone,       // nothing for the loop: the turn waited, wrapped a chat line or ran a sysop key
    kKey,        // `key` is to be acted on
    kStartChat,  // the sysop pressed F10
    kEndChat,    // the sysop pressed Escape in the chat
  };
  Kind kind = kNone;
  std::string key;
  bool fromCaller = false;
};

TurnKey TakeKeyTurn(CallWatch& watch, ChatState chat, KeyOrder order);
