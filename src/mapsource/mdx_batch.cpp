/*
 * Writes the mapset's MDX index and the texts of install.bat and uninstall.bat from the summary
 * and the split's results. write_mdx walks every input's maps in split order and adds the preview
 * map's row last. The batch writers read the same summary, and through find_registry_files they
 * read the names the split gave the TYP, TRF and search index maps. Every piece of text taken from
 * files or options goes through batch_text before it enters a batch line, and line() ends each
 * line with CR LF.
 */
#include "mapsource/mdx_batch.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "write/builder.h"
#include "write/join.h"
#include "img/input.h"
#include "io/bytes.h"
#include "io/files.h"
#include "msg/message.h"
#include "split/split_maps.h"

int write_mdx(InputFile *head, MapsetSummary *s, const MapsetSettings &settings) {
  // When no map carries a map ID, no index is written and the step still counts as done.
  if (s->numberedMaps == 0) return 1;
  std::string name = std::string(settings.files_name) + ".mdx";
  if (!settings.split.bundle) say("Write file %s\n", "Zapis pliku %s\n", name.c_str());

  // There is one row per numbered map plus the preview's. The loop's cap keeps the maps to
  // numberedMaps, so the preview row always fits. With 3 numbered maps, capacity and count are
  // both 4, and the file is 14 + 4 × 12 = 62 bytes.
  uint32_t capacity = s->numberedMaps + 1;
  std::vector<MapIdRow> rows;
  rows.reserve(capacity);
  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t m = 0; m < file->map_count && rows.size() < capacity - 1; ++m) {
      MapRecord *map = map_in_order(file, m);
      // Maps left out of the area, maps without TRE data and maps without a map ID get no row.
      if (map->out_of_area || map->tre == nullptr || map->map_id == 0) continue;
      rows.push_back(MapIdRow{map->map_id, file->name, map, file});
    }
  // The preview row has no map, so its map number is written as 0 below.
  rows.push_back(MapIdRow{s->previewMapId, "preview", nullptr, nullptr});
  uint32_t count = (uint32_t)rows.size();
  report_repeated_ids(rows.data(), count);

  // A missing index costs MapSource its search, not the mapset: the step
  // goes on, and the run ends as failed.
  OutputFile out;
  if (!create_output(&out, settings.split.output_folder, name.c_str(), true)) return 0;
  // The first six bytes are "Midxd" and its terminating 0. The entry size 12 follows at offset 6
  // and the row count at offset 10.
  uint8_t head_bytes[14] = {'M', 'i', 'd', 'x', 'd', 0};
  put_u32(head_bytes, 6, 12);
  put_u32(head_bytes, 10, count);
  bool written = fwrite(head_bytes, 1, sizeof head_bytes, out.stream) == sizeof head_bytes;
  for (uint32_t i = 0; written && i < count; ++i) {
    uint8_t entry[12];
    put_u32(entry, 0, rows[i].map_id);
    // Only the low 16 bits of PID and FID fit their fields.
    put_u16(entry, 4, (uint16_t)s->productId);
    put_u16(entry, 6, (uint16_t)s->familyId);
    put_u32(entry, 8, rows[i].map != nullptr ? rows[i].map->output_number : 0);
    written = fwrite(entry, 1, sizeof entry, out.stream) == sizeof entry;
  }
  // After a failed write the partial file is abandoned rather than finished, and the error is
  // reported here.
  if (!written) {
    report_write_error(name.c_str());
    abandon_output(&out);
    return 0;
  }
  return finish_output(&out);
}

// The name under which the split wrote a TYP or TRF map as a plain file.
static std::string written_data_name(const InputFile *file, const MapRecord *map) {
  char name[40];
  data_map_file_name(file, map, name, sizeof name);
  return name;
}

// Only the first match of each kind is kept. A separate TYP or TRF input is named by its output
// base name, and a map inside a container by the name the split wrote. An empty name means nothing
// was written, so that entry is skipped. A TYP counts only when its family ID matches, and the
// search index only when the number in the map's name equals the family ID.
RegistryFiles find_registry_files(InputFile *head, uint32_t family_id) {
  RegistryFiles found;
  for (InputFile *file = head; file != nullptr; file = file->next) {
    if (file->kind != MapKind::none) {
      const char *written = file->output_base_name;
      if (written[0] == 0) continue;
      if (file->kind == MapKind::typ && file->family_id == family_id && found.typ.empty()) found.typ = written;
      if (file->kind == MapKind::trf && found.trf.empty()) found.trf = written;
      continue;
    }
    for (uint32_t m = 0; m < file->map_count; ++m) {
      const MapRecord *map = map_in_order(file, m);
      if (map->output_name[0] == 0) continue;
      if (map->kind == MapKind::typ && map->data != nullptr && map->data->family_id == family_id && found.typ.empty())
        found.typ = written_data_name(file, map);
      if (map->kind == MapKind::trf && map->data != nullptr && found.trf.empty()) found.trf = written_data_name(file, map);
      if (map->kind == MapKind::idx && found.mdr.empty() && map_number_from_name(map->name) == family_id) {
        // The index map is named through a zeroed builder rather than one carrying the split's
        // counter.
        ImgBuilder no_counter = {};
        char name[64];
        map_file_name(map, &no_counter, name, sizeof name);
        found.mdr = name;
      }
    }
  }
  return found;
}

