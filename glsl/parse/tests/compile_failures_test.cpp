// Compiles that a limit or exhausted memory ends: one message says why, the
// compile fails, nothing escapes to the caller and the next compile works.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "glsl/parse/compile_driver.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::glsl {
namespace {

// Stands in for a code generator that runs out of memory on the tree.
class ExhaustedCompiler : public TCompiler {
 public:
  using TCompiler::TCompiler;
  bool Compile(TIntermNode*, TSymbolStack&) override { throw std::bad_alloc(); }
};

class CompileFailures : public FrontEndTest<NullCompiler> {
 protected:
  template <class Compiler = NullCompiler>
  int Compile(int stage, const std::string& source) {
    Compiler compiler(stage, &sink_);
    return CompileOne(&compiler, source.c_str());
  }
};

constexpr const char* kFragment = "void main() { gl_FragColor = vec4(1.0); }\n";

TEST_F(CompileFailures, MacroExpansionCapEndsTheCompileThere) {
  // Each macro doubles the one before: 65,536 tokens from a few lines.
  std::string source = "#define M0 x\n";
  for (int i = 1; i <= 16; ++i)
    source += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + "+M" + std::to_string(i - 1) + "\n";
  source += "void main() { float x = 1.0; float y = M16; gl_FragColor = vec4(y); }\n";
  EXPECT_EQ(Compile(2, source), 0);
  EXPECT_EQ(sink_.InfoLog(),
            "ERROR: 0:18: error(#103) Unable to re-allocate required memory\n"
            "ERROR: error(#273) 1 compilation errors.  No code generated\n\n");
  EXPECT_EQ(Compile(2, kFragment), 1) << sink_.InfoLog();
}

TEST_F(CompileFailures, AllocationFailureFailsTheCompile) {
  request_.generateCode = 1;
  EXPECT_EQ(Compile<ExhaustedCompiler>(2, kFragment), 0);
  EXPECT_EQ(sink_.InfoLog(),
            "ERROR: error(#103) Unable to re-allocate required memory\n"
            "ERROR: error(#273) 1 compilation errors.  No code generated\n\n");
  EXPECT_EQ(Compile(2, kFragment), 1) << sink_.InfoLog();
}

}  // namespace
}  // namespace orv::glsl
