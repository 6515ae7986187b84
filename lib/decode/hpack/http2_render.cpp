// httpHeaderDataHandle: decodes one header block with a fresh HPACK decoder, keeps the fields
// that pass the header-list screening within the budget, and logs them as one line of text,
// with the number of fields that refer to table entries of the connection's earlier blocks.
#include "lib/decode/hpack/http2_render.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "lib/decode/decode_counts.h"
#include "lib/decode/hpack/hpack.h"
#include "lib/log/line_safe.h"
#include "lib/log/logger.h"

namespace nimbrel::decode {
namespace {

constexpr std::size_t kTableSize = 4096;
constexpr std::size_t kMaxStringLength = 16 * 1024 * 1024;
// Bytes of header fields accepted per block, each field costing name + value + 32.
constexpr std::uint32_t kHeaderListBudget = 16 * 1024 * 1024;
constexpr std::uint32_t kFieldOverhead = 32;

// The token characters (tchar of RFC 7230) by ASCII code point: 77 of them.
constexpr std::array<bool, 128> kTokenChars = [] {
  std::array<bool, 128> table{};
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  return table;
}();

// A value may hold horizontal tab, visible ASCII, blank and any byte from 0x80.
bool validValue(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 ? byte != '\t' : byte == 0x7F) return false;
  }
  return true;
}

// A regular field name: lower-case token characters only. A byte from 0x80 always belongs to a
// code point of 128 or above or to invalid UTF-8, both refused, so bytes can be checked alone.
bool validRegularName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || !kTokenChars[byte] || (byte >= 'A' && byte <= 'Z')) return false;
  }
  return true;
}

// The per-block state of the field callback.
class FieldScreen {
 public:
  // With render off the fields are screened and counted but not copied into the text.
  FieldScreen(HpackDecoder& decoder, bool render) : decoder_(decoder), render_(render) {}

  void operator()(const HeaderField& field) {
    if (!accept(field)) {
      decoder_.setEmitEnabled(false);
      return;
    }
    // Counted modulo 2^32 like the budget itself.
    const auto cost =
        static_cast<std::uint32_t>(field.name.size() + field.value.size() + kFieldOverhead);
    if (cost > budget_) {
      decoder_.setEmitEnabled(false);
      return;
    }
    budget_ -= cost;
    if (!render_) return;
    text_.push_back('"');
    text_.append(field.name);
    text_.append("\":\"");
    text_.append(field.value);
    text_.append("\",");
  }

  // A field whose name or value is unknown. Whether it would pass the screening is unknown
  // too; it is skipped, and the fields after it are screened as if it had not been there. Only
  // its cost is taken, at its bound, so that the fields rendered surely fit the budget.
  void unresolved(std::size_t sizeBound) {
    if (sizeBound > budget_) {
      decoder_.setEmitEnabled(false);
      return;
    }
    budget_ -= static_cast<std::uint32_t>(sizeBound);
  }

  // The accepted fields, each rendered as "name":"value", and joined with nothing between.
  std::string takeText() { return std::move(text_); }

 private:
  bool accept(const HeaderField& field) {
    if (!validValue(field.value)) return false;
    if (!field.name.empty() && field.name.front() == ':') return !regularFieldSeen_;
    regularFieldSeen_ = true;
    return validRegularName(field.name);
  }

  HpackDecoder& decoder_;
  const bool render_;
  std::uint32_t budget_ = kHeaderListBudget;
  bool regularFieldSeen_ = false;
  std::string text_;
};

}  // namespace

std::unique_ptr<HpackDecoder> newMessageDecoder() {
  // Traces are taken message by message: the connection's earlier blocks are not at hand.
  auto decoder = std::make_unique<HpackDecoder>(kTableSize, HpackHistory::kMissing);
  decoder->setMaxStringLength(kMaxStringLength);
  return decoder;
}

int httpHeaderDataHandle(std::span<const std::uint8_t> headerBlock,
                         std::span<const std::uint8_t> payload) {
  return renderHeaderBlock(*newMessageDecoder(), headerBlock, payload);
}

int renderHeaderBlock(HpackDecoder& decoder, std::span<const std::uint8_t> headerBlock,
                      std::span<const std::uint8_t> payload) {
  const RenderedBlock rendered = decodeHeaderBlock(decoder, headerBlock, payload);
  logRenderedBlock(rendered);
  return rendered.status;
}

RenderedBlock decodeHeaderBlock(HpackDecoder& decoder, std::span<const std::uint8_t> headerBlock,
                                std::span<const std::uint8_t> payload) {
  decoder.setEmitEnabled(true);
  // The status does not depend on the log level; the text is built only when it is logged.
  const bool render = log::GetLevel() <= log::kDebug;
  FieldScreen screen(decoder, render);
  decoder.setFieldCallback([&screen](const HeaderField& field) { screen(field); });
  decoder.setUnresolvedCallback([&screen](std::size_t sizeBound) { screen.unresolved(sizeBound); });
  const HpackError error = decoder.write(headerBlock);
  const HpackError end = decoder.endBlock();
  // The callbacks refer to this call's screen.
  decoder.setFieldCallback(nullptr);
  decoder.setUnresolvedCallback(nullptr);
  RenderedBlock rendered;
  if (error != HpackError::kNone || end != HpackError::kNone) return rendered;
  rendered.status = 0;
  if (const std::size_t unresolved = decoder.unresolvedFields(); unresolved != 0) {
    decodeCounts().unresolvedFields.add(unresolved);
  }
  if (!render) return rendered;
  rendered.text = screen.takeText();
  if (const std::size_t unresolved = decoder.unresolvedFields(); unresolved != 0) {
    rendered.text.append(" \"unresolved\":").append(std::to_string(unresolved));
  }
  if (payload.empty()) {
    rendered.word = "headers:";
    return rendered;
  }
  rendered.word = "encode:";
  rendered.text.append(" \"content\":");
  // The payload is the sender's text: escaped, so that it cannot break or forge a line.
  log::appendLineSafe(rendered.text, std::string_view(reinterpret_cast<const char*>(payload.data()),
                                                      payload.size()));
  rendered.text.push_back('\n');
  return rendered;
}

void logRenderedBlock(const RenderedBlock& block) {
  if (!block.word.empty()) log::Debug(block.word, block.text);
}

}  // namespace nimbrel::decode
