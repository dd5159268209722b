// The output write-back of an assembled stage, through the front end and
// the test stage: the moves of the epilogue.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "gl/compiler/tests/translate_harness.h"
#include "gl/compiler/variables/interface_registers.h"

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

// Clip distances written at run-time indexes land where constant indexes
// put them: distance n in component n % 4 of output n / 4.
TEST_F(OutputWriteBack, ClipDistancesWrittenAtRunTimeIndexes) {
  TranslateStage stage(kStageVertex);
  const std::string epilogue =
      Epilogue(stage, "#version 130\nin vec4 p;\nout float gl_ClipDistance[8];\n"
                      "void main() { int i = int(p.x); gl_ClipDistance[0] = 1.0; gl_ClipDistance[i] = 5.0;"
                      " gl_ClipDistance[i - 3] = 4.0; gl_ClipDistance[7] = gl_ClipDistance[i - 3] + 2.0; }\n");
  std::vector<uint32_t> program = stage.Program();
  program.pop_back();
  program.insert(program.end(), stage.mainEpilogueTokens.begin(), stage.mainEpilogueTokens.end());
  program.push_back(40);
  const std::string text = testing::ExpectRoundTrip(program);
  EXPECT_NE(text.find("ushr"), std::string::npos) << text;
  EXPECT_NE(text.find("umod"), std::string::npos) << text;

  testing::IlEvaluator eval;
  const auto F = [](float f) { return std::bit_cast<uint32_t>(f); };
  eval.Reg(33, static_cast<uint32_t>(stage.symbolTables.inputSymbols.at("p")->registerNumber)) = {F(6), 0, 0, 0};
  std::vector<uint32_t> code = stage.instructions;
  code.insert(code.end(), stage.mainEpilogueTokens.begin(), stage.mainEpilogueTokens.end());
  ASSERT_TRUE(eval.Run(stage.literals, code)) << eval.error << "\n" << text;
  // The two clip outputs are o0 and o1, as in the constant-index case above.
  const auto out = [&](uint32_t k) { return eval.Reg(34, k); };
  EXPECT_EQ(out(0)[0], F(1)) << text << epilogue;
  EXPECT_EQ(out(0)[3], F(4)) << text << epilogue;
  EXPECT_EQ(out(1)[2], F(5)) << text << epilogue;
  EXPECT_EQ(out(1)[3], F(6)) << text << epilogue;
}

// An emulated double output of the last stage before rasterisation is
// unpacked before its move (the x component of the SSO marker guards it
// when asked) through the conversion subroutine; the test stage keeps no
// function records, so making it fails the compile naming it.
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
    EXPECT_NE(stage.messages.InfoLog().find("no function record for '__ZEVX_IFI_DPEMU_CONVERTOUTPUT_D1"),
              std::string::npos)
        << stage.messages.InfoLog();
  }
}


