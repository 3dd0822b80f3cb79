/*
 * Turns drawn pictures into the bytes of BMP, ICO and PNG files. MakeSprite sorts pixels into
 * clear, shadow and solid, JoinFrames sets such sprites side by side, and Quantise turns one into
 * palette indices that WriteBmp8 can store. The writers build the whole file in memory before
 * WriteFile is called, so a picture that fails to encode leaves the target untouched. They share
 * one error text per thread, which the next WriteFile on that thread clears, so read
 * LastWriteError before writing again.
 */
#include "Files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "files/FileAccess.h"

#if __has_include(<stb/stb_image_write.h>)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop
#define THEMEGEN_HAVE_PNG 1
#endif

namespace themegen {

namespace {

// 4×4 ordered dither thresholds.
const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Rounds halves up and limits to 0..255: 127.5 gives 128, -3 gives 0. The limit comes before the
// cast because converting an out-of-range double to uint8_t is undefined.
uint8_t ToByte(double v) {
    v = std::floor(v + 0.5);
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Low byte first, as BMP and ICO require, whatever the host's byte order: 0x1234 is stored as 34
// 12. Bits above the lowest 16 are dropped.
void Put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// The 40-byte header common to BMP files and icon images. A positive height means bottom-up rows,
// so callers must store the last row first.
void PutInfoHeader(std::string& s, int width, int height, int bits, uint32_t imageSize, uint32_t coloursUsed) {
    Put32(s, 40);
    Put32(s, uint32_t(width));
    Put32(s, uint32_t(height));
    Put16(s, 1);
    Put16(s, uint32_t(bits));
    Put32(s, 0);  // uncompressed
    Put32(s, imageSize);
    // The unit is pixels per metre: 72 / 0.0254 is about 2835.
    Put32(s, 2835);  // 72 dpi
    Put32(s, 2835);
    Put32(s, coloursUsed);
    Put32(s, 0);
}

// Box blur of a float map, radius r (in whole pixels), clamped at the edges.
std::vector<float> BoxBlur(const std::vector<float>& in, int w, int h, int r) {
    if (r <= 0) return in;
    std::vector<float> tmp(in.size()), out(in.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float s = 0;
            // Clamping repeats the edge pixel, so there are 2r + 1 samples everywhere and the
            // fixed divisor holds at the borders too.
            for (int k = -r; k <= r; ++k) s += in[size_t(y) * w + std::clamp(x + k, 0, w - 1)];
            tmp[size_t(y) * w + x] = s / float(2 * r + 1);
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float s = 0;
            for (int k = -r; k <= r; ++k) s += tmp[size_t(std::clamp(y + k, 0, h - 1)) * w + x];
            out[size_t(y) * w + x] = s / float(2 * r + 1);
        }
    }
    return out;
}

}  // namespace

// The sprite keeps the picture's size, so shadow falling outside it is cut off; the picture needs
// enough empty margin for the offset and blur.
Sprite MakeSprite(const Picture& pic, double dx, double dy, double blur, double strength) {
    int w = pic.width, h = pic.height;
    Sprite sp;
    sp.width = w;
    sp.height = h;
    sp.kind.assign(size_t(w) * h, Sprite::Clear);
    sp.colour.assign(size_t(w) * h, Rgb{});
    // The shadow is the silhouette moved by (dx, dy), sampled bilinearly.
    std::vector<float> shadow(size_t(w) * h, 0.f);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Each target pixel looks back to its source. With dx = 2.5, column 10 reads 7.5: ix =
            // 7, fx = 0.5, an even mix of columns 7 and 8. floor keeps the fraction within 0..1
            // for negative positions as well, where a plain cast would round towards zero.
            double sx = x - dx, sy = y - dy;
            int ix = int(std::floor(sx)), iy = int(std::floor(sy));
            double fx = sx - ix, fy = sy - iy;
            auto at = [&](int px, int py) -> double {
                // Outside the picture counts as empty, so a silhouette touching the edge isn't
                // smeared outwards.
                if (px < 0 || py < 0 || px >= w || py >= h) return 0;
                return pic.cover[size_t(py) * w + px];
            };
            double v = (at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy) +
                       (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy;
            shadow[size_t(y) * w + x] = float(v);
        }
    }
    // Two boxes in a row fall off more smoothly than one. Their radii add up to r: a blur of 5
    // gives 3 and 2, a blur of 1 gives 1 and 0, where radius 0 returns the map unchanged.
    int r = int(std::floor(blur + 0.5));
    shadow = BoxBlur(BoxBlur(shadow, w, h, r / 2 + (r & 1)), w, h, r / 2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            size_t i = size_t(y) * w + x;
            // An index has no partial opacity, so coverage is cut at one half, and solid pixels
            // hide the shadow.
            if (pic.cover[i] >= 0.5f) {
                sp.kind[i] = Sprite::Solid;
                sp.colour[i] = pic.rgb[i];
            } else {
                double s = shadow[i] * strength;
                // Thresholds run from 0.5/16 to 15.5/16. A shadow of 0.5 passes those of cells 0
                // to 7, so 8 of every 16 pixels are set; a shadow of 0 passes none.
                double threshold = (kBayer[y & 3][x & 3] + 0.5) / 16.0;
                if (s > threshold) sp.kind[i] = Sprite::Shadow;
            }
        }
    }
    return sp;
}

