/*
 * Sets the door up on the fakes. Each start resets the driver, windows and door state, then fills
 * in the start-up values. It then opens COM1 on a fresh fake 8250, or leaves the caller local. One
 * fake line lives at namespace scope. ServiceLine plays its interrupts on every door wait, after
 * typed bytes and after a dropped carrier.
 */
#include "support/kit_fixture.h"

#include <memory>

#include "driver/platform/fakes/fake_uart.h"
#include "driver/uart_driver.h"
#include "driver/uart_driver_testing.h"
#include "driver/window_writer.h"
#include "kit/base/door_state.h"
#include "kit/base/visit_clock.h"
#include "kit/door/door_reset.h"
#include "kit/door/start_door.h"
#include "kit/terminal/comm_port.h"
#include "kit/terminal/key_input.h"

namespace {

constexpr uint16_t kCom1Base = 0x3F8;
constexpr int kCom1Irq = 4;

std::unique_ptr<FakeUart> line;

// Moves bytes between the fake UART and the rings as the interrupts would.
void ServiceLine() {
  if (!line) return;
  for (int i = 0; i < 4; ++i) {
    line->Interrupt(kCom1Irq);
    line->Tick();
  }
}

}  // namespace

KitTest::KitTest() {
  fake.events.onWait = [this] {
    ServiceLine();
    // The line is serviced before the test's hook runs, so duringWait sees bytes the door queued
    // before it waited.
    if (duringWait) duringWait();
  };
}

KitTest::~KitTest() {
  ResetDriverForTests();
  line.reset();
}

namespace {

// The door state as start-up leaves it, with an hour of the caller's time,
// and a fresh fake line unless the caller is on the platform's own UART.
void CommonStart(bool fakeLine = true) {
  ResetDriverForTests();
  line.reset();
  if (fakeLine) line = std::make_unique<FakeUart>();
  ResetWindows();
  ResetDoorState();
  ForgetCarriageReturn();
  DefineDoorWindows();
  door.videoSegment = 0xB800;
  door.inputColour = 11;
  door.nextKey = "+";
  door.previousKey = "-";
  door.menuPromptAnsi = "Use + and - keys to scroll - Press ENTER to select";
  door.menuPromptPlain = "Type the number of your selection and press ENTER";
  door.inactivitySeconds = 300;
  // Every byte value except zero is allowed (255 keys), and allKeys starts out as the same set.
  for (int c = 1; c <= 255; ++c) door.allowedKeys += static_cast<char>(c);
  door.allKeys = door.allowedKeys;
  door.fileNotFoundText = "File not found - Please report to sysop!";
  door.foreColour = 7;
  door.dataBits = 8;
  door.node = 1;
  StartVisitClock();
  // The caller's hour ends 60 minutes after the visit clock's current minute.
  door.endMinute = ElapsedMinute(ClockNow()) + 60;
}

}  // namespace

void KitTest::StartRemoteCaller(float graphicsMode) {
  CommonStart();
  door.graphicsMode = graphicsMode;
  door.connectSpeed = 38400;
  door.commPort = 1;
  door.portName = "COM1:";
  OpenCommPort("", "");
  // Drains what opening the port sent, so a test's first TakeRemoteOutput returns only what the
  // test caused.
  TakeRemoteOutput();
}

void KitTest::StartRemoteCallerOnPlatformLine(float graphicsMode) {
  // No fake line is made here, so ServiceLine does nothing and TakeRemoteOutput returns an empty
  // string.
  CommonStart(false);
  door.graphicsMode = graphicsMode;
  door.connectSpeed = 38400;
  door.commPort = 1;
  door.portName = "COM1:";
  OpenCommPort("", "");
}

void KitTest::StartLocalCaller(float graphicsMode) {
  CommonStart();
  door.graphicsMode = graphicsMode;
  // No port is opened for the local caller.
  door.connectSpeed = 1;
}

void KitTest::AttachFakeLine() {
  ResetDriverForTests();
  line.reset();
  line = std::make_unique<FakeUart>();
  ResetWindows();
  ForgetCarriageReturn();
}

FakeUart& KitTest::Line() { return *line; }

std::string KitTest::TakeRemoteOutput() {
  if (!line) return "";
  int sent = 0, queued = 1, error = 0;
  // queued starts at 1 so the loop runs at least once. It services the line until the driver
  // reports nothing queued, reports an error, or 100000 rounds pass.
  for (int i = 0; i < 100000 && queued > 0; ++i) {
    ServiceLine();
    GetTransmitCounts(1, sent, queued, error);
    if (error != 0) break;
  }
  std::string out = line->At(kCom1Base).transmitted;
  line->At(kCom1Base).transmitted.clear();
  return out;
}

void KitTest::CallerTypes(const std::string& bytes) {
  line->Feed(kCom1Base, bytes);
  ServiceLine();
}

void KitTest::DropCarrier() {
  line->SetCarrier(kCom1Base, false);
  ServiceLine();
}

std::string KitTest::ScreenRow(int row) {
  std::string text;
  for (int column = 0; column < 80; ++column)
    text += static_cast<char>(fake.video.CellAt(row - 1, column) & 0xFF);
  return text;
}

int KitTest::AttributeAt(int row, int column) { return fake.video.CellAt(row - 1, column - 1) >> 8; }

std::pair<int, int> KitTest::Cursor() {
  int row = 0, column = 0, error = 0;
  GetWindowCursor(door.window, row, column, error);
  return {row, column};
}
