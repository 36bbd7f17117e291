// The text handed to TinyXML: it ends at its first NUL and no character at its
// end is cut short.
#include <gtest/gtest.h>

#include <string>

#include "XmlText.h"

namespace {

TEST(XmlText, EndsAtTheFirstNulAndDropsACharacterCutShort) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"<a/>", "<a/>"},
      {std::string("<a/>\0<b/>", 9), "<a/>"},
      {std::string("\0<b/>", 5), ""},
      {"<a>\xC3\xA4</a>", "<a>\xC3\xA4</a>"},        // whole characters stay
      {"<a>\xC3\xA4", "<a>\xC3\xA4"},
      {"<a>\xE2\x82\xAC", "<a>\xE2\x82\xAC"},
      {"<a>\xF0\x9F\x8E\x84", "<a>\xF0\x9F\x8E\x84"},
      {"<a>\xC3", "<a>"},                           // cut short by the end
      {"<a>\xE2\x82", "<a>"},
      {"<a>\xF0\x9F\x8E", "<a>"},
      {std::string("<a>\xF0\0xyz", 8), "<a>"},      // cut short by a NUL
      {"x\xF0" "ab\xC3", "x"},                      // the drop cuts an earlier one short
      {"\xE2\x82", ""},
      {"\xFF", ""},
  };
  for (const auto& item : cases)
    EXPECT_EQ(item.out, XmlText(item.in.data(), item.in.size())) << testing::PrintToString(item.in);
  EXPECT_EQ("", XmlText(nullptr, 0));
}

}  // namespace
