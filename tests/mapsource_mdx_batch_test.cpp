// The MDX index and the install and uninstall batch files.
#include <set>

#include "io/files.h"
#include "mapsource/mdx_batch.h"
#include "mapsource_fixture.h"
#include "tool_runner.h"

namespace {

MapsetSummary batch_summary(const std::string &name, uint32_t family, uint32_t product) {
  MapsetSummary s;
  reset_mapset_summary(&s);
  snprintf(s.mapsetName, sizeof s.mapsetName, "%s", name.c_str());
  s.mapsetNameLength = (uint32_t)name.size();
  s.familyId = family;
  s.productId = product;
  return s;
}

// --- A model of how the Windows command interpreter reads a batch line ----
//
// First every '%' is expanded: "%%" gives one '%', "%~dp0" the batch's
// folder, "%NAME%" a variable. Then, outside double quotes, '^' takes the
// next character literally and & | < > join or redirect commands.

// The line after expansion; false when it expands anything but the
// folder and the variables the batch files set or read on purpose.
bool expand_percent(const std::string &line, std::string *out) {
  out->clear();
  for (size_t i = 0; i < line.size();) {
    if (line[i] != '%') {
      *out += line[i++];
      continue;
    }
    if (line.compare(i, 2, "%%") == 0) {
      *out += '%';
      i += 2;
    } else if (line.compare(i, 5, "%~dp0") == 0) {
      *out += "C:\\maps\\";
      i += 5;
    } else {
      size_t end = line.find('%', i + 1);
      if (end == std::string::npos) return false;
      std::string name = line.substr(i + 1, end - i - 1);
      if (name != "KEY" && name != "PROCESSOR_ARCHITECTURE") return false;
      *out += "[" + name + "]";
      i = end + 1;
    }
  }
  return true;
}

// One command per line: no operator outside quotes. `shown` gets the line
// with the escapes taken away, as echo would print it.
bool one_command(const std::string &line, std::string *shown) {
  bool quoted = false;
  shown->clear();
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '^') {
      if (++i < line.size()) *shown += line[i];
      continue;
    } else if (!quoted && (c == '&' || c == '|' || c == '<' || c == '>'))
      return false;
    *shown += c;
  }
  return !quoted;  // a quote left open would swallow what follows
}

// Every line runs one of the commands the batch files are meant to run.
void expect_only_planned_commands(const std::string &text, std::vector<std::string> *shown_lines) {
  static const std::set<std::string> commands = {"@echo", "cd", "echo", "pause", "if", "set", "reg", "exit", "cgpsmapper",
                                                  ":INSTREG", ":key_ok"};
  for (const std::string &line : crlf_lines(text)) {
    std::string expanded, shown;
    ASSERT_TRUE(expand_percent(line, &expanded)) << line;
    ASSERT_TRUE(one_command(expanded, &shown)) << line;
    if (line.empty()) continue;
    std::string first = line.substr(0, line.find(' '));
    EXPECT_TRUE(commands.count(first)) << line;
    shown_lines->push_back(shown);
  }
}

