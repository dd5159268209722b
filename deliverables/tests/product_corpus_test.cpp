// Every program of tests/shaders/valid/, examples/ and tests/arb/valid/
// through the three exports of the product as its bindings leave it, on the
// chips of the table. Prints a table (program x chip: compiled, or the
// refusal's number in the list of messages after it) and a summary per chip
// generation and stage. Fails on a success without machine code (a hardware
// answer without a program end, or statistics without one) and on a refusal
// not on the expected list; a crash or a hang fails the run itself.
//
// Every chip id of the table runs (32-44, 48-51): about 11 s in the debug
// build, some 35 s under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/api.h"
#include "analysis/chips/chip_table.h"
#include "deliverables/tests/expected_refusals.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::ExpectedRefusal;

// The table's chips from id 32 on, in id order (the table's own order is
// its lookup order).
std::vector<int> EveryChip() {
  std::vector<int> chips;
  const ChipRecord* rows = ChipTableRows();
  for (int i = 0; i < kChipTableRowCount; ++i)
    if (rows[i].id >= 32) chips.push_back(static_cast<int>(rows[i].id));
  std::sort(chips.begin(), chips.end());
  return chips;
}

// The caller's shader kinds by file ending.
struct Ending {
  const char* ending;
  uint32_t kind;
  const char* stage;
};
constexpr Ending kEndings[] = {
    {".vert", ORV_KIND_GLSL_VERTEX, "vertex"},      {".frag", ORV_KIND_GLSL_FRAGMENT, "fragment"},
    {".geom", ORV_KIND_GLSL_GEOMETRY, "geometry"},  {".vp", ORV_KIND_ARB_VERTEX, "ARB vertex"},
    {".fp", ORV_KIND_ARB_FRAGMENT, "ARB fragment"},
};

// The encoding generations: Tovan and Ulvan of the Kivo model, Vexan and Wyran.
const char* GenerationOf(int chip) {
  if (IsVexanChipId(chip)) return "Vexan";
  if (IsWyranChipId(chip)) return "Wyran";
  const DisasmTarget target = ChipToDisasmTarget(static_cast<uint32_t>(chip));
  return target == DisasmTarget::TovanA || target == DisasmTarget::TovanB ? "Tovan" : "Ulvan";
}

struct Program {
  std::string name;
  const Ending* ending;
  std::string source;
};

std::vector<Program> Corpus() {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  std::vector<Program> programs;
  if (root == nullptr) return programs;
  for (const char* folder : {"tests/shaders/valid", "examples", "tests/arb/valid"}) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(root) / folder)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
      // IL text (examples/lighting.il) is no export input.
      const Ending* ending = nullptr;
      for (const Ending& e : kEndings)
        if (path.extension() == e.ending) ending = &e;
      if (ending == nullptr) continue;
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      programs.push_back({path.filename().string(), ending, text.str()});
    }
  }
  return programs;
}

ShaderAnalysisInput InputOf(const Program& p) {
  ShaderAnalysisInput in;
  std::memset(&in, 0, sizeof in);
  in.version = 286;
  in.source = p.source.c_str();
  in.shaderKind = p.ending->kind;
  return in;
}

bool HasLine(const std::string& text, const char* line) {
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);)
    if (l == line) return true;
  return false;
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line.empty() ? "(no message)" : line;
}

const ExpectedRefusal* Expected(std::span<const ExpectedRefusal> list, const std::string& program, int chip,
                                const std::string& message) {
  for (const ExpectedRefusal& e : list) {
    if (chip < e.firstChip || chip > e.lastChip) continue;
    if (std::strcmp(e.program, "*") != 0 && program != e.program) continue;
    if (message.find(e.message) != std::string::npos) return &e;
  }
  return nullptr;
}

const testing::CodeWithoutStatistics* NoStatistics(const std::string& program, int chip) {
  for (const testing::CodeWithoutStatistics& e : testing::kCodeWithoutStatistics)
    if (chip >= e.firstChip && chip <= e.lastChip && program == e.program) return &e;
  return nullptr;
}

