#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "theme/Image.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

void Put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// A BMP file: 14-byte file header, 40-byte header, a 1024-byte palette for 8
// bits, then `rows` (each padded to 4 bytes here). offset 0 = the usual one.
Bytes MakeBmp(int32_t width, int32_t height, uint16_t bitCount, const std::vector<Bytes>& rows,
              uint32_t offset = 0, size_t gap = 0)
{
    const size_t headers = 54 + (bitCount == 8 ? 1024 : 0);
    Bytes b(headers + gap, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 10, offset != 0 ? offset : static_cast<uint32_t>(headers + gap));
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<uint32_t>(width));
    Put32(b, 22, static_cast<uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, bitCount);
    if (bitCount == 8) {
        for (int i = 0; i < 256; ++i) {
            b[54 + 4 * i] = static_cast<uint8_t>(i);           // blue
            b[54 + 4 * i + 1] = static_cast<uint8_t>(255 - i);  // green
            b[54 + 4 * i + 2] = static_cast<uint8_t>(i / 2);    // red
        }
    }
    for (const Bytes& row : rows) {
        b.insert(b.end(), row.begin(), row.end());
        b.resize(b.size() + (4 - row.size() % 4) % 4, 0xEE);
    }
    return b;
}

// An uncompressed TGA (type 2) with an image ID of idLength bytes.
Bytes MakeTga(uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor,
              const Bytes& pixels, uint8_t type = 2, uint8_t idLength = 0)
{
    Bytes b(18, 0);
    b.reserve(18 + idLength + pixels.size());
    b[0] = idLength;
    b[2] = type;
    Put16(b, 12, width);
    Put16(b, 14, height);
    b[16] = depth;
    b[17] = descriptor;
    b.resize(b.size() + idLength, 0x77);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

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
    EXPECT_TRUE(StripQuotes(("\"" + fits + "\"").c_str(), buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), fits);
    EXPECT_FALSE(StripQuotes(std::string(16, 'x').c_str(), buffer, sizeof buffer));
    EXPECT_EQ(std::strlen(buffer), 15u);  // terminated inside the buffer
}

TEST_F(ImageTest, LoadChoosesTheReaderByExtension)
{
    const Bytes bmp = MakeBmp(1, 1, 24, {{0x10, 0x20, 0x30}});
    const Bytes tga = MakeTga(1, 1, 24, 0, {0x01, 0x02, 0x03});
    Image image;
    for (const char* name : {"sheet.bmp", "SHEET.BMP", "sheet", "sheet.png"}) {
        const std::string path = Write(name, bmp);
        EXPECT_TRUE(image.Load(path.c_str())) << name;
        EXPECT_EQ(image.GetPixel(0, 0), 0x00302010u) << name;
    }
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
    const std::string tooLong = (dir / std::string(300, 'n')).string() + ".bmp";
    EXPECT_FALSE(image.Load(tooLong.c_str()));
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.header, nullptr);
}

TEST_F(ImageTest, MissingFileFailsAndIsNotCreated)
{
    Image image;
    const fs::path missing = dir / "missing.bmp";
    EXPECT_FALSE(image.Load(missing.string().c_str()));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ImageTest, Bmp24RowsArePackedWithoutPadding)
{
    const Bytes row0 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Bytes row1 = {11, 12, 13, 14, 15, 16, 17, 18, 19};
    Image image;
    ASSERT_TRUE(image.Load(Write("w3.bmp", MakeBmp(3, 2, 24, {row0, row1})).c_str()));
    EXPECT_EQ(image.header->width, 3);
    EXPECT_EQ(image.header->height, 2);
    EXPECT_EQ(std::memcmp(image.pixels, row0.data(), 9), 0);
    EXPECT_EQ(std::memcmp(image.pixels + 9, row1.data(), 9), 0);  // rows 9 bytes apart
    EXPECT_EQ(image.GetPixel(2, 1), 0x00131211u);
    EXPECT_EQ(image.GetPixel(3, 0), 0u);
    EXPECT_EQ(image.GetPixel(0, 2), 0u);
    EXPECT_EQ(image.GetPixel(-1, 0), 0u);
    EXPECT_EQ(image.GetPixel(0, -1), 0u);
    EXPECT_EQ(image.palette, nullptr);
}

