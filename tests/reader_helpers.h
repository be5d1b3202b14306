// Analyses crafted or real files in-process and keeps the results reachable.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/options.h"
#include "img/input.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"
#include "tool_runner.h"

// The model is never freed, as in the tool; kept here so that the leak
// checker sees it as reachable.
inline std::vector<InputFile *> &analysed_inputs() {
  static auto *inputs = new std::vector<InputFile *>;  // never destroyed
  return *inputs;
}

struct Analysis {
  InputFile *file;
  int result;
  std::string printed;
};

inline Analysis analyse_path(const std::string &path, const ReadSettings &settings = ReadSettings()) {
  InputFile *file = (InputFile *)calloc(1, sizeof(InputFile));
  file->name = strdup(path.c_str());
  analysed_inputs().push_back(file);
  g_english = true;
  testing::internal::CaptureStdout();
  int result = analyse_input(file, settings);
  fflush(stdout);
  return Analysis{file, result, testing::internal::GetCapturedStdout()};
}

// Writes the bytes to a temporary file named `name` and analyses it.
inline Analysis analyse_bytes(const std::vector<uint8_t> &bytes, const std::string &name = "fixture.img",
                              const ReadSettings &settings = ReadSettings()) {
  std::string path = make_temp_dir() + "/" + name;
  write_whole_file(path, std::string(bytes.begin(), bytes.end()));
  return analyse_path(path, settings);
}

// The whole data of a subfile as the file layer reads it.
inline std::vector<uint8_t> subfile_bytes(InputFile *file, const Subfile &subfile) {
  std::vector<uint8_t> data(subfile.size);
  EXPECT_TRUE(open_input(file, "rb"));
  EXPECT_TRUE(read_subfile(file, data.data(), subfile.first_slot, 0, subfile.size));
  close_input(file);
  return data;
}
