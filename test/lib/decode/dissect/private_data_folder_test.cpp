/*
 * Checks which lines of a manuf, services or enterprises table are kept for a given packet. Each
 * case turns its bytes into keys with the function for its kind, and Select must return exactly
 * the lines those keys can name, in table order. Manuf lines that name no number are kept whatever
 * the bytes are, while comments and blank lines are dropped.
 */
#include "lib/decode/dissect/helper/private_data_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel::dissector_helper {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = KeyedLines::Kind;

// Small tables in the system files' formats: comments, blanks, the separators and block sizes
// of manuf, port/protocol pairs of services.
constexpr char kManuf[] =
    "# comment\n"
    "\n"
    "00:00:00\t00:00:00\tOfficially Xerox\n"
    "00:00:0C\tCisco\tCisco Systems, Inc\n"
    "00-1B-C5\tIEEERegi\tIEEE Registration Authority\n"
    "00:1B:C5:00:10:00/36\tOpenRBco\tOpenRB.com, Direct SIA\n"
    "08.00.2B\tDEC\tDigital Equipment\n"
    "not-an-address\tOdd\n";
// In network byte order 8805 is 22 65 and 38412 is 96 0c, the pairs in the ports case. Port 1
// would need 00 01, so the lone byte 01 does not select tcpmux.
constexpr char kServices[] =
    "# comment\n"
    "tcpmux\t1/tcp\n"
    "pfcp\t8805/udp\n"
    "ngap\t38412/sctp\n";
constexpr char kEnterprises[] =
    "# comment\n"
    "0\tReserved\n"
    "9\tciscoSystems\n"
    "10415\t3GPP\n"
    "65537\tBeyond two bytes\n";

TEST(PrivateDataFolderTest, KeepsTheEntriesThatTheBytesCanShow) {
  struct Case {
    const char* name;
    Kind kind;
    const char* table;
    Bytes bytes;
    std::string kept;
  };
  // A match may start at any offset: the leading ff shifts the 00-1B-C5 prefix by one byte. The
  // group case has 09 where the table has 08, differing in the lowest bit, which marks group
  // addresses. In the enterprise case 01 00 01 gives 65537 and 28 af gives 10415, yet 10415 comes
  // first because the table's order counts, not the packet's.
  const Case cases[] = {
      {"no bytes: only what names no number", Kind::kManuf, kManuf, {}, "not-an-address\tOdd\n"},
      {"a prefix and its longer blocks, any separator",
       Kind::kManuf,
       kManuf,
       {0xff, 0x00, 0x1b, 0xc5, 0x00, 0x10},
       "00-1B-C5\tIEEERegi\tIEEE Registration Authority\n"
       "00:1B:C5:00:10:00/36\tOpenRBco\tOpenRB.com, Direct SIA\n"
       "not-an-address\tOdd\n"},
      {"a group address finds its prefix",
       Kind::kManuf,
       kManuf,
       {0x09, 0x00, 0x2b},
       "08.00.2B\tDEC\tDigital Equipment\nnot-an-address\tOdd\n"},
      {"a prefix spelled backwards",
       Kind::kManuf,
       kManuf,
       {0x0c, 0x00, 0x00},
       "00:00:0C\tCisco\tCisco Systems, Inc\nnot-an-address\tOdd\n"},
      {"ports in two bytes",
       Kind::kServices,
       kServices,
       {0x22, 0x65, 0x96, 0x0c},
       "pfcp\t8805/udp\nngap\t38412/sctp\n"},
      {"a one-byte port is two bytes", Kind::kServices, kServices, {0x01}, ""},
      {"numbers of one to four bytes",
       Kind::kEnterprises,
       kEnterprises,
       {0x00, 0x01, 0x00, 0x01, 0x28, 0xaf},
       "0\tReserved\n10415\t3GPP\n65537\tBeyond two bytes\n"},
      {"a single byte", Kind::kEnterprises, kEnterprises, {0x09}, "9\tciscoSystems\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyedLines lines(c.kind, c.table);
    // Keys have to come from the function that belongs to the table's kind, as each reads the
    // bytes in its own widths.
    const std::vector<std::uint32_t> keys = c.kind == Kind::kManuf      ? ManufKeys(c.bytes)
                                            : c.kind == Kind::kServices ? PortKeys(c.bytes)
                                                                        : EnterpriseKeys(c.bytes);
    EXPECT_EQ(lines.Select(keys), c.kept);
  }
}

}  // namespace
}  // namespace nimbrel::dissector_helper