// Builds the whole install text for a family with one TYP and one TRF map and compares it line by
// line, then does the same for the uninstall text. The family ID 0x1234 shows as decimal 4660 in
// the banner and the key name. The ID value is REG_BINARY 3412, which is the two bytes of 0x1234
// written low byte first.
TEST(InstallBatch, InstallLinesForAFamily) {
  mapsource_options();
  FakeMap typ;
  typ.kind = MapKind::typ;
  typ.name = "0TYP4321";
  typ.family_id = 0x1234;
  typ.subfiles = {{SubfileType::typ, 10}};
  FakeMap trf;
  trf.kind = MapKind::trf;
  trf.name = "TRAFFIC";
  trf.subfiles = {{SubfileType::trf, 10}};
  MapsetSummary s = batch_summary("Demo set", 0x1234, 7);
  std::vector<std::string> expected = {
      "@echo off",
      "cd /d \"%~dp0\"",
      "echo -",
      "echo -",
      "echo -  This batch will install map for Mapsource",
      "echo -",
      "echo -  Map:  \"Demo set\"",
      "echo -  FID:  4660",
      "echo -  PID:  7",
      "echo -",
      "echo -  Press Enter to continue or Ctrl-C to abort.",
      "echo -",
      "pause",
      "",
      "if exist \"%~dp0mapset.img\" goto :INSTREG",
      "echo Compiling preview map.",
      "cgpsmapper \"mapset.mp\"",
      "if exist \"%~dp0mapset.img\" goto :INSTREG",
      "echo File missing: mapset.img, aborting install.",
      "pause",
      "exit 1",
      "",
      ":INSTREG",
      "echo Adding registry keys.",
      "",
      "set KEY=HKLM\\SOFTWARE\\Wow6432Node\\Garmin\\MapSource",
      "if %PROCESSOR_ARCHITECTURE% == AMD64 goto key_ok",
      "set KEY=HKLM\\SOFTWARE\\Garmin\\MapSource",
      ":key_ok",
      "",
      "reg ADD %KEY%\\Families\\FAMILY_4660 /v ID /t REG_BINARY /d 3412 /f",
      "reg ADD %KEY%\\Families\\FAMILY_4660 /v IDX /t REG_SZ /d \"%~dp0mapset.mdx\" /f",
      "reg ADD %KEY%\\Families\\FAMILY_4660 /v TRF /t REG_SZ /d \"%~dp0TRAFFIC.TRF\" /f",
      "reg ADD %KEY%\\Families\\FAMILY_4660 /v TYP /t REG_SZ /d \"%~dp00TYP4321.TYP\" /f",
      "reg ADD %KEY%\\Families\\FAMILY_4660\\7 /v Loc /t REG_SZ /d \"%~dp0\\\" /f",
      "reg ADD %KEY%\\Families\\FAMILY_4660\\7 /v Bmap /t REG_SZ /d \"%~dp0mapset.img\" /f",
      "reg ADD %KEY%\\Families\\FAMILY_4660\\7 /v Tdb /t REG_SZ /d \"%~dp0mapset.tdb\" /f",
      "pause",
      "exit 0",
  };
  // The third argument is the files name. It gives mapset.img, mapset.mdx, mapset.tdb and
  // mapset.mp in the lines above.
  std::string text = install_batch_text(fake_input({typ, trf}), &s, "mapset");
  EXPECT_EQ(crlf_lines(text), expected);
  // The text ends with CR LF, so its last line is terminated like the others.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

  // Uninstall keeps the same banner with its own first sentence, and removes the whole family key
  // with a single reg DELETE.
  std::vector<std::string> uninstall = {
      "@echo off",
      "cd /d \"%~dp0\"",
      "echo -",
      "echo -",
      "echo -  This batch will uninstall map from Mapsource.",
      "echo -",
      "echo -  Map:  \"Demo set\"",
      "echo -  FID:  4660",
      "echo -  PID:  7",
      "echo -",
      "echo -  Press Enter to continue or Ctrl-C to abort.",
      "echo -",
      "pause",
      "",
      "set KEY=HKLM\\SOFTWARE\\Wow6432Node\\Garmin\\MapSource",
      "if %PROCESSOR_ARCHITECTURE% == AMD64 goto key_ok",
      "set KEY=HKLM\\SOFTWARE\\Garmin\\MapSource",
      ":key_ok",
      "",
      "reg DELETE %KEY%\\Families\\FAMILY_4660 /f",
      "pause",
      "exit 0",
  };
  EXPECT_EQ(crlf_lines(uninstall_batch_text(&s)), uninstall);
}

