// Generated code against the interpreter: random programs of the float
// family and the float functions over random float streams (formats of one to four floats) go
// through svpCompileProgram on a generated-code record, and the compiled
// kind runs group by group behind its fetch routine (64-bit natively,
// 32-bit under the emulator). The same program runs on the interpreter's
// own walk with the vertices as the streams give them (missing components
// 0, 0, 0, 1); every output lane must agree bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "driver/runtime/tests/svp_test_program.h"
#include "svp/codegen/svp_gen_elements.h"
#include "svp/codegen/svp_gen_flow.h"
#include "svp/codegen/svp_gen_frame.h"
#include "svp/codegen/tests/kind_harness.h"
#include "svp/fetch/svp_fetch_float.h"
#include "svp/fetch/svp_fetch_table.h"
#include "svp/fetch/svp_group_fetch.h"
#include "svp/program/svp_compile_program.h"
#include "svp/program/svp_generate_kind.h"
#include "svp/program/svp_il_info.h"
#include "svp/program/tests/svp_float_bounds.h"
#include "svp/program/tests/svp_program_fixture.h"
#include "svp/program/tests/svp_random_programs.h"

namespace orv::svp {
namespace {

using kindtest::KindHarness;
using programtest::Vs;

constexpr uint32_t kInputs = 2, kOutputs = 3, kTemps = 6, kConstants = 8, kIntConstants = 2, kGroups = 3;
constexpr uint32_t kVertices = 4 * kGroups;
constexpr uint32_t kStride = 20;  // a float4 and one spare float per vertex
constexpr uint64_t kStreamBelow = 0x1000;

struct Mode {
  const char* what;
  bool is64;
  bool sse2 = true;
};
constexpr Mode kModes[] = {{"64-bit native", true}, {"32-bit emulated", false}};
// The flow programs' bodies need no SSE2: they run on an SSE-only record too.
constexpr Mode kFlowModes[] = {{"64-bit native", true}, {"32-bit emulated, SSE2", false}, {"32-bit emulated, SSE", false, false}};

// An input or constant source with its selectors.
struct Operand {
  bool input = false;
  uint32_t index = 0;
  uint32_t select[4] = {};
  std::string Text() const {
    std::string t = (input ? "v" : "c") + std::to_string(index) + ".";
    for (uint32_t k : select) t += "xyzw"[k];
    return t;
  }
};

// What the last write of one component of the toleranced temporary was.
struct Toleranced {
  floatbounds::Bound bound = floatbounds::Bound::kExact;
  Operand sources[3];
};

struct Generator : programtest::RandomIlChoices {
  Toleranced last[4];
  using RandomIlChoices::RandomIlChoices;
  Operand OutsideOperand() {
    Operand o;
    o.input = Pick(2) != 0;
    o.index = Pick(o.input ? kInputs : kConstants);
    for (uint32_t& k : o.select) k = Pick(4);
    return o;
  }
  std::string Outside() { return OutsideOperand().Text(); }
  // An operation with fewer roundings on one side writes only r6, from
  // inputs and constants, so its bound comes from values the test knows.
  std::string TolerancedStatement() {
    // Integer operations on the float bits, the roundings and conversions,
    // exact, write r6 only: their results are no floats the other
    // statements could compute with alike.
    static constexpr floatbounds::OpBound kInteger[] = {
        {"iadd", 2, floatbounds::Bound::kExact},      {"imul", 2, floatbounds::Bound::kExact},
        {"umul_high", 2, floatbounds::Bound::kExact}, {"imul_high", 2, floatbounds::Bound::kExact},
        {"ixor", 2, floatbounds::Bound::kExact},      {"ior", 2, floatbounds::Bound::kExact},
        {"and", 2, floatbounds::Bound::kExact},       {"umax", 2, floatbounds::Bound::kExact},
        {"imin", 2, floatbounds::Bound::kExact},      {"ilt", 2, floatbounds::Bound::kExact},
        {"uge", 2, floatbounds::Bound::kExact},       {"ine", 2, floatbounds::Bound::kExact},
        {"inot", 1, floatbounds::Bound::kExact},      {"inegate", 1, floatbounds::Bound::kExact},
        {"udiv", 2, floatbounds::Bound::kExact},      {"umod", 2, floatbounds::Bound::kExact},
        {"imad", 3, floatbounds::Bound::kExact},
        {"flr", 1, floatbounds::Bound::kExact},       {"clg", 1, floatbounds::Bound::kExact},
        {"round_z", 1, floatbounds::Bound::kExact},   {"round_nearest", 1, floatbounds::Bound::kExact},
        {"ftoi", 1, floatbounds::Bound::kExact},      {"ftou", 1, floatbounds::Bound::kExact},
        {"itof", 1, floatbounds::Bound::kExact},      {"utof", 1, floatbounds::Bound::kExact},
        {"mov", 1, floatbounds::Bound::kExact},       {"div", 2, floatbounds::Bound::kExact},
        {"sqrt_vec", 1, floatbounds::Bound::kExact},
    };
    constexpr uint32_t kPlain = std::size(floatbounds::kBounds), kFunctions = std::size(floatbounds::kFunctionBounds);
    const uint32_t pick = Pick(kPlain + kFunctions + std::size(kInteger));
    const floatbounds::OpBound& op = pick < kPlain                ? floatbounds::kBounds[pick]
                                     : pick < kPlain + kFunctions ? floatbounds::kFunctionBounds[pick - kPlain]
                                                                  : kInteger[pick - kPlain - kFunctions];
    const std::string mask = Mask();
    Toleranced t;
    t.bound = op.bound;
    std::string line = std::string(op.op) + " r6" + mask;
    for (uint32_t j = 0; j < op.sources; ++j) {
      t.sources[j] = OutsideOperand();
      line += ", " + t.sources[j].Text();
    }
    for (uint32_t k = 0; k < 4; ++k)
      if (mask[1 + k] != '_' && !(op.unwritten >> k & 1)) last[k] = t;
    return line + "\n";
  }
  std::string Source() {
    switch (Pick(3)) {
      case 0: return "r" + std::to_string(Pick(kTemps)) + Swizzle();
      case 1: return "v" + std::to_string(Pick(kInputs)) + Swizzle();
      default: return "c" + std::to_string(Pick(kConstants)) + Swizzle();
    }
  }
  std::string Program() {
    // Operations both sides round once; mad, lrp and mod write only r6.
    static const char* kOps[] = {"mov", "add", "sub", "mul", "min",   "max", "abs",
                                 "frc", "cmov", "sgn", "cmp", "clamp", "dst"};
    static const int kSources[] = {1, 2, 2, 2, 2, 2, 1, 1, 2, 1, 3, 3, 2};
    constexpr uint32_t kOpCount = sizeof kSources / sizeof kSources[0];
    std::string s;
    // Every temporary written before it is read: the generated file keeps
    // them from one group to the next, the interpreter starts from zero.
    for (uint32_t t = 0; t < kTemps; ++t) s += "mov r" + std::to_string(t) + ", " + Outside() + "\n";
    s += "mov r6, " + Outside() + "\n";
    for (uint32_t i = 0, n = 4 + Pick(24); i < n; ++i) {
      if (Pick(5) == 0) {
        s += TolerancedStatement();
        continue;
      }
      const uint32_t op = Pick(kOpCount);
      std::string line = std::string(kOps[op]) + " r" + std::to_string(Pick(kTemps)) + Mask();
      for (int j = 0; j < kSources[op]; ++j) line += ", " + Source();
      s += line + "\n";
    }
    for (uint32_t o = 0; o < kOutputs - 1; ++o) {
      // A constant output is hoisted out of the group loop.
      const bool constant = o == 1 && Pick(3) == 0;
      s += "mov o" + std::to_string(o) + ", " +
           (constant ? "c" + std::to_string(Pick(kConstants)) : "r" + std::to_string(Pick(kTemps))) + Swizzle() +
           "\n";
    }
    return s + "mov o2, r6\n";
  }
};

constexpr const char* kDeclarations =
    "dcl_input_generic v0\ndcl_input_generic v1\ndcl_output_position o0\n"
    "dcl_output_generic o1\ndcl_output_generic o2\n";

struct Case {
  std::string body;
  uint32_t formats[kInputs];  // fetch codes 0-3: one to four floats
  std::vector<uint32_t> streams[kInputs];  // float bits, kStride bytes per vertex
  uint32_t constants[kConstants][4];
  uint32_t intConstants[kIntConstants][4] = {};  // loop counts, starts and steps
  Toleranced last[4];  // of o2, which r6 becomes

