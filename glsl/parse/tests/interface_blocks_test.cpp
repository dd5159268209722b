// Interface blocks through whole compiles: where blocks, instances and
// members are declared, the layout members take from their block, streams,
// member qualifiers and the declaration nodes of instances.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/parse/tests/front_end_harness.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/symbols.h"

namespace orv::glsl {
namespace {

// Collects the names under input and output declaration nodes of the tree.
class DeclarationCollector : public TCompiler {
 public:
  // Hands the stage and the sink straight to TCompiler; what this class adds starts in Compile.
  DeclarationCollector(int stage, TMessageSink* sink) : TCompiler(stage, sink) {}
  // Takes the place of a code generator: it walks the finished tree, leaves the symbol stack
  // unread and returns true, so a failed compile in these tests does not come from this step.
  bool Compile(TIntermNode* root, TSymbolStack&) override {
    Walk(root);
    return true;
  }
  std::vector<std::string> inputs, outputs;

 private:
  // Recurses through aggregates in sequence order and looks at unary nodes where it meets them.
  // Names come out in tree order and repeated names are kept, so a node declared twice would show
  // up in a comparison. Other node kinds are passed over without a descent into their children.
  void Walk(TIntermNode* node) {
    if (!node) return;
    if (TIntermAggregate* aggregate = node->AsAggregate()) {
      for (TIntermNode* child : aggregate->GetSequence()) Walk(child);
      return;
    }
    TIntermUnary* unary = node->AsUnary();
    // Three things can be missing here: the node may not be unary, it may have no operand, or the
    // operand may not be a symbol. Each case gives null and the node is skipped.
    TIntermSymbol* symbol = unary && unary->GetOperand() ? unary->GetOperand()->AsSymbol() : nullptr;
    if (!symbol) return;
    if (unary->GetOp() == EOpInput_dcl) inputs.emplace_back(symbol->GetName());
    if (unary->GetOp() == EOpOutput_dcl) outputs.emplace_back(symbol->GetName());
  }
};

class InterfaceBlocks : public FrontEndTest<DeclarationCollector> {
 protected:
  // The sources below go up to #version 420, so the request has to allow it before the first
  // compile.
  InterfaceBlocks() {
    request_.allowVersion420 = 1;
    request_.generateCode = 1;
  }

