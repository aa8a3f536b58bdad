// The interrupt-driven serial driver for 8250/16450/16550 UARTs: the COM
// port table, binding ports to the two channels, the rings, CTS flow, the
// timer-tick watchdog and the clean-up at program end. Every operation takes
// the COM port number (1..16) first and reports 0 or a negative code in its
// last argument.
#pragma once

#include <cstdint>
#include <string>

constexpr int kErrBadPort = -1;
constexpr int kErrBadSpeed = -2;
constexpr int kErrBadParity = -3;
constexpr int kErrBadStopBits = -4;
constexpr int kErrBadDataBits = -5;
constexpr int kErrNotOpen = -7;
constexpr int kErrNoRoom = -8;
constexpr int kErrNoUart = -9;
constexpr int kErrBadIrq = -14;
constexpr int kErrNoChannel = -26;

void OpenPort(int port, int speedCode, int parity, int stopBits, int dataBits, int& error);
void ClosePort(int port, int& error);
void SetPortAddress(int port, int baseAddress, int irq, int& error);
void SendString(int port, const std::string& text, int& error);
std::string ReceiveString(int port, int maxCount, int& error);
void GetReceiveCount(int port, int& count, int& error);
void GetTransmitCounts(int port, int& sent, int& queued, int& error);
void GetModemStatusBits(int port, int& dcd, int& ri, int& dsr, int& cts, int& deltaDcd,
                        int& trailingRi, int& deltaDsr, int& deltaCts, int& error);
void EnableCtsFlow(int port, int& error);
void DisableCtsFlow(int port, int& error);
void SuspendPort(int port, int& error);
void ResumePort(int port, int& error);
void UsePs2PortTable();

// Puts every UART, interrupt mask and vector back; runs once at program end.
void ShutdownDriver();

// The port table entry the next OpenPort of this port will use.
void GetPortAddress(int port, int& baseAddress, int& irq, int& error);

// Moves bytes between the UART and the rings of channel 1 or 2 until the
// UART reports nothing pending (run by the IRQ entry, the tick and sends).
void ServiceChannel(int channel);
// The timer-tick work: restarts a held or stalled transmitter and keeps the
// modem status fresh on every bound channel.
void TimerTick();
