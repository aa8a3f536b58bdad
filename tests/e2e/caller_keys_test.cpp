// Callers on today's terminals, on the real door over each kind of line:
// DEL (the Backspace of telnet, SSH, tmux and PuTTY) erases wherever the
// door takes keys, byte 8 still does, and the telnet erase too; a caller
// the sysop marks as UTF-8 (the UTF8 word, HINTORA_CHARSET) sees the PC
// characters as a UTF-8 terminal shows them and types UTF-8 that is filed
// as CP437; "auto" asks the locale of a login's terminal or the telnet
// caller's terminal itself.
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <functional>
#include <memory>

#include "support/visit_support.h"
#include "support/door_scene.h"
#include "support/sockets.h"
#include "support/telnet_wire.h"

namespace {

using namespace visit;

constexpr double kWait = 20;

enum class LineKind { kPty, kSocket, kTelnet };

std::string LineName(LineKind kind) {
  switch (kind) {
    case LineKind::kPty: return "Pty";
    case LineKind::kSocket: return "Socket";
    case LineKind::kTelnet: return "Telnet";
  }
  return "";
}

// Node 1 in a scratch directory with its caller on one kind of line; the
// caller's side types and reads what the door sends (the telnet commands
// taken out).
class CallerOnLine {
 public:
  CallerOnLine(LineKind kind, const std::vector<std::string>& words = {},
               const std::vector<std::pair<std::string, std::string>>& environment = {},
               const std::function<void(const std::string&)>& prepare = nullptr)
      : kind_(kind) {
    PrepareNode(dir_.path(), 1);
    if (prepare) prepare(dir_.path());
    DoorRun run = NodeRun(dir_.path(), 1);
    for (const std::string& word : words) run.args.push_back(word);
    run.environment = environment;
    if (kind != LineKind::kPty) {
      std::tie(bbs_, caller_) = TcpPair();
      run.callerLine = false;
      run.descriptors = {{3, bbs_}};
      run.environment.push_back({"HINTORA_COM1", kind == LineKind::kTelnet ? "telnet:3" : "fd:3"});
    }
    Start(run);
  }
  // A door started as the test lays it out (a login's pty).
  explicit CallerOnLine(const std::function<void(DoorRun&, const std::string&)>& layOut) : kind_(LineKind::kPty) {
    PrepareNode(dir_.path(), 1);
    DoorRun run = NodeRun(dir_.path(), 1);
    layOut(run, dir_.path());
    Start(run);
  }
  ~CallerOnLine() {
    door_.reset();
    if (bbs_ >= 0) ::close(bbs_);
    if (caller_ >= 0) ::close(caller_);
  }

  const std::string& dir() const { return dir_.path(); }
  DoorProcess& door() { return *door_; }

