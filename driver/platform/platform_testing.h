// For tests only: the program's end list (platform.h) emptied, so that
// each test's fakes start with a program that has registered nothing and
// has not ended yet.
#pragma once

void ForgetProgramEndRoutinesForTests();
