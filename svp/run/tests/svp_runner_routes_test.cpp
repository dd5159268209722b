// Independent routes through the runner. Random straight-line and structured
// programs run as interpreted batches (the program decoder, the runner's
// flow targets, fetch converters and output writers) and, group by group,
// on the interpreter's own test machine with its test decoder; every written
// output component of every vertex agrees bit for bit. Then the liveness
// slices of the same programs run through the runner as kinds of their own:
// the position slice reproduces o0, the attribute slice o1 and o2, bit for bit.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "driver/runtime/tests/svp_test_program.h"
#include "svp/program/svp_liveness.h"
#include "svp/program/tests/svp_random_programs.h"
#include "svp/run/tests/svp_run_fixture.h"

namespace orv::svp {
namespace {

using programtest::EncodeForm;
using programtest::Generator;
using programtest::Vs;
using runtest::Runner;

constexpr char kDeclarations[] =
    "dcl_input_generic v0\ndcl_input_generic v1\ndcl_output_position o0\n"
    "dcl_output_generic o1\ndcl_output_generic o2\n";
constexpr uint32_t kOutputs = 3;

struct Inputs {
  std::vector<float> streams[2];
  float constants[9][4];
  Inputs(uint32_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-4.0f, 4.0f);
    for (auto& s : streams) {
      s.resize(size_t{count} * 4);
      for (float& v : s) v = value(rng);
    }
    for (uint32_t r = 0; r < 8; ++r)
      for (float& c : constants[r]) c = value(rng);
    for (float& c : constants[8]) c = 3.0f;
  }
};

// Output o, component c of every vertex; written[o] is the component mask.
struct Results {
  std::vector<uint32_t> words[kOutputs];
  uint32_t written[kOutputs] = {};
};

Results RunBatch(const std::vector<uint32_t>& tokens, const Inputs& in, uint32_t count,
                 const runtest::RawSlice* slice = nullptr) {
  Runner r(tokens, slice);
  Results out;
  if (!r.image) return out;
  SvpVertexElement elements[2];
  for (uint32_t n = 0; n < 2; ++n) {
    elements[n] = r.element;
    elements[n].stream = uint8_t(n);
    elements[n].destination = SvpMakeWord(kSvpTypeInput, n);
    r.kind.elementBytes[n] = 16;
    r.run.inputs[n] = {0, reinterpret_cast<const uint8_t*>(in.streams[n].data()), 16, 0, in.streams[n].size() * 4};
  }
  r.kind.inputs = elements;
  r.kind.inputCount = 2;
  for (uint32_t i = 0; i < 9; ++i)
    for (uint32_t c = 0; c < 4; ++c) {
      const uint64_t at = svpRegisterAddress(r.state.layout, SvpMakeWord(kSvpTypeFloatConst, i, c));
      std::memcpy(r.state.workerFiles[0] + at, &in.constants[i][c], 4);
    }
  // One output stream per output element, 16 bytes a vertex.
  auto* oe = reinterpret_cast<SvpOutputElement*>(r.image->sections[kSvpSectionElements]);
  std::vector<std::vector<uint8_t>> buffers(r.image->elementCount);
  for (uint32_t e = 0; e < r.image->elementCount; ++e) {
    buffers[e].assign(size_t{count} * 16, 0);
    oe[e].buffer = uint16_t(e);
    oe[e].offset = 0;
    r.run.outputs[e] = {buffers[e].data(), 16, 0, buffers[e].size()};
  }
  r.run.vertexCount = count;
  EXPECT_EQ(svpRunVertexBatch(&r.run), 0);
  for (uint32_t e = 0; e < r.image->elementCount; ++e) {
    const uint32_t o = SvpWordIndex(oe[e].source);
    if (o >= kOutputs || oe[e].mode != kSvpFillFetch) continue;
    out.written[o] = oe[e].mask;
    out.words[o].resize(size_t{count} * 4);
    std::memcpy(out.words[o].data(), buffers[e].data(), buffers[e].size());
  }
  return out;
}

// The same vertices group by group on the test machine, temporaries carried
// over as the runner's register file carries them.
Results RunDirect(const test::TestProgram& p, const Inputs& in, uint32_t count) {
  test::TestMachine m(9);
  for (uint32_t i = 0; i < 9; ++i)
    for (uint32_t c = 0; c < 4; ++c) m.Shared(kSvpTypeFloatConst, i, c) = SvpBits(in.constants[i][c]);
  Results out;
  for (auto& w : out.words) w.resize(size_t{count} * 4);
  for (uint32_t g = 0; g < count; g += 4) {
    for (uint32_t n = 0; n < 2; ++n)
      for (uint32_t L = 0; L < 4 && g + L < count; ++L)
        for (uint32_t c = 0; c < 4; ++c) m.Lane(kSvpTypeInput, n, c, L) = SvpBits(in.streams[n][(g + L) * 4 + c]);
    EXPECT_EQ(test::Run(m, p), test::WalkEnd::kEnd);
    for (uint32_t o = 0; o < kOutputs; ++o)
      for (uint32_t L = 0; L < 4 && g + L < count; ++L)
        for (uint32_t c = 0; c < 4; ++c) out.words[o][(g + L) * 4 + c] = m.Lane(kSvpTypeOutput, o, c, L);
  }
  return out;
}

void Compare(const Results& got, const Results& expected, uint32_t count, uint32_t first, uint32_t last,
             const std::string& body) {
  for (uint32_t o = first; o <= last; ++o)
    for (uint32_t v = 0; v < count; ++v)
      for (uint32_t c = 0; c < 4; ++c) {
        if (!(got.written[o] >> c & 1)) continue;
        ASSERT_EQ(got.words[o][v * 4 + c], expected.words[o][v * 4 + c])
            << "o" << o << "." << c << " vertex " << v << "\n" << body;
      }
}

void CheckBatch(const std::string& body, uint32_t seed) {
  const std::vector<uint32_t> tokens = Vs(kDeclarations + body);
  ASSERT_FALSE(tokens.empty()) << body;
  const test::TestProgram direct = test::AssembleProgram(std::string("il_vs_2_0\n") + kDeclarations + body + "end\n");
  ASSERT_TRUE(direct.error.empty()) << body;
  for (uint32_t count : {8u, 6u}) {
    const Inputs in(count, seed);
    const Results got = RunBatch(tokens, in, count);
    for (uint32_t o = 0; o < kOutputs; ++o) ASSERT_NE(got.written[o], 0u) << "o" << o << "\n" << body;
    Compare(got, RunDirect(direct, in, count), count, 0, kOutputs - 1, body);
  }
}

TEST(SvpRunnerRoutes, InterpretedBatchesMatchDirectInterpretation) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    Generator g(seed);
    CheckBatch(g.Program(false), seed);
    Generator s(2000 + seed);
    CheckBatch(s.Program(true), seed);
    if (HasFailure()) return;
  }
}

