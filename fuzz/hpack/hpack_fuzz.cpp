// libFuzzer target for the HPACK decoder: arbitrary header blocks go to our decoder and to
// libnghttp2's inflater, which must agree on success and on the fields; to our decoder again in
// pieces, which must change nothing; and, each block alone, to a fresh decoder that knows the
// blocks before it are missing, as httpHeaderDataHandle uses one. That decoder must decode every
// block nghttp2 decodes with the whole history, and every field it hands out must be the field
// nghttp2 finds in the same place: the ones it cannot know are unresolved, never wrong.
// httpHeaderDataHandle must pass every block that decoder decodes and must not crash.
//
// Input: one control byte, then the bytes of 1 to 4 header blocks decoded in turn with one
// decoder (so the dynamic table carries over). Control bits 0-1: number of blocks - 1, the rest
// cut into that many near-equal pieces; bit 2: the second run of our decoder writes byte by byte
// instead of in two halves.
//
// Where our decoder knowingly differs from nghttp2, a disagreement is accepted (and the run
// ends, as the two tables may then differ):
// - A dynamic table size update after a field while our table is empty: we accept it (it
//   cannot change what any index means), nghttp2 accepts updates only at the head of a block.
// - A third size update at the head of a block while the table holds entries: we refuse it (two
//   settings changes between blocks give two updates at most), nghttp2 accepts any number.
// - An integer with 6 to 9 continuation bytes (possible with zero groups): we accept up to 9,
//   nghttp2 refuses more than 5, and any value beyond 32 bits.
// - A string longer than 65536 bytes: our limit is 16 MiB, nghttp2's is 64 KiB.
#include <nghttp2/nghttp2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/decode/hpack/hpack.h"
#include "lib/decode/hpack/hpack_integer.h"
#include "lib/decode/hpack/http2_render.h"
#include "lib/log/logger.h"

namespace {

using nimbrel::decode::HeaderField;
using nimbrel::decode::HpackDecoder;
using nimbrel::decode::HpackError;
using nimbrel::decode::HpackHistory;
using nimbrel::decode::IntegerStatus;
using nimbrel::decode::readHpackInteger;

struct Field {
  std::string name;
  std::string value;
  bool neverIndexed;
  bool unresolved = false;  // a field of entries the decoder does not hold; no name or value
  bool operator==(const Field&) const = default;
};

struct Result {
  HpackError error = HpackError::kNone;  // ours; nghttp2 only tells failure
  bool ok = true;
  std::vector<Field> fields;
};

[[noreturn]] void fail(const char* what, std::size_t block) {
  std::fprintf(stderr, "hpack_fuzz: %s in block %zu\n", what, block);
  std::abort();
}

class Ours {
 public:
  explicit Ours(HpackHistory history = HpackHistory::kComplete)
      : decoder_(nimbrel::decode::kHpackDefaultTableSize, history) {
    decoder_.setFieldCallback([this](const HeaderField& f) {
      fields_.push_back({std::string(f.name), std::string(f.value), f.neverIndexed});
    });
    decoder_.setUnresolvedCallback([this](std::size_t) {
      fields_.push_back({{}, {}, false, true});
    });
  }

  // pieceSize 0: the block in two halves.
  Result decode(std::span<const std::uint8_t> block, std::size_t pieceSize) {
    fields_.clear();
    Result r;
    const std::size_t step = pieceSize != 0 ? pieceSize : block.size() / 2 + 1;
    for (std::size_t from = 0; from < block.size() && r.error == HpackError::kNone; from += step) {
      r.error = decoder_.write(block.subspan(from, std::min(step, block.size() - from)));
    }
    const HpackError end = decoder_.endBlock();
    if (r.error == HpackError::kNone) r.error = end;
    r.ok = r.error == HpackError::kNone;
    r.fields = std::move(fields_);
    return r;
  }

 private:
  HpackDecoder decoder_;
  std::vector<Field> fields_;
};

class Nghttp2 {
 public:
  Nghttp2() {
    if (nghttp2_hd_inflate_new(&inflater_) != 0) std::abort();
  }
  ~Nghttp2() { nghttp2_hd_inflate_del(inflater_); }
  Nghttp2(const Nghttp2&) = delete;
  Nghttp2& operator=(const Nghttp2&) = delete;

  Result decode(std::span<const std::uint8_t> block) {
    Result r;
    const std::uint8_t* in = block.data();
    std::size_t left = block.size();
    for (;;) {
      nghttp2_nv nv;
      int flags = 0;
      const ssize_t used = nghttp2_hd_inflate_hd2(inflater_, &nv, &flags, in, left, 1);
      if (used < 0) {
        r.ok = false;
        return r;
      }
      in += used;
      left -= static_cast<std::size_t>(used);
      if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
        r.fields.push_back({std::string(reinterpret_cast<const char*>(nv.name), nv.namelen),
                            std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen),
                            (nv.flags & NGHTTP2_NV_FLAG_NO_INDEX) != 0});
      }
      if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) break;
    }
    nghttp2_hd_inflate_end_headers(inflater_);
    return r;
  }

 private:
  nghttp2_hd_inflater* inflater_ = nullptr;
};

