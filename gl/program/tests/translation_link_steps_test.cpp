// Real shaders compiled by the stage compilers and linked by the program
// linker with the translation's own link steps: what the steps hand the
// linker's lists, and which stage operations they reach.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <array>
#include <bit>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "analysis/il/il_tokens.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "gl/compiler/linkinfo/uniform_blocks.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "gl/program/backend_step.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/stage_evaluation.h"
#include "gl/program/tests/stage_translation_fixture.h"
#include "gl/program/translation_link_steps.h"
#include "glsl/parse/tests/front_end_harness.h"
#include "glsl/tree/diagnostics.h"
#include "ilasm/tests/assemble_helper.h"

namespace orv::SCL {
namespace {

class TranslationLinkStepsTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  TranslationLinkStepsTest() { request_.generateCode = 1; }

  GLStageCompiler* Compile(int32_t stage, const char* source) {
    owned_.emplace_back(CreateStageCompiler(stage));
    GLStageCompiler* c = owned_.back().get();
    BindCompilerTranslation(*c, request_);
    EXPECT_EQ(CompileOne(c, source), 1) << c->messages.InfoLog() << source;
    return c;
  }

  std::vector<std::unique_ptr<GLStageCompiler>> owned_;
};

constexpr char kVertex[] =
    "#version 130\n"
    "in vec4 pos;\n"
    "out vec4 colour;\n"
    "out float weights[3];\n"
    "void main() {\n"
    "  colour = pos;\n"
    "  weights[0] = pos.x; weights[1] = pos.y; weights[2] = pos.z;\n"
    "  gl_Position = pos;\n"
    "}\n";

constexpr char kFragment[] =
    "#version 130\n"
    "in vec4 colour;\n"
    "in float weights[3];\n"
    "out vec4 result;\n"
    "void main() { result = colour * (weights[0] + weights[1] + weights[2]); }\n";

std::vector<std::string> Names(const InterfaceInfoList& list) {
  std::vector<std::string> names;
  for (const ShInterfaceVariableInfo& e : list) names.push_back(e.name);
  return names;
}

const ShInterfaceVariableInfo* Find(const InterfaceInfoList& list, const std::string& name) {
  for (const ShInterfaceVariableInfo& e : list)
    if (e.name == name) return &e;
  return nullptr;
}

// The interface lists of a program without blocks: every user input and
// output of the reporting stages, built-ins left out, arrays with their
// length; nothing while the option word is clear or the stage does not
// report.
TEST_F(TranslationLinkStepsTest, ProgramInterfacesListTheStagesInputsAndOutputs) {
  const struct {
    uint32_t option;
    int32_t registers;
    bool report;
    std::vector<std::string> inputs, outputs;
  } cases[] = {
      {1, 0, true, {"pos", "colour", "weights"}, {"colour", "weights", "result"}},
      {1, 1, true, {"pos", "colour", "weights"}, {"colour", "weights", "result"}},
      {1, 0, false, {}, {}},
      {0, 0, true, {}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << "option " << k.option << " registers " << k.registers << " report "
                                      << k.report);
    owned_.clear();
    // The report words come with each stage's compile request.
    request_.inputInterfaceReport = request_.outputInterfaceReport = k.report ? 1 : 0;
    GLStageCompiler* stages[] = {Compile(kStageVertex, kVertex), Compile(kStageFragment, kFragment)};
    request_.inputInterfaceReport = request_.outputInterfaceReport = 0;
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    glsl::TLinkOptions options;
    options.words[27] = k.option;
    linker.SetLinkOptions(options);
    linker.registerLocationOption = k.registers;
    ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
    EXPECT_EQ(Names(linker.programInputs), k.inputs);
    EXPECT_EQ(Names(linker.programOutputs), k.outputs);
    for (const InterfaceInfoList* list : {&linker.programInputs, &linker.programOutputs}) {
      for (const ShInterfaceVariableInfo& e : *list) {
        EXPECT_EQ(e.isBlock, 0) << e.name;
        EXPECT_EQ(e.arrayLength, e.name == "weights" ? 3 : 0) << e.name;
        EXPECT_EQ(e.location >= 0, k.registers != 0) << e.name;
      }
    }
    if (const ShInterfaceVariableInfo* w = Find(linker.programOutputs, "weights"); w != nullptr && k.registers != 0) {
      const ShInterfaceVariableInfo* c = Find(linker.programOutputs, "colour");
      ASSERT_NE(c, nullptr);
      EXPECT_NE(w->location, c->location);
    }
  }
}

// The previous stage's per-vertex block against the fragment's built-in
// inputs: gl_TexCoord, which the fragment stage does not read, is dropped
// unless the kept-output list names it; either way the mismatch warns.
TEST_F(TranslationLinkStepsTest, UnreadPerVertexOutputsAreDroppedUnlessKept) {
  constexpr char kVertexOut[] =
      "#version 120\n"
      "void main() {\n"
      "  gl_Position = gl_Vertex; gl_FrontColor = gl_Vertex;\n"
      "  gl_TexCoord[0] = gl_Vertex; gl_TexCoord[2] = gl_Vertex;\n"
      "}\n";
  constexpr char kColourIn[] = "#version 120\nvoid main() { gl_FragColor = gl_Color; }\n";
  const struct {
    std::vector<std::string> kept;
    bool keptTexCoord;
  } cases[] = {
      {{}, false},
      {{"gl_TexCoord"}, true},
      {{"gl_TexCoord[1]"}, true},
      {{"gl_TexCoor", "gl_TexCoord1", "gl_TexCoordX[0]", "gl_FrontColor"}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.kept.size() << " kept names, first "
                                      << (k.kept.empty() ? "" : k.kept.front()));
    owned_.clear();
    // The application's kept names come with the fragment stage's request.
    GLStageCompiler* vertex = Compile(kStageVertex, kVertexOut);
    request_.keptOutputNames = k.kept;
    GLStageCompiler* fragment = Compile(kStageFragment, kColourIn);
    request_.keptOutputNames.clear();
    GLStageCompiler* stages[] = {vertex, fragment};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
    EXPECT_NE(linker.sink.InfoLog().find("'gl_TexCoord'"), std::string::npos) << linker.sink.InfoLog();

    GLSymbol* out = stages[0]->symbolTables.outputSymbols["gl_out"];
    ASSERT_NE(out, nullptr);
    const GLStructSymbol* block = out->AsStructSymbolConst();
    ASSERT_NE(block, nullptr);
    const auto members = block->GetBlockMemberInfo();
    ASSERT_TRUE(members);
    const _ShInterfaceMemberInfo* texCoord = nullptr;
    const _ShInterfaceMemberInfo* position = nullptr;
    for (const auto& m : *members) {
      if (m->name == "gl_TexCoord") texCoord = m.get();
      if (m->name == "gl_Position") position = m.get();
    }
    ASSERT_NE(texCoord, nullptr);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(texCoord->used != 0, k.keptTexCoord);
    // Front colour and position always; a kept gl_TexCoord adds a location
    // for each element marked used (among them 0 and 2). The position
    // takes the location after all others.
    const auto& map = stages[0]->symbolMaps.outputRegisterMap;
    if (!k.keptTexCoord) {
      EXPECT_EQ(map.size(), 2u);
    }
    for (int32_t e : {0, 2}) EXPECT_EQ(map.count(texCoord->registerNumber + e), k.keptTexCoord ? 1u : 0u) << e;
    ASSERT_EQ(map.count(position->registerNumber), 1u);
    EXPECT_EQ(map.at(position->registerNumber), static_cast<int32_t>(map.size()) - 1);
  }
}

// Uniform block members are declared as buffer symbols when the stage
// compiles; the link numbers each block per stage from 1, lays its rows out
// in bytes and rewrites every member read to its buffer, register and
// components.
TEST_F(TranslationLinkStepsTest, UniformBlockMembersLinkIntoNumberedBuffers) {
  constexpr char kPosition[] = "#version 140\nin vec4 pos;\nvoid main() { gl_Position = pos; }\n";
  const struct {
    const char* source;
    const char* symbol;
    const char* fullName;
    std::vector<const char*> il;  // texts the fragment program holds
  } cases[] = {
      {"#version 140\nlayout(std140) uniform Colours { vec4 a; vec4 b; };\nout vec4 r;\nvoid main() { r = b; }\n",
       "b", "Colours", {"dcl_cb cb1[2]", "cb1[1]"}},
      // std140: a float, a vec2 at 8, a vec3 at 16, a float array at 32 with a stride of 16.
      {"#version 140\nlayout(std140) uniform U { float f; vec2 v; vec3 t; float w[3]; };\nout vec4 r;\n"
       "void main() { r = vec4(t, f) + vec4(v, w[2], 1.0); }\n",
       "t", "U", {"dcl_cb cb1[5]", "cb1[1].xyz", "cb1[0].x", "cb1[0].zw", "cb1[4].x"}},
      // packed: only what is read, one row after another.
      {"#version 140\nlayout(packed) uniform Colours { vec4 a; vec4 b; };\nout vec4 r;\nvoid main() { r = b; }\n",
       "b", "Colours", {"dcl_cb cb1[1]", "cb1[0]"}},
      // A named instance: its members at their record offsets.
      {"#version 140\nuniform Colours { vec4 a; mat2 m; vec4 b; } cols;\nout vec4 r;\nvoid main() { r = cols.b; }\n",
       "cols", "Colours", {"dcl_cb cb1[4]", "cb1[3]"}},
      // More rows than the block record starts with.
      {"#version 140\nlayout(std140) uniform Big { mat4 m[80]; };\nout vec4 r;\nvoid main() { r = m[79][3]; }\n",
       "m", "Big", {"dcl_cb cb1[320]", "cb1[319]"}},
      // Two blocks: numbered in the order the stage meets their members.
      {"#version 140\nlayout(std140) uniform A { vec4 a; };\nlayout(std140) uniform B { vec4 b; };\nout vec4 r;\n"
       "void main() { r = a + b; }\n",
       "b", "B", {"dcl_cb cb1[1]", "dcl_cb cb2[1]", "cb1[0]", "cb2[0]"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.source);
    owned_.clear();
    GLStageCompiler* stages[] = {Compile(kStageVertex, kPosition), Compile(kStageFragment, k.source)};
    EXPECT_EQ(stages[1]->messages.InfoLog().find("not translated"), std::string::npos);
    const auto found = stages[1]->symbolTables.uniformSymbols.find(k.symbol);
    ASSERT_NE(found, stages[1]->symbolTables.uniformSymbols.end());
    const GLSymbol& member = *found->second;
    EXPECT_EQ(member.kind, kSymUniformBlock);
    EXPECT_NE(member.registerNumber & kUniformBlockMarker, 0);
    EXPECT_EQ(member.fullName, k.fullName);

    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
    const std::string text = testing::ExpectRoundTrip(linker.stageIL[kStageFragment]);
    for (const char* expected : k.il) EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_NE(linker.blockTables.count(k.fullName), 0u);
  }
}

// Block members indexed at run time: element 0's buffer and register, the
// index times the element's registers as the relative offset (arrays,
// matrix columns), or the component picked at run time (vectors); an
// element of an array of blocks picked at run time picks its buffer. Arrays
// whose elements would share registers in their layout fail the compile
// with a message.
TEST_F(TranslationLinkStepsTest, UniformBlockMembersIndexedAtRunTime) {
  constexpr char kPosition[] = "#version 140\nin vec4 pos;\nvoid main() { gl_Position = pos; }\n";
  const struct {
    const char* source;
    std::vector<const char*> il;  // texts the linked fragment program holds
  } cases[] = {
      // std140: f in row 0, a in rows 1-4, m in 5-8, w in 9-11 (stride 16).
      {"#version 140\nlayout(std140) uniform U { float f; vec4 a[4]; mat4 m; float w[3]; vec4 v; };\n"
       "uniform int i;\nout vec4 r;\n"
       "void main() { r = a[i] + m[i] + vec4(w[i], a[1].x, f, v[i]); }\n",
       {"dcl_cb cb1[13]", "+1]", "+5]", "+9]", "cb1[2].x", "cb1[0].x"}},
      // Rows of other layouts take a register each.
      {"#version 140\nlayout(packed) uniform P { vec4 a[4]; };\nuniform int i;\nout vec4 r;\n"
       "void main() { r = a[i]; }\n",
       {"dcl_cb cb1[4]", "+0]"}},
      {"#version 140\nlayout(shared) uniform P { float f; vec2 w[4]; };\nuniform int i;\nout vec4 r;\n"
       "void main() { r = vec4(w[i], f, 0.0); }\n",
       {"dcl_cb cb1[5]", "+1]"}},
      // A named instance: its member's record offset.
      {"#version 140\nuniform Colours { vec4 a; vec4 b[3]; } cols;\nuniform int i;\nout vec4 r;\n"
       "void main() { r = cols.b[i] + cols.a; }\n",
       {"dcl_cb cb1[4]", "+1]"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.source);
    owned_.clear();
    GLStageCompiler* stages[] = {Compile(kStageVertex, kPosition), Compile(kStageFragment, k.source)};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
    const std::string text = testing::ExpectRoundTrip(linker.stageIL[kStageFragment]);
    for (const char* expected : k.il) EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_NE(text.find("cb1[r"), std::string::npos) << text;
  }

  const struct {
    const char* source;
    const char* message;
  } refused[] = {
      {"#version 140\nstruct S { vec3 a; float b; };\nlayout(std140) uniform P { S s[4]; };\nuniform int i;\n"
       "out vec4 r;\nvoid main() { r = vec4(s[i].a, 1.0); }\n",
       "an array of structures in a uniform block"},
  };
  request_.allowVersion420 = 1;
  {
    owned_.clear();
    GLStageCompiler* stages[] = {
        Compile(kStageVertex, kPosition),
        Compile(kStageFragment, "#version 400\nlayout(std140) uniform A { vec4 c; };\n"
                                "layout(std140) uniform B { vec4 a; float f; vec4 x; } bs[3];\n"
                                "uniform int i;\nout vec4 r;\nvoid main() { r = bs[1].x + c + bs[i].x + bs[2].a; }\n")};
    // An array of blocks: the elements take consecutive buffers (cb1-cb3,
    // whatever order they are met in); a run-time element reads the buffer
    // relative to element 0's, at the member's row (x: row 2).
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
    const std::string text = testing::ExpectRoundTrip(linker.stageIL[kStageFragment]);
    for (const char* expected : {"dcl_cb cb1[3]", "dcl_cb cb3[3]", "dcl_cb cb4[1]", "cb2[2]", "cb4[0]", "cb3[0]"})
      EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_NE(text.find("cb[r"), std::string::npos) << text;
    EXPECT_NE(text.find(".x+1][2]"), std::string::npos) << text;
  }
  {
    owned_.clear();
    GLStageCompiler* stages[] = {
        Compile(kStageVertex, kPosition),
        Compile(kStageFragment, "#version 400\nlayout(std140) uniform B { vec4 a; float f; vec4 w[3]; mat2x4 m[2]; } bs[3];\n"
                                "uniform int i;\nuniform int j;\nout vec4 r;\n"
                                "void main() { r = bs[i].w[j] + bs[j].m[i][1] + bs[i].w[2]; }\n")};
    // A run-time row of a run-time element: the buffer relative to element
    // 0's, the row relative to the member's first (w: row 2, m: rows 5-8).
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
    const std::string text = testing::ExpectRoundTrip(linker.stageIL[kStageFragment]);
    for (const char* expected : {"dcl_cb cb1[9]", "dcl_cb cb3[9]", ".x+1][r", ".x+2]", ".x+6]", ".x+1][4]"})
      EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  for (const auto& k : refused) {
    SCOPED_TRACE(k.source);
    std::unique_ptr<GLStageCompiler> c(CreateStageCompiler(kStageFragment));
    BindCompilerTranslation(*c, request_);
    EXPECT_EQ(CompileOne(c.get(), k.source), 0);
    EXPECT_NE(c->messages.InfoLog().find(k.message), std::string::npos) << c->messages.InfoLog();
  }
}

// The block table compares what two stages declare under one block name:
// a packed member both read (303), a member that differs (304), member
// counts that differ (305); equal declarations link.
TEST_F(TranslationLinkStepsTest, BlockTableComparesTheStagesBlocks) {
  auto vertex = [](const char* block, const char* read) {
    return std::string("#version 140\nin vec4 pos;\n") + block + "void main() { gl_Position = pos + " + read + "; }\n";
  };
  auto fragment = [](const char* block, const char* read) {
    return std::string("#version 140\nout vec4 r;\n") + block + "void main() { r = " + read + "; }\n";
  };
  const struct {
    const char* vertexBlock;
    const char* fragmentBlock;
    int diagnostic;  // 0: links
    const char* name;
  } cases[] = {
      {"layout(std140) uniform B { vec4 a; vec4 b; };\n", "layout(std140) uniform B { vec4 a; vec4 b; };\n", 0, ""},
      {"layout(packed) uniform B { vec4 a; vec4 b; };\n", "layout(packed) uniform B { vec4 a; vec4 b; };\n",
       kDiagPackedBlockShared, "B.a"},
      {"layout(std140) uniform B { vec4 a; vec4 b; };\n", "layout(std140) uniform B { vec4 b; vec4 a; };\n",
       kDiagBlockMemberDiffers, "B.a"},
      {"layout(std140) uniform B { vec4 a; vec4 b; vec4 c; };\n", "layout(std140) uniform B { vec4 a; vec4 b; };\n",
       kDiagBlockMemberCount, "B"},
      {"uniform B { vec4 a; vec4 b; } v;\n", "uniform B { vec4 a; vec4 b; vec4 c; } f;\n", kDiagBlockMemberDiffers,
       "B"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.vertexBlock) + k.fragmentBlock);
    owned_.clear();
    const bool named = std::string(k.vertexBlock).find("} v;") != std::string::npos;
    const std::string vs = vertex(k.vertexBlock, named ? "v.a" : "a");
    const std::string fs = fragment(k.fragmentBlock, named ? "f.a" : "a");
    GLStageCompiler* stages[] = {Compile(kStageVertex, vs.c_str()), Compile(kStageFragment, fs.c_str())};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    const bool linked = linker.Link(stages);
    const std::string log = linker.sink.InfoLog();
    if (k.diagnostic == 0) {
      EXPECT_TRUE(linked) << log;
      continue;
    }
    EXPECT_FALSE(linked);
    EXPECT_NE(log.find(glsl::FormatDiagnostic1(k.diagnostic, k.name)), std::string::npos) << log;
  }
}

// A fragment stage reading gl_StreamID after a geometry stage of several
// streams takes its inputs per stream: the stream number in input 0, the
// outputs after it; the stream forms of emit and cut reach the stage hook.
TEST_F(TranslationLinkStepsTest, AFragmentStageReadingTheStreamLinksPerStream) {
  request_.allowVersion420 = 1;
  constexpr char kVertex[] = "#version 400\nin vec4 pos;\nvoid main() { gl_Position = pos; }\n";
  constexpr char kGeometry[] =
      "#version 400\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\nout vec4 a;\nout vec4 b;\n"
      "void main() { a = vec4(1.0); b = vec4(2.0); gl_Position = vec4(0.0); EmitStreamVertex(0);\n"
      "  EndStreamPrimitive(1); }\n";
  constexpr char kFragment[] =
      "#version 400\nin vec4 a;\nin vec4 b;\nout vec4 r;\nvoid main() { r = gl_StreamID == 0 ? a : b; }\n";
  GLStageCompiler* stages[] = {Compile(kStageVertex, kVertex), Compile(kStageGeometry, kGeometry),
                               Compile(kStageFragment, kFragment)};
  stages[1]->vertexStreamCount = 4;
  GLLinker linker;
  linker.SetSteps(&TranslationLinkStepsInstance());
  ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
  const std::string geometry = testing::ExpectRoundTrip(linker.stageIL[kStageGeometry]);
  EXPECT_NE(geometry.find("emit_stream 0"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("cut_stream 1"), std::string::npos) << geometry;
  const std::string fragment = testing::ExpectRoundTrip(linker.stageIL[kStageFragment]);
  for (const char* text : {"dcl_input_streamid_interp(constant) v0", "dcl_input_generic_interp(linear) v1",
                           "dcl_input_generic_interp(linear) v2"})
    EXPECT_NE(fragment.find(text), std::string::npos) << text << "\n" << fragment;
}

// EmitVertex and EndPrimitive of a 1.50 geometry shader (calls of the
// built-in prototypes) write the emit and cut of the chip's streams.
TEST_F(TranslationLinkStepsTest, PlainEmitAndCutReachTheGeometryHook) {
  constexpr char kVertex[] = "#version 150\nin vec4 pos;\nvoid main() { gl_Position = pos; }\n";
  constexpr char kGeometry[] =
      "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\nout vec4 c;\n"
      "void main() { c = vec4(1.0); gl_Position = vec4(0.0); EmitVertex(); EndPrimitive(); }\n";
  constexpr char kFragment[] = "#version 150\nin vec4 c;\nout vec4 r;\nvoid main() { r = c; }\n";
  GLStageCompiler* stages[] = {Compile(kStageVertex, kVertex), Compile(kStageGeometry, kGeometry),
                               Compile(kStageFragment, kFragment)};
  const bool streams = stages[1]->vertexStreamCount > 1;
  GLLinker linker;
  linker.SetSteps(&TranslationLinkStepsInstance());
  ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
  const std::string geometry = testing::ExpectRoundTrip(linker.stageIL[kStageGeometry]);
  EXPECT_NE(geometry.find(streams ? "emit_stream 0\ncut_stream 0" : "emit\ncut"), std::string::npos) << geometry;
}

// globalwrite in a fragment shader: the address into a temporary, the value
// stored in global memory at it; a constant address compiles too.
TEST_F(TranslationLinkStepsTest, GlobalWriteStoresThroughAnAddressTemporary) {
  SupportEveryExtension();
  constexpr char kVertex[] = "#version 130\nin vec4 pos;\nvoid main() { gl_Position = pos; }\n";
  constexpr char kFragment[] =
      "#version 130\nuniform int at;\nout vec4 r;\nvoid main() { globalwrite(at, vec4(2.0)); r = vec4(1.0); }\n";
  GLStageCompiler* stages[] = {Compile(kStageVertex, kVertex), Compile(kStageFragment, kFragment)};
  GLLinker linker;
  linker.SetSteps(&TranslationLinkStepsInstance());
  ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
  // Not through the assembler: it writes a relative destination without an
  // offset with an offset word of 0.
  const std::string text = il::DisassembleIlText(linker.stageIL[kStageFragment]);
  EXPECT_NE(text.find("mov r2.x___, c0.x\nmov g[r2.x], l1"), std::string::npos) << text;

  owned_.emplace_back(CreateStageCompiler(kStageFragment));
  GLStageCompiler* bad = owned_.back().get();
  BindCompilerTranslation(*bad, request_);
  EXPECT_EQ(CompileOne(bad, "#version 130\nout vec4 r;\nvoid main() { globalwrite(1, vec4(2.0)); r = vec4(1.0); }\n"), 1)
      << bad->messages.InfoLog();
}

// globalread in a fragment shader: the address into a temporary, the value
// read from global memory at it into the call's result.
TEST_F(TranslationLinkStepsTest, GlobalReadLoadsThroughAnAddressTemporary) {
  SupportEveryExtension();
  constexpr char kVertex[] = "#version 130\nin vec4 pos;\nvoid main() { gl_Position = pos; }\n";
  constexpr char kFragment[] =
      "#version 130\nuniform int at;\nout vec4 r;\nvoid main() { r = globalread(at) * 2.0; }\n";
  GLStageCompiler* stages[] = {Compile(kStageVertex, kVertex), Compile(kStageFragment, kFragment)};
  GLLinker linker;
  linker.SetSteps(&TranslationLinkStepsInstance());
  ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
  const std::string text = il::DisassembleIlText(linker.stageIL[kStageFragment]);
  const size_t address = text.find(", c0.x\n");
  ASSERT_NE(address, std::string::npos) << text;
  const std::string temp = text.substr(text.rfind("mov ", address) + 4, text.find('.', text.rfind("mov ", address)) -
                                                                          text.rfind("mov ", address) - 4);
  EXPECT_NE(text.find(", g[" + temp + ".x]\n", address), std::string::npos) << text;
}

// A uniform array that main reads at 2 and an uncalled function at 6 keeps
// elements 0 to 2 only: the next uniform follows at register 3, not 7, and
// linking again after Reset places them the same way.
TEST_F(TranslationLinkStepsTest, ElementsReadOnlyByUncalledFunctionsTakeNoConstantRegisters) {
  constexpr char kVertex[] = "#version 120\nattribute vec4 pos;\nvoid main() { gl_Position = pos; }\n";
  const struct {
    const char* what;
    const char* fragment;
    const char* wRead;
  } cases[] = {
      {"unreached reader",
       "#version 120\nuniform vec4 u[8];\nuniform vec4 w;\nvec4 unused() { return u[6]; }\n"
       "void main() { gl_FragColor = u[2] + w; }\n",
       "c3"},
      {"every reader reached",
       "#version 120\nuniform vec4 u[8];\nuniform vec4 w;\nvec4 used() { return u[6]; }\n"
       "void main() { gl_FragColor = u[2] + w + used(); }\n",
       "c7"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    owned_.clear();
    GLStageCompiler* stages[] = {Compile(kStageVertex, kVertex), Compile(kStageFragment, k.fragment)};
    std::string first;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1)
        for (GLStageCompiler* stage : stages) stage->Reset();
      GLLinker linker;
      linker.SetSteps(&TranslationLinkStepsInstance());
      ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
      const std::string text = testing::ExpectRoundTrip(linker.stageIL[kStageFragment]);
      if (pass == 0) first = text;
      EXPECT_EQ(text, first);
      EXPECT_NE(text.find(std::string(", ") + k.wRead), std::string::npos) << text;
    }
  }
}

std::map<uint32_t, testing::IlEvaluator::Value> RunStage(const std::vector<uint32_t>& il,
                                                       const std::map<uint32_t, testing::IlEvaluator::Value>& inputs);
void ExpectWrittenOutputsDeclared(const std::vector<uint32_t>& il);

// The 1.50 geometry shaders of the corpus link alone: the members of gl_in
// read the fixed registers of the built-in outputs (gl_Position at 0), user
// per-vertex inputs and block members are packed after them, each declared
// once per register as a per-vertex input.
TEST_F(TranslationLinkStepsTest, GeometryShadersLinkAloneWithGlInAtItsFixedRegisters) {
  for (const char* name : {"v150_passthrough.geom", "v150_normals.geom", "v150_block_input_sized_by_later_layout.geom",
                           "v150_input_sized_by_later_layout.geom"}) {
    SCOPED_TRACE(name);
    const std::string source = testing::CorpusShader(name);
    ASSERT_FALSE(source.empty());
    GLStageCompiler* stages[] = {Compile(kStageGeometry, source.c_str())};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << stages[0]->messages.InfoLog() << linker.sink.InfoLog();
    const std::string text = testing::ExpectRoundTrip(linker.stageIL[kStageGeometry]);
    std::istringstream lines(text);
    std::string line;
    std::map<std::string, int> inputs;
    while (std::getline(lines, line))
      if (line.rfind("dcl_input", 0) == 0 && line.find("v[") != std::string::npos) ++inputs[line];
    for (const auto& [declaration, count] : inputs) EXPECT_EQ(count, 1) << declaration << "\n" << text;
    if (std::string(name) != "v150_input_sized_by_later_layout.geom") {
      EXPECT_EQ(inputs.count("dcl_input_position v[" + std::to_string(stages[0]->linkOptions.inputControlPoints) + "][0]"), 1u)
          << text;
    }
  }
}

// A vertex stage feeding a geometry stage: gl_out pairs with gl_in by
// members and a named or nameless block with the per-vertex input block of
// its type, whatever the instance names; each geometry input reads the interface
// register the vertex stage writes the value to.
TEST_F(TranslationLinkStepsTest, GeometryInputsReadWhatTheVertexStageWrote) {
  for (const char* kVertex :
       {"#version 150\nin vec4 pos;\nout Data { vec4 color; vec2 uv; } d;\nout vec4 extra;\n"
        "void main() { d.uv = pos.yx; d.color = pos * 2.0; extra = pos; gl_Position = pos * 3.0; }\n",
        "#version 150\nin vec4 pos;\nout Data { vec4 color; vec2 uv; };\nout vec4 extra;\n"
        "void main() { uv = pos.yx; color = pos * 2.0; extra = pos; gl_Position = pos * 3.0; }\n"}) {
    SCOPED_TRACE(kVertex);
    constexpr char kGeometry[] =
        "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
        "in Data { vec4 color; vec2 uv; } v[];\nin vec4 extra[];\nout vec4 c;\n"
        "void main() { c = v[0].color + vec4(v[0].uv, 0.0, 0.0) + extra[0]; gl_Position = gl_in[0].gl_Position;\n"
        "  EmitVertex(); }\n";
    GLStageCompiler* stages[] = {Compile(kStageVertex, kVertex), Compile(kStageGeometry, kGeometry)};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << stages[1]->messages.InfoLog() << linker.sink.InfoLog();
    const std::string vertex = testing::ExpectRoundTrip(linker.stageIL[kStageVertex]);
    const std::string geometry = testing::ExpectRoundTrip(linker.stageIL[kStageGeometry]);
    // Which vertex output register holds which value: run the vertex stage.
    const auto f = [](float x) { return std::bit_cast<uint32_t>(x); };
    const auto written = RunStage(linker.stageIL[kStageVertex], {{0, {f(1), f(2), f(3), f(4)}}});
    std::map<std::string, uint32_t> registerOf;
    for (const auto& [reg, value] : written) {
      const float x = testing::IlEvaluator::AsFloat(value[0]);
      if (x == 2.0f) registerOf["color"] = reg;
      if (x == 1.0f) registerOf["extra"] = reg;
      if (x == 3.0f) registerOf["position"] = reg;
      if (x == 2.0f && testing::IlEvaluator::AsFloat(value[1]) == 1.0f) registerOf["uv"] = reg;
    }
    ASSERT_EQ(registerOf.size(), 4u) << vertex;
    const std::string points = "v[" + std::to_string(stages[1]->linkOptions.inputControlPoints) + "][";
    for (const auto& [what, reg] : registerOf) {
      const std::string usage = what == "position" ? "dcl_input_position " : "dcl_input_generic ";
      EXPECT_NE(geometry.find(usage + points + std::to_string(reg) + "]"), std::string::npos)
          << what << " at " << reg << "\n" << vertex << geometry;
    }
    // Each output is written to its registers before the vertex is emitted.
    const size_t emit = geometry.find("\nemit");
    ASSERT_NE(emit, std::string::npos) << geometry;
    for (const char* declaration : {"dcl_output_position o", "dcl_output_generic o"}) {
      const size_t at = geometry.find(declaration);
      ASSERT_NE(at, std::string::npos) << geometry;
      const std::string reg = "o" + geometry.substr(at + std::string(declaration).size(), 1);
      const size_t write = geometry.find("\nmov " + reg + ",");
      EXPECT_TRUE(write != std::string::npos && write < emit) << reg << "\n" << geometry;
    }
    // Linking again after Reset gives the same programs.
    for (GLStageCompiler* stage : stages) stage->Reset();
    GLLinker again;
    again.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(again.Link(stages)) << again.sink.InfoLog();
    EXPECT_EQ(il::DisassembleIlText(again.stageIL[kStageVertex]), vertex);
    EXPECT_EQ(il::DisassembleIlText(again.stageIL[kStageGeometry]), geometry);
  }
}

// A geometry stage writing a nameless output block that the fragment stage
// reads: each member is declared once, written before the vertex is
// emitted, and the fragment stage reads the interface registers the
// geometry stage writes.
TEST_F(TranslationLinkStepsTest, NamelessGeometryOutputBlocksReachTheFragmentStage) {
  constexpr char kVertex[] =
      "#version 150\nin vec4 pos;\nout vec3 normal;\nvoid main() { normal = pos.xyz; gl_Position = pos; }\n";
  constexpr char kGeometry[] =
      "#version 150\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
      "in vec3 normal[];\nout GData { vec3 gn; float w; };\nout vec2 plainOut;\n"
      "void main() {\n  for (int i = 0; i < 3; i++) {\n"
      "    gn = normal[i]; w = float(i); plainOut = normal[i].xy; gl_Position = gl_in[i].gl_Position;\n"
      "    EmitVertex();\n  }\n  EndPrimitive();\n}\n";
  constexpr char kFragment[] =
      "#version 150\nin GData { vec3 gn; float w; };\nin vec2 plainOut;\nout vec4 o;\n"
      "void main() { o = vec4(gn * w, plainOut.x); }\n";
  GLStageCompiler* stages[] = {Compile(kStageVertex, kVertex), Compile(kStageGeometry, kGeometry),
                               Compile(kStageFragment, kFragment)};
  GLLinker linker;
  linker.SetSteps(&TranslationLinkStepsInstance());
  ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
  const std::string geometry = testing::ExpectRoundTrip(linker.stageIL[kStageGeometry]);
  const std::string fragment = testing::ExpectRoundTrip(linker.stageIL[kStageFragment]);
  const size_t emit = geometry.find("emit");
  ASSERT_NE(emit, std::string::npos) << geometry;
  std::set<std::string> written;
  std::istringstream lines(geometry.substr(0, geometry.find("dcl_stream 1")));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("dcl_output_generic o", 0) != 0) continue;
    const std::string reg = line.substr(19);
    EXPECT_TRUE(written.insert(reg).second) << line << "\n" << geometry;
    const size_t write = std::min(geometry.find("mov " + reg + "."), geometry.find("mov " + reg + ","));
    EXPECT_LT(write, emit) << reg << "\n" << geometry;
  }
  EXPECT_EQ(written.size(), 3u) << geometry;
  std::set<std::string> read;
  std::istringstream inputs(fragment);
  while (std::getline(inputs, line))
    if (line.rfind("dcl_input_generic", 0) == 0) read.insert("o" + line.substr(line.rfind(" v") + 2));
  EXPECT_EQ(read, written) << geometry << fragment;
}

// Stream 0's declarations (the built-ins are declared in every stream):
// each output once, and every output written among them.
void ExpectWrittenDeclared(const std::string& text) {
  std::istringstream lines(text.substr(0, text.find("dcl_stream 1")));
  std::string line;
  std::set<std::string> declared;
  while (std::getline(lines, line))
    if (line.rfind("dcl_output_", 0) == 0) {
      EXPECT_TRUE(declared.insert(line.substr(line.rfind(' ') + 1)).second) << line << "\n" << text;
    }
  std::istringstream code(text);
  while (std::getline(code, line)) {
    const size_t o = line.find("mov o");
    if (o == std::string::npos) continue;
    const std::string reg = line.substr(o + 4, line.find_first_of("., ", o + 4) - o - 4);
    EXPECT_EQ(declared.count(reg), 1u) << reg << "\n" << text;
  }
}

// A geometry stage writing a named output block: the fragment stage's block
// of the same type reads each member as the geometry stage wrote it before
// the vertex, whatever the instance names, the order of the writes or an
// array member. Unread, the block is neither declared nor written; with no
// stage after it, its members are still declared and written.
TEST_F(TranslationLinkStepsTest, NamedGeometryOutputBlocksReachTheFragmentStage) {
  constexpr char kHead[] = "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n";
  const struct {
    const char* what;
    const char* geometry;  // after kHead
    const char* fragment;
    std::array<float, 4> expected;
  } cases[] = {
      {"three member types",
       "out Data { vec4 color; vec2 uv; float w; } d;\n"
       "void main() { d.w = 3.0; d.color = vec4(1.0, 2.0, 3.0, 4.0); d.uv = vec2(5.0, 6.0);\n"
       "  gl_Position = vec4(0.0); EmitVertex(); }\n",
       "#version 150\nin Data { vec4 color; vec2 uv; float w; } e;\nout vec4 o;\n"
       "void main() { o = e.color * e.w + vec4(e.uv, 0.0, 1.0); }\n",
       {8, 12, 9, 13}},
      {"an array member",
       "out Data { vec4 color; float w[2]; } d;\n"
       "void main() { d.w[1] = 2.0; d.color = vec4(1.0, 2.0, 3.0, 4.0); d.w[0] = 3.0;\n"
       "  gl_Position = vec4(0.0); EmitVertex(); }\n",
       "#version 150\nin Data { vec4 color; float w[2]; } e;\nout vec4 o;\n"
       "void main() { o = e.color * (e.w[0] + e.w[1]); }\n",
       {5, 10, 15, 20}},
      {"beside a plain output and a nameless block",
       "out vec4 a;\nout Named { vec2 uv; float w; } n;\nout Nameless { vec4 c; };\n"
       "void main() { a = vec4(1.0); n.w = 2.0; c = vec4(3.0); n.uv = vec2(4.0, 5.0);\n"
       "  gl_Position = vec4(0.0); EmitVertex(); }\n",
       "#version 150\nin vec4 a;\nin Named { vec2 uv; float w; } m;\nin Nameless { vec4 c; };\nout vec4 o;\n"
       "void main() { o = a + c * m.w + vec4(m.uv, 0.0, 0.0); }\n",
       {11, 12, 7, 7}},
  };
  const auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = std::string(kHead) + c.geometry;
    GLStageCompiler* stages[] = {Compile(kStageGeometry, source.c_str()), Compile(kStageFragment, c.fragment)};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << stages[0]->messages.InfoLog() << linker.sink.InfoLog();
    const std::string geometry = testing::ExpectRoundTrip(linker.stageIL[kStageGeometry]);
    const std::string fragment = testing::ExpectRoundTrip(linker.stageIL[kStageFragment]);
    ExpectWrittenDeclared(geometry);
    const auto written = RunStage(linker.stageIL[kStageGeometry], {});
    const auto result = RunStage(linker.stageIL[kStageFragment], written);
    ASSERT_EQ(result.count(0), 1u) << geometry << fragment;
    EXPECT_EQ(result.at(0), (testing::IlEvaluator::Value{f(c.expected[0]), f(c.expected[1]), f(c.expected[2]),
                                                         f(c.expected[3])}))
        << geometry << fragment;
    // Linking again after Reset gives the same programs.
    for (GLStageCompiler* stage : stages) stage->Reset();
    GLLinker again;
    again.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(again.Link(stages)) << again.sink.InfoLog();
    EXPECT_EQ(il::DisassembleIlText(again.stageIL[kStageGeometry]), geometry);
    EXPECT_EQ(il::DisassembleIlText(again.stageIL[kStageFragment]), fragment);
  }

