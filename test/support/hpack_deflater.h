// libnghttp2's HPACK encoder, as an HTTP/2 peer uses it: one per direction of a connection, so
// that each block may refer to the table entries of the blocks before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct nghttp2_hd_deflater;

namespace nimbrel::testing {

class HpackDeflater {
 public:
  struct Field {
    std::string_view name;
    std::string_view value;
    bool neverIndexed = false;
  };

  explicit HpackDeflater(std::size_t tableSize = 4096);
  ~HpackDeflater();
  HpackDeflater(const HpackDeflater&) = delete;
  HpackDeflater& operator=(const HpackDeflater&) = delete;

  // The header block for the fields; the encoder's table then holds what it indexed.
  std::vector<std::uint8_t> deflate(std::span<const Field> fields);
  // A new SETTINGS_HEADER_TABLE_SIZE from the peer: the next block starts with a size update.
  void changeTableSize(std::size_t size);

  nghttp2_hd_deflater* get() const { return deflater_; }

 private:
  nghttp2_hd_deflater* deflater_ = nullptr;
};

}  // namespace nimbrel::testing
