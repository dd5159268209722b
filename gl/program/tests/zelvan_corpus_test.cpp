// The shader corpus linked on the scalar/vector chips with the product
// compiler: every valid vertex, fragment and geometry shader of
// tests/shaders/valid/ and examples/, with the companion the export path
// would generate, through SCLLinkProgram on chip indexes 22, 28 and 30.
// Each stage either compiles into a ".text" section whose code the test
// decoder reads through (registers below the record's counts, branches on
// instruction starts, s_endpgm last, the done bit on the last position
// export, the header's words carrying the output record's), or fails with
// a status and message of the expected-failure table below.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gl/backend/hw_compiler_glue.h"
#include "gl/program/backend_step.h"
#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "gl/program/tests/link_driver_double.h"
#include "gl/program/tests/zelvan_code_checks.h"
#include "gl/program/tests/zelvan_corpus.h"
#include "gl/program/translation_link_steps.h"
#include "sc/core/compiler.h"
#include "sc/driver/compile_driver.h"

namespace orv::SCL {
namespace {

using backend::HwCompilerClient;
using backend::StageOutputImage;
using testing::CheckCompiledStage;
using testing::Corpus;
using testing::FormsOf;
using testing::Kind;
using testing::kZelvanChips;
using testing::LinkWithCompanions;
using testing::Program;
using testing::StageForm;
using testing::TextOf;
using testing::TextWord;

// A stage that may fail, and why: the program ("*" any), the chip index (0
// any), the stage, the result's status, and the text it is matched by (the
// front end's message, or for a refused stage the compiler's own status,
// failure value and the last step it finished).
struct ExpectedFailure {
  const char* program;
  int32_t chip;
  Stage stage;
  int32_t status;
  const char* message;
  const char* why;
};

constexpr ExpectedFailure kExpectedFailures[] = {
    // The subroutine's body comes before the main program's end: the IL
    // reader refuses it while translating, as on the VLIW chips (scc's
    // subroutine_ps.il).
    {"v400_subroutine.frag", 0, Stage::kFragment, kStatusStageUnsupported, "compiler status 13 ",
     "a function body before the main program's end is refused by the IL reader"},
    // Front-end refusals, the same on every chip.
    {"v400_gather_cube_array.frag", 0, Stage::kFragment, kStatusFailure, "'textureQueryLod' is not translated yet",
     "textureQueryLod is not translated yet"},
    {"v400_stream_blocks.geom", 0, Stage::kGeometry, kStatusFailure, "'EmitVertex' is not translated yet",
     "EmitVertex into a stream block is not translated yet"},
    // Image loads, stores and atomics are built for 1D, 2D and 3D images and
    // 1D and 2D arrays; no address form is given for cube images, so the
    // histogram's imageStore to an imageCube (an IrUavStore) is refused.
    {"v420_image_histogram.frag", 0, Stage::kFragment, kStatusStageUnsupported, "compiler status 13 value 0x15b ",
     "stores to cube images have no address form"},
    // Family 125's front-end capabilities have no doubles.
    {"v400_doubles.vert", 30, Stage::kVertex, kStatusFailure, "'dvec3' is not supported on this card",
     "no doubles on family 125"},
    {"v400_double_constant_expressions.vert", 30, Stage::kVertex, kStatusFailure,
     "'double' is not supported on this card", "no doubles on family 125"},
    {"v400_fold_pack_double.vert", 30, Stage::kVertex, kStatusFailure, "'double' is not supported on this card",
     "no doubles on family 125"},
};

const ExpectedFailure* Expected(const std::string& program, int32_t chip, Stage stage, int32_t status,
                                const std::string& text) {
  for (const ExpectedFailure& e : kExpectedFailures) {
    if (std::string(e.program) != "*" && program != e.program) continue;
    if (e.chip != 0 && e.chip != chip) continue;
    if (e.stage == stage && e.status == status && text.find(e.message) != std::string::npos) return &e;
  }
  return nullptr;
}

// The product client, keeping each collected output record so that the
// header can be held against it, and for each compile the compiler's own
// status and the step it stopped after (the refusal's text names neither).
struct CompileTrace {
  uint32_t recordBytes = 0;
  int32_t answer = 0;
  int32_t status = 0;
  uint32_t value = 0;
  std::string step;
};
struct RecordingClient {
  static inline std::vector<StageOutputImage> collected;
  static inline std::vector<CompileTrace> compiles;
  static inline std::string lastStep;
  static void Observe(void*, const char* step, sc::CFG*) { lastStep = step; }
  static void ObserveSc(void*, const char* step, sc::SCCFG*) { lastStep = step; }
  static int32_t Compile(sc::SCHandle* handle, sc::SCCompileInput* input, sc::SCCompileOutput* output) {
    lastStep.clear();
    const int32_t answer = backend::ProductHwCompilerClient().compile(handle, input, output);
    CompileTrace t;
    t.recordBytes = output ? output->size : 0;
    t.answer = answer;
    if (handle && handle->compiler) t.status = handle->compiler->status, t.value = handle->compiler->failureValue;
    t.step = lastStep;
    compiles.push_back(t);
    return answer;
  }
  static bool Collect(sc::SCHandle* handle, const sc::SCCompileOutput* output, uint32_t size, StageOutputImage& image) {
    const bool ok = backend::CollectCompiledStage(handle, output, size, image);
    if (ok) collected.push_back(image);
    return ok;
  }
};

// Whether the stage's user data carries the constant file's descriptor.
bool ReadsConstantFile(const SCLCompileResult& r) {
  std::string reason;
  const std::vector<uint8_t> text = TextOf(r, reason);
  const uint32_t count = std::min(TextWord(text, 0, testing::kHeaderEntryCount), testing::kHeaderEntryCapacity);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = testing::kHeaderEntries + testing::kHeaderEntryWords * i;
    if (TextWord(text, 0, at) == testing::kEntryConstantBuffer && TextWord(text, 0, at + 1) == testing::kConstantFileBuffer)
      return true;
  }
  return false;
}

// What a failed stage is matched by: its log for a front-end failure, the
// compiler's own status and step for a refused stage.
std::string FailureText(const SCLCompileResult& r, const StageForm& form) {
  if (r.status != kStatusStageUnsupported) return r.log.Text();
  for (const CompileTrace& t : RecordingClient::compiles)
    if (t.recordBytes == form.recordBytes && t.answer != 0)
    {
      char value[16];
      std::snprintf(value, sizeof value, "0x%x", t.value);
      return "compiler status " + std::to_string(t.status) + " value " + value + " after " + t.step;
    }
  return "refused before the compile: " + std::string(r.log.Text());
}

TEST(ZelvanCorpus, EveryProgramCompilesOrFailsAsExpected) {
  const std::vector<Program> programs = Corpus();
  ASSERT_GT(programs.size(), 50u);
  const ProgramLinkServices previousServices = SetProgramLinkServices({&TranslationLinkStepsInstance(), &RunBackEnd});
  HwCompilerClient client = backend::ProductHwCompilerClient();
  client.compile = &RecordingClient::Compile;
  client.collect = &RecordingClient::Collect;
  const HwCompilerClient previousClient = backend::SetHwCompilerClient(client);
  sc::SetProductDriverObserver(&RecordingClient::Observe, nullptr);
  sc::SetProductScalarObserver(&RecordingClient::ObserveSc, nullptr);

  std::set<const ExpectedFailure*> used;
  std::map<std::string, int> tally;
  double slowest = 0;
  std::string slowestName;
  for (int32_t chip : kZelvanChips) {
    testing::ContextScope context(chip);
    for (const Program& p : programs) {
      SCOPED_TRACE(p.name + " on chip index " + std::to_string(chip));
      RecordingClient::collected.clear();
      RecordingClient::compiles.clear();
      const auto start = std::chrono::steady_clock::now();
      SCLLinkResult* link = LinkWithCompanions(context.get(), p);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (seconds > slowest) slowest = seconds, slowestName = p.name + " on " + std::to_string(chip);
      ASSERT_NE(link, nullptr);
      const std::vector<StageForm> forms = FormsOf(p.kind);
      bool anyFailed = false;
      for (const StageForm& form : forms)
        if (link->At(form.stage) == nullptr || link->At(form.stage)->status != kStatusSuccess) anyFailed = true;
      for (const StageForm& form : forms) {
        const SCLCompileResult* r = link->At(form.stage);
        const std::string stageName = std::to_string(static_cast<int>(form.stage));
        if (r == nullptr) {
          ADD_FAILURE() << "stage " << stageName << " has no result";
          continue;
        }
        if (r->status == kStatusSuccess) {
          // A failed link leaves the other stages' results without code.
          if (anyFailed && r->container == nullptr) {
            ++tally["stage " + stageName + " not reached"];
            continue;
          }
          ++tally["stage " + stageName + " compiled"];
          if (ReadsConstantFile(*r)) ++tally["stage " + stageName + " compiled, reading the constant file"];
          const StageOutputImage* out = nullptr;
          for (const StageOutputImage& image : RecordingClient::collected)
            if (image.record.size() == form.recordBytes) out = &image;
          for (const std::string& e : CheckCompiledStage(form, *r, out))
            ADD_FAILURE() << p.name << " on " << chip << ", stage " << stageName << ": " << e;
          continue;
        }
        const std::string text = FailureText(*r, form);
        const ExpectedFailure* e = Expected(p.name, chip, form.stage, r->status, text);
        if (e == nullptr) {
          ADD_FAILURE() << p.name << " on " << chip << ", stage " << stageName << " failed, not expected: status " << r->status
                        << ": " << text;
          continue;
        }
        ++tally["stage " + stageName + " failed: " + e->why];
        used.insert(e);
      }
      for (SCLCompileResult* r : link->results) FreeCompileResult(context.get(), r);
      delete link;
    }
  }
  sc::SetProductDriverObserver(nullptr, nullptr);
  sc::SetProductScalarObserver(nullptr, nullptr);
  backend::SetHwCompilerClient(previousClient);
  SetProgramLinkServices(previousServices);
  for (const auto& [what, n] : tally) std::printf("%4d  %s\n", n, what.c_str());
  std::printf("slowest link: %s, %.2f s\n", slowestName.c_str(), slowest);
  for (const ExpectedFailure& e : kExpectedFailures)
    if (!used.count(&e))
      ADD_FAILURE() << "expected failure \"" << e.message << "\" of " << e.program << " matched nothing: the entry can go";
}

}  // namespace
}  // namespace orv::SCL
