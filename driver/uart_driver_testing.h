// Test access to the serial driver's global state. Only tests include it.
#pragma once

// Puts the driver back to its state before library initialisation: hooks
// and UARTs restored (as at program end), tables, channels and flags reset.
void ResetDriverForTests();

// The channel (1 or 2) a COM port is bound to, 0 when unbound.
int BoundChannel(int port);
bool DriverInstalled();
int DriverChildDepth();
