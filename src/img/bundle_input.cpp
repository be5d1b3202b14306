#include "img/bundle_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "io/files.h"
#include "msg/codepage.h"
#include "msg/message.h"
#include "msg/xml_text.h"
#include "platform/platform.h"

namespace {

constexpr long INFO_LIMIT = 1 << 20;  // far above any product description

bool is_folder(const std::string &path) {
  EntryStatus status;
  return path_status(path.c_str(), true, &status) && status.kind == EntryKind::folder;
}

bool is_regular(const std::string &path) {
  EntryStatus status;
  return path_status(path.c_str(), true, &status) && status.kind == EntryKind::file;
}

bool read_text(const std::string &path, std::string *text) {
  FILE *f = open_stream_to_read(path.c_str());
  if (f == nullptr) return false;
  std::vector<char> buffer(INFO_LIMIT);
  size_t n = fread(buffer.data(), 1, buffer.size(), f);
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) return false;
  text->assign(buffer.data(), n);
  return true;
}

// The text of the first element `tag` in `xml`, unescaped and trimmed; ""
// when there is none.
std::string element(const std::string &xml, const char *tag) {
  std::string open = std::string("<") + tag, close = std::string("</") + tag + ">";
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    size_t after = at + open.size();
    if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ')) continue;
    size_t start = xml.find('>', after);
    if (start == std::string::npos) return "";
    size_t end = xml.find(close, start);
    if (end == std::string::npos) return "";
    std::string text = xml_unescaped(xml.substr(start + 1, end - start - 1));
    size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
  }
  return "";
}

struct SubProduct {
  uint32_t product_id;
  std::string base_map;
  std::string directory;
  std::string tdb;
};

struct Bundle {
  std::string gmap;
  std::string name;
  uint32_t family_id;
  std::string typ;
  std::string index;
  std::vector<SubProduct> products;
};

// A name from Info.xml that must stay one entry inside the bundle.
bool plain_name(const std::string &name) {
  return !name.empty() && base_name_start(name) == 0 && name != "." && name != "..";
}

bool read_number(const std::string &text, uint32_t *value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = (uint32_t)strtoul(text.c_str(), nullptr, 10);
  return true;
}

// What reading Info.xml came to: a bundle, no bundle at all, or a bundle
// refused with its own line.
enum class Reading { bundle, not_a_bundle, refused };

// A product record holds the IDs in 16 bits: a larger ID would come out
// as another one. The ID's text is whole digits.
bool fits_record(const std::string &text, bool family, const std::string &gmap) {
  if (text.size() <= 5 && strtoul(text.c_str(), nullptr, 10) <= 0xFFFF) return true;
  if (family)
    say("Family ID %s in Info.xml of bundle %s: it must be at most 65535.\n",
        "Numer Family %s w Info.xml pakietu %s: musi wynosić najwyżej 65535.\n", text.c_str(), gmap.c_str());
  else
    say("Product ID %s in Info.xml of bundle %s: it must be at most 65535.\n",
        "Numer Product %s w Info.xml pakietu %s: musi wynosić najwyżej 65535.\n", text.c_str(), gmap.c_str());
  return false;
}

bool is_whole_number(const std::string &text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

Reading parse_info(const std::string &gmap, Bundle *b) {
  std::string xml;
  if (!read_text(gmap + "/Info.xml", &xml) || xml.find("<MapProduct") == std::string::npos) return Reading::not_a_bundle;
  b->gmap = gmap;
  // The mapset's own fields stand outside its SubProducts.
  std::string top;
  std::vector<std::string> product_ids;
  size_t at = 0;
  for (size_t open = xml.find("<SubProduct"); open != std::string::npos; open = xml.find("<SubProduct", at)) {
    size_t close = xml.find("</SubProduct>", open);
    if (close == std::string::npos) return Reading::not_a_bundle;
    top += xml.substr(at, open - at);
    std::string part = xml.substr(open, close - open);
    SubProduct p = {};
    std::string directory = element(part, "Directory");
    std::string id = element(part, "ID");
    if (!is_whole_number(id) || !plain_name(directory)) return Reading::not_a_bundle;
    product_ids.push_back(id);
    p.directory = directory;
    p.base_map = element(part, "BaseMap");
    p.tdb = element(part, "TDB");
    b->products.push_back(p);
    at = close + 13;
  }
  top += xml.substr(at);
  b->name = element(top, "Name");
  b->typ = element(top, "TYP");
  b->index = element(top, "MDR");
  std::string family = element(top, "ID");
  if (!b->typ.empty() && !plain_name(b->typ)) return Reading::not_a_bundle;
  if (!b->index.empty() && !plain_name(b->index)) return Reading::not_a_bundle;
  if (!is_whole_number(family) || b->products.empty()) return Reading::not_a_bundle;
  // A bundle in all else, with an ID no map can carry: said as such.
  if (!fits_record(family, true, gmap)) return Reading::refused;
  for (const std::string &id : product_ids)
    if (!fits_record(id, false, gmap)) return Reading::refused;
  read_number(family, &b->family_id);
  for (size_t i = 0; i < product_ids.size(); ++i) read_number(product_ids[i], &b->products[i].product_id);
  return Reading::bundle;
}

// The path with every link resolved; "" when it cannot be resolved.
std::string real_path(const std::string &path) {
  std::string resolved;
  return resolve_path(path.c_str(), &resolved) ? resolved : "";
}

// Whether `path`, links resolved, is `root` or lies below it.
bool stays_inside(const std::string &path, const std::string &root) {
  std::string real = real_path(path);
  return !real.empty() && !root.empty() && real.compare(0, root.size(), root) == 0 &&
         (real.size() == root.size() || is_path_separator(real[root.size()]));
}

// The .gmap folder itself, or the one .gmap folder inside a .gmapi.
bool find_gmap(const std::string &folder, std::string *gmap) {
  if (is_regular(folder + "/Info.xml")) {
    *gmap = folder;
    return true;
  }
  int found = 0;
  for (const std::string &name : visible_folder_entries(folder)) {
    std::string path = folder + "/" + name;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".gmap") == 0 && is_regular(path + "/Info.xml")) {
      *gmap = path;
      ++found;
    }
  }
  return found == 1;
}

