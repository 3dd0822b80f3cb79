// The lab tool without a renderer: simulation and statistics only.
#include "LabRender.h"

#include <cstdio>

int RenderLabFrame(const LabRenderOptions&, World&)
{
    std::fputs("quorvel-sim: this build cannot render\n", stderr);
    return 1;
}
