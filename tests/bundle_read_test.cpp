// A .gmap bundle (or its .gmapi folder) read back as one input: its maps,
// TYP and index joined as a container's would be, its Info.xml IDs and name
// as the product records, and any other folder refused.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "img_check.h"
#include "java_check.h"
#include "mkgmap_bundle.h"
#include "split_helpers.h"
#include "tool_runner.h"

namespace {

// The subfiles of a container grouped by map name: for each map the bytes
// of each subfile type, MAPSOURC.MPS left out. The names themselves differ
// (the split names tiles after their hexadecimal number), so the maps are
// compared as a sorted list of their contents.
std::vector<std::map<std::string, std::vector<uint8_t>>> map_contents(const std::string &path) {
  ImgLayout img = read_layout(bytes_of_file(path));
  std::map<std::string, std::map<std::string, std::vector<uint8_t>>> by_name;
  for (const ImgEntry &e : img.subfiles) {
    if (e.name == "MAPSOURCMPS") continue;
    // A TYP may bear the name of the search index: it is a map of its own.
    std::string type = e.name.substr(8);
    by_name[e.name.substr(0, 8) + (type == "TYP" ? "TYP" : "")][type] = entry_data(img, e);
  }
  std::vector<std::map<std::string, std::vector<uint8_t>>> maps;
  for (auto &[name, subfiles] : by_name) maps.push_back(subfiles);
  std::sort(maps.begin(), maps.end());
  return maps;
}

// The MPS records of a container as (type letter, bytes after the length).
std::vector<std::pair<char, std::vector<uint8_t>>> mps_records(const std::string &path) {
  ImgLayout img = read_layout(bytes_of_file(path));
  std::vector<std::pair<char, std::vector<uint8_t>>> records;
  const ImgEntry *mps = find_entry(img, "MAPSOURCMPS");
  if (mps == nullptr) return records;
  std::vector<uint8_t> d = entry_data(img, *mps);
  for (size_t at = 0; at + 3 <= d.size();) {
    size_t n = d[at + 1] | d[at + 2] << 8;
    if (at + 3 + n > d.size()) break;
    records.push_back({(char)d[at], std::vector<uint8_t>(d.begin() + at + 3, d.begin() + at + 3 + n)});
    at += 3 + n;
  }
  return records;
}

struct Made {
  std::string gmapi;
  std::string gmap;
};

Made make_bundle(const TempDir &dir, const std::vector<std::string> &inputs) {
  EXPECT_EQ(make_folder(dir.file("bundle")), 0);
  std::vector<std::string> args = {"-S", "-B", "-o", dir.file("bundle")};
  args.insert(args.end(), inputs.begin(), inputs.end());
  ToolResult r = run_tfg(args);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> top = folder_names(dir.file("bundle"));
  EXPECT_EQ(top.size(), 1u);
  if (top.empty()) return {};
  std::string gmapi = dir.file("bundle/" + top[0]);
  std::string stem = top[0].substr(0, top[0].size() - 6);
  return {gmapi, gmapi + "/" + stem + ".gmap"};
}

}  // namespace

