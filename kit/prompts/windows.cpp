/*
 * SelectFromMenu prints up to 25 items and records the screen row and column of each, then prints
 * the menu prompt. A caller whose graphicsMode is not 1 types a number through InputLine until it
 * names an item. A graphicsMode-1 caller instead gets a light bar that moves with digits,
 * Backspace and door.nextKey or door.previousKey, and Enter chooses the item named by the typed
 * number. Menu holds the items, their positions and the current item, all indexed from 1.
 */
#include "kit/prompts/windows.h"

#include <cmath>

#include "driver/platform/video_port.h"
#include "driver/window_writer.h"
#include "kit/base/door_state.h"
#include "kit/base/text_file.h"
#include "kit/prompts/key_turn.h"
#include "kit/prompts/line_input.h"
#include "kit/terminal/key_input.h"
#include "kit/terminal/output.h"

namespace {

// The arrays hold kMaxItems+1 entries, so item numbers 1 to 25 index them directly and entry 0 is
// never used.
constexpr int kMaxItems = 25;

struct Menu {
  const std::vector<std::string>& items;
  float itemColour;
  int count;
  float barForeground, barBackground;
  int rows[kMaxItems + 1] = {};
  int columns[kMaxItems + 1] = {};
  // A 1-based item number, while items itself is 0-based.
  int current = 1;
};

bool LightBar() { return door.graphicsMode == 1; }

void DrawBar(Menu& menu) {
  if (!LightBar()) return;
  // Moving wraps around: with 4 items, going back from 1 lands on 4, and going on from 4 lands on
  // 1.
  if (menu.current < 1) menu.current = menu.count;
  if (menu.current > menu.count) menu.current = 1;
  LocateCursor(static_cast<float>(menu.rows[menu.current]), static_cast<float>(menu.columns[menu.current]));
  // Colour codes are stripped so that the bar's colours cover the whole item text, and ESC[0m
  // resets the colour afterwards.
  PrintText(AnsiColourCode(menu.barForeground, menu.barBackground) + StripColourCodes(menu.items[menu.current - 1]) +
                "\x1b[0m",
            1);
}

// Redraws the current item in its plain colour, so it has to run before current changes.
void ClearBar(Menu& menu) {
  if (!LightBar()) return;
  LocateCursor(static_cast<float>(menu.rows[menu.current]), static_cast<float>(menu.columns[menu.current]));
  PrintLine(menu.items[menu.current - 1], 0, 0, menu.itemColour);
}

// The number that typed stands for, when it names an item.
int ItemNamed(const std::string& typed, int count) {
  double value = NumericValue(typed);
  // For 12 items "7" gives 7, while "0" or "13" give 0, meaning no item.
  return (value > 0 && value < count + 1) ? static_cast<int>(value) : 0;
}

void ShowTyped(const std::string& typed, int promptRow, int numberColumn) {
  LocateCursor(static_cast<float>(promptRow), static_cast<float>(numberColumn));
  PrintLine(typed + "  ", 0, 0, door.inputColour);
}

void SetCursorVisible(bool visible) {
  visible ? ScreenVideo().ShowCursor() : ScreenVideo().HideCursor();
}

}  // namespace