TEST_F(ImageTest, BmpPixelValuesByDepth)
{
    Image image;
    ASSERT_TRUE(image.Load(Write("16.bmp", MakeBmp(1, 1, 16, {{0xFF, 0x7F}})).c_str()));
    EXPECT_EQ(image.GetPixel(0, 0), 0x001F1F1Fu);
    EXPECT_EQ(image.redShift, 10);
    EXPECT_EQ(image.greenShift, 5);

    ASSERT_TRUE(image.Load(Write("32.bmp", MakeBmp(1, 1, 32, {{0x40, 0x80, 0xFF, 0x80}})).c_str()));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00FF8040u);  // alpha mask 0

    Bytes row = {0, 1, 2, 253, 248};
    ASSERT_TRUE(image.Load(Write("8.bmp", MakeBmp(5, 1, 8, {row})).c_str()));
    ASSERT_NE(image.palette, nullptr);
    EXPECT_EQ(image.palette[4 * 2 + 1], 253);  // green of entry 2
    EXPECT_EQ(std::memcmp(image.pixels, row.data(), 5), 0);
    EXPECT_EQ(image.redMask | image.greenMask | image.blueMask | image.alphaMask, 0u);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(image.GetPixel(x, 0), 0u);
    }

    // Loading a picture without a palette does not keep the old one.
    ASSERT_TRUE(image.Load(Write("24.bmp", MakeBmp(1, 1, 24, {{1, 2, 3}})).c_str()));
    EXPECT_EQ(image.palette, nullptr);
}

TEST_F(ImageTest, BmpPixelsAreReadFromTheirOffset)
{
    Image image;
    // Ten bytes of something between the headers and the pixels.
    Bytes gapped = MakeBmp(1, 1, 24, {{0x10, 0x20, 0x30}}, 0, 10);
    ASSERT_TRUE(image.Load(Write("gap.bmp", gapped).c_str()));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00302010u);

    // An offset inside the headers reads from there, as the file says.
    Bytes low = MakeBmp(1, 1, 24, {{0x10, 0x20, 0x30}}, 1);
    ASSERT_TRUE(image.Load(Write("low.bmp", low).c_str()));
    EXPECT_EQ(image.GetPixel(0, 0), uint32_t{low[3]} << 16 | uint32_t{low[2]} << 8 | low[1]);

    // An 8-bit file with a 16-colour palette: its pixels start at 54 + 64,
    // before the end of the 1024 bytes read as the palette.
    Bytes small(54 + 64, 0);
    small[0] = 'B';
    small[1] = 'M';
    Put32(small, 10, 54 + 64);
    Put32(small, 14, 40);
    Put32(small, 18, 300);
    Put32(small, 22, 4);
    Put16(small, 26, 1);
    Put16(small, 28, 8);
    Put32(small, 46, 16);  // colours used
    for (int row = 0; row < 4; ++row) {
        for (int x = 0; x < 300; ++x) {
            small.push_back(static_cast<uint8_t>((x + row) % 16));
        }
    }
    ASSERT_TRUE(image.Load(Write("small.bmp", small).c_str()));
    EXPECT_EQ(image.pixels[0], 0);
    EXPECT_EQ(image.pixels[1], 1);
    EXPECT_EQ(image.pixels[300 + 15], 0);
    EXPECT_EQ(image.pixels[3 * 300 + 299], (299 + 3) % 16);

    // An offset past the end of the file is a short file.
    EXPECT_FALSE(image.Load(Write("far.bmp", MakeBmp(1, 1, 24, {{1, 2, 3}}, 0xFFFFFFF0u)).c_str()));
}

TEST_F(ImageTest, DamagedBmpFilesFailWithoutPixels)
{
    Image image;
    Bytes notBm = MakeBmp(1, 1, 24, {{1, 2, 3}});
    notBm[0] = 'M';
    notBm[1] = 'B';
    EXPECT_FALSE(image.Load(Write("sig.bmp", notBm).c_str()));

    Bytes full = MakeBmp(4, 4, 24, {Bytes(12, 1), Bytes(12, 2), Bytes(12, 3), Bytes(12, 4)});
    for (size_t size : {size_t{0}, size_t{10}, size_t{30}, full.size() - 1}) {
        Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(image.Load(Write("short.bmp", cut).c_str())) << size;
        EXPECT_EQ(image.pixels, nullptr) << size;
    }
    Bytes shortPalette = MakeBmp(1, 1, 8, {{1}});
    shortPalette.resize(54 + 500);
    EXPECT_FALSE(image.Load(Write("pal.bmp", shortPalette).c_str()));
    EXPECT_EQ(image.palette, nullptr);
}

TEST_F(ImageTest, HostileBmpSizesAreRefusedBeforeAllocating)
{
    struct Case {
        int32_t width;
        int32_t height;
        uint16_t bitCount;
    };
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
        EXPECT_FALSE(image.Load(Write("hostile.bmp", b).c_str()))
            << c.width << "x" << c.height << "x" << c.bitCount;
        EXPECT_EQ(image.pixels, nullptr);
    }
}

TEST_F(ImageTest, TopDownBmpKeepsItsNegativeHeightAndFileOrder)
{
    Image image;
    ASSERT_TRUE(image.Load(Write("td.bmp", MakeBmp(1, -2, 24, {{1, 2, 3}, {4, 5, 6}})).c_str()));
    EXPECT_EQ(image.header->height, -2);
    EXPECT_EQ(image.GetPixel(0, 0), 0x00030201u);
    EXPECT_EQ(image.GetPixel(0, 1), 0x00060504u);
    EXPECT_EQ(image.GetPixel(0, 2), 0u);
}

