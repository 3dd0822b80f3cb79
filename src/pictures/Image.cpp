#include "pictures/Image.h"

#include "files/FileAccess.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
           (uint32_t{p[3]} << 24);
}

uint16_t ReadLE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

using bitmap::Magnitude;

// A picture of these sizes fits the limits: no side above bitmap::kMaxSide,
// no more than bitmap::kMaxPixelBytes of pixels, nothing empty.
bool SizeAccepted(int64_t columns, int64_t rows, int bytesPerPixel)
{
    return columns > 0 && rows > 0 && columns <= bitmap::kMaxSide && rows <= bitmap::kMaxSide &&
           static_cast<uint64_t>(columns * rows * bytesPerPixel) <= bitmap::kMaxPixelBytes;
}

char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

Image::~Image()
{
    Release();
}

void Image::Release()
{
    delete[] pixels;
    delete header;
    delete[] palette;
    pixels = nullptr;
    header = nullptr;
    palette = nullptr;
}

void Image::SetColourMasks(uint32_t red, uint32_t green, uint32_t blue)
{
    redMask = red;
    greenMask = green;
    blueMask = blue;
    ComputeShifts();
}

uint64_t Image::PixelBytes() const
{
    if (!HoldsPicture()) {
        return 0;
    }
    const uint64_t columns = static_cast<uint64_t>(std::llabs(int64_t{header->width}));
    const uint64_t rows = static_cast<uint64_t>(std::llabs(int64_t{header->height}));
    return columns * rows * static_cast<uint64_t>((header->bitCount + 1) / 8);
}

bool StripQuotes(const char* source, char* destination, size_t size)
{
    if (size == 0) {
        return false;
    }
    size_t n = 0;
    for (; *source != '\0'; ++source) {
        if (*source == '"') {
            continue;
        }
        if (n + 1 >= size) {
            destination[n] = '\0';
            return false;
        }
        destination[n++] = *source;
    }
    destination[n] = '\0';
    return true;
}

bool HasExtension(const char* path, const char* extension)
{
    // Only the file's own name: a '.' in a folder name (~/.local/share,
    // C:\my.themes) says nothing about the file.
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) {
        return false;
    }
    const char* a = dot + 1;
    const char* b = extension;
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (AsciiUpper(*a) != AsciiUpper(*b)) {
            return false;
        }
    }
    return *a == '\0' && *b == '\0';
}

bool Image::Load(const char* path)
{
    char buffer[kPathBuffer];
    if (path == nullptr || !StripQuotes(path, buffer, sizeof buffer)) {
        Release();  // a failed load keeps nothing of the previous picture
        failure_ = kPathTooLong;
        return false;
    }
    if (HasExtension(buffer, "BMP")) {
        return LoadBMP(buffer);
    }
    if (HasExtension(buffer, "TGA")) {
        return LoadTGA(buffer);
    }
    return LoadBMP(buffer);
}

namespace {

// Reads a byte buffer front to back as a file stream would: a read that runs
// past the end delivers what there is and fails; a position past the end
// (an offset the header states) leaves nothing to read.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(data != nullptr ? size : 0) {}

    // Copies up to `count` bytes into out; true when all of them were there.
    bool ReadExactly(void* out, size_t count) { return ReadAtMost(out, count) == count; }
    size_t ReadAtMost(void* out, size_t count)
    {
        const size_t available = at_ < size_ ? size_ - at_ : 0;
        const size_t n = count < available ? count : available;
        if (n > 0) {
            std::memcpy(out, data_ + at_, n);
        }
        at_ += n;
        return n;
    }
    void SeekTo(uint64_t offset) { at_ = offset < size_ ? static_cast<size_t>(offset) : size_; }
    void Skip(size_t count) { SeekTo(uint64_t{at_} + count); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The bytes of the file at path, read whole; false when it cannot be opened.
// A file longer than any picture the readers accept is read as far as
// kMaxFileBytes only: the readers never look further than that.
bool ReadPictureFile(const char* path, std::vector<uint8_t>& bytes)
{
    // Only a regular file: a FIFO or a device would make the read wait.
    std::FILE* file = path != nullptr ? OpenForReading(path) : nullptr;
    if (file == nullptr) {
        return false;
    }
    uint8_t chunk[64 * 1024];
    while (bytes.size() < Image::kMaxFileBytes) {
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(sizeof chunk, Image::kMaxFileBytes - bytes.size()));
        const size_t got = std::fread(chunk, 1, want, file);
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < want) {
            break;  // the end, or a failed read: a cut picture fails to decode
        }
    }
    std::fclose(file);
    return true;
}

}  // namespace

