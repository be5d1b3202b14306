#include "io/copy.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "img/model.h"
#include "io/files.h"
#include "io/input_file.h"
#include "platform/platform.h"

CopyPath g_copy_path = COPY_AUTOMATIC;
void (*g_copy_piece_hook)(uint64_t copied) = nullptr;

static uint64_t fold_lanes(uint64_t lanes) {
  return (lanes & 0xFFFF) + (lanes >> 16 & 0xFFFF) + (lanes >> 32 & 0xFFFF) + (lanes >> 48);
}

// Sixteen bytes a step where the processor sums them in one instruction,
// else eight bytes at a time in 16-bit lanes (folded before a lane can
// overflow).
uint32_t fast_byte_sum(const uint8_t *bytes, size_t count) {
  uint64_t total = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, b = zero, c = zero, d = zero;
  for (; count - i >= 64; i += 64) {
    // The processor's own prefetch stops at every 4 KiB page: asked for
    // well ahead, the bytes arrive in time.
    _mm_prefetch((const char *)(bytes + i + 1024), _MM_HINT_T0);
    a = _mm_add_epi64(a, _mm_sad_epu8(_mm_loadu_si128((const __m128i *)(bytes + i)), zero));
    b = _mm_add_epi64(b, _mm_sad_epu8(_mm_loadu_si128((const __m128i *)(bytes + i + 16)), zero));
    c = _mm_add_epi64(c, _mm_sad_epu8(_mm_loadu_si128((const __m128i *)(bytes + i + 32)), zero));
    d = _mm_add_epi64(d, _mm_sad_epu8(_mm_loadu_si128((const __m128i *)(bytes + i + 48)), zero));
  }
  uint64_t lanes[2];
  _mm_storeu_si128((__m128i *)lanes, _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(c, d)));
  total = lanes[0] + lanes[1];
#endif
  const uint64_t low_bytes = 0x00FF00FF00FF00FFull;
  while (count - i >= 8) {
    size_t words = std::min<size_t>((count - i) / 8, 256);
    uint64_t even = 0, odd = 0;
    for (size_t k = 0; k < words; ++k, i += 8) {
      uint64_t w;
      memcpy(&w, bytes + i, 8);
      even += w & low_bytes;
      odd += (w >> 8) & low_bytes;
    }
    total += fold_lanes(even) + fold_lanes(odd);
  }
  for (; i < count; ++i) total += bytes[i];
  return (uint32_t)total;
}

// ------------------------------------------------------------ write-behind

// Outputs reach the disk before they take their names, and that flush would
// wait for every byte at the end. Instead, each window of the output that a
// copy completes is handed to the disk at once, and the copy waits for the
// window two behind it: the writing overlaps the copying, the final flush
// finds little left, and no more than a few windows wait in memory.
// Best effort: a file system that cannot do this still gets the flush.
constexpr uint64_t WRITE_BEHIND = 8 * 1024 * 1024;

static void write_behind(FILE *stream, uint64_t before, uint64_t after) {
  SystemFile out = file_of_stream(stream);
  for (uint64_t end = (before / WRITE_BEHIND + 1) * WRITE_BEHIND; end <= after; end += WRITE_BEHIND) {
    start_writing_range(out, end - WRITE_BEHIND, WRITE_BEHIND, false);
    if (end >= 3 * WRITE_BEHIND) start_writing_range(out, end - 3 * WRITE_BEHIND, WRITE_BEHIND, true);
  }
}

// ------------------------------------------------------------ portable path

constexpr uint32_t WHOLE_FILE = UINT32_MAX;

