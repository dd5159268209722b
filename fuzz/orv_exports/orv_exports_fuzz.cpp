// Arbitrary text through the three exports, with the product's bindings
// compiled in. Byte 0 picks the export and the shader kind, byte 1 the chip
// id (every accepted id and a few refused ones), byte 2 the output capacity
// and compileOnly; the rest is the source. Every call must answer: a success
// with a whole text or a filled record, or 0 with a non-empty message (empty
// only for a compile-only call that compiled: there is no code to print). A
// refused chip id leaves the buffer and the record untouched; the record's
// gaps are never written; the text is always NUL-terminated within the
// capacity.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/api.h"

namespace {

constexpr int kChips[] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 48, 49, 50, 51,
                          // refused: below, between and past the table, and an old row
                          31, 45, 52, 17, -1};
constexpr bool Accepted(int chip) { return (chip >= 32 && chip <= 44) || (chip >= 48 && chip <= 51); }

// 0 lets the export detect the kind from the text.
constexpr std::uint32_t kKinds[] = {ORV_KIND_GLSL_VERTEX, ORV_KIND_GLSL_FRAGMENT, ORV_KIND_GLSL_GEOMETRY,
                                    ORV_KIND_ARB_VERTEX,  ORV_KIND_ARB_FRAGMENT,  0};

// A roomy buffer, one that cuts most texts, and the smallest one.
constexpr int kCapacities[] = {1 << 17, 1 << 17, 96, 1};

// The seeds' prefix bytes (CMakeLists.txt) are written for these periods.
static_assert(std::size(kChips) == 22 && std::size(kKinds) == 6 && std::size(kCapacities) == 4);

constexpr unsigned char kUntouched = 0xA5;

enum class Export { kHw, kIl, kStats };
constexpr Export kExports[] = {Export::kHw, Export::kIl, Export::kStats};
static_assert(std::size(kExports) == 3);
constexpr const char* kExportNames[] = {"ORV_DisassembleHWShader", "ORV_DisassembleILShader", "ORV_CalcHWStats"};

// Answers per export, printed when the run ends: a run whose inputs never
// compile tests only the front end's refusals.
struct Counts {
  long answers[3][2] = {};
  ~Counts() {
    for (int e = 0; e < 3; ++e)
      std::fprintf(stderr, "orv_exports: %-24s %ld succeeded, %ld answered 0\n", kExportNames[e], answers[e][1],
                   answers[e][0]);
  }
};
Counts g_counts;

// ORV_EXPORTS_VERBOSE=1 prints each answer with the first line of its text.
void Trace(int e, int answer, int chip, std::uint32_t kind, const char* text, std::size_t capacity) {
  static const bool verbose = std::getenv("ORV_EXPORTS_VERBOSE") != nullptr;
  if (!verbose) return;
  const char* nul = static_cast<const char*>(std::memchr(text, '\0', capacity));
  const char* end = static_cast<const char*>(std::memchr(text, '\n', nul != nullptr ? nul - text : 0));
  const int length = static_cast<int>((end != nullptr ? end : nul != nullptr ? nul : text) - text);
  std::fprintf(stderr, "orv_exports: %s chip %d kind %u: %d %.*s\n", kExportNames[e], chip, kind, answer,
               length > 120 ? 120 : length, text);
}

[[noreturn]] void Fail(const char* what, int chip, std::uint32_t kind) {
  std::fprintf(stderr, "orv_exports: %s (chip %d, kind %u)\n", what, chip, kind);
  std::abort();
}

// A compile-only call that compiled has no code to print: the text exports
// answer 0 with its log, which may be empty. The statistics export answers 1
// for it.
bool CompiledAlone(const ShaderAnalysisInput& in, int chip) {
  if (in.compileOnly == 0) return false;
  HwStatsRecord stats;
  std::memset(&stats, 0, sizeof stats);
  stats.version = 287;
  return ORV_CalcHWStats(&in, chip, &stats) == 1;
}