static std::string batch_text(const char *text, size_t length, bool quoted) {
  std::string safe;
  // Copying stops at the length or at the first 0 byte, whichever comes first. For example, A&B
  // "x" 50% becomes A&B 'x' 50%% inside quotes and A^&B 'x' 50%% outside them.
  for (size_t i = 0; i < length && text[i] != 0; ++i) {
    char c = text[i];
    if (c == '%') {
      // A batch file expands percent signs even inside double quotes, and doubling them keeps the
      // text literal.
      safe += "%%";
    } else if (c == '"') {
      // A quote would end the quoted text and let the rest run as commands.
      safe += '\'';
    } else if ((uint8_t)c < 0x20) {
      // A line break would start a new command.
      safe += ' ';
    } else if (!quoted && strchr("&|<>^", c) != nullptr) {
      // Outside quotes, the caret makes cmd take the next character literally.
      safe += '^';
      safe += c;
    } else {
      safe += c;
    }
  }
  return safe;
}

std::string batch_quoted_text(const char *text, size_t length) { return batch_text(text, length, true); }
std::string batch_plain_text(const char *text, size_t length) { return batch_text(text, length, false); }

static void line(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void line(std::string &out, const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  // The first pass only measures the text. The copy `again` is needed because the first vsnprintf
  // consumes `args`. The buffer has room for the terminator, which resize then drops.
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    std::string text((size_t)length + 1, '\0');
    vsnprintf(text.data(), text.size(), format, again);
    text.resize((size_t)length);
    out += text;
  }
  va_end(again);
  // CR LF is appended even when the format produces no text, so "%s" with "" makes an empty line.
  out += "\r\n";
}

// g_english picks the message language for every batch text.
static const char *text_of(const char *english, const char *polish) { return g_english ? english : polish; }

static void append_heading(std::string &out, const MapsetSummary *s, const char *purpose) {
  // Run as administrator, a batch starts in the system folder: the preview
  // compile and the file checks must look beside the batch instead.
  line(out, "@echo off");
  // In the format "%%" becomes "%", so the batch line reads cd /d "%~dp0", which is the drive and
  // folder of the batch itself.
  line(out, "cd /d \"%%~dp0\"");
  line(out, "echo -");
  line(out, "echo -");
  line(out, "echo -  %s", purpose);
  line(out, "echo -");
  line(out, "echo -  %s:  \"%s\"", text_of("Map", "Mapa"), batch_quoted_text(s->mapsetName, s->mapsetNameLength).c_str());
  line(out, "echo -  %s:  %u", text_of("FID", " FID"), s->familyId);
  line(out, "echo -  %s:  %u", text_of("PID", " PID"), s->productId);
  line(out, "echo -");
  line(out, "echo -  %s",
       text_of("Press Enter to continue or Ctrl-C to abort.",
               "Nacisnij Enter aby zainstalowac lub Ctrl-C aby zrezygnowac."));
  line(out, "echo -");
  // The heading waits for the user before any registry change is made.
  line(out, "pause");
  line(out, "%s", "");
}

static void append_key_lines(std::string &out) {
  // On AMD64 the batch jumps over the second set, so the Wow6432Node path stays in KEY. On any
  // other architecture KEY is replaced by the plain path.
  line(out, "set KEY=HKLM\\SOFTWARE\\Wow6432Node\\Garmin\\MapSource");
  line(out, "if %%PROCESSOR_ARCHITECTURE%% == AMD64 goto key_ok");
  line(out, "set KEY=HKLM\\SOFTWARE\\Garmin\\MapSource");
  line(out, ":key_ok");
  line(out, "%s", "");
}

// install.bat and uninstall.bat make the same choice, so uninstall removes the key that install
// filled.
static const char *family_key(const MapsetSummary *s) { return s->hasNtMaps ? "FamiliesNT" : "Families"; }

