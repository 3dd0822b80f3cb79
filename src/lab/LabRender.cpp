// Drawing one frame of the simulated world to a picture file.
//
// The frame is composed exactly as the saver composes one at "Desktop - Best
// quality" for an output of the requested size: the theme's scales give the
// sprite size metrics, the background picture is fitted into a 24-bit
// background surface, the 48 sheets are loaded and cut into views as the frame
// loop cuts them, the background is restored into a 24-bit output surface and
// the world is rendered over it. The surfaces live on the in-memory platform
// layer, so nothing here needs a display.
#include "lab/LabRender.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "files/FileAccess.h"
#include "gfx/FramePool.h"
#include "gfx/Scene.h"
#include "gfx/SpriteView.h"
#include "gfx/StatsOverlay.h"
#include "surfaces/ZOvo.h"
#include "platform/memory/MemoryPlatform.h"
#include "settings/Settings.h"
#include "sim/World.h"
#include "pictures/Image.h"
#include "theme/ProfileReader.h"
#include "theme/ThemeLoader.h"

#if QUORVEL_HAVE_STB_WRITE
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_ASSERT(x) ((void)0)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wtype-limits"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultTheme = "Traditional Theme 1.QVL";
constexpr int kDepth = 24;
constexpr int kBytesPerPixel = (kDepth + 1) / 8;

// Where the lines of the render running on this thread go: the caller's
// text (LabRenderOptions::errorOut), or stderr when there is none.
thread_local std::string* failureText = nullptr;

void Say(const std::string& line)
{
    if (failureText != nullptr) {
        if (!failureText->empty()) {
            *failureText += '\n';
        }
        *failureText += line;
        return;
    }
    std::fprintf(stderr, "quorvel-sim: %s\n", line.c_str());
}

int Fail(const std::string& message)
{
    Say(message);
    return 1;
}

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

std::string SizeText(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// The folder the program runs from: /proc/self/exe where the system has it
// (argv[0] may be a bare name found on the search path), else argv[0].
fs::path ProgramDirectory(const std::string& programPath)
{
    std::error_code error;
    fs::path program;
    if (fs::exists("/proc/self/exe", error)) {
        program = fs::read_symlink("/proc/self/exe", error);
        if (error) {
            program.clear();
        }
    }
    if (program.empty()) {
        program = fs::absolute(fs::path(programPath), error);
        if (error) {
            program = fs::path(programPath);
        }
    }
    return program.parent_path();
}

// The installed default theme: <program folder>/../share/quorvel.
fs::path DefaultThemePath(const std::string& programPath)
{
    return (ProgramDirectory(programPath) / ".." / "share" / "quorvel" / kDefaultTheme)
        .lexically_normal();
}

// The texts of the message boxes the loaders showed, one line each.
void ReportMessageBoxes(MemoryPlatform& platform)
{
    for (const MemoryPlatform::MessageBoxRecord& box : platform.messageBoxes) {
        Say(box.caption + ": " + box.text);
    }
    platform.messageBoxes.clear();
}

// The picture path that "BackgroundFile" names, for the error message.
std::string BackgroundPicturePath(const Settings& record)
{
    ProfileReader reader;
    char value[ProfileReader::kLineSize] = {};
    if (reader.Open(ThemePath(record).c_str())) {
        reader.FindSection(kThemeSection);
        if (!reader.GetString("BackgroundFile", value)) {
            value[0] = '\0';
        }
        reader.Close();
    }
    return PicturePath(record, value);
}

bool EndsWithPng(const std::string& path)
{
    if (path.size() < 4) {
        return false;
    }
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return tail == ".png";
}

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFFu);
    Put16(out, v >> 16);
}

