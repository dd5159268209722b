// Export calls in one process share the built-in tables: a second call
// builds none, a call a failing compile went before answers as a fresh one,
// and two threads calling the exports at once get the answers one thread
// gets.
//
// Under the thread sanitizer: scripts/tsan.sh.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "analysis/api.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/program/backend_step.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/link_driver.h"
#include "gl/program/tests/export_answers.h"
#include "gl/program/translation_link_steps.h"
#include "glsl/builtins/shared_tables.h"

namespace orv::SCL {
namespace {

using glsl::builtins::BuiltInTableBuildCount;
using testing::ExportAnswers;
using testing::RunExports;

// Runs the exports on small shaders through the product's whole pipeline and compares complete
// answers, texts and statistics record included. The fixture installs the front end, compiler
// client and link services for the process and restores the earlier ones afterwards. Each test
// first takes reference answers on one thread, then repeats the calls after a success, after a
// failure or from several threads, so state leaking between calls shows up as a difference.
constexpr int kChip = 36;

constexpr const char* kFragment =
    "uniform sampler2D tex;\n"
    "varying vec2 uv;\n"
    "void main() { gl_FragColor = texture2D(tex, uv) * 0.5 + vec4(uv, 0.0, 1.0); }\n";
constexpr const char* kVertex =
    "attribute vec4 position;\n"
    "varying vec2 uv;\n"
    "void main() { uv = position.xy; gl_Position = gl_ModelViewProjectionMatrix * position; }\n";
constexpr const char* kBroken = "void main() { gl_FragColor = undeclared_name; }\n";
// Its layout writes gl_VerticesIn and the size of gl_in into the table.
constexpr const char* kGeometryLines =
    "#version 150\n"
    "layout(lines) in;\n"
    "layout(line_strip, max_vertices = 2) out;\n"
    "void main() { for (int i = 0; i < gl_in.length(); ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); }\n"
    "  EndPrimitive(); }\n";
// The product's front end, link steps, back end and hardware compiler.
class SharedBuiltInsTest : public ::testing::Test {
 protected:
  // Both setters return what was installed before, which the destructor puts back. The front end
  // is installed earlier still, when install_ is constructed ahead of this body.
  SharedBuiltInsTest() {
    previousClient_ = backend::SetHwCompilerClient(backend::ProductHwCompilerClient());
    previousServices_ = SetProgramLinkServices({&TranslationLinkStepsInstance(), &RunBackEnd});
  }
  ~SharedBuiltInsTest() override {
    SetProgramLinkServices(previousServices_);
    backend::SetHwCompilerClient(previousClient_);
  }

 private:
  ProgramFrontEndInstall install_;
  backend::HwCompilerClient previousClient_{};
  ProgramLinkServices previousServices_{};
};

void ExpectSame(const ExportAnswers& a, const ExportAnswers& b) {
  EXPECT_EQ(a.hw, b.hw);
  EXPECT_EQ(a.il, b.il);
  EXPECT_EQ(a.stats, b.stats);
  EXPECT_EQ(a.hwText, b.hwText);
  EXPECT_EQ(a.ilText, b.ilText);
  // Compares raw bytes, so any padding in the record must match as well as its fields.
  EXPECT_EQ(std::memcmp(&a.record, &b.record, sizeof a.record), 0);
}

TEST_F(SharedBuiltInsTest, ASecondExportCallBuildsNoTable) {
  const ExportAnswers first = RunExports(kFragment, ORV_KIND_GLSL_FRAGMENT, kChip);
  ASSERT_EQ(first.hw, 1) << first.hwText;
  // Read after the first call, which may itself build tables. Comparing two readings keeps the
  // test independent of what earlier tests in the process built.
  const uint64_t built = BuiltInTableBuildCount();
  const ExportAnswers second = RunExports(kFragment, ORV_KIND_GLSL_FRAGMENT, kChip);
  EXPECT_EQ(BuiltInTableBuildCount(), built);
  ExpectSame(first, second);
}

TEST_F(SharedBuiltInsTest, AFailingCallLeavesTheTablesAsBuilt) {
  const ExportAnswers good = RunExports(kFragment, ORV_KIND_GLSL_FRAGMENT, kChip);
  ASSERT_EQ(good.hw, 1);
  const ExportAnswers bad = RunExports(kBroken, ORV_KIND_GLSL_FRAGMENT, kChip);
  EXPECT_EQ(bad.hw, 0);
  // Compares with the answer taken before the failure, so anything the broken shader left behind
  // in the shared tables would show here.
  ExpectSame(good, RunExports(kFragment, ORV_KIND_GLSL_FRAGMENT, kChip));
}

TEST_F(SharedBuiltInsTest, ThreadsCallingTheExportsAtOnceGetTheOneThreadAnswers) {
  struct Case {
    const char* source;
    uint32_t kind;
  };
  const Case cases[] = {{kFragment, ORV_KIND_GLSL_FRAGMENT},
                        {kVertex, ORV_KIND_GLSL_VERTEX},
                        {kBroken, ORV_KIND_GLSL_FRAGMENT},
                        {kGeometryLines, ORV_KIND_GLSL_GEOMETRY}};
  std::vector<ExportAnswers> expected;
  // These calls finish before a thread starts, which makes them the one-thread reference.
  for (const Case& c : cases) expected.push_back(RunExports(c.source, c.kind, kChip));

  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  // Sized before the threads start, so the outer vector never reallocates and each thread appends
  // to its own list without a lock.
  std::vector<std::vector<ExportAnswers>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (size_t i = 0; i < std::size(cases); ++i) {
          // Each thread starts at a different case: thread 1 runs 1, 2, 3, 0. Different shaders,
          // the broken one among them, can therefore be in flight together.
          const Case& c = cases[(i + static_cast<size_t>(t)) % std::size(cases)];
          got[static_cast<size_t>(t)].push_back(RunExports(c.source, c.kind, kChip));
        }
    });
  // The results are read only after the joins, and the comparisons run on the main thread.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (size_t k = 0; k < got[static_cast<size_t>(t)].size(); ++k) {
      SCOPED_TRACE("thread " + std::to_string(t) + " call " + std::to_string(k));
      // The call number runs on across rounds, and a round is as long as the case table, so the
      // same rotation finds the reference: call 5 of thread 2 is (5 + 2) % 4, case 3.
      ExpectSame(got[static_cast<size_t>(t)][k], expected[(k + static_cast<size_t>(t)) % std::size(cases)]);
    }
}

}  // namespace
}  // namespace orv::SCL