// Each case lists whole lines that must appear in install.bat, substrings that must not appear
// anywhere in it, and lines that uninstall.bat must hold.
TEST(InstallBatch, RegistryVariants) {
  FakeMap tile;
  // The nt map is the default tile with only its kind changed. In the second case it is the
  // summary's hasNtMaps flag that switches the key to FamiliesNT.
  FakeMap nt = tile;
  nt.kind = MapKind::nt;
  FakeMap typ_other_family;
  typ_other_family.kind = MapKind::typ;
  typ_other_family.name = "OTHERTYP";
  typ_other_family.family_id = 99;
  typ_other_family.subfiles = {{SubfileType::typ, 10}};
  // Both TYP maps share their subfiles and differ only in name and family. Only the one whose
  // family matches the summary, 555, may be registered, and OTHERTYP must stay out. 555 is 0x022B,
  // which gives the ID bytes 2B02.
  FakeMap typ = typ_other_family;
  typ.name = "GOODTYP";
  typ.family_id = 555;
  struct Case {
    const char *what;
    std::vector<FakeMap> maps;
    uint32_t family, product;
    bool nt;
    std::vector<std::string> present, absent, uninstall_present;
  } cases[] = {
      {"no TRF, no MDX: no IDX and no TRF value", {tile, typ_other_family, typ}, 555, 2, false,
       {"reg ADD %KEY%\\Families\\FAMILY_555 /v ID /t REG_BINARY /d 2B02 /f",
        "reg ADD %KEY%\\Families\\FAMILY_555 /v TYP /t REG_SZ /d \"%~dp0GOODTYP.TYP\" /f"},
       {"/v IDX ", "/v TRF ", "OTHERTYP"}, {"reg DELETE %KEY%\\Families\\FAMILY_555 /f"}},
      {"NT maps: FamiliesNT", {nt}, 555, 2, true,
       {"reg ADD %KEY%\\FamiliesNT\\FAMILY_555\\2 /v Tdb /t REG_SZ /d \"%~dp0mapset.tdb\" /f"},
       {"\\Families\\"}, {"reg DELETE %KEY%\\FamiliesNT\\FAMILY_555 /f"}},
      {"Family ID 0: Products", {tile}, 0, 31, false,
       {"reg ADD %KEY%\\Products\\31 /v Loc /t REG_SZ /d \"%~dp0\\\" /f",
        "reg ADD %KEY%\\Products\\31 /v Bmap /t REG_SZ /d \"%~dp0mapset.img\" /f",
        "reg ADD %KEY%\\Products\\31 /v Tdb /t REG_SZ /d \"%~dp0mapset.tdb\" /f"},
       {"FAMILY_", "/v ID "}, {"reg DELETE %KEY%\\Products\\31 /f"}},
  };
  // For each case, options are set up again and a fresh summary is built. The install and
  // uninstall texts are then generated from that same summary.
  for (const Case &c : cases) {
    mapsource_options();
    MapsetSummary s = batch_summary("Set", c.family, c.product);
    s.hasNtMaps = c.nt;
    std::string install = install_batch_text(fake_input(c.maps), &s, "mapset");
    std::vector<std::string> lines = crlf_lines(install);
    for (const std::string &line : c.present)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << c.what << ": " << line;
    for (const std::string &part : c.absent) EXPECT_EQ(install.find(part), std::string::npos) << c.what << ": " << part;
    std::vector<std::string> un = crlf_lines(uninstall_batch_text(&s));
    for (const std::string &line : c.uninstall_present)
      EXPECT_NE(std::find(un.begin(), un.end(), line), un.end()) << c.what << ": " << line;
  }
}

// Generates both texts with g_english cleared. The flag is set back before any assertion runs, so
// a failing ASSERT cannot leave later tests using Polish.
TEST(InstallBatch, PolishTexts) {
  mapsource_options();
  g_english = false;
  MapsetSummary s = batch_summary("Zestaw", 10, 1);
  std::vector<std::string> install = crlf_lines(install_batch_text(fake_input({}), &s, "mapset"));
  std::vector<std::string> uninstall = crlf_lines(uninstall_batch_text(&s));
  g_english = true;
  // The Polish FID and PID lines carry one more space after the dash than the English ones.
  for (const char *line : {"echo -  Ten batch zainstaluje mape dla Mapsource", "echo -  Mapa:  \"Zestaw\"",
                           "echo -   FID:  10", "echo -   PID:  1",
                           "echo -  Nacisnij Enter aby zainstalowac lub Ctrl-C aby zrezygnowac.",
                           "echo Kompilacja mapy pogladowej.", "echo Brak pliku: mapset.img, instalacja zaniechana.",
                           "echo Dodanie kluczy do rejestru."})
    EXPECT_NE(std::find(install.begin(), install.end(), line), install.end()) << line;
  // Index 4 is the first banner sentence: it follows @echo off, cd and two "echo -" lines.
  EXPECT_EQ(uninstall[4], "echo -  Ten batch odinstaluje mape z Mapsource.");
  // The opening lines do not depend on the language.
  for (const std::vector<std::string> *lines : {&install, &uninstall}) {
    ASSERT_GE(lines->size(), 2u);
    EXPECT_EQ((*lines)[0], "@echo off");
    EXPECT_EQ((*lines)[1], "cd /d \"%~dp0\"");
  }
}