static int copy_portable(InputFile *file, uint32_t first_slot, uint64_t offset, uint64_t count, CopyTarget *to) {
  uint64_t start = 0;
  bool start_known = stream_position(to->stream, &start);
  for (uint64_t done = 0; done < count;) {
    size_t piece = (size_t)std::min<uint64_t>(to->chunk, count - done);
    bool read = first_slot == WHOLE_FILE ? read_at(file, to->buffer, offset + done, piece)
                                         : read_subfile(file, to->buffer, first_slot, offset + done, piece);
    if (!read) return 0;
    if (fwrite(to->buffer, 1, piece, to->stream) != piece) {
      report_write_error(to->name);
      return 0;
    }
    if (to->summing) to->sum += fast_byte_sum(to->buffer, piece);
    if (start_known) write_behind(to->stream, start + done, start + done + piece);
    done += piece;
  }
  return 1;
}

// -------------------------------------------------------------- kernel path

// Bytes a copy call asks for; bytes the summing thread reads at a time,
// just behind the copy, so that it finds them in the page cache. (Pieces of
// 8 MiB were not measurably faster.)
constexpr uint64_t PIECE = 1024 * 1024;
constexpr size_t SUM_BUFFER = 1024 * 1024;
// The first call copies this much, before the summing thread starts, so a
// refusal costs no thread.
constexpr uint64_t PROBE = 64 * 1024;

// Input bytes stored one after another.
struct Run {
  uint64_t position;
  uint64_t length;
};

static CopyPath chosen_path() {
  if (g_copy_path != COPY_AUTOMATIC) return g_copy_path;
  static int from_environment = -1;
  if (from_environment < 0) {
    const char *value = getenv("TFG_COPY");
    from_environment = COPY_AUTOMATIC;
    if (value != nullptr && strcmp(value, "portable") == 0) from_environment = COPY_PORTABLE;
    if (value != nullptr && strcmp(value, "kernel") == 0) from_environment = COPY_KERNEL;
  }
  return (CopyPath)from_environment;
}

// The runs under bytes [offset, offset + count) of a subfile, into `runs`
// when given; their number, or 0 when a block lies outside the FAT.
static size_t subfile_runs(const InputFile *file, uint32_t first_slot, uint64_t offset, uint64_t count, Run *runs) {
  uint64_t block_size = file->block_size;
  size_t found = 0;
  for (uint64_t done = 0; done < count;) {
    uint64_t p = offset + done;
    uint64_t index = p / block_size;
    uint32_t block, next;
    if (!block_of(file, first_slot, index, &block) || block == 0xFFFF) return 0;
    uint64_t position = (uint64_t)block * block_size + p % block_size;
    uint64_t piece = std::min<uint64_t>(block_size - p % block_size, count - done);
    while (done + piece < count && block_of(file, first_slot, index + 1, &next) && next == block + 1) {
      ++index;
      block = next;
      piece += std::min<uint64_t>(block_size, count - done - piece);
    }
    if (runs != nullptr) runs[found] = Run{position, piece};
    ++found;
    done += piece;
  }
  return found;
}

struct Summing {
  SystemFile file;
  const Run *runs;
  size_t run_count;
  uint8_t *buffer;  // what the bytes are read into to be summed
  size_t buffer_size;
  std::atomic<bool> stop;  // the copy failed: the sum is not needed
  std::atomic<uint64_t> copied;  // bytes of the range the copy has done
  uint32_t sum;
  int error;  // of a read that failed
  bool short_read;  // the input ended early (it shrank while being copied)
};

// Waits until the copy has done `bytes` of the range; false when it stopped.
static bool wait_for_copy(Summing *s, uint64_t bytes) {
  for (;;) {
    uint64_t done = s->copied.load(std::memory_order_acquire);
    if (s->stop.load(std::memory_order_acquire)) return false;
    if (done >= bytes) return true;
    s->copied.wait(done, std::memory_order_acquire);
  }
}

