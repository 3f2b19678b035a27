// MemoryStream: a growable in-memory byte stream with one contiguous storage block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// A failed stream operation; what() is the text for the user's error box.
class StreamError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class MemoryStream {
  public:
    MemoryStream() = default;

    // Called with the size of the opened file before anything is read; it may throw to refuse.
    using SizeCheck = std::function<void(std::size_t fileSize)>;

    // Replaces the content with the whole file. `reserve` extra bytes of capacity are taken at
    // once when the memory is there, so that a later growth by that much needs no copy.
    // Throws StreamError "Cannot open file NAME" when the file cannot be opened or read, or is
    // not a regular file (a directory, a named pipe, a socket, a device): such a path is refused
    // at once, without waiting for a writer or reading a device.
    void loadFromFile(const std::string& fileName, std::size_t reserve = 0,
                      const SizeCheck& checkSize = {});

    std::size_t size() const { return size_; }
    std::size_t position() const { return position_; }
    void setPosition(std::size_t p) { position_ = p; }

    // Reads up to `count` bytes from the position; returns how many were read.
    std::size_t read(void* dest, std::size_t count);
    // Reads exactly `count` bytes or throws StreamError "Stream read error".
    void readBuffer(void* dest, std::size_t count);

    // Changes the size, keeping the content; new bytes are zero. Throws StreamError
    // "Out of memory while expanding memory stream" when the memory cannot be had.
    void setSize(std::size_t newSize);
    // Releases the storage: size 0.
    void clear();

    // The storage. It always has room for whole 8-byte units past the size, zero-filled unless
    // written, so word-wise passes over the last partial unit stay inside it.
    std::uint8_t* memory() { return data_.get(); }
    const std::uint8_t* memory() const { return data_.get(); }
    std::size_t capacity() const { return capacity_; }

    // Tests simulate a machine without memory: allocations above this many bytes fail (0: none).
    static std::size_t allocationLimitForTest;

  private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    // Allocates zeroed storage of at least `bytes`; null when the memory cannot be had.
    static std::uint8_t* allocateZeroed(std::size_t bytes, std::size_t& capacity);

    std::unique_ptr<std::uint8_t[], FreeDeleter> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t position_ = 0;
};
