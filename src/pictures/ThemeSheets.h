// How many sprite sheets of each kind a theme has. Shared by the theme reader,
// which loads them, and the drawing, which picks one per sprite.
#pragma once

// The sheets of each kind a theme names (BugFile0, BugFile15, ... BugFile345
// and the same for PlantFile): one per 15 degrees of a bug's heading, one per
// step of a plant's colour.
inline constexpr int kThemeSheetCount = 24;
