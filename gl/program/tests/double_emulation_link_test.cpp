// A double shader compiled for a chip context and linked, its IL taken
// before the back-end step: a chip without double opcodes calls an
// emulation subroutine wherever the native program has a double opcode, and
// keeps no double opcode; a chip with them keeps them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "analysis/il/il_opcode_lookup.h"
#include "analysis/il/il_opcode_table.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "gl/compiler/link/program_link.h"
#include "gl/compiler/writer.h"
#include "gl/program/compile_entries.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/link_driver_double.h"
#include "gl/program/translation_link_steps.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

constexpr char kPassVertex[] =
    "#version 150\n"
    "in vec4 pos;\n"
    "void main() { gl_Position = pos; }\n";

// The double operations the translation reaches, once each (square roots
// are refused without the chip's conversions).
constexpr char kDoubleFragment[] =
    "#version 150\n"
    "#extension GL_ARB_gpu_shader_fp64 : enable\n"
    "uniform double a;\n"
    "uniform double b;\n"
    "uniform int n;\n"
    "uniform float colour0;\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "  double s = a + b;\n"
    "  double p = a * b;\n"
    "  double q = a / b;\n"
    "  int e;\n"
    "  double m = frexp(a, e);\n"
    "  double l = ldexp(b, n);\n"
    "  double g = fma(a, b, s);\n"
    "  double h = max(a, b) - min(a, b);\n"
    "  double u = fract(a);\n"
    "  double c = double(colour0);\n"
    "  double k = a < b ? p : q;\n"
    "  double sum = s + p + q + m + l + g + h + k + u + c;\n"
    "  bool lt = sum < a;\n"
    "  bool ge = sum >= b;\n"
    "  bool eq = sum == a;\n"
    "  bool ne = sum != b;\n"
    "  colour = vec4(lt ? 1.0 : 0.0, ge ? 1.0 : 0.0, eq ? 1.0 : 0.0, ne ? float(e) : float(sum));\n"
    "}\n";

// The opcodes of a program's text by their mnemonics, controls dropped.
std::map<uint32_t, std::string> MnemonicsOf(const std::string& text) {
  std::map<std::string, uint32_t> byName;
  for (const il::IlOpcodeRow& row : il::kIlOpcodeTable) byName.emplace(row.name, row.opcode & 0xFFFFu);
  std::map<uint32_t, std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const std::string word = line.substr(start, line.find(' ', start) - start);
    auto found = byName.find(word);
    if (found == byName.end()) found = byName.find(word.substr(0, word.find('_')));
    if (found != byName.end()) out.emplace(found->second, word);
  }
  return out;
}

struct LinkedDoubles {
  std::string text;
  std::set<std::string> subroutines;  // the fragment stage's emulation subroutines
};

class DoubleEmulationLinkTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  // Compiles both stages with the chip's compile information and links them.
  LinkedDoubles CompileAndLink(int chipId) {
    testing::ContextScope context(static_cast<int32_t>(ChipToTargetIndex(static_cast<uint32_t>(chipId))),
                                  ChipToRevisionCode(static_cast<uint32_t>(chipId)));
    ShaderCompileRecord record;
    record.Init();
    FillCompileInfo(*context, request_, record);
    SupportEveryExtension();
    std::vector<std::unique_ptr<GLStageCompiler>> owned;
    GLStageCompiler* stages[2] = {};
    const char* sources[2] = {kPassVertex, kDoubleFragment};
    const int32_t kinds[2] = {kStageVertex, kStageFragment};
    for (int k = 0; k < 2; ++k) {
      owned.emplace_back(CreateStageCompiler(kinds[k]));
      stages[k] = owned.back().get();
      BindCompilerTranslation(*stages[k], request_);
      EXPECT_EQ(CompileOne(stages[k], sources[k]), 1) << stages[k]->messages.InfoLog();
      EXPECT_TRUE(stages[k]->compileOk) << stages[k]->messages.InfoLog();
    }
    LinkedDoubles out;
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    EXPECT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
    // The link adds the input conversion of the double uniforms; their
    // prologue goes before main, not as a subroutine.
    for (size_t slot = 0; slot < kConversionSlot; ++slot)
      if (GLFunction* f = stages[1]->internalSubroutines[slot]) out.subroutines.insert(*stages[1]->ViewFunction(f).name);
    out.text = testing::ExpectRoundTrip(linker.stageIL[kStageFragment]);
    return out;
  }
};

TEST_F(DoubleEmulationLinkTest, ChipsWithoutDoubleOpcodesCallTheSubroutines) {
  const LinkedDoubles native = CompileAndLink(41);
  const LinkedDoubles emulated = CompileAndLink(42);
  ASSERT_FALSE(HasFailure()) << native.text << emulated.text;

  // The native program keeps its double opcodes and makes no subroutine.
  std::set<uint32_t> doubles;
  for (const auto& [opcode, word] : MnemonicsOf(native.text))
    if (const EmulatedDoubleOp* op = FindEmulatedDoubleOp(opcode)) doubles.insert(op->opcode);
  EXPECT_TRUE(native.subroutines.empty());
  for (const char* name : {"dadd", "dmul", "ddiv", "dlt", "dge", "deq", "dne", "frexp", "ldexp", "dfrac", "d2f", "f2d", "dmad", "dmax",
                           "dmin"})
    EXPECT_EQ(doubles.count(il::IlOpcodeByName(name)), 1u) << name << "\n" << native.text;

  // The emulated one has none left, and for each a subroutine it calls.
  for (const auto& [opcode, word] : MnemonicsOf(emulated.text))
    EXPECT_EQ(FindEmulatedDoubleOp(opcode), nullptr) << word << "\n" << emulated.text;
  for (const uint32_t opcode : doubles) {
    const EmulatedDoubleOp* op = FindEmulatedDoubleOp(opcode);
    if (op->slot < 0) continue;  // expanded in place into the others
    EXPECT_EQ(emulated.subroutines.count(op->subroutineName), 1u) << op->subroutineName;
  }
  size_t calls = 0, bodies = 0;
  for (size_t at = emulated.text.find("call "); at != std::string::npos; at = emulated.text.find("call ", at + 1))
    ++calls;
  for (size_t at = emulated.text.find("func "); at != std::string::npos; at = emulated.text.find("func ", at + 1))
    ++bodies;
  EXPECT_EQ(bodies, emulated.subroutines.size()) << emulated.text;
  EXPECT_EQ(emulated.subroutines.count("__ZEVX_IFI_DPEMU_CONVERTINPUT_D1(d1;"), 1u);
  EXPECT_GE(calls, emulated.subroutines.size()) << emulated.text;
}

}  // namespace
}  // namespace orv::SCL
