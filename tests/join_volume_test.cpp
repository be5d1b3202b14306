// Joins divided into volumes (-d): each volume a complete container under
// the size limit, every map in exactly one of them, data files in all.
// POSIX only (signals, strace, mounts, permission bits): empty on Windows.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "fixture.h"
#include "img_check.h"
#include "java_check.h"
#include "strace_helpers.h"

namespace {

std::vector<uint8_t> filled(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = (uint8_t)(seed + i * 29 + i / 509);
  return data;
}

// Classic maps 00000101, 00000102, ... of a TRE and an RGN of about rgn_size bytes.
std::string tiles_container(const std::string &dir, unsigned maps, size_t rgn_size) {
  FixtureLayout layout;
  for (unsigned k = 0; k < maps; ++k) {
    char name[9];
    snprintf(name, sizeof name, "%08u", 101 + k);
    std::vector<uint8_t> rgn = filled(rgn_size + 1000 * k, (uint8_t)k);
    std::vector<uint8_t> head = common_header_subfile("RGN", 29, 29);
    std::copy(head.begin(), head.end(), rgn.begin());
    layout.subfiles.push_back({name, "TRE", common_header_subfile("TRE", 188, 700)});
    layout.subfiles.push_back({name, "RGN", rgn});
  }
  std::vector<uint8_t> bytes = build_fixture(layout).bytes;
  std::string path = dir + "/tiles.img";
  write_whole_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

// The map numbers of the 'L' records of a MAPSOURC.MPS.
std::set<uint32_t> mps_map_numbers(const std::vector<uint8_t> &mps) {
  std::set<uint32_t> numbers;
  for (const std::string &r : mps_records(mps))
    if (r[0] == 'L' && r.size() >= 11) numbers.insert(le32(std::vector<uint8_t>(r.begin(), r.end()), 7));
  return numbers;
}


// Header bytes that hold the run's date, and the checksum that follows them.
std::vector<uint8_t> without_date(std::vector<uint8_t> bytes) {
  for (size_t at : {0x0A, 0x0B, 0x0F, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F}) bytes[at] = 0;
  return bytes;
}

// The name of volume v of the set whose first name is `first`.
std::string volume_path(const std::string &first, int v) {
  if (v == 1) return first;
  size_t dot = first.rfind('.');
  return first.substr(0, dot) + std::to_string(v) + first.substr(dot);
}

// The set as it stands: the bytes of volume 1, 2 ... while they exist.
std::vector<std::vector<uint8_t>> volume_set(const std::string &first) {
  std::vector<std::vector<uint8_t>> set;
  for (int v = 1; file_exists_at(volume_path(first, v)); ++v) set.push_back(without_date(bytes_of_file(volume_path(first, v))));
  return set;
}

// Writes a set into `first`'s place as a join of `inputs` makes it (the
// files the tests start from, or compare with).
std::vector<std::vector<uint8_t>> make_set(const std::string &first, const std::vector<std::string> &args) {
  std::vector<std::string> all = {"-E", "-j", "-o", first};
  all.insert(all.end(), args.begin(), args.end());
  ToolResult r = run_tfg(all);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return volume_set(first);
}

// The hidden files in a folder: what a swap could leave behind.
std::vector<std::string> hidden_names(const std::string &dir) {
  std::vector<std::string> hidden;
  for (const std::string &name : folder_names(dir))
    if (name[0] == '.') hidden.push_back(name);
  return hidden;
}

// Two inputs whose sets differ: four maps (four volumes of 1 MB) and
// three other maps (two volumes).
struct TwoSets {
  TempDir dir;
  std::string many, few;
  std::vector<std::vector<uint8_t>> many_set, few_set;
  TwoSets() {
    make_folder(dir.file("m"));
    make_folder(dir.file("f"));
    many = tiles_container(dir.file("m"), 4, 600 * 1024);
    few = tiles_container(dir.file("f"), 3, 400 * 1024);
    make_folder(dir.file("ref"));
    many_set = make_set(dir.file("ref/many.img"), {"-d", "1", many});
    few_set = make_set(dir.file("ref/few.img"), {"-d", "1", few});
  }
  // A fresh folder holding the set of `many` as gmapsupp.img, gmapsupp2.img ...
  std::string folder_with_many(const std::string &name) {
    std::string out = dir.file(name);
    make_folder(out);
    for (int v = 1; file_exists_at(volume_path(dir.file("ref/many.img"), v)); ++v)
      write_whole_file(volume_path(out + "/gmapsupp.img", v), read_whole_file(volume_path(dir.file("ref/many.img"), v)));
    return out;
  }
  bool whole(const std::string &first) const {
    std::vector<std::vector<uint8_t>> now = volume_set(first);
    return now == many_set || now == few_set;
  }
};

}  // namespace

TEST(JoinVolumes, MapsAreSpreadOverCompleteVolumesUnderTheLimit) {
  std::string dir = make_temp_dir();
  std::string tiles = tiles_container(dir, 5, 400 * 1024);
  std::vector<std::string> inputs = {tiles, test_data("mapset.img"), test_data("sample.typ")};
  std::vector<std::string> args = {"-E", "-v", "-j", "-d", "1", "-o", dir + "/gmapsupp.img"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  ToolResult r = run_tfg(args);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("== Warning: the search index (MDR) and its sort table (SRT) cover all maps"), std::string::npos)
      << r.out;

  // Every subfile of the inputs, by name; the maps each input brings.
  std::map<std::string, std::vector<uint8_t>> expected;
  std::set<std::string> map_names;
  for (const std::string &path : {tiles, test_data("mapset.img")}) {
    ImgLayout input = read_layout(bytes_of_file(path));
    for (const ImgEntry &e : input.subfiles) {
      expected[e.name] = entry_data(input, e);
      std::string type = e.name.substr(8);
      if (type == "TRE" || type == "RGN" || type == "LBL" || type == "NET" || type == "NOD")
        map_names.insert(e.name.substr(0, 8));
    }
  }
  std::vector<uint8_t> typ = bytes_of_file(test_data("sample.typ"));

  std::map<std::string, int> volume_of_map;
  std::string jar = find_mkgmap_jar();
  bool java = !jar.empty() && have_command("javac") && have_command("java") && compile_img_dump(jar, dir).empty();
  int volumes = 0;
  for (int v = 1; file_exists_at(v == 1 ? dir + "/gmapsupp.img" : dir + "/gmapsupp" + std::to_string(v) + ".img"); ++v) {
    std::string path = v == 1 ? dir + "/gmapsupp.img" : dir + "/gmapsupp" + std::to_string(v) + ".img";
    ++volumes;
    ImgLayout img = read_layout(bytes_of_file(path));
    SCOPED_TRACE(path);
    expect_sound_container(img);
    EXPECT_LE(img.bytes.size(), 1u << 20);
    std::set<std::string> own_maps;
    std::set<uint32_t> own_numbers;
    bool has_typ = false;
    for (const ImgEntry &e : img.subfiles) {
      std::string type = e.name.substr(8);
      EXPECT_NE(type, "MDR");
      EXPECT_NE(type, "SRT");
      if (type == "TYP") {
        has_typ = true;
        EXPECT_TRUE(entry_data(img, e) == typ);
        continue;
      }
      if (type == "MPS") continue;
      ASSERT_TRUE(expected.count(e.name)) << e.name;
      EXPECT_TRUE(entry_data(img, e) == expected[e.name]) << e.name;
      if (map_names.count(e.name.substr(0, 8)) && own_maps.insert(e.name.substr(0, 8)).second) {
        EXPECT_EQ(volume_of_map.count(e.name.substr(0, 8)), 0u) << e.name << " is in two volumes";
        volume_of_map[e.name.substr(0, 8)] = v;
        own_numbers.insert((uint32_t)std::stoul(e.name.substr(0, 8)));
      }
    }
    EXPECT_TRUE(has_typ);
    const ImgEntry *mps = find_entry(img, "MAPSOURCMPS");
    ASSERT_NE(mps, nullptr);
    EXPECT_EQ(mps_map_numbers(entry_data(img, *mps)), own_numbers);
    EXPECT_NE(r.out.find("Volume " + path + ": maps " + std::to_string(own_maps.size()) + ", size " +
                         std::to_string(img.bytes.size()) + "\n"),
              std::string::npos)
        << r.out;
    if (java) {
      std::string into = dir + "/dump" + std::to_string(v);
      make_folder(into);
      int status = 0;
      std::string listing = dump_image(jar, dir, path, into, &status);
      EXPECT_EQ(status, 0) << listing;
      for (const ImgEntry &e : img.subfiles)
        EXPECT_TRUE(bytes_of_file(into + "/" + e.name.substr(0, 8) + "." + e.name.substr(8)) == entry_data(img, e))
            << e.name << " as mkgmap reads it";
    }
  }
  EXPECT_GE(volumes, 3);
  EXPECT_EQ(volume_of_map.size(), map_names.size());
  // Maps are taken in join order: a later map never goes to an earlier volume.
  int last = 0;
  for (unsigned k = 0; k < 5; ++k) {
    char name[9];
    snprintf(name, sizeof name, "%08u", 101 + k);
    EXPECT_GE(volume_of_map[name], last) << name;
    last = volume_of_map[name];
  }
}

TEST(JoinVolumes, OneVolumeIsExactlyThePlainJoin) {
  std::string dir = make_temp_dir();
  std::string tiles = tiles_container(dir, 2, 100 * 1024);
  std::vector<std::string> inputs = {tiles, test_data("mapset.img"), test_data("sample.typ")};
  std::vector<std::string> plain = {"-E", "-j", "-o", dir + "/plain.img"};
  std::vector<std::string> divided = {"-E", "-j", "-d", "4095", "-o", dir + "/divided.img"};
  plain.insert(plain.end(), inputs.begin(), inputs.end());
  divided.insert(divided.end(), inputs.begin(), inputs.end());
  ToolResult a = run_tfg(plain), b = run_tfg(divided);
  ASSERT_EQ(a.exit_code, 0) << a.out;
  ASSERT_EQ(b.exit_code, 0) << b.out;
  EXPECT_EQ(b.out, a.out);
  EXPECT_TRUE(without_date(bytes_of_file(dir + "/plain.img")) == without_date(bytes_of_file(dir + "/divided.img")));
  EXPECT_FALSE(file_exists_at(dir + "/divided2.img"));
}

TEST(JoinVolumes, WhatCannotFitAVolumeFailsBeforeAnythingIsWritten) {
  std::string dir = make_temp_dir();
  std::string small_map = dir + "/small.img";
  rename(tiles_container(dir, 1, 10 * 1024).c_str(), small_map.c_str());
  std::string large_map = tiles_container(dir, 2, 1200 * 1024);
  // A TYP goes into every volume, so one larger than a volume leaves no room.
  std::vector<uint8_t> typ = bytes_of_file(test_data("sample.typ"));
  typ.resize(1200 * 1024);
  write_whole_file(dir + "/big.typ", std::string(typ.begin(), typ.end()));
  struct Case {
    std::vector<std::string> inputs;
    std::string message;
  } cases[] = {
      {{large_map}, "Map 00000101 does not fit into a volume of 1 MB, file " + large_map + ".\n"},
      {{small_map, dir + "/big.typ"}, "Data shared by all volumes (TYP, TRF, MMR, MD2) do not fit into a volume of 1 MB.\n"},
  };
  for (const Case &c : cases) {
    write_whole_file(dir + "/out.img", "earlier");
    std::vector<std::string> args = {"-E", "-j", "-d", "1", "-o", dir + "/out.img"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    ToolResult r = run_tfg(args);
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(read_whole_file(dir + "/out.img"), "earlier");
    EXPECT_FALSE(file_exists_at(dir + "/out2.img"));
  }
}

TEST(JoinVolumes, VolumeNamesAndValues) {
  std::string dir = make_temp_dir();
  std::string tiles = tiles_container(dir, 3, 400 * 1024);
  // A name without an extension gets the number appended; a dot in a folder name is no extension.
  make_folder((dir + "/maps.d"));
  ToolResult r = run_tfg({"-E", "-j", "-d", "1", "-o", dir + "/maps.d/card", tiles});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(file_exists_at(dir + "/maps.d/card"));
  EXPECT_TRUE(file_exists_at(dir + "/maps.d/card2"));

  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-j", "-d", "0", "-o", "x.img", tiles}, "Wrong value of option -d.\n"},
      {{"-j", "-d", "4096", "-o", "x.img", tiles}, "Wrong value of option -d.\n"},
      {{"-j", "-d", "2k", "-o", "x.img", tiles}, "Wrong value of option -d.\n"},
      {{"-j", "-d", "1", "-d", "2", "-o", "x.img", tiles}, "Multiple option -d.\n"},
      {{"-j", "-o", "x.img", tiles, "-d"}, "Size missing, opion -d.\n"},
      {{"-s", "-d", "1", tiles}, "Wrong option -d for command -s\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-E"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult bad = run_tfg(args, dir);
    EXPECT_EQ(bad.exit_code, 1) << c.message;
    EXPECT_NE(bad.out.find(c.message), std::string::npos) << bad.out;
  }
}

// A new set of volumes replaces the earlier set as a whole: when one volume
// cannot take its name (here a folder holds the name of the second), the
// first stays the earlier file, and nothing of the attempt is left behind.
TEST(JoinVolumes, NewSetReplacesTheEarlierOneAllOrNothing) {
  std::string dir = make_temp_dir();
  std::string tiles = tiles_container(dir, 5, 400 * 1024);
  std::string out = dir + "/out";
  make_folder(out);
  std::vector<std::string> args = {"-E", "-j", "-d", "1", "-o", out + "/gmapsupp.img", tiles};
  ToolResult first = run_tfg(args);
  ASSERT_EQ(first.exit_code, 0) << first.out;
  ASSERT_TRUE(file_exists_at(out + "/gmapsupp2.img"));
  std::string earlier = read_whole_file(out + "/gmapsupp.img");
  std::vector<std::string> before = folder_names(out);

  // The second volume's name is taken by a folder; the maps are joined in
  // another order, so that the new first volume differs from the earlier.
  unlink((out + "/gmapsupp2.img").c_str());
  make_folder((out + "/gmapsupp2.img"));
  args.back() = test_data("mapset.img");
  args.push_back(tiles);
  ToolResult r = run_tfg(args);
  EXPECT_EQ(r.exit_code, 4) << r.out;
  EXPECT_EQ(read_whole_file(out + "/gmapsupp.img"), earlier);
  EXPECT_EQ(folder_names(out), before) << "no temporary or earlier volume left aside";

  // With the way free, the new set takes every name and the earlier goes.
  rmdir((out + "/gmapsupp2.img").c_str());
  r = run_tfg(args);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(read_whole_file(out + "/gmapsupp.img"), earlier);
  for (const std::string &name : folder_names(out)) EXPECT_NE(name[0], '.') << name;
}

// A new set replaces the earlier one whole: volumes of the earlier set
// beyond the new count go too, whether the new set is written in volumes,
// in one volume under -d, or by a plain join. A file beyond a gap in the
// numbers is no volume of the set and stays.
TEST(JoinVolumes, EarlierVolumesBeyondTheNewSetGo) {
  TwoSets sets;
  ASSERT_EQ(sets.many_set.size(), 4u);
  ASSERT_EQ(sets.few_set.size(), 2u);
  struct Case {
    const char *label;
    std::vector<std::string> args;
    size_t volumes;
  } cases[] = {
      {"fewer volumes", {"-d", "1", sets.few}, 2},
      {"one volume under -d", {"-d", "4095", sets.few}, 1},
      {"plain join", {sets.few}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string out = sets.folder_with_many(std::string("out-") + c.label);
    std::string first = out + "/gmapsupp.img";
    write_whole_file(volume_path(first, 6), "not of the set");
    std::vector<std::string> args = {"-E", "-j", "-o", first};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = run_tfg(args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::vector<uint8_t>> now = volume_set(first);
    EXPECT_EQ(now.size(), c.volumes);
    if (c.volumes == 2) {
      EXPECT_TRUE(now == sets.few_set);
    }
    EXPECT_EQ(read_whole_file(volume_path(first, 6)), "not of the set");
    EXPECT_EQ(hidden_names(out), std::vector<std::string>{});
  }
  // A volume of the earlier set that is an input of the run is refused, not removed.
  std::string out = sets.folder_with_many("input");
  std::string third = volume_path(out + "/gmapsupp.img", 3);
  std::string kept = read_whole_file(third);
  ToolResult r = run_tfg({"-E", "-j", "-o", out + "/gmapsupp.img", sets.few, third});
  EXPECT_EQ(r.exit_code, 4) << r.out;
  EXPECT_NE(r.out.find("Output file is one of the input files, file " + third + ".\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_whole_file(third), kept);
}

// Two runs into one set at once: the set is always one of them whole, and
// a run that finds the set locked says so and ends with 4.
TEST(JoinVolumes, TwoRunsAtOnceLeaveOneWholeSet) {
  TwoSets sets;
  std::string out = sets.folder_with_many("out");
  std::string first = out + "/gmapsupp.img";
  int refused = 0;
  for (int round = 0; round < 30; ++round) {
    std::string script = "'" + std::string(TFG_BINARY) + "' -E -j -d 1 -o '" + first + "' '" + sets.many + "' > '" +
                         out + "/../a.txt' 2>&1 & a=$!; '" + TFG_BINARY + "' -E -j -d 1 -o '" + first + "' '" +
                         sets.few + "' > '" + out + "/../b.txt' 2>&1; b=$?; wait $a; echo $? $b";
    FILE *pipe = popen(script.c_str(), "r");
    int one = -1, other = -1;
    ASSERT_EQ(fscanf(pipe, "%d %d", &one, &other), 2);
    pclose(pipe);
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_TRUE((one == 0 || one == 4) && (other == 0 || other == 4) && one + other <= 4) << one << " " << other;
    for (auto [code, log] : {std::pair{one, "a.txt"}, std::pair{other, "b.txt"}})
      if (code == 4) {
        ++refused;
        EXPECT_NE(read_whole_file(sets.dir.file(log)).find("File " + first + " is in use by another program, skipped.\n"),
                  std::string::npos)
            << read_whole_file(sets.dir.file(log));
      }
    EXPECT_TRUE(sets.whole(first));
    EXPECT_EQ(hidden_names(out), std::vector<std::string>{});
  }
  RecordProperty("refused", refused);
}

// SIGTERM, SIGINT or SIGHUP at each rename and removal of a swap: the
// handler puts the earlier set back or finishes the new one before the
// process ends.
TEST(JoinVolumes, SignalDuringTheSwapLeavesOneWholeSet) {
  if (!strace_injects()) GTEST_SKIP() << "strace cannot inject faults here (no ptrace); test skipped";
  TwoSets sets;
  std::string clean = sets.folder_with_many("clean");
  std::vector<std::string> args = {"-E", "-j", "-d", "1", "-o", clean + "/gmapsupp.img", sets.few};
  ToolResult r = run_program(tfg_traced("rename,unlink", "", sets.dir.file("log"), args));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_GE(count_calls(sets.dir.file("log"), "rename"), 4u) << "earlier volumes aside, new ones in";
  for (const char *call : {"rename", "unlink"})
    for (size_t n = 1; n <= count_calls(sets.dir.file("log"), call); ++n)
      for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        std::string injection = std::string("inject=") + call + ":signal=" + std::to_string(signal_number) +
                                ":when=" + std::to_string(n);
        SCOPED_TRACE(injection);
        std::string out = sets.folder_with_many(std::string("s-") + call + std::to_string(n) + "-" +
                                                std::to_string(signal_number));
        args[5] = out + "/gmapsupp.img";
        r = run_program(tfg_traced("rename,unlink", injection, "/dev/null", args));
        EXPECT_EQ(r.exit_code, 128 + signal_number) << r.out;
        EXPECT_TRUE(sets.whole(out + "/gmapsupp.img"));
        // Where a rename cannot refuse to replace, the lock file is named by a
        // link and an unlink of its temporary; a signal there leaves the empty
        // lock file, not yet held, which the next join takes up.
        std::vector<std::string> left = hidden_names(out);
        if (left == std::vector<std::string>{".gmapsupp.img.tfg-lock"}) left.clear();
        EXPECT_EQ(left, std::vector<std::string>{});
      }
}

// Killed outright at each rename and removal of a swap, the run leaves its record: the
// next join into the set (here one that then fails on its own) restores
// the earlier set or finishes the new one, and says so.
TEST(JoinVolumes, KillDuringTheSwapIsSettledByTheNextJoin) {
  if (!strace_injects()) GTEST_SKIP() << "strace cannot inject faults here (no ptrace); test skipped";
  TwoSets sets;
  std::string clean = sets.folder_with_many("clean");
  std::vector<std::string> args = {"-E", "-j", "-d", "1", "-o", clean + "/gmapsupp.img", sets.few};
  ToolResult r = run_program(tfg_traced("rename,unlink", "", sets.dir.file("log"), args));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string too_large = tiles_container(sets.dir.path, 1, 1200 * 1024);
  int restored = 0, finished = 0;
  std::vector<std::string> injections;
  for (const char *call : {"rename", "unlink"})
    for (size_t n = 1; n <= count_calls(sets.dir.file("log"), call); ++n)
      injections.push_back(std::string("inject=") + call + ":signal=SIGKILL:when=" + std::to_string(n));
  for (size_t k = 0; k < injections.size(); ++k) {
    const std::string &injection = injections[k];
    SCOPED_TRACE(injection);
    std::string out = sets.folder_with_many("k" + std::to_string(k));
    std::string first = out + "/gmapsupp.img";
    args[5] = first;
    r = run_program(tfg_traced("rename,unlink", injection, "/dev/null", args));
    EXPECT_EQ(r.exit_code, 128 + SIGKILL);
    ToolResult next = run_tfg({"-E", "-j", "-d", "1", "-o", first, too_large});
    EXPECT_EQ(next.exit_code, 4) << next.out;
    EXPECT_NE(next.out.find("does not fit into a volume"), std::string::npos) << next.out;
    bool said_restored = next.out.find("Files " + first + " restored after an interrupted replacement.\n") != std::string::npos;
    bool said_finished = next.out.find("Interrupted replacement of files " + first + " finished.\n") != std::string::npos;
    restored += said_restored;
    finished += said_finished;
    EXPECT_TRUE(sets.whole(first));
    if (said_finished) {
      EXPECT_TRUE(volume_set(first) == sets.few_set);
    }
    if (said_restored) {
      EXPECT_TRUE(volume_set(first) == sets.many_set);
    }
    // Only temporaries of files not yet complete may stay, as after any kill.
    for (const std::string &name : hidden_names(out))
      EXPECT_EQ(name.find(".tfg-old"), std::string::npos) << name;
    EXPECT_FALSE(file_exists_at(out + "/.gmapsupp.img.tfg-set"));
  }
  EXPECT_GE(restored, 1);
  EXPECT_GE(finished, 1);
}

#endif  // _WIN32