// All frames must have the size of the first, whose width and height index every one of them. An
// empty list gives a 0 x 0 sprite.
Sprite JoinFrames(const std::vector<Sprite>& frames) {
    Sprite out;
    if (frames.empty()) return out;
    int fw = frames[0].width, fh = frames[0].height;
    out.width = fw * int(frames.size());
    out.height = fh;
    out.kind.assign(size_t(out.width) * fh, Sprite::Clear);
    out.colour.assign(size_t(out.width) * fh, Rgb{});
    for (size_t f = 0; f < frames.size(); ++f) {
        for (int y = 0; y < fh; ++y) {
            for (int x = 0; x < fw; ++x) {
                // With four frames of width 10, pixel (3, 1) of frame 2 moves from 13 to 40 + 20 +
                // 3 = 63.
                size_t from = size_t(y) * fw + x, to = size_t(y) * out.width + f * fw + x;
                out.kind[to] = frames[f].kind[from];
                out.colour[to] = frames[f].colour[from];
            }
        }
    }
    return out;
}

namespace {

// One distinct 8-bit colour and the number of solid pixels that have it.
struct ColourCount {
    std::array<uint8_t, 3> c;
    uint32_t n;
};

// A half-open slice of the shared colour list. Splitting a box reorders only its own slice, so the
// other boxes stay valid. `axis` is the channel with the widest weighted spread and `range` is
// that spread.
struct Box {
    size_t begin, end;  // range in the colour list
    uint64_t weight;
    int axis;
    int range;
};

Box MakeBox(std::vector<ColourCount>& list, size_t begin, size_t end) {
    Box b{begin, end, 0, 0, -1};
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
    for (size_t i = begin; i < end; ++i) {
        b.weight += list[i].n;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min<int>(lo[k], list[i].c[k]);
            hi[k] = std::max<int>(hi[k], list[i].c[k]);
        }
    }
    // Green differences are the most visible, blue the least.
    const int factor[3] = {3, 4, 2};
    // Spreads of 20, 18 and 25 become 60, 72 and 50, so green is the axis. On a tie the earlier
    // channel stays.
    for (int k = 0; k < 3; ++k) {
        int r = (hi[k] - lo[k]) * factor[k];
        if (r > b.range) {
            b.range = r;
            b.axis = k;
        }
    }
    return b;
}

}  // namespace

