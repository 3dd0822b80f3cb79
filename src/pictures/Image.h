// A decoded BMP or TGA picture: its header, its pixel rows and, for 8-bit
// pictures, its palette.
//
// Pixel rows are kept in the order the file stores them, each |width| * bytes
// per pixel bytes with no padding; bytes per pixel = (bit count + 1) / 8. The
// header's width and height keep a sign that records the order (a negative
// height for top-down rows, a negative width for right-to-left rows); sizes
// are their magnitudes.
//
// Pictures are outside input: a damaged, truncated or hostile file fails to
// load (false), never reads past a buffer and never allocates more than
// bitmap::kMaxPixelBytes. An Image "holds a picture" when both header and pixels are
// set; a failed load leaves no pixels (the header may remain) and a reason
// (FailureReason) that says which check refused the bytes.
//
// The readers work on bytes in memory (DecodeBMP, DecodeTGA); LoadBMP and
// LoadTGA read the file and hand its bytes to them, so a picture decoded
// from a buffer is the very picture its file loads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/PlatformTypes.h"

class Image {
public:
    uint8_t* pixels = nullptr;            // owned
    BitmapInfoHeader* header = nullptr;   // owned
    uint8_t* palette = nullptr;           // owned; 256 x (blue, green, red, reserved)
    uint32_t alphaMask = 0;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    int32_t alphaShift = 0;
    int32_t redShift = 0;
    int32_t greenShift = 0;
    int32_t blueShift = 0;

    static constexpr size_t kPathBuffer = 256;

    Image() = default;
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // The most of a file the readers take: the largest accepted pixels with
    // room for headers, palette, row padding and a TGA's image ID.
    static constexpr uint64_t kMaxFileBytes = bitmap::kMaxPixelBytes + (uint64_t{1} << 20);

    // Loads the file named by path (double quotes dropped), choosing the reader
    // by the file name's extension: "TGA" reads a TGA, anything else a BMP.
    virtual bool Load(const char* path);
    bool LoadBMP(const char* path);
    bool LoadTGA(const char* path);
    // The same readers on the bytes of a whole file held in memory (data may
    // be null when size is 0). An uncompressed TGA whose pixels end early
    // loads with the missing pixels black; every other shortfall fails.
    bool DecodeBMP(const uint8_t* data, size_t size);
    bool DecodeTGA(const uint8_t* data, size_t size);
    // Why the last load or decode failed (one of the k... texts below), or
    // null after a success or before any load.
    const char* FailureReason() const { return failure_; }
    // One pixel as 0xAARRGGBB; 0 outside the picture, without a picture and
    // for 8-bit pictures.
    uint32_t GetPixel(int32_t column, int32_t row) const;
    // Each shift = lowest set bit of its mask (0 for an empty mask).
    void ComputeShifts();

    bool HoldsPicture() const { return header != nullptr && pixels != nullptr; }
    // Bytes of pixel memory the picture holds (0 without one).
    uint64_t PixelBytes() const;
    // Frees the picture, leaving the Image empty.
    void Release();
    // Sets the red, green and blue masks, then the shifts from all four masks.
    void SetColourMasks(uint32_t red, uint32_t green, uint32_t blue);

    static constexpr const char* kPathTooLong = "the path does not fit the path buffer";
    static constexpr const char* kCannotOpen = "the file cannot be opened";
    static constexpr const char* kNotBmp = "no BMP file header";
    static constexpr const char* kNotTrueColourTga = "not an uncompressed true-colour TGA";
    static constexpr const char* kShortHeader = "the picture header is cut short";
    static constexpr const char* kShortPalette = "the palette is cut short";
    static constexpr const char* kUnsupportedDepth = "a bit depth the readers do not take";
    static constexpr const char* kSizeRefused = "an empty size or one past the limits";
    static constexpr const char* kOutOfMemory = "no memory for the pixels";
    static constexpr const char* kShortPixels = "the pixel rows are cut short";

private:
    using Decoder = bool (Image::*)(const uint8_t* data, size_t size);
    // Reads the file at path and decodes its bytes; a file that cannot be
    // opened leaves the Image empty.
    bool LoadFile(const char* path, Decoder decode);

    const char* failure_ = nullptr;
};

// Copies source without any '"' character into destination (size bytes,
// terminator included). False, with a terminated prefix, when it does not fit.
bool StripQuotes(const char* source, char* destination, size_t size);
// True when the text after the first '.' of the path's file name (the part
// after the last '/' or '\\') equals extension, ignoring ASCII case.
bool HasExtension(const char* path, const char* extension);
