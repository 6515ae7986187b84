/*
 * Header fields are encoded by an nghttp2 deflater that the object owns from constructor to
 * destructor. Its dynamic table changes with each deflate call, so a decoder must receive the
 * blocks in the order they were made. Failures are thrown as std::runtime_error.
 */
#include "test/support/hpack_deflater.h"

#include <nghttp2/nghttp2.h>

#include <stdexcept>
#include <string>

namespace nimbrel::testing {

HpackDeflater::HpackDeflater(std::size_t tableSize) {
  if (nghttp2_hd_deflate_new(&deflater_, tableSize) != 0) {
    throw std::runtime_error("nghttp2_hd_deflate_new failed");
  }
}

HpackDeflater::~HpackDeflater() { nghttp2_hd_deflate_del(deflater_); }

std::vector<std::uint8_t> HpackDeflater::deflate(std::span<const Field> fields) {
  std::vector<nghttp2_nv> nva;
  // The entries borrow the fields' characters, which must stay valid until the encoding below is
  // done.
  for (const Field& f : fields) {
    // nghttp2 only reads through these pointers.
    nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(f.name.data())),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(f.value.data())),
                   f.name.size(), f.value.size(),
                   static_cast<std::uint8_t>(f.neverIndexed ? NGHTTP2_NV_FLAG_NO_INDEX
                                                            : NGHTTP2_NV_FLAG_NONE)});
  }
  // The bound is an upper limit for the encoded size, so the buffer cannot prove too small; the
  // resize below cuts it to the bytes written.
  std::vector<std::uint8_t> block(nghttp2_hd_deflate_bound(deflater_, nva.data(), nva.size()));
  const ssize_t length =
      nghttp2_hd_deflate_hd(deflater_, block.data(), block.size(), nva.data(), nva.size());
  if (length < 0)
    throw std::runtime_error("nghttp2_hd_deflate_hd failed: " + std::to_string(length));
  block.resize(static_cast<std::size_t>(length));
  return block;
}

void HpackDeflater::changeTableSize(std::size_t size) {
  if (nghttp2_hd_deflate_change_table_size(deflater_, size) != 0) {
    throw std::runtime_error("nghttp2_hd_deflate_change_table_size failed");
  }
}

}  // namespace nimbrel::testing
