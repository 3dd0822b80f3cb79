// BMP and TGA files built in memory, byte for byte as the tests and fuzz
// targets need them: well-formed pictures of a given size and content, and
// the pieces (little-endian fields, raw rows, offsets, gaps, image IDs) to
// build damaged ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Little-endian fields: appended to the end, or written over bytes at `at`.
void Put16(Bytes& out, uint32_t v);
void Put32(Bytes& out, uint32_t v);
void Set16(Bytes& bytes, size_t at, uint32_t v);
void Set32(Bytes& bytes, size_t at, uint32_t v);

// 256 palette entries (blue, green, red, 0) from colour(index) = 0x00RRGGBB.
Bytes Palette(const std::function<uint32_t(int)>& colour);
// Entry i is (i, i, i).
Bytes GreyPalette();

struct BmpLayout {
    uint32_t dataOffset = 0;  // 0: right after the headers, palette and gap
    size_t gap = 0;           // zero bytes between the headers and the pixels
    uint8_t padByte = 0;      // fills each row up to a multiple of 4 bytes
    Bytes palette = GreyPalette();  // written for 8 bits only (1024 bytes)
};

// A BMP file: the 14-byte file header (its size field the file's length),
// the 40-byte header (size 40, width, height, 1 plane, bitCount, the rest 0),
// for 8 bits the palette, then `rows` as given, each padded to 4 bytes. The
// rows are the stored rows, first in the file first; the header may claim
// any size, whatever the rows hold.
Bytes Bmp(int32_t width, int32_t height, uint16_t bitCount, const std::vector<Bytes>& rows,
          const BmpLayout& layout = {});
// A 24-bit BMP; colour(column, storedRow) gives 0x00RRGGBB for the pixel
// stored at that place (stored row 0 comes first in the file: the bottom row
// for a positive height, the top row for a negative one). Negative sizes
// give |width| x |height| pixels.
Bytes Bmp24(int32_t width, int32_t height, const std::function<uint32_t(int, int)>& colour);
// An 8-bit BMP with a grey palette whose |width| x |height| pixels are all
// `index`.
Bytes Bmp8(int32_t width, int32_t height, uint8_t index);

// An uncompressed TGA: the 18-byte header (image type `type`, idLength bytes
// of image ID filled with 0x77), then `pixels` exactly as given.
Bytes Tga(uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor, const Bytes& pixels,
          uint8_t type = 2, uint8_t idLength = 0);
// A 24-bit TGA; `descriptor` bits 4 and 5 give the origin; colour(column,
// storedRow) as for Bmp24, in the file's own order.
Bytes Tga24(uint16_t width, uint16_t height, uint8_t descriptor,
            const std::function<uint32_t(int, int)>& colour);

}  // namespace testsupport
