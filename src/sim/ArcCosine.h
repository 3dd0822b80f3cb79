// The arc cosine of the bugs' headings, computed with nothing but IEEE double
// operations and the square root, so that every build gives the same bits.
// The C libraries' own arc cosines differ in the last bit between platforms.
#pragma once

// acos(x) in [0, pi], within one unit in the last place; NaN outside [-1, 1].
double ArcCosine(double x);
