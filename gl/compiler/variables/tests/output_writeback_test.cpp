// The output write-back of an assembled stage, through the front end and
// the test stage: the moves of the epilogue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/translate_harness.h"

namespace orv::SCL {
namespace {

using testing::TranslateStage;

class OutputWriteBack : public ::testing::Test, public testing::TranslateHarness {
 protected:
  // The epilogue of a translated stage, as text.
  std::string Epilogue(TranslateStage& stage, const std::string& source, bool lastVertexStage = true) {
    EXPECT_EQ(Translate(stage, source), 1) << stage.messages.InfoLog() << source;
    stage.WriteBackOutputs(lastVertexStage);
    std::vector<uint32_t> words = {0, stage.Stage() == kStageFragment ? 0x10200u : 0x200u};
    words.insert(words.end(), stage.mainEpilogueTokens.begin(), stage.mainEpilogueTokens.end());
    return il::DisassembleIlText(words);
  }
};

TEST_F(OutputWriteBack, MovesEachOutputFromItsStore) {
  struct Case {
    int32_t stage;
    const char* source;
    std::vector<const char*> lines;  // expected epilogue lines, in order
  };
  const Case cases[] = {
      // Only the components written leave.
      {kStageVertex,
       "varying vec2 uv;\nvarying vec4 tint;\n"
       "void main() { uv.x = 1.0; tint = vec4(0.5); gl_Position = vec4(0.0); }\n",
       {"mov o2, r3\n", "mov o1, r2\n", "mov o0.x___, r1.xyyy\n"}},
      // Clip distances 1 and 5: component y of the first and of the second
      // register of the indexed store (the source names y alone).
      {kStageVertex,
       "#version 130\nout float gl_ClipDistance[8];\n"
       "void main() { gl_ClipDistance[1] = 1.0; gl_ClipDistance[5] = 2.0; }\n",
       {"mov o0._y__, x0[0].0yyy\n", "mov o1._y__, x0[1].0yyy\n"}},
      // Members of a named output block: each its own output and store,
      // written twice into the one store.
      {kStageVertex,
       "#version 150\nout Data { vec4 c; float f; } d;\n"
       "void main() { d.c = vec4(1.0); d.f = 2.0; d.c.y = 3.0; gl_Position = d.c; }\n",
       {"mov o0, r1\n", "mov o1.x___, r2.x\n", "mov o2, r4\n"}},
      // A fragment array output: element k at the first register + k.
      {kStageFragment, "void main() { gl_FragData[1] = vec4(1.0); gl_FragData[3] = vec4(0.0); }\n",
       {"mov o1, x0[1]\n", "mov o3, x0[3]\n"}},
  };
  for (const Case& c : cases) {
    TranslateStage stage(c.stage);
    const std::string text = Epilogue(stage, c.source);
    size_t at = 0;
    for (const char* line : c.lines) {
      const size_t found = text.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << " in\n" << text << c.source;
      if (found != std::string::npos) at = found;
    }
  }
}

// An output whose declaration is skipped gets no move; an invariant one
// moves with invariant_mov.
TEST_F(OutputWriteBack, SkippedAndInvariantOutputs) {
  TranslateStage stage(kStageVertex);
  ASSERT_EQ(Translate(stage, "varying vec4 a;\nvarying vec4 b;\nvoid main() { a = vec4(1.0); b = a; }\n"), 1);
  stage.symbolTables.outputSymbols.at("a")->declareSkip = 1;
  stage.symbolTables.outputSymbols.at("b")->isInvariant = 1;
  stage.WriteBackOutputs(true);
  std::vector<uint32_t> words = {0, 0x200};
  words.insert(words.end(), stage.mainEpilogueTokens.begin(), stage.mainEpilogueTokens.end());
  const std::string text = il::DisassembleIlText(words);
  EXPECT_EQ(text.find("o0"), std::string::npos) << text;
  EXPECT_NE(text.find("invariant_mov o1, r"), std::string::npos) << text;
}

// A named output block: each selection of a member writes the one store the
// epilogue reads.
TEST_F(OutputWriteBack, OutputBlockMembersShareTheirStoreAcrossSelections) {
  TranslateStage stage(kStageVertex);
  const std::string epilogue =
      Epilogue(stage, "#version 150\nout Data { vec4 c; float f; } d;\n"
                      "void main() { d.c = vec4(1.0); d.c.y = d.f = 3.0; }\n");
  const std::string body = il::DisassembleIlText(stage.Program());
  const GLSymbol* c = stage.symbolTables.outputSymbols.at("c");
  ASSERT_NE(c, nullptr);
  const std::string store = "r" + std::to_string(c->overrideRegister);
  EXPECT_NE(body.find("mov " + store + ", "), std::string::npos) << body;
  EXPECT_NE(body.find("mov " + store + "._y__, "), std::string::npos) << body;
  EXPECT_NE(epilogue.find(", " + store + "\n"), std::string::npos) << epilogue;
  EXPECT_EQ(stage.symbolTables.outputSymbols.count("f"), 1u);

}

// An emulated double output of the last stage before rasterisation is
// unpacked before its move (the x component of the SSO marker guards it
// when asked); without the emulation's subroutines the unpack fails the
// compile naming them.
TEST_F(OutputWriteBack, EmulatedDoublesAreUnpackedOnTheirWayOut) {
  request_.allowVersion420 = 1;
  request_.doublePrecisionWord = 1;
  request_.doubleEmulationRequested = 1;
  for (const bool guarded : {false, true}) {
    request_.doubleUnpackAtLastStage = guarded ? 0 : 1;
    request_.doubleUnpackGuarded = guarded ? 1 : 0;
    TranslateStage stage(kStageVertex);
    const std::string text = Epilogue(stage, "#version 400\nout double d;\nvoid main() { d = 1.0lf; }\n");
    EXPECT_EQ(text.find("if_logicalnz c0.x\nendif\n") != std::string::npos, guarded) << text;
    EXPECT_NE(stage.messages.InfoLog().find("double emulation has no body for '__ZEVX_IFI_DPEMU_CONVERTOUTPUT_D1"),
              std::string::npos)
        << stage.messages.InfoLog();
  }
}

}  // namespace
}  // namespace orv::SCL
