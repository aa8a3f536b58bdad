// The two status rows at the bottom of the local screen.
#pragma once

// The kit's name and version, as the status line and --version show it.
inline constexpr const char* kKitTitle = "Lintel 4.0B";

void DrawStatusLine();