// Reads the bytes the copy has just done back out of the page cache, one
// buffer at a time, and sums them. A read, unlike a mapping, costs no page
// faults (dear on a virtual machine), holds no more memory than the buffer
// and meets a file that shrank with a short count, not a signal.
static void sum_runs(Summing *s) {
  uint64_t summed = 0;  // bytes of the range
  for (size_t r = 0; r < s->run_count; ++r) {
    uint64_t position = s->runs[r].position, end = position + s->runs[r].length;
    while (position < end) {
      size_t step = (size_t)std::min<uint64_t>(s->buffer_size, end - position);
      if (!wait_for_copy(s, summed + step)) return;
      size_t got = 0;
      if (!read_file_at(s->file, s->buffer, step, position, &got)) {
        s->error = errno;
        return;
      }
      if (got == 0) {
        s->short_read = true;
        return;
      }
      s->sum += fast_byte_sum(s->buffer, got);
      summed += (uint64_t)got;
      position += (uint64_t)got;
    }
  }
}

// The thread that sums leaves the interrupt signals to the main thread,
// whose handler removes the temporaries.
static std::thread start_summing(Summing *s) {
  InterruptMask previous;
  block_interrupts(&previous);
  std::thread thread(sum_runs, s);
  restore_interrupts(previous);
  return thread;
}

static bool is_write_side(int error) { return is_out_of_room(error) || error == EROFS; }

// The devices of the last input and output the kernel refused to copy
// between: their later ranges go the portable way at once.
static bool g_refusal_known = false;
static uint64_t g_refused_input, g_refused_output;

// Copies what the kernel stopped copying, through the buffer, at the same
// positions; the sum still comes from the mapping.
static int finish_through_buffer(InputFile *file, SystemFile out, uint64_t in_at, uint64_t out_at, uint64_t count,
                                 CopyTarget *to) {
  SystemFile in = file_of_stream(file->stream);
  for (uint64_t done = 0; done < count;) {
    size_t piece = (size_t)std::min<uint64_t>(to->chunk, count - done);
    size_t got = 0;
    bool read = read_file_at(in, to->buffer, piece, in_at + done, &got);
    if (!read || got == 0) {
      int error = read ? 0 : errno;
      report_read_error(file->name);
      report_system_error(file->name, error);
      return 0;
    }
    if (!write_file_at(out, to->buffer, got, out_at + done)) {
      report_write_error(to->name);
      return 0;
    }
    done += got;
  }
  return 1;
}

