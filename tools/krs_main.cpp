// The program's entry on Linux: the arguments are already UTF-8.
#include "command_line.h"

int main(int argc, char** argv) { return krs::tool::runKrs(argc, argv); }