  float Value(const Operand& o, uint32_t k, uint32_t vertex) const {
    const uint32_t c = o.select[k];
    if (!o.input) return SvpFloat(constants[o.index][c]);
    return c <= formats[o.index] ? SvpFloat(streams[o.index][vertex * kStride / 4 + c]) : (c == 3 ? 1.0f : 0.0f);
  }
};

Case MakeCase(uint32_t seed) {
  Generator g(seed);
  Case c;
  c.body = g.Program();
  for (uint32_t k = 0; k < 4; ++k) c.last[k] = g.last[k];
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  for (uint32_t i = 0; i < kInputs; ++i) {
    c.formats[i] = g.Pick(4);
    for (uint32_t w = 0; w < kVertices * kStride / 4; ++w) c.streams[i].push_back(SvpBits(value(g.rng)));
  }
  for (auto& row : c.constants)
    for (uint32_t& w : row) w = SvpBits(value(g.rng));
  return c;
}

using Lanes = uint32_t[kOutputs][4][4];

// The interpreter's walk over one group; loopCounters, when given, get
// word 0 (the counter) of loop registers 0 and 1 afterwards.
void Interpret(const Case& c, uint32_t group, Lanes& out, uint32_t* loopCounters = nullptr) {
  test::TestMachine m;
  for (uint32_t i = 0; i < kInputs; ++i)
    for (uint32_t k = 0; k < 4; ++k)
      for (uint32_t L = 0; L < 4; ++L) {
        const uint32_t vertex = 4 * group + L;
        m.Lane(kSvpTypeInput, i, k, L) =
            k <= c.formats[i] ? c.streams[i][vertex * kStride / 4 + k] : SvpBits(k == 3 ? 1.0f : 0.0f);
      }
  for (uint32_t r = 0; r < kConstants; ++r)
    for (uint32_t k = 0; k < 4; ++k) m.Shared(kSvpTypeFloatConst, r, k) = c.constants[r][k];
  for (uint32_t r = 0; r < kIntConstants; ++r)
    for (uint32_t k = 0; k < 4; ++k) m.Shared(kSvpTypeIntConst, r, k) = c.intConstants[r][k];
  const std::vector<uint32_t> tokens = Vs(kDeclarations + c.body);
  const test::TestProgram p = test::BuildProgram(std::vector<uint32_t>(tokens.begin() + 2, tokens.end()));
  ASSERT_TRUE(p.error.empty());
  ASSERT_EQ(test::Run(m, p), test::WalkEnd::kEnd);
  for (uint32_t o = 0; o < kOutputs; ++o)
    for (uint32_t k = 0; k < 4; ++k)
      for (uint32_t L = 0; L < 4; ++L) out[o][k][L] = m.Lane(kSvpTypeOutput, o, k, L);
  if (loopCounters)
    for (uint32_t r = 0; r < 2; ++r) loopCounters[r] = m.Shared(kSvpTypeLoop, r, 0);
}

// The compiled kind 0 of one generated-code record, ready to run.
struct Compiled {
  KindHarness h;
  SvpProgramRequest request;
  uint64_t streamAt[kInputs] = {};
  explicit Compiled(bool is64, bool sse2 = true) : h(is64, sse2) {}
  SvpKindImage* copy = nullptr;
  ~Compiled() {
    if (copy) svpFreeKindImage(h.record->callbacks.alloc, copy);
    if (request.result) svpReleaseCompiledProgram(h.record, request.result);
  }

