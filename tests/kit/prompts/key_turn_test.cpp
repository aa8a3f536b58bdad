// One turn of the key loops: which key a turn hands its loop, from whom,
// and what it keeps for itself (the chat's keys, the sysop's keys).
#include "kit/prompts/key_turn.h"

#include "driver/platform/console/pc_keys.h"
#include "kit/base/door_state.h"
#include "support/kit_fixture.h"

namespace {

std::string Extended(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

struct TurnCase {
  const char* label;
  std::string sysopTypes;  // at the local keyboard before the turn
  const char* callerTypes;
  ChatState chat;
  KeyOrder order;
  TurnKey::Kind kind;
  const char* key;
  bool fromCaller;
};

void PrintTo(const TurnCase& c, std::ostream* out) { *out << c.label; }

class KeyTurnTest : public KitTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(KeyTurnTest, HandsTheLoopOneKeyOrWhatItMustDo) {
  const TurnCase& c = GetParam();
  StartRemoteCaller(1);
  if (!c.sysopTypes.empty()) fake.keyboard.pending.push_back(c.sysopTypes);
  CallerTypes(c.callerTypes);
  CallWatch watch = StartCallWatch();
  TurnKey turn = TakeKeyTurn(watch, c.chat, c.order);
  EXPECT_EQ(turn.kind, c.kind);
  EXPECT_EQ(turn.key, c.key);
  EXPECT_EQ(turn.fromCaller, c.fromCaller);
}

INSTANTIATE_TEST_SUITE_P(
    Turns, KeyTurnTest,
    ::testing::Values(
        // The line editor: the sysop's key first, the caller's next turn.
        TurnCase{"SysopFirst", "l", "r", ChatState::kMayStart, KeyOrder::kLocalFirst, TurnKey::kKey, "l", false},
        TurnCase{"CallerAlone", "", "r", ChatState::kMayStart, KeyOrder::kLocalFirst, TurnKey::kKey, "r", true},
        // The light bar: the caller's key replaces the sysop's.
        TurnCase{"CallerOverSysop", "l", "r", ChatState::kNoChat, KeyOrder::kCallerOverLocal, TurnKey::kKey, "r",
                 true},
        TurnCase{"SysopAloneAtAMenu", "l", "", ChatState::kNoChat, KeyOrder::kCallerOverLocal, TurnKey::kKey, "l",
                 false},
        TurnCase{"NoKeyWaits", "", "", ChatState::kMayStart, KeyOrder::kLocalFirst, TurnKey::kNone, "", false},
        // F10 starts a chat only where one may start; Escape ends one only
        // from the sysop's keyboard, and is an ordinary key elsewhere.
        TurnCase{"F10StartsAChat", Extended(kScanF10), "", ChatState::kMayStart, KeyOrder::kLocalFirst,
                 TurnKey::kStartChat, "", false},
        TurnCase{"F10AtAMenu", Extended(kScanF10), "", ChatState::kNoChat, KeyOrder::kCallerOverLocal,
                 TurnKey::kNone, "", false},
        TurnCase{"F10InAChat", Extended(kScanF10), "", ChatState::kChatting, KeyOrder::kLocalFirst, TurnKey::kNone,
                 "", false},
        TurnCase{"SysopEscapeEndsTheChat", "\x1b", "", ChatState::kChatting, KeyOrder::kLocalFirst,
                 TurnKey::kEndChat, "", false},
        TurnCase{"SysopEscapeOutsideAChat", "\x1b", "", ChatState::kMayStart, KeyOrder::kLocalFirst, TurnKey::kKey,
                 "\x1b", false},
        TurnCase{"CallersEscapeInAChat", "", "\x1b", ChatState::kChatting, KeyOrder::kLocalFirst, TurnKey::kKey,
                 "\x1b", true}),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.label); });

class SysopKeyTurnTest : public KitTest {};

// A sysop's function key is acted on in the turn that read it, and the
// caller's key waiting meanwhile is left for the next turn.
TEST_F(SysopKeyTurnTest, ASysopKeySpendsItsTurn) {
  for (KeyOrder order : {KeyOrder::kLocalFirst, KeyOrder::kCallerOverLocal}) {
    StartRemoteCaller(1);
    door.printerOn = 0;
    fake.keyboard.PressExtended(kScanF3);
    CallerTypes("r");
    CallWatch watch = StartCallWatch();
    TurnKey turn = TakeKeyTurn(watch, ChatState::kNoChat, order);
    EXPECT_EQ(turn.kind, TurnKey::kNone);
    EXPECT_EQ(door.printerOn, -1);
    turn = TakeKeyTurn(watch, ChatState::kNoChat, order);
    EXPECT_EQ(turn.kind, TurnKey::kKey);
    EXPECT_EQ(turn.key, "r");
  }
}

}  // namespace
