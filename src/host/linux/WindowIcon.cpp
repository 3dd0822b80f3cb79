/*
 * Decodes a PNG, wraps its pixels in an SDL surface and gives that to the window; a failed step
 * leaves the window's icon unchanged.
 */
#include "host/linux/WindowIcon.h"

#include <SDL.h>

#include <string>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

void SetWindowIcon(SDL_Window* window, const char* programDirectory)
{
    if (window == nullptr || programDirectory == nullptr || programDirectory[0] == '\0') {
        return;
    }
    const std::string path =
        std::string(programDirectory) + "/../share/icons/hicolor/64x64/apps/quorvel.png";
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asking for 4 channels makes a row width * 4 bytes whatever the file holds: 256 for 64
    // pixels.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (pixels == nullptr) {
        return;
    }
    // Bytes red, green, blue, alpha in memory, whatever the byte order.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4,
                                                           SDL_PIXELFORMAT_RGBA32);
    if (icon != nullptr) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }
    // The surface only borrows these pixels, so they must outlive it.
    stbi_image_free(pixels);
}
