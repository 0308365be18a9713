// SPDX-License-Identifier: MIT
// The benchmark file's known pattern: every 8-byte word is a function of its offset, so
// that a client checks any reply against the offset it asked for, with no copy of the
// file at hand. Also makes such a file and checks one whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The word stored little-endian at `offset8`, a multiple of 8.
uint64_t pattern_word(uint64_t offset8);
// Fills `buf` with the pattern of the file's bytes [offset, offset + n).
void pattern_fill(uint8_t* buf, uint64_t offset, size_t n);
// Checks `buf` against the pattern of [offset, offset + n): every byte when `full`, else
// one word in each 4 KiB page (at a place that `salt` moves) and the last word. 0 when
// they match, else 1 + the index in `buf` of a wrong byte.
int64_t pattern_check(const uint8_t* buf, uint64_t offset, size_t n, bool full, uint64_t salt);
// Makes `path` a pattern file of `size` bytes unless it already is one of that size,
// then reads it whole and checks every byte (which also brings it into the page cache).
// False, with the reason in `*why`, on any failure or mismatch.
bool pattern_file_ready(const std::string& path, uint64_t size, std::string* why);
