// The failure lines of every file access: one fixed bilingual line naming
// the file, and where a system call failed, its reason on standard error.
#include <cerrno>
#include <cstring>

#include "io/files.h"
#include "io/files_internal.h"
#include "msg/console_output.h"
#include "msg/message.h"

void report_reason(const char *path, const char *reason) {
  print_error("tfg: %s: %s\n", path, reason);
}

void report_system_error(const char *path, int error) {
  if (error != 0) report_reason(path, strerror(error));
}

void report_write_failure(const char *name, int error) {
  say("Write error, file %s.\n", "Błąd zapisu pliku %s.\n", name);
  report_system_error(name, error);
}

void report_write_error(const char *name) { report_write_failure(name, errno); }
void report_read_error(const char *name) { say("Read error, file %s.\n", "Błąd odczytu pliku %s.\n", name); }

// A short read at the end of a file is no failed system call: only a stream
// in error gets the reason line.
void report_stream_read_error(FILE *stream, const char *name) {
  int error = ferror(stream) ? errno : 0;
  report_read_error(name);
  report_system_error(name, error);
}
void report_seek_error(const char *name) { say("Seek error, file %s.\n", "Błąd seek, plik %s.\n", name); }
void report_open_failure(const char *name, const char *reason) {
  say("Open error, file %s.\n", "Błąd otwarcia pliku %s.\n", name);
  if (reason != nullptr) report_reason(name, reason);
}

void report_open_error(const char *name) {
  int error = errno;
  report_open_failure(name, error != 0 ? strerror(error) : nullptr);
}

void report_create_error(const char *path, int error) {
  say("Create output file error, file %s.\n", "Błąd utworzenia pliku wyjścioweg %s.\n", path);
  report_system_error(path, error);
}

void report_already_exists(const char *path) {
  say("Output file already exist, file %s.\n", "Plik wyjściowy już istnieje, plik %s.\n", path);
}
