// Shared by the in-place edit tests: containers built for them, working
// copies of sample files, checks that an edit changed no byte outside the
// places it names, and mkgmap runs on the edited files.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "img/headers.h"
#include "img_check.h"
#include "java_check.h"
#include "reader_helpers.h"
#include "tool_runner.h"

// The three stored map values a test TRE carries at 0x9A, before the key.
inline const uint32_t kPlainValues[3] = {0x01234567, 0x89ABCDEF, 0x0F1E2D3C};

inline std::vector<uint8_t> encoded(std::vector<uint8_t> bytes, uint32_t key) {
  encode_product_section(bytes.data(), (uint32_t)bytes.size(), (uint32_t)bytes.size(), key);
  return bytes;
}

// A TRE subfile of `header_length` with the map ID, map values and (from 184
// on) a product section of one record naming the Family and Product ID.
inline std::vector<uint8_t> tre_subfile(unsigned header_length, uint32_t map_id, uint32_t family_id = 0,
                                        uint32_t product_id = 0, uint8_t flags = 1, uint8_t priority = 25) {
  std::vector<uint8_t> d = common_header_subfile("TRE", header_length, 600);
  d[0x3F] = flags;
  d[0x40] = priority;
  for (size_t i = 0x41; i < 0x46; ++i) d[i] = (uint8_t)(0xA0 + i);
  if (header_length > 119) fixture_put32(d, 0x74, map_id);
  uint32_t key = map_key(map_id);
  if (header_length > 173) {
    std::vector<uint8_t> values(12);
    for (int v = 0; v < 3; ++v) fixture_put32(values, 4 * v, kPlainValues[v]);
    values = encoded(values, key);
    std::copy(values.begin(), values.end(), d.begin() + 0x9A);
    fixture_put32(d, 0xA6, key);
    fixture_put32(d, 0xAA, 0x5A5A5A5A);
  }
  if (header_length >= 184) {
    std::vector<uint8_t> record = {(uint8_t)family_id, (uint8_t)(family_id >> 8), (uint8_t)product_id, 7, 9};
    record = encoded(record, key);
    fixture_put32(d, 0xAE, 0x200);
    fixture_put32(d, 0xB2, 5);
    fixture_put16(d, 0xB6, 5);
    std::copy(record.begin(), record.end(), d.begin() + 0x200);
  }
  return d;
}

inline std::vector<uint8_t> mps_record(char type, const std::vector<uint8_t> &contents) {
  std::vector<uint8_t> r = {(uint8_t)type, (uint8_t)contents.size(), (uint8_t)(contents.size() >> 8)};
  r.insert(r.end(), contents.begin(), contents.end());
  return r;
}

inline std::vector<uint8_t> l_record(uint32_t map_id, uint32_t family_id, uint32_t product_id) {
  std::vector<uint8_t> c(4 + 4, 0);
  fixture_put16(c, 0, product_id);
  fixture_put16(c, 2, family_id);
  fixture_put32(c, 4, map_id);
  for (const char *text : {"Series", "Map", "Area"}) c.insert(c.end(), text, text + strlen(text) + 1);
  c.resize(c.size() + 8, 0);
  fixture_put32(c, c.size() - 8, map_id);
  return mps_record('L', c);
}

inline std::vector<uint8_t> v_record(const std::string &name) {
  std::vector<uint8_t> c(name.begin(), name.end());
  c.push_back(0);
  c.push_back(0);
  return mps_record('V', c);
}

inline std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>> &parts) {
  std::vector<uint8_t> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Where byte `offset` of a subfile lies in the file.
inline size_t position_in_file(const ImgLayout &img, const ImgEntry &entry, size_t offset) {
  return (size_t)entry.blocks[offset / img.block_size] * img.block_size + offset % img.block_size;
}

struct ByteRange {
  size_t start;
  size_t end;
};

// The subfile bytes [start, end) as file ranges, one per block piece.
inline std::vector<ByteRange> subfile_ranges(const ImgLayout &img, const std::string &name, size_t start,
                                             size_t end) {
  std::vector<ByteRange> ranges;
  const ImgEntry *entry = find_entry(img, name);
  if (entry == nullptr) {
    ADD_FAILURE() << "no subfile " << name;
    return ranges;
  }
  for (size_t at = start; at < end; ++at) {
    size_t p = position_in_file(img, *entry, at);
    if (!ranges.empty() && ranges.back().end == p)
      ranges.back().end = p + 1;
    else
      ranges.push_back({p, p + 1});
  }
  return ranges;
}

// Every byte that differs lies in one of the allowed ranges, and the bytes
// still sum as they did modulo 256.
inline void expect_changes_only_in(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after,
                                   const std::vector<ByteRange> &allowed) {
  ASSERT_EQ(before.size(), after.size());
  uint32_t sum_before = 0, sum_after = 0;
  int reported = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    sum_before += before[i];
    sum_after += after[i];
    if (before[i] == after[i]) continue;
    bool inside = false;
    for (const ByteRange &r : allowed) inside |= i >= r.start && i < r.end;
    if (!inside && reported++ < 5) ADD_FAILURE() << "byte " << i << " changed outside the edited places";
  }
  EXPECT_EQ(sum_before % 256, sum_after % 256) << "byte sum";
}

