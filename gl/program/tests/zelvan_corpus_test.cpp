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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/companion/companion_shader.h"
#include "analysis/container/container_reader.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/program/backend_step.h"
#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "gl/program/tests/link_driver_double.h"
#include "gl/program/tests/zelvan_code_checks.h"
#include "gl/program/translation_link_steps.h"
#include "sc/core/compiler.h"
#include "sc/driver/compile_driver.h"

namespace orv::SCL {
namespace {

namespace fs = std::filesystem;
using backend::HwCompilerClient;
using backend::StageOutputImage;
using testing::TextWord;

constexpr int32_t kZelvanChips[] = {22, 28, 30};

enum class Kind { kVertex, kFragment, kGeometry };
struct Ending {
  const char* ending;
  Kind kind;
};
constexpr Ending kEndings[] = {{".vert", Kind::kVertex}, {".frag", Kind::kFragment}, {".geom", Kind::kGeometry}};

struct Program {
  std::string name;
  Kind kind;
  std::string source;
};

std::vector<Program> Corpus() {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  std::vector<Program> programs;
  if (root == nullptr) return programs;
  for (const char* folder : {"tests/shaders/valid", "examples"}) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(root) / folder)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files)
      for (const Ending& e : kEndings)
        if (path.extension() == e.ending) {
          std::ifstream in(path, std::ios::binary);
          std::stringstream text;
          text << in.rdbuf();
          programs.push_back({path.filename().string(), e.kind, text.str()});
        }
  }
  return programs;
}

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
    {"v150_geometry_output_block_array.geom", 0, Stage::kGeometry, kStatusFailure,
     "a member of the output block array 'outs[1]' is not translated yet",
     "members of an output block array are not translated yet"},
    // The IL reader builds the image atomics without a result only: the
    // histogram's imageAtomicAdd keeps its value (a uav_read_ form).
    {"v420_image_histogram.frag", 0, Stage::kFragment, kStatusStageUnsupported, "compiler status 13 value 0x17d ",
     "image atomics that return their value are not translated by the IL reader"},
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

void PutInSlot(ProgramSources& sources, int slot, const std::string& text) {
  ProgramSources::Slot& s = sources.slots[slot];
  s.shaderCount = 1;
  s.sources.InitSized(1);
  s.sources[0].PushCStr(text.c_str());
}

// The record words the export path sets after Init.
void SetExportWords(ShaderCompileRecord& record) {
  constexpr std::pair<uint32_t, int32_t> kWords[] = {{15, 0}, {16, 0}, {17, 0}, {ShaderCompileRecord::kWordPointSize, 1},
                                                     {27, 1}, {ShaderCompileRecord::kWordSoftwareVertexA, 0},
                                                     {188, 8}, {189, 4}, {190, 0}};
  for (const auto& [word, value] : kWords) record.words[word] = value;
}

// The program's link as the export path builds it: the stage with its
// generated companions.
SCLLinkResult* LinkWithCompanions(SCLContext* context, const Program& p) {
  ProgramSources sources;
  sources.Init();
  ShaderCompileRecord record;
  record.Init();
  SetExportWords(record);
  std::string vertex, fragment;
  switch (p.kind) {
    case Kind::kVertex:
      BuildFragmentCompanion(p.source.c_str(), fragment);
      PutInSlot(sources, ProgramSources::kVertexSlot, p.source);
      PutInSlot(sources, ProgramSources::kFragmentSlot, fragment);
      break;
    case Kind::kGeometry:
      BuildVertexCompanion(p.source.c_str(), vertex);
      BuildFragmentCompanion(p.source.c_str(), fragment);
      PutInSlot(sources, ProgramSources::kVertexSlot, vertex);
      PutInSlot(sources, ProgramSources::kGeometrySlot, p.source);
      PutInSlot(sources, ProgramSources::kFragmentSlot, fragment);
      record.words[ShaderCompileRecord::kWordFirstOption] = 1;
      break;
    case Kind::kFragment:
      ScanFragmentOutputs(p.source.c_str(), record);
      BuildVertexCompanion(p.source.c_str(), vertex);
      PutInSlot(sources, ProgramSources::kVertexSlot, vertex);
      PutInSlot(sources, ProgramSources::kFragmentSlot, p.source);
      break;
  }
  SCLLinkResult* link = SCLLinkProgram(context, sources, record, nullptr, nullptr);
  sources.Destroy();
  return link;
}