  // Unread, named or nameless: only the plain output is declared and written.
  const struct {
    const char* block;
    const char* writes;
    const char* warned;
  } unread[] = {{"out Named { vec2 uv; float w; } n;\n", "n.w = 2.0; n.uv = vec2(4.0, 5.0);", "Symbol 'n' usage"},
                {"out Nameless { vec2 uv; float w; };\n", "w = 2.0; uv = vec2(4.0, 5.0);", "usage"}};
  for (const auto& u : unread) {
    SCOPED_TRACE(u.block);
    const std::string source = std::string(kHead) + "out vec4 a;\n" + u.block + "void main() { a = vec4(1.0); " +
                               u.writes + "\n  gl_Position = vec4(0.0); EmitVertex(); }\n";
    constexpr char kReadsA[] = "#version 150\nin vec4 a;\nout vec4 o;\nvoid main() { o = a; }\n";
    GLStageCompiler* stages[] = {Compile(kStageGeometry, source.c_str()), Compile(kStageFragment, kReadsA)};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
    const std::string geometry = testing::ExpectRoundTrip(linker.stageIL[kStageGeometry]);
    ExpectWrittenDeclared(geometry);
    EXPECT_NE(linker.sink.InfoLog().find(u.warned), std::string::npos) << linker.sink.InfoLog();
    size_t declared = 0;
    for (size_t at = geometry.find("dcl_output_generic"); at != std::string::npos;
         at = geometry.find("dcl_output_generic", at + 1))
      ++declared;
    EXPECT_EQ(declared, 1u) << geometry;
    const auto result = RunStage(linker.stageIL[kStageFragment], RunStage(linker.stageIL[kStageGeometry], {}));
    ASSERT_EQ(result.count(0), 1u);
    EXPECT_EQ(result.at(0), (testing::IlEvaluator::Value{f(1), f(1), f(1), f(1)})) << geometry;
  }

