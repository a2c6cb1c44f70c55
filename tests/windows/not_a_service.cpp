// not_a_service.cpp - an image that never connects to the service control
// manager: built as not_a_service.exe it ends at once, as silent_service.exe
// it runs on for a minute without a word.
#include <windows.h>

int main() {
#ifdef VDX_SILENT
    Sleep(60000);
#endif
    return 0;
}
