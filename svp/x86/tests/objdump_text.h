// Generated x86 code through the system's objdump, for tests that check the
// code decodes (no "(bad)") where the encoder's own view could be wrong.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orv::svp::x86test {

inline bool HaveObjdump() { return std::system("objdump --version > /dev/null 2>&1") == 0; }

// objdump's listing of `code` as raw 32- or 64-bit x86; empty when the
// temporary file or the pipe cannot be made.
inline std::string ObjdumpText(const uint8_t* code, size_t size, bool is64) {
  char path[] = "/tmp/svp_objdumpXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const bool written = write(fd, code, size) == static_cast<ssize_t>(size);
  close(fd);
  std::string text;
  if (written) {
    const std::string cmd = std::string("objdump -D -b binary -m ") + (is64 ? "i386:x86-64" : "i386") + " " + path;
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
      char line[512];
      while (fgets(line, sizeof line, pipe)) text += line;
      pclose(pipe);
    }
  }
  unlink(path);
  return text;
}

inline std::string ObjdumpText(const std::vector<uint8_t>& code, bool is64) {
  return ObjdumpText(code.data(), code.size(), is64);
}

}  // namespace orv::svp::x86test
