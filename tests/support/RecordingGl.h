// RecordingGl: an OpenGL binding that writes every call as a line of text, for tests that pin
// call sequences and arguments. Enumerants appear in hexadecimal, sizes in decimal, floating
// arguments in their shortest exact form, the texture pointer by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/GlBinding.h"

struct GlRecord {
    std::vector<std::string> calls;
    // What the pixels of the last TexImage2D held at the moment of the call (512 x 512 x 4 bytes).
    std::vector<std::uint8_t> uploadedPixels;
};
extern GlRecord glRecord;

// The recording table; every entry appends to glRecord.calls.
gl::Binding recordingBinding();

// A buffer swap for swapBuffers that records "swap".
void recordSwap();