  // What the caller's terminal was sent, without telnet commands.
  std::string Data() const { return kind_ == LineKind::kPty ? door_->callerBytes() : TelnetData(wire_); }
  std::size_t Mark() const { return Data().size(); }
  // Waits for text after byte `from` of Data().
  ::testing::AssertionResult Sees(const std::string& text, std::size_t from, double seconds = kWait) {
    bool seen = kind_ == LineKind::kPty ? door_->WaitForCaller(text, seconds, from)
                                        : TelnetWaitFor(caller_, wire_, text, from, seconds);
    if (seen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" after byte " << from << "; got:\n"
                                         << Tail(Data());
  }
  void Types(const std::string& bytes) {
    if (kind_ == LineKind::kPty) door_->CallerTypes(bytes);
    else Type(caller_, bytes);
  }
  // Waits for the prompt, then types.
  ::testing::AssertionResult Answer(const std::string& prompt, const std::string& keys) {
    auto seen = Sees(prompt, mark_);
    if (!seen) return seen;
    mark_ = Mark();
    Types(keys);
    return ::testing::AssertionSuccess();
  }
  // Lets the door's bytes arrive for a while.
  void Pump(double seconds) {
    if (kind_ == LineKind::kPty) door_->Pump(seconds);
    else TelnetWaitFor(caller_, wire_, "\x01never\x02", Mark(), seconds);
  }
  int callerSocket() const { return caller_; }
  std::string& wire() { return wire_; }

  std::string Log() const { return ReadFile(dir_.path() + "/hintora.log"); }
  // The one survey message, "" when there is not exactly one.
  std::string Message() const {
    std::vector<std::string> files = MessageFiles(dir_.path() + "/netmail/");
    return files.size() == 1 ? ReadFile(dir_.path() + "/netmail/" + files[0]) : "";
  }

 private:
  void Start(const DoorRun& run) { door_ = std::make_unique<DoorProcess>(run); }

  LineKind kind_;
  ScratchDirectory dir_;
  int bbs_ = -1, caller_ = -1;
  std::unique_ptr<DoorProcess> door_;
  std::string wire_;
  std::size_t mark_ = 0;
};

// The survey from the main menu with these answers to the twelve questions
// (each typed as it stands, Enter included), then back to the BBS.
::testing::AssertionResult AnswerSurvey(CallerOnLine& caller, const std::vector<std::string>& answers,
                                       const std::string& toSurvey = "+\r") {
  auto ok = caller.Answer("Quit back to the BBS", toSurvey);
  for (int i = 0; ok && i < 12; ++i)
    ok = caller.Answer(kQuestions[i], i < static_cast<int>(answers.size()) ? answers[i] : "a\r");
  if (ok) ok = caller.Answer("Press ENTER to continue", "\r");
  if (ok) ok = caller.Answer("Quit back to the BBS", "++\r");
  if (ok) ok = caller.Sees("HINTORA", 0);
  return ok;
}

// ---------------------------------------------------------------------------
// DEL erases, over every kind of line.

class Erasing : public ::testing::TestWithParam<LineKind> {};

TEST_P(Erasing, DelAndBackspaceEraseInFieldsAndMenus) {
  CallerOnLine caller(GetParam());
  // The main menu's field starts as "1": a typed 1 makes it "11", which
  // names no item; DEL takes the second 1 back, so Enter picks item 1, the
  // cheat list.
  ASSERT_TRUE(caller.Answer("Quit back to the BBS", "1\x7f\r"));
  ASSERT_TRUE(caller.Answer("Quit to main menu", "++\r"));  // back to the main menu
  std::vector<std::string> answers = {"Samx\x7f\r",       // DEL
                                      "Abc\b\r",          // byte 8, as before
                                      "Xy\x7f\x7f\x7fZ\r"};  // more DEL than characters
  if (GetParam() == LineKind::kTelnet) answers.push_back("Qrs\xff\xf7\r");  // IAC EC, the telnet erase
  ASSERT_TRUE(AnswerSurvey(caller, answers));
  EXPECT_EQ(caller.door().WaitForExit(30), 0);
  std::string message = caller.Message();
  EXPECT_NE(message.find("\rName: Sam\r"), std::string::npos) << message;
  EXPECT_NE(message.find("\rAdr1: Ab\r"), std::string::npos) << message;
  EXPECT_NE(message.find("\rAdr2: Z\r"), std::string::npos) << message;
  if (GetParam() == LineKind::kTelnet) {
    EXPECT_NE(message.find("\rAdr3: Qr\r"), std::string::npos) << message;
  }
  EXPECT_EQ(message.find('\x7f'), std::string::npos);
  EXPECT_EQ(message.find('\b'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, Erasing,
                         ::testing::Values(LineKind::kPty, LineKind::kSocket, LineKind::kTelnet),
                         [](const auto& info) { return LineName(info.param); });

// ---------------------------------------------------------------------------
// UTF-8 callers.

// The first catalogue title with PC box, block and accented characters.
const std::string kBoxTitle = "\xDA\xC4\xBF Doom \xB3 \xB0\xB1\xB2\xDB \xC8\xCD\xBC \x82t\x82";
const std::u32string kBoxGlyphs = U"\u250C\u2500\u2510 Doom \u2502 \u2591\u2592\u2593\u2588 \u255A\u2550\u255D \u00E9t\u00E9";

void PutBoxTitle(const std::string& dir) {
  std::string catalogue = ReadFile(dir + "/game1.dat");
  const std::string title = "Doom - god mode and weapons";
  catalogue.replace(catalogue.find(title), title.size(), kBoxTitle);
  WriteFile(dir + "/game1.dat", catalogue);
}

// A row of the screen a UTF-8 terminal (libvterm in UTF-8 mode) shows after
// the bytes, as Unicode characters.
std::u32string Utf8ScreenRow(const std::string& bytes, int row) {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  std::string fed;
  for (char c : bytes) fed += c == '\f' ? std::string("\x1b[2J\x1b[H") : std::string(1, c);
  vterm_input_write(vt, fed.data(), fed.size());
  std::u32string text;
  for (int column = 0; column < 80; ++column) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{row - 1, column}, &cell);
    text += cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
  }
  vterm_free(vt);
  return text;
}

std::string Hex(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) out += (c < 128 ? std::string(1, static_cast<char>(c)) : "<" + std::to_string(c) + ">");
  return out;
}

struct Utf8Case {
  LineKind kind;
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> environment;
};

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << LineName(c.kind); }

