// Every program of tests/shaders/valid/ and examples/ through the
// differential check on chips 32, 36, 40, 41 and 48, a few random input sets
// each.
// A program the front end refuses is counted, not a difference. A difference
// or a tool failure fails the test unless it is listed below with the fault
// it comes from (each reported to the lead); the run prints every outcome.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <span>
#include <string>

#include "tests/differential/differential.h"

namespace orv::differential {
namespace {

namespace fs = std::filesystem;

constexpr int kChips[] = {32, 36, 40};
constexpr int kRounds = 2;

// Known outcomes other than agreement: file, outcome, the fault.
struct Expected {
  const char* file;
  Outcome outcome;
  const char* fault;
};
// Empty: every program that compiles agrees on chips 32-40. A fault found
// and not mended in time gets an entry here, with its cause.
constexpr std::array<Expected, 0> kExpected{};
// Chips 41 and 48: what the check cannot run. Empty: every program that
// compiles there agrees.
constexpr std::array<Expected, 0> kExpectedOnVexanChips{};
const Expected* FindExpected(std::span<const Expected> list, const std::string& file) {
  for (const Expected& e : list)
    if (file == e.file) return &e;
  return nullptr;
}

int KindOf(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".vert" ? 1 : ext == ".frag" ? 2 : ext == ".geom" ? 3 : 0;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

uint64_t SeedOf(const std::string& name, int chip) {
  uint64_t h = 1469598103934665603ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h ^ static_cast<uint64_t>(chip);
}

void RunCorpus(std::span<const int> chips, std::span<const Expected> known);

TEST(DifferentialCorpus, ValidShadersAndExamplesAgreeOnChips32To40) { RunCorpus(kChips, kExpected); }

// The Vexan and Wyran encodings, with the literals in their constant buffer.
TEST(DifferentialCorpus, ValidShadersAndExamplesAgreeOnChips41And48) {
  constexpr int kVexan[] = {41, 48};
  RunCorpus(kVexan, kExpectedOnVexanChips);
}

void RunCorpus(std::span<const int> chips, std::span<const Expected> known) {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::map<Outcome, int> counts;
  int compared = 0;
  for (const char* folder : {"tests/shaders/valid", "examples"}) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(root) / folder))
      if (KindOf(e.path()) != 0) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
      const std::string name = path.filename().string();
      const std::string source = Read(path);
      const Expected* expected = FindExpected(known, name);
      for (int chip : chips) {
        const DifferentialResult r = RunDifferential(source, KindOf(path), chip, SeedOf(name, chip), kRounds);
        ++counts[r.outcome];
        compared += r.channelsCompared;
        std::printf("%-48s chip %d: %s, %d rounds%s%s", name.c_str(), chip, OutcomeName(r.outcome), r.roundsRun,
                    r.notCompared.empty() ? "" : ", not compared: ", r.notCompared.c_str());
        if (r.undefinedRounds > 0) std::printf(", %d input sets out of range", r.undefinedRounds);
        std::printf("\n");
        if (!r.unwrittenReads.empty()) std::printf("  %s\n", r.unwrittenReads.c_str());
        if (r.outcome == Outcome::kAgreed || r.outcome == Outcome::kRefused) {
          if (expected != nullptr && r.outcome == Outcome::kAgreed)
            std::printf("  listed as %s (%s) but agrees now: the entry can go\n", OutcomeName(expected->outcome),
                        expected->fault);
          continue;
        }
        if (expected != nullptr && expected->outcome == r.outcome) {
          std::printf("  expected: %s\n  %s\n", expected->fault, r.report.substr(0, r.report.find('\n')).c_str());
          continue;
        }
        ADD_FAILURE() << name << " on chip " << chip << ": " << OutcomeName(r.outcome) << "\n" << r.report;
      }
    }
  }
  std::printf("agreed %d, refused %d, differs %d, tool failure %d; %d output channels compared\n",
              counts[Outcome::kAgreed], counts[Outcome::kRefused], counts[Outcome::kDiffers],
              counts[Outcome::kToolFailure], compared);
  EXPECT_GT(counts[Outcome::kAgreed], 0);
}

}  // namespace
}  // namespace orv::differential
