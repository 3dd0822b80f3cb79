/*
 * Builds small BMP and TGA files in memory, some well formed and some cut short or with absurd
 * headers, and checks what Image makes of them: pixels, header, palette, masks and the reason for
 * a refusal. Cases about decoding pass the bytes straight to the decoders, while those about
 * paths, extensions and opening go through files in a temporary folder, and one test ties the two
 * together by comparing both results. Many tests reuse one Image for several pictures, so they
 * also show that a new decode replaces what the previous one left.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PictureBytes.h"
#include "pictures/Image.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

using testsupport::Set16;
using testsupport::Set32;

// The BMP files of these tests: palette entry i is (blue i, green 255 - i,
// red i / 2), rows padded with 0xEE; dataOffset 0 = the usual one.
Bytes MakeBmp(int32_t width, int32_t height, uint16_t bitCount, const std::vector<Bytes>& rows,
              uint32_t dataOffset = 0, size_t gap = 0)
{
    testsupport::BmpLayout layout;
    layout.dataOffset = dataOffset;
    layout.gap = gap;
    layout.padByte = 0xEE;
    // Packed as 0x00RRGGBB. Entry 2 is blue 2, green 253, red 1, so 0x0001FD02, stored blue first.
    layout.palette = testsupport::Palette([](int i) {
        return static_cast<uint32_t>((i / 2) << 16 | (255 - i) << 8 | i);
    });
    return testsupport::Bmp(width, height, bitCount, rows, layout);
}

// Type 2 is uncompressed true colour, the one type the decoder accepts; other values are passed to
// provoke a refusal.
Bytes MakeTga(uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor,
              const Bytes& pixels, uint8_t type = 2, uint8_t idLength = 0)
{
    return testsupport::Tga(width, height, depth, descriptor, pixels, type, idLength);
}

bool DecodeBmp(Image& image, const Bytes& bytes)
{
    return image.DecodeBMP(bytes.data(), bytes.size());
}

bool DecodeTga(Image& image, const Bytes& bytes)
{
    return image.DecodeTGA(bytes.data(), bytes.size());
}

// Gives each test a folder of its own for the files it loads, removed with its contents
// afterwards.
class ImageTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("quorvel-image-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode, or Windows would expand bytes that look like line ends. The stream closes on
    // return, so the file is complete by the time a test loads the returned path.
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        const fs::path path = dir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
};

TEST(ImageNames, HasExtensionLooksAtTheFileNameOnly)
{
    struct Case {
        const char* path;
        const char* extension;
        bool expected;
    };
    // The match ignores the case of the path and must cover the whole rest of the name: "tar.tga"
    // is not "TGA". Both kinds of slash end a folder name. In the last case a search over the full
    // path would find "d/plain" after the first dot and wrongly match.
    const Case cases[] = {
        {"sheet.bmp", "BMP", true},
        {"SHEET.BMP", "BMP", true},
        {"sheet.Bmp", "BMP", true},
        {"sheet.tga", "TGA", true},
        {"sheet.tga", "BMP", false},
        {"sheet", "BMP", false},
        {"sheet.", "BMP", false},
        {"sheet.bmpx", "BMP", false},
        {"sheet.tar.tga", "TGA", false},  // the first '.' of the name counts
        {"C:\\my.themes\\sheet.tga", "TGA", true},
        {"/home/someone/.local/share/quorvel/bug0.tga", "TGA", true},
        {"/home/someone/.local/share/quorvel/bug0", "TGA", false},
        {"themes.d/plain", "D/PLAIN", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasExtension(c.path, c.extension), c.expected) << c.path << " " << c.extension;
    }
}

TEST(ImageNames, StripQuotesDropsEveryQuoteAndRefusesWhatDoesNotFit)
{
    char buffer[16];
    EXPECT_TRUE(StripQuotes("\"a b\".b\"mp\"", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "a b.bmp");
    EXPECT_TRUE(StripQuotes("\"\"\"", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");

    const std::string fits(15, 'x');
    // Quotes take up no room: 17 characters go in, 15 remain, and with the terminator they fill
    // the 16 bytes exactly.
    EXPECT_TRUE(StripQuotes(("\"" + fits + "\"").c_str(), buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), fits);
    // One character too many is a failure, yet the buffer still holds a terminated, shortened
    // string; callers have to look at the result, not at the buffer.
    EXPECT_FALSE(StripQuotes(std::string(16, 'x').c_str(), buffer, sizeof buffer));
    EXPECT_EQ(std::strlen(buffer), 15u);  // terminated inside the buffer
}

TEST_F(ImageTest, LoadChoosesTheReaderByExtension)
{
    const Bytes bmp = MakeBmp(1, 1, 24, {{0x10, 0x20, 0x30}});
    const Bytes tga = MakeTga(1, 1, 24, 0, {0x01, 0x02, 0x03});
    Image image;
    // Anything that is not named as a TGA goes to the BMP reader, including names with no
    // extension or an unrelated one.
    for (const char* name : {"sheet.bmp", "SHEET.BMP", "sheet", "sheet.png"}) {
        const std::string path = Write(name, bmp);
        EXPECT_TRUE(image.Load(path.c_str())) << name;
        // The file stores blue, green, red, so 10 20 30 reads back as 0x00302010.
        EXPECT_EQ(image.GetPixel(0, 0), 0x00302010u) << name;
    }
    // A path wrapped in quotes has to load like the bare one.
    std::string quoted(1, '"');
    quoted.append(Write("q.bmp", bmp));
    quoted.push_back('"');
    EXPECT_TRUE(image.Load(quoted.c_str()));

    EXPECT_TRUE(image.Load(Write("sheet.tga", tga).c_str()));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00030201u);
    EXPECT_FALSE(image.Load(Write("tga.png", tga).c_str()));  // read as a BMP

    // A TGA below a folder whose name has a '.' is still a TGA.
    fs::create_directories(dir / ".local" / "share");
    EXPECT_TRUE(image.Load(Write(".local/share/sheet.tga", tga).c_str()));
}

TEST_F(ImageTest, PathsLongerThanTheBufferFailAndReleaseThePicture)
{
    Image image;
    ASSERT_TRUE(image.Load(Write("a.bmp", MakeBmp(1, 1, 24, {{1, 2, 3}})).c_str()));
    // The name alone has 300 characters, so the path is too long whatever the temporary folder is.
    const std::string tooLong = (dir / std::string(300, 'n')).string() + ".bmp";
    EXPECT_FALSE(image.Load(tooLong.c_str()));
    // The picture loaded before is gone as well: after a failed load the image is empty, not
    // unchanged.
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.header, nullptr);
    EXPECT_STREQ(image.FailureReason(), Image::kPathTooLong);
}

TEST_F(ImageTest, MissingFileFailsAndIsNotCreated)
{
    Image image;
    const fs::path missing = dir / "missing.bmp";
    EXPECT_FALSE(image.Load(missing.string().c_str()));
    // Opening for reading must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_STREQ(image.FailureReason(), Image::kCannotOpen);
}

// The file readers hand the file's bytes to the decoders: the same picture,
// field for field and byte for byte, or the same failure.
TEST_F(ImageTest, AFileLoadsAsItsBytesDecode)
{
    Bytes small = MakeBmp(3, 2, 8, {{1, 2, 3}, {4, 5, 6}});
    // Three 8-bit pixels take one byte of padding, so the byte dropped here holds no pixel.
    small.resize(small.size() - 1);  // the last row's padding cut short
    // Between them the cases cover a gap before the pixels, a top-down height, a file without its
    // final padding, a TGA with 5 of its 24 pixel bytes, and one that both routes must refuse.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"gap.bmp", MakeBmp(3, -2, 8, {{1, 2, 3}, {4, 5, 6}}, 0, 7)},
        {"16.bmp", MakeBmp(2, 1, 16, {{0xFF, 0x7F, 0x1F, 0x00}})},
        {"cut.bmp", small},
        {"short.tga", MakeTga(3, 2, 32, 0x20, {1, 2, 3, 4, 5}, 2, 3)},
        {"rle.tga", MakeTga(1, 1, 24, 0, {1, 2, 3}, 10)},
    };
    for (const auto& c : cases) {
        Image fromFile;
        Image fromMemory;
        const bool loaded = fromFile.Load(Write(c.name, c.bytes).c_str());
        const bool decoded = HasExtension(c.name, "TGA") ? DecodeTga(fromMemory, c.bytes)
                                                         : DecodeBmp(fromMemory, c.bytes);
        ASSERT_EQ(loaded, decoded) << c.name;
        // This compares pointers, not text: both sides must give the very same constant, or both
        // null.
        EXPECT_EQ(fromFile.FailureReason(), fromMemory.FailureReason()) << c.name;
        // Asserted rather than expected, because the comparison below reads through both pointers
        // once the first is known to be set. The palette check works the same way.
        ASSERT_EQ(fromFile.header != nullptr, fromMemory.header != nullptr) << c.name;
        if (fromFile.header != nullptr) {
            EXPECT_EQ(std::memcmp(fromFile.header, fromMemory.header, sizeof *fromFile.header), 0)
                << c.name;
        }
        // The sizes must agree before the bytes are compared, or the comparison could run past the
        // smaller buffer.
        ASSERT_EQ(fromFile.PixelBytes(), fromMemory.PixelBytes()) << c.name;
        if (fromFile.pixels != nullptr) {
            EXPECT_EQ(std::memcmp(fromFile.pixels, fromMemory.pixels, fromFile.PixelBytes()), 0)
                << c.name;
        }
        ASSERT_EQ(fromFile.palette != nullptr, fromMemory.palette != nullptr) << c.name;
        if (fromFile.palette != nullptr) {
            EXPECT_EQ(std::memcmp(fromFile.palette, fromMemory.palette, 1024), 0) << c.name;
        }
    }
}

TEST(ImageDecode, Bmp24RowsArePackedWithoutPadding)
{
    // In the file each row of 9 bytes is padded to 12; in memory the padding is dropped.
    const Bytes row0 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Bytes row1 = {11, 12, 13, 14, 15, 16, 17, 18, 19};
    Image image;
    ASSERT_TRUE(DecodeBmp(image, MakeBmp(3, 2, 24, {row0, row1})));
    EXPECT_EQ(image.header->width, 3);
    EXPECT_EQ(image.header->height, 2);
    EXPECT_EQ(std::memcmp(image.pixels, row0.data(), 9), 0);
    EXPECT_EQ(std::memcmp(image.pixels + 9, row1.data(), 9), 0);  // rows 9 bytes apart
    // Byte 9 + 2 * 3 = 15 of the pixels: 17, 18, 19, which are 0x11, 0x12, 0x13.
    EXPECT_EQ(image.GetPixel(2, 1), 0x00131211u);
    // Coordinates outside the picture on any side give 0 instead of a read out of bounds.
    EXPECT_EQ(image.GetPixel(3, 0), 0u);
    EXPECT_EQ(image.GetPixel(0, 2), 0u);
    EXPECT_EQ(image.GetPixel(-1, 0), 0u);
    EXPECT_EQ(image.GetPixel(0, -1), 0u);
    EXPECT_EQ(image.palette, nullptr);
}

TEST(ImageDecode, BmpPixelValuesByDepth)
{
    Image image;
    // The two bytes are 0x7FFF, so each channel is 31. GetPixel leaves it at 0x1F and does not
    // stretch it to 0xFF.
    ASSERT_TRUE(DecodeBmp(image, MakeBmp(1, 1, 16, {{0xFF, 0x7F}})));
    EXPECT_EQ(image.GetPixel(0, 0), 0x001F1F1Fu);
    EXPECT_EQ(image.redShift, 10);
    EXPECT_EQ(image.greenShift, 5);

    ASSERT_TRUE(DecodeBmp(image, MakeBmp(1, 1, 32, {{0x40, 0x80, 0xFF, 0x80}})));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00FF8040u);  // alpha mask 0

    Bytes row = {0, 1, 2, 253, 248};
    ASSERT_TRUE(DecodeBmp(image, MakeBmp(5, 1, 8, {row})));
    ASSERT_NE(image.palette, nullptr);
    EXPECT_EQ(image.palette[4 * 2 + 1], 253);  // green of entry 2
    EXPECT_EQ(std::memcmp(image.pixels, row.data(), 5), 0);
    // A palette picture has no channel masks, so GetPixel gives 0 for it; its indices have to be
    // read from the pixels directly.
    EXPECT_EQ(image.redMask | image.greenMask | image.blueMask | image.alphaMask, 0u);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(image.GetPixel(x, 0), 0u);
    }

    // Loading a picture without a palette does not keep the old one.
    ASSERT_TRUE(DecodeBmp(image, MakeBmp(1, 1, 24, {{1, 2, 3}})));
    EXPECT_EQ(image.palette, nullptr);
}

TEST(ImageDecode, BmpPixelsAreReadFromTheirOffset)
{
    Image image;
    // Ten bytes of something between the headers and the pixels.
    Bytes gapped = MakeBmp(1, 1, 24, {{0x10, 0x20, 0x30}}, 0, 10);
    ASSERT_TRUE(DecodeBmp(image, gapped));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00302010u);

    // An offset inside the headers reads from there, as the file says.
    Bytes low = MakeBmp(1, 1, 24, {{0x10, 0x20, 0x30}}, 1);
    ASSERT_TRUE(DecodeBmp(image, low));
    // Pixel data taken from offset 1 is file bytes 1 to 3. They belong to the header, so the
    // expected value is computed from the file and not written out.
    EXPECT_EQ(image.GetPixel(0, 0), uint32_t{low[3]} << 16 | uint32_t{low[2]} << 8 | low[1]);

    // An 8-bit file with a 16-colour palette: its pixels start at 54 + 64,
    // before the end of the 1024 bytes read as the palette.
    Bytes small(54 + 64, 0);
    // The header is filled in by hand: 10 is the pixel offset, 14 the header size, 18 the width,
    // 22 the height, 26 the planes, 28 the bit count. At 300 wide a row is a multiple of 4 and
    // needs no padding, and the 1200 pixel bytes make the file 1318 long, enough for a palette
    // read that ends at 54 + 1024 = 1078.
    small[0] = 'B';
    small[1] = 'M';
    Set32(small, 10, 54 + 64);
    Set32(small, 14, 40);
    Set32(small, 18, 300);
    Set32(small, 22, 4);
    Set16(small, 26, 1);
    Set16(small, 28, 8);
    Set32(small, 46, 16);  // colours used
    for (int row = 0; row < 4; ++row) {
        for (int x = 0; x < 300; ++x) {
            small.push_back(static_cast<uint8_t>((x + row) % 16));
        }
    }
    ASSERT_TRUE(DecodeBmp(image, small));
    EXPECT_EQ(image.pixels[0], 0);
    EXPECT_EQ(image.pixels[1], 1);
    // Row 1, column 15 was written as (15 + 1) % 16 = 0; starting at the wrong offset would shift
    // the pattern.
    EXPECT_EQ(image.pixels[300 + 15], 0);
    EXPECT_EQ(image.pixels[3 * 300 + 299], (299 + 3) % 16);

    // An offset past the end of the file is a short file.
    EXPECT_FALSE(DecodeBmp(image, MakeBmp(1, 1, 24, {{1, 2, 3}}, 0xFFFFFFF0u)));
}

TEST(ImageDecode, DamagedBmpFilesFailWithoutPixels)
{
    Image image;
    Bytes notBm = MakeBmp(1, 1, 24, {{1, 2, 3}});
    notBm[0] = 'M';
    notBm[1] = 'B';
    EXPECT_FALSE(DecodeBmp(image, notBm));

    Bytes full = MakeBmp(4, 4, 24, {Bytes(12, 1), Bytes(12, 2), Bytes(12, 3), Bytes(12, 4)});
    // The cuts fall before the signature, inside the file header, inside the info header and one
    // byte before the end. Rows of 12 bytes have no padding, so that last byte belongs to a pixel
    // and its loss is a failure.
    for (size_t size : {size_t{0}, size_t{10}, size_t{30}, full.size() - 1}) {
        Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(DecodeBmp(image, cut)) << size;
        EXPECT_EQ(image.pixels, nullptr) << size;
    }
    // Leaves 500 of the 1024 palette bytes; a partly read palette must not be kept.
    Bytes shortPalette = MakeBmp(1, 1, 8, {{1}});
    shortPalette.resize(54 + 500);
    EXPECT_FALSE(DecodeBmp(image, shortPalette));
    EXPECT_EQ(image.palette, nullptr);
}

TEST(ImageDecode, HostileBmpSizesAreRefusedBeforeAllocating)
{
    struct Case {
        int32_t width;
        int32_t height;
        uint16_t bitCount;
    };
    // A negative height is legal in a BMP but a negative width is refused. 32769 is one past the
    // largest side, and 15 bits, which the TGA decoder takes, is not accepted here.
    const Case cases[] = {
        {0, 1, 24},     {1, 0, 24},         {-3, 1, 24},       {32769, 1, 8},
        {1, 32769, 8},  {1, -32769, 8},     {1, INT_MIN, 24},  {INT_MIN, 1, 24},
        {16384, 16384, 32},  // 1 GiB
        {1, 1, 4},      {1, 1, 1},          {1, 1, 15},        {1, 1, 0},
    };
    Image image;
    for (const Case& c : cases) {
        // One row of pixels, far fewer than the header claims.
        const Bytes b = MakeBmp(c.width, c.height, c.bitCount, {Bytes(16, 7)});
        EXPECT_FALSE(DecodeBmp(image, b))
            << c.width << "x" << c.height << "x" << c.bitCount;
        EXPECT_EQ(image.pixels, nullptr);
    }
}

TEST(ImageDecode, TopDownBmpKeepsItsNegativeHeightAndFileOrder)
{
    Image image;
    ASSERT_TRUE(DecodeBmp(image, MakeBmp(1, -2, 24, {{1, 2, 3}, {4, 5, 6}})));
    // The sign records that the first stored row is the top one. GetPixel counts rows in stored
    // order and checks them against the height without its sign, so row 1 exists and row 2 does
    // not.
    EXPECT_EQ(image.header->height, -2);
    EXPECT_EQ(image.GetPixel(0, 0), 0x00030201u);
    EXPECT_EQ(image.GetPixel(0, 1), 0x00060504u);
    EXPECT_EQ(image.GetPixel(0, 2), 0u);
}

TEST(ImageDecode, TgaOriginsTypesAndDepths)
{
    Image image;
    const Bytes two = {1, 2, 3, 4, 5, 6};
    // Descriptor bit 0x20 makes the height negative and 0x10 the width. 0x08 belongs to the alpha
    // bit count and changes neither.
    struct Case {
        uint8_t descriptor;
        int32_t width;
        int32_t height;
    };
    for (const Case& c : {Case{0x00, 2, 1}, Case{0x20, 2, -1}, Case{0x10, -2, 1},
                          Case{0x30, -2, -1}, Case{0x08, 2, 1}}) {
        ASSERT_TRUE(DecodeTga(image, MakeTga(2, 1, 24, c.descriptor, two)));
        EXPECT_EQ(image.header->width, c.width);
        EXPECT_EQ(image.header->height, c.height);
        EXPECT_EQ(image.header->size, 40u);
        EXPECT_EQ(image.header->planes, 1);
        EXPECT_EQ(image.header->compression, 0u);
        // The same in each case: the origin is recorded in the signs and the pixels stay in file
        // order.
        EXPECT_EQ(image.GetPixel(1, 0), 0x00060504u);
    }
    // Run-length coded (10) and palette (1) types are refused, and so is type 2 with 8 bits.
    EXPECT_FALSE(DecodeTga(image, MakeTga(2, 1, 24, 0, two, 10)));
    EXPECT_FALSE(DecodeTga(image, MakeTga(2, 1, 24, 0, two, 1)));
    EXPECT_FALSE(DecodeTga(image, MakeTga(2, 1, 8, 0, two)));
    EXPECT_EQ(image.pixels, nullptr);

    ASSERT_TRUE(DecodeTga(image, MakeTga(1, 1, 32, 0, {0x40, 0x80, 0xFF, 0x80})));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00FF8040u);
    // The bytes form 0x7C1F: red 31, green 0, blue 31. A 15-bit picture is read with the same
    // layout, so 0x03E0 below is green 31.
    ASSERT_TRUE(DecodeTga(image, MakeTga(1, 1, 16, 0, {0x1F, 0x7C})));
    EXPECT_EQ(image.GetPixel(0, 0), 0x001F001Fu);
    ASSERT_TRUE(DecodeTga(image, MakeTga(1, 1, 15, 0, {0xE0, 0x03})));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00001F00u);

    // The image ID is skipped.
    ASSERT_TRUE(DecodeTga(image, MakeTga(1, 1, 24, 0, {7, 8, 9}, 2, 5)));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00090807u);
}

TEST(ImageDecode, ShortTgaLoadsZeroFilledAndHostileSizesFail)
{
    Image image;
    // Four of 18 bytes are there: one whole pixel and the blue of the second. Unlike a short BMP
    // this loads, with the rest as zeros.
    ASSERT_TRUE(DecodeTga(image, MakeTga(3, 2, 24, 0, {1, 2, 3, 4})));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00030201u);
    EXPECT_EQ(image.GetPixel(1, 0), 0x00000004u);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(image.GetPixel(x, 1), 0u);
    }
    // No pixel bytes at all, after a long image ID, still gives a black picture.
    ASSERT_TRUE(DecodeTga(image, MakeTga(2, 2, 32, 0, {}, 2, 200)));
    EXPECT_EQ(image.GetPixel(1, 1), 0u);

    EXPECT_FALSE(DecodeTga(image, MakeTga(0, 5, 24, 0, {})));
    EXPECT_FALSE(DecodeTga(image, MakeTga(5, 0, 24, 0, {})));
    EXPECT_FALSE(DecodeTga(image, MakeTga(40000, 1, 24, 0, {})));
    // 32768 x 32768 x 4 is exactly 2 to the 32nd, which a 32-bit size would turn into 0.
    EXPECT_FALSE(DecodeTga(image, MakeTga(32768, 32768, 32, 0, {})));
    EXPECT_EQ(image.pixels, nullptr);
    // Five bytes, fewer than the 18 of a TGA header.
    EXPECT_FALSE(DecodeTga(image, Bytes{0, 0, 2, 0, 0}));
}

TEST(ImageDecode, EachRefusalSaysWhyAndASuccessClearsIt)
{
    Bytes notBm = MakeBmp(1, 1, 24, {{1, 2, 3}});
    notBm[0] = 'M';
    Bytes shortPalette = MakeBmp(1, 1, 8, {{1}});
    shortPalette.resize(54 + 500);
    const Bytes full = MakeBmp(2, 2, 24, {Bytes(6, 1), Bytes(6, 2)});
    // The order of the checks shows in the reasons: an empty BMP fails on its signature, while 30
    // bytes that begin correctly fail as a short header. A TGA has no signature to test, so one
    // that is too short is a short header at once.
    const struct {
        Bytes bytes;
        bool tga;
        const char* reason;
    } cases[] = {
        {{}, false, Image::kNotBmp},
        {notBm, false, Image::kNotBmp},
        {Bytes(full.begin(), full.begin() + 30), false, Image::kShortHeader},
        {shortPalette, false, Image::kShortPalette},
        {MakeBmp(1, 1, 4, {{1}}), false, Image::kUnsupportedDepth},
        {MakeBmp(0, 1, 24, {{1, 2, 3}}), false, Image::kSizeRefused},
        {MakeBmp(40000, 1, 24, {{1, 2, 3}}), false, Image::kSizeRefused},
        {Bytes(full.begin(), full.end() - 1), false, Image::kShortPixels},
        {{0, 0, 2, 0, 0}, true, Image::kShortHeader},
        {MakeTga(1, 1, 24, 0, {1, 2, 3}, 10), true, Image::kNotTrueColourTga},
        {MakeTga(1, 1, 8, 0, {1}), true, Image::kUnsupportedDepth},
        {MakeTga(0, 1, 24, 0, {}), true, Image::kSizeRefused},
    };
    Image image;
    for (const auto& c : cases) {
        EXPECT_FALSE(c.tga ? DecodeTga(image, c.bytes) : DecodeBmp(image, c.bytes)) << c.reason;
        // The image is shared by the cases, so each refusal also has to replace the reason left by
        // the one before.
        EXPECT_STREQ(image.FailureReason(), c.reason);
        EXPECT_EQ(image.pixels, nullptr) << c.reason;
    }
    EXPECT_TRUE(DecodeBmp(image, full));
    EXPECT_EQ(image.FailureReason(), nullptr);
    // A null pointer with length 0 is refused as a short header, and a reason appears again after
    // the success had cleared it.
    EXPECT_FALSE(image.DecodeTGA(nullptr, 0));
    EXPECT_STREQ(image.FailureReason(), Image::kShortHeader);
}

TEST(ImageShifts, LowestSetBitOfEachMask)
{
    Image image;
    image.redMask = 0xFF0000;
    image.greenMask = 0x00FF00;
    image.blueMask = 0x0000FF;
    // A mask of 0 has no lowest bit; its shift is defined as 0, the same as for a mask that starts
    // at bit 0.
    image.alphaMask = 0;
    image.ComputeShifts();
    EXPECT_EQ(image.redShift, 16);
    EXPECT_EQ(image.greenShift, 8);
    EXPECT_EQ(image.blueShift, 0);
    EXPECT_EQ(image.alphaShift, 0);
    image.redMask = 0x7C00;
    image.greenMask = 0x03E0;
    image.blueMask = 0x001F;
    // The top bit is the far end of the search: shift 31.
    image.alphaMask = 0x80000000u;
    image.ComputeShifts();
    EXPECT_EQ(image.redShift, 10);
    EXPECT_EQ(image.greenShift, 5);
    EXPECT_EQ(image.blueShift, 0);
    EXPECT_EQ(image.alphaShift, 31);
}

// An image that has not loaded anything can be asked for a pixel without a check beforehand.
TEST(ImagePixels, NothingLoadedAnswersZero)
{
    Image image;
    EXPECT_EQ(image.GetPixel(0, 0), 0u);
    EXPECT_FALSE(image.HoldsPicture());
}

}  // namespace
