/*
 * InputLine edits one line into door.inputText, taking key turns from TakeKeyTurn until Enter or a
 * single hot key ends it. A sysop chat can start and end inside one call: a Chat value holds the
 * caller's text, length limit, allowed keys and echo mask, and gives them back when the chat ends.
 * PromptInput prints a question and hint, frames a field, then hands over to InputLine. PrintText
 * writes coded text and puts the centring pad in front of it once when door.padColumn is set.
 */
#include "kit/prompts/line_input.h"

#include "kit/base/door_state.h"
#include "kit/base/visit_clock.h"
#include "kit/base/who_line.h"
#include "kit/prompts/key_turn.h"
#include "kit/terminal/chat.h"
#include "kit/terminal/key_input.h"
#include "kit/terminal/output.h"

namespace {

constexpr char kEnter = '\r';
constexpr char kBackspace = '\b';
// A mode of 5 makes InputLine open straight into chat and return as soon as that chat ends.
constexpr float kChatMode = 5;
// While chatting, keys from the sysop's side are shown in this colour, and the caller's keys keep
// door.inputColour.
constexpr float kSysopChatColour = 10;

// What a chat puts aside while it runs, for one call of InputLine.
struct Chat {
  bool chatting = false;
  const char* activityBefore = "menu";
  double start = 0;  // elapsed seconds of the visit
  std::string savedText;
  float savedMaxLength = 0;
  std::string savedAllowedKeys;
  std::string savedEchoMask;
};

std::string ClockMinutes() { return TimeOfDay().substr(0, 5); }

void StartChat(Chat& chat, float& maxLength) {
  NewLines(3);
  PrintLine("Sysop started chat at " + ClockMinutes(), 0, 1, 15);
  NewLines(1);
  std::string greeting = "Hello, " + door.userName + ". This is " + door.sysopName + ". ";
  PrintLine(greeting, 0, 0, 10);
  chat.savedText = door.inputText;
  door.inputText = greeting;  // the greeting begins the first chat line
  chat.savedMaxLength = maxLength;
  // A limit of 0 means no limit, so chat lines are never refused for their length.
  maxLength = 0;
  chat.savedAllowedKeys = door.allowedKeys;
  door.allowedKeys = door.allKeys;
  chat.savedEchoMask = door.echoMask;
  door.echoMask = "";
  chat.chatting = true;
  chat.activityBefore = CallActivity();
  SetCallActivity("chat");
  chat.start = ElapsedSeconds();
}

void EndChat(Chat& chat, float& maxLength) {
  chat.chatting = false;
  SetCallActivity(chat.activityBefore);
  NewLines(3);
  PrintLine("Sysop ended chat at " + ClockMinutes(), 0, 1, 15);
  // The chat's unfinished line is dropped before the caller's saved text comes back.
  door.inputText = "";
  NewLines(2);
  door.allowedKeys = chat.savedAllowedKeys;
  door.echoMask = chat.savedEchoMask;
  maxLength = chat.savedMaxLength;
  // Whole minutes of chat are credited to door.endMinute and door.timeAdjust; a chat of 150
  // seconds credits 2.
  CreditElapsedMinutes(chat.start);
  door.inputText = chat.savedText;
}

// The prompt, then the text typed so far, then the input colour.
void ShowPrompt(const std::string& prompt, float mode, float promptColour) {
  // The count starts again so the pause prompt does not interrupt straight after a prompt.
  door.linesSincePause = 0;
  PrintLine(prompt, 0, 0, promptColour);
  // A mode above 0 puts that many line ends between the prompt and the input; mode 0 keeps the
  // input on the prompt's line.
  if (mode > 0) NewLines(mode);
  // After a chat this redraws the text that was restored, so the caller sees what they had already
  // typed.
  PrintLine(door.inputText, 0, 0, door.inputColour);
  std::string code;
  // Sending the colour code here makes the keys echoed next appear in the input colour.
  SetColour(code, door.inputColour, door.backColour);
  SendRemote(code);
}

}  // namespace

