// Copying input bytes that go into an output unchanged.
//
// On Linux the kernel moves them from the input to the output's temporary
// file (copy_file_range), so they never pass through this process, while a
// second thread sums them from a read-only mapping of the input, one window
// at a time: the sum rides on the same page-cache pages, costs no extra pass
// over the disk and no more memory than one window. Scrambled inputs, file
// systems that refuse the kernel copy (across file systems, say) and other
// systems take the portable path: chunks read into a buffer and written out.
// Both paths give the same bytes and the same sum; a failure prints its one
// line and answers 0, leaving the output's temporary to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct InputFile;

// Where copied bytes go.
struct CopyTarget {
  FILE *stream;       // the output, positioned where the bytes go; left after them
  const char *name;   // the output as messages show it
  uint8_t *buffer;    // the portable path's chunk buffer
  uint32_t chunk;     // its size
  bool summing;       // whether the byte sum is wanted
  uint32_t sum;       // the bytes copied are added to it
};

// Copies bytes [offset, offset + count) of the subfile whose FAT entries
// begin at first_slot. 1, or 0 after the message.
int copy_subfile_range(InputFile *file, uint32_t first_slot, uint64_t offset, uint64_t count, CopyTarget *to);
// The same for bytes of the input file itself (a separate data file).
int copy_input_range(InputFile *file, uint64_t offset, uint64_t count, CopyTarget *to);

// The path copies take. Automatic: the kernel's where it can be used, for
// ranges large enough to gain from it. The environment variable TFG_COPY
// ("portable" or "kernel") chooses one for every range, so that runs of
// either can be compared; tests set the variable below directly.
enum CopyPath { COPY_AUTOMATIC, COPY_PORTABLE, COPY_KERNEL };
extern CopyPath g_copy_path;
// Called by the kernel path after every piece it copied, with the bytes of
// the range done so far (0 before the first); tests change the input there.
extern void (*g_copy_piece_hook)(uint64_t copied);

// The byte sum of a buffer, fast enough to keep pace with a copy.
uint32_t fast_byte_sum(const uint8_t *bytes, size_t count);
