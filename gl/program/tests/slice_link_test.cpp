// The slice's two shaders linked in the product path: the link entry
// compiles both stages, the translation's own link steps consolidate and
// assemble them, and the programs the back end receives are finished IL
// that prints, reassembles and compiles through the hardware compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <regex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gl/compiler/tests/emit_test_compiler.h"
#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/hardware_compile.h"
#include "gl/program/tests/link_driver_double.h"
#include "gl/program/tests/slice_shaders.h"
#include "gl/program/translation_link_steps.h"

namespace orv::SCL {
namespace {

// What the linker hands the back end.
struct Capture {
  // Run is handed over as a plain function pointer, so what it sees has to live in static members.
  // A link that never reaches Run leaves the values of the link before it, which is why the tests
  // check calls before they read a program.
  static inline std::vector<uint32_t> vertex, geometry, fragment, hull, domain;
  static inline std::string log;
  static inline int calls = 0;

  // Takes the back end's place in the link: it copies each stage's finished IL and the linker's
  // log, then answers a result with an empty compile result per stage present. The caller owns the
  // returned object; Link frees the compile results and then deletes it.
  static SCLLinkResult* Run(SCLContext& context, GLLinker& linker, ShaderCompileRecord&, const StageShaderCounts& c,
                            const SCLLinkResult*) {
    ++calls;
    vertex = linker.stageIL[kStageVertex];
    geometry = linker.stageIL[kStageGeometry];
    fragment = linker.stageIL[kStageFragment];
    hull = linker.stageIL[kStageTessControl];
    domain = linker.stageIL[kStageTessEvaluation];
    log = linker.sink.InfoLog();
    auto* link = new SCLLinkResult;
    for (Stage stage : kAllStages) {
      // The counts are indexed in kProgramSources order, while resultKind below is numbered in
      // kSourceKind order and At takes the Stage itself. The numberings must not be mixed; a stage
      // with no shader keeps no result.
      if (c[static_cast<size_t>(StageNumber(stage, StageOrder::kProgramSources))] == 0) continue;
      // The result comes from the context, so it has to go back through FreeCompileResult with a
      // context, as Link does, and not through delete.
      SCLCompileResult* result = context.NewResult();
      result->resultKind = StageNumber(stage, StageOrder::kSourceKind);
      link->At(stage) = result;
    }
    return link;
  }
};

class SliceLink : public ::testing::Test {
 protected:
  // Installs the real translation link steps with Capture::Run behind them, so everything before
  // the back end is the product's own code.
  SliceLink() {
    record_.Init();
    Capture::calls = 0;
    Capture::vertex.clear();
    Capture::geometry.clear();
    Capture::fragment.clear();
    // The services are shared by the whole process; the ones in force before are kept here for the
    // destructor to put back.
    previous_ = SetProgramLinkServices({&TranslationLinkStepsInstance(), &Capture::Run});
  }
  ~SliceLink() override {
    // Without this, later tests in the same process would still link into Capture::Run.
    SetProgramLinkServices(previous_);
    sources_.Destroy();
  }

  // Puts one shader of one source string into a slot. It expects a slot fresh from Init, so a test
  // that links more than once calls Destroy and Init on sources_ in between.
  void AddShader(int slot, const char* text) {
    ProgramSources::Slot& s = sources_.slots[slot];
    s.sources.InitSized(1);
    s.shaderCount = 1;
    s.sources[0].PushCStr(text);
  }
  // Links the program; answers the fragment result's log on failure.
  std::string Link() {
    // Run is called from inside this call when the link steps succeed, so the Capture members are
    // up to date once it returns.
    SCLLinkResult* link = SCLLinkProgram(context_.get(), sources_, record_, nullptr, nullptr);
    std::string log;
    if (link == nullptr) return "no link result";
    // The logs of all results present are joined, whatever their stage. Each text is copied into
    // log before its result is freed, and link is deleted last because the loop still reads its
    // array.
    for (SCLCompileResult* r : link->results)
      if (r != nullptr) {
        log += r->log.Text();
        FreeCompileResult(context_.get(), r);
      }
    delete link;
    return log;
  }

