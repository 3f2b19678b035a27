// MemoryStream: storage, file loading and growth.
#include "platform/MemoryStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

std::size_t MemoryStream::allocationLimitForTest = 0;

namespace {
constexpr std::size_t kUnit = 8;

// Storage needed for `bytes`: whole units, at least one, so that unit-wise passes over a partial
// last unit (or over an empty stream) stay inside the block.
constexpr std::size_t storageFor(std::size_t bytes) {
    return bytes == 0 ? kUnit : (bytes + kUnit - 1) / kUnit * kUnit;
}

// Closes a file descriptor on every path out of loadFromFile.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

std::uint8_t* MemoryStream::allocateZeroed(std::size_t bytes, std::size_t& capacity) {
    // No object may exceed PTRDIFF_MAX bytes; refusing larger requests here also keeps the
    // rounding below from overflowing.
    if (bytes > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / 2)
        return nullptr;
    const std::size_t rounded = storageFor(bytes);
    if (allocationLimitForTest != 0 && rounded > allocationLimitForTest) return nullptr;
    // calloc hands out large blocks as untouched zero pages, so unused capacity costs no memory.
    auto* p = static_cast<std::uint8_t*>(std::calloc(rounded, 1));
    if (p != nullptr) capacity = rounded;
    return p;
}

void MemoryStream::loadFromFile(const std::string& fileName, std::size_t reserve,
                                const SizeCheck& checkSize) {
    const std::string openError = "Cannot open file " + fileName;
    // O_NONBLOCK: opening a named pipe waits for a writer otherwise, and some devices wait too.
    // The kind of file is then taken from the open descriptor, so nothing can be swapped in
    // between a check and the open. On a regular file O_NONBLOCK changes nothing.
    FileCloser file{::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) throw StreamError(openError);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw StreamError(openError);
    const auto fileSize = static_cast<std::size_t>(st.st_size);
    if (checkSize) checkSize(fileSize);

    std::size_t capacity = 0;
    std::uint8_t* storage = nullptr;
    if (reserve <= std::numeric_limits<std::size_t>::max() - fileSize - 2 * kUnit) {
        storage = allocateZeroed(fileSize + reserve, capacity);
    }
    if (storage == nullptr) storage = allocateZeroed(fileSize, capacity);
    if (storage == nullptr) throw StreamError("Out of memory while expanding memory stream");
    std::unique_ptr<std::uint8_t[], FreeDeleter> data(storage);

    std::size_t done = 0;
    while (done < fileSize) {
        const ssize_t n = ::read(file.fd, storage + done, fileSize - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw StreamError(openError);
        done += static_cast<std::size_t>(n);
    }
    data_ = std::move(data);
    capacity_ = capacity;
    size_ = fileSize;
    position_ = 0;
}

std::size_t MemoryStream::read(void* dest, std::size_t count) {
    if (position_ >= size_) return 0;
    const std::size_t n = std::min(count, size_ - position_);
    std::memcpy(dest, data_.get() + position_, n);
    position_ += n;
    return n;
}

void MemoryStream::readBuffer(void* dest, std::size_t count) {
    if (read(dest, count) != count) throw StreamError("Stream read error");
}

void MemoryStream::setSize(std::size_t newSize) {
    if (newSize > std::numeric_limits<std::size_t>::max() - kUnit ||
        storageFor(newSize) > capacity_) {
        std::size_t capacity = 0;
        std::uint8_t* storage = allocateZeroed(newSize, capacity);
        if (storage == nullptr) throw StreamError("Out of memory while expanding memory stream");
        if (data_) std::memcpy(storage, data_.get(), std::min(capacity_, capacity));
        data_.reset(storage);
        capacity_ = capacity;
    } else if (newSize < size_) {
        // Bytes given up by a shrink read as zero if the stream grows again.
        std::memset(data_.get() + newSize, 0, capacity_ - newSize);
    }
    size_ = newSize;
    if (position_ > size_) position_ = size_;
}

void MemoryStream::clear() {
    data_.reset();
    size_ = capacity_ = position_ = 0;
}
