// The mapset as a .gmap bundle (-S -B): laid out as mkgmap lays out its own
// (mkgmap --gmapi on the same tiles), tile subfiles unchanged, Info.xml
// well formed whatever the names, and the bundle complete or absent.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "handshake.h"
#include "img_check.h"
#include "java_check.h"
#include "mkgmap_bundle.h"
#include "tool_runner.h"

namespace {

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every path below `dir`, relative to it, sorted.
std::vector<std::string> tree(const std::string &dir) {
  std::vector<std::string> paths;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(fs_path(dir), error), end; !error && it != end;
       it.increment(error))
    paths.push_back(utf8_of(std::filesystem::relative(it->path(), fs_path(dir))));
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string shell_quoted(const std::string &text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The elements of an XML file as "tag=text" lines in document order, the
// namespace left off the tags; "" when python3 cannot parse it.
std::string xml_fields(const std::string &path, std::string *name_space) {
  std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "r = E.parse(sys.argv[1]).getroot()\n"
      "print(r.tag.split('}')[0][1:])\n"
      "for e in r.iter():\n"
      "  print(e.tag.split('}')[1] + '=' + (e.text or '').strip())\n";
  std::string script_path = make_temp_dir() + "/fields.py";
  write_whole_file(script_path, script);
  int status = 0;
  std::string out = run_capturing("python3 " + shell_quoted(script_path) + " " + shell_quoted(path) + " 2>&1", &status);
  if (status != 0) return "";
  size_t eol = out.find('\n');
  *name_space = out.substr(0, eol);
  return out.substr(eol + 1);
}

std::map<std::string, std::string> field_map(const std::string &fields) {
  std::map<std::string, std::string> m;
  for (const std::string &line : lines_of(fields)) {
    size_t eq = line.find('=');
    if (!m.count(line.substr(0, eq))) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

// The bundle's paths below its .gmap folder with the names each writer
// chooses for itself (overview, TDB, MDX, index, TYP) replaced by their
// role, and the subfile names of the overview, the index and the tiles by
// "*" (a tile's files take the names its input gives its subfiles, which
// the TDB lists: checked on their own).
std::set<std::string> layout(const std::string &gmap, const std::map<std::string, std::string> &fields) {
  std::map<std::string, std::string> roles = {{"Product1/" + fields.at("BaseMap"), "Product1/BASEMAP"},
                                              {"Product1/" + fields.at("TDB"), "Product1/TDB"},
                                              {fields.at("IDX"), "IDX"},
                                              {fields.at("MDR"), "MDR"},
                                              {fields.at("TYP"), "TYP"}};
  std::set<std::string> out;
  for (std::string path : tree(gmap)) {
    for (const auto &[name, role] : roles)
      if (path == name || path.rfind(name + "/", 0) == 0) {
        path = role + path.substr(name.size());
        if ((role == "MDR" || role == "Product1/BASEMAP") && path.size() > role.size())
          path = role + "/*" + path.substr(path.rfind('.'));
        break;
      }
    size_t slash = path.rfind('/');
    if (path.rfind("Product1/", 0) == 0 && slash > 9 && path.rfind("Product1/BASEMAP", 0) != 0 && path.find('.') != std::string::npos)
      path = path.substr(0, slash) + "/*" + path.substr(path.rfind('.'));
    out.insert(path);
  }
  return out;
}

}  // namespace

TEST(Bundle, LaidOutAsMkgmapLaysOutItsOwnWithTheTileSubfilesUnchanged) {
  if (!have_command("mkgmap") || !have_command("python3")) GTEST_SKIP() << "needs mkgmap and python3";
  TempDir dir;
  std::string their_gmap = mkgmap_bundle_of_sample(dir);
  ASSERT_NE(their_gmap, "");
  ASSERT_EQ(make_folder(dir.file("ours")), 0);
  std::string typ = test_data("sample.typ");
  // The sample's own index is a device's; the set takes a MapSource index, as mkgmap's does.
  ToolResult ours = run_tfg({"-S", "-B", "-o", dir.file("ours"), test_data("mapset.img"), typ, test_data("pc_index_mdr.img")});
  ASSERT_EQ(ours.exit_code, 0) << ours.out << ours.err;
  // Only the bundle: no batch files, no work folder left behind.
  EXPECT_EQ(tree(dir.file("ours")).front(), "Sample Family.gmapi");
  for (const std::string &path : tree(dir.file("ours"))) EXPECT_EQ(path.rfind("Sample Family.gmapi", 0), 0u) << path;

  std::string our_gmap = dir.file("ours/Sample Family.gmapi/Sample Family.gmap");
  std::string their_space, our_space;
  std::string their_fields = xml_fields(their_gmap + "/Info.xml", &their_space);
  std::string our_fields = xml_fields(our_gmap + "/Info.xml", &our_space);
  ASSERT_NE(our_fields, "") << read_whole_file(our_gmap + "/Info.xml");
  ASSERT_NE(their_fields, "");
  EXPECT_EQ(our_space, "http://www.garmin.com/xmlschemas/MapProduct/v1");
  EXPECT_EQ(our_space, their_space);
  auto tags = [](const std::string &fields) {
    std::vector<std::string> t;
    for (const std::string &line : lines_of(fields)) t.push_back(line.substr(0, line.find('=')));
    return t;
  };
  EXPECT_EQ(tags(our_fields), tags(their_fields));
  std::map<std::string, std::string> mine = field_map(our_fields), theirs = field_map(their_fields);
  EXPECT_EQ(mine["Name"], "Sample Family");
  EXPECT_EQ(mine["ID"], "1234");
  EXPECT_EQ(mine["DataVersion"], theirs["DataVersion"]);
  EXPECT_EQ(mine["DataFormat"], theirs["DataFormat"]);
  EXPECT_EQ(mine["Directory"], "Product1");
  EXPECT_EQ(mine["TYP"], "sample.typ");

  EXPECT_EQ(layout(our_gmap, mine), layout(their_gmap, theirs));

  // Each tile's folder holds the subfiles of the input, byte for byte,
  // under the names the input's FAT gives them.
  ImgLayout input = read_layout(bytes_of_file(test_data("mapset.img")));
  int compared = 0;
  for (const ImgEntry &e : input.subfiles) {
    for (uint32_t tile : {12340001u, 12340002u}) {
      if (e.name.substr(0, 8) != std::to_string(tile)) continue;
      std::string path = our_gmap + "/Product1/" + std::to_string(tile) + "/" + e.name.substr(0, 8) + "." + e.name.substr(8);
      EXPECT_TRUE(bytes_of_file(path) == entry_data(input, e)) << path;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 10);

  // Every subfile the TDB lists for a tile is a file of that tile's folder,
  // in our bundle as in mkgmap's.
  for (const std::string &gmap : {our_gmap, their_gmap}) {
    SCOPED_TRACE(gmap);
    std::string product = gmap + "/Product1";
    std::map<std::string, std::string> fields = field_map(xml_fields(gmap + "/Info.xml", &our_space));
    std::vector<uint8_t> tdb = bytes_of_file(product + "/" + fields["TDB"]);
    int listed = 0;
    for (size_t at = 0; at + 3 <= tdb.size();) {
      uint8_t type = tdb[at];
      size_t length = le16(tdb, at + 1), body = at + 3;
      at = body + length;
      if (type != 'L' || at > tdb.size()) continue;
      uint32_t number = le32(tdb, body);
      size_t p = body + 8 + 16;
      while (p < at && tdb[p] != 0) ++p;  // the description
      uint32_t count = le16(tdb, p + 3);
      p += 5 + 4 * count + 7;
      char folder[16];
      snprintf(folder, sizeof folder, "%08u", number);
      for (uint32_t i = 0; i < count && p + 13 <= at; ++i, p += 13) {
        std::string name((const char *)&tdb[p], 12);
        EXPECT_TRUE(file_exists_at(product + "/" + folder + "/" + name)) << folder << "/" << name;
        ++listed;
      }
    }
    EXPECT_EQ(listed, 10);
  }
}

TEST(Bundle, HostileMapsetNameStaysInsideTheOutputFolderAndInfoXmlParses) {
  if (!have_command("python3")) GTEST_SKIP() << "needs python3";
  struct Case {
    std::string name;      // as given to -m
    std::string folder;    // the bundle's name
    std::string xml_name;  // Name in Info.xml
  };
  std::vector<Case> cases = {
      {"../../up", "__/__/up", "../../up"},
      {"a/../b\\c", "a/__/b_c", "a/../b\\c"},
      {"<x & y> \"q\" 'r'", "_x & y_ _q_ 'r'", "<x & y> \"q\" 'r'"},
      {"ctl\x01\x1f\x7F" "end", "ctlend", "ctlend"},
      {"..", "__", ".."},
      {".hidden", "_hidden", ".hidden"},
      {"]]></Name><ID>9</ID><Name>", "]]___Name__ID_9__ID__Name_", "]]></Name><ID>9</ID><Name>"},
  };
  for (Case &c : cases) {
    // A folder name never holds a '/': the expected one shows where it was.
    for (char &ch : c.folder)
      if (ch == '/') ch = '_';
    SCOPED_TRACE(c.folder);
    TempDir dir;
    ASSERT_EQ(make_folder(dir.file("out")), 0);
    ToolResult r = run_tfg({"-S", "-B", "-m", c.name, "-o", dir.file("out"), test_data("mapset.img")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(tree(dir.path).front(), "out");
    for (const std::string &path : tree(dir.path)) EXPECT_EQ(path.rfind("out", 0), 0u) << path;
    std::vector<std::string> top = tree(dir.file("out"));
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.front(), c.folder + ".gmapi");
    std::string space;
    std::string fields = xml_fields(dir.file("out/" + c.folder + ".gmapi/" + c.folder + ".gmap/Info.xml"), &space);
    ASSERT_NE(fields, "");
    std::map<std::string, std::string> m = field_map(fields);
    EXPECT_EQ(m["Name"], c.xml_name);
    EXPECT_EQ(m["ID"], "1234");
  }
}

TEST(Bundle, AnEarlierBundleIsReplacedOnlyByAComplete) {
  TempDir dir;
  std::string out = dir.file("out");
  std::string old = out + "/Sample Family.gmapi";
  ASSERT_EQ(make_folders(old), 0);
  write_whole_file(old + "/marker", "old\n");
  // A tile without a Family ID: no TDB, so no bundle.
  ToolResult failed = run_tfg({"-S", "-B", "-m", "Sample Family", "-o", out, test_data("12340001.img")});
  EXPECT_NE(failed.exit_code, 0) << failed.out;
  EXPECT_EQ(tree(out), (std::vector<std::string>{"Sample Family.gmapi", "Sample Family.gmapi/marker"}));

  ToolResult done = run_tfg({"-S", "-B", "-o", out, test_data("mapset.img")});
  ASSERT_EQ(done.exit_code, 0) << done.out << done.err;
  std::vector<std::string> now = tree(out);
  EXPECT_EQ(std::count(now.begin(), now.end(), "Sample Family.gmapi/marker"), 0);
  EXPECT_EQ(std::count(now.begin(), now.end(), "Sample Family.gmapi/Sample Family.gmap/Info.xml"), 1);
  for (const std::string &path : now) EXPECT_EQ(path.rfind("Sample Family.gmapi", 0), 0u) << path;
}

// Like every split, the bundle makes a missing output folder with its parents.
TEST(Bundle, MissingOutputFolderIsMade) {
  TempDir dir;
  std::string out = dir.file("new/deeper");
  ToolResult r = run_tfg({"-S", "-B", "-o", out, test_data("mapset.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> made = tree(out);
  EXPECT_EQ(std::count(made.begin(), made.end(), "Sample Family.gmapi/Sample Family.gmap/Info.xml"), 1);
  for (const std::string &path : made) EXPECT_EQ(path.rfind("Sample Family.gmapi", 0), 0u) << path;
}

// Maps reach their folders straight from the input: NT maps as their GMP,
// and under -q a map without elevation data with the empty DEM that the
// plain split puts in its container, byte for byte.
TEST(Bundle, MapFoldersHoldTheSubfilesTheContainersWouldHold) {
  TempDir dir;
  ToolResult nt = run_tfg({"-j", "-z", "-o", dir.file("nt.img"), test_data("mapset.img")});
  ASSERT_EQ(nt.exit_code, 0) << nt.out;
  struct Case {
    std::string input;
    std::vector<std::string> options;
    std::vector<std::string> types;  // of each tile's folder
  } cases[] = {
      {dir.file("nt.img"), {}, {"GMP"}},
      {test_data("mapset.img"), {"-q"}, {"DEM", "LBL", "NET", "NOD", "RGN", "TRE"}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    std::string plain = dir.file("plain" + std::to_string(n)), ours = dir.file("ours" + std::to_string(n));
    ++n;
    std::vector<std::string> args = {"-S", "-o", plain};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.input);
    ToolResult p = run_tfg(args);
    ASSERT_EQ(p.exit_code, 0) << p.out;
    args[2] = ours;
    args.insert(args.begin() + 1, "-B");
    ToolResult b = run_tfg(args);
    ASSERT_EQ(b.exit_code, 0) << b.out << b.err;
    for (const std::string tile : {"12340001", "12340002"}) {
      std::string folder = ours + "/Sample Family.gmapi/Sample Family.gmap/Product1/" + tile;
      ImgLayout container = read_layout(bytes_of_file(plain + "/" + tile + ".img"));
      std::vector<std::string> types;
      for (const std::string &name : folder_names(folder)) {
        types.push_back(name.substr(name.rfind('.') + 1));
        // The container holds one map, whose FAT names the split chose.
        const ImgEntry *e = nullptr;
        for (const ImgEntry &entry : container.subfiles)
          if (entry.name.substr(8) == types.back()) e = &entry;
        ASSERT_NE(e, nullptr) << name;
        EXPECT_TRUE(bytes_of_file(folder + "/" + name) == entry_data(container, *e)) << name;
      }
      std::sort(types.begin(), types.end());
      EXPECT_EQ(types, c.types);
    }
  }
}

#ifndef _WIN32
// An interrupt while the mapset is being split leaves neither the bundle
// nor its hidden work folder. Standard output is a pipe nobody reads, so
// the run blocks half-way, its work folder made.
TEST(Bundle, InterruptLeavesNoWorkFolder) {
  TempDir dir;
  std::string out = dir.file("out");
  ASSERT_EQ(make_folder(out), 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
  std::vector<std::string> args = {TFG_BINARY, "-E", "-v", "-S", "-B", "-f", "1,1", "-m", "Set", "-o", out};
  // Enough maps that the console lines fill the pipe half-way through the
  // split; single tiles, so that no line comes before it but their names.
  for (int i = 0; i < 60; ++i) args.push_back(test_data("latin1.img"));
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_ends[1], 1);
    close(pipe_ends[0]);
    alarm(600);  // never outlive a test that went wrong
    execv(TFG_BINARY, argv.data());
    _exit(127);
  }
  close(pipe_ends[1]);
  // Blocked: the pipe holds most of a page and stays so, the work folder made.
  int status = 0, last = -1;
  bool blocked = wait_for_child_state(pid, [&] {
    usleep(25000);
    int queued = 0;
    ioctl(pipe_ends[0], FIONREAD, &queued);
    std::vector<std::string> names = folder_names(out);
    bool still = queued >= 3000 && queued == last && names.size() == 1 && names[0].rfind(".tfg-bundle.", 0) == 0;
    last = queued;
    return still;
  }, &status);
  if (blocked) kill(pid, SIGINT);
  char buffer[65536];
  while (read(pipe_ends[0], buffer, sizeof buffer) > 0) {
  }
  close(pipe_ends[0]);
  if (blocked) waitpid(pid, &status, 0);
  ASSERT_TRUE(blocked) << "the split did not block half-way";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_EQ(folder_names(out), std::vector<std::string>{});
}
#endif

#ifndef _WIN32
// The bundle takes its name only once every file and folder in it is on
// the disk: each one is flushed before the rename that makes it visible.
TEST(Bundle, EverythingIsOnTheDiskBeforeTheBundleTakesItsName) {
  if (!have_command("strace")) GTEST_SKIP() << "needs strace";
  TempDir dir;
  std::string out = dir.file("out"), log = dir.file("trace.log");
  int status = 0;
  // LeakSanitizer cannot run under ptrace; the other checks stay on.
  std::string printed = run_capturing(
      "strace -f -qq -y -o " + shell_quoted(log) +
          " -E ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 -e trace=fsync,renameat2,rename " + shell_quoted(TFG_BINARY) +
          " -E -S -B -o " + shell_quoted(out) + " " + shell_quoted(test_data("mapset.img")) + " " +
          shell_quoted(test_data("sample.typ")) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << printed;
  std::set<std::string> flushed;  // below the work folder
  bool named = false;
  for (const std::string &line : lines_of(read_whole_file(log))) {
    // The rename that names the bundle (renameat2 on Linux, rename elsewhere).
    bool renames = line.find("renameat2(") != std::string::npos || line.find(" rename(") != std::string::npos;
    if (renames && line.find("/.tfg-bundle.") != std::string::npos && line.find(".gmapi\", ") != std::string::npos) {
      named = true;
      break;
    }
    size_t at = line.find("fsync(");
    size_t work = line.find("/.tfg-bundle.", at);
    if (at == std::string::npos || work == std::string::npos) continue;
    size_t start = line.find('/', work + 1);
    size_t end = line.find(">)", start);
    if (start != std::string::npos && end != std::string::npos) flushed.insert(line.substr(start + 1, end - start - 1));
  }
  ASSERT_TRUE(named) << read_whole_file(log);
  std::vector<std::string> made = tree(out);
  ASSERT_GT(made.size(), 10u);
  for (const std::string &path : made) EXPECT_EQ(flushed.count(path), 1u) << path;
}
#endif

// -S -B says what it writes and where: every path it names is in the
// bundle, every file of the bundle is named or lies in a folder named, and
// nothing outside the bundle (the preview source, the work folder's
// containers) is mentioned.
TEST(Bundle, SaysWhatItWritesAndWhere) {
  TempDir dir;
  ASSERT_EQ(make_folder(dir.file("out")), 0);
  ToolResult r = run_tfg({"-S", "-B", "-o", dir.file("out"), test_data("mapset.img"), test_data("sample.typ")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("mapset.mp"), std::string::npos) << r.out;
  for (const char *work : {"Write map", "Write data", "Write file", "Write folder"})
    EXPECT_EQ(r.out.find(work), std::string::npos) << r.out;
  std::string gmapi = dir.file("out/Sample Family.gmapi");
  std::vector<std::string> named;
  for (const std::string &line : lines_starting(r.out, "  ")) {
    named.push_back(line.substr(2));
    EXPECT_TRUE(file_exists_at(gmapi + "/" + named.back())) << line;
  }
  for (const std::string &path : tree(gmapi)) {
    if (std::filesystem::is_directory(fs_path(gmapi + "/" + path))) continue;
    bool covered = false;
    for (const std::string &n : named) covered |= path == n || (n.back() == '/' && path.rfind(n, 0) == 0);
    EXPECT_TRUE(covered) << path;
  }
}
