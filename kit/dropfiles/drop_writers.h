// Writing the drop file back for the BBS at the end of the call, in the
// layout its reader read.
#pragma once

void WritePcboard12();
void WritePcboard14();
void WriteDoorSys();
void WriteCallinfo();
void WriteDorinfo();
