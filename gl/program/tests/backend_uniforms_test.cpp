// Linked uniforms through the exports: the program's uniform records reach
// the back end, and each stage's container carries their constant layout
// (initial values and built-in state registers) and their symbols. The
// containers are kept as the back-end step hands them over and read back
// through the container reader; the registers are checked against the IL
// the export prints.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/api.h"
#include "analysis/api/export_input.h"
#include "analysis/container/container_reader.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/backend/stage_preparation.h"
#include "gl/backend/tests/container_test_support.h"
#include "gl/program/backend_step.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/link_driver.h"
#include "gl/program/translation_link_steps.h"

namespace orv::SCL {
namespace {

// The containers of the last link, by stage.
struct Kept {
  std::vector<uint8_t> vertex, fragment;
};
Kept kept;

SCLLinkResult* KeepingBackEnd(SCLContext& context, GLLinker& linker, ShaderCompileRecord& record,
                              const StageShaderCounts& counts, const SCLLinkResult* earlier) {
  SCLLinkResult* link = RunBackEnd(context, linker, record, counts, earlier);
  if (!link) return link;
  auto keep = [&](Stage stage, std::vector<uint8_t>& out) {
    const SCLCompileResult* r = link->At(stage);
    if (r && r->container)
      out.assign(static_cast<const uint8_t*>(r->container),
                 static_cast<const uint8_t*>(r->container) + r->containerSize);
  };
  keep(Stage::kVertex, kept.vertex);
  keep(Stage::kFragment, kept.fragment);
  return link;
}

struct Constant {
  uint32_t kind, index, location;
  std::array<uint32_t, 4> value;
};

// The "constants" section through the container reader (its kinds as read:
// 0 supplied with the program, 1 state-bound, 2 literal).
std::vector<Constant> ReadConstants(const std::vector<uint8_t>& image) {
  HwShaderOutput output;
  output.Init();
  ContainerInputTable inputs;
  ContainerFetchInputTable fetchInputs;
  ContainerConstantTable constants;
  ContainerLoopConstantTable loops;
  ContainerOutputTable outputs;
  uint32_t osAbi = 0;
  const char* reason = nullptr;
  std::vector<Constant> out;
  EXPECT_TRUE(gsl::LoadProgramBinary(image.data(), static_cast<uint32_t>(image.size()), &osAbi, output, inputs,
                                     fetchInputs, constants, loops, outputs, &reason))
      << (reason ? reason : "");
  for (uint32_t i = 0; i < constants.count; ++i) {
    const auto& w = constants.items[i];
    out.push_back({w[0], w[1], w[2], {w[3], w[4], w[5], w[6]}});
  }
  output.Release();
  return out;
}

struct Symbol {
  std::string name;
  uint32_t symbolClass, dataType;
  int32_t binding[6];
};

// The "symbols" section: a count, then per record 28 words, its extra words
// and four strings.
std::vector<Symbol> ReadSymbols(const std::vector<uint8_t>& image) {
  std::vector<Symbol> out;
  for (const auto& s : backend::testing::Sections(image.data(), static_cast<uint32_t>(image.size()))) {
    if (s.name != "symbols") continue;
    const uint8_t* p = s.data;
    const uint8_t* end = s.data + s.size;
    const uint32_t count = backend::testing::U32(p);
    p += 4;
    for (uint32_t i = 0; i < count && p + 112 <= end; ++i) {
      Symbol sym{};
      sym.symbolClass = backend::testing::U32(p);
      sym.dataType = backend::testing::U32(p + 4);
      for (int c = 0; c < 6; ++c) sym.binding[c] = static_cast<int32_t>(backend::testing::U32(p + 12 + 12 * c));
      const uint32_t extra = backend::testing::U32(p + 4 * 24);
      p += 112 + 4 * extra;
      for (int k = 0; k < 4 && p < end; ++k) {
        const std::string text(reinterpret_cast<const char*>(p));
        if (k == 0) sym.name = text;
        p += text.size() + 1;
      }
      out.push_back(sym);
    }
  }
  return out;
}

const Symbol* Find(const std::vector<Symbol>& symbols, const std::string& name) {
  for (const Symbol& s : symbols)
    if (s.name == name) return &s;
  return nullptr;
}

class BackEndUniforms : public ::testing::Test {
 protected:
  BackEndUniforms() {
    previousClient_ = backend::SetHwCompilerClient(backend::ProductHwCompilerClient());
    previousServices_ = SetProgramLinkServices({&TranslationLinkStepsInstance(), &KeepingBackEnd});
    kept = {};
  }
  ~BackEndUniforms() override {
    SetProgramLinkServices(previousServices_);
    backend::SetHwCompilerClient(previousClient_);
  }
  // Runs the hardware and IL exports on chip 32; answers the IL text.
  static std::string Run(const char* source, uint32_t kind) {
    ShaderAnalysisInput in;
    std::memset(&in, 0, sizeof in);
    in.version = 286;
    in.source = source;
    in.shaderKind = kind;
    std::string out(1 << 16, '\0');
    int size = static_cast<int>(out.size());
    EXPECT_EQ(ORV_DisassembleHWShader(&in, 32, out.data(), &size), 1) << out.c_str();
    size = static_cast<int>(out.size());
    EXPECT_EQ(ORV_DisassembleILShader(&in, out.data(), &size), 1) << out.c_str();
    return out.c_str();
  }