// Set names and file names full of quotes, operators, carets, percent signs and line breaks must
// come out as text that echo prints. They must never become extra commands.
TEST(InstallBatch, HostileNamesAreShownAndNeverRun) {
  mapsource_options();
  // The first quote closes the quoted Map string early, so the & that follows would chain a second
  // command unless the writer changes that quote.
  const std::string hostile = "x\" & del /q C:\\* & echo \"";
  const char *files_name = "a&b^c%PATH%<d>|e";
  InputFile *typ_file = fake_input({}, {}, "in/t.typ");
  typ_file->kind = MapKind::typ;
  typ_file->family_id = 77;
  // This TYP output name carries a CR LF, a quote, a percent sign and an &.
  snprintf(typ_file->output_base_name, sizeof typ_file->output_base_name, "%s", "t&y%p\"e\r\nexit.TYP");
  FakeMap tile;
  // The TYP file and a file with one default tile are chained into one input list.
  InputFile *head = link_inputs({typ_file, fake_input({tile})});

  // For each name, both texts must pass the model and still show the name.
  for (std::string name : {hostile, std::string("line one\r\ndel /q C:\\*"), std::string("100%% & more ^ | <x>")}) {
    MapsetSummary s = batch_summary(name, 77, 3);
    for (const std::string &text : {install_batch_text(head, &s, files_name), uninstall_batch_text(&s)}) {
      std::vector<std::string> shown;
      expect_only_planned_commands(text, &shown);
      // The texts are still there for the user to read.
      bool map_line = false, missing_line = false;
      for (const std::string &line : shown) {
        // For names containing "del", the Map line must still hold that text as something echo
        // prints.
        map_line |= line.rfind("echo -  Map:  \"", 0) == 0 && line.find("del /q") != std::string::npos;
        // For the third name the writer doubles each percent sign and keeps the rest inside
        // quotes. Expansion then turns "%%%%" back into "%%", so the line shows exactly "100%% &
        // more ^ | <x>".
        if (name.find("del") == std::string::npos && line.rfind("echo -  Map:  \"", 0) == 0)
          map_line = line.find("100%% & more ^ | <x>") != std::string::npos;
        // The unquoted file name is written with carets before & ^ | < > and with % doubled.
        // Expanding and removing the escapes gives back the name as typed.
        missing_line |= line == "echo File missing: a&b^c%PATH%<d>|e.img, aborting install.";
      }
      EXPECT_TRUE(map_line) << text;
      // Only the install text compiles the preview with cgpsmapper, so only it has the
      // missing-file line.
      if (text.find("cgpsmapper") != std::string::npos) {
        EXPECT_TRUE(missing_line) << text;
      }
    }
  }
  // The characters themselves, for each kind of place.
  EXPECT_EQ(batch_quoted_text("a\"b%c&d^e\nf", 11), "a'b%%c&d^e f");
  // Unquoted text also gets a caret before each & ^ | < >. For example "&d" becomes "^&d" and "^e"
  // becomes "^^e" over the 17 input characters.
  EXPECT_EQ(batch_plain_text("a\"b%c&d^e\nf|g<h>i", 17), "a'b%%c^&d^^e f^|g^<h^>i");
}

// write_install_batches returns 1 when both files are written and 0 when it fails. The files must
// hold exactly the generated texts.
TEST(InstallBatch, FilesAreWrittenAndAMissingFolderIsReportedAsAFailure) {
  std::string dir = make_temp_dir();
  MapsetSettings o = mapsource_options(dir);
  MapsetSummary s = batch_summary("Set", 5, 1);
  InputFile *head = fake_input({});
  EXPECT_EQ(write_install_batches(head, &s, o), 1);
  EXPECT_EQ(read_whole_file(dir + "/install.bat"), install_batch_text(head, &s, "mapset"));
  EXPECT_EQ(read_whole_file(dir + "/uninstall.bat"), uninstall_batch_text(&s));

  o = mapsource_options(dir + "/absent");
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_install_batches(head, &s, o), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("install.bat"), std::string::npos);
  // When install.bat cannot be created, the steps after it are skipped, so uninstall.bat is never
  // named.
  EXPECT_EQ(printed.find("uninstall.bat"), std::string::npos);  // skipped with what follows
}

// Reads an MDX buffer: a u32 entry count at offset 10, then 12-byte records from offset 14. Each
// record holds a u32 map ID, two u16 values and a u32. The size must equal 14 + 12 × count; for
// example, three entries need 50 bytes.
std::vector<std::vector<uint32_t>> mdx_entries(const std::vector<uint8_t> &m) {
  std::vector<std::vector<uint32_t>> entries;
  uint32_t count = get_u32(m.data(), m.size(), 10);
  EXPECT_EQ(m.size(), 14 + 12 * (size_t)count);
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = 14 + 12 * (size_t)i;
    entries.push_back({get_u32(m.data(), m.size(), at), get_u16(m.data(), m.size(), at + 4),
                       get_u16(m.data(), m.size(), at + 6), get_u32(m.data(), m.size(), at + 8)});
  }
  return entries;
}

