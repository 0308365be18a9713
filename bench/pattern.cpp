// SPDX-License-Identifier: MIT
// The pattern, and the making and checking of a pattern file.
#include "pattern.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

// Only the word index, offset8 >> 3, enters the hash, so the low three bits of the argument are
// ignored.
uint64_t pattern_word(uint64_t offset8) {
  // splitmix64 of the word's index: neighbouring words differ in every bit, so a reply
  // from a wrong offset, or shifted by any number of bytes, never matches.
  uint64_t z = (offset8 >> 3) * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

static uint8_t pattern_byte(uint64_t offset) {
  // Takes byte (offset & 7) of the little-endian word at the aligned offset; for example, offset
  // 13 takes the word at 8 shifted right by 40 bits.
  return static_cast<uint8_t>(pattern_word(offset & ~uint64_t{7}) >> (8 * (offset & 7)));
}

static void put_le64(uint8_t* p, uint64_t v) {
  // Byte by byte, so the layout does not depend on the host's byte order or the buffer's
  // alignment.
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

static uint64_t get_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

void pattern_fill(uint8_t* buf, uint64_t offset, size_t n) {
  size_t i = 0;
  // Three phases: single bytes until the file offset is aligned, whole words, then the tail. With
  // offset 5 and n 20, offsets 5–7 are single bytes, words follow at 8 and 16, and offset 24 ends
  // the tail.
  for (; i < n && ((offset + i) & 7) != 0; i++) buf[i] = pattern_byte(offset + i);
  for (; i + 8 <= n; i += 8) put_le64(buf + i, pattern_word(offset + i));
  for (; i < n; i++) buf[i] = pattern_byte(offset + i);
}

static int64_t check_every_byte(const uint8_t* buf, uint64_t offset, size_t n) {
  size_t i = 0;
  for (; i < n && ((offset + i) & 7) != 0; i++)
    if (buf[i] != pattern_byte(offset + i)) return static_cast<int64_t>(i) + 1;
  for (; i + 8 <= n; i += 8)
    if (get_le64(buf + i) != pattern_word(offset + i)) {
      // The word differs, so this scan stops inside it at the first wrong byte; 1 is added so that
      // 0 can mean a match.
      for (size_t k = i;; k++)
        if (buf[k] != pattern_byte(offset + k)) return static_cast<int64_t>(k) + 1;
    }
  for (; i < n; i++)
    if (buf[i] != pattern_byte(offset + i)) return static_cast<int64_t>(i) + 1;
  return 0;
}

int64_t pattern_check(const uint8_t* buf, uint64_t offset, size_t n, bool full, uint64_t salt) {
  // Sampling needs an aligned offset and at least one whole word; every other case is checked byte
  // by byte.
  if (full || (offset & 7) != 0 || n < 8) return check_every_byte(buf, offset, n);
  constexpr size_t PAGE = 4096;
  for (size_t page = 0; page < n; page += PAGE) {
    const size_t words = std::min(PAGE, n - page) / 8;
    if (words == 0) break;
    // One word per page at index ((page number + salt) · 2654435761) mod words; any sampled
    // mismatch falls back to the full check, which then finds the exact byte.
    const size_t at = page + 8 * static_cast<size_t>(((page / PAGE + salt) * 2654435761u) % words);
    if (get_le64(buf + at) != pattern_word(offset + at)) return check_every_byte(buf, offset, n);
  }
  // The last aligned word that fits entirely; for example, n 4096 gives 4088.
  const size_t last = (n - 8) & ~size_t{7};
  if (get_le64(buf + last) != pattern_word(offset + last)) return check_every_byte(buf, offset, n);
  return 0;
}

namespace {
// Closes the descriptor on every return path.
struct fd_owner {
  int fd;
  ~fd_owner() {
    if (fd >= 0) close(fd);
  }
};
}  // namespace

static bool write_file(const std::string& path, uint64_t size, std::string* why) {
  // Written under a temporary name and renamed only once complete, so `path` never holds a partly
  // written file.
  const std::string tmp = path + ".part";
  fd_owner f{open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (f.fd < 0) return *why = "cannot create " + tmp + ": " + std::strerror(errno), false;
  std::vector<uint8_t> chunk(4 << 20);
  for (uint64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at));
    pattern_fill(chunk.data(), at, n);
    const ssize_t w = write(f.fd, chunk.data(), n);
    if (w <= 0) return *why = "cannot write " + tmp + ": " + std::strerror(errno), false;
    // A short write advances by what was written, and the next chunk is filled from that new
    // offset.
    at += static_cast<uint64_t>(w);
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) return *why = "cannot rename " + tmp, false;
  return true;
}

bool pattern_file_ready(const std::string& path, uint64_t size, std::string* why) {
  struct stat st {};
  // Only a missing file or one of the wrong size is rewritten; a file of the right size with wrong
  // contents fails the check below.
  if ((stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != size) &&
      !write_file(path, size, why))
    return false;
  fd_owner f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return *why = "cannot open " + path, false;
  std::vector<uint8_t> chunk(4 << 20);
  uint64_t at = 0;
  for (;;) {
    const ssize_t r = read(f.fd, chunk.data(), chunk.size());
    // An interrupted read is retried.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return *why = "cannot read " + path, false;
    if (r == 0) break;
    if (check_every_byte(chunk.data(), at, static_cast<size_t>(r)) != 0)
      return *why = path + " does not hold the pattern", false;
    at += static_cast<uint64_t>(r);
  }
  // Catches a file that grew or shrank between the stat above and the end of reading.
  if (at != size) return *why = path + " changed size while it was checked", false;
  return true;
}
