// Reading containers back through mkgmap's own container reader
// (tests/java/ImgDump.java), an implementation independent of ours.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tool_runner.h"

inline std::string find_mkgmap_jar() {
#ifdef _WIN32
  return "";  // the reader runs on the Linux Java, out of reach of a Windows build
#endif
  for (const char *path : {"/usr/share/mkgmap/mkgmap.jar", "/usr/share/java/mkgmap.jar"})
    if (file_exists_at(path)) return path;
  return "";
}


inline std::string run_capturing(const std::string &command, int *status) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

// Compiles tests/java/<name>.java into dir/classes; "" when it worked, else why not.
inline std::string compile_java_tool(const std::string &jar, const std::string &dir, const std::string &name) {
  std::string source = std::string(TFG_TEST_DATA) + "/../java/" + name + ".java";
  int status = 0;
  std::string out = run_capturing("javac -d '" + dir + "/classes' -cp '" + jar + "' '" + source + "' 2>&1", &status);
  return status == 0 ? "" : out.empty() ? "javac failed" : out;
}

inline std::string compile_img_dump(const std::string &jar, const std::string &dir) {
  return compile_java_tool(jar, dir, "ImgDump");
}

// Lists `image` through the reader ("NAME.EXT size" a line) and writes each
// subfile into `into`; the exit status goes to *status.
inline std::string dump_image(const std::string &jar, const std::string &classes_dir, const std::string &image,
                              const std::string &into, int *status) {
  return run_capturing("java -cp '" + jar + ":" + classes_dir + "/classes' ImgDump '" + image + "' '" + into + "' 2>&1",
                       status);
}