struct BundleFile {
  std::string path;
  const SubProduct *product;  // the product a map's subfile belongs to; none for data
  std::string map_folder;     // the map's or index's folder; empty for data
};

// The files of the bundle that the inputs become, in reading order. A
// folder or file among them that a link takes out of `root` (the folder
// the user named, links resolved) ends the walk: its path goes to
// *outside and no file is answered.
std::vector<BundleFile> bundle_files(const Bundle &b, const std::string &root, std::string *outside) {
  std::vector<BundleFile> files;
  auto used = [&](const std::string &path) {
    if (outside->empty() && !stays_inside(path, root)) *outside = path;
    return outside->empty();
  };
  if (!used(b.gmap) || !used(b.gmap + "/Info.xml")) return {};
  for (const SubProduct &p : b.products) {
    std::string directory = b.gmap + "/" + p.directory;
    if (is_folder(directory) && !used(directory)) return {};
    for (const std::string &map : visible_folder_entries(directory)) {
      std::string folder = directory + "/" + map;
      if (map == p.base_map || !is_folder(folder)) continue;  // the TDB is a file
      if (!used(folder)) return {};
      for (const std::string &name : visible_folder_entries(folder))
        if (is_regular(folder + "/" + name)) {
          if (!used(folder + "/" + name)) return {};
          files.push_back({folder + "/" + name, &p, folder});
        }
    }
  }
  std::string index = b.gmap + "/" + b.index;
  if (!b.index.empty() && is_folder(index)) {
    if (!used(index)) return {};
    for (const std::string &name : visible_folder_entries(index))
      if (is_regular(index + "/" + name)) {
        if (!used(index + "/" + name)) return {};
        files.push_back({index + "/" + name, nullptr, index});
      }
  }
  if (!b.typ.empty() && is_regular(b.gmap + "/" + b.typ)) {
    if (!used(b.gmap + "/" + b.typ)) return {};
    files.push_back({b.gmap + "/" + b.typ, nullptr, ""});
  }
  return files;
}

// The UTF-8 name as code page 1252 text for the product record, at most
// 50 bytes; a character it lacks becomes a question mark.
std::string mapset_name_bytes(const std::string &utf8) {
  std::string out;
  if (!convert_text(utf8, "UTF-8", "CP1252", &out))
    for (char c : utf8) out += (unsigned char)c < 0x80 ? c : '?';
  std::string clean;
  for (char c : out)
    if ((unsigned char)c >= 0x20) clean += c;
  if (clean.size() > 50) clean.resize(50);
  return clean;
}

// 'F' and 'P' records of every SubProduct, as MAPSOURC.MPS holds them.
bool attach_product_records(InputFile *file, const Bundle &b) {
  std::string name = mapset_name_bytes(b.name);
  uint32_t count = (uint32_t)b.products.size() * 2;
  size_t size = b.products.size() * (13 + 8 + name.size());
  file->mps = (uint8_t *)allocate(size + 16);
  file->mps_records = (MpsRecord *)allocate(sizeof(MpsRecord) * count);
  if (file->mps == nullptr || file->mps_records == nullptr) return false;
  uint32_t at = 0, r = 0;
  for (const SubProduct &p : b.products) {
    uint8_t *f = file->mps + at;
    f[0] = 'F';
    put_u16(f, 1, (uint16_t)(name.size() + 5));
    put_u16(f, 3, (uint16_t)p.product_id);
    put_u16(f, 5, (uint16_t)b.family_id);
    memcpy(f + 7, name.data(), name.size());
    f[7 + name.size()] = 0;
    file->mps_records[r++] = MpsRecord{'F', 0, f, (uint32_t)(name.size() + 8)};
    at += (uint32_t)(name.size() + 8);
    uint8_t *q = file->mps + at;
    q[0] = 'P';
    put_u16(q, 1, 10);
    put_u16(q, 3, (uint16_t)p.product_id);
    put_u16(q, 5, (uint16_t)b.family_id);
    file->mps_records[r++] = MpsRecord{'P', 0, q, 13};
    at += 13;
  }
  file->mps_size = at;
  file->mps_record_count = r;
  return true;
}

