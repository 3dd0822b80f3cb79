/*
 * Copies pixels of 3 or 4 bytes from a bottom-up bitmap into a larger one by a column map and a
 * row map. The whole-picture call hands its full extent to the rectangle version, which does all
 * the copying and remembers the last row made so that repeats cost one copy. The search through a
 * map works the other way, from a range of source positions back to target positions.
 */
#include "platform/stretch/PlainStretch.h"

#include <algorithm>
#include <cstring>

void EnlargePlainly(const uint8_t* source, int sourcePitch, int sourceHeight, int bytesPerPixel,
                    const std::vector<int>& columnOffsets, const std::vector<int>& rows,
                    uint8_t* target, int targetPitch)
{
    EnlargePlainlyArea(source, sourcePitch, sourceHeight, bytesPerPixel, columnOffsets, rows, 0, 0,
                       static_cast<int>(columnOffsets.size()), static_cast<int>(rows.size()), target,
                       targetPitch);
}

void EnlargePlainlyArea(const uint8_t* source, int sourcePitch, int sourceHeight, int bytesPerPixel,
                        const std::vector<int>& columnOffsets, const std::vector<int>& rows,
                        int left, int top, int right, int bottom, uint8_t* target, int targetPitch)
{
    const size_t height = rows.size();
    if (left < 0 || top < 0 || right > static_cast<int>(columnOffsets.size()) ||
        bottom > static_cast<int>(height) || right <= left || bottom <= top) {
        // Also taken for empty maps, where right or bottom is 0. The target stays untouched.
        return;
    }
    const size_t lineBytes = static_cast<size_t>(right - left) * static_cast<size_t>(bytesPerPixel);
    const size_t start = static_cast<size_t>(left) * static_cast<size_t>(bytesPerPixel);
    int previousRow = -1;
    const uint8_t* previousLine = nullptr;
    for (size_t row = static_cast<size_t>(top); row < static_cast<size_t>(bottom); ++row) {
        // Rows count from the top but are stored bottom-up: with height 4, row 0 starts 3 pitches
        // into the target.
        uint8_t* line = target + (height - 1 - row) * static_cast<size_t>(targetPitch) + start;
        const int sourceRow = rows[row];
        // An enlargement shows most source rows more than once: the row
        // already made is copied whole.
        if (sourceRow == previousRow) {
            std::memcpy(line, previousLine, lineBytes);
            continue;
        }
        const uint8_t* in =
            source + static_cast<size_t>(sourceHeight - 1 - sourceRow) * static_cast<size_t>(sourcePitch);
        if (bytesPerPixel == 4) {
            for (int column = left; column < right; ++column) {
                std::memcpy(line + 4 * (column - left), in + columnOffsets[column], 4);
            }
        } else {
            uint8_t* out = line;
            for (int column = left; column < right; ++column, out += 3) {
                const uint8_t* pixel = in + columnOffsets[column];
                out[0] = pixel[0];
                out[1] = pixel[1];
                out[2] = pixel[2];
            }
        }
        previousRow = sourceRow;
        previousLine = line;
    }
}

// Scans the whole map, since it need not rise, and returns the span from first to last match.
// Positions between may show other pixels: for {2, 0, 2} and [2, 3) the span is [0, 3), position 1
// included.
void PositionsShowing(const std::vector<int>& map, int a, int b, int* begin, int* end)
{
    int first = static_cast<int>(map.size());
    int last = -1;
    for (int i = 0; i < static_cast<int>(map.size()); ++i) {
        if (map[static_cast<size_t>(i)] >= a && map[static_cast<size_t>(i)] < b) {
            first = std::min(first, i);
            last = i;
        }
    }
    *begin = last < 0 ? 0 : first;
    *end = last < 0 ? 0 : last + 1;
}
