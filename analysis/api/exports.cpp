// The three exported entry points of libOrvane_GL.so.
#include <cstring>
#include <mutex>

#include "analysis/api.h"
#include "analysis/api/export_input.h"
#include "analysis/api/front_end_driver.h"
#include "analysis/api/stats_seam.h"
#include "analysis/chips/chip_table.h"
#include "analysis/container/container_reader.h"
#include "analysis/il/il_disassembler.h"
#include "analysis/output/dispatch.h"
#include "analysis/output/sink.h"

namespace orv {
namespace {

// The sink and the front-end instance are process globals: one call at a time.
std::mutex g_exportLock;

// The 32-bit word of the hardware shader record (the machine-code section)
// whose low half is the code-header word, by chip group and stage. The older
// group's geometry keeps the vertex word: its published statistics read it.
struct CodeHeaderWordAt {
  std::uint32_t fragment;
  std::uint32_t vertex;
  std::uint32_t geometry;

  // Turns the word index into a byte offset for ReadSectionU16, which reads the low half because
  // the bytes are little-endian. A fragment shader on chips 32 to 40 reads at 4 * 390 = 1560.
  std::uint32_t ByteOffset(ShaderKind kind) const {
    const std::uint32_t word = IsFragmentKind(kind) ? fragment : kind == ShaderKind::GlslGeometry ? geometry : vertex;
    return 4 * word;
  }
};
constexpr CodeHeaderWordAt kTovanUlvanHeaderWord = {.fragment = 390, .vertex = 389, .geometry = 389};
constexpr CodeHeaderWordAt kVexanWyranHeaderWord = {.fragment = 393, .vertex = 390, .geometry = 397};

// Caps the length at the largest 32-bit value, because the cast alone would wrap a longer text to
// a small length.
std::uint32_t SourceLength(const char* source) {
  const std::size_t n = std::strlen(source);
  return n > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(n);
}

// An unmapped chip shows up as kUnsupportedTargetIndex in the key; both hardware exports test for
// it before they compile.
ChipKey KeyOf(int chipId) {
  const auto id = static_cast<std::uint32_t>(chipId);
  return {ChipToTargetIndex(id), ChipToRevisionCode(id), 1};
}

// Brackets the text sink for one text export; the sink is ended on every
// path, an exception included.
class SinkScope {
 public:
  // The incoming *size is the capacity, so it is read here, before the same pointer is handed to
  // TextSinkEnd for the answer.
  SinkScope(char* out, int* size) : size_(size) { TextSinkBegin(out, *size); }
  ~SinkScope() {
    if (!ended_) TextSinkEnd(size_);
  }
  SinkScope(const SinkScope&) = delete;
  SinkScope& operator=(const SinkScope&) = delete;
  // The export's answer: the whole text fitted and it was produced.
  int Finish(int produced) {
    // Set before the sink is ended, so the destructor cannot end it a second time.
    ended_ = true;
    // The bitwise operator ends the sink even when produced is 0, so a failed call still closes
    // its text. Both operands have to be 0 or 1 for the result to be a valid answer.
    return TextSinkEnd(size_) & produced;
  }