  // The last stage: every member declared and written.
  {
    const std::string source = std::string(kHead) + cases[0].geometry;
    GLStageCompiler* stages[] = {Compile(kStageGeometry, source.c_str())};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
    const std::string geometry = testing::ExpectRoundTrip(linker.stageIL[kStageGeometry]);
    ExpectWrittenDeclared(geometry);
    std::multiset<float> firsts;
    for (const auto& [reg, value] : RunStage(linker.stageIL[kStageGeometry], {}))
      firsts.insert(testing::IlEvaluator::AsFloat(value[0]));
    for (const float x : {1.0f, 5.0f, 3.0f}) EXPECT_EQ(firsts.count(x), 1u) << x << "\n" << geometry;
  }
}

// An array of output blocks: each constant element's members are outputs of
// their own, declared once and written (whole or in part, in any order, a
// part before the whole, a matrix member by columns) before each emit. No
// fragment stage can read a block array, so before one the array is dropped
// with a warning. An element chosen at run time shares the elements' one
// store.
TEST_F(TranslationLinkStepsTest, GeometryOutputBlockArrayElementsAreOutputsOfTheirOwn) {
  constexpr char kHead[] =
      "#version 150\nlayout(points) in;\nlayout(points, max_vertices = 2) out;\n"
      "out Data { vec4 v; float f; mat2 m; } outs[2];\nout vec4 plain;\n";
  constexpr char kBody[] =
      "void main() {\n  outs[1].v.z = 8.0; outs[1].v = vec4(2.0); outs[0].v = vec4(1.0); outs[1].f = 5.0; outs[1].v.y = 3.0;\n"
      "  outs[0].m = mat2(6.0); outs[0].m[1].x = 7.0; plain = vec4(9.0);\n"
      "  gl_Position = vec4(0.0); EmitVertex();\n  outs[0].v = vec4(4.0); EmitVertex();\n}\n";
  const std::string source = std::string(kHead) + kBody;
  const auto f = [](float x) { return std::bit_cast<uint32_t>(x); };
  {
    SCOPED_TRACE("the last stage");
    GLStageCompiler* stages[] = {Compile(kStageGeometry, source.c_str())};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << stages[0]->messages.InfoLog() << linker.sink.InfoLog();
    const std::string geometry = testing::ExpectRoundTrip(linker.stageIL[kStageGeometry]);
    ExpectWrittenDeclared(geometry);
    std::map<float, testing::IlEvaluator::Value> byFirst;
    for (const auto& [reg, value] : RunStage(linker.stageIL[kStageGeometry], {}))
      byFirst[testing::IlEvaluator::AsFloat(value[0])] = value;
    const struct {
      float first;
      std::vector<float> expected;
    } outputs[] = {{4, {4, 4, 4, 4}}, {2, {2, 3, 2, 2}}, {5, {5}}, {6, {6, 0}}, {7, {7, 6}}, {9, {9, 9, 9, 9}}};
    for (const auto& o : outputs) {
      ASSERT_EQ(byFirst.count(o.first), 1u) << o.first << "\n" << geometry;
      for (size_t k = 0; k < o.expected.size(); ++k) EXPECT_EQ(byFirst.at(o.first)[k], f(o.expected[k])) << geometry;
    }
    EXPECT_EQ(byFirst.count(1.0f), 0u) << geometry;  // overwritten by the second write of outs[0].v
  }
  {
    SCOPED_TRACE("before a fragment stage");
    constexpr char kReadsPlain[] = "#version 150\nin vec4 plain;\nout vec4 o;\nvoid main() { o = plain; }\n";
    GLStageCompiler* stages[] = {Compile(kStageGeometry, source.c_str()), Compile(kStageFragment, kReadsPlain)};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
    const std::string geometry = testing::ExpectRoundTrip(linker.stageIL[kStageGeometry]);
    ExpectWrittenDeclared(geometry);
    EXPECT_NE(linker.sink.InfoLog().find("Symbol 'outs' usage"), std::string::npos) << linker.sink.InfoLog();
    EXPECT_EQ(geometry.find("dcl_output_generic"), geometry.rfind("dcl_output_generic")) << geometry;
    const auto result = RunStage(linker.stageIL[kStageFragment], RunStage(linker.stageIL[kStageGeometry], {}));
    ASSERT_EQ(result.count(0), 1u) << geometry;
    EXPECT_EQ(result.at(0), (testing::IlEvaluator::Value{f(9), f(9), f(9), f(9)})) << geometry;
  }
  {
    // Element i's members land in element i's outputs; the other element
    // keeps what it was given before, whichever order the forms come in.
    SCOPED_TRACE("an element chosen at run time");
    const std::string runTime =
        std::string(kHead) +
        "void main() {\n  int i = int(gl_in[0].gl_Position.x);\n"
        "  outs[0].v = vec4(1.0); outs[1].v = vec4(2.0); outs[0].f = 0.5; outs[1].f = 0.5;\n"
        "  outs[i].f = 8.0; outs[1].f = outs[1].f + 1.0;\n"
        "  outs[i].v = vec4(5.0, 6.0, 7.0, outs[i].v.x); outs[i].m = mat2(3.0); outs[i].m[1].x = 4.0;\n"
        "  plain = vec4(9.0); gl_Position = vec4(0.0); EmitVertex();\n}\n";
    GLStageCompiler* stages[] = {Compile(kStageGeometry, runTime.c_str())};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << stages[0]->messages.InfoLog() << linker.sink.InfoLog();
    const std::string geometry = testing::ExpectRoundTrip(linker.stageIL[kStageGeometry]);
    ExpectWrittenDeclared(geometry);
    using Value = testing::IlEvaluator::Value;
    const Value v0 = {f(1), f(1), f(1), f(1)}, v1 = {f(2), f(2), f(2), f(2)};
    const struct {
      int32_t i;
      Value chosenV, otherV, f0, f1;
    } runs[] = {{0, {f(5), f(6), f(7), f(1)}, v1, {f(8), 0, 0, 0}, {f(1.5f), 0, 0, 0}},
                {1, {f(5), f(6), f(7), f(2)}, v0, {f(0.5f), 0, 0, 0}, {f(9), 0, 0, 0}}};
    std::map<int32_t, uint32_t> chosenRegister;
    for (const auto& r : runs) {
      SCOPED_TRACE(r.i);
      const auto written = RunStage(linker.stageIL[kStageGeometry], {{0, {f(static_cast<float>(r.i)), 0, 0, 0}}});
      std::multiset<Value> values;
      for (const auto& [reg, value] : written) {
        values.insert(value);
        if (value == r.chosenV) chosenRegister[r.i] = reg;
      }
      // Only the chosen element's matrix was written: one of each column.
      for (const Value& expected :
           {r.chosenV, r.otherV, r.f0, r.f1, Value{f(3), 0, 0, 0}, Value{f(4), f(3), 0, 0}})
        EXPECT_EQ(values.count(expected), 1u) << geometry;
    }
    // outs[0].v and outs[1].v are two outputs: the chosen one moves with i.
    ASSERT_EQ(chosenRegister.size(), 2u);
    EXPECT_NE(chosenRegister[0], chosenRegister[1]) << geometry;
  }
}