// An uncompressed 24-bit BMP whose rows are the surface's stored rows in
// memory order. The saver's surfaces store their rows bottom-up, as a BMP with
// a positive height does, so the file shows the frame upright.
int WriteBmp(const std::string& path, const uint8_t* bits, int32_t pitch, int width, int height)
{
    const uint32_t rowBytes = (static_cast<uint32_t>(width) * kBytesPerPixel + 3u) & ~3u;
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(height);
    std::vector<uint8_t> header;
    header.reserve(54);
    header.push_back('B');
    header.push_back('M');
    Put32(header, 54 + imageBytes);  // file size
    Put32(header, 0);                // reserved
    Put32(header, 54);               // pixel data offset
    Put32(header, 40);               // header size
    Put32(header, static_cast<uint32_t>(width));
    Put32(header, static_cast<uint32_t>(height));
    Put16(header, 1);       // planes
    Put16(header, kDepth);  // bit count
    Put32(header, win::BiRgb);
    Put32(header, imageBytes);
    Put32(header, 2835);  // 72 dots per inch, as pixels per metre
    Put32(header, 2835);
    Put32(header, 0);  // colours used
    Put32(header, 0);  // colours important

    // A regular file is written through a temporary one put in its place, a
    // device or a FIFO in place; a failure removes only the temporary file.
    OutputFile out;
    std::string why;
    if (!out.Open(path, WriteOptions(), why)) {
        return Fail("cannot write " + Quoted(path) + ": " + why);
    }
    bool written = out.Write(header.data(), header.size());
    const size_t pixelBytes = static_cast<size_t>(width) * kBytesPerPixel;
    const uint8_t padding[3] = {0, 0, 0};
    for (int row = 0; row < height && written; ++row) {
        written = out.Write(bits + static_cast<size_t>(row) * pitch, pixelBytes) &&
                  out.Write(padding, rowBytes - pixelBytes);
    }
    if (!out.Commit(why)) {
        return Fail("writing " + Quoted(path) + " failed: " + why);
    }
    return 0;
}

#if QUORVEL_HAVE_STB_WRITE
void AppendToBuffer(void* context, void* data, int size)
{
    auto* buffer = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    try {
        buffer->insert(buffer->end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        buffer->clear();
    }
}
#endif

// The surface's pixels upright: top row first, red, green, blue. False when
// there is no memory for them.
bool ToRgb(const uint8_t* bits, int32_t pitch, int width, int height, std::vector<uint8_t>& rgb)
{
    try {
        rgb.resize(static_cast<size_t>(width) * height * 3);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* source = bits + static_cast<size_t>(height - 1 - y) * pitch;
        uint8_t* target = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            target[3 * x + 0] = source[3 * x + 2];
            target[3 * x + 1] = source[3 * x + 1];
            target[3 * x + 2] = source[3 * x + 0];
        }
    }
    return true;
}

// The same picture as a PNG: top row first, red, green, blue. Into `memory`
// when it is set, else into the file.
int WritePng(const std::string& path, const uint8_t* bits, int32_t pitch, int width, int height,
             std::vector<uint8_t>* memory)
{
#if QUORVEL_HAVE_STB_WRITE
    std::vector<uint8_t> rgb;
    if (!ToRgb(bits, pitch, width, height, rgb)) {
        return Fail("not enough memory to write " + Quoted(path));
    }
    // Encoded in memory, then written as the BMP is, so that a failure to
    // write says why.
    std::vector<uint8_t> local;
    std::vector<uint8_t>& encoded = memory != nullptr ? *memory : local;
    encoded.clear();
    if (stbi_write_png_to_func(AppendToBuffer, &encoded, width, height, 3, rgb.data(), width * 3) == 0 ||
        encoded.empty()) {
        return Fail("encoding the frame as a PNG failed (not enough memory?)");
    }
    if (memory != nullptr) {
        return 0;
    }
    std::string why;
    if (!WriteWholeFile(path, encoded.data(), encoded.size(), WriteOptions(), why)) {
        return Fail("writing " + Quoted(path) + " failed: " + why);
    }
    return 0;
#else
    (void)bits;
    (void)pitch;
    (void)width;
    (void)height;
    (void)memory;
    return Fail("this build cannot write PNG files (" + Quoted(path) + "); use a .bmp name");
#endif
}

int WritePicture(const std::string& path, ZOvo& output, int width, int height,
                 std::vector<uint8_t>* pngOut, std::vector<uint8_t>* rgbOut)
{
    if (!output.Access()) {
        return Fail(std::string("the output surface cannot be read: ") +
                    (output.GetError() != nullptr ? output.GetError() : "no access"));
    }
    const uint8_t* bits = output.GetPtr();
    const int32_t pitch = output.GetPitch();
    const int status = bits == nullptr ? Fail("the output surface has no pixels")
                       : rgbOut != nullptr
                           ? (ToRgb(bits, pitch, width, height, *rgbOut)
                                  ? 0
                                  : Fail("not enough memory for the frame's pixels"))
                       : pngOut != nullptr || EndsWithPng(path)
                           ? WritePng(path, bits, pitch, width, height, pngOut)
                                           : WriteBmp(path, bits, pitch, width, height);
    output.EndAccess();
    return status;
}