// Only numbered maps inside the area that have a TRE go into the index. Those are a and b, which
// are sorted by map ID, with the preview 2047 between them and number 0. Each record holds the
// product 0x0102 before the family 0x1234.
TEST(Mdx, EntriesSortedByMapIdWithThePreview) {
  std::string dir = make_temp_dir();
  MapsetSettings o = mapsource_options(dir);
  FakeMap a;
  a.map_id = 3000, a.output_number = 30;
  FakeMap b = a;
  b.map_id = 1000, b.output_number = 10;
  FakeMap unnumbered = a;
  unnumbered.map_id = 0;
  FakeMap outside = a;
  outside.map_id = 5, outside.out_of_area = true;
  FakeMap no_tre = a;
  no_tre.map_id = 6, no_tre.with_tre = false;
  InputFile *head = link_inputs({fake_input({a, unnumbered}, {}, "one.img"), fake_input({b, outside, no_tre})});
  MapsetSummary s = batch_summary("Set", 0x1234, 0x0102);
  s.numberedMaps = 2;
  s.previewMapId = 2047;
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_mdx(head, &s, o), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Write file mapset.mdx\n");
  std::vector<uint8_t> m = file_bytes(dir + "/mapset.mdx");
  ASSERT_GE(m.size(), 14u);
  // The file starts with the six magic bytes, followed by a u32 of 12, the record size.
  EXPECT_EQ(std::string((const char *)m.data(), 6), std::string("Midxd\0", 6));
  EXPECT_EQ(get_u32(m.data(), m.size(), 6), 12u);
  EXPECT_EQ(mdx_entries(m), (std::vector<std::vector<uint32_t>>{
                                {1000, 0x0102, 0x1234, 10}, {2047, 0x0102, 0x1234, 0}, {3000, 0x0102, 0x1234, 30}}));
}

// A tile whose ID equals the preview's ID still gives a written file (result 1). It raises the
// warning count by exactly one, and the message names the ID in decimal and hex along with both
// files.
TEST(Mdx, PreviewSharingAMapIdIsWarnedAbout) {
  std::string dir = make_temp_dir();
  MapsetSettings o = mapsource_options(dir);
  FakeMap a;
  a.map_id = 2047, a.output_number = 1;
  InputFile *head = fake_input({a}, {}, "tiles.img");
  MapsetSummary s = batch_summary("Set", 1, 1);
  s.numberedMaps = 1;
  s.previewMapId = 2047;
  uint32_t warnings = g_warning_count;
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_mdx(head, &s, o), 1);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_warning_count, warnings + 1);
  EXPECT_NE(printed.find("Map ID 2047 (7FF), file tiles.img, file preview."), std::string::npos) << printed;
}

TEST(Mdx, NoNumberedMapsNoFileButTheBatchStillRegistersIt) {
  std::string dir = make_temp_dir();
  MapsetSettings o = mapsource_options(dir);
  FakeMap trf;
  trf.kind = MapKind::trf;
  trf.name = "TRAFFIC";
  trf.subfiles = {{SubfileType::trf, 10}};
  InputFile *head = fake_input({trf});
  MapsetSummary s = batch_summary("Set", 9, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_mdx(head, &s, o), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(file_exists((dir + "/mapset.mdx").c_str()));
  EXPECT_NE(install_batch_text(head, &s, "mapset").find("/v IDX /t REG_SZ /d \"%~dp0mapset.mdx\" /f"), std::string::npos);
}

}  // namespace

// A mapset with numbered maps and a search index: install.bat registers
// both files the split wrote, so that MapSource finds the index.
TEST(InstallBatch, RegistersTheMdxAndTheIndexWritten) {
  // Runs the whole tool on a mapset and an index image into a temporary folder. install.bat must
  // then register both the MDX and the written index image.
  TempDir dir;
  ToolResult r = run_tfg({"-S", "-o", dir.path, test_data("mapset.img"), test_data("pc_index_mdr.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ASSERT_TRUE(file_exists_at(dir.file("mapset.mdx")));
  ASSERT_TRUE(file_exists_at(dir.file("1234_mdr.img")));
  std::vector<std::string> lines = crlf_lines(read_whole_file(dir.file("install.bat")));
  // "%~dp01234_mdr.img" is the batch folder directly followed by the file 1234_mdr.img.
  for (const std::string &line : {std::string("reg ADD %KEY%\\Families\\FAMILY_1234 /v IDX /t REG_SZ /d \"%~dp0mapset.mdx\" /f"),
                                  std::string("reg ADD %KEY%\\Families\\FAMILY_1234 /v MDR /t REG_SZ /d \"%~dp01234_mdr.img\" /f")})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}
