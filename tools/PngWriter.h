// PngWriter: a minimal PNG encoder (8-bit RGB, uncompressed deflate blocks).
#pragma once

#include <cstdint>
#include <string>

// Writes `width` x `height` pixels taken from RGBA texels with `stride` texels per row.
// Returns false when the file cannot be written.
bool writePng(const std::string& fileName, const std::uint8_t* rgba, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride);
