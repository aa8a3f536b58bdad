// Placeholder until the serial driver lands: no port can be opened.
#include "driver/uart_driver.h"

#include "driver/channel.h"

void OpenPort(int, int, int, int, int, int& error) { error = kErrNoUart; }
void ClosePort(int, int& error) { error = kErrNotOpen; }
void SetPortAddress(int, int, int, int& error) { error = 0; }
void SendString(int, const std::string&, int& error) { error = kErrNotOpen; }
std::string ReceiveString(int, int, int& error) {
  error = 0;
  return "";
}
void GetReceiveCount(int, int& count, int& error) {
  count = 0;
  error = kErrNotOpen;
}
void GetTransmitCounts(int, int& sent, int& queued, int& error) {
  sent = queued = 0;
  error = kErrNotOpen;
}
void GetModemStatusBits(int, int& dcd, int& ri, int& dsr, int& cts, int& deltaDcd, int& trailingRi,
                        int& deltaDsr, int& deltaCts, int& error) {
  dcd = ri = dsr = cts = deltaDcd = trailingRi = deltaDsr = deltaCts = 0;
  error = kErrNotOpen;
}
void EnableCtsFlow(int, int& error) { error = 0; }
void DisableCtsFlow(int, int& error) { error = 0; }
void SuspendPort(int, int& error) { error = kErrNotOpen; }
void ResumePort(int, int& error) { error = kErrNotOpen; }
void UsePs2PortTable() {}
void ShutdownDriver() {}
