#include "nimbrel/config/quote.h"

#include <gtest/gtest.h>

namespace nimbrel::config {
namespace {

struct QuoteCase {
  std::string text;
  std::string quoted;
};

class QuoteText : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteText, EscapesWhatDoesNotPrint) {
  EXPECT_EQ(quoteText(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteText,
    ::testing::Values(QuoteCase{"", "\"\""}, QuoteCase{"yes", "\"yes\""},
                      QuoteCase{"a b", "\"a b\""},        // the blank prints
                      QuoteCase{"\"\\", "\"\\\"\\\\\""},  // quote and backslash
                      QuoteCase{"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},  // named controls
                      QuoteCase{std::string("\0\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
                      QuoteCase{"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // é prints
                      QuoteCase{"\xe2\x82\xac", "\"\xe2\x82\xac\""},            // € prints
                      QuoteCase{"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},    // an emoji prints
                      QuoteCase{"\xc2\xa0", "\"\\u00a0\""},                     // no-break space
                      QuoteCase{"\xc2\xad", "\"\\u00ad\""},              // soft hyphen (format)
                      QuoteCase{"\xe2\x80\x8b", "\"\\u200b\""},          // zero-width space
                      QuoteCase{"\xe2\x80\xa8", "\"\\u2028\""},          // line separator
                      QuoteCase{"\xef\xbb\xbf", "\"\\ufeff\""},          // byte order mark
                      QuoteCase{"\xee\x80\x80", "\"\\ue000\""},          // private use
                      QuoteCase{"\xcd\xb8", "\"\\u0378\""},              // unassigned
                      QuoteCase{"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // language tag (format)
                      QuoteCase{"\xc2\x85", "\"\\u0085\""},              // C1 control
                      QuoteCase{"\xff", "\"\\xff\""},                    // not UTF-8
                      QuoteCase{"\xc3", "\"\\xc3\""},                    // cut sequence
                      QuoteCase{"\xc0\xaf", "\"\\xc0\\xaf\""},           // overlong form
                      QuoteCase{"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate
                      QuoteCase{"\xf4\x90\x80\x80",
                                "\"\\xf4\\x90\\x80\\x80\""}));  // above U+10FFFF

TEST(EscapeControls, EscapesControlsOnly) {
  EXPECT_EQ(escapeControls("a \"b\"\n\t\x01\x7f\xc3\xa9\xff"),
            "a \"b\"\\n\\t\\x01\\x7f\xc3\xa9\xff");
}

}  // namespace
}  // namespace nimbrel::config
