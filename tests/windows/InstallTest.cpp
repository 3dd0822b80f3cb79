// Loads Install.dll the way an installation program does (by name, from the
// current directory or the search path), finds RegisterScreenSaver by name and
// by ordinal 1, and calls it twice with zeros. The result must be 0 and the
// callee must remove its own three arguments from the stack. The e2e script
// then looks at System.ini itself.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int failures = 0;

void Check(bool ok, const char* what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) {
        ++failures;
    }
}

// Calls fn(0, 0, 0) with a hand-made call so that the stack pointer can be
// compared around it: a stdcall function leaves it where it was before the
// three pushes.
int32_t CallWithZeros(FARPROC fn, uint32_t* leftOnStack)
{
    int32_t result;
    uint32_t delta;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "pushl $0\n\t"
        "pushl $0\n\t"
        "pushl $0\n\t"
        "call *%2\n\t"
        "movl %%esi, %1\n\t"
        "subl %%esp, %1\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=&r"(delta)
        : "r"(fn)
        : "ecx", "edx", "esi", "memory", "cc");
    *leftOnStack = delta;
    return result;
}

}  // namespace

int main()
{
    HMODULE library = LoadLibraryA("Install.dll");
    Check(library != nullptr, "LoadLibrary(\"Install.dll\")");
    if (library == nullptr) {
        return 1;
    }
    FARPROC byName = GetProcAddress(library, "RegisterScreenSaver");
    FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(1));
    Check(byName != nullptr, "RegisterScreenSaver exported by name");
    Check(byOrdinal != nullptr && byOrdinal == byName, "RegisterScreenSaver is ordinal 1");
    Check(GetProcAddress(library, "RegisterScreenSaver@12") == nullptr,
          "no decorated export");
    if (byName == nullptr) {
        return 1;
    }
    for (int call = 1; call <= 2; ++call) {
        uint32_t left = 0;
        const int32_t result = CallWithZeros(byName, &left);
        char what[80];
        std::snprintf(what, sizeof what, "call %d returns 0 (got %ld)", call,
                      static_cast<long>(result));
        Check(result == 0, what);
        std::snprintf(what, sizeof what, "call %d removes its arguments (%lu bytes left)", call,
                      static_cast<unsigned long>(left));
        Check(left == 0, what);
    }
    char value[MAX_PATH] = {};
    GetPrivateProfileStringA("boot", "SCRNSAVE.EXE", "", value, sizeof value, "System.ini");
    Check(std::strcmp(value, "Quorvel!.scr") == 0, "System.ini [boot] SCRNSAVE.EXE=Quorvel!.scr");
    FreeLibrary(library);
    return failures == 0 ? 0 : 1;
}
