#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "msg/console_output.h"
#include "tool_runner.h"

// Text for a file or a pipe in the console's code page: every letter the
// code page holds in its own byte, the nearest letter or one '?' for a
// character it lacks, and text that needs no conversion left byte for byte.
TEST(ConsoleOutput, RedirectedTextTakesTheCodePage) {
  struct Case {
    const char *utf8;
    unsigned code_page;
    std::string expected;
  } cases[] = {
      {"Zażółć gęślą jaźń", 852, "Za\xBE\xA2\x88\x86 g\xA9\x98l\xA5 ja\xAB\xE4"},
      {"Zażółć gęślą jaźń", 1250, "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1"},
      {"Ελλάδα", 737, "\x84\xA2\xA2\xE1\x9B\x98"},
      {"中文", 936, "\xD6\xD0\xCE\xC4"},
      {"Zürich", 437, "Z\x81rich"},
      // Lacking, with no nearest letter: one '?' a character.
      {"中文.img", 852, "??.img"},
      // UTF-8 consoles, POSIX (0) and plain ASCII: unchanged, even bytes that
      // are not UTF-8 (a label read from a map).
      {"Zażółć 中文", 65001, "Zażółć 中文"},
      {"Zażółć \xB3\xFF", 0, "Zażółć \xB3\xFF"},
      {"plain ASCII\t\n", 852, "plain ASCII\t\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(text_in_code_page(c.utf8, c.code_page), c.expected) << c.utf8 << " " << c.code_page;
  // Polish letters code page 437 lacks: their nearest letters where the
  // system knows them (Windows does), else '?' (iconv in the C locale).
  std::string lacking = text_in_code_page("żółć", 437);
  EXPECT_TRUE(lacking == "z\xA2lc" || lacking == "?\xA2??") << lacking;
}

#ifndef _WIN32
// On one file, standard error comes after what standard output holds, and
// both carry the bytes as formatted.
TEST(ConsoleOutput, ErrorTextKeepsItsPlaceAfterOutput) {
  TempDir temp;
  std::string path = temp.file("console");
  FILE *file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fflush(stdout);
  fflush(stderr);
  int saved_out = dup(1), saved_err = dup(2);
  dup2(fileno(file), 1);
  dup2(fileno(file), 2);
  print_out("%s %u ", "out", 1u);  // no newline: still in the stream's buffer
  print_error("err %s\n", "Zażółć");
  print_text("out 2\n");
  fflush(stdout);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  fclose(file);
  EXPECT_EQ(read_whole_file(path), "out 1 err Zażółć\nout 2\n");
}
#endif