using Frame = LabFrame;

int Prepare(const LabRenderOptions& options, Frame& frame, const std::string& theme)
{
    const Settings& record = frame.record;
    const int width = options.width;
    const int height = options.height;

    WindowHandle window = nullptr;
    try {
        window = frame.platform.MakeWindow(width, height);
    } catch (const std::bad_alloc&) {
        return Fail("not enough memory for a " + SizeText(width, height) + " frame");
    }

    // As the saver window's creation does it.
    const float plantScale = ReadPlantScale(record);
    const float bugScale = ReadBugScale(record);
    frame.sizes = ComputeSizeMetrics(width, height, plantScale, bugScale);

    if (!frame.output.Create(0, 0, width, height, kDepth, window) ||
        !frame.background.Create(0, 0, width, height, kDepth, window)) {
        const char* why = frame.output.GetError() != nullptr ? frame.output.GetError()
                          : frame.background.GetError() != nullptr ? frame.background.GetError()
                                                                   : "not enough memory";
        return Fail("cannot make the " + SizeText(width, height) + " surfaces: " + why);
    }
    if (!LoadBackground(record, frame.background)) {
        ReportMessageBoxes(frame.platform);
        return Fail("cannot load the theme " + Quoted(theme) + ": the background picture " +
                    Quoted(BackgroundPicturePath(record)) + " cannot be read");
    }
    if (!LoadBugSheets(record, frame.bugSheets)) {
        ReportMessageBoxes(frame.platform);
        return Fail("cannot load the theme " + Quoted(theme) + ": a bug sprite sheet cannot be read");
    }
    if (!LoadPlantSheets(record, frame.plantSheets)) {
        ReportMessageBoxes(frame.platform);
        return Fail("cannot load the theme " + Quoted(theme) + ": a plant sprite sheet cannot be read");
    }
    ReportMessageBoxes(frame.platform);

    // As the frame loop builds its views.
    for (int k = 0; k < kThemeSheetCount; ++k) {
        FillSpriteView(frame.bugViews[k], frame.bugSheets[k], kBugFrameCount);
        FillSpriteView(frame.plantViews[k], frame.plantSheets[k], 1);
    }
    return 0;
}

int Compose(const LabRenderOptions& options, World& world, Frame& frame)
{
    const Settings& record = frame.record;
    const SpriteSizes& sizes = frame.sizes;
    const int width = options.width;
    const int height = options.height;
    FramePool pool(FrameThreadCount());
    for (int n = 0; n < options.frames; ++n) {
        if (!ComposeWorld(world, frame.background, frame.output, width, height, sizes,
                          frame.plantViews, frame.bugViews, &pool)) {
            return Fail("the background cannot be copied into the output surface");
        }
    }
    if (options.overlay) {
        // A frame too small for the panel shows none, as in the saver.
        StatsOverlay overlay;
        if (!overlay.LoadFont(record.installDir)) {
            return Fail("cannot draw the statistics panel: the font " +
                        Quoted(JoinPath(record.installDir, kStatsFontFileName)) +
                        " is missing or not the one this build ships");
        }
        overlay.Draw(frame.output, Rect{0, 0, width, height}, options.history);
    }

    return WritePicture(options.outPath, frame.output, width, height, options.pngOut,
                        options.rgbOut);
}