  // Compiles (kinds other than 0 on a split record), builds the fetch
  // routine and lays the streams out.
  void Prepare(const Case& c, uint32_t kind, const std::vector<uint32_t>* program = nullptr, bool relocated = false) {
    // Outputs stay in the register file, where the test reads them.
    h.State().stageFlags |= kSvpStageNoOutputs;
    const std::vector<uint32_t> tokens = program ? *program : Vs(kDeclarations + c.body);
    request.owner = h.record;
    request.tokens = tokens.data();
    request.tokenCount = uint32_t(tokens.size());
    if (kind != 0) {
      h.record->build.flags |= kSvpBuildSplitKinds;
      request.flags = kSvpRequestUnnarrowed;
    }
    ASSERT_EQ(svpCompileProgram(&request), 0);
    const SvpKindImage* image = request.result->images[kind];
    ASSERT_NE(image, nullptr);
    if (relocated) {
      // A relocated copy runs the same code.
      copy = svpCopyKindImage(h.record->callbacks.alloc, image, image->totalSize, svpRecordCapability(*h.record));
      ASSERT_NE(copy, nullptr);
      ASSERT_NE(copy->sections[kSvpSectionCode], image->sections[kSvpSectionCode]);
      image = copy;
    }
    ASSERT_NE(image->sections[kSvpSectionCode], nullptr);
    h.code.assign(image->sections[kSvpSectionCode], image->sections[kSvpSectionCode] + image->codeSize);

    SvpVertexElement elements[kInputs];
    for (uint32_t i = 0; i < kInputs; ++i)
      elements[i] = {uint8_t(i), kSvpFillFetch, uint8_t((2u << c.formats[i]) - 1), 0, 0, c.formats[i],
                     SvpMakeWord(kSvpTypeInput, i), 0};
    int status = -1;
    const int32_t at = svpBuildGroupFetchRoutine(&h.State(), elements, kInputs, &status);
    ASSERT_EQ(status, 0);
    ASSERT_GE(at, 0);
    if (h.is64) {
      h.SetBatchPointer(kSvpBatchGroupFetch, reinterpret_cast<uintptr_t>(h.State().codeBuffer.data + at));
    } else {
      const size_t place = (h.code.size() + 63) & ~size_t{63};
      h.code.resize(place, 0xCC);
      h.code.insert(h.code.end(), h.State().codeBuffer.data + at,
                    h.State().codeBuffer.data + h.State().codeBuffer.length);
      h.SetBatchPointer(kSvpBatchGroupFetch, 0x100000 + place);
    }
    for (uint32_t r = 0; r < kConstants; ++r)
      for (uint32_t k = 0; k < 4; ++k)
        std::memcpy(h.File() + svpRegisterAddress(h.State().layout, SvpMakeWord(kSvpTypeFloatConst, r, k)),
                    &c.constants[r][k], 4);
    for (uint32_t r = 0; r < kIntConstants; ++r)
      for (uint32_t k = 0; k < 4; ++k)
        std::memcpy(h.File() + svpRegisterAddress(h.State().layout, SvpMakeWord(kSvpTypeIntConst, r, k)),
                    &c.intConstants[r][k], 4);
    for (uint32_t i = 0; i < kInputs; ++i) {
      streamAt[i] = h.State().workerFileBytes - kStreamBelow + i * kVertices * kStride;
      std::memcpy(h.File() + streamAt[i], c.streams[i].data(), c.streams[i].size() * 4);
      h.BatchWord(kSvpBatchStreamStrides + 4 * int32_t(i)) = kStride;
    }
    Rewind(0);
  }
  void Rewind(uint32_t group) {
    for (uint32_t i = 0; i < kInputs; ++i)
      h.SetBatchPointer(kSvpBatchStreamPointers + 8 * int32_t(i), h.FileAddress(streamAt[i] + group * 4 * kStride));
  }
  void Outputs(Lanes& out) const {
    for (uint32_t o = 0; o < kOutputs; ++o)
      for (uint32_t k = 0; k < 4; ++k)
        std::memcpy(out[o][k], h.File() + svpRegisterAddress(h.State().layout, SvpMakeWord(kSvpTypeOutput, o, k)),
                    16);
  }
};

void Compare(const Case& c, uint32_t outputs, uint32_t group, const Lanes& got, const Lanes& want,
             const std::string& what) {
  for (uint32_t o = 0; o < kOutputs; ++o)
    for (uint32_t k = 0; k < 4 && (outputs & (1u << o)); ++k)
      for (uint32_t L = 0; L < 4; ++L) {
        const Toleranced& t = c.last[k];
        if (o != kOutputs - 1 || t.bound == floatbounds::Bound::kExact || got[o][k][L] == want[o][k][L]) {
          EXPECT_EQ(got[o][k][L], want[o][k][L]) << what << ": o" << o << "." << "xyzw"[k] << " lane " << L;
          continue;
        }
        const uint32_t vertex = 4 * group + L;
        const float gotF = SvpFloat(got[o][k][L]), wantF = SvpFloat(want[o][k][L]);
        if (floatbounds::IsFunctionBound(t.bound)) {
          if (std::isnan(gotF) && std::isnan(wantF)) continue;
          float a[4], b[4];
          for (uint32_t i = 0; i < 4; ++i) a[i] = c.Value(t.sources[0], i, vertex), b[i] = c.Value(t.sources[1], i, vertex);
          const double allowed = floatbounds::AllowedFunction(t.bound, a, b, wantF, k);
          if (std::isinf(allowed)) continue;
          EXPECT_LE(std::fabs(double(gotF) - wantF), allowed)
              << what << ": o" << o << "." << "xyzw"[k] << " lane " << L;
          continue;
        }
        // mod by 0.0: generated code keeps a, the interpreter answers NaN.
        if (t.bound == floatbounds::Bound::kMod && c.Value(t.sources[1], k, vertex) == 0.0f) continue;
        const double allowed = floatbounds::Allowed(t.bound, c.Value(t.sources[0], k, vertex),
                                                    c.Value(t.sources[1], k, vertex), c.Value(t.sources[2], k, vertex));
        EXPECT_LE(std::fabs(double(SvpFloat(got[o][k][L])) - SvpFloat(want[o][k][L])), allowed)
            << what << ": o" << o << "." << "xyzw"[k] << " lane " << L;
      }
}

// Kind 0 gives every output; the position kind (1) and the unnarrowed
// attribute kind (3) of a split record give theirs. Every other program
// runs from a relocated copy of its image.
TEST(SvpGeneratedDifferential, RandomFloatProgramsMatchTheInterpreter) {
  struct Kind {
    uint32_t kind, outputs;
  };
  constexpr Kind kKinds[] = {{0, 0x7}, {1, 0x1}, {3, 0x6}};
  for (const Mode& mode : kModes) {
    if (!mode.is64 && !kindtest::HaveEmulator()) continue;
    for (const Kind& kind : kKinds)
      for (uint32_t seed = 1; seed <= 40; ++seed) {
        const Case c = MakeCase(seed);
        const std::string what = std::string(mode.what) + ", kind " + std::to_string(kind.kind) + ", seed " +
                                 std::to_string(seed) + "\n" + c.body;
        Compiled run(mode.is64);
        ASSERT_NO_FATAL_FAILURE(run.Prepare(c, kind.kind, nullptr, seed % 2 == 0)) << what;
        uint32_t mx = 0;
        // Group by group: the fetch routine moves the stream pointers on.
        for (uint32_t g = 0; g < kGroups; ++g) {
          ASSERT_TRUE(run.h.Run(4, kSvpMxcsrDefined, &mx)) << what;
          Lanes got, want;
          run.Outputs(got);
          ASSERT_NO_FATAL_FAILURE(Interpret(c, g, want));
          Compare(c, kind.outputs, g, got, want, what + "group " + std::to_string(g));
        }
        // All groups in one call: the loop leaves the last group's outputs.
        run.Rewind(0);
        ASSERT_TRUE(run.h.Run(kVertices, kSvpMxcsrDefined, &mx)) << what;
        Lanes got, want;
        run.Outputs(got);
        ASSERT_NO_FATAL_FAILURE(Interpret(c, kGroups - 1, want));
        Compare(c, kind.outputs, kGroups - 1, got, want, what + "one call");
        for (uint32_t i = 0; i < kInputs; ++i)
          EXPECT_EQ(run.h.BatchPointer(kSvpBatchStreamPointers + 8 * int32_t(i)),
                    run.h.FileAddress(run.streamAt[i] + kVertices * kStride));
        if (HasFailure()) return;
      }
  }
}

}  // namespace
}  // namespace orv::svp

