// A door on the fakes: the local windows defined as at start-up, and a
// caller either on the fake serial line (COM1, open, carrier up) or local.
#pragma once

#include <functional>
#include <string>

#include "driver/platform/fakes/fake_uart.h"
#include "support/door_fixture.h"

class KitTest : public DoorTest {
 protected:
  KitTest();
  ~KitTest() override;

  // A remote caller at 38400 on COM1 in the given graphics mode.
  void StartRemoteCaller(float graphicsMode);
  // The same caller on COM1 of the UART the platform has (the Linux line
  // emulation in a line test), with no fake line.
  void StartRemoteCallerOnPlatformLine(float graphicsMode);
  // The sysop at the console as the caller (connectSpeed 1).
  void StartLocalCaller(float graphicsMode);

  // A fresh fake line on COM1 with the windows undefined, for a test that
  // runs the door's own start-up on it.
  void AttachFakeLine();
  // The fake 8250 of the caller's line (after StartRemoteCaller or
  // AttachFakeLine).
  FakeUart& Line();

  // Every byte the caller has received since the last call.
  std::string TakeRemoteOutput();
  // Bytes the caller types; they wait in the receive ring.
  void CallerTypes(const std::string& bytes);
  // The carrier goes down on the fake line.
  void DropCarrier();

  // Runs on every wait of the door, after the fake line was serviced.
  std::function<void()> duringWait;

  // Row 1..25 of the local screen as text (80 characters).
  std::string ScreenRow(int row);
  // The attribute of a cell of the local screen (1-based).
  int AttributeAt(int row, int column);
  // The local window's cursor (1-based).
  std::pair<int, int> Cursor();
};
