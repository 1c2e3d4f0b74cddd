// krs: the host tool. It starts the library as any host does, runs audio
// through it and shows what the library holds.

#include "command_line.h"

int main(int argc, char** argv) { return krs::tool::runKrs(argc, argv); }