  backend::HwCompilerClient previousClient_{};
  ProgramLinkServices previousServices_{};
  ProgramFrontEndInstall install_;
};

// True when the IL reads constant `reg` (flat file or constant buffer 0).
bool IlReads(const std::string& il, uint32_t reg) {
  const std::string n = std::to_string(reg);
  return il.find("cb0[" + n + "]") != std::string::npos || il.find(" c" + n) != std::string::npos;
}

// The uniforms' symbols come from the linked records: class, data type and,
// per stage, the register the code reads (a stage without the uniform has
// none). Initialisers do not reach the records through the translation yet,
// so no supplied values are written; their layout is covered on the records
// themselves.
TEST_F(BackEndUniforms, SymbolsComeFromTheLinkedRecords) {
  const std::string il = Run(
      "uniform vec4 a;\n"
      "uniform vec4 k = vec4(1.0, 2.0, 3.0, 4.0);\n"
      "uniform mat2 m;\n"
      "void main() { gl_FragColor = a + k + vec4(m[0], m[1]); }\n",
      ORV_KIND_GLSL_FRAGMENT);
  ASSERT_FALSE(kept.fragment.empty());
  const std::vector<Symbol> symbols = ReadSymbols(kept.fragment);
  constexpr int kVertex = 0, kFragment = 2;
  const struct {
    const char* name;
    uint32_t dataType;
  } expected[] = {{"a", 11}, {"k", 11}, {"m", 21}};
  for (const auto& e : expected) {
    const Symbol* s = Find(symbols, e.name);
    ASSERT_NE(s, nullptr) << e.name << "\n" << il;
    EXPECT_EQ(s->symbolClass, 0u) << e.name;
    EXPECT_EQ(s->dataType, e.dataType) << e.name;
    EXPECT_EQ(s->binding[kVertex], -1) << e.name;  // the companion has no such uniform
    // A register the compile does not report read is marked unused (-1).
    if (s->binding[kFragment] != -1) {
      EXPECT_TRUE(IlReads(il, static_cast<uint32_t>(s->binding[kFragment]))) << e.name << "\n" << il;
    }
  }
}

// A built-in state matrix is bound to the driver's state registers: four
// state-bound records, one per register the code reads.
TEST_F(BackEndUniforms, BuiltinStateMatrixIsBoundToItsStateRegisters) {
  const std::string il = Run(
      "uniform vec4 a;\nvoid main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex + a; }\n",
      ORV_KIND_GLSL_VERTEX);
  ASSERT_FALSE(kept.vertex.empty());
  const std::vector<Symbol> symbols = ReadSymbols(kept.vertex);
  const Symbol* mvp = Find(symbols, "gl_ModelViewProjectionMatrix");
  ASSERT_NE(mvp, nullptr) << il;
  EXPECT_EQ(mvp->dataType, 29u);
  const backend::StateBlockLayout block = backend::FixedStateLayout(0);
  std::vector<Constant> bound;
  for (const Constant& c : ReadConstants(kept.vertex))
    if (c.kind == 1) bound.push_back(c);
  ASSERT_EQ(bound.size(), 4u) << il;
  for (uint32_t r = 0; r < 4; ++r) {
    EXPECT_EQ(bound[r].index, static_cast<uint32_t>(block.base + 4) + r);
    EXPECT_EQ(bound[r].location, bound[0].location + r);
    EXPECT_TRUE(IlReads(il, bound[r].location)) << bound[r].location << "\n" << il;
  }
}

// Uniforms the code reads keep their binding after the compile: the hardware
// compiler reports every constant its code reads (directly, or as the base of
// an indexed read), so pruning drops only what no instruction reads.
TEST_F(BackEndUniforms, UniformsTheCodeReadsKeepTheirBindings) {
  constexpr int kVertex = 0, kFragment = 2;
  const struct {
    const char* source;
    uint32_t kind;
    int column;
    std::vector<const char*> read;
  } cases[] = {
      {"uniform vec4 a;\nuniform mat2 m;\nuniform vec4 b;\n"
       "void main() { gl_FragColor = b + vec4(m[0], m[1]) * a.x; }\n",
       ORV_KIND_GLSL_FRAGMENT, kFragment, {"a", "m", "b"}},
      {"uniform vec4 pad[3];\nuniform vec4 table[4];\nuniform mat4 mvp;\nattribute float pick;\n"
       "void main() { gl_Position = mvp * gl_Vertex + table[int(pick)] + pad[1]; }\n",
       ORV_KIND_GLSL_VERTEX, kVertex, {"mvp", "table", "pad"}},
  };
  for (const auto& c : cases) {
    kept = {};
    const std::string il = Run(c.source, c.kind);
    const std::vector<uint8_t>& image = c.column == kVertex ? kept.vertex : kept.fragment;
    ASSERT_FALSE(image.empty()) << il;
    const std::vector<Symbol> symbols = ReadSymbols(image);
    for (const char* name : c.read) {
      const Symbol* s = Find(symbols, name);
      if (!s) s = Find(symbols, std::string(name) + "[0]");
      ASSERT_NE(s, nullptr) << name << "\n" << il;
      EXPECT_NE(s->binding[c.column], -1) << name << "\n" << il;
      if (s->binding[c.column] != -1) {
        EXPECT_TRUE(IlReads(il, static_cast<uint32_t>(s->binding[c.column])) ||
                    il.find("cb0[r") != std::string::npos)
            << name << "\n" << il;
      }
    }
  }
}

// The view keeps each record's stage triples in the back end's columns (the
// records list tessellation evaluation before control, the columns hull
// before domain), the initial values bit for bit and the list position.
TEST(LinkedUniformsView, RecordsBecomeColumnsValuesAndPositions) {
  GLLinker linker;
  for (const char* name : {"first", "second"}) {
    auto r = std::make_unique<ShUniformInfo>();
    r->name = name;
    r->glType = 0x8B52;
    linker.uniformInfoList.push_back(std::move(r));
  }
  ShUniformInfo& r = *linker.uniformInfoList[1];
  r.isArray = 1;
  r.arraySize = 4;
  r.elementIndex = 2;
  r.baseName = "second";
  r.isMember = 1;
  r.blockName = "B";
  for (int j = 0; j < 6; ++j) r.stages[static_cast<size_t>(j)] = {10 + j, 20 + j, j % 4};
  const uint32_t bits[] = {0x3F800000u, 1u, 0xFFFFFFFFu};
  r.defaultValues.resize(3);
  std::memcpy(r.defaultValues.data(), bits, sizeof bits);

  std::vector<std::vector<uint32_t>> values;
  const std::vector<backend::LinkedUniform> uniforms = LinkedUniforms(linker, values);
  ASSERT_EQ(uniforms.size(), 2u);
  EXPECT_EQ(uniforms[0].sourceIndex, 0);
  EXPECT_TRUE(uniforms[0].initialValues.empty());
  const backend::LinkedUniform& u = uniforms[1];
  EXPECT_EQ(u.sourceIndex, 1);
  EXPECT_STREQ(u.name, "second");
  EXPECT_STREQ(u.baseName, "second");
  EXPECT_STREQ(u.blockName, "B");
  EXPECT_TRUE(u.member && u.arrayElement);
  EXPECT_EQ(u.elementIndex, 2);
  // Record stage order: vertex, geometry, fragment, evaluation (domain), control (hull), compute.
  constexpr int kRecordStage[6] = {0, 1, 2, 4, 3, 5};  // by column
  for (uint32_t c = 0; c < 6; ++c) {
    const int j = kRecordStage[c];
    EXPECT_EQ(u.buffers[c], 10 + j) << c;
    EXPECT_EQ(u.registers[c], 20 + j) << c;
    EXPECT_EQ(u.typeWords[c], j % 4) << c;
  }
  ASSERT_EQ(u.initialValues.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(u.initialValues[i], bits[i]) << i;
}

}  // namespace
}  // namespace orv::SCL
