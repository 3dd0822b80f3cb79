// The picture readers on hostile bytes, decoded straight from the fuzzer's
// buffer (no file). Built twice: QUORVEL_FUZZ_EXTENSION ".bmp" sends the
// bytes to the BMP reader, ".tga" to the TGA reader, as Image::Load chooses
// by a file's extension.
//
// After the decode, GetPixel is asked for the corners, the middle and the
// positions just outside the picture, so that a header that claims more than
// the pixels hold is caught reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pictures/Image.h"

#ifndef QUORVEL_FUZZ_EXTENSION
#define QUORVEL_FUZZ_EXTENSION ".bmp"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool tga = HasExtension("picture" QUORVEL_FUZZ_EXTENSION, "TGA");
    // The same Image twice: the second load must let go of the first picture
    // (palette included) whatever state the first one left behind.
    Image image;
    for (int pass = 0; pass < 2; ++pass) {
        const bool loaded = tga ? image.DecodeTGA(data, size) : image.DecodeBMP(data, size);
        uint32_t sink = 0;
        if (image.header != nullptr) {
            const int64_t w = std::llabs(static_cast<int64_t>(image.header->width));
            const int64_t h = std::llabs(static_cast<int64_t>(image.header->height));
            const int32_t columns[] = {0, static_cast<int32_t>(w / 2), static_cast<int32_t>(w - 1),
                                       static_cast<int32_t>(w), -1};
            const int32_t rows[] = {0, static_cast<int32_t>(h / 2), static_cast<int32_t>(h - 1),
                                    static_cast<int32_t>(h), -1};
            for (int32_t column : columns) {
                for (int32_t row : rows) {
                    sink ^= image.GetPixel(column, row);
                }
            }
        }
        if (loaded && !image.HoldsPicture()) {
            std::abort();  // a successful load must leave a whole picture
        }
        if (loaded && image.header->bitCount == 8 && image.palette == nullptr) {
            std::abort();  // an 8-bit picture is drawn through its palette
        }
        if (loaded != (image.FailureReason() == nullptr)) {
            std::abort();  // a failure says why; a success leaves no reason
        }
        // Keeps the reads from being optimised away.
        volatile uint32_t keep = sink;
        (void)keep;
    }
    return 0;
}