Indexed Quantise(const Sprite& sprite) {
    Indexed out;
    out.width = sprite.width;
    out.height = sprite.height;
    // Everything starts out transparent, so clear pixels need no later step.
    out.index.assign(size_t(sprite.width) * sprite.height, kTransparentIndex);
    out.palette.assign(1024, 0);

    // The map is ordered, so the colour list, and with it the palette, comes out the same for the
    // same sprite.
    std::map<std::array<uint8_t, 3>, uint32_t> counts;
    for (size_t i = 0; i < sprite.kind.size(); ++i) {
        if (sprite.kind[i] != Sprite::Solid) continue;
        const Rgb& c = sprite.colour[i];
        ++counts[{ToByte(c.r), ToByte(c.g), ToByte(c.b)}];
    }
    std::vector<ColourCount> list;
    for (const auto& [c, n] : counts) list.push_back({c, n});

    // Median cut over the distinct colours, weighted by how often they occur.
    const int kFree = 254;
    std::vector<Box> boxes;
    if (!list.empty()) boxes.push_back(MakeBox(list, 0, list.size()));
    // Each pass splits one box until 254 exist or none holds two colours. A sprite with at most
    // 254 distinct colours therefore keeps them all exactly.
    while (int(boxes.size()) < kFree) {
        int best = -1;
        double bestScore = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin < 2 || boxes[i].range <= 0) continue;
            // The root damps the pixel count, so a small but varied area can beat a large flat
            // one: range 200 with 900 pixels scores 6000, range 40 with 10000 pixels only 4000.
            double score = double(boxes[i].range) * std::sqrt(double(boxes[i].weight));
            if (score > bestScore) {
                bestScore = score;
                best = int(i);
            }
        }
        if (best < 0) break;
        // A copy, because boxes[best] is overwritten before b.end is last used, and push_back may
        // move the array.
        Box b = boxes[best];
        int axis = b.axis;
        std::stable_sort(list.begin() + b.begin, list.begin() + b.end,
                         [axis](const ColourCount& x, const ColourCount& y) { return x.c[axis] < y.c[axis]; });
        // Cuts where half the pixels are reached, but never after the last colour, so both parts
        // keep at least one. Counts 1, 1, 1, 5 have half = 4; the loop ends at a sum of 3 and cuts
        // before the last.
        uint64_t half = b.weight / 2, acc = 0;
        size_t cut = b.begin + 1;
        for (size_t i = b.begin; i < b.end - 1; ++i) {
            acc += list[i].n;
            cut = i + 1;
            if (acc >= half) break;
        }
        boxes[best] = MakeBox(list, b.begin, cut);
        boxes.push_back(MakeBox(list, cut, b.end));
    }

    // Palette slots, skipping the two reserved indices.
    std::vector<int> slots;
    // Box 247 gets slot 247, box 248 gets 249 and box 252 gets 254. The limit of 254 boxes
    // guarantees a slot for each.
    for (int i = 0; i < 256 && slots.size() < boxes.size(); ++i)
        if (i != kShadowIndex && i != kTransparentIndex) slots.push_back(i);
    std::vector<std::array<double, 3>> means(boxes.size());
    for (size_t bi = 0; bi < boxes.size(); ++bi) {
        double s[3] = {0, 0, 0};
        for (size_t i = boxes[bi].begin; i < boxes[bi].end; ++i)
            for (int k = 0; k < 3; ++k) s[k] += double(list[i].c[k]) * list[i].n;
        for (int k = 0; k < 3; ++k) means[bi][k] = s[k] / double(boxes[bi].weight);
        int slot = slots[bi];
        out.palette[size_t(slot) * 4 + 0] = ToByte(means[bi][2]);
        out.palette[size_t(slot) * 4 + 1] = ToByte(means[bi][1]);
        out.palette[size_t(slot) * 4 + 2] = ToByte(means[bi][0]);
    }
    // The reserved entries get the colours paint programs show them as.
    out.palette[size_t(kTransparentIndex) * 4 + 0] = 255;
    // Blue and red together make magenta; the shadow entry keeps its zero bytes, which is black.
    out.palette[size_t(kTransparentIndex) * 4 + 2] = 255;

    // Each colour takes the nearest palette entry (usually its own box's).
    std::map<std::array<uint8_t, 3>, uint8_t> lookup;
    for (const ColourCount& cc : list) {
        double best = 1e18;
        int bestSlot = 0;
        for (size_t bi = 0; bi < boxes.size(); ++bi) {
            // Uses the same 3:4:2 channel weights as MakeBox, so splitting and matching agree on
            // what is close.
            double d0 = (cc.c[0] - means[bi][0]) * 3, d1 = (cc.c[1] - means[bi][1]) * 4,
                   d2 = (cc.c[2] - means[bi][2]) * 2;
            double d = d0 * d0 + d1 * d1 + d2 * d2;
            if (d < best) {
                best = d;
                bestSlot = slots[bi];
            }
        }
        lookup[cc.c] = uint8_t(bestSlot);
    }
    for (size_t i = 0; i < sprite.kind.size(); ++i) {
        if (sprite.kind[i] == Sprite::Shadow) {
            out.index[i] = kShadowIndex;
        } else if (sprite.kind[i] == Sprite::Solid) {
            const Rgb& c = sprite.colour[i];
            // The rounding must match the counting step above, or operator[] would quietly add the
            // missing colour with index 0.
            out.index[i] = lookup[{ToByte(c.r), ToByte(c.g), ToByte(c.b)}];
        }
    }
    return out;
}