bool Image::LoadFile(const char* path, Decoder decode)
{
    std::vector<uint8_t> bytes;
    if (!ReadPictureFile(path, bytes)) {
        Release();
        failure_ = kCannotOpen;
        return false;
    }
    return (this->*decode)(bytes.data(), bytes.size());
}

bool Image::LoadBMP(const char* path)
{
    return LoadFile(path, &Image::DecodeBMP);
}

bool Image::LoadTGA(const char* path)
{
    return LoadFile(path, &Image::DecodeTGA);
}

bool Image::DecodeBMP(const uint8_t* data, size_t size)
{
    Release();
    failure_ = nullptr;
    // A failed load keeps the header it read but no pixels or palette, so the
    // picture is plainly absent rather than half there.
    auto fail = [this](const char* reason) {
        delete[] pixels;
        delete[] palette;
        pixels = nullptr;
        palette = nullptr;
        failure_ = reason;
        return false;
    };

    ByteReader in(data, size);
    uint8_t fileHeader[14];
    if (!in.ReadExactly(fileHeader, sizeof fileHeader) || ReadLE16(fileHeader) != 0x4D42) {
        failure_ = kNotBmp;
        return false;
    }
    const uint32_t dataOffset = ReadLE32(fileHeader + 10);

    header = new BitmapInfoHeader{};
    if (!in.ReadExactly(header, sizeof *header)) {
        return fail(kShortHeader);
    }
    if (header->bitCount == 8) {
        palette = new uint8_t[1024];
        if (!in.ReadExactly(palette, 1024)) {
            return fail(kShortPalette);
        }
    }
    // The pixels start where the file header says, also before the end of the
    // 1024 palette bytes: an 8-bit file that stores fewer colours has its
    // pixels right after them, and the palette read above took some of those.
    in.SeekTo(dataOffset);

    switch (header->bitCount) {
    case 8:
        alphaMask = redMask = greenMask = blueMask = 0;
        alphaShift = redShift = greenShift = blueShift = 0;
        break;
    case 15:
    case 16:
        alphaMask = 0;
        SetColourMasks(0x7C00, 0x03E0, 0x001F);
        break;
    case 32:
        alphaMask = 0;
        SetColourMasks(0xFF0000, 0x00FF00, 0x0000FF);
        break;
    default:
        break;
    }

    // 8, 16, 24 and 32 bits are read; a 15-bit BMP (masks set above) is not.
    const uint16_t bits = header->bitCount;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return fail(kUnsupportedDepth);
    }
    const int bytesPerPixel = bits / 8;
    // A BMP row runs left to right; a negative height (top-down rows) is kept
    // as it stands, like a TGA's origin.
    const int64_t columns = header->width;
    const int64_t rows = Magnitude(header->height);
    if (!SizeAccepted(columns, rows, bytesPerPixel)) {
        return fail(kSizeRefused);
    }
    const size_t rowLength = static_cast<size_t>(columns) * bytesPerPixel;
    const size_t padding = (4 - rowLength % 4) % 4;
    pixels = new (std::nothrow) uint8_t[rowLength * static_cast<size_t>(rows)]();
    if (pixels == nullptr) {
        return fail(kOutOfMemory);
    }
    bool complete = true;
    uint8_t pad[3];
    for (int64_t row = 0; row < rows && complete; ++row) {
        complete = in.ReadExactly(pixels + static_cast<size_t>(row) * rowLength, rowLength) &&
                   in.ReadExactly(pad, padding);
    }
    if (!complete) {
        return fail(kShortPixels);
    }
    return true;
}