TEST_F(ImageTest, TgaOriginsTypesAndDepths)
{
    Image image;
    const Bytes two = {1, 2, 3, 4, 5, 6};
    struct Case {
        uint8_t descriptor;
        int32_t width;
        int32_t height;
    };
    for (const Case& c : {Case{0x00, 2, 1}, Case{0x20, 2, -1}, Case{0x10, -2, 1},
                          Case{0x30, -2, -1}, Case{0x08, 2, 1}}) {
        ASSERT_TRUE(image.Load(Write("o.tga", MakeTga(2, 1, 24, c.descriptor, two)).c_str()));
        EXPECT_EQ(image.header->width, c.width);
        EXPECT_EQ(image.header->height, c.height);
        EXPECT_EQ(image.header->size, 40u);
        EXPECT_EQ(image.header->planes, 1);
        EXPECT_EQ(image.header->compression, 0u);
        EXPECT_EQ(image.GetPixel(1, 0), 0x00060504u);
    }
    EXPECT_FALSE(image.Load(Write("rle.tga", MakeTga(2, 1, 24, 0, two, 10)).c_str()));
    EXPECT_FALSE(image.Load(Write("map.tga", MakeTga(2, 1, 24, 0, two, 1)).c_str()));
    EXPECT_FALSE(image.Load(Write("d8.tga", MakeTga(2, 1, 8, 0, two)).c_str()));
    EXPECT_EQ(image.pixels, nullptr);

    ASSERT_TRUE(image.Load(Write("32.tga", MakeTga(1, 1, 32, 0, {0x40, 0x80, 0xFF, 0x80})).c_str()));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00FF8040u);
    ASSERT_TRUE(image.Load(Write("16.tga", MakeTga(1, 1, 16, 0, {0x1F, 0x7C})).c_str()));
    EXPECT_EQ(image.GetPixel(0, 0), 0x001F001Fu);
    ASSERT_TRUE(image.Load(Write("15.tga", MakeTga(1, 1, 15, 0, {0xE0, 0x03})).c_str()));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00001F00u);

    // The image ID is skipped.
    ASSERT_TRUE(image.Load(Write("id.tga", MakeTga(1, 1, 24, 0, {7, 8, 9}, 2, 5)).c_str()));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00090807u);
}

TEST_F(ImageTest, ShortTgaLoadsZeroFilledAndHostileSizesFail)
{
    Image image;
    ASSERT_TRUE(image.Load(Write("short.tga", MakeTga(3, 2, 24, 0, {1, 2, 3, 4})).c_str()));
    EXPECT_EQ(image.GetPixel(0, 0), 0x00030201u);
    EXPECT_EQ(image.GetPixel(1, 0), 0x00000004u);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(image.GetPixel(x, 1), 0u);
    }
    ASSERT_TRUE(image.Load(Write("empty.tga", MakeTga(2, 2, 32, 0, {}, 2, 200)).c_str()));
    EXPECT_EQ(image.GetPixel(1, 1), 0u);

    EXPECT_FALSE(image.Load(Write("w0.tga", MakeTga(0, 5, 24, 0, {})).c_str()));
    EXPECT_FALSE(image.Load(Write("h0.tga", MakeTga(5, 0, 24, 0, {})).c_str()));
    EXPECT_FALSE(image.Load(Write("wide.tga", MakeTga(40000, 1, 24, 0, {})).c_str()));
    EXPECT_FALSE(image.Load(Write("big.tga", MakeTga(32768, 32768, 32, 0, {})).c_str()));
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_FALSE(image.Load(Write("cut.tga", Bytes{0, 0, 2, 0, 0}).c_str()));
}

TEST(ImageShifts, LowestSetBitOfEachMask)
{
    Image image;
    image.redMask = 0xFF0000;
    image.greenMask = 0x00FF00;
    image.blueMask = 0x0000FF;
    image.alphaMask = 0;
    image.ComputeShifts();
    EXPECT_EQ(image.redShift, 16);
    EXPECT_EQ(image.greenShift, 8);
    EXPECT_EQ(image.blueShift, 0);
    EXPECT_EQ(image.alphaShift, 0);
    image.redMask = 0x7C00;
    image.greenMask = 0x03E0;
    image.blueMask = 0x001F;
    image.alphaMask = 0x80000000u;
    image.ComputeShifts();
    EXPECT_EQ(image.redShift, 10);
    EXPECT_EQ(image.greenShift, 5);
    EXPECT_EQ(image.blueShift, 0);
    EXPECT_EQ(image.alphaShift, 31);
}

TEST(ImagePixels, NothingLoadedAnswersZero)
{
    Image image;
    EXPECT_EQ(image.GetPixel(0, 0), 0u);
    EXPECT_FALSE(image.HoldsPicture());
}

}  // namespace
