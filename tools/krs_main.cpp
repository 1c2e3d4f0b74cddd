// The program's entry on Linux: the arguments are already UTF-8.
int runKrs(int argc, char** argv);

int main(int argc, char** argv) { return runKrs(argc, argv); }
