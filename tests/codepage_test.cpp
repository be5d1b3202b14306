#include <gtest/gtest.h>

#include "msg/codepage.h"

// Case partners and letters as each Windows code page defines them.
TEST(CodePage, CaseAndClassesFollowTheCodePage) {
  struct Case {
    unsigned code_page;
    unsigned char lower, upper;
  } cases[] = {
      {1250, 0xB9, 0xA5},  // ą Ą
      {1250, 0xB3, 0xA3},  // ł Ł
      {1250, 0xBF, 0xAF},  // ż Ż
      {1250, 0x9C, 0x8C},  // ś Ś
      {1252, 0xE9, 0xC9},  // é É
      {1252, 0xFF, 0x9F},  // ÿ Ÿ
      {1252, 0x9A, 0x8A},  // š Š
      {1251, 0xE0, 0xC0},  // а А
      {1253, 0xE1, 0xC1},  // α Α
      {1257, 0xE0, 0xC0},  // ą Ą in the Baltic page
      {1254, 'i', 'I'},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(set_code_page(c.code_page)) << c.code_page;
    EXPECT_EQ(cp_to_upper(c.lower), c.upper) << c.code_page << " " << (int)c.lower;
    EXPECT_EQ(cp_to_lower(c.upper), c.lower) << c.code_page << " " << (int)c.upper;
    EXPECT_TRUE(cp_is_alpha(c.lower));
    EXPECT_TRUE(cp_is_alpha(c.upper));
  }
}

TEST(CodePage, SwitchingAndRefusing) {
  ASSERT_TRUE(set_code_page(1250));
  ASSERT_TRUE(set_code_page(1252));
  EXPECT_EQ(current_code_page(), 1252u);
  EXPECT_EQ(cp_to_upper(0xB9), 0xB9);  // ą exists in 1250 only; in 1252 0xB9 is ¹
  EXPECT_FALSE(cp_is_alpha(0xD7));      // ×
  EXPECT_FALSE(cp_is_digit(0xB2));      // ²
  EXPECT_TRUE(cp_is_digit('7'));
  EXPECT_TRUE(cp_is_alnum('7'));
  EXPECT_FALSE(cp_is_alpha(' '));

  EXPECT_FALSE(set_code_page(1));
  EXPECT_FALSE(set_code_page(932));  // not single-byte
  EXPECT_EQ(current_code_page(), 1252u);

  unsigned saved = save_code_page();
  ASSERT_TRUE(set_code_page(874));
  EXPECT_TRUE(cp_is_alpha(0xA1));  // Thai ko kai
  restore_code_page(saved);
  EXPECT_EQ(current_code_page(), 1252u);
  EXPECT_EQ(cp_to_upper(0xE9), 0xC9);
}
