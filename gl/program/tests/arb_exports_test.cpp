// ARB programs through the three exports with the product's ARB handlers and
// the real hardware compiler: the IL export answers the program's IL, an
// invalid program answers its log, the hardware code walks cleanly through
// the VLIW disassembler's checks and the statistics are the analyzer's own
// on the same code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/api.h"
#include "analysis/api/export_input.h"
#include "analysis/chips/chip_table.h"
#include "analysis/stats/tovan_analyzer.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/program/arb_compile.h"
#include "gl/program/compile_entries.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/tests/export_answers.h"

namespace orv::SCL {
namespace {

using backend::StageOutputImage;

// The product's collect, keeping the code of the last compile.
struct LastCode {
  // Static because the client's collect is a plain function pointer and has no object to write to.
  // It outlives each test, so the fixture clears it.
  static inline std::vector<StageOutputImage> images;
  // Lets the product's function do the work and keeps a copy of what it took. A refused compile
  // adds nothing, so the last image belongs to the last compile that was collected.
  static bool Collect(sc::SCHandle* h, const sc::SCCompileOutput* out, uint32_t size, StageOutputImage& image) {
    const bool taken = backend::CollectCompiledStage(h, out, size, image);
    if (taken) images.push_back(image);
    return taken;
  }
};

using Answers = testing::ExportAnswers;

constexpr int kChips[] = {32, 36, 40, 41, 48};

// A file that cannot be opened gives an empty string, which the caller has to check.
std::string CorpusText(const std::string& file) {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/arb/" + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts whole lines that are equal to the given one; a longer line that contains it does not
// count.
int Count(const std::string& text, const std::string& line) {
  int n = 0;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) n += l == line;
  return n;
}

bool HasErrorLine(const std::string& text) {
  std::string lower = text;
  // The lambda takes an unsigned char because tolower is undefined for negative values, which a
  // plain char can have.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("error") != std::string::npos;
}

class ArbExports : public ::testing::Test {
 protected:
  ArbExports() {
    LastCode::images.clear();
    // Starts from the product's client and swaps only the collect function, so the compile itself
    // is the real one.
    backend::HwCompilerClient client = backend::ProductHwCompilerClient();
    client.collect = &LastCode::Collect;
    previousClient_ = backend::SetHwCompilerClient(client);
    CompileHandlers handlers = GetCompileHandlers();
    handlers.arbVertex = &CompileArbVertexProgram;
    handlers.arbFragment = &CompileArbFragmentProgram;
    previousHandlers_ = SetCompileHandlers(handlers);
  }
  // Puts both global hooks back, the last one replaced first.
  ~ArbExports() override {
    SetCompileHandlers(previousHandlers_);
    backend::SetHwCompilerClient(previousClient_);
  }

  static Answers Run(const std::string& source, uint32_t kind, int chip) {
    return testing::RunExports(source.c_str(), kind, chip);
  }

  // The last compile's code, read by the analyzer as the export did.
  static void ExpectAnalyzerAgrees(const Answers& a, int chip) {
    ASSERT_FALSE(LastCode::images.empty());
    const StageOutputImage& code = LastCode::images.back();
    ASSERT_FALSE(code.code.empty());
    ChipRecord chipRecord{};
    ASSERT_TRUE(LookupChipRecord(chip, &chipRecord));
    // Starts as a copy of the answer, so a field the analyzer leaves alone compares equal and the
    // check covers the fields it writes.
    HwStatsRecord expected = a.record;
    stats::TovanAnalyzer analyzer;
    // The comparison below is byte for byte with no tolerance, so these arguments have to be the
    // same ones the export passes.
    ASSERT_TRUE(analyzer.ComputeStats(code.code.data(), static_cast<uint32_t>(code.code.size()), &expected,
                                      &chipRecord, PowerBySquaring(0.97f, 4 * chipRecord.unitCount[1]), 128.0f, 255,
                                      0, 0));
    EXPECT_EQ(std::memcmp(&expected, &a.record, sizeof expected), 0);
  }

  backend::HwCompilerClient previousClient_{};
  CompileHandlers previousHandlers_{};
  // Members are built before the constructor's body and destroyed after the destructor's, so this
  // spans the swap of the client and handlers and their return.
  ProgramFrontEndInstall install_;
};

TEST_F(ArbExports, CorpusProgramsAnswerOnEveryChip) {
  struct Program {
    const char* file;
    uint32_t kind;
    const char* ilHeader;
  };
  const Program programs[] = {{"valid/texture.fp", ORV_KIND_ARB_FRAGMENT, "il_ps_2_0"},
                              {"valid/transform.vp", ORV_KIND_ARB_VERTEX, "il_vs_2_0"}};
  for (const Program& p : programs) {
    const std::string source = CorpusText(p.file);
    // Tells a missing corpus file apart from a compile that fails.
    ASSERT_FALSE(source.empty()) << p.file;
    for (int chip : kChips) {
      SCOPED_TRACE(std::string(p.file) + " on chip " + std::to_string(chip));
      // Otherwise the analyzer check could read the code of the previous chip when this run
      // collects none.
      LastCode::images.clear();
      const Answers a = Run(source, p.kind, chip);
      ASSERT_EQ(a.il, 1) << a.ilText;
      EXPECT_NE(a.ilText.find(p.ilHeader), std::string::npos) << a.ilText;
      ASSERT_EQ(a.hw, 1) << a.hwText;
      EXPECT_FALSE(HasErrorLine(a.hwText)) << a.hwText;
      // Exactly one such line means the walk reached the end of the program and did not run on
      // into a second.
      EXPECT_EQ(Count(a.hwText, "END_OF_PROGRAM"), 1) << a.hwText;
      ASSERT_EQ(a.stats, 1);
      ExpectAnalyzerAgrees(a, chip);
    }
  }
}

TEST_F(ArbExports, AnInvalidProgramAnswersItsLog) {
  const std::string source = "!!ARBvp1.0\nTEMP a;\nTEMP a;\nEND\n";
  for (int chip : kChips) {
    SCOPED_TRACE(chip);
    const Answers a = Run(source, ORV_KIND_ARB_VERTEX, chip);
    // The hardware export fails, yet its text still carries the log with the line of the second
    // declaration.
    EXPECT_EQ(a.hw, 0);
    EXPECT_NE(a.hwText.find("line 3: redeclared variable name"), std::string::npos) << a.hwText;
    EXPECT_EQ(a.stats, 0);
  }
}

TEST_F(ArbExports, AVertexProgramWithoutInstructionsFailsWithAWord) {
  // The compile answers an empty log; the export must still say something.
  const Answers a = Run("!!ARBvp1.0\nPARAM p = state.matrix.mvp.row[0];\nEND\n", ORV_KIND_ARB_VERTEX, 32);
  EXPECT_EQ(a.hw, 0);
  // The whole text is compared, because with an empty log the fallback has to stand alone.
  EXPECT_EQ(a.hwText, kCompileFailureText);
  EXPECT_EQ(a.stats, 0);
}

TEST_F(ArbExports, ADetectedProgramStartingWithABlankHasAnInvalidHeader) {
  // Detection skips the blank; the header check does not.
  const std::string source = " !!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n";
  // Kind 0 names no stage and leaves the choice to detection. The text must be recognised as an
  // ARB program for the header message to appear at all.
  const Answers a = Run(source, 0, 32);
  EXPECT_EQ(a.hw, 0);
  EXPECT_NE(a.hwText.find("line 1: invalid header"), std::string::npos) << a.hwText;
}

}  // namespace
}  // namespace orv::SCL
