// Placeholder bodies until the chat and shell land.
#include "kit/terminal/chat.h"

void WrapChatLine() {}
void CreditElapsedMinutes(double) {}
void SaveScreen() {}
void RestoreScreen() {}
void ShellToDos() {}