 private:
  int* size_;
  bool ended_ = false;
};

int PrintHwShaderText(const vliw::CompileOutputView& stage, const std::uint8_t* code) {
  const vliw::OutputCallback sink{&TextSinkCallback};
  DispatchHwDisassembly(nullptr, &stage, code, nullptr, &sink);
  return 1;
}

void IlDisassemblyEntry(const std::uint32_t* tokens, std::uint32_t byteSize) {
  const il::IlDisasmSink sink{&TextSinkLine};
  il::DisassembleIl(nullptr, tokens, byteSize, &sink);
}

// Checks the arguments and the chip first, then compiles, loads the container, locates the code
// and runs the analyzer on a local record. Every failure returns 0 before the final copy to the
// caller.
int RunCalcHWStats(const ShaderAnalysisInput* input, int chipId, HwStatsRecord* stats,
                   const CodeHeaderWordAt& headerWord) {
  if (stats == nullptr || input == nullptr || input->source == nullptr) return 0;
  ChipRecord chip;
  if (LookupChipRecord(chipId, &chip) == 0) return 0;
  const std::uint32_t limitClass = ChipToLimitsClass(static_cast<std::uint32_t>(chipId));
  const ExportOptions o = ReadExportOptions(*input);
  const ChipKey key = KeyOf(chipId);
  if (key.targetIndex == kUnsupportedTargetIndex) return 0;

  // Declared ahead of the compile so that every later return, and an exception, releases the
  // result and the front-end instance.
  CompileCallScope call;
  call.result = CompileShaderText(key, limitClass, o.kind, input->source, SourceLength(input->source),
                                  o.companionSource, static_cast<int>(o.compileOnly));
  const SCLCompileResult* result = call.result;
  if (result == nullptr || result->errorFlag != 0 || result->container == nullptr) {
    // A compile-only request that reports no error but has no container counts as success, and the
    // statistics stay as the caller left them. Without compileOnly the same result is a failure.
    return o.compileOnly != 0 && result != nullptr && result->errorFlag == 0 ? 1 : 0;
  }
  gsl::LoadedProgramBinary loaded;
  if (!loaded.Load(result->container, result->containerSize)) return 0;

  // The exponent grows with the chip's unit count, so more units lower the weight. With the
  // default 0.97 and a count of 2 it is 0.97 to the power 8, about 0.784.
  const float weight = PowerBySquaring(o.efficiencyFactor, 4 * chip.unitCount[1]);
  MachineCode code;
  if (!SplitCodeSection(loaded.output.code, loaded.output.codeSize, code)) return 0;
  const bool fragment = IsFragmentKind(o.kind);
  const std::uint32_t version = stats->version;
  std::uint16_t codeHeaderWord = 0;
  // Only records that have the field need the word, so a section too short to hold it does not
  // fail an older version.
  if (version >= kStatsVersionCodeHeaderWord &&
      !ReadSectionU16(loaded.output.code, loaded.output.codeSize, headerWord.ByteOffset(o.kind),
                      codeHeaderWord)) {
    return 0;
  }

  // Filled in a copy: a failed analysis leaves the caller's record untouched.
  HwStatsRecord local = *stats;
  local.reservedZero = static_cast<std::uint16_t>(loaded.output.programTail[1]);
  // Only fragment kinds report inputs, as the sum of both input lists; vertex and geometry kinds
  // get 0.
  local.inputCount = fragment ? static_cast<std::uint16_t>(loaded.inputs.count + loaded.fetchInputs.count) : 0;
  if (version >= kStatsVersionCodeHeaderWord) local.codeHeaderWord = codeHeaderWord;
  if (!RunStatsAnalyzer(code.code, code.size, &local, &chip, weight, o.averageLoopIterations,
                        static_cast<int>(o.maxLoopIterations), 0, 0)) {
    return 0;
  }
  *stats = local;
  return 1;
}

int RunDisassembleHWShader(const ShaderAnalysisInput* input, int chipId, char* out, int* size) {
  if (input == nullptr || input->source == nullptr || size == nullptr || out == nullptr) return 0;
  // Opened right after the pointer checks, since it reads *size. From here on every return has to
  // go through Finish to give the export's answer.
  SinkScope sink(out, size);
  const auto id = static_cast<std::uint32_t>(chipId);
  const std::uint32_t limitClass = ChipToLimitsClass(id);
  const std::uint32_t disasmClass = ChipToDisasmClass(id);
  const ExportOptions o = ReadExportOptions(*input);
  const ChipKey key = KeyOf(chipId);
  if (key.targetIndex == kUnsupportedTargetIndex) return sink.Finish(0);

  int produced = 0;
  {
    // The inner block limits the lifetime of the compile result. The log and the code have to
    // reach the sink before it closes, because the scope's destructor releases the result they
    // come from.
    CompileCallScope call;
    call.result = CompileShaderText(key, limitClass, o.kind, input->source, SourceLength(input->source),
                                    o.companionSource, static_cast<int>(o.compileOnly));
    const SCLCompileResult* result = call.result;
    if (result == nullptr) {
      // No front-end context answered the call.
      TextSinkAppend(kCompileFailureText);
      return sink.Finish(0);
    }
    if (result->errorFlag != 0 || result->container == nullptr) {
      TextSinkAppend(result->log.Text());
      return sink.Finish(0);
    }
    gsl::LoadedProgramBinary loaded;
    MachineCode code;
    // If either step fails, produced stays 0 and the export answers 0. The printing stays inside
    // this block because code points into the section held by loaded.
    if (loaded.Load(result->container, result->containerSize) && SplitCodeSection(loaded.output.code, loaded.output.codeSize, code)) {
      vliw::CompileOutputView stage{};
      stage.stage = PrinterStageForKind(o.kind);
      stage.disasmClass = disasmClass;
      stage.codeSize = code.size;
      produced = PrintHwShaderText(stage, code.code);
    }
  }
  return sink.Finish(produced);
}

int RunDisassembleILShader(const ShaderAnalysisInput* input, char* out, int* size) {
  if (input == nullptr || input->source == nullptr || size == nullptr || out == nullptr) return 0;
  SinkScope sink(out, size);
  const ExportOptions o = ReadExportOptions(*input);
  // This export takes no chip id, so it compiles for the fixed id 32 with limit class 0.
  const ChipKey key = KeyOf(32);

  int produced = 0;
  {
    CompileCallScope call;
    call.result = CompileShaderText(key, 0, o.kind, input->source, SourceLength(input->source), o.companionSource,
                                    static_cast<int>(o.compileOnly));
    const SCLCompileResult* result = call.result;
    // The container carries the IL even when the hardware compile behind it
    // failed: the IL answer does not depend on that compile.
    if (result != nullptr && result->container != nullptr) {
      HwShaderOutput plain;
      HwShaderOutput patched;
      plain.Init();
      patched.Init();
      if (gsl::ExtractIlSections(result->container, result->containerSize, plain, patched)) {
        // The patched IL wins whenever it is non-empty; the plain IL is the fallback.
        const HwShaderOutput& chosen = patched.ilSize != 0 ? patched : plain;
        // The section starts with its own byte count, which is skipped.
        if (chosen.ilSize >= 4) {
          // An ilSize of 100 passes 96 bytes of tokens, starting after the count. This has to run
          // before the Release calls below, since chosen refers to one of the two outputs.
          IlDisassemblyEntry(reinterpret_cast<const std::uint32_t*>(chosen.il + 4), chosen.ilSize - 4);
          produced = 1;
        }
      }
      patched.Release();
      plain.Release();
    } else {
      // produced stays 0 here, so the call answers 0 even if the whole log fits.
      TextSinkAppend(result != nullptr ? result->log.Text() : kCompileFailureText);
    }
  }
  return sink.Finish(produced);
}

}  // namespace
}  // namespace orv