// Puts the theme of `options` (or the installed default) into `record` as
// its install directory and theme file, and checks that the file opens and
// has its section. False with the reason otherwise.
bool OpenTheme(const LabRenderOptions& options, Settings& record, std::string& themeText, std::string& error)
{
    const fs::path theme =
        options.themePath.empty() ? DefaultThemePath(options.programPath) : fs::path(options.themePath);
    themeText = theme.string();
    const std::string directory = theme.parent_path().string();
    const std::string file = theme.filename().string();
    if (file.empty()) {
        error = Quoted(themeText) + " does not name a theme file";
        return false;
    }
    if (directory.size() >= kPathBufferSize || file.size() >= kPathBufferSize) {
        error = "the theme path " + Quoted(themeText) + " is too long (at most " +
                std::to_string(kPathBufferSize - 1) + " characters per part)";
        return false;
    }
    std::memset(record.installDir, 0, sizeof record.installDir);
    std::memcpy(record.installDir, directory.data(), directory.size());
    std::memset(record.themeFile, 0, sizeof record.themeFile);
    std::memcpy(record.themeFile, file.data(), file.size());
    {
        // Only a regular file: a FIFO or a device would make the read wait.
        std::string why;
        std::FILE* check = OpenForReading(ThemePath(record), &why);
        if (check == nullptr) {
            error = "cannot open the theme file " + Quoted(themeText) + ": " + why;
            return false;
        }
        std::fclose(check);
    }
    ProfileReader reader;
    if (!reader.Open(ThemePath(record).c_str())) {
        error = "cannot open the theme file " + Quoted(themeText) + ": " + std::strerror(errno);
        return false;
    }
    if (!reader.FindSection(kThemeSection)) {
        error = "the theme file " + Quoted(themeText) + " has no " + kThemeSection + " section";
        return false;
    }
    return true;
}

}  // namespace

void RecordLabTick(StatsHistory& history, const World& world, uint64_t tick)
{
    constexpr uint64_t kTickMilliseconds = 33;
    const auto now = static_cast<uint32_t>(tick * kTickMilliseconds);
    history.RecordStep(world, now);
    history.RecordFrame(now);
}

bool CheckLabTheme(const LabRenderOptions& options, std::string& error)
{
    Settings record(Settings::DefaultsOnly{});
    std::string themeText;
    return OpenTheme(options, record, themeText, error);
}

std::mutex& LabPlatformLock()
{
    static std::mutex lock;
    return lock;
}

int OpenLabFrame(const LabRenderOptions& options, World& world, LabFrame& frame)
{
    // The lines of this render go where the caller asked, whatever the
    // previous render on this thread did.
    struct FailureTextScope {
        explicit FailureTextScope(std::string* text) : saved(failureText) { failureText = text; }
        ~FailureTextScope() { failureText = saved; }
        std::string* saved;
    } failureScope(options.errorOut);
    if (options.frames < 1) {
        return Fail("the number of frames must be 1 or more");
    }
    if (options.width < 1 || options.height < 1 || options.width > bitmap::kMaxSide ||
        options.height > bitmap::kMaxSide) {
        return Fail("the frame size must be 1 to " + std::to_string(bitmap::kMaxSide) +
                    " pixels each way");
    }
    // Both surfaces would be refused anyway; refusing here also spares the
    // window's pixel buffer of that size.
    const uint64_t pitch = (static_cast<uint64_t>(options.width) * kBytesPerPixel + 3u) & ~uint64_t{3};
    if (pitch * static_cast<uint64_t>(options.height) > bitmap::kMaxPixelBytes) {
        return Fail("a " + SizeText(options.width, options.height) + " frame is too large (at most " +
                    std::to_string(bitmap::kMaxPixelBytes >> 20) + " MiB of pixels)");
    }

    // The world's settings with the theme's folder as the install directory;
    // the filter switch is the command line's, whatever the settings say.
    Settings& record = frame.record;
    record = world.settings;
    std::string themeText;
    std::string error;
    if (!OpenTheme(options, record, themeText, error)) {
        return Fail(error);
    }
    world.settings.filterGraphics = options.filter ? 1 : 0;

    SetPlatform(&frame.platform);
    return Prepare(options, frame, themeText);
}

int WriteLabFrame(const std::string& path, LabFrame& frame, int width, int height)
{
    return WritePicture(path, frame.output, width, height, nullptr, nullptr);
}

int RenderLabFrame(const LabRenderOptions& options, World& world)
{
    std::unique_ptr<Frame> frame;
    try {
        frame = std::make_unique<Frame>();
    } catch (const std::bad_alloc&) {
        return Fail("not enough memory");
    }
    // The surfaces reach their platform through the one process-wide
    // pointer, so frames are drawn one at a time in a process, whatever
    // thread asks (each world still steps on its own).
    const std::lock_guard<std::mutex> lock(LabPlatformLock());
    int status = OpenLabFrame(options, world, *frame);
    if (status == 0) {
        status = Compose(options, world, *frame);
    }
    frame.reset();
    SetPlatform(nullptr);
    return status;
}