int SelectFromMenu(const std::vector<std::string>& items, float centre, float itemColour, float count,
                   float promptColour, float barForeground, float barBackground) {
  // The count is clamped to 25 and to the number of items; with none left the call returns 1
  // without drawing anything.
  int n = static_cast<int>(count);
  if (n > kMaxItems) n = kMaxItems;
  if (n > static_cast<int>(items.size())) n = static_cast<int>(items.size());
  if (n < 1) return 1;
  Menu menu{items, itemColour, n, barForeground, barBackground};

  SetCursorVisible(false);
  for (int i = 1; i <= n; ++i) {
    if (centre == 1) CentreNext(items[i - 1]);
    int row = 0, column = 0, error = 0;
    GetWindowCursor(door.window, row, column, error);
    // An item's column is the one CentreNext left in door.padColumn, or column 1 when there is no
    // pad; its row is the window cursor's row before the item is printed.
    menu.columns[i] = door.padColumn > 0 ? static_cast<int>(door.padColumn) : 1;
    menu.rows[i] = row;
    PrintLine(items[i - 1], 0, 1, itemColour);
  }

  // An AVATAR caller gets the plain-text menu: it has no cursor positioning
  // from this kit, so a light bar could not be drawn for it.
  const std::string& prompt = LightBar() ? door.menuPromptAnsi : door.menuPromptPlain;
  if (centre == 1) CentreNext(prompt);
  int promptRow = 0, column = 0, error = 0;
  GetWindowCursor(door.window, promptRow, column, error);
  // The typed number sits just after the prompt and its blank: a 20-character prompt with no pad
  // puts it in column 22.
  int numberColumn = static_cast<int>(prompt.size() + door.padColumn + 2);
  PrintLine(prompt + " ", 0, 0, promptColour);

  // Starts as "1" to match the bar, which starts on item 1.
  std::string typed = "1";
  int choice = 0;
  if (!LightBar()) {
    while (choice == 0) {
      // A limit of 2 allows two characters, and the loop repeats until the number rounded down
      // lies between 1 and n.
      InputLine("", 0, 2, door.inputColour);
      double value = std::floor(NumericValue(door.inputText));
      if (value >= 1 && value <= n) choice = static_cast<int>(value);
    }
    SetCursorVisible(true);
    return choice;
  }

  ShowTyped(typed, promptRow, numberColumn);
  DrawBar(menu);
  std::string first, second;
  bool pending = false;
  // The light bar keeps the call's watch too, so a caller who leaves the
  // line at a menu is still closed out and warned about the time.
  CallWatch watch = StartCallWatch();
  // The time warnings go below the prompt, as the sysop keys' words do.
  watch.warningRow = promptRow + 1;
  while (choice == 0) {
    TurnKey turn = TakeKeyTurn(watch, ChatState::kNoChat, KeyOrder::kCallerOverLocal);
    // When the screen scrolled, every recorded row moves up by the same count, so the bar and the
    // number are drawn on the right lines.
    if (watch.scrolled > 0) {
      for (int i = 1; i <= n; ++i) menu.rows[i] -= watch.scrolled;
      promptRow -= watch.scrolled;
      watch.scrolled = 0;
    }
    if (turn.kind != TurnKey::kKey) continue;
    const std::string& key = turn.key;
    MoveDeadline(watch);
    // Keys are taken in pairs, so a move key made of two keys matches door.nextKey or
    // door.previousKey through first plus second.
    if (!pending) {
      first = key;
      second = "";
      pending = true;
    } else {
      second = key;
      pending = false;
    }
    // Enter chooses the typed item when it names one; otherwise the pairing starts over and the
    // menu keeps waiting.
    if (first == "\r" || first == "\n") {
      int named = ItemNamed(typed, n);
      if (named) choice = named;
      else pending = false;
    }
    if (choice) break;
    bool digit = first == "0" || (first.size() == 1 && first[0] >= '1' && first[0] <= '9');
    // Typed holds at most two characters: from the starting "1", pressing 3 gives "13", which
    // moves the bar only when there are at least 13 items.
    if (digit && typed.size() < 2) {
      typed += key;
      ShowTyped(typed, promptRow, numberColumn);
      pending = false;
      if (int named = ItemNamed(typed, n)) {
        ClearBar(menu);
        menu.current = named;
        DrawBar(menu);
      }
    }
    // The typed number is drawn again at its column before its last character is erased.
    if (first == "\b") {
      LocateCursor(static_cast<float>(promptRow), static_cast<float>(numberColumn));
      PrintLine(typed, 0, 0, door.inputColour);
      EraseLastChar(typed);
      pending = false;
      if (int named = ItemNamed(typed, n)) {
        ClearBar(menu);
        menu.current = named;
        DrawBar(menu);
      }
    }
    // The bar tries the next key (+1) and then the previous key (-1); DrawBar wraps the number,
    // and typed follows the bar, so Enter then chooses the highlighted item.
    for (int step : {+1, -1}) {
      const std::string& move = step > 0 ? door.nextKey : door.previousKey;
      if (first + second == move || first == move) {
        ClearBar(menu);
        menu.current += step;
        DrawBar(menu);
        pending = false;
        typed = std::to_string(menu.current);
        ShowTyped(typed, promptRow, numberColumn);
      }
    }
  }
  // With a choice made, the cursor goes to the prompt's row and then one line down.
  LocateCursor(static_cast<float>(promptRow), 1);
  NewLines(1);
  SetCursorVisible(true);
  return choice;
}
