/*
 * Byte streams over owned memory, borrowed memory, shared bytes and file descriptors, and
 * ReadRest, which drains a stream into bytes that carry their own owner. Callers go through the
 * base helpers or the virtual Read, Write and Seek, and each stream keeps one position that both
 * reading and seeking move. The memory streams clamp a seek at zero but let it pass the end, where
 * reads give 0. ReadRest takes a view without copying when the source is already shared; otherwise
 * it reserves budget, allocates and reads.
 */
#include "platform/graphics/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/graphics/PictureBudget.h"
#include "platform/raster/raster.h"

// Measures by seeking to the end and back, so the stream must be seekable and the position is
// briefly elsewhere.
std::int64_t TStream::Size() {
    const std::int64_t here = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(here, TSeekOrigin::soBeginning);
    return end;
}

// Loops because Read may come up short. With 10 bytes asked and 6 left, the first Read gives 6,
// the next gives 0 and raises, and those 6 stay consumed.
void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const std::int64_t n = Read(p, count);
        if (n <= 0) throw EReadError("Stream read error");
        p += n;
        count -= n;
    }
}

// Unlike ReadBuffer this does not retry: a short Write counts as failure. A count of zero or less
// does nothing.
void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// Gives the raw target, which may be negative; the memory streams clamp it. With size 100, soEnd
// and -10 give 90, while soBeginning and -5 give -5, clamped to 0.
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
    // A seek may have left pos_ past the end; returning here keeps size - pos_ positive below.
    if (count <= 0 || pos_ >= size) return 0;
    const std::int64_t n = std::min(count, size - pos_);
    std::memcpy(buffer, data_.data() + pos_, size_t(n));
    pos_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // Writing past the end zero-fills the gap: size 4, position 10 and 3 bytes give size 13 with
    // bytes 4 to 9 zero. Writing inside the data never shrinks it.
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
    // Opening comes first, so a file that cannot be opened raises before the old contents are
    // touched.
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

std::int64_t TSharedMemoryStream::Read(void* buffer, std::int64_t count) {
    std::int64_t n = count;
    const std::uint8_t* p = Take(n);
    if (n > 0) std::memcpy(buffer, p, size_t(n));
    return n;
}

// Lends a pointer into the shared bytes instead of copying; it stays good only while their owner
// is held. n goes in as the wish and comes out as the grant. At position 120 of 100 bytes, left is
// 0, n becomes 0 and the position stays 120.
const std::uint8_t* TSharedMemoryStream::Take(std::int64_t& n) {
    const std::int64_t left = bytes_.size - std::min(pos_, bytes_.size);
    n = std::clamp<std::int64_t>(n, 0, left);
    const std::uint8_t* p = bytes_.data + std::min(pos_, bytes_.size);
    pos_ += n;
    return p;
}

std::int64_t TSharedMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    pos_ = std::max<std::int64_t>(0, Resolve(offset, origin, pos_, bytes_.size));
    return pos_;
}

namespace {

// The bytes of a picture file count against the picture budget as long as anything holds
// them, so a file that could never be shown is refused before it is read.
struct HeldBytes {
    explicit HeldBytes(std::int64_t size) : reservation(std::uint64_t(size)) {}
    // Declared before store, so the memory is freed before its reservation is given up.
    TPictureReservation reservation;
    std::shared_ptr<gdi::PixelStore> store;
};

TSharedBytes FreshBytes(std::int64_t size) {
    auto held = std::make_shared<HeldBytes>(size);
    held->store = gdi::PixelStore::Allocate(size_t(size), false);
    if (!held->store) throw std::bad_alloc();
    TSharedBytes b;
    b.data = held->store->data();
    b.size = size;
    // The owner is the whole HeldBytes, so the last copy of these bytes to go releases both memory
    // and reservation.
    b.owner = std::move(held);
    return b;
}

// Reads until the stream's end, however long it turns out to be.
TSharedBytes ReadPieces(TStream& stream, std::vector<std::uint8_t> head) {
    std::vector<std::uint8_t> all = std::move(head);
    for (;;) {
        const size_t at = all.size();
        // Grows by a full piece, then trims to what arrived: 100 bytes become 65636, and after a
        // read of 3000, 3100.
        all.resize(at + (64 << 10));
        const std::int64_t got = stream.Read(all.data() + at, 64 << 10);
        all.resize(at + size_t(std::max<std::int64_t>(got, 0)));
        if (got <= 0) break;
    }
    // The final size is known only now, so the counted bytes are made here and filled with one
    // copy.
    TSharedBytes b = FreshBytes(std::int64_t(all.size()));
    std::memcpy(const_cast<std::uint8_t*>(b.data), all.data(), all.size());
    return b;
}

}  // namespace

TSharedBytes ReadRest(TStream& stream) {
    if (auto* shared = dynamic_cast<TSharedMemoryStream*>(&stream)) {
        std::int64_t n = shared->Bytes().size;
        // Sharing the owner lets the result outlive the stream.
        TSharedBytes rest{shared->Bytes().owner, nullptr, 0};
        // n asks for everything and Take cuts it to the rest: at position 30 of 100 bytes it
        // becomes 70.
        rest.data = shared->Take(n);
        rest.size = n;
        return rest;
    }
    const std::int64_t size = std::max<std::int64_t>(stream.Size() - stream.Position(), 0);
    // A size of zero does not prove the stream empty: files under /proc report 0 and still have
    // content.
    if (size == 0) return ReadPieces(stream, {});
    TSharedBytes b = FreshBytes(size);
    auto* out = const_cast<std::uint8_t*>(b.data);
    std::int64_t got = 0;
    while (got < size) {  // a stream may hand out less than asked for
        const std::int64_t n = stream.Read(out + got, size - got);
        if (n <= 0) break;
        got += n;
    }
    b.size = got;
    // A file that grew since its size was asked for is read to its end all the same.
    std::uint8_t probe;
    // Only a full read is probed. If 1000 bytes were expected and the file now has 1500, the probe
    // takes byte 1001 and ReadPieces starts with those 1001 and reads the other 499.
    if (b.size == size && stream.Read(&probe, 1) == 1) {
        std::vector<std::uint8_t> head(b.data, b.data + b.size);
        head.push_back(probe);
        return ReadPieces(stream, std::move(head));
    }
    return b;
}

TFileStream::TFileStream(const std::string& path, Mode mode) {
    if (mode == fmOpenRead) {
        // Non-blocking, so that a named pipe or a device cannot hold the process in open().
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        // A constructor that throws runs no destructor, so the descriptor has to be closed by hand
        // before raising.
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw EFOpenError("Cannot open file \"" + path + "\". " +
                              (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
        }
    } else {
        // An existing file is emptied as soon as it is opened; the umask may narrow the mode of a
        // new one.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fd_ < 0) {
        // Saved first, because building the message may change errno.
        const int err = errno;
        throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(err));
    }
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

// Goes on until count is met or the file ends, so a short result means the end. Each call asks for
// at most 1 GiB, and one interrupted by a signal is repeated.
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

// Partial writes are continued, so it either writes all of count or raises.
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

// A target before the start makes lseek fail and raises here, where the memory streams would clamp
// to 0.
std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(fd_, offset, whence);
    if (r < 0) throw EReadError(std::string("Stream seek error: ") + std::strerror(errno));
    return r;
}