// The container with its checksum byte set so that all its bytes, as
// stored, sum to 0 modulo 256, as a builder would leave them.
inline std::vector<uint8_t> zero_summed(std::vector<uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  bytes[0x0F] = (uint8_t)(bytes[0x0F] - sum);
  return bytes;
}

// A copy of a sample container, summing to 0 like the edits' usual input.
inline std::string copy_to_temp(const std::string &source, const std::string &name) {
  std::string path = make_temp_dir() + "/" + name;
  std::vector<uint8_t> bytes = zero_summed(bytes_of_file(source));
  write_whole_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

inline std::string write_temp(const std::vector<uint8_t> &bytes, const std::string &name) {
  std::string path = make_temp_dir() + "/" + name;
  write_whole_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

// Whether run_tfg_without_write_access can keep a run from writing a file
// here. The read-only attribute binds every user on Windows, but Wine run by
// root lets its programs write such a file anyway.
inline bool write_access_can_be_taken() {
#ifdef _WIN32
  std::string path = make_temp_dir() + "/probe";
  write_whole_file(path, "x");
  std::filesystem::permissions(fs_path(path), std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                  std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  bool refused = !std::ofstream(fs_path(path), std::ios::app).is_open();
  std::filesystem::permissions(fs_path(path), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  return refused;
#else
  return true;
#endif
}

// Runs tfg so that it cannot write `path`: as an unprivileged user when the
// tests run as root (who may write any file), the file made read-only.
inline ToolResult run_tfg_without_write_access(const std::vector<std::string> &args, const std::string &path) {
#ifdef _WIN32
  // The read-only attribute: no user may write the file through it.
  std::filesystem::permissions(fs_path(path), std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                  std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  return run_tfg(args);
#else
  chmod(path.c_str(), 0444);
  if (geteuid() != 0) return run_tfg(args);
  const struct passwd *nobody = getpwnam("nobody");
  if (nobody == nullptr) return ToolResult{-1, "", "no user nobody"};
  // The user must reach the file: open the folders on the way. The file's
  // own folder takes the undo journal of an edit, so it is writable.
  std::string folder = path.substr(0, path.rfind('/'));
  chmod(folder.c_str(), 0777);
  chmod(temp_root().c_str(), 0755);
  int channel[2];
  if (pipe(channel) != 0) return ToolResult{-1, "", "pipe"};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(channel[1], 1);
    close(channel[0]);
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(126);
    setenv("LC_ALL", "C", 1);
    std::vector<char *> argv;
    argv.push_back((char *)TFG_BINARY);
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    execv(TFG_BINARY, argv.data());
    _exit(127);
  }
  close(channel[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(channel[0], buffer, sizeof buffer)) > 0) out.append(buffer, (size_t)n);
  close(channel[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ToolResult{WIFEXITED(status) ? WEXITSTATUS(status) : 128, out, ""};
#endif
}

// A copy of a sample in a fresh folder, under its own name.
inline std::string sample_copy(const std::string &name, const std::string &as = "") {
  std::string path = make_temp_dir() + "/" + (as.empty() ? name : as);
  write_whole_file(path, read_whole_file(test_data(name)));
  return path;
}

inline uint32_t sum_of(const std::vector<uint8_t> &bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum;
}

// File offsets a subfile's data [offset, offset + length) covers.
inline std::vector<std::pair<size_t, size_t>> subfile_ranges(const ImgLayout &img, const ImgEntry &entry,
                                                            size_t offset, size_t length) {
  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t at = offset; at < offset + length;) {
    size_t block = entry.blocks[at / img.block_size];
    size_t within = at % img.block_size;
    size_t piece = std::min<size_t>(img.block_size - within, offset + length - at);
    ranges.push_back({block * img.block_size + within, piece});
    at += piece;
  }
  return ranges;
}

// Positions where the two files differ that no allowed range covers.
inline std::vector<size_t> changes_outside(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after,
                                           const std::vector<std::pair<size_t, size_t>> &allowed) {
  std::vector<size_t> outside;
  size_t n = std::max(before.size(), after.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = i < before.size() ? before[i] : 0, b = i < after.size() ? after[i] : 0;
    if (i < before.size() && i < after.size() && a == b) continue;
    bool covered = false;
    for (const auto &r : allowed) covered = covered || (i >= r.first && i < r.first + r.second);
    if (!covered) outside.push_back(i);
  }
  return outside;
}

// mkgmap takes the files as input tiles and builds a gmapsupp from them;
// answers its exit status and keeps its output in *log.
inline int mkgmap_accepts(const std::vector<std::string> &inputs, std::string *log) {
  std::string dir = make_temp_dir();
  std::string command = "cd '" + dir + "' && mkgmap --output-dir='" + dir + "' --gmapsupp";
  for (const std::string &input : inputs) command += " '" + input + "'";
  command += " > mkgmap.log 2>&1";
  int status = system(command.c_str());
  *log = read_whole_file(dir + "/mkgmap.log");
  if (status == 0 && !file_exists_at(dir + "/gmapsupp.img")) return -1;
  return status;
}