// The description of every tile a product's TDB lists, by map number: its
// 'L' blocks hold the number, the overview's number, the bounds and the
// description. Read block by block; empty when the TDB cannot be read.
std::map<uint32_t, std::string> tile_descriptions(const std::string &tdb_path) {
  std::map<uint32_t, std::string> found;
  FILE *f = open_stream_to_read(tdb_path.c_str());
  if (f == nullptr) return found;
  uint8_t head[3];
  while (fread(head, 1, 3, f) == 3) {
    uint32_t length = head[1] | head[2] << 8;
    uint8_t body[24 + 51] = {};
    uint32_t want = head[0] == 'L' ? std::min<uint32_t>(length, sizeof body) : 0;
    if (want > 0 && fread(body, 1, want, f) != want) break;
    if (length > want && fseek(f, (long)(length - want), SEEK_CUR) != 0) break;
    if (want <= 24) continue;
    size_t text = strnlen((const char *)body + 24, want - 24);
    if (text == want - 24) continue;  // no end within the description's room
    found[get_u32(body, want, 0)] = std::string((const char *)body + 24, text);
  }
  fclose(f);
  return found;
}

char *kept_copy(const std::string &text) {
  char *copy = (char *)allocate(text.size() + 1);
  if (copy != nullptr) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

bool is_folder_input(const InputFile *file) { return file->name != nullptr && is_folder(file->name); }

int expand_bundle(InputFile *file) {
  std::string folder = file->name;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string gmap;
  Bundle b = {};
  std::vector<BundleFile> files;
  Reading reading = find_gmap(folder, &gmap) ? parse_info(gmap, &b) : Reading::not_a_bundle;
  if (reading == Reading::refused) return 0;
  // A bundle is read, and edited by -w, only inside its own folder: a link
  // that leads out of it would make the run read or change files the user
  // never named. Such a bundle is refused whole rather than read without
  // that map, which would quietly give a set short of one.
  std::string outside;
  if (reading == Reading::bundle) files = bundle_files(b, real_path(folder), &outside);
  if (!outside.empty()) {
    say("Bundle %s holds a link that leads out of it, %s.\n", "Pakiet %s zawiera dowiązanie prowadzące poza niego, %s.\n",
        folder.c_str(), outside.c_str());
    return 0;
  }
  if (files.empty()) {
    say("Not a map bundle (a .gmap folder with Info.xml and maps), folder %s.\n",
        "To nie jest pakiet map (katalog .gmap z Info.xml i mapami), katalog %s.\n", file->name);
    return 0;
  }
  // A tile folder is named by its number, which its product's TDB lists
  // with the description a container's header would carry.
  std::map<const SubProduct *, std::map<uint32_t, std::string>> descriptions;
  for (const SubProduct &p : b.products)
    if (plain_name(p.tdb)) descriptions[&p] = tile_descriptions(gmap + "/" + p.directory + "/" + p.tdb);
  InputFile *next = file->next;
  InputFile *last = file;
  const char *bundle = kept_copy(gmap);
  if (bundle == nullptr) return 0;
  for (size_t i = 0; i < files.size(); ++i) {
    InputFile *record = i == 0 ? file : (InputFile *)allocate(sizeof(InputFile));
    char *name = kept_copy(files[i].path);
    if (record == nullptr || name == nullptr) return 0;
    record->name = name;
    record->bundle = bundle;
    record->bundle_map = nullptr;
    if (!files[i].map_folder.empty() && (record->bundle_map = kept_copy(files[i].map_folder)) == nullptr) return 0;
    // A tile whose TRE carries no product record of its own is described
    // by its product's IDs, as the map records of a container would.
    if (files[i].product != nullptr) {
      record->family_id = b.family_id;
      record->product_id = files[i].product->product_id;
      const std::string &folder = files[i].map_folder;
      std::string number = folder.substr(folder.find_last_of('/') + 1);
      uint32_t value = 0;
      const auto &listed = descriptions[files[i].product];
      if (is_whole_number(number) && number.size() <= 8 && read_number(number, &value) && listed.count(value) != 0 &&
          (record->map_description = kept_copy(listed.at(value))) == nullptr)
        return 0;
    }
    if (i > 0) last->next = record;
    last = record;
  }
  last->next = next;
  return attach_product_records(file, b) ? 1 : 0;
}
