// Translated IL read back from its text: the translator's words go through
// the IL disassembler and the IL assembler, and the assembled words must be
// the written ones (but for the first header word and modifier words that
// change nothing, which IL text does not carry). The slice's two shaders and
// corpus shaders that translate today.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/companion/companion_shader.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "gl/program/tests/slice_shaders.h"
#include "gl/program/tests/stage_translation_fixture.h"

namespace orv::SCL {
namespace {

using testing::CorpusShader;

class IlTokenRoundTrip : public testing::StageTranslationTest {
 protected:
  // Written words -> text -> assembled words, compared word by word.
  void ExpectSameTokens(int32_t stage, const std::string& source, const char* what) {
    SCOPED_TRACE(what);
    const std::vector<uint32_t> written = Translate(stage, source);
    ASSERT_FALSE(written.empty());
    testing::ExpectRoundTrip(written);
  }
};

TEST_F(IlTokenRoundTrip, SliceShadersKeepTheirTokens) {
  ExpectSameTokens(kStageFragment, testing::kSliceFragment, "fragment");
  ExpectSameTokens(kStageVertex, testing::kSliceVertex, "vertex companion");
}

TEST_F(IlTokenRoundTrip, CorpusShadersKeepTheirTokens) {
  struct Case {
    const char* file;
    int32_t stage;
  };
  const Case cases[] = {
      {"v110_blur.frag", kStageFragment},
      {"v110_deep_else_if.frag", kStageFragment},
      {"v120_array_constructors.frag", kStageFragment},
      {"v120_legacy_lookup.frag", kStageFragment},
      {"v120_skinning.vert", kStageVertex},
      {"v120_struct_constructor_conversion.frag", kStageFragment},
      {"v110_texcoords.vert", kStageVertex},
      {"v110_transform.vert", kStageVertex},
      {"v330_gbuffer.frag", kStageFragment},
  };
  for (const Case& c : cases) {
    const std::string source = CorpusShader(c.file);
    ASSERT_FALSE(source.empty()) << c.file;
    ExpectSameTokens(c.stage, source, c.file);
  }
}

// Words the text cannot carry are all the comparison forgives: a modifier
// word that does change something, left out by a writer, is a difference.
TEST_F(IlTokenRoundTrip, OnlyInvisibleWordsAreForgiven) {
  // mov r0, r1 with full destination mask and identity swizzle written out.
  const std::vector<uint32_t> written = {1, 0x200, 71, 0x440000, 0x55, 0x440001, 0x3210, 40};
  const std::vector<uint32_t> assembled = {0, 0x200, 71, 0x40000, 0x40001, 40};
  EXPECT_FALSE(testing::FirstDifferenceBeyondText(written, assembled));
  // An input read before any declaration: the assembler's "v" is type 5.
  const std::vector<uint32_t> input = {1, 0x200, 71, 0x440000, 0x55, 0x610001, 0x3210, 40};
  const std::vector<uint32_t> inputAssembled = {0, 0x200, 71, 0x40000, 0x50001, 40};
  EXPECT_FALSE(testing::FirstDifferenceBeyondText(input, inputAssembled));
  // udiv carries "inf_else_max", which its text cannot show.
  const std::vector<uint32_t> udiv = {1, 0x200, 0x3009F, 0x440000, 0x55, 0x440001, 0x3210, 0x440002, 0x3210, 40};
  const std::vector<uint32_t> udivAssembled = {0, 0x200, 0x9F, 0x40000, 0x40001, 0x40002, 40};
  EXPECT_FALSE(testing::FirstDifferenceBeyondText(udiv, udivAssembled));
  // div prints the control: losing it is a difference.
  std::vector<uint32_t> div = udiv, divAssembled = udivAssembled;
  div[2] = 0x30020;
  divAssembled[2] = 0x20;
  const auto at = testing::FirstDifferenceBeyondText(div, divAssembled);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->written, 2u);
  struct Case {
    std::vector<uint32_t> written;
    size_t at;
  };
  const Case cases[] = {
      {{1, 0x200, 71, 0x440000, 0x15, 0x440001, 0x3210, 40}, 3},  // x y z only
      {{1, 0x200, 71, 0x440000, 0x55, 0x440001, 0x3211, 40}, 5},  // reads y into x
      {{1, 0x200, 71, 0x440000, 0x55, 0x440001, 0x3210}, 7},      // one word short
      {{1, 0x201, 71, 0x440000, 0x55, 0x440001, 0x3210, 40}, 1},  // version
      {{1, 0x200, 71, 0x440000, 0x55, 0x450001, 0x3210, 40}, 5},  // "v1" read for r1
  };
  for (const Case& c : cases) {
    const auto at = testing::FirstDifferenceBeyondText(c.written, assembled);
    ASSERT_TRUE(at) << c.at;
    EXPECT_EQ(at->written, c.at);
  }
}

}  // namespace
}  // namespace orv::SCL
