// The corpus the export benchmarks run (every program of tests/shaders/valid/
// and the GLSL examples, in name order), and the figures they report over it.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orv::bench {

struct CorpusProgram {
  std::string name;
  std::string source;
};

inline std::vector<CorpusProgram> CorpusPrograms(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root / "tests/shaders/valid", ec))
    if (e.is_regular_file()) paths.push_back(e.path());
  for (const auto& e : fs::directory_iterator(root / "examples", ec)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".frag" || ext == ".vert" || ext == ".geom") paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<CorpusProgram> programs;
  for (const fs::path& p : paths) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    programs.push_back({p.filename().string(), text.str()});
  }
  return programs;
}

// The value at fraction p of the sorted values (nearest rank); 0 when empty.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[at];
}

inline long PeakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace orv::bench
