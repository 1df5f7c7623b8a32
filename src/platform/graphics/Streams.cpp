#include "platform/graphics/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::int64_t TStream::Size() {
    const std::int64_t here = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(here, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const std::int64_t n = Read(p, count);
        if (n <= 0) throw EReadError("Stream read error");
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

static std::int64_t Resolve(std::int64_t offset, TSeekOrigin origin, std::int64_t pos, std::int64_t size) {
    switch (origin) {
        case TSeekOrigin::soBeginning: return offset;
        case TSeekOrigin::soCurrent: return pos + offset;
        case TSeekOrigin::soEnd: return size + offset;
    }
    return pos;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t size = std::int64_t(data_.size());
    if (count <= 0 || pos_ >= size) return 0;
    const std::int64_t n = std::min(count, size - pos_);
    std::memcpy(buffer, data_.data() + pos_, size_t(n));
    pos_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    if (pos_ + count > std::int64_t(data_.size())) data_.resize(size_t(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, size_t(count));
    pos_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    pos_ = std::max<std::int64_t>(0, Resolve(offset, origin, pos_, std::int64_t(data_.size())));
    return pos_;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
    TFileStream f(path, TFileStream::fmOpenRead);
    const std::int64_t size = f.Size();
    data_.resize(size_t(size));
    f.ReadBuffer(data_.data(), size);
    pos_ = 0;
}

std::int64_t TReadOnlyMemoryStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0 || pos_ >= size_) return 0;
    const std::int64_t n = std::min(count, size_ - pos_);
    std::memcpy(buffer, data_ + pos_, size_t(n));
    pos_ += n;
    return n;
}

std::int64_t TReadOnlyMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    pos_ = std::max<std::int64_t>(0, Resolve(offset, origin, pos_, size_));
    return pos_;
}

TFileStream::TFileStream(const std::string& path, Mode mode) {
    if (mode == fmOpenRead) {
        // Non-blocking, so that a named pipe or a device cannot hold the process in open().
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw EFOpenError("Cannot open file \"" + path + "\". " +
                              (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
        }
    } else {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fd_ < 0) {
        const int err = errno;
        throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(err));
    }
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::int64_t total = 0;
    while (count > 0) {
        const ssize_t n = ::read(fd_, p, size_t(std::min<std::int64_t>(count, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError(std::string("Stream read error: ") + std::strerror(errno));
        if (n == 0) break;
        p += n;
        total += n;
        count -= n;
    }
    return total;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::int64_t total = 0;
    while (count > 0) {
        const ssize_t n = ::write(fd_, p, size_t(std::min<std::int64_t>(count, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
        p += n;
        total += n;
        count -= n;
    }
    return total;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(fd_, offset, whence);
    if (r < 0) throw EReadError(std::string("Stream seek error: ") + std::strerror(errno));
    return r;
}