// Pixels outside are ignored, so shapes may overlap the border.
void RgbImage::Set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    size_t o = (size_t(y) * width + x) * 3;
    rgb[o] = ToByte(c.r);
    rgb[o + 1] = ToByte(c.g);
    rgb[o + 2] = ToByte(c.b);
}

// Positions outside read the nearest edge pixel. The image must be at least 1 x 1, since clamp
// needs its upper bound not below the lower.
Rgb RgbImage::Get(int x, int y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    size_t o = (size_t(y) * width + x) * 3;
    return {double(rgb[o]), double(rgb[o + 1]), double(rgb[o + 2])};
}

// A regular file is replaced in one step, a device or a FIFO written in
// place; a failed write removes only the temporary file it made.
namespace {
thread_local std::string lastWriteError;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    lastWriteError.clear();
    return WriteWholeFile(path, bytes.data(), bytes.size(), WriteOptions(), lastWriteError);
}

const std::string& LastWriteError() { return lastWriteError; }

bool WriteBmp8(const std::string& path, const Indexed& image) {
    // Rows are padded to a multiple of four bytes: width 10 takes 12.
    int rowBytes = (image.width + 3) & ~3;
    uint32_t imageSize = uint32_t(rowBytes) * uint32_t(image.height);
    std::string s;
    s += "BM";
    // The total file size; the third value below is where the pixels start, after both headers and
    // the 1024-byte palette.
    Put32(s, 14 + 40 + 1024 + imageSize);
    Put32(s, 0);
    Put32(s, 14 + 40 + 1024);
    PutInfoHeader(s, image.width, image.height, 8, imageSize, 256);
    s.append(reinterpret_cast<const char*>(image.palette.data()), 1024);
    // Bottom-up: the picture's bottom row is stored first, and the saver draws
    // stored row 0 at the bottom of the screen, so the sprite stays upright.
    for (int y = image.height - 1; y >= 0; --y) {
        s.append(reinterpret_cast<const char*>(&image.index[size_t(y) * image.width]), size_t(image.width));
        s.append(size_t(rowBytes - image.width), '\0');
    }
    return WriteFile(path, s);
}

bool WriteBmp24(const std::string& path, const RgbImage& image) {
    // Five pixels take 15 bytes, padded to 16. There is no palette, so pixels start at byte 54.
    int rowBytes = (image.width * 3 + 3) & ~3;
    uint32_t imageSize = uint32_t(rowBytes) * uint32_t(image.height);
    std::string s;
    s += "BM";
    Put32(s, 14 + 40 + imageSize);
    Put32(s, 0);
    Put32(s, 14 + 40);
    PutInfoHeader(s, image.width, image.height, 24, imageSize, 0);
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            size_t o = (size_t(y) * image.width + x) * 3;
            s.push_back(char(image.rgb[o + 2]));
            s.push_back(char(image.rgb[o + 1]));
            s.push_back(char(image.rgb[o]));
        }
        s.append(size_t(rowBytes - image.width * 3), '\0');
    }
    return WriteFile(path, s);
}

