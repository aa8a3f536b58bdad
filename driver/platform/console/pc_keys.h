// Scan codes of the PC's extended keys, as the sysop's keyboard delivers
// them (character 0 followed by the code).
#pragma once

constexpr int kScanF1 = 59;
constexpr int kScanF3 = 61;
constexpr int kScanF4 = 62;
constexpr int kScanF5 = 63;
constexpr int kScanF7 = 65;
constexpr int kScanF8 = 66;
constexpr int kScanF10 = 68;
constexpr int kScanAltX = 45;
constexpr int kScanAltN = 49;
