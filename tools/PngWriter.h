// PngWriter: the runner's screenshot as an 8-bit RGB PNG, compressed, written through libpng.
#pragma once

#include <cstdint>
#include <string>

// Writes `width` x `height` pixels taken from RGBA texels with `stride` texels per row (the
// alpha byte is dropped). Returns false when the file cannot be written, with the reason in
// `error`: the system's text (strerror) when a system call failed, else libpng's message.
bool writePng(const std::string& fileName, const std::uint8_t* rgba, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride, std::string& error);