bool Image::DecodeTGA(const uint8_t* data, size_t size)
{
    Release();
    failure_ = nullptr;
    ByteReader in(data, size);
    uint8_t tga[18];
    if (!in.ReadExactly(tga, sizeof tga)) {
        failure_ = kShortHeader;
        return false;
    }
    if (tga[2] != 2) {
        failure_ = kNotTrueColourTga;
        return false;
    }
    const uint8_t idLength = tga[0];
    const int32_t tgaWidth = ReadLE16(tga + 12);
    const int32_t tgaHeight = ReadLE16(tga + 14);
    const uint8_t depth = tga[16];
    const uint8_t descriptor = tga[17];

    header = new BitmapInfoHeader{};
    header->size = 40;
    header->width = tgaWidth;
    header->height = tgaHeight;
    header->planes = 1;
    header->bitCount = depth;

    in.Skip(idLength);
    if (descriptor & 0x10) {
        header->width = -header->width;
    }
    if (descriptor & 0x20) {
        header->height = -header->height;
    }

    int bytesPerPixel = 0;
    switch (depth) {
    case 15:
    case 16:
        bytesPerPixel = 2;
        SetColourMasks(0x7C00, 0x03E0, 0x001F);  // the alpha mask is left as it is
        break;
    case 24:
        bytesPerPixel = 3;
        break;
    case 32:
        bytesPerPixel = 4;
        alphaMask = 0;
        SetColourMasks(0xFF0000, 0x00FF00, 0x0000FF);
        break;
    default:
        failure_ = kUnsupportedDepth;
        return false;
    }
    if (!SizeAccepted(tgaWidth, tgaHeight, bytesPerPixel)) {
        failure_ = kSizeRefused;
        return false;
    }
    const size_t pixelBytes = static_cast<size_t>(tgaWidth) * static_cast<size_t>(tgaHeight) *
                              static_cast<size_t>(bytesPerPixel);
    // Zeroed, so that a short file loads with black where its pixels end.
    pixels = new (std::nothrow) uint8_t[pixelBytes]();
    if (pixels == nullptr) {
        failure_ = kOutOfMemory;
        return false;
    }
    in.ReadAtMost(pixels, pixelBytes);
    return true;
}

void Image::ComputeShifts()
{
    auto lowestBit = [](uint32_t mask) {
        for (int32_t i = 0; i < 32; ++i) {
            if (mask & (uint32_t{1} << i)) {
                return i;
            }
        }
        return 0;
    };
    redShift = lowestBit(redMask);
    greenShift = lowestBit(greenMask);
    blueShift = lowestBit(blueMask);
    alphaShift = lowestBit(alphaMask);
}

uint32_t Image::GetPixel(int32_t column, int32_t row) const
{
    if (header == nullptr || pixels == nullptr) {
        return 0;
    }
    const int64_t columns = Magnitude(header->width);
    const int64_t rows = Magnitude(header->height);
    if (column < 0 || row < 0 || column >= columns || row >= rows) {
        return 0;
    }
    const size_t i = static_cast<size_t>(row) * static_cast<size_t>(columns) +
                     static_cast<size_t>(column);
    switch (header->bitCount) {
    case 32: {
        const uint32_t v = ReadLE32(pixels + 4 * i);
        const uint32_t alpha = ((v & alphaMask) >> alphaShift) & 0xFF;
        const uint32_t red = ((v & redMask) >> redShift) & 0xFF;
        const uint32_t green = ((v & greenMask) >> greenShift) & 0xFF;
        const uint32_t blue = ((v & blueMask) >> blueShift) & 0xFF;
        return (alpha << 24) | (red << 16) | (green << 8) | blue;
    }
    case 24: {
        const uint8_t* q = pixels + 3 * i;
        return (uint32_t{q[2]} << 16) | (uint32_t{q[1]} << 8) | q[0];
    }
    case 15:  // a 15-bit TGA is stored and masked exactly as 16 bits
    case 16: {
        const uint32_t v = ReadLE16(pixels + 2 * i);
        const uint32_t red = (v & redMask) >> redShift;
        const uint32_t green = (v & greenMask) >> greenShift;
        const uint32_t blue = (v & blueMask) >> blueShift;
        return (red << 16) | (green << 8) | blue;
    }
    default:
        return 0;
    }
}