class Utf8Caller : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Caller, SeesThePcCharactersAndTypesWhatIsFiledAsCp437) {
  const Utf8Case& c = GetParam();
  auto caller = std::make_unique<CallerOnLine>(c.kind, c.words, c.environment, PutBoxTitle);
  ASSERT_TRUE(caller->Answer("Quit back to the BBS", "\r"));  // the cheats
  std::size_t before = caller->Mark();
  ASSERT_TRUE(caller->Answer("Quit to main menu", "\r"));     // the list
  ASSERT_TRUE(caller->Sees("ontinous? ", before));
  std::u32string row = Utf8ScreenRow(caller->Data(), 1);
  EXPECT_EQ(row.substr(0, 4 + kBoxGlyphs.size()), U"  1 " + kBoxGlyphs) << Hex(row);
  // No byte of the door's reaches the caller raw above 127 outside UTF-8.
  std::string data = caller->Data();
  EXPECT_EQ(data.find("\xDA\xC4"), std::string::npos);
  ASSERT_TRUE(caller->Answer("ontinous? ", "n"));
  ASSERT_TRUE(caller->Answer("to continue:", " "));
  ASSERT_TRUE(caller->Answer("Quit to main menu", "++\r"));
  std::vector<std::string> answers = {
      "Jos\xC3\xA9\r",                          // é is CP437 130
      "\xC3\xA9\x7f\r",                         // one Backspace erases the whole character
      "x\xA9\xC0\xAF\xE0\x80\xAF\xED\xA0\x80\xC3" "y\r",  // lone continuation, overlong, surrogate, cut short
      "a\xE2\x82\xAC\xF0\x9F\x98\x80" "b\r",        // euro sign and an emoji: no CP437 form
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\r",         // a 3-place field takes three
  };
  auto ok = caller->Answer("Quit back to the BBS", "+\r");
  for (int i = 0; ok && i < 12; ++i) {
    if (i == 5) {
      // A character split across two writes is one key.
      ok = caller->Answer(kQuestions[i], "\xC3");
      caller->Pump(0.3);
      caller->Types("\xA9\r");
    } else {
      ok = caller->Answer(kQuestions[i], i < static_cast<int>(answers.size()) ? answers[i] : "a\r");
    }
  }
  ASSERT_TRUE(ok);
  ASSERT_TRUE(caller->Answer("Press ENTER to continue", "\r"));
  ASSERT_TRUE(caller->Answer("Quit back to the BBS", "++\r"));
  EXPECT_EQ(caller->door().WaitForExit(30), 0);
  std::string message = caller->Message();
  EXPECT_NE(message.find("\rName: Jos\x82\r"), std::string::npos) << message;
  EXPECT_NE(message.find("\rAdr1: \r"), std::string::npos) << message;
  EXPECT_NE(message.find("\rAdr2: xy\r"), std::string::npos) << message;
  EXPECT_NE(message.find("\rAdr3: a??b\r"), std::string::npos) << message;
  EXPECT_NE(message.find("\r Age: \x82\x82\x82\r"), std::string::npos) << message;
  EXPECT_NE(message.find("\r 288: \x82\r"), std::string::npos) << message;
  // The echo of the name reached the caller as UTF-8.
  EXPECT_NE(caller->Data().find("Jos\xC3\xA9"), std::string::npos);
  EXPECT_NE(caller->Log().find(", charset UTF-8\n"), std::string::npos) << caller->Log();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Utf8Caller,
    ::testing::Values(Utf8Case{LineKind::kPty, {"UTF8"}, {}},
                      Utf8Case{LineKind::kTelnet, {}, {{"HINTORA_CHARSET", "utf8"}}},
                      // The word wins over the variable.
                      Utf8Case{LineKind::kSocket, {"UTF8"}, {{"HINTORA_CHARSET", "cp437"}}}),
    [](const auto& info) { return LineName(info.param.kind); });

