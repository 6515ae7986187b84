// The HPACK static table of RFC 7541 Appendix A: 61 fixed fields, indexes 1 to 61. Checked
// against the RFC's listing by a test.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace nimbrel::decode {

// A field of the static or the dynamic table.
struct HpackEntry {
  // A view that owns nothing: static entries point at string literals, dynamic ones into the
  // table's byte buffer, where adding or evicting can move or overwrite the bytes. It is not
  // null-terminated there, since the value follows directly: "age" with "5" is stored as "age5",
  // so use the length and never data() alone.
  std::string_view name;
  // Empty when the field has no value, as in many static entries; in the dynamic table it then
  // still has a position, just after the name.
  std::string_view value;
};

// Also the array's length: a 62nd row would not compile, but a missing one would go unnoticed here
// and leave an entry with empty views at the end. Index 61 is element 60, and index 0 has no
// element, so it must be refused before subtracting 1. In HPACK's shared numbering the dynamic
// table's newest entry follows at 62.
inline constexpr std::size_t kHpackStaticTableSize = 61;

// Entry i is index i + 1.
// clang-format off
inline constexpr std::array<HpackEntry, kHpackStaticTableSize> kHpackStaticTable{{
    {":authority", ""},  // 1
    {":method", "GET"},  // 2
    {":method", "POST"},  // 3
    {":path", "/"},  // 4
    {":path", "/index.html"},  // 5
    {":scheme", "http"},  // 6
    {":scheme", "https"},  // 7
    {":status", "200"},  // 8
    {":status", "204"},  // 9
    {":status", "206"},  // 10
    {":status", "304"},  // 11
    {":status", "400"},  // 12
    {":status", "404"},  // 13
    {":status", "500"},  // 14
    {"accept-charset", ""},  // 15
    {"accept-encoding", "gzip, deflate"},  // 16
    {"accept-language", ""},  // 17
    {"accept-ranges", ""},  // 18
    {"accept", ""},  // 19
    {"access-control-allow-origin", ""},  // 20
    {"age", ""},  // 21
    {"allow", ""},  // 22
    {"authorization", ""},  // 23
    {"cache-control", ""},  // 24
    {"content-disposition", ""},  // 25
    {"content-encoding", ""},  // 26
    {"content-language", ""},  // 27
    {"content-length", ""},  // 28
    {"content-location", ""},  // 29
    {"content-range", ""},  // 30
    {"content-type", ""},  // 31
    {"cookie", ""},  // 32
    {"date", ""},  // 33
    {"etag", ""},  // 34
    {"expect", ""},  // 35
    {"expires", ""},  // 36
    {"from", ""},  // 37
    {"host", ""},  // 38
    {"if-match", ""},  // 39
    {"if-modified-since", ""},  // 40
    {"if-none-match", ""},  // 41
    {"if-range", ""},  // 42
    {"if-unmodified-since", ""},  // 43
    {"last-modified", ""},  // 44
    {"link", ""},  // 45
    {"location", ""},  // 46
    {"max-forwards", ""},  // 47
    {"proxy-authenticate", ""},  // 48
    {"proxy-authorization", ""},  // 49
    {"range", ""},  // 50
    {"referer", ""},  // 51
    {"refresh", ""},  // 52
    {"retry-after", ""},  // 53
    {"server", ""},  // 54
    {"set-cookie", ""},  // 55
    {"strict-transport-security", ""},  // 56
    {"transfer-encoding", ""},  // 57
    {"user-agent", ""},  // 58
    {"vary", ""},  // 59
    {"via", ""},  // 60
    {"www-authenticate", ""},  // 61
}};
// clang-format on

}  // namespace nimbrel::decode