  // A first source of two keeps its globals and block scopes for a look.
  int Compile(int stage, const std::string& source, int index = 0, int count = 2) {
    // A new collector for each compile starts with empty input and output lists. The fixture keeps
    // it, so a test can read the lists after the call returns; the next compile destroys them.
    compiler_ = std::make_unique<DeclarationCollector>(stage, &sink_);
    return CompileOne(compiler_.get(), source.c_str(), index, count);
  }
  // Looks in level 1 of the stage's symbol stack. Null means either that the name is absent or
  // that it names something other than a variable, so an expected null does not tell the two
  // apart.
  TVariable* Global(int stage, const char* name) {
    TSymbol* s = tables_.Stack(stage)->LookupInLevel(name, 1);
    return s && s->IsVariable() ? static_cast<TVariable*>(s) : nullptr;
  }
  TVariable* InScope(int stage, int scope, const char* name) {
    // A stage may have no level for the scope, which counts as the name not being found. The scope
    // must be a valid index into the stage's levels.
    TSymbolTableLevel* level = block_.blockScopes[static_cast<size_t>(stage)].levels[static_cast<size_t>(scope)];
    TSymbol* s = level ? level->Find(name) : nullptr;
    return s && s->IsVariable() ? static_cast<TVariable*>(s) : nullptr;
  }
  // Goes by the shared sink, so it should be read before another compile writes its own messages.
  std::string FirstError() const { return FirstErrorLine(sink_.InfoLog()); }
};

// Stage numbers, used both to choose the symbol stack and to index the block scopes.
constexpr int kBlockVert = 0, kBlockGeom = 1, kBlockFrag = 2, kBlockTesc = 4;
// Positions in a stage's array of block scopes. Inputs and outputs have separate levels, so a
// member name can exist in both.
constexpr int kInputScope = 1, kOutputScope = 2;

// Compiled as the first of two sources, which is what leaves the scopes in place for the lookups
// after the compile. The main function uses color and k without a block name, so a successful
// compile already shows that the members resolve as bare names.
TEST_F(InterfaceBlocks, NamelessInputAndOutputBlocksKeepTheirMembersInTheBlockScope) {
  ASSERT_EQ(Compile(kBlockVert, "#version 150\nout Data { vec4 color; float k; };\n"
                           "out gl_PerVertex { vec4 gl_Position; };\n"
                           "void main() { color = vec4(k); gl_Position = color; }\n"),
            1)
      << sink_.InfoLog();
  // The members are found through the block scope, not the symbol table.
  EXPECT_EQ(Global(kBlockVert, "color"), nullptr);
  // The member carries its block's name in its own type, so it can be traced back to Data without
  // the block variable.
  TVariable* color = InScope(kBlockVert, kOutputScope, "color");
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->Type().GetQualifier(), 60);
  EXPECT_EQ(color->Type().BlockName(), "Data");
  EXPECT_NE(color->UniqueId(), 0);
  // The block is entered beside its members under its name with three underscores in front, which
  // keeps it apart from a member that is itself called Data.
  EXPECT_NE(InScope(kBlockVert, kOutputScope, "___Data"), nullptr);
  EXPECT_NE(InScope(kBlockVert, kOutputScope, "gl_Position"), nullptr);
  // The block variables the GL layer reaches nameless blocks through.
  TVariable* data = Global(kBlockVert, "gl_WexData");
  // The global name is gl_Wex followed by the block name, here gl_WexData. The redeclared
  // gl_PerVertex is checked through gl_out instead.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Type().GetBasicType(), kTypeInterfaceBlock);
  EXPECT_NE(Global(kBlockVert, "gl_out"), nullptr);
}

// The built-in fragment block differs from a user block such as Data: its member is found in the
// global level as well as in the input scope, and no gl_Wex variable is made for it.
TEST_F(InterfaceBlocks, PerFragmentBlockMembersAreAlsoPlainNames) {
  ASSERT_EQ(Compile(kBlockFrag, "#version 150\nin gl_PerFragment { vec4 gl_Color; };\nout vec4 c;\n"
                           "void main() { c = gl_Color; }\n"),
            1)
      << sink_.InfoLog();
  EXPECT_NE(Global(kBlockFrag, "gl_Color"), nullptr);
  EXPECT_NE(InScope(kBlockFrag, kInputScope, "gl_Color"), nullptr);
  EXPECT_EQ(Global(kBlockFrag, "gl_Wexgl_PerFragment"), nullptr);
}

// The first source leaves the block behind, and the second, compiled as index 1 of 2, declares it
// again. An identical member list joins the two declarations, and a differing one is an error in
// the second source.
TEST_F(InterfaceBlocks, ABlockRepeatedByALaterSourceIsShared) {
  const char* block = "#version 150\nout Data { vec4 color; };\n";
  // The first source has no main function and is still accepted, because another source is to
  // follow.
  ASSERT_EQ(Compile(kBlockVert, block, 0, 2), 1) << sink_.InfoLog();
  EXPECT_EQ(Compile(kBlockVert, std::string(block) + "void main() { color = vec4(1.0); gl_Position = color; }\n", 1, 2), 1)
      << sink_.InfoLog();
  // A different member list contradicts the first block.
  ASSERT_EQ(Compile(kBlockVert, block, 0, 2), 1) << sink_.InfoLog();
  // Only the type of color differs, vec3 against vec4, so equal block and member names are not
  // enough for a match. The first source was compiled again just before, so that the comparison
  // starts from the vec4 block alone.
  EXPECT_EQ(Compile(kBlockVert, "#version 150\nout Data { vec3 color; };\nvoid main() {}\n", 1, 2), 0);
  EXPECT_EQ(FirstError(), "ERROR: 0:2: error(#322) The Data definition contradicts.");
}

// Block U spells out its layout, while V relies on the default set between the two blocks. The
// nameless members of U are globals, unlike those of input and output blocks, so they are looked
// up with Global.
TEST_F(InterfaceBlocks, UniformBlockMembersTakeTheBlocksLayout) {
  ASSERT_EQ(Compile(kBlockFrag, "#version 420\nlayout(std140, row_major, binding = 3) uniform U {\n"
                           "  mat4 m;\n  layout(column_major) mat4 n;\n};\n"
                           "layout(shared) uniform;\nuniform V { vec4 v; } inst;\n"),
            1)
      << sink_.InfoLog();
  TVariable* m = Global(kBlockFrag, "m");
  TVariable* n = Global(kBlockFrag, "n");
  ASSERT_TRUE(m && n);
  EXPECT_EQ(m->Type().GetQualifier(), kQualUniformBlock);
  // Packing reads 3 for std140 here and 1 for the shared default further down.
  EXPECT_EQ(m->Type().BlockPacking(), 3);
  // The matrix layout reads 1 for row_major, taken from the block, and 2 for the column_major that
  // n states itself.
  EXPECT_EQ(m->Type().MatrixLayout(), 1);
  EXPECT_EQ(n->Type().MatrixLayout(), 2);  // its own layout stays
  // The binding written on the block is copied to the member, so a member alone is enough to find
  // the buffer.
  EXPECT_EQ(m->Type().Binding(), 3);
  EXPECT_EQ(m->Type().Offset(), 0);
  EXPECT_EQ(m->Type().BlockName(), "U");
  // The instance's block takes the default packing and unset binding 0.
  TVariable* inst = Global(kBlockFrag, "inst");
  ASSERT_NE(inst, nullptr);
  const TType& type = inst->Type();
  EXPECT_EQ(type.GetQualifier(), kQualUniformBlock);
  // The default statement stands after U, so it reaches V and leaves the std140 of U alone.
  EXPECT_EQ(type.BlockPacking(), 1);
  EXPECT_EQ(type.Binding(), 0);
  ASSERT_NE(type.BlockFields(), nullptr);
  // The default has to arrive at the fields inside the block type too, not just at the instance.
  EXPECT_EQ((*type.BlockFields())[0].type->BlockPacking(), 1);
}

TEST_F(InterfaceBlocks, StreamsOfGeometryOutputBlocks) {
  // Members without a stream take the block's, which follows the current
  // stream when the block names none; a member with another stream is
  // refused.
  EXPECT_EQ(Compile(kBlockGeom, "#version 400\nlayout(stream = 1) out B { layout(stream = 2) vec4 b; };\n", 0, 1), 0);
  EXPECT_EQ(FirstError(), "ERROR: 0:2: error(#322) The stream ID definition contradicts.");
  // Block A names no stream and takes 1 from the statement before it. B switches to 2, and its
  // member may repeat that number because it agrees with the block.
  ASSERT_EQ(Compile(kBlockGeom, "#version 400\nlayout(stream = 1) out;\nout A { vec4 a; };\n"
                           "layout(stream = 2) out B { layout(stream = 2) vec4 b; };\n"),
            1)
      << sink_.InfoLog();
  // The members are nameless outputs, so their streams are read through the output scope.
  TVariable* a = InScope(kBlockGeom, kOutputScope, "a");
  TVariable* b = InScope(kBlockGeom, kOutputScope, "b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Type().Stream(), 1);
  EXPECT_EQ(b->Type().Stream(), 2);
}

// Each source is compiled alone, as index 0 of 1, and judged by its first error line.
TEST_F(InterfaceBlocks, FirstErrorTable) {
  struct Case {
    int stage;
    const char* source;
    const char* firstError;  // null: accepted
  };
  // The binding cases sit on the edge of the limit: 74 is accepted and 75 refused. An array takes
  // one binding per element, so u[3] starting at 73 would need 73, 74 and 75 and is refused
  // because of its last element.
  const Case cases[] = {
      // Uniform-block members with a foreign qualifier are all reported;
      // input and output blocks stop at the first.
      {kBlockFrag, "#version 150\nuniform U {\n in vec4 a;\n out vec4 b;\n};\nvoid main() {}\n",
       "ERROR: 0:3: error(#335) Input variables, output variables, and uniform variables can only be in in blocks, "
       "out blocks, and uniform blocks"},
      {kBlockFrag, "#version 150\nin B { uniform vec4 a; } b;\nvoid main() {}\n", "ERROR: 0:2: error(#335)"},
      {kBlockFrag, "#version 150\nuniform U { uniform vec4 a; };\nvoid main() {}\n", nullptr},
      {kBlockFrag, "#version 150\nin B { in vec4 a; } b;\nvoid main() {}\n", nullptr},
      // The message lines of the block are those of its closing semicolon.
      {kBlockVert, "#version 150\nin Data {\n  vec4 p;\n} d;\n", "ERROR: 0:4: error(#328)"},
      {kBlockFrag, "#version 150\nconst B { vec4 a; };\nvoid main() {}\n",
       "ERROR: 0:2: error(#347) Invalid interface block definition."},
      {kBlockFrag, "#version 150\nuniform B { vec4 a; } b[];\nvoid main() {}\n", "ERROR: 0:2: error(#347)"},
      {kBlockGeom, "#version 150\nlayout(triangles) in;\nin V { vec4 p; } v[];\nvoid main() {}\n", nullptr},
      {kBlockGeom, "#version 150\nout V { vec4 p; } v[2];\nvoid main() {}\n", nullptr},
      {kBlockVert, "#version 150\nout V { vec4 p; } v[2];\nvoid main() {}\n",
       "ERROR: 0:2: error(#330) interface block array should not apply in 'Vertex Shader out'."},
      {kBlockFrag, "#version 150\nuniform U { vec4 a; } u;\nuniform U { vec4 a; } w;\nvoid main() {}\n", nullptr},
      {kBlockFrag, "#version 150\nuniform U { vec4 a; } u;\nuniform U { vec4 b; } w;\nvoid main() {}\n",
       "ERROR: 0:3: error(#322) The U definition contradicts."},
      {kBlockFrag, "#version 150\nuniform U { vec4 a; } u;\nuniform W { vec4 a; } u;\nvoid main() {}\n",
       "ERROR: 0:3: error(#198) Redefinition error: u"},
      {kBlockFrag, "#version 150\nin U { vec4 a; } u;\nin W { vec4 a; } u;\nvoid main() {}\n",
       "ERROR: 0:3: error(#231) Re-declaration error u"},
      {kBlockFrag, "#version 150\nuniform U { vec4 a[2]; } u[0];\nvoid main() {}\n",
       "ERROR: 0:2: error(#186) Array size must be a positive integer"},
      // Tessellation blocks want an instance array; the declaration goes on.
      {kBlockTesc, "#version 400\nin B { vec4 p; } b;\nvoid main() { vec4 q = b.p; }\n",
       "ERROR: 0:2: error(#346) This block must be declared as arrays or inside input or output blocks declared "
       "as arrays."},
      {kBlockTesc, "#version 400\nin B { vec4 p; } b[];\nvoid main() { vec4 q = b[1].p; }\n", nullptr},
      // Uniform-block bindings stay below the buffer-binding limit.
      {kBlockFrag, "#version 420\nlayout(binding = 74) uniform U { vec4 a; };\nvoid main() {}\n", nullptr},
      {kBlockFrag, "#version 420\nlayout(binding = 75) uniform U { vec4 a; };\nvoid main() {}\n",
       "ERROR: 0:2: error(#385) Binding point for uniform block must be equal or larger than 0 and less than "
       "GL_MAX_UNIFORM_BUFFER_BINDINGS."},
      {kBlockFrag, "#version 420\nlayout(binding = 73) uniform U { vec4 a; } u[3];\nvoid main() {}\n", "ERROR: 0:2: error(#385)"},
  };
  // All cases write to the same sink, so the table holds only while each compile starts with an
  // empty log; otherwise an earlier error would still be the first line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // A case with an expected error must also make the compile return 0, so a message that does
    // not fail the compile is caught.
    EXPECT_EQ(Compile(c.stage, c.source, 0, 1), c.firstError ? 0 : 1) << sink_.InfoLog();
    if (c.firstError) {
      // The expected text has to be a prefix of the line. Short entries therefore fix just the
      // position and error number, and longer ones the wording too.
      EXPECT_EQ(FirstError().find(c.firstError), 0u) << sink_.InfoLog();
    }
  }
}

TEST_F(InterfaceBlocks, MembersOfDeeplyNestedStructureTypes) {
  // Each structure holds the one before: block members must not be copied
  // through the whole chain.
  std::string source = "#version 150\nstruct S0 { float a; };\n";
  // Gives the structures S0 to S4999. Copying the whole chain again at each level would add up to
  // about 5000 * 5000 / 2, or 12.5 million, member copies.
  constexpr int kDepth = 5000;
  // Starts at 1 because S0 is already in the source and has a plain float member; S1 then holds
  // S0, S2 holds S1, and so on.
  for (int i = 1; i < kDepth; ++i)
    source += "struct S" + std::to_string(i) + " { S" + std::to_string(i - 1) + " a; };\n";
  // The deepest type is used twice, as a block member and as a local variable initialised from it,
  // so both the block's handling of members and an ordinary member access meet the full chain.
  source += "uniform B { S" + std::to_string(kDepth - 1) + " s; } b;\nout vec4 c;\n"
            "void main() { S" + std::to_string(kDepth - 1) + " t = b.s; c = vec4(1.0); }\n";
  // No time limit is checked; a compile that copies too much shows up as a slow run or as
  // exhausted memory.
  EXPECT_EQ(Compile(kBlockFrag, source, 0, 1), 1) << sink_.InfoLog();
}

// Input and output blocks with an instance name get one declaration node under that name, not one
// per member.
TEST_F(InterfaceBlocks, InstancesOfInputAndOutputBlocksAreDeclaredInTheTree) {
  ASSERT_EQ(Compile(kBlockFrag, "#version 150\nin B { vec4 a; } b;\nout vec4 c;\nuniform U { vec4 u; } un;\n"
                           "void main() { c = b.a + un.u; }\n", 0, 1),
            1)
      << sink_.InfoLog();
  // Comparing whole vectors also rules out extra or repeated entries. The uniform instance un must
  // therefore appear in neither list, although main reads it.
  EXPECT_EQ(compiler_->inputs, std::vector<std::string>{"b"});
  EXPECT_EQ(compiler_->outputs, std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace orv::glsl