// The liveness slices as kinds of their own, interpreted by the runner.
void CheckSlices(const std::string& body, uint32_t seed) {
  const std::vector<uint32_t> tokens = Vs(kDeclarations + body);
  programtest::ParseFixture decoded;
  ASSERT_EQ(decoded.Parse(tokens), 0) << body;
  SvpLivenessResult r;
  ASSERT_EQ(svpLivenessPass(svpKindForms(decoded.kind), decoded.Count(), decoded.kind.positionRegister,
                            decoded.kind.positionMask, 0, &r),
            0)
      << body;
  // A slice's kept forms, back in IL tokens, as the kind's program.
  auto sliceOf = [&](const std::vector<uint32_t>& kept) {
    runtest::RawSlice slice;
    for (uint32_t i : kept) {
      const size_t before = slice.first.size();
      EncodeForm(decoded.Form(i), slice.first);
      slice.second.push_back(uint32_t(slice.first.size() - before));
    }
    slice.first.push_back(il::IlOpcodeByName("end"));
    slice.second.push_back(1);
    return slice;
  };
  const runtest::RawSlice position = sliceOf(r.positionList), attribute = sliceOf(r.attributeList);
  // One group: a temporary read before it is written holds 0 in every kind,
  // where later groups would see what an earlier group of that kind left.
  for (uint32_t count : {4u, 3u}) {
    const Inputs in(count, seed);
    const Results whole = RunBatch(tokens, in, count);
    Compare(RunBatch(tokens, in, count, &position), whole, count, 0, 0, "position slice\n" + body);
    Compare(RunBatch(tokens, in, count, &attribute), whole, count, 1, 2, "attribute slice\n" + body);
  }
}

TEST(SvpRunnerRoutes, KindSlicesThroughTheRunnerMatchTheWholeProgram) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    Generator g(seed);
    CheckSlices(g.Program(false), seed);
    Generator s(3000 + seed);
    CheckSlices(s.Program(true), seed);
    if (HasFailure()) return;
  }
}

// Flow the random programs seldom make matter: loop-carried sums, both arms
// of an if, every lane one way, nested calls, a lane-wise return in a function and in main.
TEST(SvpRunnerRoutes, HandWrittenFlowMatchesDirectInterpretation) {
  const char* const bodies[] = {
      "mov r7, c8.0000\nwhileloop\nadd r7, r7, c8.1111\nadd r0, r0, v0\nbreakc_relop(ge) r7.x, c8.x\nendloop\n"
      "mov o0, r0\nmov o1, r7\nmov o2, v1\n",
      "ifnz v0.x\nmov r1, v1\nelse\nmul r1, v1, c1\nendif\nifc_relop(lt) v0.y, c2.y\nadd r1, r1, c3\nendif\n"
      "mov o0, r1\nmov o1, v0\nmov o2, r1.wzyx\n",
      "mov r0, v0\ncall 1\nmov o0, r0\nmov o1, r1\nmov o2, v1\nendmain\n"
      "func 1\nadd r0, r0, c1\ncall 2\nret\nfunc 2\nmul r1, r0, r0\nret\n",
      "mov r0, v0\nmov o1, c4\nmov o2, c5\nif_logicalnz v1.x\nmov r0, c1\nendif\nmov o0, r0\n",
      // Every lane the same way: the jumps to else and past it.
      "mov r0, v0\nifc_relop(lt) c1.x, c1.x\nmov r0, c2\nelse\nadd r0, r0, c3\nendif\n"
      "ifc_relop(ge) c1.x, c1.x\nadd r0, r0, c4\nelse\nmov r0, c5\nendif\nmov o0, r0\nmov o1, r0\nmov o2, v1\n",
      "mov r0, v1\nmov o1, c1\nmov o2, c2\ncall 3\nmov o0, r0\nendmain\n"
      "func 3\nifc_relop(lt) v0.x, c0.x\nmov r0, c3\nret_dyn\nendif\nadd r0, r0, v0\nret\n",
  };
  for (uint32_t i = 0; i < std::size(bodies); ++i) {
    CheckBatch(bodies[i], 100 + i);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace orv::svp
