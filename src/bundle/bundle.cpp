#include "bundle/bundle.h"

#include <cstdio>
#include <cstring>

#include "io/files.h"
#include "msg/codepage.h"
#include "msg/message.h"
#include "msg/xml_text.h"
#include "platform/platform.h"
#include "mapsource/output_guard.h"

namespace {

constexpr size_t FOLDER_NAME_LIMIT = 120;  // bytes, far below any file system's limit

std::string lower(std::string text) {
  for (char &c : text) c = (char)tolower((unsigned char)c);
  return text;
}

// What goes where, found while the split's files are moved in.
struct BundleFiles {
  std::string tdb;
  std::string mdx;
  std::string typ;
  std::string index;
  std::string overview;
};

int move_file(const std::string &from, const std::string &to) {
  if (rename_replacing(from.c_str(), to.c_str())) return 1;
  report_write_error(to.c_str());
  return 0;
}

// Whether a map folder holds the MDR of a search index.
bool holds_index(const std::string &folder) {
  for (const std::string &name : visible_folder_entries(folder))
    if (name.size() > 4 && lower(name.substr(name.size() - 4)) == ".mdr") return true;
  return false;
}

// Moves an entry of the work folder into the bundle, saying where it goes
// (below the .gmapi folder: `shown` is the .gmap folder's name).
static bool place(const std::string &from, const std::string &folder, const std::string &shown_folder,
                  const std::string &name, bool is_folder) {
  say("  %s/%s%s\n", "  %s/%s%s\n", shown_folder.c_str(), name.c_str(), is_folder ? "/" : "");
  return move_file(from, folder + "/" + name);
}

int gather_files(const BundleRun *run, const std::string &gmap, const std::string &product, BundleFiles *found) {
  std::string gmap_shown = gmap.substr(gmap.rfind('/') + 1), product_shown = gmap_shown + "/Product1";
  for (const std::string &name : visible_folder_entries(run->split)) {
    std::string path = run->split + "/" + name;
    EntryStatus status;
    if (!path_status(path.c_str(), false, &status)) continue;
    if (status.kind == EntryKind::folder) {
      // A map the split wrote as a folder: a search index goes to the root.
      bool index = holds_index(path);
      std::string safe = bundle_folder_name(name);
      if (!place(path, index ? gmap : product, index ? gmap_shown : product_shown, safe, true)) return 0;
      if (index && found->index.empty()) found->index = safe;
      if (name == run->files_name) found->overview = safe;
      continue;
    }
    if (status.kind != EntryKind::file) continue;
    size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : lower(name.substr(dot));
    std::string safe = bundle_folder_name(name);
    if (extension == ".tdb") {
      if (!place(path, product, product_shown, safe, false)) return 0;
      if (found->tdb.empty()) found->tdb = safe;
    } else if (extension == ".mdx") {
      if (!place(path, gmap, gmap_shown, safe, false)) return 0;
      if (found->mdx.empty()) found->mdx = safe;
    } else if (extension == ".typ") {
      if (!place(path, gmap, gmap_shown, safe, false)) return 0;
      if (found->typ.empty()) found->typ = safe;
    }
    // The preview source and the split list have no place in a bundle.
  }
  return 1;
}

std::string info_xml(const MapsetSummary *s, const BundleFiles &f) {
  std::string name = xml_escaped(bundle_text(s->mapsetName, s->mapsetNameLength, s->codePage));
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<MapProduct xmlns=\"http://www.garmin.com/xmlschemas/MapProduct/v1\">\n";
  x += " <Name>" + name + "</Name>\n";
  x += " <DataVersion>100</DataVersion>\n";  // as the TDB's product block says
  x += " <DataFormat>Original</DataFormat>\n";
  x += " <ID>" + std::to_string(s->familyId) + "</ID>\n";
  if (!f.mdx.empty()) x += " <IDX>" + xml_escaped(f.mdx) + "</IDX>\n";
  if (!f.index.empty()) x += " <MDR>" + xml_escaped(f.index) + "</MDR>\n";
  if (!f.typ.empty()) x += " <TYP>" + xml_escaped(f.typ) + "</TYP>\n";
  x += " <SubProduct>\n";
  x += "  <Name>" + name + "</Name>\n";
  x += "  <ID>" + std::to_string(s->productId) + "</ID>\n";
  x += "  <BaseMap>" + xml_escaped(f.overview) + "</BaseMap>\n";
  x += "  <TDB>" + xml_escaped(f.tdb) + "</TDB>\n";
  x += "  <Directory>Product1</Directory>\n";
  x += " </SubProduct>\n";
  x += "</MapProduct>\n";
  return x;
}

}  // namespace

std::string bundle_text(const char *bytes, size_t length, uint32_t code_page) {
  std::string in;
  for (size_t i = 0; i < length; ++i)
    if ((unsigned char)bytes[i] >= 0x20 && bytes[i] != 0x7F) in += bytes[i];
  char charset[32];
  snprintf(charset, sizeof charset, "CP%u", code_page);
  std::string out;
  if (convert_text(in, charset, "UTF-8", &out) || convert_text(in, "CP1252", "UTF-8", &out)) return out;
  for (char c : in) out += (unsigned char)c < 0x80 ? c : '?';
  return out;
}