extern "C" {

// The chip id is checked before the lock, so a rejected id never waits for a running call. The
// catch keeps C++ exceptions from crossing the C interface, and the guard unlocks on every path.
ORV_API int ORV_CalcHWStats(const ShaderAnalysisInput* input, int chipId, HwStatsRecord* stats) {
  if (!orv::IsAcceptedChipId(chipId)) return 0;
  std::lock_guard<std::mutex> lock(orv::g_exportLock);
  try {
    // Ids 32 to 40 use the first table; the other accepted ids, 41 to 44 and 48 to 51, use the
    // second.
    return orv::RunCalcHWStats(input, chipId, stats,
                               orv::IsTovanUlvanChipId(chipId) ? orv::kTovanUlvanHeaderWord
                                                               : orv::kVexanWyranHeaderWord);
  } catch (...) {
    return 0;
  }
}

ORV_API int ORV_DisassembleHWShader(const ShaderAnalysisInput* input, int chipId, char* out, int* size) {
  if (!orv::IsAcceptedChipId(chipId)) return 0;
  std::lock_guard<std::mutex> lock(orv::g_exportLock);
  try {
    return orv::RunDisassembleHWShader(input, chipId, out, size);
  } catch (...) {
    return 0;
  }
}

ORV_API int ORV_DisassembleILShader(const ShaderAnalysisInput* input, char* out, int* size) {
  std::lock_guard<std::mutex> lock(orv::g_exportLock);
  try {
    return orv::RunDisassembleILShader(input, out, size);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
