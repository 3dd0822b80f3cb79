// The text of a whole world, one line per object, for comparing runs between
// builds: what `quorvel-sim --dump` prints and the Python module's dump().
#pragma once

#include <string>

class World;

// The first line gives the world's age (the ticks it has run in all, those
// before it was saved included) and the populations; then a line per bug and
// a line per plant in list order, every real number with 17 significant
// digits, so that two dumps are equal exactly when the worlds are.
std::string DumpWorld(const World& world);