std::string bundle_folder_name(const std::string &text) {
  std::string name;
  for (char c : text) {
    unsigned char u = (unsigned char)c;
    name += u < 0x20 || u == 0x7F || strchr("/\\:*?\"<>|", c) != nullptr ? '_' : c;
  }
  for (size_t i = 0; i + 1 < name.size(); ++i)
    if (name[i] == '.' && name[i + 1] == '.') name[i] = name[i + 1] = '_';
  if (!name.empty() && name[0] == '.') name[0] = '_';
  // Windows drops trailing blanks and dots from folder names.
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.size() > FOLDER_NAME_LIMIT) {
    size_t cut = FOLDER_NAME_LIMIT;
    while (cut > 0 && ((unsigned char)name[cut] & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    name.resize(cut);
  }
  return name.empty() ? "mapset" : name;
}

int begin_bundle(BundleRun *run, const InputFile *head, const MapsetSettings &settings) {
  run->folder = settings.split.output_folder;
  run->files_name = settings.files_name;
  run->code_page = settings.code_page;
  if (!refuse_folder_inside_bundle(head, run->folder)) return 0;
  // The work folder lives in the output folder, which a split makes when it
  // is missing.
  if (!make_output_folder(run->folder) || !create_work_folder(run->folder, "tfg-bundle", &run->work)) return 0;
  run->split = run->work + "/split";
  if (!make_folder(run->split.c_str())) {
    remove_work_folder(run->work);
    run->work.clear();
    return 0;
  }
  // Nothing in the work folder needs to last before the whole bundle does.
  flush_tree_later(true);
  return 1;
}

int refuse_bundle_over_inputs(InputFile *head, const MapsetSummary *identity, void *context) {
  const BundleRun *run = (const BundleRun *)context;
  // The name finish_bundle gives it, from the code page the mapset files take.
  std::string name = bundle_folder_name(bundle_text(identity->mapsetName, identity->mapsetNameLength,
                                                    mapset_code_page(head, run->code_page))) + ".gmapi";
  const std::string &folder = run->folder;
  std::string shown = folder.empty() ? name : folder + (folder.back() == '/' ? "" : "/") + name;
  std::string output = canonical_path(folder.empty() ? "." : folder) + "/" + name;
  for (const std::string &bundle : input_bundle_folders(head))
    if (at_or_below(output, bundle) || at_or_below(bundle, output)) {
      say("Output folder is one of the input folders, folder %s.\n",
          "Katalog wyjściowy jest jednym z katalogów wejściowych, katalog %s.\n", shown.c_str());
      return 0;
    }
  return 1;
}

void abandon_bundle(BundleRun *run) {
  flush_tree_later(false);
  if (!run->work.empty()) remove_work_folder(run->work);
  run->work.clear();
}

int finish_bundle(BundleRun *run, const MapsetSummary *s) {
  std::string name = bundle_folder_name(bundle_text(s->mapsetName, s->mapsetNameLength, s->codePage));
  std::string root = run->work + "/" + name + ".gmapi";
  std::string gmap = root + "/" + name + ".gmap";
  std::string product = gmap + "/Product1";
  say("Write bundle %s.gmapi\n", "Zapis pakietu %s.gmapi\n", name.c_str());
  BundleFiles found;
  int done = make_folder(root.c_str()) && make_folder(gmap.c_str()) && make_folder(product.c_str()) &&
             gather_files(run, gmap, product, &found);
  if (done) {
    std::string xml = info_xml(s, found);
    say("  %s.gmap/Info.xml\n", "  %s.gmap/Info.xml\n", name.c_str());
    OutputFile out;
    done = create_output_at(&out, (gmap + "/Info.xml").c_str(), false);
    if (done && fwrite(xml.data(), 1, xml.size(), out.stream) != xml.size()) {
      report_write_error(out.path);
      abandon_output(&out);
      done = 0;
    } else if (done) {
      done = finish_output(&out);
    }
  }
  // The bundle takes its name only once all of it is on the disk, and the
  // name lasts once the output folder is.
  flush_tree_later(false);
  if (done) done = flush_tree(root.c_str());
  std::string final_name = output_path(run->folder, (name + ".gmapi").c_str());
  if (done) done = commit_folder(root.c_str(), final_name.c_str()) && flush_folder(output_path(run->folder, "."));
  abandon_bundle(run);
  return done;
}

int bundle_command(InputFile *head, const MapsetSettings &settings) {
  BundleRun run;
  if (!begin_bundle(&run, head, settings)) return 0;
  // The split writes into the work folder.
  MapsetSettings inside = settings;
  inside.split.output_folder = run.split;
  MapsetSummary summary;
  reset_mapset_summary(&summary);
  BeforeWriting check = {refuse_bundle_over_inputs, &run};
  if (!mapset_command(head, inside, &summary, &check)) {
    abandon_bundle(&run);
    return 0;
  }
  return finish_bundle(&run, &summary);
}
