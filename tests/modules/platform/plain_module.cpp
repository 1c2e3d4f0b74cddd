// A module with no resource table.
extern "C" __attribute__((visibility("default"))) int krsTestPlainAnswer() { return 42; }
