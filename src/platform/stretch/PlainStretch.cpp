#include "platform/stretch/PlainStretch.h"

#include <cstring>

void EnlargePlainly(const uint8_t* source, int sourcePitch, int sourceHeight, int bytesPerPixel,
                    const std::vector<int>& columnOffsets, const std::vector<int>& rows,
                    uint8_t* target, int targetPitch)
{
    const size_t width = columnOffsets.size();
    const size_t height = rows.size();
    const size_t lineBytes = width * static_cast<size_t>(bytesPerPixel);
    int previousRow = -1;
    const uint8_t* previousLine = nullptr;
    for (size_t row = 0; row < height; ++row) {
        uint8_t* line = target + (height - 1 - row) * static_cast<size_t>(targetPitch);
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
            for (size_t column = 0; column < width; ++column) {
                std::memcpy(line + 4 * column, in + columnOffsets[column], 4);
            }
        } else {
            uint8_t* out = line;
            for (size_t column = 0; column < width; ++column, out += 3) {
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