  // Declared first, so it is built before the other members and outlives them when the fixture is
  // destroyed.
  testing::ContextScope context_{22};
  ShaderCompileRecord record_;
  // Init runs in the member initializer, so the sources are ready before the constructor body or
  // any AddShader; the fixture's destructor pairs it with Destroy.
  ProgramSources sources_ = [] {
    ProgramSources s;
    s.Init();
    return s;
  }();
  ProgramLinkServices previous_;
};

TEST_F(SliceLink, BothStagesAssembleIntoProgramsTheHardwareCompilerTakes) {
  AddShader(ProgramSources::kVertexSlot, testing::kSliceVertex);
  AddShader(ProgramSources::kFragmentSlot, testing::kSliceFragment);
  const std::string log = Link();
  // One call means that both stages went to the back end in a single link. None means that the
  // link failed earlier, and log then says why.
  ASSERT_EQ(Capture::calls, 1) << log;
  // il refers to the static vectors themselves, so the table has to be built after Link has filled
  // them.
  const struct {
    const std::vector<uint32_t>& il;
    uint32_t version;
    std::vector<const char*> expected;
  } stages[] = {
      {Capture::fragment, 0x10200u,
       {"dcl_input_generic_interp(linear) v0", "dcl_resource_id(0)_type(2d)", "sample_resource(0)_sampler(0)",
        "dcl_output_generic o0"}},
      {Capture::vertex, 0x200u, {"dcl_input_generic v0", "dcl_output_position", "dcl_output_generic"}},
  };
  for (const auto& s : stages) {
    // Guards the two header words read next and asks for at least one word after them; the
    // linker's own log explains a program that is too short.
    ASSERT_GE(s.il.size(), 3u) << Capture::log;
    EXPECT_EQ(s.il[0], 1u);
    EXPECT_EQ(s.il[1], s.version);
    const std::string text = testing::ExpectRoundTrip(s.il);
    SCOPED_TRACE(text);
    if (std::getenv("SHOW_IL") != nullptr) std::printf("%s\n", text.c_str());
    for (const char* e : s.expected) EXPECT_NE(text.find(e), std::string::npos) << e;
    // One main, closed once, with nothing after it.
    EXPECT_EQ(text.find("func"), std::string::npos);
    // Equal first and last positions allow one endmain or none at all, since both searches then
    // give npos. The next check requires the text to end in the eight characters of endmain and
    // its newline, so together they prove exactly one.
    EXPECT_EQ(text.find("endmain"), text.rfind("endmain"));
    EXPECT_EQ(text.substr(text.size() - 8), "endmain\n");
    const testing::HardwareCompile hw = testing::CompileOnChip(s.il);
    EXPECT_EQ(hw.internalStatus, 0);
    EXPECT_TRUE(hw.Ran("WriteStageOutputRecord"));
  }
}

// Every valid vertex and fragment shader of the corpus, linked as a program
// of its own stage: either the link fails with a message, or each program
// the back end receives prints with no error and reassembles to the same
// text. The run prints both lists.
TEST_F(SliceLink, CorpusProgramsLinkOrFailWithAMessage) {
  namespace fs = std::filesystem;
  // Without the variable the corpus is looked for under the current directory. The directory
  // iterator throws if the folder is missing, so a wrong root cannot pass as an empty run.
  const char* root = std::getenv("ORV_SOURCE_DIR");
  const fs::path folder = fs::path(root != nullptr ? root : ".") / "tests" / "shaders" / "valid";
  std::vector<std::string> linked, failed;
  // The iteration order is unspecified, so the printed lists may be ordered differently from one
  // machine to another.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".vert" && extension != ".frag") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    SCOPED_TRACE(entry.path().filename().string());
    // Clears the slot of the file before. Otherwise a .frag following a .vert would be linked
    // together with it, and not as a program of its own stage.
    sources_.Destroy();
    sources_.Init();
    AddShader(extension == ".vert" ? ProgramSources::kVertexSlot : ProgramSources::kFragmentSlot, source.c_str());
    // Reset for each file, because a zero after Link is what marks this file's link as failed.
    Capture::calls = 0;
    const std::string log = Link();
    if (Capture::calls == 0) {
      EXPECT_FALSE(log.empty());
      // Keeps the first line of the log only; with no newline in it, find gives npos and substr
      // takes the whole text.
      failed.push_back(entry.path().filename().string() + ": " + log.substr(0, log.find('\n')));
      continue;
    }
    const std::vector<uint32_t>& il = extension == ".vert" ? Capture::vertex : Capture::fragment;
    ASSERT_GE(il.size(), 3u);
    testing::ExpectRoundTrip(il);
    linked.push_back(entry.path().filename().string());
  }
  std::printf("linked (%zu):\n", linked.size());
  for (const std::string& n : linked) std::printf("  %s\n", n.c_str());
  std::printf("not linked (%zu):\n", failed.size());
  for (const std::string& n : failed) std::printf("  %s\n", n.c_str());
  // Each file may fail on its own, but not all of them: this also catches a folder with no
  // matching shader.
  EXPECT_FALSE(linked.empty());
}

}  // namespace
}  // namespace orv::SCL