void InputLine(const std::string& prompt, float mode, float maxLength, float promptColour) {
  CallWatch watch = StartCallWatch();
  Chat chat;

  // Chat mode keeps door.inputText and shows no prompt, because StartChat prints the greeting and
  // puts it on the line.
  if (mode == kChatMode) {
    StartChat(chat, maxLength);
  } else {
    door.inputText = "";
    ShowPrompt(prompt, mode, promptColour);
  }

  while (true) {
    TurnKey turn = TakeKeyTurn(watch, chat.chatting ? ChatState::kChatting : ChatState::kMayStart,
                               KeyOrder::kLocalFirst);
    if (turn.kind == TurnKey::kStartChat) {
      StartChat(chat, maxLength);
      continue;
    }
    if (turn.kind == TurnKey::kEndChat) {
      EndChat(chat, maxLength);
      if (mode == kChatMode) return;
      ShowPrompt(prompt, mode, promptColour);
      continue;
    }
    // Turns that are not a key go round the loop again.
    if (turn.kind != TurnKey::kKey) continue;
    const std::string& key = turn.key;
    const bool fromCaller = turn.fromCaller;

    bool endOfLine = false;
    // Enter and Backspace are tested before the allowed-key check, so they work even when
    // door.allowedKeys leaves them out.
    if (key[0] == kEnter) {
      endOfLine = true;
    } else if (key[0] == kBackspace) {
      EraseLastChar(door.inputText);
      continue;
    } else if (door.allowedKeys.find(key[0]) == std::string::npos) {
      continue;
    } else if (maxLength == -1) {
      door.inputText = key;
      EchoKey(key);
      endOfLine = true;
    } else if (maxLength > 0 && static_cast<float>(door.inputText.size()) >= maxLength) {
      continue;
    } else {
      if (chat.chatting) {
        std::string code;
        SetColour(code, fromCaller ? door.inputColour : kSysopChatColour, door.backColour);
        SendRemote(code);
      }
      door.inputText += key;
      MoveDeadline(watch);
      EchoKey(key);
      continue;
    }

    if (endOfLine) {
      // In chat, Enter clears the text and starts a new line instead of returning, so the call
      // stays in chat until EndChat.
      if (chat.chatting) {
        door.inputText = "";
        door.linesSincePause -= 1;
        NewLines(1);
        continue;
      }
      // AskMore and AskAnyKey set door.noNewLineOnce so that EraseLine can clear their prompt line
      // in place; the flag is used up here.
      if (door.noNewLineOnce == 0) NewLines(1);
      else door.noNewLineOnce = 0;
      return;
    }
  }
}

// A graphicsMode of 1 draws " (" with maxLength blanks and ")", then moves the cursor back width+1
// columns. For a limit of 3 that is four moves left from after ")", which lands on the first
// blank; a limit of 0 or -1 gives " ()" with the cursor on ")".
void PromptInput(const std::string& question, const std::string& hint, float hintColour, float maxLength,
                 float questionColour) {
  PrintLine(question, 0, 0, questionColour);
  PrintLine(hint, 0, 0, hintColour);
  if (door.graphicsMode == 1) {
    int width = maxLength > 0 ? static_cast<int>(maxLength) : 0;
    PrintLine(" (" + std::string(width, ' ') + ")", 0, 0, 15);
    std::string back;
    for (int i = 0; i < width + 1; ++i) back += "\x1b[1D";
    PrintLine(back, 0, 0, 11);
  } else {
    PrintLine(" ? ", 0, 0, 15);
  }
  InputLine("", 0, maxLength, 15);
}

// Only the next text after a CentreNext is padded, because padColumn is reset here.
void PrintText(std::string text, float newLines) {
  if (door.padColumn != 0) {
    text = std::string(CentrePad(), ' ') + text;
    door.padColumn = 0;
  }
  WriteCoded(text);
  if (newLines > 0) NewLines(newLines);
}