// An old-style geometry input (gl_PositionIn of the geometry extension)
// reads the interface register the vertex stage writes gl_Position to.
TEST_F(TranslationLinkStepsTest, GeometryPositionInSharesThePositionsRegister) {
  SupportEveryExtension();
  constexpr char kVertex[] = "#version 120\nattribute vec4 pos;\nvoid main() { gl_Position = pos * 3.0; }\n";
  constexpr char kGeometry[] =
      "#version 120\n#extension GL_EXT_geometry_shader4 : enable\n"
      "void main() { gl_Position = gl_PositionIn[0]; EmitVertex(); }\n";
  GLStageCompiler* stages[] = {Compile(kStageVertex, kVertex), Compile(kStageGeometry, kGeometry)};
  GLLinker linker;
  linker.SetSteps(&TranslationLinkStepsInstance());
  ASSERT_TRUE(linker.Link(stages)) << stages[1]->messages.InfoLog() << linker.sink.InfoLog();
  const std::string vertex = testing::ExpectRoundTrip(linker.stageIL[kStageVertex]);
  const std::string geometry = testing::ExpectRoundTrip(linker.stageIL[kStageGeometry]);
  const size_t at = vertex.find("dcl_output_position o");
  ASSERT_NE(at, std::string::npos) << vertex;
  const std::string reg = vertex.substr(at + 21, vertex.find('\n', at) - at - 21);
  EXPECT_NE(geometry.find("dcl_input_position v[" + std::to_string(stages[1]->linkOptions.inputControlPoints) + "][" +
                          reg + "]"),
            std::string::npos)
      << vertex << geometry;
}

