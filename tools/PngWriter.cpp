// PngWriter: packs the texels into RGB rows and hands them to libpng's simplified writing
// interface, which compresses them with zlib's default level and does its own error recovery
// (no setjmp in this unit).
#include "PngWriter.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

bool writePng(const std::string& fileName, const std::uint8_t* rgba, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride, std::string& error) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba + std::size_t{y} * stride * 4;
        for (std::uint32_t x = 0; x < width; ++x)
            rgb.insert(rgb.end(), row + 4 * x, row + 4 * x + 3);
    }

    std::FILE* f = std::fopen(fileName.c_str(), "wb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    // A failed write leaves errno from the system call; libpng's own failures leave it 0.
    errno = 0;
    bool ok =
        png_image_write_to_stdio(&image, f, 0, rgb.data(), 0, nullptr) != 0 && std::fflush(f) == 0;
    int failure = ok ? 0 : errno;
    const std::string message = ok ? std::string() : std::string(image.message);
    png_image_free(&image);
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) error = failure != 0 ? std::strerror(failure) : message;
    return ok;
}