// Copies the runs by copy_file_range. *refused when the kernel would copy
// nothing (no message then, nothing written).
static int copy_runs(InputFile *file, const Run *runs, size_t run_count, uint64_t count, CopyTarget *to,
                     bool *refused) {
  *refused = false;
  SystemFile in = file_of_stream(file->stream);
  if (fflush(to->stream) != 0) {
    report_write_error(to->name);
    return 0;
  }
  SystemFile out = file_of_stream(to->stream);
  uint64_t start = 0;
  EntryStatus in_status, out_status;
  if (!stream_position(to->stream, &start) || !file_status(in, &in_status) || !file_status(out, &out_status)) {
    *refused = true;
    return 0;
  }
  // Bytes the input lacks are a read error, reported as the portable path does.
  for (size_t r = 0; r < run_count; ++r)
    if (runs[r].position + runs[r].length > in_status.size) {
      *refused = true;
      return 0;
    }
  if (g_refusal_known && g_refused_input == in_status.device && g_refused_output == out_status.device) {
    *refused = true;
    return 0;
  }
  if (g_copy_piece_hook != nullptr) g_copy_piece_hook(0);

  Summing summing;
  summing.file = in;
  summing.runs = runs;
  summing.run_count = run_count;
  summing.stop.store(false);
  summing.copied.store(0);
  summing.sum = 0;
  summing.error = 0;
  summing.short_read = false;
  bool threaded = to->summing;
  // The summing thread reads into a buffer of its own (the copy's may be
  // needed to finish a copy the kernel stops).
  // Declared before the thread, so it outlives it.
  std::vector<uint8_t> sum_buffer;
  summing.buffer = nullptr;
  summing.buffer_size = SUM_BUFFER;
  if (threaded) {
    sum_buffer.resize(SUM_BUFFER);
    summing.buffer = sum_buffer.data();
    expect_sequential_reading(in);
  }
  std::thread thread;

  int done = 1;
  bool through_buffer = false;
  uint64_t copied = 0;
  for (size_t r = 0; r < run_count && done; ++r) {
    uint64_t in_at = runs[r].position;
    uint64_t out_at = start + copied;
    uint64_t left = runs[r].length;
    while (left > 0 && done) {
      if (through_buffer) {
        done = finish_through_buffer(file, out, in_at, out_at, left, to);
        copied += left;
        summing.copied.store(copied, std::memory_order_release);
        summing.copied.notify_one();
        break;
      }
      uint64_t ask = std::min<uint64_t>(left, copied == 0 ? PROBE : PIECE);
      bool refusal = false;
      int64_t n = system_copy(in, &in_at, out, &out_at, ask, &refusal);
      if (n < 0 && refusal) {
        if (copied == 0) {
          g_refusal_known = true;
          g_refused_input = in_status.device;
          g_refused_output = out_status.device;
          *refused = true;
          return 0;
        }
        // Refused half-way: the rest goes through the buffer.
        through_buffer = true;
        continue;
      }
      if (n <= 0) {
        int error = n < 0 ? errno : 0;
        if (is_write_side(error)) {
          errno = error;
          report_write_error(to->name);
        } else {
          report_read_error(file->name);
          report_system_error(file->name, error);
        }
        done = 0;
        break;
      }
      left -= (uint64_t)n;
      write_behind(to->stream, start + copied, start + copied + (uint64_t)n);
      copied += (uint64_t)n;
      summing.copied.store(copied, std::memory_order_release);
      summing.copied.notify_one();
      if (threaded && !thread.joinable()) thread = start_summing(&summing);
      if (g_copy_piece_hook != nullptr) g_copy_piece_hook(copied);
    }
  }

  if (!done) {
    summing.stop.store(true, std::memory_order_release);
    // Wakes the summing if it waits for bytes that will not come.
    summing.copied.store(UINT64_MAX, std::memory_order_release);
    summing.copied.notify_one();
  }
  if (thread.joinable()) thread.join();
  if (!done) return 0;
  if (summing.short_read || summing.error != 0) {
    report_read_error(file->name);
    report_system_error(file->name, summing.error);
    return 0;
  }
  if (!seek_stream(to->stream, start + count)) {
    report_seek_error(to->name);
    return 0;
  }
  to->sum += summing.sum;
  return 1;
}

static bool kernel_path_fits(const InputFile *file, uint64_t count, const CopyTarget *to) {
  CopyPath path = chosen_path();
  bool kernel = path == COPY_KERNEL || (path == COPY_AUTOMATIC && !to->summing);
  return kernel && file->xor_key == 0 && file->stream != nullptr && count != 0;
}

int copy_subfile_range(InputFile *file, uint32_t first_slot, uint64_t offset, uint64_t count, CopyTarget *to) {
  // Ranges the FAT does not hold whole go the portable way, which reports them.
  if (kernel_path_fits(file, count, to) && file->block_size != 0 && first_slot < file->slot_count) {
    const uint8_t *entry = file->slots[first_slot].entry;
    uint64_t size = entry[12] | entry[13] << 8 | (uint32_t)entry[14] << 16 | (uint32_t)entry[15] << 24;
    size_t run_count = offset + count <= size ? subfile_runs(file, first_slot, offset, count, nullptr) : 0;
    if (run_count != 0) {
      std::vector<Run> runs(run_count);
      subfile_runs(file, first_slot, offset, count, runs.data());
      bool refused;
      int done = copy_runs(file, runs.data(), run_count, count, to, &refused);
      if (!refused) return done;
    }
  }
  return copy_portable(file, first_slot, offset, count, to);
}

int copy_input_range(InputFile *file, uint64_t offset, uint64_t count, CopyTarget *to) {
  if (kernel_path_fits(file, count, to)) {
    Run run = {offset, count};
    bool refused;
    int done = copy_runs(file, &run, 1, count, to, &refused);
    if (!refused) return done;
  }
  return copy_portable(file, WHOLE_FILE, offset, count, to);
}
