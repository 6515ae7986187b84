// Builds a one-record capture file in memory and puts it in place whole: written to a new file
// beside the name, then renamed onto it, so whatever was planted at the name is never written.
#include "lib/decode/dissect/pcap_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include "lib/global/os_error.h"

namespace nimbrel::decode {
namespace {

constexpr std::uint32_t kMagicMicroseconds = 0xA1B2C3D4;
constexpr std::uint16_t kVersionMajor = 2;
constexpr std::uint16_t kVersionMinor = 4;
constexpr std::uint32_t kSnapLength = 262144;
constexpr std::uint32_t kLinkTypeLinuxSll = 113;
constexpr std::size_t kCookedHeaderBytes = 16;
// Packet type 0 (to this host), address type 772 (loopback), address length 6, an all-zero
// address, protocol 0x0800 (IPv4); big-endian as the cooked format defines it.
constexpr std::uint8_t kCookedHeader[kCookedHeaderBytes] = {0, 0, 3, 4, 0, 6, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 8, 0};
// Names tried for the new file before giving up; a clash is already unlikely with 64 random bits.
constexpr int kTemporaryNameAttempts = 16;

void putLittleEndian(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Creates a new file in path's folder under an unpredictable hidden name with mode 0644, which
// the kernel narrows by the umask as for any created file. O_EXCL never opens an existing entry,
// so a link planted at the name only costs another attempt. Returns the descriptor or -errno.
int createBeside(const std::string& path, std::string& created) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::uint64_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) return -errno;
    created = fmt::format("{}.{}.{:016x}", std::string_view(path).substr(0, nameStart),
                          std::string_view(path).substr(nameStart), random);
    int fd = open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

// Writes all of bytes; returns 0 or the errno of the failed write.
int writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

// Puts contents at path as a new file. On failure the new file is removed and the error names
// path, the file the caller asked for.
MaybeError replaceFile(const std::string& path, std::span<const std::uint8_t> contents) {
  std::string created;
  int fd = createBeside(path, created);
  if (fd < 0) return osError("open " + path, -fd);
  std::string_view operation;
  int error = writeAll(fd, contents);
  if (error != 0) operation = "write";
  if (close(fd) != 0 && error == 0) {
    error = errno;
    operation = "close";
  }
  if (error == 0 && rename(created.c_str(), path.c_str()) != 0) {
    error = errno;
    operation = "rename";
  }
  if (error == 0) return std::nullopt;
  unlink(created.c_str());
  return osError(fmt::format("{} {}", operation, path), error);
}

}  // namespace

std::vector<std::uint8_t> PcapFileBytes(std::int64_t timestamp, std::size_t length,
                                        std::span<const std::uint8_t> packet) {
  const auto recordLength = static_cast<std::uint32_t>(length + kCookedHeaderBytes);
  std::vector<std::uint8_t> file(kPcapHeaderBytes + length);  // zero-filled
  std::uint8_t* at = file.data();
  putLittleEndian(at + 0, kMagicMicroseconds, 4);
  putLittleEndian(at + 4, kVersionMajor, 2);
  putLittleEndian(at + 6, kVersionMinor, 2);
  putLittleEndian(at + 16, kSnapLength, 4);
  putLittleEndian(at + 20, kLinkTypeLinuxSll, 4);
  // Seconds and microseconds words together hold the timestamp's raw 64-bit pattern.
  putLittleEndian(at + 24, static_cast<std::uint64_t>(timestamp), 8);
  putLittleEndian(at + 32, recordLength, 4);
  putLittleEndian(at + 36, recordLength, 4);
  std::copy_n(kCookedHeader, kCookedHeaderBytes, at + 40);
  std::copy_n(packet.data(), std::min(length, packet.size()), at + kPcapHeaderBytes);
  return file;
}

MaybeError WriteEmptyPcap(const std::string& path, std::int64_t timestamp, std::size_t length,
                          std::span<const std::uint8_t> packet) {
  // The record's length fields are 32 bits wide and count the cooked header too.
  if (length > kMaxPcapPacketBytes) return osError("write " + path, EFBIG);
  return replaceFile(path, PcapFileBytes(timestamp, length, packet));
}

}  // namespace nimbrel::decode