#ifdef THEMEGEN_HAVE_PNG
namespace {
// A PNG is encoded in memory and written as any other file.
void AppendPng(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

bool WritePngFile(const std::string& path, int width, int height, int channels, const uint8_t* pixels) {
    std::string bytes;
    // Set beforehand because WriteFile is not reached when encoding fails; when it is reached, it
    // clears this text.
    lastWriteError = "the picture could not be encoded";
    if (stbi_write_png_to_func(AppendPng, &bytes, width, height, channels, pixels, width * channels) == 0 ||
        bytes.empty())
        return false;
    return WriteFile(path, bytes);
}
}  // namespace
#endif

bool WritePreview(const std::string& path, const RgbImage& image) {
#ifdef THEMEGEN_HAVE_PNG
    // Only these two spellings count: "a.Png", or a name that is just ".png", is written as BMP.
    if (path.size() > 4 && (path.compare(path.size() - 4, 4, ".png") == 0 || path.compare(path.size() - 4, 4, ".PNG") == 0))
        return WritePngFile(path, image.width, image.height, 3, image.rgb.data());
#endif
    return WriteBmp24(path, image);
}

bool WritePng(const std::string& path, const RgbaImage& image) {
#ifdef THEMEGEN_HAVE_PNG
    // The encoder reads width * height * 4 bytes, so the buffer must match exactly.
    if (image.width <= 0 || image.height <= 0 || image.rgba.size() != size_t(image.width) * image.height * 4)
        return false;
    return WritePngFile(path, image.width, image.height, 4, image.rgba.data());
#else
    (void)path;
    (void)image;
    return false;
#endif
}

namespace {
// The standard 16-colour palette, in its usual order.
const uint8_t kStandard16[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                    {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                    {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
}  // namespace

// Weighted like Quantise. (200, 200, 200) is 1856 from the light grey and 87725 from white, so it
// gives 7; ties keep the lower index.
uint8_t NearestStandardColour(Rgb c) {
    double best = 1e18;
    int bi = 0;
    for (int i = 0; i < 16; ++i) {
        double dr = (c.r - kStandard16[i][0]) * 3, dg = (c.g - kStandard16[i][1]) * 4, db = (c.b - kStandard16[i][2]) * 2;
        double d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            bi = i;
        }
    }
    return uint8_t(bi);
}

// Images are encoded first because the directory in front of them must state each one's size and
// offset.
bool WriteIco(const std::string& path, const std::vector<IconImage>& images) {
    std::vector<std::string> blobs;
    for (const IconImage& im : images) {
        int n = im.size;
        // Both row lengths are rounded up to 32 bits: n = 16 gives 8 and 4 bytes, n = 32 gives 16
        // and 4.
        int xorRow = ((n * 4 + 31) / 32) * 4, andRow = ((n + 31) / 32) * 4;
        std::string b;
        // The height is doubled because it counts the colour rows and the mask rows together.
        PutInfoHeader(b, n, n * 2, 4, uint32_t((xorRow + andRow) * n), 16);
        for (int i = 0; i < 16; ++i) {
            b.push_back(char(kStandard16[i][2]));
            b.push_back(char(kStandard16[i][1]));
            b.push_back(char(kStandard16[i][0]));
            b.push_back('\0');
        }
        for (int y = n - 1; y >= 0; --y) {
            std::string row(size_t(xorRow), '\0');
            for (int x = 0; x < n; ++x) {
                size_t i = size_t(y) * n + x;
                // Undrawn pixels must be 0: the mask keeps the background there and the colour is
                // XORed onto it.
                uint8_t v = im.opaque[i] ? im.index[i] : 0;
                // Two pixels share a byte, the left one in the high half: 9 then 3 gives 0x93.
                // Indices above 15 would spill into the neighbour.
                row[size_t(x / 2)] = char(uint8_t(row[size_t(x / 2)]) | (x % 2 ? v : uint8_t(v << 4)));
            }
            b += row;
        }
        for (int y = n - 1; y >= 0; --y) {
            std::string row(size_t(andRow), '\0');
            // A set bit means transparent, with the leftmost pixel in the top bit: x = 10 sets
            // 0x20 in byte 1.
            for (int x = 0; x < n; ++x)
                if (!im.opaque[size_t(y) * n + x]) row[size_t(x / 8)] = char(uint8_t(row[size_t(x / 8)]) | (0x80 >> (x % 8)));
            b += row;
        }
        blobs.push_back(b);
    }
    std::string s;
    Put16(s, 0);
    Put16(s, 1);  // icon
    Put16(s, uint32_t(images.size()));
    // For sizes 32 and 16 the first image starts at 6 + 32 = 38 and takes 40 + 64 + 640 = 744
    // bytes, so the second starts at 782.
    uint32_t offset = 6 + 16 * uint32_t(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        // One byte each; 256 wraps to 0, which the format reads as 256.
        s.push_back(char(images[i].size));
        s.push_back(char(images[i].size));
        s.push_back(16);  // colours
        s.push_back(0);
        Put16(s, 1);      // planes
        Put16(s, 4);      // bits
        Put32(s, uint32_t(blobs[i].size()));
        Put32(s, offset);
        offset += uint32_t(blobs[i].size());
    }
    for (const std::string& b : blobs) s += b;
    return WriteFile(path, s);
}

}  // namespace themegen