std::string install_batch_text(InputFile *head, const MapsetSummary *s, const char *files_name) {
  std::string quoted_name = batch_quoted_text(files_name, strlen(files_name));
  // quoted_name goes inside double quotes in paths and commands; plain_name goes into the unquoted
  // echo.
  std::string plain_name = batch_plain_text(files_name, strlen(files_name));
  std::string out;
  append_heading(out, s, text_of("This batch will install map for Mapsource", "Ten batch zainstaluje mape dla Mapsource"));
  // The preview IMG is compiled from <name>.mp only when it is missing. A second check after the
  // compile ends the batch with exit code 1 if the IMG is still missing.
  line(out, "if exist \"%%~dp0%s.img\" goto :INSTREG", quoted_name.c_str());
  line(out, "echo %s", text_of("Compiling preview map.", "Kompilacja mapy pogladowej."));
  line(out, "%s \"%s.mp\"", "cgpsmapper", quoted_name.c_str());
  line(out, "if exist \"%%~dp0%s.img\" goto :INSTREG", quoted_name.c_str());
  line(out, "echo %s %s.img, %s.", text_of("File missing:", "Brak pliku:"), plain_name.c_str(),
       text_of("aborting install", "instalacja zaniechana"));
  line(out, "pause");
  line(out, "exit 1");
  line(out, "%s", "");
  line(out, ":INSTREG");
  line(out, "echo %s", text_of("Adding registry keys.", "Dodanie kluczy do rejestru."));
  line(out, "%s", "");
  append_key_lines(out);

  uint32_t fid = s->familyId, pid = s->productId;
  if (fid != 0) {
    const char *f = family_key(s);
    RegistryFiles files = find_registry_files(head, fid);
    // The ID value is the family ID's low two bytes, low byte first: FID 4660 (0x1234) gives 3412.
    line(out, "reg ADD %%KEY%%\\%s\\FAMILY_%u /v ID /t REG_BINARY /d %02X%02X /f", f, fid, fid & 0xFF, fid >> 8 & 0xFF);
    // MapSource finds the search index through these: the map index when
    // the MDX is written (and always beside a TRF), the address index when
    // the split wrote one.
    if (s->numberedMaps != 0 || !files.trf.empty())
      line(out, "reg ADD %%KEY%%\\%s\\FAMILY_%u /v IDX /t REG_SZ /d \"%%~dp0%s.mdx\" /f", f, fid, quoted_name.c_str());
    if (!files.mdr.empty())
      line(out, "reg ADD %%KEY%%\\%s\\FAMILY_%u /v MDR /t REG_SZ /d \"%%~dp0%s\" /f", f, fid,
           batch_quoted_text(files.mdr.c_str(), files.mdr.size()).c_str());
    if (!files.trf.empty())
      line(out, "reg ADD %%KEY%%\\%s\\FAMILY_%u /v TRF /t REG_SZ /d \"%%~dp0%s\" /f", f, fid,
           batch_quoted_text(files.trf.c_str(), files.trf.size()).c_str());
    if (!files.typ.empty())
      line(out, "reg ADD %%KEY%%\\%s\\FAMILY_%u /v TYP /t REG_SZ /d \"%%~dp0%s\" /f", f, fid,
           batch_quoted_text(files.typ.c_str(), files.typ.size()).c_str());
    // Loc, Bmap and Tdb sit under the product's subkey inside the family and point into the
    // batch's own folder.
    line(out, "reg ADD %%KEY%%\\%s\\FAMILY_%u\\%u /v Loc /t REG_SZ /d \"%%~dp0\\\" /f", f, fid, pid);
    line(out, "reg ADD %%KEY%%\\%s\\FAMILY_%u\\%u /v Bmap /t REG_SZ /d \"%%~dp0%s.img\" /f", f, fid, pid,
         quoted_name.c_str());
    line(out, "reg ADD %%KEY%%\\%s\\FAMILY_%u\\%u /v Tdb /t REG_SZ /d \"%%~dp0%s.tdb\" /f", f, fid, pid,
         quoted_name.c_str());
  } else {
    // Without a family ID the mapset is registered as a product only, with the same three values.
    line(out, "reg ADD %%KEY%%\\Products\\%u /v Loc /t REG_SZ /d \"%%~dp0\\\" /f", pid);
    line(out, "reg ADD %%KEY%%\\Products\\%u /v Bmap /t REG_SZ /d \"%%~dp0%s.img\" /f", pid, quoted_name.c_str());
    line(out, "reg ADD %%KEY%%\\Products\\%u /v Tdb /t REG_SZ /d \"%%~dp0%s.tdb\" /f", pid, quoted_name.c_str());
  }
  line(out, "pause");
  line(out, "exit 0");
  return out;
}

std::string uninstall_batch_text(const MapsetSummary *s) {
  std::string out;
  append_heading(out, s, text_of("This batch will uninstall map from Mapsource.", "Ten batch odinstaluje mape z Mapsource."));
  append_key_lines(out);
  // reg DELETE with /f removes the whole family or product key without asking, including every
  // value install.bat added under it.
  if (s->familyId != 0) line(out, "reg DELETE %%KEY%%\\%s\\FAMILY_%u /f", family_key(s), s->familyId);
  else line(out, "reg DELETE %%KEY%%\\Products\\%u /f", s->productId);
  line(out, "pause");
  line(out, "exit 0");
  return out;
}

// 1 when the file was written; 0 when it was reported and left out.
static int write_text_file(const std::string &folder, const char *name, const std::string &text) {
  return write_output_bytes(folder, name, text.data(), text.size());
}

int write_install_batches(InputFile *head, MapsetSummary *s, const MapsetSettings &settings) {
  // Without either batch the mapset files are still complete (the user can
  // register them by hand), but the run does not end as a success.
  const std::string &folder = settings.split.output_folder;
  // Because of the &&, uninstall.bat is not attempted once install.bat has failed.
  return write_text_file(folder, "install.bat", install_batch_text(head, s, settings.files_name)) &&
         write_text_file(folder, "uninstall.bat", uninstall_batch_text(s));
}
