// How many COM ports there are: the port numbers the serial driver takes
// (1..kComPorts), and those a caller's line can be named for
// (HINTORA_COM1..HINTORA_COM16).
#pragma once

constexpr int kComPorts = 16;
