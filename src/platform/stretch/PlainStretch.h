// Plain enlargement of a bitmap, every pixel copied from one source pixel as
// two maps say. The Windows layer fills the maps from the system's own
// stretch, so that the result is the very picture that stretch would give.
#pragma once

#include <cstdint>
#include <vector>

// Fills a bitmap of columnOffsets.size() x rows.size() pixels at `target`
// from the one at `source`, sourceHeight rows high. Both store their rows
// bottom-up, `bytesPerPixel` (3 or 4) bytes a pixel, with the given row
// pitches. columnOffsets[i] is the byte offset, within a source row, of the
// pixel that target column i shows; rows[j] is the source row, counted from
// the top, that target row j (from the top) shows. Every offset must lie
// within the source's row and every row below sourceHeight. Padding bytes at
// the ends of the target's rows are left as they are.
void EnlargePlainly(const uint8_t* source, int sourcePitch, int sourceHeight, int bytesPerPixel,
                    const std::vector<int>& columnOffsets, const std::vector<int>& rows,
                    uint8_t* target, int targetPitch);
// The same for the target's columns [left, right) of its rows [top, bottom)
// (counted from the top) only; every other target byte is left as it is.
void EnlargePlainlyArea(const uint8_t* source, int sourcePitch, int sourceHeight, int bytesPerPixel,
                        const std::vector<int>& columnOffsets, const std::vector<int>& rows,
                        int left, int top, int right, int bottom, uint8_t* target, int targetPitch);
// The positions [begin, end) of a map (columnOffsets divided by the pixel
// size, or rows) that show any source position in [a, b); begin == end when
// none does. Maps need not rise.
void PositionsShowing(const std::vector<int>& map, int a, int b, int* begin, int* end);