namespace orv::svp {
namespace {

// The vertex id (system value 10) declared on v2: each group's lanes count
// on from the call's first vertex, four per group.
TEST(SvpGeneratedSystemValues, VertexIdCountsOnPerGroup) {
  for (const Mode& mode : kModes) {
    if (!mode.is64 && !kindtest::HaveEmulator()) continue;
    SCOPED_TRACE(mode.what);
    Case c = MakeCase(1);
    c.body = "mov o0, v0\nmov o1, v2\nmov o2, v1\n";
    Compiled run(mode.is64);
    std::vector<uint32_t> tokens = Vs(kDeclarations + c.body);
    const uint32_t declaration[] = {kSvpIlDclSystemValue | kSvpSysVertexId << 16, SvpMakeWord(kSvpTypeInput, 2)};
    tokens.insert(tokens.begin() + 2, std::begin(declaration), std::end(declaration));
    ASSERT_NO_FATAL_FAILURE(run.Prepare(c, 0, &tokens));
    uint32_t mx = 0;
    for (uint32_t groups : {1u, kGroups}) {
      run.Rewind(0);
      ASSERT_TRUE(run.h.Run(4 * groups, kSvpMxcsrDefined, &mx));
      Lanes got;
      run.Outputs(got);
      for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t L = 0; L < 4; ++L) EXPECT_EQ(got[1][k][L], 4 * (groups - 1) + L) << groups << " " << k;
    }
  }
}

}  // namespace
}  // namespace orv::svp

