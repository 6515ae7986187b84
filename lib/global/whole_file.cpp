// Reading a file whole through one descriptor, retrying reads that a signal interrupts.
#include "lib/global/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/global/os_error.h"

namespace nimbrel {

Checked<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError("open " + path, errno);
  std::string content;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return osError("read " + path, code);
    }
    content.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace nimbrel