TEST(BundleRead, JoinOfABundleHoldsTheMapsOfAJoinOfItsInputs) {
  struct Case {
    const char *label;
    std::vector<std::string> inputs;
    bool wrapper;  // given as the .gmapi folder rather than the .gmap
  };
  std::vector<Case> cases = {
      {"tiles of a mapset with a TYP", {test_data("mapset.img"), test_data("sample.typ")}, false},
      {"the same through the .gmapi", {test_data("mapset.img"), test_data("sample.typ")}, true},
      {"a container with a TYP", {test_data("typset.img")}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    Made made = make_bundle(dir, c.inputs);
    ASSERT_FALSE(made.gmap.empty());

    std::vector<std::string> direct_args = {"-j", "-o", dir.file("direct.img")};
    direct_args.insert(direct_args.end(), c.inputs.begin(), c.inputs.end());
    ToolResult direct = run_tfg(direct_args);
    ASSERT_EQ(direct.exit_code, 0) << direct.out;
    ToolResult back = run_tfg({"-j", "-o", dir.file("back.img"), c.wrapper ? made.gmapi : made.gmap});
    ASSERT_EQ(back.exit_code, 0) << back.out << back.err;

    expect_sound_container(read_layout(bytes_of_file(dir.file("back.img"))));
    // The inputs' search index is a device's: the bundle, a set for
    // MapSource, leaves it out, so the join of the bundle has none.
    auto expected = map_contents(dir.file("direct.img"));
    std::erase_if(expected, [](const auto &map) { return map.count("MDR") != 0; });
    auto got = map_contents(dir.file("back.img"));
    EXPECT_GE(expected.size(), 2u);
    EXPECT_TRUE(got == expected) << "maps: " << got.size() << " against " << expected.size();
  }
}

// Without -m a join of a bundle is named as the bundle (Info.xml), and its
// tiles are described as the bundle's TDB describes them, as a join of the
// containers the bundle was made from would describe them.
TEST(BundleRead, JoinTakesTheBundleNameAndTheTileDescriptionsOfItsTdb) {
  TempDir dir;
  Made made = make_bundle(dir, {test_data("mapset.img")});
  ASSERT_FALSE(made.gmap.empty());
  ToolResult r = run_tfg({"-j", "-o", dir.file("back.img"), made.gmapi});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ToolResult listing = run_tfg({"-i", dir.file("back.img")});
  EXPECT_NE(listing.out.find("Mapset:   \tSample Family\n"), std::string::npos) << listing.out;
  // The 'L' records name the tiles as the TDB does.
  std::vector<std::string> found;
  for (const auto &[type, body] : mps_records(dir.file("back.img"))) {
    std::string text(body.begin(), body.end());
    for (const char *e : {"Sample A", "Sample B"})
      if (type == 'L' && text.find(e) != std::string::npos) found.push_back(e);
  }
  std::vector<std::string> expected = {"Sample A", "Sample B"};
  EXPECT_EQ(found, expected) << listing.out;
}

TEST(BundleRead, InfoXmlGivesTheProductRecord) {
  TempDir dir;
  Made made = make_bundle(dir, {test_data("mapset.img")});
  ASSERT_FALSE(made.gmap.empty());
  // Another name and Product ID than the maps' own: the records must come
  // from Info.xml. An escaped character shows that the text is unescaped.
  std::string info = read_whole_file(made.gmap + "/Info.xml");
  size_t name = info.find("<Name>Sample Family</Name>");
  ASSERT_NE(name, std::string::npos) << info;
  info.replace(name, 26, "<Name>Renamed &amp; Co</Name>");
  size_t sub_id = info.find("<ID>", info.find("<SubProduct>"));
  ASSERT_NE(sub_id, std::string::npos);
  info.replace(sub_id, info.find("</ID>", sub_id) - sub_id, "<ID>7");
  write_whole_file(made.gmap + "/Info.xml", info);

  ToolResult r = run_tfg({"-j", "-o", dir.file("back.img"), made.gmap});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  bool family = false, product = false;
  int map_records = 0, described = 0;
  for (const auto &[type, d] : mps_records(dir.file("back.img"))) {
    if (d.size() < 4) continue;
    uint32_t pid = d[0] | d[1] << 8, fid = d[2] | d[3] << 8;
    std::string text(d.begin() + 4, d.end());
    if (type == 'F' && pid == 7 && fid == 1234 && text == std::string("Renamed & Co") + '\0') family = true;
    if (type == 'P' && pid == 7 && fid == 1234) product = true;
    if (type == 'L') ++map_records;
    // The tiles' TREs carry no product record: their map records take the bundle's.
    if (type == 'L' && pid == 7 && fid == 1234) ++described;
  }
  EXPECT_EQ(map_records, 2);
  EXPECT_EQ(described, map_records);
  EXPECT_TRUE(family);
  EXPECT_TRUE(product);
}

TEST(BundleRead, ListingShowsTheMapsAndLeavesOutTheOverviewAndTdb) {
  TempDir dir;
  Made made = make_bundle(dir, {test_data("mapset.img"), test_data("sample.typ"), test_data("pc_index_mdr.img")});
  ASSERT_FALSE(made.gmap.empty());
  ToolResult r = run_tfg({"-i", made.gmapi});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::set<std::string> maps;
  std::string base_map, tdb;
  for (const std::string &name : folder_names(made.gmap + "/Product1")) {
    std::string path = made.gmap + "/Product1/" + name;
    if (folder_names(path).empty()) {
      tdb = name;
      continue;
    }
    maps.insert(name);
  }
  std::string info = read_whole_file(made.gmap + "/Info.xml");
  size_t at = info.find("<BaseMap>") + 9;
  base_map = info.substr(at, info.find("</BaseMap>") - at);
  ASSERT_EQ(maps.count(base_map), 1u);
  for (const std::string &map : maps)
    for (const std::string &subfile : folder_names(made.gmap + "/Product1/" + map)) {
      bool listed = r.out.find("/Product1/" + map + "/" + subfile) != std::string::npos;
      EXPECT_EQ(listed, map != base_map) << map << "/" << subfile << "\n" << r.out;
    }
  EXPECT_EQ(r.out.find(tdb), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sample.typ"), std::string::npos) << r.out;

  // One heading for the bundle (two tiles and the index), then one for each
  // map folder, right before that folder's files.
  EXPECT_EQ(lines_starting(r.out, "Bundle:").size(), 1u) << r.out;
  EXPECT_NE(r.out.find("Bundle:\t\t" + made.gmap + ", maps 3\n"), std::string::npos) << r.out;
  EXPECT_EQ(lines_starting(r.out, "Map folder:").size(), 3u) << r.out;
  for (const std::string &map : maps) {
    if (map == base_map) continue;
    size_t heading = r.out.find("Map folder:\t" + made.gmap + "/Product1/" + map + "\n");
    ASSERT_NE(heading, std::string::npos) << map;
    for (const std::string &subfile : folder_names(made.gmap + "/Product1/" + map)) {
      size_t listed = r.out.find("/Product1/" + map + "/" + subfile);
      EXPECT_GT(listed, heading);
      EXPECT_EQ(r.out.find("Map folder:", heading + 1) > listed, true) << subfile;
    }
  }
}

TEST(BundleRead, AFolderThatIsNoBundleIsRefused) {
  struct Case {
    const char *label;
    std::string info;  // Info.xml written into the folder; none when empty
  };
  std::vector<Case> cases = {
      {"empty folder", ""},
      {"not a product description", "<?xml version=\"1.0\"?><Other><ID>1</ID></Other>"},
      {"no SubProduct", "<MapProduct><Name>x</Name><ID>5</ID></MapProduct>"},
      {"a Directory that leaves the bundle",
       "<MapProduct><ID>5</ID><SubProduct><ID>1</ID><Directory>..</Directory></SubProduct></MapProduct>"},
      {"no maps", "<MapProduct><ID>5</ID><SubProduct><ID>1</ID><Directory>P</Directory></SubProduct></MapProduct>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string folder = dir.file("x.gmap");
    ASSERT_EQ(make_folders(folder + "/P/1"), 0);
    if (!c.info.empty()) write_whole_file(folder + "/Info.xml", c.info);
    ToolResult english = run_tfg({"-j", "-o", dir.file("out.img"), folder});
    EXPECT_EQ(english.exit_code, 2);
    EXPECT_NE(english.out.find("Not a map bundle (a .gmap folder with Info.xml and maps), folder " + folder + "."),
              std::string::npos)
        << english.out;
    EXPECT_NE(access(dir.file("out.img").c_str(), F_OK), 0);
    ToolResult polish = run_tfg({"-i", folder}, "", "pl_PL.UTF-8");
    EXPECT_EQ(polish.exit_code, 2);
    EXPECT_NE(polish.out.find("To nie jest pakiet map (katalog .gmap z Info.xml i mapami), katalog " + folder + "."),
              std::string::npos)
        << polish.out;
  }
}

// A bundle that mkgmap wrote from our tiles reads back as those tiles, the
// TYP and mkgmap's own search index; split, each map folder becomes one
// container holding that folder's files.
TEST(BundleRead, ABundleMkgmapWroteJoinsAndSplitsAsItsMaps) {
  if (!have_command("mkgmap")) GTEST_SKIP() << "needs mkgmap";
  TempDir dir;
  std::string gmap = mkgmap_bundle_of_sample(dir);
  ASSERT_NE(gmap, "");
  std::string typ = test_data("sample.typ");

  // mkgmap leaves its index beside the bundle as a container too.
  ToolResult direct = run_tfg({"-j", "-o", dir.file("direct.img"), dir.file("plain/12340001.img"),
                               dir.file("plain/12340002.img"), typ, dir.file("theirs/osmmap_mdr.img")});
  ASSERT_EQ(direct.exit_code, 0) << direct.out;
  ToolResult back = run_tfg({"-j", "-o", dir.file("back.img"), gmap});
  ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
  expect_sound_container(read_layout(bytes_of_file(dir.file("back.img"))));
  // mkgmap's index is MapSource's: a container for a device leaves it out
  // with a warning, whichever way it comes.
  for (const ToolResult *r : {&direct, &back})
    EXPECT_NE(r->out.find("is made for MapSource, not for a device: left out."), std::string::npos) << r->out;
  auto expected = map_contents(dir.file("direct.img"));
  EXPECT_EQ(expected.size(), 3u);  // two tiles, the TYP
  EXPECT_TRUE(map_contents(dir.file("back.img")) == expected);

  ToolResult split = run_tfg({"-s", "-o", dir.file("split"), gmap});
  ASSERT_EQ(split.exit_code, 0) << split.out << split.err;
  EXPECT_EQ(folder_names(dir.file("split")),
            (std::vector<std::string>{"12340001.img", "12340002.img", "osmmap_mdr.img", "sample.typ"}));
  for (const std::string folder : {"Product1/12340001", "Product1/12340002", "osmmap_mdr"}) {
    SCOPED_TRACE(folder);
    std::string base = folder.substr(folder.rfind('/') + 1);
    ImgLayout img = read_layout(bytes_of_file(dir.file("split/" + base + ".img")));
    expect_sound_container(img);
    std::vector<std::string> files = folder_names(gmap + "/" + folder);
    EXPECT_EQ(img.subfiles.size(), files.size());
    for (const std::string &name : files) {
      const ImgEntry *e = find_entry(img, name.substr(0, name.find('.')) + name.substr(name.find('.') + 1));
      ASSERT_NE(e, nullptr) << name;
      EXPECT_TRUE(entry_data(img, *e) == bytes_of_file(gmap + "/" + folder + "/" + name)) << name;
    }
  }
  EXPECT_TRUE(bytes_of_file(dir.file("split/sample.typ")) == bytes_of_file(typ));
}

// Edits that change what Info.xml and the TDB repeat (map IDs, Family and
// Product IDs, the TYP's IDs, the name) are refused for a bundle before
// anything is written; an edit of the maps alone goes through.
TEST(BundleRead, EditsThatWouldLeaveInfoXmlBehindAreRefused) {
  TempDir dir;
  Made made = make_bundle(dir, {test_data("mapset.img"), test_data("sample.typ")});
  ASSERT_FALSE(made.gmap.empty());
  auto contents = [&]() { return tree_bytes(made.gmap); };
  auto before = contents();
  const std::vector<std::vector<std::string>> refused = {
      {"-F", "77"}, {"-e", "12345678"}, {"-y", "77,1"}, {"-m", "Renamed"}};
  for (const std::vector<std::string> &change : refused) {
    SCOPED_TRACE(change[0]);
    std::vector<std::string> args = {"-w"};
    args.insert(args.end(), change.begin(), change.end());
    args.push_back(made.gmap);
    ToolResult r = run_tfg(args);
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_NE(r.out.find("keeps its IDs and name in Info.xml and the TDB"), std::string::npos) << r.out;
    EXPECT_EQ(contents(), before);
  }
  ToolResult priority = run_tfg({"-w", "-p", "30", made.gmap});
  EXPECT_EQ(priority.exit_code, 0) << priority.out;
  EXPECT_NE(contents(), before);
}

#ifndef _WIN32
// A bundle is read only inside its own folder: a map folder, a map file or
// the TYP that a link takes elsewhere makes the bundle refused whole, so
// that neither a read nor an edit (-w) reaches files the user never named.
// A link that stays inside the bundle is read as usual.
TEST(BundleRead, ALinkLeadingOutOfTheBundleIsRefused) {
  struct Case {
    const char *label;
    std::string moved;  // below the .gmap folder, moved out (or aside) and linked back
    bool leaves;        // the link leads out of the bundle
  };
  std::vector<Case> cases = {
      {"a map folder", "Product1/12340002", true},
      {"a map file", "Product1/12340001/12340001.RGN", true},
      {"the TYP file", "sample.typ", true},
      {"the product folder", "Product1", true},
      {"a map folder linked inside the bundle", "Product1/12340002", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    Made made = make_bundle(dir, {test_data("mapset.img"), test_data("sample.typ")});
    ASSERT_FALSE(made.gmap.empty());
    std::string place = made.gmap + "/" + c.moved;
    std::string target = c.leaves ? dir.file("elsewhere") : made.gmap + "/.aside";
    ASSERT_EQ(rename(place.c_str(), target.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), place.c_str()), 0);
    int status = 0;
    auto outside = [&]() { return run_capturing("cd '" + target + "' && ls -lR . && cat $(find . -type f) | md5sum", &status); };
    std::string before = outside();

    ToolResult edit = run_tfg({"-w", "-p", "30", made.gmapi});
    ToolResult join = run_tfg({"-j", "-o", dir.file("back.img"), made.gmap}, "", "pl_PL.UTF-8");
    if (!c.leaves) {
      EXPECT_EQ(edit.exit_code, 0) << edit.out;
      EXPECT_EQ(join.exit_code, 0) << join.out;
      continue;
    }
    EXPECT_EQ(edit.exit_code, 2) << edit.out;
    EXPECT_EQ(edit.out, kBanner + "Bundle " + made.gmapi + " holds a link that leads out of it, " + made.gmap + "/" +
                            c.moved + ".\n");
    EXPECT_EQ(outside(), before) << "no file outside the bundle changed";
    EXPECT_EQ(join.exit_code, 2) << join.out;
    EXPECT_NE(join.out.find("Pakiet " + made.gmap + " zawiera dowiązanie prowadzące poza niego, " + made.gmap + "/" +
                            c.moved + "."),
              std::string::npos)
        << join.out;
    EXPECT_NE(access(dir.file("back.img").c_str(), F_OK), 0);
  }
}
#endif

// A bundle whose IDs no product record can carry (16 bits) is said to be
// just that, not "no bundle".
TEST(BundleRead, AnIdAbove65535IsNamedAsTheFault) {
  struct Case {
    const char *label;
    std::string from, to;  // the text of Info.xml replaced
    std::string english, polish;
  };
  std::vector<Case> cases = {
      {"Family ID", "<ID>1234</ID>", "<ID>70000</ID>", "Family ID 70000", "Numer Family 70000"},
      {"Family ID of ten digits", "<ID>1234</ID>", "<ID>4294967296</ID>", "Family ID 4294967296",
       "Numer Family 4294967296"},
      {"Product ID", "<ID>1</ID>", "<ID>65536</ID>", "Product ID 65536", "Numer Product 65536"},
  };
  TempDir dir;
  Made made = make_bundle(dir, {test_data("mapset.img")});
  ASSERT_FALSE(made.gmap.empty());
  std::string info = read_whole_file(made.gmap + "/Info.xml");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string changed = info;
    size_t at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, c.from.size(), c.to);
    write_whole_file(made.gmap + "/Info.xml", changed);
    ToolResult english = run_tfg({"-i", made.gmap});
    EXPECT_EQ(english.exit_code, 2);
    EXPECT_EQ(english.out, kBanner + c.english + " in Info.xml of bundle " + made.gmap + ": it must be at most 65535.\n");
    ToolResult polish = run_tfg({"-j", "-o", dir.file("out.img"), made.gmap}, "", "pl_PL.UTF-8");
    EXPECT_EQ(polish.exit_code, 2);
    if (kTextBytesFollowLocale) {
      EXPECT_NE(polish.out.find(c.polish + " w Info.xml pakietu " + made.gmap + ": musi wynosić najwyżej 65535."),
                std::string::npos)
          << polish.out;
    }
  }
  write_whole_file(made.gmap + "/Info.xml", info);
  EXPECT_EQ(run_tfg({"-i", made.gmap}).exit_code, 0) << "the bundle itself reads";
}

// -K takes a bundle as the one input it is: its maps, its TYP and its IDs,
// and finds the clash of its map IDs with a container beside it.
TEST(BundleRead, CheckSeesABundleAsOneInputWithItsMaps) {
  TempDir dir;
  Made made = make_bundle(dir, {test_data("mapset.img"), test_data("sample.typ")});
  ASSERT_FALSE(made.gmap.empty());
  struct Case {
    const char *label;
    std::vector<std::string> inputs;
    std::vector<std::string> present, absent;
    int exit_code;
  };
  std::vector<Case> cases = {
      {"alone",
       {made.gmapi},
       {"File " + made.gmap + ": FID 1234, PID 1, mapset Sample Family, maps 2, size ",
        "Check: no problems, 1 file, 2 maps."},
       {"matches no map"},
       0},
      {"beside the container it was made of",
       {made.gmap, test_data("mapset.img")},
       {"Problem: map ID 12340001 (BC4B21) in " + made.gmap + ", " + test_data("mapset.img") + ".",
        "Problem: map ID 12340002 (BC4B22) in " + made.gmap + ", " + test_data("mapset.img") + "."},
       {"matches no map"},
       5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"-K", "-o", dir.file("cover.geojson")};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    ToolResult r = run_tfg(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    for (const std::string &text : c.present) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    for (const std::string &text : c.absent) EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    // The bundle's tiles are drawn.
    std::string geojson = read_whole_file(dir.file("cover.geojson"));
    size_t drawn = 0;
    for (size_t at = geojson.find("\"map_id\""); at != std::string::npos; at = geojson.find("\"map_id\"", at + 1)) ++drawn;
    EXPECT_EQ(drawn, 2 * c.inputs.size());
  }
}