// A function with a sampler parameter called with two samplers: the
// second call goes to a copy of the function, and each body samples the
// resource its call passes.
TEST_F(TranslationLinkStepsTest, ASamplerFunctionCalledWithTwoSamplersSamplesBoth) {
  constexpr char kVertex[] = "#version 120\nattribute vec4 pos;\nvoid main() { gl_Position = pos; }\n";
  constexpr char kFragment[] =
      "#version 120\nuniform sampler2D a;\nuniform sampler2D b;\n"
      "vec4 f(sampler2D s) { return texture2D(s, vec2(0.5)); }\n"
      "void main() { gl_FragColor = f(a) + f(b); }\n";
  GLStageCompiler* stages[] = {Compile(kStageVertex, kVertex), Compile(kStageFragment, kFragment)};
  GLLinker linker;
  linker.SetSteps(&TranslationLinkStepsInstance());
  ASSERT_TRUE(linker.Link(stages)) << stages[1]->messages.InfoLog() << linker.sink.InfoLog();
  const std::string text = testing::ExpectRoundTrip(linker.stageIL[kStageFragment]);
  std::set<std::string> calls, functions, resources;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line.erase(0, line.find_first_not_of(' '));
    if (line.rfind("call ", 0) == 0) calls.insert(line.substr(5));
    if (line.rfind("func ", 0) == 0) functions.insert(line.substr(5));
    const size_t at = line.find("_resource(");
    if (line.rfind("sample", 0) == 0 && at != std::string::npos)
      resources.insert(line.substr(at, line.find(')', at) - at));
  }
  EXPECT_EQ(calls.size(), 2u) << text;
  EXPECT_EQ(functions, calls) << text;
  EXPECT_EQ(resources.size(), 2u) << text;
}