namespace orv::svp {
namespace {

// Structured programs: nested if forms with else, counted and while loops
// with every break and continue form, functions with lane-wise and real
// returns, conditions that differ per lane, bodies of exact operations.
struct FlowGenerator : programtest::RandomIlChoices {
  using RandomIlChoices::RandomIlChoices;
  uint32_t functions = 0;
  std::string Temp() { return "r" + std::to_string(Pick(kTemps)); }
  std::string Source() {
    switch (Pick(3)) {
      case 0: return Temp() + Swizzle();
      case 1: return "v" + std::to_string(Pick(kInputs)) + Swizzle();
      default: return "c" + std::to_string(Pick(kConstants - 1)) + Swizzle();
    }
  }
  std::string Scalar() {
    const std::string r = Pick(2) ? Temp() : "v" + std::to_string(Pick(kInputs));
    return r + "." + "xyzw"[Pick(4)];
  }
  std::string Relation() {
    static const char* kRelations[] = {"eq", "ne", "lt", "le", "ge", "gt"};
    return std::string("_relop(") + kRelations[Pick(6)] + ")";
  }
  std::string Statement() {
    static const char* kOps[] = {"mov", "add", "sub", "min", "max", "abs", "frc", "sgn"};
    static const int kSources[] = {1, 2, 2, 2, 2, 1, 1, 1};
    const uint32_t op = Pick(8);
    const std::string dest = Pick(5) == 0 ? "o" + std::to_string(Pick(kOutputs)) : Temp();
    std::string s = std::string(kOps[op]) + " " + dest + Mask();
    for (int j = 0; j < kSources[op]; ++j) s += ", " + Source();
    return s + "\n";
  }
  std::string If(uint32_t depth, uint32_t loops, bool inFunction) {
    std::string s;
    switch (Pick(4)) {
      case 0: s = "ifnz " + Scalar() + "\n"; break;
      case 1: s = "if_logicalz " + Scalar() + "\n"; break;
      case 2: s = "if_logicalnz " + Scalar() + "\n"; break;
      default: s = "ifc" + Relation() + " " + Scalar() + ", " + Scalar() + "\n"; break;
    }
    s += Block(depth + 1, loops, inFunction);
    if (Pick(2)) s += "else\n" + Block(depth + 1, loops, inFunction);
    return s + "endif\n";
  }
  std::string Leave() {
    const char* form = Pick(2) ? "break" : "continue";
    switch (Pick(4)) {
      case 0: return std::string(form) + "\n";
      case 1: return std::string(form) + "c" + Relation() + " " + Scalar() + ", " + Scalar() + "\n";
      case 2: return std::string(form) + "_logicalz " + Scalar() + "\n";
      default: return std::string(form) + "_logicalnz " + Scalar() + "\n";
    }
  }
  std::string Loop(uint32_t depth, uint32_t loops, bool inFunction) {
    if (Pick(2)) {
      // A counted loop of i0 (two passes) or i1 (none).
      return std::string("loop i") + (Pick(5) == 0 ? "1" : "0") + "\n" + Block(depth + 1, loops + 1, inFunction) +
             "endloop\n";
    }
    // While: counted in r7 + nesting against c7.x = 3.0, two passes.
    const std::string counter = "r" + std::to_string(7 + loops);
    return "mov " + counter + ", c7.zzzz\nwhileloop\nadd " + counter + ", " + counter + ", c7.yyyy\n" +
           "breakc_relop(ge) " + counter + ".x, c7.x\n" + Block(depth + 1, loops + 1, inFunction) + "endloop\n";
  }
  std::string Block(uint32_t depth, uint32_t loops, bool inFunction) {
    std::string s;
    for (uint32_t i = 0, n = 1 + Pick(4); i < n; ++i) {
      const uint32_t what = depth < 3 ? Pick(12) : 0;
      if (what == 1 || what == 2) s += If(depth, loops, inFunction);
      else if (what == 3 && loops < 3) s += Loop(depth, loops, inFunction);
      else if (what == 4 && loops > 0) s += Leave();
      else if (what == 5 && depth > 0) s += "ret_dyn\n";
      else if (what == 6 && depth > 0) s += (Pick(2) ? "ret_logicalz " : "ret_logicalnz ") + Scalar() + "\n";
      else if (what == 7 && !inFunction && functions > 0) s += "call " + std::to_string(1 + Pick(functions)) + "\n";
      else s += Statement();
    }
    return s;
  }
  std::string Program() {
    functions = Pick(3);
    std::string s;
    // Lanes that return early keep what the outputs held before: every
    // output and temporary starts written.
    for (uint32_t t = 0; t < kTemps; ++t)
      s += "mov r" + std::to_string(t) + ", " + (Pick(2) ? "v" + std::to_string(Pick(kInputs)) : "c" + std::to_string(Pick(kConstants - 1))) + Swizzle() + "\n";
    for (uint32_t o = 0; o < kOutputs; ++o) s += "mov o" + std::to_string(o) + ", " + Temp() + "\n";
    s += Block(0, 0, false);
    for (uint32_t o = 0; o < kOutputs; ++o)
      if (Pick(3)) s += "add o" + std::to_string(o) + Mask() + ", " + Source() + ", " + Temp() + Swizzle() + "\n";
    if (functions == 0) return s;
    s += "endmain\n";
    for (uint32_t f = 1; f <= functions; ++f) s += "func " + std::to_string(f) + "\n" + Block(1, 0, true) + "ret\n";
    return s;
  }
};

Case MakeFlowCase(uint32_t seed) {
  Case c = MakeCase(seed);
  FlowGenerator g(seed);
  c.body = g.Program();
  for (Toleranced& t : c.last) t = Toleranced{};
  const float counter[4] = {3.0f, 1.0f, 0.0f, 0.5f};
  for (uint32_t k = 0; k < 4; ++k) c.constants[kConstants - 1][k] = SvpBits(counter[k]);
  const uint32_t loops[kIntConstants][4] = {{2, 0, 1, 0}, {0, 0, 1, 0}};
  std::memcpy(c.intConstants, loops, sizeof loops);
  return c;
}

TEST(SvpGeneratedDifferential, RandomStructuredFlowMatchesTheInterpreter) {
  for (const Mode& mode : kFlowModes) {
    if (!mode.is64 && !kindtest::HaveEmulator()) continue;
    // The SSE-only record emulates slowly: a third of the seeds.
    for (uint32_t seed = 1; seed <= (mode.sse2 ? 60u : 20u); ++seed) {
      const Case c = MakeFlowCase(seed);
      const std::string what = std::string(mode.what) + ", seed " + std::to_string(seed) + "\n" + c.body;
      Compiled run(mode.is64, mode.sse2);
      ASSERT_NO_FATAL_FAILURE(run.Prepare(c, 0)) << what;
      uint32_t mx = 0;
      for (uint32_t g = 0; g < kGroups; ++g) {
        ASSERT_TRUE(run.h.Run(4, kSvpMxcsrDefined, &mx)) << what;
        Lanes got, want;
        run.Outputs(got);
        ASSERT_NO_FATAL_FAILURE(Interpret(c, g, want));
        Compare(c, 0x7, g, got, want, what + "group " + std::to_string(g));
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace orv::svp

namespace orv::svp {
namespace {

Case FlowCase(const std::string& body) {
  Case c = MakeFlowCase(1);
  c.body = "mov r0, v0\nmov r1, v1\nmov r2, c0\nmov r3, c1\nmov r4, c1\nmov o0, c0\nmov o1, c1\nmov o2, c2\n" + body;
  return c;
}

// Fixed programs at the edges of the flow rules, each against the
// interpreter. c7 = (3.0, 1.0, 0.0, 0.5); i0 counts 2 passes, i1 none.
TEST(SvpGeneratedDifferential, FlowEdgesMatchTheInterpreter) {
  const char* programs[] = {
      // ifnz takes any nonzero first-lane bits as true, 1.0 included.
      "ifnz c7.y\nmov o0, v0\nelse\nmov o1, v1\nendif\n",
      "ifnz c7.z\nmov o0, v0\nelse\nmov o1, v1\nendif\n",
      // A uniform if inside a per-lane one, with else at both levels.
      "ifc_relop(lt) v0.x, c3.y\nifnz c7.x\nmov o0, v1\nelse\nmov o1, v0\nendif\nelse\nadd o2, v0, v1\nendif\n",
      // A count of 0 skips the body and its break.
      "loop i1\nbreak\nmov o0, v1\nendloop\nadd o1, r3, c7.y\n",
      // Continue turns a lane off for the rest of its pass only.
      "loop i0\ncontinuec_relop(lt) v0.y, c3.x\nadd r2, r2, c7.y\nendloop\nadd o2, r2, c7.y\n",
      // A break under an if-level some lane skips.
      "mov r7, c7.zzzz\nwhileloop\nadd r7, r7, c7.yyyy\nbreakc_relop(ge) r7.x, c7.x\n"
      "ifc_relop(lt) v0.x, v1.x\nbreak\nendif\nadd r2, r2, v0\nendloop\nmov o0, r2\n",
      // Lanes leaving a while loop in different passes.
      "mov r7, c7.zzzz\nwhileloop\nadd r7, r7, c7.yyyy\nbreakc_relop(ge) r7.x, c7.x\nbreakc_relop(ge) r7.x, v0.x\n"
      "add r3, r3, c7.y\nendloop\nmov o1, r3\n",
      // A lane-wise return in the main program ends those lanes.
      "ifc_relop(lt) v0.z, c2.x\nret_dyn\nendif\nmov o0, v1\n",
      // Values computed before a lane-wise return reach the file.
      "mov r7, c7.zzzz\nwhileloop\nadd r7, r7, c7.yyyy\nbreakc_relop(ge) r7.x, c7.x\ncall 2\nendloop\n"
      "add o2, r4, r1\nendmain\nfunc 2\nmov r4, v1.xywx\nret_logicalnz r1.z\nret\n",
      // A call before its func, a function with a real return.
      "call 1\nmov o0, r4\nendmain\nfunc 1\nadd r4, v0, v1\nret_dyn\nmov r4, c0\nret\n",
  };
  for (const Mode& mode : kModes) {
    if (!mode.is64 && !kindtest::HaveEmulator()) continue;
    for (const char* program : programs) {
      const Case c = FlowCase(program);
      const std::string what = std::string(mode.what) + "\n" + c.body;
      Compiled run(mode.is64);
      ASSERT_NO_FATAL_FAILURE(run.Prepare(c, 0)) << what;
      uint32_t mx = 0;
      for (uint32_t g = 0; g < kGroups; ++g) {
        ASSERT_TRUE(run.h.Run(4, kSvpMxcsrDefined, &mx)) << what;
        Lanes got, want;
        run.Outputs(got);
        ASSERT_NO_FATAL_FAILURE(Interpret(c, g, want));
        Compare(c, 0x7, g, got, want, what + "group " + std::to_string(g));
      }
    }
  }
}

// Loops that would run without end, or for astronomical counts, leave when
// the group's back-edge budget is spent; every group gets it afresh.
TEST(SvpGeneratedDifferential, EndlessLoopsRunBounded) {
  const char* programs[] = {
      "whileloop\nadd r2, r2, c7.y\nendloop\nmov o0, r2\n",
      "loop i0\nloop i0\nloop i0\nadd r2, r2, c7.y\nendloop\nendloop\nendloop\nmov o0, r2\n",
  };
  for (const char* program : programs) {
    Case c = FlowCase(program);
    const uint32_t huge[4] = {0x7FFFFFFF, 0, 1, 0};
    std::memcpy(c.intConstants[0], huge, sizeof huge);
    c.constants[0][0] = 0;
    Compiled run(true);
    ASSERT_NO_FATAL_FAILURE(run.Prepare(c, 0)) << program;
    uint32_t mx = 0;
    for (uint32_t g = 0; g < 2; ++g) {
      ASSERT_TRUE(run.h.Run(4, kSvpMxcsrDefined, &mx)) << program;
      Lanes got;
      run.Outputs(got);
      // o0.x (r2) counts the passes: the budget's worth, give or take the exits.
      const float passes = SvpFloat(got[0][0][0]);
      EXPECT_GE(passes, float(kSvpBackEdgeBudget) / 2) << program;
      EXPECT_LE(passes, float(kSvpBackEdgeBudget) + 1) << program;
    }
  }
}

}  // namespace
}  // namespace orv::svp

namespace orv::svp {
namespace {

// Differences from the interpreter that generated code had: ge and gt on
// NaN (the compare stage), outputs read back after a write; and the
// address register's load. c6.x is NaN.
TEST(SvpGeneratedDifferential, InterpreterRulesAtTheEdges) {
  const char* programs[] = {
      "ifc_relop(ge) c6.x, v0.x\nmov o0, v1\nelse\nmov o1, v1\nendif\n",
      "ifc_relop(gt) v0.x, c6.x\nmov o0, v1\nelse\nmov o1, v1\nendif\n",
      "mov r7, c7.zzzz\nwhileloop\nadd r7, r7, c7.yyyy\nbreakc_relop(ge) r7.x, c7.x\n"
      "breakc_relop(gt) c6.x, v0.x\nadd r3, r3, c7.y\nendloop\nmov o1, r3\n",
      "ge o0, c6, v0\nge o1, v1, c6.xxxx\n",
      "mov o1, c1\nadd o1, o1, c7.y\nmul o2.xy, o1.yx, v0\n",
      // Constants through the address register: mova floors each lane
      // (inputs lie in [-4, 4), so every index stays in range).
      "mova a0.x, v0.x\nmov o0, c[a0.x+4]\nmova a0.xy, v1.yx\nadd o1, c[a0.y+4], c[a0.x+4]\n",
      "mova a0.yw, v1.xxxy\nmov o0, c[a0.w+4]\nmov o2, c[a0.y+4]\n",
      "mov o1, v1\nifc_relop(lt) v0.x, c3.y\nadd r4, o1, c7.y\nendif\nmov o1, r4\nmov o2, o1.wzyx\n",
  };
  for (const Mode& mode : kModes) {
    if (!mode.is64 && !kindtest::HaveEmulator()) continue;
    for (const char* program : programs) {
      Case c = FlowCase(program);
      c.constants[6][0] = 0x7FC00000;
      const std::string what = std::string(mode.what) + "\n" + c.body;
      Compiled run(mode.is64);
      ASSERT_NO_FATAL_FAILURE(run.Prepare(c, 0)) << what;
      uint32_t mx = 0;
      for (uint32_t g = 0; g < kGroups; ++g) {
        ASSERT_TRUE(run.h.Run(4, kSvpMxcsrDefined, &mx)) << what;
        Lanes got, want;
        run.Outputs(got);
        ASSERT_NO_FATAL_FAILURE(Interpret(c, g, want));
        Compare(c, 0x7, g, got, want, what + "group " + std::to_string(g));
      }
    }
  }
}

// A func label given twice: every call runs the first func, as the
// interpreted walk binds it (the test walk here would take the last).
TEST(SvpGeneratedDifferential, RepeatedFuncLabelRunsTheFirst) {
  const char* programs[] = {
      "call 1\nmov o0, r4\nendmain\nfunc 1\nmov r4, v0\nret\nfunc 1\nmov r4, v1\nret\n",
      "mov r4, c0\nloop i0\ncall 1\nendloop\nmov o0, r4\nendmain\nfunc 1\nmov r4, v0\nret\nfunc 1\nmov r4, v1\n"
      "ret\n",
  };
  for (const Mode& mode : kModes) {
    if (!mode.is64 && !kindtest::HaveEmulator()) continue;
    for (const char* program : programs) {
      Case c = FlowCase(program);
      c.formats[0] = 3;
      Compiled run(mode.is64);
      ASSERT_NO_FATAL_FAILURE(run.Prepare(c, 0)) << program;
      uint32_t mx = 0;
      ASSERT_TRUE(run.h.Run(4, kSvpMxcsrDefined, &mx)) << program;
      Lanes got;
      run.Outputs(got);
      for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t L = 0; L < 4; ++L)
          EXPECT_EQ(got[0][k][L], c.streams[0][L * kStride / 4 + k]) << mode.what << " " << program << "xyzw"[k];
    }
  }
}

// A repeat loop at depth 0 starts at its own start value, nested in a
// counted loop at that loop's counter: the loop record after the run
// holds what the interpreter's does.
TEST(SvpGeneratedDifferential, RepeatLoopStartsAsTheInterpreter) {
  struct Program {
    const char* text;
    uint32_t record, counter;  // the repeat loop's
  };
  const Program programs[] = {
      {"loop_rep i0\nadd r2, r2, c7.y\nendloop\nmov o0, r2\n", 0, 7},
      {"loop i1\nloop_rep i0\nadd r2, r2, c7.y\nendloop\nendloop\nmov o0, r2\n", 1, 11},
  };
  for (const Program& p : programs) {
    Case c = FlowCase(p.text);
    const uint32_t loops[kIntConstants][4] = {{2, 7, 3, 0}, {1, 11, 5, 0}};
    std::memcpy(c.intConstants, loops, sizeof loops);
    Compiled run(true);
    ASSERT_NO_FATAL_FAILURE(run.Prepare(c, 0)) << p.text;
    uint32_t mx = 0;
    ASSERT_TRUE(run.h.Run(4, kSvpMxcsrDefined, &mx)) << p.text;
    Lanes got, want;
    run.Outputs(got);
    uint32_t interpreted[2] = {};
    ASSERT_NO_FATAL_FAILURE(Interpret(c, 0, want, interpreted));
    Compare(c, 0x7, 0, got, want, p.text);
    uint32_t generated = 0;
    std::memcpy(&generated,
                run.h.File() + svpRegisterAddress(run.h.State().layout, SvpMakeWord(kSvpTypeLoop, p.record, 0)), 4);
    EXPECT_EQ(interpreted[p.record], p.counter) << p.text;
    EXPECT_EQ(generated, interpreted[p.record]) << p.text;
  }
}

}  // namespace
}  // namespace orv::svp

namespace orv::svp {
namespace {

// Every generated function decodes: objdump finds no byte sequence it
// cannot read, over the random programs of every family and the flow
// programs, in 64-bit and 32-bit code. Skipped where objdump is missing.
TEST(SvpGeneratedDifferential, ObjdumpDecodesEveryFunction) {
  if (std::system("objdump --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no objdump";
  const std::string path = ::testing::TempDir() + "svp_generated_code.bin";
  for (const Mode& mode : kModes)
    for (uint32_t seed = 1; seed <= 10; ++seed)
      for (bool flow : {false, true}) {
        const Case c = flow ? MakeFlowCase(seed) : MakeCase(seed);
        Compiled run(mode.is64);
        ASSERT_NO_FATAL_FAILURE(run.Prepare(c, 0)) << c.body;
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(run.h.code.data(), 1, run.h.code.size(), out);
        std::fclose(out);
        const std::string command = std::string("objdump -D -b binary -m ") +
                                    (mode.is64 ? "i386:x86-64 " : "i386 ") + path + " | grep -c '(bad)'";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[64] = {};
        const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
        pclose(pipe);
        ASSERT_TRUE(read);
        EXPECT_EQ(std::atoi(line), 0) << mode.what << ", seed " << seed << "\n" << c.body;
      }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace orv::svp