TEST(ProductCorpus, EveryProgramOnEveryChip) {
  const std::vector<Program> programs = Corpus();
  ASSERT_GT(programs.size(), 100u);
  const std::vector<int> chips = EveryChip();

  std::vector<std::string> messages;  // numbered in the table
  auto number = [&](const std::string& m) {
    auto it = std::find(messages.begin(), messages.end(), m);
    if (it == messages.end()) it = messages.insert(it, m);
    return static_cast<int>(it - messages.begin()) + 1;
  };
  // generation -> stage -> (compiled, refused by message)
  struct Tally {
    int compiled = 0;
    std::map<int, int> refused;
  };
  std::map<std::string, std::map<std::string, Tally>> summary;
  std::set<const ExpectedRefusal*> used;
  std::set<const testing::CodeWithoutStatistics*> usedNoStatistics;

  std::printf("%-56s", "program");
  for (int chip : chips) std::printf(" %4d", chip);
  std::printf("\n");
  std::string out(1 << 20, '\0');
  for (const Program& p : programs) {
    const ShaderAnalysisInput in = InputOf(p);
    // The IL export names no chip: once per program. It compiles for chip 32,
    // so a shader using an extension only later chips have has none.
    int size = static_cast<int>(out.size());
    const int il = ORV_DisassembleILShader(&in, out.data(), &size);
    std::printf("%-56s", (p.name + (il == 1 ? "" : " (no IL)")).c_str());
    for (int chip : chips) {
      size = static_cast<int>(out.size());
      const int hw = ORV_DisassembleHWShader(&in, chip, out.data(), &size);
      const std::string text = out.c_str();
      HwStatsRecord record{};
      record.version = 287;
      const int stats = ORV_CalcHWStats(&in, chip, &record);
      Tally& tally = summary[GenerationOf(chip)][p.ending->stage];
      if (hw == 1) {
        std::printf("   ok");
        ++tally.compiled;
        EXPECT_TRUE(HasLine(text, "END_OF_PROGRAM")) << p.name << " on chip " << chip << ": no program end\n" << text;
        if (const auto* e = NoStatistics(p.name, chip); e != nullptr && stats != 1) {
          usedNoStatistics.insert(e);
          continue;
        }
        EXPECT_EQ(stats, 1) << p.name << " on chip " << chip << ": code without statistics";
        continue;
      }
      const std::string message = FirstLine(text);
      const int n = number(message);
      std::printf(" %4s", ("R" + std::to_string(n)).c_str());
      ++tally.refused[n];
      EXPECT_EQ(stats, 0) << p.name << " on chip " << chip << ": statistics without code";
      const ExpectedRefusal* e = Expected(testing::kRequiredRefusals, p.name, chip, message);
      if (e == nullptr) e = Expected(testing::kOpenIssueRefusals, p.name, chip, message);
      if (e != nullptr) {
        used.insert(e);
        continue;
      }
      ADD_FAILURE() << p.name << " on chip " << chip << " refused, not expected: " << message;
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("\nrefusals:\n");
  for (std::size_t i = 0; i < messages.size(); ++i) std::printf("  R%zu: %s\n", i + 1, messages[i].c_str());
  std::printf("\nper generation and stage (compiled / refused, by message):\n");
  for (const auto& [generation, stages] : summary)
    for (const auto& [stage, tally] : stages) {
      std::printf("  %-6s %-13s %3d compiled", generation.c_str(), stage.c_str(), tally.compiled);
      for (const auto& [n, count] : tally.refused) std::printf(", %d R%d", count, n);
      std::printf("\n");
    }
  // An entry no refusal matched has done its work.
  {
    for (std::span<const ExpectedRefusal> list : {std::span<const ExpectedRefusal>(testing::kRequiredRefusals),
                                                  std::span<const ExpectedRefusal>(testing::kOpenIssueRefusals)})
      for (const ExpectedRefusal& e : list)
        if (!used.count(&e))
          ADD_FAILURE() << "expected refusal \"" << e.message << "\" of " << e.program << " matched nothing: the entry can go";
    for (const testing::CodeWithoutStatistics& e : testing::kCodeWithoutStatistics)
      if (!usedNoStatistics.count(&e)) ADD_FAILURE() << e.program << " has statistics now: its entry can go";
  }
}

}  // namespace
}  // namespace orv