// ---------------------------------------------------------------------------
// HINTORA_CHARSET=auto.

enum class Answer { kNone, kUtf8Terminal, kCp437Terminal };

struct AutoCase {
  const char* name;
  LineKind kind;
  bool login;                    // a pty handed over by a login (sshd, telnetd)
  const char* lang;              // LANG for the door
  Answer answer;                 // what a telnet caller's terminal says
  bool utf8;                     // the door then talks UTF-8
  const char* logged;            // the call-start line's end
};

void PrintTo(const AutoCase& c, std::ostream* out) { *out << c.name; }

class AutoCharset : public ::testing::TestWithParam<AutoCase> {};

TEST_P(AutoCharset, TakesUtf8OnlyWhenTheLineSaysSo) {
  const AutoCase& c = GetParam();
  std::vector<std::pair<std::string, std::string>> environment = {
      {"HINTORA_CHARSET", "auto"}, {"LANG", c.lang}, {"LC_ALL", ""}, {"LC_CTYPE", ""}};
  std::unique_ptr<CallerOnLine> caller;
  if (c.login) {
    caller = std::make_unique<CallerOnLine>([&](DoorRun& run, const std::string&) {
      run.loginPty = true;
      run.environment = environment;
      run.environment.push_back({"HINTORA_COM1", "stdio"});
    });
  } else {
    caller = std::make_unique<CallerOnLine>(c.kind, std::vector<std::string>{}, environment);
  }
  std::string toSurvey = "+\r";
  if (c.kind == LineKind::kTelnet) {
    ASSERT_TRUE(caller->Sees("\x1b[6n", 0));
    // A key typed before the answer is kept for the menu: "+" moves its bar.
    if (c.answer == Answer::kUtf8Terminal) caller->Types("+\x1b[7;2R");
    if (c.answer == Answer::kCp437Terminal) caller->Types("+\x1b[7;3R");
    if (c.answer != Answer::kNone) toSurvey = "\r";
    // A terminal that answers too late: its answer is not taken as keys.
    if (c.answer == Answer::kNone) toSurvey = "\x1b[7;3R+\r";
  }
  ASSERT_TRUE(caller->Sees("Quit back to the BBS", 0));
  std::string data = caller->Data();
  std::size_t clear = data.find('\f');
  ASSERT_NE(clear, std::string::npos);
  if (c.kind == LineKind::kTelnet) {
    // The screen holds nothing of the test once it is over, before the
    // door's first form feed: on a CP437 terminal, and on a UTF-8 one.
    TerminalScreen screen;
    screen.Feed(data.substr(0, clear));
    EXPECT_EQ(screen.Text(), std::string(25, '\n')) << Tail(data.substr(0, clear));
    EXPECT_EQ(screen.Cursor(), std::make_pair(1, 1));
    std::u32string first = Utf8ScreenRow(data.substr(0, clear), 1);
    EXPECT_EQ(first, std::u32string(80, U' ')) << Hex(first);
  } else {
    EXPECT_EQ(clear, 0u) << Tail(data);  // nothing goes before the door's own text
  }
  ASSERT_TRUE(AnswerSurvey(*caller, {"Jos\xC3\xA9\r"}, toSurvey));
  EXPECT_EQ(caller->door().WaitForExit(30), 0);
  std::string message = caller->Message();
  std::string name = c.utf8 ? "Jos\x82" : "Jos\xC3\xA9";
  EXPECT_NE(message.find("\rName: " + name + "\r"), std::string::npos) << message;
  std::string log = caller->Log();
  EXPECT_NE(log.find(std::string(c.logged) + "\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AutoCharset,
    ::testing::Values(
        AutoCase{"LoginUtf8Locale", LineKind::kPty, true, "C.UTF-8", Answer::kNone, true,
                 ", charset UTF-8 (auto: locale)"},
        AutoCase{"LoginCLocale", LineKind::kPty, true, "C", Answer::kNone, false, ", charset CP437 (auto: locale)"},
        // A pty the BBS opened says nothing of the caller's terminal.
        AutoCase{"BbsPty", LineKind::kPty, false, "C.UTF-8", Answer::kNone, false,
                 ", charset CP437 (auto: the line cannot tell)"},
        AutoCase{"TelnetUtf8Terminal", LineKind::kTelnet, false, "C", Answer::kUtf8Terminal, true,
                 ", charset UTF-8 (auto: the terminal answered)"},
        AutoCase{"TelnetCp437Terminal", LineKind::kTelnet, false, "C.UTF-8", Answer::kCp437Terminal, false,
                 ", charset CP437 (auto: no UTF-8 answer)"},
        AutoCase{"TelnetSilentTerminal", LineKind::kTelnet, false, "C.UTF-8", Answer::kNone, false,
                 ", charset CP437 (auto: no UTF-8 answer)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the words the caller's bytes are the door's as they always were;
// HINTORA_CHARSET=cp437 says the same.
TEST(NoCharsetWord, TheMainMenuComesToTheByte) {
  for (const char* value : {"", "cp437", "nonsense"}) {
    std::vector<std::pair<std::string, std::string>> environment;
    if (*value) environment.push_back({"HINTORA_CHARSET", value});
    CallerOnLine caller(LineKind::kTelnet, {}, environment);
    ASSERT_TRUE(caller.Sees("\x1b[0m\r\n", 0)) << value;
    EXPECT_EQ(caller.Data(), kAnsiMainMenu) << value;
    PutBoxTitle(caller.dir());
    ASSERT_TRUE(caller.Answer("Quit back to the BBS", "\r"));
    std::size_t before = caller.Mark();
    ASSERT_TRUE(caller.Answer("Quit to main menu", "\r"));
    ASSERT_TRUE(caller.Sees("ontinous? ", before));
    EXPECT_NE(caller.Data().find("  1 " + kBoxTitle), std::string::npos) << value;
  }
}

// ---------------------------------------------------------------------------
// Floods: keys far faster than anyone types, then a normal visit.

// After a flood of ignored keys at the main menu, of "+" at the menu and of
// characters into a full field, the caller's visit goes on whole: the door
// still takes the keys a person types and files the survey.
TEST(KeyFlood, AVisitAfterFloodsIsWhole) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  DoorProcess door(NodeRun(dir.path(), 1));
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt, kWait));
  ASSERT_TRUE(door.CallerFloods(std::string(256u << 10, 'x'), 120));
  ASSERT_TRUE(door.CallerFloods(std::string(16u << 10, '+'), 120));
  door.Pump(1);
  // Whatever item the bar stands on now, Backspace twice and 2 picks the survey.
  std::size_t from = door.callerBytes().size();
  door.CallerTypes("\b\b2\r");
  ASSERT_TRUE(door.WaitForCaller("What is your name?", kWait, from)) << Tail(door.callerBytes());
  door.Pump(0.5);
  door.CallerTypes(std::string(40, 'S'));
  ASSERT_TRUE(door.CallerFloods(std::string(256u << 10, 'a'), 120));
  door.Pump(1);
  from = door.callerBytes().size();
  door.CallerTypes(std::string(40, '\b') + "Sam\r");
  std::size_t next = 0;
  std::vector<Step> rest;
  for (int i = 1; i < 12; ++i) rest.push_back({kQuestions[i], "a" + std::to_string(i) + "\r"});
  rest.push_back({"Press ENTER to continue", "\r"});
  rest.push_back({"Quit back to the BBS", "++\r"});
  next = from;
  std::string failed;
  ASSERT_TRUE(RunSteps(door, rest, rest.size(), next, &failed)) << failed << Tail(door.callerBytes());
  EXPECT_EQ(door.WaitForExit(30), 0);
  std::vector<std::string> files = MessageFiles(dir.path() + "/netmail/");
  ASSERT_EQ(files.size(), 1u);
  std::string message = ReadFile(dir.path() + "/netmail/" + files[0]);
  EXPECT_NE(message.find("\rName: Sam\r"), std::string::npos) << message;
  EXPECT_NE(message.find("\rCom3: a11\r"), std::string::npos) << message;
}

}  // namespace