// What a block holds of the forms on which the two decoders knowingly differ; found by walking
// its representations as far as they go.
struct Forms {
  bool updateAfterField = false;
  bool updateAfterTwo = false;  // more leading updates than ours takes while the table is in use
  bool longInteger = false;
  bool longString = false;
};

Forms formsOf(std::span<const std::uint8_t> block) {
  Forms forms;
  const std::uint8_t* p = block.data();
  const std::uint8_t* const end = p + block.size();
  auto integer = [&](int prefixBits, std::uint64_t& value) {
    const std::uint8_t* start = p;
    if (readHpackInteger(p, end, prefixBits, value) != IntegerStatus::kDone) return false;
    if (p - start > 6) forms.longInteger = true;  // prefix byte and more than 5 continuation bytes
    return true;
  };
  auto string = [&] {
    std::uint64_t length;
    if (p == end || !integer(7, length)) return false;
    if (length > 65536) forms.longString = true;
    if (static_cast<std::uint64_t>(end - p) < length) return false;
    p += length;
    return true;
  };
  bool fieldSeen = false;
  int updates = 0;
  while (p != end) {
    const std::uint8_t first = *p;
    std::uint64_t value;
    if ((first & 0xE0) == 0x20) {
      if (fieldSeen) forms.updateAfterField = true;
      if (++updates > nimbrel::decode::kHpackLeadingSizeUpdates) forms.updateAfterTwo = true;
      if (!integer(5, value)) break;
      continue;
    }
    fieldSeen = true;
    if ((first & 0x80) != 0) {
      if (!integer(7, value)) break;
      continue;
    }
    if (!integer((first & 0xC0) == 0x40 ? 6 : 4, value)) break;
    if (value == 0 && !string()) break;
    if (!string()) break;
  }
  return forms;
}

bool knownDifference(const Result& ours, const Result& theirs, const Forms& forms) {
  if (ours.ok && !theirs.ok) {
    return forms.updateAfterField || forms.longInteger || forms.longString;
  }
  if (!ours.ok && theirs.ok) {
    return ours.error == HpackError::kTableSizeUpdateMisplaced && forms.updateAfterTwo;
  }
  return false;
}

class DiscardWriter : public nimbrel::log::Writer {
 public:
  nimbrel::log::WriteResult Write(std::string_view bytes) override { return {bytes.size(), {}}; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // At debug level, so that the rendering and its log line run too.
  nimbrel::log::InstallLogger(
      nimbrel::log::NewDovrLogger3(std::make_shared<DiscardWriter>(), "zelm:nimbrel",
                                   nimbrel::log::kServiceFlags, nimbrel::log::kDebug));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const std::size_t blockCount = (control & 3u) + 1;
  const std::size_t pieceSize = (control & 4u) != 0 ? 1 : 0;

  Ours whole;
  Ours pieces;
  Nghttp2 theirs;
  for (std::size_t b = 0; b < blockCount; ++b) {
    const std::size_t from = input.size() * b / blockCount;
    const std::span<const std::uint8_t> block =
        input.subspan(from, input.size() * (b + 1) / blockCount - from);

    const Result ours = whole.decode(block, block.size() + 1);
    const Result split = pieces.decode(block, pieceSize);
    if (split.error != ours.error || split.fields != ours.fields) {
      fail("our decoder differs when the block is written in pieces", b);
    }

    // The block alone, as a trace carries it.
    Ours fresh(HpackHistory::kMissing);
    Ours freshPieces(HpackHistory::kMissing);
    const Result alone = fresh.decode(block, block.size() + 1);
    const Result aloneSplit = freshPieces.decode(block, pieceSize);
    if (aloneSplit.error != alone.error || aloneSplit.fields != alone.fields) {
      fail("a block alone decodes differently when written in pieces", b);
    }
    const int status = nimbrel::decode::httpHeaderDataHandle(block, input.first(from));
    if (status != 0 && status != -1) fail("httpHeaderDataHandle returned a bad status", b);
    // It may also pass a block whose bad Huffman string comes after a rejected field: with
    // emitting off such strings are not decoded.
    if (alone.ok && status != 0) fail("httpHeaderDataHandle fails a block that decodes alone", b);

    const Result other = theirs.decode(block);
    const Forms forms = formsOf(block);
    if (other.ok && !alone.ok &&
        !(alone.error == HpackError::kTableSizeUpdateMisplaced && forms.updateAfterTwo)) {
      fail("a block that decodes with its history fails alone", b);
    }
    if (other.ok && alone.ok) {
      if (alone.fields.size() > other.fields.size()) fail("a block alone has more fields", b);
      for (std::size_t i = 0; i < alone.fields.size(); ++i) {
        if (!alone.fields[i].unresolved && alone.fields[i] != other.fields[i]) {
          fail("a block alone gives a field that is not the one sent", b);
        }
      }
    }
    if (ours.ok != other.ok) {
      if (knownDifference(ours, other, forms)) return 0;
      fail(ours.ok ? "nghttp2 refuses what we accept" : "we refuse what nghttp2 accepts", b);
    }
    if (!ours.ok) return 0;
    if (ours.fields != other.fields) fail("the decoded fields differ", b);
  }
  return 0;
}
