#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>

namespace {
Platform* current = nullptr;
}

Platform& GetPlatform()
{
    if (current == nullptr) {
        std::fputs("quorvel: no platform layer installed\n", stderr);
        std::abort();
    }
    return *current;
}

void SetPlatform(Platform* platform)
{
    current = platform;
}
