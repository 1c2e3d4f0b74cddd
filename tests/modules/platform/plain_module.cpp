// A module with no resource table.
#include <krs/export.h>

extern "C" KRS_MODULE_EXPORT int krsTestPlainAnswer() { return 42; }
