// Prints a fixed line through the Windows console API, so that a run that
// did not really start a 32-bit Windows program cannot look like a pass.
#include <windows.h>

int main()
{
    static const char line[] = "canary: 32-bit Windows program ran\n";
    DWORD written = 0;
    const BOOL ok = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, nullptr);
    return ok && sizeof(void*) == 4 ? 0 : 1;
}