// The ".text" section of a container.
std::vector<uint8_t> TextOf(const SCLCompileResult& r, std::string& reason) {
  gsl::LoadedProgramBinary binary;
  const char* why = nullptr;
  std::vector<uint8_t> text;
  if (!binary.Load(r.container, r.containerSize, &why)) {
    reason = why ? why : "the container does not load";
    return text;
  }
  if (binary.output.code) text.assign(binary.output.code, binary.output.code + binary.output.codeSize);
  return text;
}

struct StageForm {
  Stage stage;
  uint32_t headerBytes;
  uint32_t recordBytes;
  bool positionExports;
};
constexpr StageForm kVertexForm = {Stage::kVertex, 2128, 2648, true};
// A vertex stage in front of a geometry stage exports to the ring.
constexpr StageForm kExportVertexForm = {Stage::kVertex, 2128, 2648, false};
constexpr StageForm kGeometryForm = {Stage::kGeometry, 3984, 5032, false};
constexpr StageForm kFragmentForm = {Stage::kFragment, 3440, 3836, false};
std::vector<StageForm> FormsOf(Kind kind) {
  if (kind == Kind::kGeometry) return {kExportVertexForm, kGeometryForm, kFragmentForm};
  return {kVertexForm, kFragmentForm};
}

// The header of a sub-record against its output record: the common table,
// the words left 0, and where the code starts.
void CheckHeaderWords(const std::vector<uint8_t>& text, uint32_t headerByte, uint32_t codeStart,
                      const StageOutputImage& out, std::vector<std::string>& errors) {
  auto expect = [&](uint32_t word, uint32_t want, const char* what) {
    const uint32_t got = TextWord(text, headerByte, word);
    if (got != want)
      errors.push_back("header word " + std::to_string(word) + " is " + std::to_string(got) + ", " + what + " " +
                       std::to_string(want));
  };
  for (uint32_t w : {testing::kHeaderCodeStart, testing::kHeaderCodeStartAgain}) expect(w, codeStart, "code start");
  for (const auto& r : testing::kCommonHeaderWords)
    for (uint32_t i = 0; i < r.count; ++i) expect(r.header + i, out.Word(r.out + i), "out word");
  for (const auto& r : testing::kZeroHeaderWords)
    for (uint32_t i = 0; i < r.count; ++i) expect(r.header + i, 0, "reserved");
}

// Everything the test checks of one compiled stage; empty when it holds.
std::vector<std::string> CheckCompiledStage(const StageForm& form, const SCLCompileResult& r,
                                            const StageOutputImage* out) {
  std::vector<std::string> errors;
  std::string reason;
  const std::vector<uint8_t> text = TextOf(r, reason);
  if (text.size() < form.headerBytes) {
    errors.push_back("no header of " + std::to_string(form.headerBytes) + " bytes: " + reason);
    return errors;
  }
  const uint32_t codeBytes = TextWord(text, 0, testing::kHeaderCodeBytes);
  testing::CheckSubRecord(text, 0, form.headerBytes, form.positionExports, errors);
  uint32_t expectedSize = form.headerBytes + codeBytes;
  if (form.stage == Stage::kGeometry) {
    // The copy shader follows the geometry code and exports the positions.
    const uint32_t copyStart = form.headerBytes + codeBytes;
    testing::CheckSubRecord(text, testing::kCopySubRecordByte, copyStart, true, errors);
    expectedSize += TextWord(text, testing::kCopySubRecordByte, testing::kHeaderCodeBytes);
    if (TextWord(text, testing::kCopySubRecordByte, testing::kHeaderCodeStartAgain) != copyStart)
      errors.push_back("the copy shader's header does not start its code after the geometry code");
  }
  if (text.size() != expectedSize)
    errors.push_back("section of " + std::to_string(text.size()) + " bytes, header and code make " +
                     std::to_string(expectedSize));
  if (out == nullptr) errors.push_back("no output record was collected for the stage");
  else CheckHeaderWords(text, 0, form.headerBytes, *out, errors);
  return errors;
}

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