// Runs a linked stage's IL on the reference evaluator; answers its output
// registers.
std::map<uint32_t, testing::IlEvaluator::Value> RunStage(const std::vector<uint32_t>& il,
                                                       const std::map<uint32_t, testing::IlEvaluator::Value>& inputs) {
  return testing::RunIlText(il::DisassembleIlText(il), inputs);
}

// Every output register the stage writes is declared, and only once.
void ExpectWrittenOutputsDeclared(const std::vector<uint32_t>& il) {
  const std::string text = il::DisassembleIlText(il);
  std::istringstream lines(text);
  std::string line;
  std::map<std::string, int> declared;
  std::set<std::string> written;
  while (std::getline(lines, line)) {
    const size_t o = line.find(" o");
    if (o == std::string::npos) continue;
    const std::string reg = line.substr(o + 1, line.find_first_of("., ", o + 1) - o - 1);
    if (line.rfind("dcl_output", 0) == 0) ++declared[reg];
    else if (line.rfind("dcl_", 0) != 0) written.insert(reg);
  }
  for (const auto& [reg, count] : declared) EXPECT_EQ(count, 1) << reg << "\n" << text;
  for (const std::string& reg : written) EXPECT_EQ(declared.count(reg), 1u) << reg << "\n" << text;
}

// The fragment stage reads what the vertex stage wrote: each vertex output
// register feeds the fragment input register of the same number. Named
// blocks pair by block type and member name, whatever the instance names
// and the order the members are written in; an output the fragment stage
// does not read (plain or a whole block) is neither declared nor written,
// so it cannot land on a register another output was given.
TEST_F(TranslationLinkStepsTest, FragmentInputsReadTheValuesTheVertexStageWrote) {
  const struct {
    const char* what;
    const char* vertex;
    const char* fragment;
    std::array<float, 4> expected;  // for pos = (1, 2, 3, 4)
    const char* range = nullptr;    // the fragment's indexed input range, if any
  } cases[] = {
      {"named block",
       "#version 150\nin vec4 pos;\nout Data { vec4 color; vec2 uv; } d;\n"
       "void main() { d.uv = pos.yx; d.color = pos * 2.0; gl_Position = pos; }\n",
       "#version 150\nin Data { vec4 color; vec2 uv; } e;\nout vec4 o;\n"
       "void main() { o = e.color + vec4(e.uv, 0.0, 1.0); }\n",
       {4, 5, 6, 9}},
      {"named block beside a plain output",
       "#version 150\nin vec4 pos;\nout vec4 a;\nout Data { vec4 color; float w; } d;\n"
       "void main() { a = pos; d.color = pos * 2.0; d.w = pos.w; gl_Position = pos; }\n",
       "#version 150\nin vec4 a;\nin Data { vec4 color; float w; } d;\nout vec4 o;\n"
       "void main() { o = a + d.color * d.w; }\n",
       {9, 18, 27, 36}},
      {"unread plain output named after the read one",
       "#version 150\nin vec4 pos;\nout vec4 color;\nout vec4 z;\n"
       "void main() { z = pos; color = pos * 2.0; gl_Position = pos; }\n",
       "#version 150\nin vec4 color;\nout vec4 o;\nvoid main() { o = color; }\n",
       {2, 4, 6, 8}},
      {"unread block",
       "#version 150\nin vec4 pos;\nout vec4 a;\nout Data { vec4 color; } z;\n"
       "void main() { z.color = pos; a = pos * 3.0; gl_Position = pos; }\n",
       "#version 150\nin vec4 a;\nout vec4 o;\nvoid main() { o = a; }\n",
       {3, 6, 9, 12}},
      {"nameless block",
       "#version 150\nin vec4 pos;\nout Data { vec4 color; vec2 uv; float unused; };\n"
       "void main() { uv = pos.yx; color = pos * 2.0; gl_Position = pos; }\n",
       "#version 150\nin Data { vec4 color; vec2 uv; float unused; };\nout vec4 o;\n"
       "void main() { o = color + vec4(uv, 0.0, 1.0); }\n",
       {4, 5, 6, 9}},
      {"nameless block with an array member, written between other outputs",
       "#version 150\nin vec4 pos;\nout vec4 a;\nout Data { float w[2]; vec4 color; };\nout Named { vec2 uv; } n;\n"
       "void main() { w[1] = pos.y; a = pos; n.uv = pos.zw; color = pos * 2.0; w[0] = pos.x; gl_Position = pos; }\n",
       "#version 150\nin vec4 a;\nin Data { float w[2]; vec4 color; };\nin Named { vec2 uv; } n;\nout vec4 o;\n"
       "void main() { o = a + color * (w[0] + w[1]) + vec4(n.uv, 0.0, 0.0); }\n",
       {10, 18, 21, 28},
       "dclarray v1, v2"},
      {"named block with an array member, written out of order",
       "#version 150\nin vec4 pos;\nout Data { float w[2]; vec4 color; } d;\n"
       "void main() { d.w[1] = pos.y; d.color = pos * 2.0; d.w[0] = pos.x; gl_Position = pos; }\n",
       "#version 150\nin Data { float w[2]; vec4 color; } e;\nout vec4 o;\n"
       "void main() { o = e.color * (e.w[0] + e.w[1]); }\n",
       {6, 12, 18, 24}},
      {"unread nameless block",
       "#version 150\nin vec4 pos;\nout vec4 a;\nout Data { vec4 color; };\n"
       "void main() { color = pos; a = pos * 3.0; gl_Position = pos; }\n",
       "#version 150\nin vec4 a;\nout vec4 o;\nvoid main() { o = a; }\n",
       {3, 6, 9, 12}},
      {"structure output written member by member",
       "#version 150\nstruct S { vec4 a; vec2 b; };\nin vec4 pos;\nout S s;\n"
       "void main() { s.b = pos.yx; s.a = pos * 2.0; gl_Position = pos; }\n",
       "#version 150\nstruct S { vec4 a; vec2 b; };\nin S s;\nout vec4 o;\n"
       "void main() { o = s.a + vec4(s.b, 0.0, 1.0); }\n",
       {4, 5, 6, 9}},
      {"structure output written whole",
       "#version 150\nstruct S { vec4 a; vec2 b; };\nin vec4 pos;\nout S s;\n"
       "void main() { s = S(pos * 2.0, pos.yx); gl_Position = pos; }\n",
       "#version 150\nstruct S { vec4 a; vec2 b; };\nin S s;\nout vec4 o;\n"
       "void main() { o = s.a + vec4(s.b, 0.0, 1.0); }\n",
       {4, 5, 6, 9}},
      {"structure output with an array member",
       "#version 150\nstruct S { vec4 a; float w[2]; };\nin vec4 pos;\nout S s;\n"
       "void main() { s.w[1] = pos.y; s.a = pos; s.w[0] = pos.x; gl_Position = pos; }\n",
       "#version 150\nstruct S { vec4 a; float w[2]; };\nin S s;\nout vec4 o;\n"
       "void main() { o = s.a * (s.w[0] + s.w[1]); }\n",
       {3, 6, 9, 12}},
      {"structure member of a named block",
       "#version 150\nstruct S { vec4 a; vec2 b; };\nin vec4 pos;\nout Data { S m; float w; } d;\n"
       "void main() { d.w = pos.w; d.m.b = pos.yx; d.m.a = pos * 2.0; gl_Position = pos; }\n",
       "#version 150\nstruct S { vec4 a; vec2 b; };\nin Data { S m; float w; } d;\nout vec4 o;\n"
       "void main() { o = d.m.a * d.w + vec4(d.m.b, 0.0, 1.0); }\n",
       {10, 17, 24, 33}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GLStageCompiler* stages[] = {Compile(kStageVertex, c.vertex), Compile(kStageFragment, c.fragment)};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
    const std::vector<uint32_t>& vertex = linker.stageIL[kStageVertex];
    const std::vector<uint32_t>& fragment = linker.stageIL[kStageFragment];
    testing::ExpectRoundTrip(vertex);
    testing::ExpectRoundTrip(fragment);
    ExpectWrittenOutputsDeclared(vertex);
    // An indexed input range covers declared input registers only.
    {
      const std::string text = il::DisassembleIlText(fragment);
      if (c.range != nullptr) { EXPECT_NE(text.find(c.range), std::string::npos) << text; }
      for (size_t at = text.find("dclarray v"); at != std::string::npos; at = text.find("dclarray v", at + 1)) {
        const int first = std::stoi(text.substr(at + 10));
        const int last = std::stoi(text.substr(text.find(", v", at) + 3));
        for (int r = first; r <= last; ++r)
          EXPECT_NE(text.find("dcl_input_generic_interp(linear) v" + std::to_string(r) + "\n"), std::string::npos)
              << r << "\n" << text;
      }
    }
    const auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
    const testing::IlEvaluator::Value pos = {f(1), f(2), f(3), f(4)};
    const auto written = RunStage(vertex, {{0, pos}});
    // The position keeps its own register too.
    const std::string vertexText = il::DisassembleIlText(vertex);
    const size_t at = vertexText.find("dcl_output_position o");
    ASSERT_NE(at, std::string::npos) << vertexText;
    const uint32_t position = static_cast<uint32_t>(std::stoul(vertexText.substr(at + 21)));
    EXPECT_TRUE(written.count(position) != 0 && written.at(position) == pos) << vertexText;
    const auto result = RunStage(fragment, written);
    ASSERT_EQ(result.count(0), 1u) << il::DisassembleIlText(vertex) << il::DisassembleIlText(fragment);
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(testing::IlEvaluator::AsFloat(result.at(0)[i]), c.expected[i])
          << i << "\n" << il::DisassembleIlText(vertex) << il::DisassembleIlText(fragment);

    // The pairing is undone by Reset: the same compilers link to the same
    // programs again.
    for (GLStageCompiler* stage : stages) stage->Reset();
    GLLinker again;
    again.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(again.Link(stages)) << again.sink.InfoLog();
    EXPECT_EQ(il::DisassembleIlText(again.stageIL[kStageVertex]), il::DisassembleIlText(vertex));
    EXPECT_EQ(il::DisassembleIlText(again.stageIL[kStageFragment]), il::DisassembleIlText(fragment));
  }
}

// A nameless output block no fragment input reads is dropped with a warning
// unless one of its members is a captured varying; captured, it keeps its
// output register and is written there.
TEST_F(TranslationLinkStepsTest, CapturedNamelessBlockMembersKeepTheirOutputs) {
  constexpr char kVertex[] =
      "#version 150\nin vec4 pos;\nout Data { vec4 color; vec2 uv; };\n"
      "void main() { color = pos * 2.0; uv = pos.xy; gl_Position = pos; }\n";
  constexpr char kFragment[] = "#version 150\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
  for (const bool captured : {false, true}) {
    SCOPED_TRACE(captured);
    GLStageCompiler* stages[] = {Compile(kStageVertex, kVertex), Compile(kStageFragment, kFragment)};
    if (captured) stages[0]->tfVaryingNames = {"color"};
    GLLinker linker;
    linker.SetSteps(&TranslationLinkStepsInstance());
    ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
    const std::vector<uint32_t>& vertex = linker.stageIL[kStageVertex];
    const std::string text = testing::ExpectRoundTrip(vertex);
    ExpectWrittenOutputsDeclared(vertex);
    const bool warned = linker.sink.InfoLog().find("Symbol 'gl_WexData' usage") != std::string::npos;
    EXPECT_EQ(warned, !captured) << linker.sink.InfoLog();
    const size_t at = text.find("dcl_output_generic o");
    if (!captured) {
      EXPECT_EQ(at, std::string::npos) << text;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << text;
    const auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
    const auto written = RunStage(vertex, {{0, {f(1), f(2), f(3), f(4)}}});
    const uint32_t reg = static_cast<uint32_t>(std::stoul(text.substr(at + 20)));
    ASSERT_EQ(written.count(reg), 1u) << text;
    EXPECT_EQ(testing::IlEvaluator::AsFloat(written.at(reg)[3]), 8.0f) << text;
  }
}

// What the back end is given of a linked program: the samplers with their
// unit in each stage that uses them (shadow types marked), and the fragment
// outputs with their GL types and colour locations.
TEST_F(TranslationLinkStepsTest, SamplersAndFragmentOutputsReachTheBackEnd) {
  constexpr char kVertex[] =
      "#version 130\nin vec4 pos;\nout vec2 uv;\nvoid main() { uv = pos.xy; gl_Position = pos; }\n";
  constexpr char kFragment[] =
      "#version 130\nuniform sampler2D a;\nuniform sampler2DShadow b;\nin vec2 uv;\n"
      "out vec4 colour;\nout float depth;\n"
      "void main() { colour = texture(a, uv); depth = texture(b, vec3(uv, 0.5)); }\n";
  GLStageCompiler* stages[] = {Compile(kStageVertex, kVertex), Compile(kStageFragment, kFragment)};
  GLLinker linker;
  linker.SetSteps(&TranslationLinkStepsInstance());
  ASSERT_TRUE(linker.Link(stages)) << linker.sink.InfoLog();
  const std::string fragment = il::DisassembleIlText(linker.stageIL[kStageFragment]);

  const std::vector<backend::LinkedSampler> samplers = LinkedSamplers(linker);
  ASSERT_EQ(samplers.size(), 2u);
  const struct {
    const char* name;
    uint32_t glType;
    bool shadow;
  } expected[] = {{"a", 0x8B5E, false}, {"b", 0x8B62, true}};
  const auto fragmentColumn = static_cast<size_t>(backend::StageColumn::kFragment);
  const auto vertexColumn = static_cast<size_t>(backend::StageColumn::kVertex);
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(expected[k].name);
    EXPECT_STREQ(samplers[k].name, expected[k].name);
    EXPECT_EQ(samplers[k].glType, expected[k].glType);
    EXPECT_EQ(samplers[k].shadow, expected[k].shadow);
    EXPECT_EQ(samplers[k].units[vertexColumn], -1);
    // The unit is the resource the fragment stage declares and samples.
    const int32_t unit = samplers[k].units[fragmentColumn];
    EXPECT_NE(fragment.find("dcl_resource_id(" + std::to_string(unit) + ")"), std::string::npos) << unit << fragment;
  }
  EXPECT_NE(samplers[0].units[fragmentColumn], samplers[1].units[fragmentColumn]);

  const std::vector<backend::FragmentOutputItem> outputs = LinkedFragmentOutputs(linker);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_STREQ(outputs[0].name, "colour");
  EXPECT_EQ(outputs[0].glType, 0x8B52u);  // vec4
  EXPECT_STREQ(outputs[1].name, "depth");
  EXPECT_EQ(outputs[1].glType, 0x1406u);  // float
  EXPECT_NE(outputs[0].location, outputs[1].location);
  EXPECT_GE(outputs[0].location, 0);
  EXPECT_GE(outputs[1].location, 0);
}

}  // namespace
}  // namespace orv::SCL
