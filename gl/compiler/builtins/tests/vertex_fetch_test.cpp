// Vertex fetches on hand-made calls: the key, the pushed input and the
// misuses reported.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "gl/compiler/builtins/tests/texture_test_compiler.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

// Symbols of the call's two arguments, by name, for a compiler that pushes
// them as operands.
class FetchCompiler : public testing::EmitTestCompiler {
 public:
  FetchCompiler() : EmitTestCompiler(kStageVertex) {}
  // A name that was not made is inserted into byName as null, so its operand is pushed without a
  // symbol and nothing fails at this point.
  bool OnSymbol(glsl::TIntermSymbol* node) override {
    GLOperand operand;
    operand.symbol = byName[std::string(node->GetName())];
    // All four channels read y, which gives the index operand the selector 2 that enters the key.
    operand.SetSwizzle(kSelY, kSelY, kSelY, kSelY);
    PushOperand(operand);
    return false;
  }
  // The same pointer goes into the compiler's symbol list and into byName; the tests free nothing
  // themselves.
  GLSymbol* Make(const std::string& name, int32_t kind, int32_t reg) {
    auto* s = new GLSymbol();
    symbols.push_back(s);
    s->name = name;
    s->kind = kind;
    s->registerNumber = reg;
    s->typeDesc.basicKind = glsl::kTypeFloat;
    s->typeDesc.shape = kShapeVec4;
    byName[name] = s;
    return s;
  }
  std::map<std::string, GLSymbol*> byName;
  // Static because EmitVertexFetch takes a plain function pointer, which cannot carry an object.
  // The map is therefore shared by all instances of this class.
  static inline std::map<int64_t, GLSymbol*> fetchMap;
  // Searches with find instead of operator[], so a missing key answers null and adds no entry.
  static GLSymbol* Lookup(GLCompiler&, int64_t key) {
    auto it = fetchMap.find(key);
    return it == fetchMap.end() ? nullptr : it->second;
  }
};

TEST(VertexFetchTest, PushesTheInputOfTheKeyOrReports) {
  struct Case {
    const char* name;
    int32_t indexKind;
    bool mapped;
    bool ok;
  };
  const Case cases[] = {
      {"mapped", kSymQuadIndexAlt, true, true},
      {"no input for the key", kSymQuadIndexAlt, false, false},
      {"index of another kind", kSymInput, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchCompiler compiler;
    compiler.Make("s", kSymFloatConstant, 5);
    // The index's register does not enter the key. Its kind decides the third case, where the
    // mapped key alone is not enough.
    compiler.Make("i", c.indexKind, 0);
    GLSymbol* input = compiler.Make("attribute", kSymInput, 7);
    // The static map outlives the compiler of the previous case. Left filled, it would let the
    // second case find key 17 and a symbol made for the first.
    FetchCompiler::fetchMap.clear();
    // Sampler register 5 x factor 3 + selector y (2).
    if (c.mapped) FetchCompiler::fetchMap[17] = input;
    glsl::TIntermSymbol s(1, "s", glsl::TType(glsl::kTypeSamplerBuffer, glsl::kQualUniform, 1));
    glsl::TIntermSymbol i(2, "i", glsl::TType(glsl::kTypeInt, 0, 1));
    // The sequence takes the addresses of the two nodes above, so they are declared first and
    // outlive the call. Operator 224 is the one texture_names.cpp lists as "VertexFetch" (213 +
    // 11).
    glsl::TIntermAggregate call(224);
    call.GetSequence().push_back(&s);
    call.GetSequence().push_back(&i);
    EmitVertexFetch(compiler, call, &FetchCompiler::Lookup);
    EXPECT_EQ(compiler.compileOk != 0, c.ok) << compiler.messages.InfoLog();
    // Holds for the successful case too, since a vertex fetch pushes an operand and writes no
    // code.
    EXPECT_TRUE(compiler.instructions.empty());
    if (c.ok) {
      // An ASSERT, because back() on an empty stack would be undefined.
      ASSERT_EQ(compiler.operandStack.size(), 1u);
      EXPECT_EQ(compiler.operandStack.back().symbol, input);
    } else {
      EXPECT_NE(compiler.messages.InfoLog().find("'vertexFetchZEV' is incorrectly used"), std::string::npos);
    }
  }
}

class VertexFetchSource : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  VertexFetchSource() {
    request_.generateCode = 1;
    SupportEveryExtension();
  }
};

// From source no vertex input answers a sampler and index yet: both names
// fail the compile, saying so, without a crash or an instruction.
TEST_F(VertexFetchSource, IsRefusedNamingWhatIsMissing) {
  // The list holds C strings; converting each to std::string makes the == below compare characters
  // instead of pointers.
  for (const std::string name : {"vertexFetchZEV", "vertexFetchZEVX"}) {
    SCOPED_TRACE(name);
    const bool second = name == "vertexFetchZEVX";
    // Extension, sampler type and function name belong together, so the X suffix has to change in
    // all three at once.
    const std::string source =
        std::string("#version 130\n#extension ") + (second ? "GL_ZEV_vertex_fetch_x" : "GL_ZEV_vertex_fetch") +
        " : enable\nuniform " + (second ? "__samplerVertexZEVX" : "__samplerVertexZEV") + " s;\nuniform int i;\nvoid main() { gl_Position = " + name + "(s, i); }\n";
    testing::TextureTestCompiler compiler(kStageVertex);
    EXPECT_NE(CompileOne(&compiler, source.c_str()), 1) << source;
    EXPECT_NE(compiler.messages.InfoLog().find("vertex fetches are not translated yet"), std::string::npos)
        << compiler.messages.InfoLog();
  }
}

}  // namespace
}  // namespace orv::SCL
