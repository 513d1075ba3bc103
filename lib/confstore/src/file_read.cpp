#include "file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace confstore {
namespace {

// A configuration file is small; a larger candidate fails the read instead of filling the memory.
constexpr std::size_t kMaxFileBytes = 64 << 20;

ReadFailure Failed(ReadFailure::Reason reason, std::string text) {
  return ReadFailure{reason, std::move(text)};
}

ReadFailure FromErrno(const char* op, const std::string& path) {
  return Failed(ReadFailure::kUnreadable,
                std::string(op) + " " + path + ": " + std::strerror(errno));
}

std::optional<ReadFailure> NotRegular(const struct stat& st, const std::string& path) {
  if (S_ISREG(st.st_mode)) return std::nullopt;
  return Failed(ReadFailure::kNotRegularFile, "read " + path + ": not a regular file");
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<ReadFailure> ReadRegularFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  // The type is checked before the open, so that no device is ever opened, and again on the open
  // descriptor, since the name may have been replaced in between; O_NONBLOCK keeps a FIFO put
  // there from blocking the open.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FromErrno("open", path);
  if (auto failure = NotRegular(st, path)) return failure;
  const Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return FromErrno("open", path);
  if (fstat(fd.get(), &st) != 0) return FromErrno("read", path);
  if (auto failure = NotRegular(st, path)) return failure;
  const auto too_large = [&] {
    return Failed(ReadFailure::kTooLarge, "read " + path + ": file too large");
  };
  if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) return too_large();
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno("read", path);
    if (n == 0) return std::nullopt;
    // A file that grows while it is read is still held to the limit.
    if (bytes.size() + n > kMaxFileBytes) return too_large();
    bytes.append(buf, n);
  }
}

}  // namespace confstore
