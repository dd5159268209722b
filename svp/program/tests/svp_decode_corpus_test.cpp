// The parse's decoder against the interpreter's test decoder on every
// instruction of the corpus's vertex shaders as the GL translator writes
// them: the same token count and the same operand fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/runtime/tests/svp_test_program.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/slice_shaders.h"
#include "glsl/parse/tests/front_end_harness.h"
#include "svp/program/svp_decode.h"
#include "svp/program/svp_il_info.h"
#include "svp/program/tests/svp_program_fixture.h"

namespace orv::svp {
namespace {

std::string SourceDir() {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  return root != nullptr ? root : ".";
}

std::string Around(const std::vector<uint32_t>& words, uint32_t at) {
  std::string s;
  for (uint32_t k = at >= 12 ? at - 12 : 0; k < at + 10 && k < words.size(); ++k) {
    char hex[12];
    std::snprintf(hex, sizeof hex, k == at ? " [%08x]" : " %08x", words[k]);
    s += hex;
  }
  return s;
}

// An offset word past 12 bits in the instruction at `at` (the decoder refuses those).
bool WideOffset(const std::vector<uint32_t>& words, uint32_t at) {
  for (uint32_t k = at + 1; k < words.size() && k < at + 16; ++k) {
    const uint32_t offsetAt = k + 1 + ((words[k] >> 22) & 1);
    if ((words[k] & (1u << 26)) && offsetAt < words.size() && words[offsetAt] > 0xFFF) return true;
  }
  return false;
}

class SvpDecodeCorpus : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  SvpDecodeCorpus() { request_.generateCode = 1; }

  std::vector<uint32_t> Translate(const std::string& source) {
    compiler_.reset(SCL::CreateStageCompiler(SCL::kStageVertex));
    if (!compiler_) return {};
    SCL::BindCompilerTranslation(*compiler_, request_);
    if (CompileOne(compiler_.get(), source.c_str()) != 1 || compiler_->compileOk == 0) return {};
    return SCL::testing::AssembleSliceStage(*compiler_);
  }

