/*
 * Builds BMP and TGA files as byte vectors by appending fields in file order and patching those
 * that are known late or sit at fixed offsets. Bmp24 and Bmp8 prepare stored rows and pass them to
 * Bmp, which writes headers, palette, gap and padded rows; Tga24 joins the same kind of rows and
 * passes them to Tga. The header values and the pixel data are never checked against each other,
 * so a caller can make them disagree.
 */
#include "PictureBytes.h"

namespace testsupport {

void Put16(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void Set16(Bytes& bytes, size_t at, uint32_t v)
{
    // The bytes must already exist: operator[] does not check that at + 1 lies inside the vector.
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Set32(Bytes& bytes, size_t at, uint32_t v)
{
    Set16(bytes, at, v & 0xFFFF);
    Set16(bytes, at + 2, v >> 16);
}

Bytes Palette(const std::function<uint32_t(int)>& colour)
{
    Bytes out;
    out.reserve(1024);
    for (int i = 0; i < 256; ++i) {
        // The mask clears the top byte, which lands last in the little-endian entry as its fourth
        // byte.
        Put32(out, colour(i) & 0xFFFFFF);
    }
    return out;
}

Bytes GreyPalette()
{
    // The factor copies the index into all three components: 0x80 becomes 0x808080.
    return Palette([](int i) { return static_cast<uint32_t>(i) * 0x010101u; });
}

Bytes Bmp(int32_t width, int32_t height, uint16_t bitCount, const std::vector<Bytes>& rows,
          const BmpLayout& layout)
{
    const size_t headers = 54 + (bitCount == 8 ? 1024 : 0);
    // A given offset goes into the header as it is and moves no data; the pixels still follow the
    // gap.
    const uint32_t offset =
        layout.dataOffset != 0 ? layout.dataOffset : static_cast<uint32_t>(headers + layout.gap);
    Bytes out{'B', 'M'};
    Put32(out, 0);  // the file's length, set at the end
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));
    Put16(out, 1);
    Put16(out, bitCount);
    // Thirty bytes are written so far; the other 24 header bytes become zero.
    out.resize(54, 0);
    if (bitCount == 8) {
        out.insert(out.end(), layout.palette.begin(), layout.palette.end());
        // A short palette is filled up with zeros and a long one is cut, so the pixels start where
        // the offset says.
        out.resize(headers, 0);
    }
    out.resize(out.size() + layout.gap, 0);
    for (const Bytes& row : rows) {
        out.insert(out.end(), row.begin(), row.end());
        // A row of 21 bytes gets 3 more. The outer remainder turns a padding of 4 into 0 for rows
        // that already fit.
        out.resize(out.size() + (4 - row.size() % 4) % 4, layout.padByte);
    }
    Set32(out, 2, static_cast<uint32_t>(out.size()));
    return out;
}

namespace {

// Rows of |width| x |height| 24-bit pixels, blue first, from colour(column, storedRow).
std::vector<Bytes> Rows24(int32_t width, int32_t height,
                          const std::function<uint32_t(int, int)>& colour)
{
    // A negative size only tells the direction, so the loops count with its absolute value.
    const int w = width < 0 ? -width : width;
    const int h = height < 0 ? -height : height;
    std::vector<Bytes> rows(static_cast<size_t>(h));
    for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column) {
            const uint32_t c = colour(column, row);
            rows[static_cast<size_t>(row)].push_back(static_cast<uint8_t>(c));
            rows[static_cast<size_t>(row)].push_back(static_cast<uint8_t>(c >> 8));
            rows[static_cast<size_t>(row)].push_back(static_cast<uint8_t>(c >> 16));
        }
    }
    return rows;
}

}  // namespace

Bytes Bmp24(int32_t width, int32_t height, const std::function<uint32_t(int, int)>& colour)
{
    return Bmp(width, height, 24, Rows24(width, height, colour));
}

Bytes Bmp8(int32_t width, int32_t height, uint8_t index)
{
    const int w = width < 0 ? -width : width;
    const int h = height < 0 ? -height : height;
    return Bmp(width, height, 8,
               std::vector<Bytes>(static_cast<size_t>(h), Bytes(static_cast<size_t>(w), index)));
}

Bytes Tga(uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor, const Bytes& pixels,
          uint8_t type, uint8_t idLength)
{
    Bytes out(18, 0);
    out.reserve(18 + idLength + pixels.size());
    out[0] = idLength;
    out[2] = type;
    Set16(out, 12, width);
    Set16(out, 14, height);
    out[16] = depth;
    out[17] = descriptor;
    // The image ID stands between header and pixels, so the pixels move back by idLength.
    out.resize(out.size() + idLength, 0x77);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

Bytes Tga24(uint16_t width, uint16_t height, uint8_t descriptor,
            const std::function<uint32_t(int, int)>& colour)
{
    Bytes pixels;
    for (const Bytes& row : Rows24(width, height, colour)) {
        // TGA rows follow each other without the padding that BMP rows get.
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    return Tga(width, height, 24, descriptor, pixels);
}

}  // namespace testsupport
