// A stand-in for nimbrel-dissector that speaks its framing and fails on request: a packet whose
// first byte is 0xCC makes it crash, 0xEE makes it hang, 0xEC makes it exit with status 3. Any
// other packet is answered with "<pdml>" and the packet's bytes as text.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/decode/dissect/dissector_framing.h"

namespace {

using nimbrel::decode::appendLittleEndian;
using nimbrel::decode::readLittleEndian;

bool readExactly(void* into, std::size_t size) {
  auto* out = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = read(STDIN_FILENO, out, size);
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void writeAnswer(const std::string& document) {
  std::string framed;
  appendLittleEndian(framed, document.size(), 4);
  framed += document;
  if (write(STDOUT_FILENO, framed.data(), framed.size()) != static_cast<ssize_t>(framed.size())) {
    std::exit(1);
  }
}

}  // namespace

int main() {
  writeAnswer("");
  for (;;) {
    unsigned char word[8];
    if (!readExactly(word, 4)) return 0;
    std::string filter(readLittleEndian(word, 4), '\0');
    if (!readExactly(filter.data(), filter.size()) || !readExactly(word, 8) ||
        !readExactly(word, 4)) {
      return 1;
    }
    std::string packet(readLittleEndian(word, 4), '\0');
    if (!readExactly(packet.data(), packet.size())) return 1;
    const auto first = packet.empty() ? 0 : static_cast<std::uint8_t>(packet[0]);
    if (first == 0xCC) {
      // A crash as the system delivers it, past any handler a sanitizer's runtime installed.
      signal(SIGSEGV, SIG_DFL);
      raise(SIGSEGV);
    }
    if (first == 0xEE) pause();
    if (first == 0xEC) return 3;
    writeAnswer("<pdml>" + filter + ":" + packet + "</pdml>");
  }
}