  std::unique_ptr<SCL::GLStageCompiler> compiler_;
};

// The test decoder folds an immediate offset into a directly addressed
// register, maps the program's v and o registers to inputs and outputs, and
// keeps no divide modifier or index bound; the parse's decoder keeps offsets
// apart for its finishing step. Both are brought to the test decoder's terms.
uint32_t MapType(uint32_t word) {
  const uint32_t type = (word >> 16) & 0x3F;
  const uint32_t mapped = type == 33 ? 5 : type == 34 ? 11 : type;
  return (word & ~(0x3Fu << 16)) | mapped << 16;
}

SvpDecodedInst Normalised(SvpDecodedInst f, uint32_t sources) {
  f.destination = MapType(f.destination);
  // The test decoder reads a destination offset only under a temporary index
  // (there as the register number); a direct destination's offset it drops.
  const uint32_t destOffset = (f.destRelativeRegister >> 19) & 0xFFF;
  if ((f.destRelative & 3) == 2 && destOffset) f.destination = SvpWithIndex(f.destination, destOffset);
  f.destRelativeRegister &= ~(0xFFFu << 19);
  for (uint32_t j = 0; j < sources && j < 3; ++j) {
    SvpSourceRecord& r = f.src[j];
    r.reg = MapType(r.reg);
    r.modifiers &= ~(7u << 21);
    const uint32_t offset = (r.relative >> 2) & 0xFFF;
    if ((r.relative & 3) == 0 && offset) {
      r.reg = SvpWithIndex(r.reg, (r.reg & 0xFFFF) + offset);
      r.relative &= ~(0xFFFu << 2);
    }
    if ((r.relative & 3) == 2) r.relativeRegister &= ~(0xFFFu << 19);
  }
  return f;
}

void ExpectSameForm(SvpDecodedInst a, SvpDecodedInst b, uint32_t sources, const std::string& where) {
  a = Normalised(a, sources);
  b = Normalised(b, sources);
  EXPECT_EQ(a.destination, b.destination) << where;
  EXPECT_EQ(a.modes, b.modes) << where;
  EXPECT_EQ(a.control, b.control) << where;
  EXPECT_EQ(a.destRelative, b.destRelative) << where;
  EXPECT_EQ(a.destRelativeRegister, b.destRelativeRegister) << where;
  for (uint32_t j = 0; j < sources && j < 3; ++j) {
    EXPECT_EQ(a.src[j].reg, b.src[j].reg) << where << " source " << j;
    EXPECT_EQ(a.src[j].modifiers, b.src[j].modifiers) << where << " source " << j;
    EXPECT_EQ(a.src[j].relative, b.src[j].relative) << where << " source " << j;
    EXPECT_EQ(a.src[j].relativeRegister, b.src[j].relativeRegister) << where << " source " << j;
  }
}

TEST_F(SvpDecodeCorpus, DecodersAgreeOnTranslatedVertexShaders) {
  uint32_t shaders = 0, compared = 0, unsupported = 0, wideOffsets = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SourceDir() + "/tests/shaders/valid")) {
    if (entry.path().extension() != ".vert") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<uint32_t> words = Translate(text.str());
    if (words.size() < 2) continue;
    ++shaders;
    words.push_back(kSvpIlEnd);
    // The interpret-only parse splits the stream into instructions.
    programtest::ParseFixture f(kSvpParseInterpretOnly);
    f.limits.words[kSvpLimitConstants] = 0x10000;  // uniforms before the back end places them
    const int status = f.Parse(words);
    const uint32_t stop = f.kind.stoppedAt < words.size() ? words[f.kind.stoppedAt] & 0xFFFF : 0;
    if ((status == 1 && svpIlCategory(stop) == kSvpCatUnsupported) || status == 4) {
      ++unsupported;  // opcodes without a software path
      continue;
    }
    if (status == 1 && WideOffset(words, f.kind.stoppedAt)) {
      ++wideOffsets;  // uniforms numbered before the back end places them
      continue;
    }
    ASSERT_EQ(status, 0) << entry.path() << " at opcode " << stop  << Around(words, f.kind.stoppedAt);
    const std::vector<uint32_t> raw = f.Raw();
    const std::vector<uint32_t> lengths = f.Lengths();
    size_t at = 0;
    for (uint32_t i = 0; i < lengths.size(); at += lengths[i], ++i) {
      const uint32_t* tokens = raw.data() + at;
      const uint32_t op = tokens[0] & 0xFFFF;
      if (op == kSvpIlCase || svpIlCategory(op) > kSvpCatArithmeticLike) continue;
      const test::Shape shape = test::ShapeOf(op);
      // The test decoder reads no operands of resource opcodes.
      if (shape.dsts == 0 && shape.srcs == 0 && svpIlOpcodeInfo(op).sources != 0) continue;
      std::string where = entry.path().filename().string() + " instruction " + std::to_string(i) + ":";
      for (uint32_t k = 0; k < lengths[i]; ++k) {
        char hex[12];
        std::snprintf(hex, sizeof hex, " %08x", tokens[k]);
        where += hex;
      }
      EXPECT_EQ(test::InstructionLength(tokens, raw.data() + raw.size()), lengths[i]) << where;
      SvpDecodedInst reference;
      SvpInitDecodedInst(&reference);
      reference.modes |= op << 10;
      reference.control = (tokens[0] >> 16) & 0x3FFF;
      SvpInterpState state;
      ASSERT_TRUE(test::DecodeOperands(state, tokens, lengths[i], &reference)) << where;

      SvpDecodedInst form;
      svpInitDecodedInst(&form);
      EXPECT_EQ(svpDecodeIlInstruction(tokens, lengths[i], &form), int32_t(lengths[i])) << where;
      ExpectSameForm(form, reference, svpSourceCount(form) - (op == kSvpIlCmov ? 1 : 0), where);
      ++compared;
    }
  }
  // Today 15 of 28 translate into what the software path takes.
  EXPECT_GE(shaders - unsupported - wideOffsets, 15u);
  EXPECT_GT(compared, 100u);
}

}  // namespace
}  // namespace orv::svp