void CheckText(const ShaderAnalysisInput& in, int answer, const std::vector<char>& out, int capacity, int size,
               bool touched, int chip, std::uint32_t kind) {
  if (answer != 0 && answer != 1) Fail("answer is neither 0 nor 1", chip, kind);
  if (!touched) {
    if (answer != 0) Fail("a refused chip answered 1", chip, kind);
    for (int i = 0; i < capacity; ++i)
      if (static_cast<unsigned char>(out[static_cast<std::size_t>(i)]) != kUntouched)
        Fail("a refused chip wrote the buffer", chip, kind);
    if (size != capacity) Fail("a refused chip changed the size", chip, kind);
    return;
  }
  const void* nul = std::memchr(out.data(), '\0', static_cast<std::size_t>(capacity));
  if (nul == nullptr) Fail("the text is not NUL-terminated within the capacity", chip, kind);
  const int length = static_cast<int>(static_cast<const char*>(nul) - out.data());
  if (size < length + 1) Fail("the size is less than the text written", chip, kind);
  if (answer == 1) {
    if (size != length + 1) Fail("a success whose size is not its text's", chip, kind);
    if (length == 0) Fail("a success with an empty text", chip, kind);
  } else if (capacity > 1 && length == 0 && !CompiledAlone(in, chip != 0 ? chip : 32)) {
    Fail("a failure without a message", chip, kind);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const Export which = kExports[data[0] % std::size(kExports)];
  const std::uint32_t kind = kKinds[(data[0] / std::size(kExports)) % std::size(kKinds)];
  const int chip = kChips[data[1] % std::size(kChips)];
  const int capacity = kCapacities[data[2] % std::size(kCapacities)];
  const std::string source(reinterpret_cast<const char*>(data + 3), size - 3);

  ShaderAnalysisInput in;
  std::memset(&in, 0, sizeof in);
  in.version = 286;
  in.source = source.c_str();
  in.compileOnly = (data[2] >> 4) & 1;
  in.shaderKind = kind;

  if (which == Export::kStats) {
    HwStatsRecord stats;
    std::memset(&stats, kUntouched, sizeof stats);
    stats.version = 287;
    HwStatsRecord before = stats;
    const int answer = ORV_CalcHWStats(&in, chip, &stats);
    if (answer != 0 && answer != 1) Fail("answer is neither 0 nor 1", chip, kind);
    ++g_counts.answers[2][answer];
    Trace(2, answer, chip, kind, "", 1);
    if (!Accepted(chip) && (answer != 0 || std::memcmp(&stats, &before, sizeof stats) != 0))
      Fail("a refused chip touched the record", chip, kind);
    if (stats.version != 287) Fail("the record's version was written", chip, kind);
    for (const std::uint8_t* gap : {&stats.gap16[0], &stats.gap16[1], &stats.gap22[0], &stats.gap22[1]})
      if (*gap != kUntouched) Fail("a gap of the record was written", chip, kind);
    for (std::uint8_t byte : stats.gap26)
      if (byte != kUntouched) Fail("a gap of the record was written", chip, kind);
    return 0;
  }

  std::vector<char> out(static_cast<std::size_t>(capacity), static_cast<char>(kUntouched));
  int outSize = capacity;
  if (which == Export::kHw) {
    const int answer = ORV_DisassembleHWShader(&in, chip, out.data(), &outSize);
    CheckText(in, answer, out, capacity, outSize, Accepted(chip), chip, kind);
    ++g_counts.answers[0][answer];
    Trace(0, answer, chip, kind, out.data(), out.size());
  } else {
    const int answer = ORV_DisassembleILShader(&in, out.data(), &outSize);
    CheckText(in, answer, out, capacity, outSize, true, 0, kind);
    ++g_counts.answers[1][answer];
    Trace(1, answer, 0, kind, out.data(), out.size());
  }
  return 0;
}
