// The two status rows at the bottom of the local screen.
#pragma once

void DrawStatusLine();
