// SPDX-License-Identifier: MIT
// What the scenarios of the hostile-load tool share: a scratch folder of media files, the
// handshake, and the scenarios that live in files of their own.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "load_client.h"

inline constexpr int32_t HANDSHAKE = 3320;

// A fresh folder for one scenario, removed with everything in it at the end.
struct scratch {
  std::string path;
  scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn3s-load-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path = std::filesystem::canonical(tmpl).string();
  }
  ~scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  std::string make(const std::string& rel, size_t size = 0) const {
    const std::filesystem::path p = std::filesystem::path(path) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    std::mt19937 gen(7);
    std::string block(1 << 16, '\0');
    for (size_t done = 0; done < size; done += block.size()) {
      for (auto& c : block) c = static_cast<char>(gen());
      f.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
    }
    return p.string();
  }
};

inline bool handshake(client& c, int timeout_ms) {
  std::string reply;
  return c.send_code(HANDSHAKE) && c.recv_string(&reply, timeout_ms) == outcome::reply;
}

// 5. Slow readers: what they hold in the kernel while they read and once their sessions
// have ended.
void slow_readers(const std::string& program);
// 6. A burst of connects: how soon each is answered, with the listen backlog at
// `backlog` (0: the server's own).
void connect_burst(const std::string& program, int backlog);