// A member of a nameless block enters through the block's symbol: one member
// record per member with its own store, the block declared over both
// members' outputs and written back member by member. The values reach the
// outputs on the reference evaluator, and the whole stage reads back.
TEST_F(OutputWriteBack, NamelessBlockMembersEnterThroughTheirBlock) {
  TranslateStage stage(kStageVertex);
  ASSERT_EQ(Translate(stage, "#version 150\nin vec4 p;\nout Data { vec2 c; vec4 k; };\n"
                             "void main() { c = p.yx; k = p * 2.0; c.y = 5.0; }\n"),
            1)
      << stage.messages.InfoLog();
  const auto& outputs = stage.symbolTables.outputSymbols;
  EXPECT_EQ(outputs.count("c") + outputs.count("k"), 0u);
  ASSERT_EQ(outputs.count("gl_WexData"), 1u);
  GLSymbol* block = outputs.at("gl_WexData");
  ASSERT_NE(block->AsStructSymbol(), nullptr);
  EXPECT_EQ(block->kind, kSymStageOutput);
  EXPECT_EQ(block->typeName, "Data");
  const auto members = block->AsStructSymbol()->GetBlockMemberInfo();
  ASSERT_TRUE(members);
  ASSERT_EQ(members->Size(), 2u);
  EXPECT_EQ(members->At(0)->name, "c");
  EXPECT_EQ(members->At(1)->name, "k");
  EXPECT_EQ(members->At(0)->semanticCode, 0);
  EXPECT_NE(members->At(0)->secondaryRegister, members->At(1)->secondaryRegister);

  ASSERT_TRUE(stage.BuildOutputSemanticMap());
  stage.DeclareStageOutputs();
  stage.WriteBackOutputs(true);
  EXPECT_EQ(block->blockRegisterCount, 2);
  std::vector<uint32_t> program = stage.Program();
  program.pop_back();
  program.insert(program.end(), stage.mainEpilogueTokens.begin(), stage.mainEpilogueTokens.end());
  program.push_back(40);
  const std::string text = testing::ExpectRoundTrip(program);
  EXPECT_NE(text.find("dcl_output_generic o0\ndcl_output_generic o1\n"), std::string::npos) << text;

  testing::IlEvaluator eval;
  const GLSymbol* p = stage.symbolTables.inputSymbols.at("p");
  const auto F = [](float f) { return std::bit_cast<uint32_t>(f); };
  eval.Reg(33, static_cast<uint32_t>(p->registerNumber)) = {F(1), F(2), F(3), F(4)};
  std::vector<uint32_t> code = stage.instructions;
  code.insert(code.end(), stage.mainEpilogueTokens.begin(), stage.mainEpilogueTokens.end());
  ASSERT_TRUE(eval.Run(stage.literals, code)) << eval.error << "\n" << text;
  const auto out = [&](const char* name) {
    const auto* m = RefCountedVecInterfaceElementInfo::FindByName(members.get(), name);
    const int32_t reg = RegisterMapLookup(stage.symbolMaps.outputRegisterMap, m->registerNumber);
    return eval.Reg(34, static_cast<uint32_t>(reg));
  };
  EXPECT_EQ(out("c")[0], F(2)) << text;
  EXPECT_EQ(out("c")[1], F(5)) << text;
  EXPECT_EQ(out("k"), (testing::IlEvaluator::Value{F(2), F(4), F(6), F(8)})) << text;
}


// On the input side the block stands in the input map with a record per
// member at the member's own registers; the declarations cover both.
TEST_F(OutputWriteBack, NamelessInputBlockMembersKeepTheirRegisters) {
  TranslateStage stage(kStageFragment);
  ASSERT_EQ(Translate(stage, "#version 150\nin Data { vec2 c; vec4 k; };\nout vec4 color;\n"
                             "void main() { color = k + vec4(c, 0.0, 1.0); }\n"),
            1)
      << stage.messages.InfoLog();
  const auto& inputs = stage.symbolTables.inputSymbols;
  EXPECT_EQ(inputs.count("c") + inputs.count("k"), 0u);
  ASSERT_EQ(inputs.count("gl_WexData"), 1u);
  GLSymbol* block = inputs.at("gl_WexData");
  EXPECT_EQ(block->kind, kSymInputAlt3);
  const auto members = block->AsStructSymbol()->GetBlockMemberInfo();
  ASSERT_TRUE(members);
  ASSERT_EQ(members->Size(), 2u);
  EXPECT_EQ(members->At(1)->registerNumber, members->At(0)->registerNumber + 1);
  stage.AssignInterfaceRegisters(true, 0);
  stage.DeclareStageInputs();
  const std::string text = testing::ExpectRoundTrip(stage.Program());
  EXPECT_NE(text.find("dcl_input_generic_interp(linear) v0\ndcl_input_generic_interp(linear) v1\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("v" + std::to_string(members->At(0)->registerNumber) + ".xy"), std::string::npos) << text;
}

}  // namespace
}  // namespace orv::SCL
