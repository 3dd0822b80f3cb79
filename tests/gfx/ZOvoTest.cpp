/*
 * Drives a ZOvo surface through creation, counted access, plotting, presenting and destruction on
 * an in-memory platform, and checks return values, recorded texts and the platform's counts of
 * live handles. The fixture installs that platform before a test body and removes it afterwards,
 * so surfaces local to the body are destroyed while it is still in place. Failures are staged by
 * raising one of the platform's fault flags around a call; one teardown test instead keeps the
 * flag raised while the destructor runs. The second fixture works in a scratch folder, because the
 * destructor writes its log into the current directory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"

namespace fs = std::filesystem;

namespace {

class ZOvoTest : public ::testing::Test {
protected:
    MemoryPlatform platform;
    // Also the platform's active window, which Create falls back to when it is given a null one.
    WindowHandle window = nullptr;

    void SetUp() override
    {
        SetPlatform(&platform);
        // Larger than the 4 by 3 surface of the presenting test, so a copy at the surface's origin
        // and a stretch over the client area put the marked pixel in different places.
        window = platform.MakeWindow(8, 6);
    }
    void TearDown() override { SetPlatform(nullptr); }
};

// Starts with a space because it is appended directly to the operation's name, which ends in a
// colon.
const char kNotCreatedSuffix[] = " ZOvo instance not created -- use ZOvo::Create ().";

TEST_F(ZOvoTest, EveryOperationOnANewSurfaceFailsWithItsText)
{
    // The operations report failure in different ways (false, a null pointer or 0), so each lambda
    // turns its own kind into true for "failed".
    struct Case {
        const char* op;
        std::function<bool(ZOvo&)> failed;
    };
    const Case cases[] = {
        {"ZOvo::Destroy ():", [](ZOvo& z) { return !z.Destroy(); }},
        {"ZOvo::Update ():", [](ZOvo& z) { return !z.Update(0); }},
        {"ZOvo::Update ():", [](ZOvo& z) { return !z.Update(Rect{0, 0, 1, 1}); }},
        {"ZOvo::Access ():", [](ZOvo& z) { return !z.Access(); }},
        {"ZOvo::EndAccess ():", [](ZOvo& z) { return !z.EndAccess(); }},
        {"ZOvo::GetPtr ():", [](ZOvo& z) { return z.GetPtr() == nullptr; }},
        {"ZOvo::Plot ():", [](ZOvo& z) { const uint8_t c[4] = {}; return !z.Plot(0, 0, c); }},
        {"ZOvo::GetDC ():", [](ZOvo& z) { return z.GetDC() == nullptr; }},
        {"ZOvo::GetPitch ():", [](ZOvo& z) { return z.GetPitch() == 0; }},
        {"ZOvo::GetWidth ():", [](ZOvo& z) { return z.GetWidth() == 0; }},
        {"ZOvo::GetHeight ():", [](ZOvo& z) { return z.GetHeight() == 0; }},
        {"ZOvo::GetBitDepth ():", [](ZOvo& z) { return z.GetBitDepth() == 0; }},
    };
    for (const Case& c : cases) {
        // A new surface for each case, so the text found can only come from the operation just
        // called.
        ZOvo z;
        EXPECT_TRUE(c.failed(z)) << c.op;
        ASSERT_NE(z.GetError(), nullptr) << c.op;
        EXPECT_EQ(std::string(z.GetError()), std::string(c.op) + kNotCreatedSuffix);
        // A refused Access or EndAccess must not move the session count, or the first real session
        // would start from the wrong number.
        EXPECT_EQ(z.accessCount, 0);
        EXPECT_EQ(z.state, ZOvo::NotCreated);
    }
    // Access is refused before it gets as far as flushing the platform.
    EXPECT_EQ(platform.flushes, 0);
}

TEST_F(ZOvoTest, CreateFillsHeaderPitchAndFields)
{
    // The depth argument carries the bit count in its low 16 bits and, for 16-bit surfaces, the
    // channel layout in the high 16. The pitch is the row's bytes rounded up to a multiple of 4:
    // 641 pixels of 3 bytes are 1923, so 1924; 3 pixels of 2 bytes are 6, so 8; 5 pixels of 3
    // bytes are 15, so 16. Compression is 3 (bit fields) for 16 and 32 bits and 0 for 24.
    struct Case {
        int32_t width;
        int32_t height;
        uint32_t depth;
        int32_t pitch;
        uint32_t compression;
    };
    for (const Case& c : {Case{641, 480, 24, 1924, 0}, Case{641, 480, 32, 2564, 3},
                          Case{3, 2, 16 | (565u << 16), 8, 3}, Case{5, -4, 24, 16, 0}}) {
        ZOvo z;
        ASSERT_TRUE(z.Create(7, 9, c.width, c.height, c.depth, window)) << c.width;
        EXPECT_EQ(z.state, ZOvo::Created);
        EXPECT_EQ(z.GetPitch(), c.pitch);
        EXPECT_EQ(z.GetWidth(), c.width);
        // The height keeps its sign: the -4 of the last case comes back as -4, in the header too.
        EXPECT_EQ(z.GetHeight(), c.height);
        EXPECT_EQ(z.GetBitDepth(), static_cast<int32_t>(c.depth & 0xFFFF));
        EXPECT_EQ(z.originX, 7);
        EXPECT_EQ(z.originY, 9);
        EXPECT_EQ(z.window, window);
        EXPECT_EQ(z.bitmapInfo, nullptr);
        EXPECT_NE(z.GetDC(), nullptr);
        ASSERT_NE(z.header, nullptr);
        EXPECT_EQ(z.header->size, 40u);
        EXPECT_EQ(z.header->width, c.width);
        EXPECT_EQ(z.header->height, c.height);
        EXPECT_EQ(z.header->planes, 1);
        EXPECT_EQ(z.header->bitCount, c.depth & 0xFFFF);
        EXPECT_EQ(z.header->compression, c.compression);
        EXPECT_EQ(z.header->sizeImage, 0u);
        EXPECT_EQ(z.header->xPelsPerMeter, 0);
        EXPECT_EQ(z.header->yPelsPerMeter, 0);
        EXPECT_EQ(z.header->clrUsed, 0u);
        EXPECT_EQ(z.header->clrImportant, 0u);
        EXPECT_EQ(z.GetError(), nullptr);
        EXPECT_EQ(z.GetWarning(), nullptr);
        EXPECT_TRUE(z.Destroy());
    }
    // The surfaces were destroyed inside the loop, so a count above zero here is a handle that
    // Destroy left behind.
    EXPECT_EQ(platform.liveBitmaps, 0);
    EXPECT_EQ(platform.liveMemoryDCs, 0);
    EXPECT_EQ(platform.liveWindowDCs, 0);
}

TEST_F(ZOvoTest, CreateOnACreatedSurfaceReplacesIt)
{
    ZOvo z;
    ASSERT_TRUE(z.Create(0, 0, 4, 4, 24, nullptr));  // the active window
    EXPECT_EQ(z.window, window);
    ASSERT_TRUE(z.Create(1, 2, 10, 3, 32, window));
    EXPECT_EQ(z.GetWidth(), 10);
    EXPECT_EQ(z.GetHeight(), 3);
    EXPECT_EQ(z.GetBitDepth(), 32);
    EXPECT_EQ(z.GetPitch(), 40);
    // Still one of each after two creations: the first surface's handles were given back before
    // the second's were counted.
    EXPECT_EQ(platform.liveBitmaps, 1);
    EXPECT_EQ(platform.liveWindowDCs, 1);
    EXPECT_EQ(platform.liveMemoryDCs, 1);

    // The old one cannot be destroyed: the new one is not made.
    platform.failReleaseWindowDC = true;
    // Create destroys the existing surface first and gives up if that fails. The caller then sees
    // the text of Destroy, not one of Create, and the state stays Created.
    EXPECT_FALSE(z.Create(0, 0, 2, 2, 24, window));
    EXPECT_EQ(z.state, ZOvo::Created);
    EXPECT_STREQ(z.GetError(), "ZOvo::Destroy (): Unable to release window's device context.");
    // Lowered before z goes out of scope, so that its destructor can release the window's device
    // context.
    platform.failReleaseWindowDC = false;
}

TEST_F(ZOvoTest, SixteenBitLayouts)
{
    ZOvo z;
    // No layout in the high half: the surface is still made, with a warning, and 555 is written
    // into the stored format.
    ASSERT_TRUE(z.Create(0, 0, 4, 4, 16, window));
    EXPECT_STREQ(z.GetWarning(),
                 "ZOvo::Create (): Unknown or missing bit field information -- assuming 555.");
    EXPECT_EQ(z.GetBitDepth(), 16);
    EXPECT_EQ(z.format >> 16, 555u);

    // Plot takes blue, green, red, with values already in the range of the channel; they are
    // shifted into place, not scaled down from 8 bits. Pixel (1, 0) starts at byte 2 and becomes
    // 0x7C1F.
    const uint8_t colour[4] = {0x1F, 0x00, 0x1F, 0};  // blue 31, red 31
    ASSERT_TRUE(z.Plot(1, 0, colour));
    EXPECT_EQ(z.bits[2] | (z.bits[3] << 8), (31 << 10) | 31);

    ASSERT_TRUE(z.Create(0, 0, 4, 4, 16 | (565u << 16), window));
    EXPECT_EQ(z.GetWarning(), nullptr);  // cleared by the destroy
    // In 565 green has six bits, so 63 is its full value and gives 63 << 5 = 0x07E0. Rows are 4 *
    // 2 = 8 bytes long, which puts pixel (0, 1) at byte 8.
    const uint8_t green[4] = {0, 63, 0, 0};
    ASSERT_TRUE(z.Plot(0, 1, green));
    EXPECT_EQ(z.bits[8] | (z.bits[9] << 8), 63 << 5);
}

TEST_F(ZOvoTest, HostileSizesAndDepthsAreRefusedBeforeTheyReachThePlatform)
{
    struct Case {
        int32_t width;
        int32_t height;
        uint32_t format;
    };
    // Either side may be at most 32768, with a negative height measured by its size. 8192 x 8193 x
    // 4 bytes is one row of 32768 bytes more than 256 MiB, so it fails on the total although both
    // sides are within range. INT32_MIN is a case of its own because it has no positive
    // counterpart in 32 bits.
    const Case cases[] = {
        {0, 10, 32},      {-5, 10, 32},         {10, 0, 32},       {32769, 10, 24},
        {10, 32769, 24},  {10, -32769, 24},     {10, INT32_MIN, 24}, {INT32_MIN, 10, 24},
        {8192, 8193, 32},  // just over 256 MiB
        {32768, 32768, 24}, {10, 10, 8},        {10, 10, 0},       {10, 10, 48},
    };
    for (const Case& c : cases) {
        ZOvo z;
        EXPECT_FALSE(z.Create(0, 0, c.width, c.height, c.format, window))
            << c.width << "x" << c.height << "x" << c.format;
        // The same text as when the platform itself fails to make the section, so the text alone
        // does not tell the two apart.
        EXPECT_STREQ(z.GetError(), "ZOvo::Create (): Unable to create DIB section.");
        EXPECT_EQ(z.state, ZOvo::NotCreated);
        EXPECT_EQ(z.bits, nullptr);
        EXPECT_EQ(z.header, nullptr);
    }
    EXPECT_EQ(platform.liveWindowDCs, 0);
    EXPECT_EQ(platform.liveBitmaps, 0);

    // The largest side is itself allowed: 32768 x 1 x 4 is just 128 KiB.
    ZOvo edge;
    EXPECT_TRUE(edge.Create(0, 0, 32768, 1, 32, window));
}

TEST_F(ZOvoTest, FailedCreateReleasesWhatItAcquired)
{
    // The fault is a pointer to member naming the flag to raise. A null text means that Create
    // fails without recording an error.
    struct Case {
        bool MemoryPlatform::*fault;
        WindowHandle window;
        const char* text;
    };
    // The active window is looked up when no window is passed, so the first case has to pass null
    // to reach its fault.
    const Case cases[] = {
        {&MemoryPlatform::failActiveWindow, nullptr, nullptr},
        {&MemoryPlatform::failGetWindowDC, window, nullptr},
        {&MemoryPlatform::failCreateDibSection, window,
         "ZOvo::Create (): Unable to create DIB section."},
        {&MemoryPlatform::failCreateMemoryDC, window,
         "ZOvo::Create (): Unable to create a bitmap's memory DC."},
    };
    for (const Case& c : cases) {
        platform.*c.fault = true;
        ZOvo z;
        EXPECT_FALSE(z.Create(3, 4, 16, 16, 32, c.window));
        platform.*c.fault = false;
        if (c.text == nullptr) {
            EXPECT_EQ(z.GetError(), nullptr);
        } else {
            EXPECT_STREQ(z.GetError(), c.text);
        }
        EXPECT_EQ(z.state, ZOvo::NotCreated);
        // The origin is stored even when the creation fails; the handles and the header are not
        // kept.
        EXPECT_EQ(z.originX, 3);
        EXPECT_EQ(z.header, nullptr);
        EXPECT_EQ(z.windowDC, nullptr);
        EXPECT_EQ(platform.liveWindowDCs, 0);
        EXPECT_EQ(platform.liveBitmaps, 0);
        EXPECT_EQ(platform.liveMemoryDCs, 0);
    }
}

// Destroy can be called again after a failure and carries on with what is left. The state stays
// Created until the last step is through, which is what lets the second call in.
TEST_F(ZOvoTest, DestroyStopsAtTheFirstFailingStep)
{
    struct Case {
        bool MemoryPlatform::*fault;
        const char* text;
    };
    const Case cases[] = {
        {&MemoryPlatform::failReleaseWindowDC,
         "ZOvo::Destroy (): Unable to release window's device context."},
        {&MemoryPlatform::failDeleteMemoryDC,
         "ZOvo::Destroy (): Unable to delete bitmap's device context."},
        {&MemoryPlatform::failDeleteBitmap, "ZOvo::Destroy (): Unable to delete DIB section."},
    };
    for (const Case& c : cases) {
        ZOvo z;
        ASSERT_TRUE(z.Create(5, 6, 4, 4, 24, window));
        platform.*c.fault = true;
        EXPECT_FALSE(z.Destroy());
        platform.*c.fault = false;
        EXPECT_STREQ(z.GetError(), c.text);
        EXPECT_EQ(z.state, ZOvo::Created);
        // The header is already gone whichever step fails, while the bits pointer is still set, so
        // code that meets a half-destroyed surface must not rely on the header.
        EXPECT_EQ(z.header, nullptr);
        EXPECT_NE(z.bits, nullptr);
        EXPECT_TRUE(z.Destroy());  // the remaining steps
        EXPECT_EQ(z.GetError(), nullptr);
        // The origin outlives the destroy; size, pitch, format, bits and window are reset.
        EXPECT_EQ(z.originX, 5);
        EXPECT_EQ(z.width, 0);
        EXPECT_EQ(z.pitch, 0);
        EXPECT_EQ(z.format, 0u);
        EXPECT_EQ(z.bits, nullptr);
        EXPECT_EQ(z.window, nullptr);
    }
    EXPECT_EQ(platform.liveWindowDCs, 0);
    EXPECT_EQ(platform.liveBitmaps, 0);
    EXPECT_EQ(platform.liveMemoryDCs, 0);
}

TEST_F(ZOvoTest, AccessSessionsAreCounted)
{
    ZOvo z;
    ASSERT_TRUE(z.Create(0, 0, 4, 4, 32, window));
    EXPECT_EQ(z.GetPtr(), nullptr);
    EXPECT_STREQ(z.GetError(),
                 "ZOvo::GetPtr (): Must call ZOvo::Access () to access the DIB section's bits.");
    EXPECT_TRUE(z.Access());
    // The flush makes pending drawing finish before the bits are touched directly.
    EXPECT_EQ(platform.flushes, 1);
    EXPECT_EQ(z.GetPtr(), z.bits);
    // Opening a second session succeeds and is counted, with just a warning to show for it.
    EXPECT_TRUE(z.Access());
    EXPECT_EQ(z.accessCount, 2);
    EXPECT_STREQ(z.GetWarning(),
                 "ZOvo::Access(): Previous ZOvo::Access () session not ended with "
                 "ZOvo::EndAccess ().");
    EXPECT_TRUE(z.EndAccess());
    EXPECT_TRUE(z.EndAccess());
    // One end too many: the call still returns true, but the count drops below zero and a warning
    // is left.
    EXPECT_TRUE(z.EndAccess());
    EXPECT_EQ(z.accessCount, -1);
    EXPECT_STREQ(z.GetWarning(), "ZOvo::EndAccess (): ZOvo::Access () session not initiated.");

    // The count stood at -1, so 0 afterwards shows that the failing call added its one.
    platform.failGdiFlush = true;
    EXPECT_FALSE(z.Access());
    EXPECT_EQ(z.accessCount, 0);  // counted all the same
    platform.failGdiFlush = false;

    ASSERT_TRUE(z.Create(0, 0, 4, 4, 32, window));
    EXPECT_EQ(z.accessCount, 0);
}

TEST_F(ZOvoTest, PlotWritesOnePixelInsideTheSurface)
{
    const uint8_t colour[4] = {0x33, 0x22, 0x11, 0x5A};  // 0x5A112233
    ZOvo z24;
    ASSERT_TRUE(z24.Create(0, 0, 3, 2, 24, window));
    ASSERT_TRUE(z24.Plot(2, 1, colour));
    // Rows of 3 * 3 = 9 bytes are padded to a pitch of 12, so pixel (2, 1) is at 12 + 6 = 18 and
    // the byte after it, 21, is the first of the padding. The fourth colour byte must not end up
    // there.
    const uint8_t* p = z24.bits + 1 * z24.pitch + 2 * 3;
    EXPECT_EQ(p[0], 0x33);
    EXPECT_EQ(p[1], 0x22);
    EXPECT_EQ(p[2], 0x11);
    EXPECT_EQ(p[3], 0);  // row padding untouched

    ZOvo z32;
    ASSERT_TRUE(z32.Create(0, 0, 3, 2, 32, window));
    ASSERT_TRUE(z32.Plot(0, 0, colour));
    EXPECT_EQ(z32.bits[0], 0x33);
    EXPECT_EQ(z32.bits[1], 0x22);
    EXPECT_EQ(z32.bits[2], 0x11);
    // With 32 bits the fourth byte is stored as given.
    EXPECT_EQ(z32.bits[3], 0x5A);

    // One step outside each edge of the 3 by 2 surface; a refused plot must leave no session open.
    for (auto [x, y] : {std::pair{3, 0}, std::pair{0, 2}, std::pair{-1, 0}, std::pair{0, -1}}) {
        EXPECT_FALSE(z32.Plot(x, y, colour));
        EXPECT_EQ(z32.accessCount, 0);
    }
    // Unlike a bare Access, which counts even when the flush fails, a failing Plot leaves the
    // count where it was.
    platform.failGdiFlush = true;
    EXPECT_FALSE(z32.Plot(1, 1, colour));
    EXPECT_EQ(z32.accessCount, 0);
    platform.failGdiFlush = false;
}

TEST_F(ZOvoTest, PresentingCopiesOrStretchesIntoTheWindow)
{
    ZOvo z;
    ASSERT_TRUE(z.Create(1, 2, 4, 3, 32, window));
    const uint8_t red[4] = {0, 0, 0xFF, 0};
    ASSERT_TRUE(z.Plot(0, 0, red));  // stored row 0 = bottom line on screen
    ASSERT_TRUE(z.Update(0));
    EXPECT_EQ(platform.bitBlts, 1);
    const MemoryPlatform::Window& w = platform.WindowOf(window);
    EXPECT_EQ(w.pixels[(2 + 2) * w.width + 1], 0xFF0000u);

    ASSERT_TRUE(z.Update(1));
    EXPECT_EQ(platform.stretchBlts, 1);
    // The stretch fills the client area and ignores the origin, so the same pixel now covers the
    // window's bottom left corner.
    EXPECT_EQ(w.pixels[(w.height - 1) * w.width], 0xFF0000u);

    ASSERT_TRUE(z.Update(Rect{1, 2, 3, 4}));
    EXPECT_EQ(platform.bitBlts, 2);

    // 0 and 1 are the valid flags; the values just outside them are refused.
    EXPECT_FALSE(z.Update(2));
    EXPECT_STREQ(z.GetError(), "ZOvo::Update (): Unknown blit flag.");
    EXPECT_FALSE(z.Update(-1));
}

TEST_F(ZOvoTest, PresentingFailuresRecordTheirTexts)
{
    struct Case {
        std::function<bool(ZOvo&)> present;
        bool MemoryPlatform::*fault;
        const char* text;
    };
    // The three ways to present record their errors under different names: UpdateCopy for flag 0,
    // UpdateResize for flag 1 and Update for a rectangle.
    auto copy = [](ZOvo& z) { return z.Update(0); };
    auto resize = [](ZOvo& z) { return z.Update(1); };
    auto area = [](ZOvo& z) { return z.Update(Rect{0, 0, 2, 2}); };
    const Case cases[] = {
        {copy, &MemoryPlatform::failSelectBitmap, "ZOvo::UpdateCopy (): Unable to select bitmap."},
        {copy, &MemoryPlatform::failBitBlt, "ZOvo::UpdateCopy (): Unable to blit bitmap to window."},
        {copy, &MemoryPlatform::failSelectBack,
         "ZOvo::UpdateCopy (): Unable to select-in last bitmap."},
        {resize, &MemoryPlatform::failSelectBitmap,
         "ZOvo::UpdateResize (): Unable to select bitmap."},
        {resize, &MemoryPlatform::failClientRect,
         "ZOvo::UpdateResize (): Unable to obtain client area information."},
        {resize, &MemoryPlatform::failStretchBlt,
         "ZOvo::UpdateResize (): Unable to stretch-blit bitmap to window."},
        {resize, &MemoryPlatform::failSelectBack,
         "ZOvo::UpdateResize (): Unable to select-in last bitmap."},
        {area, &MemoryPlatform::failSelectBitmap, "ZOvo::Update (): Unable to select bitmap."},
        {area, &MemoryPlatform::failBitBlt, "ZOvo::Update (): Unable to blit bitmap to window."},
        {area, &MemoryPlatform::failSelectBack, "ZOvo::Update (): Unable to select-in last bitmap."},
    };
    for (const Case& c : cases) {
        ZOvo z;
        ASSERT_TRUE(z.Create(0, 0, 4, 3, 24, window));
        platform.*c.fault = true;
        EXPECT_FALSE(c.present(z)) << c.text;
        platform.*c.fault = false;
        EXPECT_STREQ(z.GetError(), c.text);
    }
}

// The frame thread and the paint handler present the same surface; without
// the lock one thread's select-back pulls the bitmap from under the other's
// copy.
TEST_F(ZOvoTest, PresentingFromTwoThreadsIsSerialised)
{
    ZOvo z;
    ASSERT_TRUE(z.Create(0, 0, 4, 3, 32, window));
    // Counted here and checked after the joins, so the threads themselves make no test assertions.
    std::atomic<int> failures{0};
    // One thread copies and the other stretches, so the two presenting paths compete for the same
    // bitmap; the many rounds make an overlap likely.
    auto present = [&](int flag) {
        for (int i = 0; i < 20000; ++i) {
            if (!z.Update(flag)) {
                ++failures;
            }
        }
    };
    std::thread frames(present, 0);
    std::thread paints(present, 1);
    frames.join();
    paints.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(z.GetError(), nullptr);
}

// The logs have fixed names and go to the current directory, so each test gets an empty folder
// named after it and can also check that a file was not written.
class ZOvoTeardownTest : public ZOvoTest {
protected:
    fs::path previous;
    fs::path dir;

    void SetUp() override
    {
        ZOvoTest::SetUp();
        previous = fs::current_path();
        dir = fs::temp_directory_path() /
              ("quorvel-zovo-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, which would otherwise be taken for
        // a new log.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    void TearDown() override
    {
        // Step out of the folder before removing it; Windows does not delete a directory that is
        // in use as the current one.
        fs::current_path(previous);
        fs::remove_all(dir);
        ZOvoTest::TearDown();
    }
    // Binary mode keeps the \r\n of the logs as written. A missing file reads as an empty string.
    static std::string Read(const char* name)
    {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(ZOvoTeardownTest, FailingDestroyWritesTheErrorLog)
{
    {
        ZOvo z;
        ASSERT_TRUE(z.Create(0, 0, 4, 4, 24, window));
        z.Access();
        z.Access();  // a warning too: the error wins
        // Raised last and left up past the closing brace, so the failing destroy is the one made
        // by the destructor.
        platform.failDeleteBitmap = true;
    }
    platform.failDeleteBitmap = false;
    EXPECT_EQ(Read("ZOvo Error.TXT"),
              "ZOvo::~ZOvo: An error has occurred:\r\nZOvo::Destroy (): Unable to delete DIB "
              "section.");
    EXPECT_FALSE(fs::exists("ZOvo Warning.TXT"));
}

TEST_F(ZOvoTeardownTest, WarningWritesTheWarningLogAndACleanSurfaceNothing)
{
    {
        ZOvo clean;
        ASSERT_TRUE(clean.Create(0, 0, 4, 4, 24, window));
        // Destroying a surface that was never created is an error when asked for directly, but the
        // destructor must not log it.
        ZOvo neverCreated;
    }
    EXPECT_TRUE(fs::is_empty(dir));
    {
        ZOvo z;
        ASSERT_TRUE(z.Create(0, 0, 4, 4, 24, window));
        // Ending a session that was not begun is the simplest way to leave a warning without an
        // error.
        z.EndAccess();
    }
    EXPECT_EQ(Read("ZOvo Warning.TXT"),
              "ZOvo::~ZOvo: A warning has been generated:\r\nZOvo::EndAccess (): ZOvo::Access () "
              "session not initiated.");
    EXPECT_FALSE(fs::exists("ZOvo Error.TXT"));
    // The warning is logged even though the destroy itself went through and freed the bitmap.
    EXPECT_EQ(platform.liveBitmaps, 0);
}

}  // namespace