namespace orv::SCL {
namespace {

// A geometry stage of several vertex streams: every stream's outputs follow
// its dcl_stream word (the reader refuses a stream word after an output
// declaration), and each stream carries the vertex count and topology the
// layout gave, whatever declaration precedes the layout in the source.
TEST_F(SliceLink, GeometryOutputsAreDeclaredPerStreamWithTheLayoutCounts) {
  AddShader(ProgramSources::kVertexSlot, "#version 150\nin vec4 p;\nout vec4 v;\nvoid main() { v = p; }\n");
  // The input array is declared ahead of both layouts on purpose, so the counts have to be right
  // even when a declaration comes first.
  AddShader(ProgramSources::kGeometrySlot,
            "#version 150\nin vec4 v[];\nlayout(triangles) in;\nlayout(line_strip, max_vertices = 5) out;\n"
            "void main() { gl_Position = v[0]; EmitVertex(); gl_Position = v[1]; EmitVertex(); }\n");
  AddShader(ProgramSources::kFragmentSlot, "#version 150\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
  const std::string log = Link();
  ASSERT_EQ(Capture::calls, 1) << log;
  const std::string text = testing::ExpectRoundTrip(Capture::geometry);
  const size_t firstStream = text.find("dcl_stream 0");
  ASSERT_NE(firstStream, std::string::npos) << text;
  // The prefix dcl_output also matches the topology line, so the stream word must precede that as
  // well as the outputs proper.
  EXPECT_LT(firstStream, text.find("dcl_output")) << text;
  size_t streams = 0;
  // Starting again at one past the last match moves on to the next stream word.
  for (size_t at = text.find("dcl_stream"); at != std::string::npos; at = text.find("dcl_stream", at + 1)) {
    ++streams;
    const std::string_view rest = std::string_view(text).substr(at);
    // The topology must start the very next line. For a line holding just "dcl_stream 0" the
    // newline is at offset 12, so the topology has to be found at 13.
    EXPECT_EQ(rest.find("dcl_output_topology_line_strip"), rest.find('\n') + 1) << text;
    // This search runs to the end of the text and could be met by a later stream's count; the
    // check below that no count is 0 covers a stream left without one.
    EXPECT_NE(rest.find("dcl_max_output_vertex_count(5)"), std::string::npos) << text;
  }
  EXPECT_GE(streams, 1u);
  EXPECT_EQ(text.find("dcl_max_output_vertex_count(0)"), std::string::npos) << text;
  EXPECT_NE(text.find("dcl_input_primitive_triangle"), std::string::npos) << text;
  if (std::getenv("SHOW_IL") != nullptr) std::printf("%s\n", text.c_str());
}

}  // namespace
}  // namespace orv::SCL

namespace orv::SCL {
namespace {

// Positions in ProgramSources::slots, for use with AddShader; the captured IL is picked by the
// kStage constants instead.
constexpr int kHullSlot = 3;
constexpr int kDomainSlot = 4;

constexpr char kTessVertex[] =
    "#version 400\nin vec3 p;\nout vec3 worldPos;\nvoid main() { worldPos = p; gl_Position = vec4(p, 1.0); }\n";
// Writes three outer levels and one inner level whatever the domain is, so a test that declares
// more or fewer has taken that from the evaluation layout.
constexpr char kTessControl[] = R"(#version 400
layout(vertices = 3) out;
in vec3 worldPos[];
out vec3 controlPos[];
patch out vec2 extra;
void main()
{
    controlPos[gl_InvocationID] = worldPos[0];
    extra = vec2(1.0, 2.0);
    gl_TessLevelOuter[0] = 2.0;
    gl_TessLevelOuter[1] = 3.0;
    gl_TessLevelOuter[2] = 4.0;
    gl_TessLevelInner[0] = 5.0;
}
)";
constexpr char kTessFragment[] = "#version 400\nin vec2 uv;\nout vec4 c;\nvoid main() { c = vec4(uv, 0.0, 1.0); }\n";

// Builds an evaluation shader around the given layout qualifiers; more is inserted at global scope
// and must hold whole declarations. The body reads the control points, the patch variable and an
// outer level, so each kind of input is in use. Callers keep the returned string in a variable
// while they pass its c_str().
std::string Evaluation(const char* layout, const char* more = "") {
  return std::string("#version 400\nlayout(") + layout + ") in;\nin vec3 controlPos[];\npatch in vec2 extra;\n" + more +
         "out vec2 uv;\nvoid main()\n{\n"
         "    vec3 p = gl_TessCoord.x * controlPos[0] + gl_TessCoord.y * controlPos[1] + gl_TessCoord.z * controlPos[2];\n"
         "    uv = p.xz * extra;\n    gl_Position = vec4(p, gl_TessLevelOuter[0]);\n}\n";
}

// True if the words of run stand next to each other, in that order, at any offset of il; it does
// not check that the match starts an instruction.
bool Contains(const std::vector<uint32_t>& il, const std::vector<uint32_t>& run) {
  return std::search(il.begin(), il.end(), run.begin(), run.end()) != il.end();
}

// A whole tessellation program: the control stage's header comes from both
// stages' layouts, the levels take interface registers 0-5 and the first
// user patch variable 6 on both sides, the domain coordinate is declared
// with its three components; every stage reassembles to the same text.
TEST_F(SliceLink, ATessellationProgramDeclaresBothStagesInterfaces) {
  AddShader(ProgramSources::kVertexSlot, kTessVertex);
  AddShader(kHullSlot, kTessControl);
  const std::string evaluation = Evaluation("triangles, equal_spacing, ccw");
  AddShader(kDomainSlot, evaluation.c_str());
  AddShader(ProgramSources::kFragmentSlot, kTessFragment);
  const std::string log = Link();
  ASSERT_EQ(Capture::calls, 1) << log;
  // The header must be one unbroken run, so a declaration slipped in between fails this. IL holds
  // floats as raw bits, hence the bit_cast: 64.0f is the word 0x42800000, not 64.
  EXPECT_TRUE(Contains(Capture::hull, {302, 3, 303, 3, 0x10135, 310, 0x30137, 312, std::bit_cast<uint32_t>(64.0f)}));
  const std::string hull = testing::ExpectRoundTrip(Capture::hull);
  const std::string domain = testing::ExpectRoundTrip(Capture::domain);
  testing::ExpectRoundTrip(Capture::vertex);
  testing::ExpectRoundTrip(Capture::fragment);
  // The outer level's index is its register, so gl_TessLevelOuter[2] is vpc2, while the first
  // inner level is vpc4. The vec2 patch variable extra follows in vpc6 with two channels.
  for (const char* e : {"dcl_input_generic vicp[3][0]", "dcl_output_generic vpc6.xy__", "dcl_output_edge_tessfactor vpc0.x___",
                        "dcl_output_edge_tessfactor vpc2.x___", "dcl_output_inside_tessfactor vpc4.x___"})
    EXPECT_NE(hull.find(e), std::string::npos) << e << "\n" << hull;
  for (const char* e : {"dcl_input_generic vicp[3][0]", "dcl_input_generic vpc6.xy__", "vDomain0.xyz_",
                        "dcl_input_edge_tessfactor vpc0.x___"})
    EXPECT_NE(domain.find(e), std::string::npos) << e << "\n" << domain;
  // Per-vertex outputs are declared once, where the link put them.
  EXPECT_EQ(hull.find("dcl_output_generic o1"), std::string::npos) << hull;
  if (std::getenv("SHOW_IL") != nullptr) std::printf("%s\n%s\n", hull.c_str(), domain.c_str());
}

// The evaluation layout decides the control stage's header and which
// level elements it declares.
TEST_F(SliceLink, TheEvaluationLayoutShapesTheControlHeader) {
  // All cases share one control shader, so the differences come from the layout alone. Quads
  // declare a fourth edge in vpc3 though the shader writes only three; triangles must not have it,
  // and isolines name vpc0 and vpc1 detail and density instead of edge levels.
  const struct {
    const char* layout;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } cases[] = {
      {"quads, point_mode", {"dcl_ts_domain_quad", "dcl_ts_output_primitive_point", "dcl_output_edge_tessfactor vpc3"}, {}},
      {"isolines, fractional_odd_spacing",
       {"dcl_ts_domain_isoline", "dcl_ts_output_primitive_line", "dcl_ts_partition_fractional_odd",
        "dcl_output_detail_tessfactor vpc0", "dcl_output_density_tessfactor vpc1"},
       {"inside_tessfactor", "edge_tessfactor"}},
      {"triangles, fractional_even_spacing, cw", {"dcl_ts_partition_fractional_even", "dcl_ts_output_primitive_triangle_cw"},
       {"dcl_output_edge_tessfactor vpc3", "dcl_output_inside_tessfactor vpc5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    // Each case starts from empty slots and a zero count, so the assertion below speaks for this
    // link alone.
    sources_.Destroy();
    sources_.Init();
    Capture::calls = 0;
    AddShader(ProgramSources::kVertexSlot, kTessVertex);
    AddShader(kHullSlot, kTessControl);
    const std::string evaluation = Evaluation(c.layout);
    AddShader(kDomainSlot, evaluation.c_str());
    AddShader(ProgramSources::kFragmentSlot, kTessFragment);
    const std::string log = Link();
    ASSERT_EQ(Capture::calls, 1) << log;
    const std::string hull = testing::ExpectRoundTrip(Capture::hull);
    for (const char* e : c.present) EXPECT_NE(hull.find(e), std::string::npos) << e << "\n" << hull;
    for (const char* e : c.absent) EXPECT_EQ(hull.find(e), std::string::npos) << e << "\n" << hull;
  }
}

// An evaluation input the control stage does not write fails the link.
TEST_F(SliceLink, AnEvaluationInputWithoutAControlOutputFailsWith277) {
  AddShader(ProgramSources::kVertexSlot, kTessVertex);
  AddShader(kHullSlot, kTessControl);
  const std::string evaluation = Evaluation("triangles", "in vec3 missing[];\n");
  // The pattern needs the index 2 and the semicolon, so it hits the last term of the sum and not
  // the declaration. The new input is thereby read and not merely declared.
  const std::string reading = std::regex_replace(evaluation, std::regex("controlPos\\[2\\];"), "missing[2];");
  AddShader(kDomainSlot, reading.c_str());
  AddShader(ProgramSources::kFragmentSlot, kTessFragment);
  const std::string log = Link();
  EXPECT_EQ(Capture::calls, 0);
  // The message names the array's first element, although the shader reads missing[2].
  EXPECT_NE(log.find("error(#277) Symbol 'missing[0]"), std::string::npos) << log;
}

// Without a neighbour the stage places the levels itself: the control
// stage ending a separable program, the evaluation stage beginning one.
TEST_F(SliceLink, ALoneTessellationStageKeepsTheLevelRegisters) {
  // Has to be set before the first Link and stays set for the second. Each test gets a fresh
  // fixture, so it does not carry over to others.
  record_.words[kRecordWordSeparableProgram] = 1;
  AddShader(ProgramSources::kVertexSlot, kTessVertex);
  AddShader(kHullSlot, kTessControl);
  std::string log = Link();
  ASSERT_EQ(Capture::calls, 1) << log;
  const std::string hull = testing::ExpectRoundTrip(Capture::hull);
  for (const char* e : {"dcl_output_edge_tessfactor vpc0.x___", "dcl_output_inside_tessfactor vpc4.x___",
                        "dcl_output_generic vpc6.xy__"})
    EXPECT_NE(hull.find(e), std::string::npos) << e << "\n" << hull;

  // The control stage must be gone from its slot before the second link, or the evaluation stage
  // would have its neighbour again.
  sources_.Destroy();
  sources_.Init();
  Capture::calls = 0;
  const std::string evaluation = Evaluation("triangles");
  AddShader(kDomainSlot, evaluation.c_str());
  AddShader(ProgramSources::kFragmentSlot, kTessFragment);
  log = Link();
  ASSERT_EQ(Capture::calls, 1) << log;
  const std::string domain = testing::ExpectRoundTrip(Capture::domain);
  // These are the registers the control stage was given above, vpc0 for the first outer level and
  // vpc6 for extra, so the two separately linked programs agree.
  for (const char* e : {"dcl_input_edge_tessfactor vpc0.x___", "dcl_input_generic vpc6.xy__"})
    EXPECT_NE(domain.find(e), std::string::npos) << e << "\n" << domain;
}

}  // namespace
}  // namespace orv::SCL
