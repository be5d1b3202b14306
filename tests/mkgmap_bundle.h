// A bundle that mkgmap writes from our own tiles, for comparing bundles and
// reading one back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tool_runner.h"

// The sample mapset split for MapSource into dir/plain, and mkgmap's own
// bundle of its two tiles, the sample TYP and a search index in dir/theirs
// (Family ID 1234, Product ID 1, named "Theirs"). The path of its .gmap
// folder, or "" after a failed expectation.
inline std::string mkgmap_bundle_of_sample(const TempDir &dir) {
  std::string typ = test_data("sample.typ");
  EXPECT_EQ(system(("mkdir '" + dir.file("plain") + "' '" + dir.file("theirs") + "'").c_str()), 0);
  ToolResult plain = run_tfg({"-S", "-o", dir.file("plain"), test_data("mapset.img"), typ});
  EXPECT_EQ(plain.exit_code, 0) << plain.out;
  int status = 0;
  std::string log = run_capturing("cd '" + dir.file("theirs") +
                                      "' && mkgmap --gmapi --index --family-id=1234 --product-id=1 "
                                      "--series-name=Theirs --family-name=Theirs ../plain/12340001.img "
                                      "../plain/12340002.img '" + typ + "' 2>&1",
                                  &status);
  EXPECT_EQ(status, 0) << log;
  return plain.exit_code == 0 && status == 0 ? dir.file("theirs/Theirs.gmap") : "";
}
