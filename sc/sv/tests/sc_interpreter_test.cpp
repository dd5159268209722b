// The test interpreter against values worked out by hand: lanes split and
// rejoin through phis, leave loops by break and trips by continue, scalars
// run once per wave, floats follow the instruction's modes and modifiers,
// a value read before its definition is an error, wide scalars keep
// every dword, and both runners read a select's lane mask from source 0. The scalar logic agrees bit for bit with the constant
// evaluator.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "sc/sv/alu_evaluator.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/tests/sc_wave_interpreter.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;

// The float of export target 0, channel `c`, lane `l`.
float Exported(const SCInterpreter& run, int l, int c = 0) {
  const auto it = run.Exports().find({SCOperandKind::ExportParam, 0});
  if (it == run.Exports().end() || !(it->second.written >> l & 1)) return NAN;
  return AsFloat(it->second.values[static_cast<size_t>(l)][static_cast<size_t>(c)]);
}

void ExpectValid(ProgramBuilder& p) {
  std::string problem;
  EXPECT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem << "\n" << SCListProgram(p.cfg);
}

TEST(SCInterpreter, DivergentIfRejoinsThroughPhis) {
  ProgramBuilder p;
  SCOperand* lane = ProgramBuilder::D(p.laneFloat);
  SCInst* low = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, lane, 20.0f);
  SCOperand *a = nullptr, *b = nullptr;
  p.IfElse(
      ProgramBuilder::D(low), [&] { a = ProgramBuilder::D(p.Vec(O::v_mul_f32, {lane, nullptr}, {2.0f})); },
      [&] { b = ProgramBuilder::D(p.Vec(O::v_add_f32, {lane, nullptr}, {100.0f})); });
  SCInst* joined = p.Phi(p.lastJoin, {a, b});
  p.Export(0, {ProgramBuilder::D(joined)});
  p.Finish();
  ExpectValid(p);
  const SCInterpreter run = p.Run(0xFFFF0000FFFFFFFFull);
  ASSERT_EQ(run.Error(), "");
  for (int l = 0; l < kWaveLanes; ++l) {
    if (l >= 32 && l < 48) {
      EXPECT_TRUE(std::isnan(Exported(run, l))) << "inactive lane " << l << " exported";
      continue;
    }
    EXPECT_EQ(Exported(run, l), l < 20 ? 2.0f * static_cast<float>(l) : static_cast<float>(l) + 100.0f) << l;
  }
}

TEST(SCInterpreter, BreaksAndContinuesInCountedLoops) {
  // acc counts trips until acc >= lane + 1 breaks out (lanes 7 and up run
  // all eight); lanes 32 and up add 10 to acc2 and skip the rest of the
  // trip, the others add 1.
  ProgramBuilder p;
  SCOperand* lane = ProgramBuilder::D(p.laneFloat);
  SCInst* limit = p.Vec(O::v_add_f32, {lane, nullptr}, {1.0f});
  SCInst* high = p.LaneMask(O::v_cmp_f32, SCCondition::Ge, lane, 32.0f);
  SCInst* zero = p.Vec(O::v_mov_b32, {nullptr}, {0.0f});
  std::vector<SCOperand*> carried{ProgramBuilder::D(zero), ProgramBuilder::D(zero)};
  p.CountedLoop(8, &carried, [&] {
    carried[0] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {1.0f}));
    SCInst* done = p.f.NewAs<SCInstVectorOpc>(O::v_cmp_f32);
    done->SetDstRegAutoSize(p.f.C(), 0, SCOperandKind::VirtualLaneMask,
                            NextVirtualRegister(p.f.C(), SCOperandKind::VirtualLaneMask));
    done->SetSrcOperand(0, carried[0], p.f.C());
    done->SetSrcOperand(1, ProgramBuilder::D(limit), p.f.C());
    static_cast<SCInstVectorOpc*>(done)->condition = static_cast<int32_t>(SCCondition::Ge);
    p.Emit(done);
    p.LeaveIf(ProgramBuilder::D(done), &carried, true, [] {});
    p.LeaveIf(ProgramBuilder::D(high), &carried, false, [&] {
      carried[1] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[1], nullptr}, {10.0f}));
    });
    carried[1] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[1], nullptr}, {1.0f}));
  });
  p.Export(0, {carried[0], carried[1]});
  p.Finish();
  ExpectValid(p);
  const SCInterpreter run = p.Run();
  ASSERT_EQ(run.Error(), "") << SCListProgram(p.cfg);
  for (int l = 0; l < kWaveLanes; ++l) {
    const int trips = std::min(l + 1, 8);
    EXPECT_EQ(Exported(run, l, 0), static_cast<float>(trips)) << l;
    // The breaking trip ends before acc2 changes.
    const int full = l + 1 <= 8 ? trips - 1 : trips;
    EXPECT_EQ(Exported(run, l, 1), static_cast<float>(full * (l >= 32 ? 10 : 1))) << l;
  }
}

TEST(SCInterpreter, ScalarsRunOncePerWave) {
  ProgramBuilder p;
  SCOperand* lane = ProgramBuilder::D(p.laneFloat);
  SCInst* start = p.Scalar(O::s_mov_b32, nullptr, 5);
  SCInst* half = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, lane, 32.0f);
  SCInst* bumped = nullptr;
  SCBlock* thenBlock = nullptr;
  p.IfElse(
      ProgramBuilder::D(half),
      [&] {
        thenBlock = p.cur;
        bumped = p.Scalar(O::s_add_i32, ProgramBuilder::D(start), 1);
      },
      [] {});
  std::vector<SCOperand*> carried;
  const ProgramBuilder::Loop loop = p.CountedLoop(3, &carried, [] {});
  p.Finish();
  const SCInterpreter run = p.Run();
  ASSERT_EQ(run.Error(), "");
  EXPECT_EQ(run.RunsOf(thenBlock), 1u);
  EXPECT_EQ(run.ValueOf(ProgramBuilder::D(bumped), 40), 6u);  // a scalar: the same in every lane
  EXPECT_EQ(run.RunsOf(loop.header), 4u);
  EXPECT_EQ(run.ValueOf(ProgramBuilder::D(loop.counter), 0), 3u);
}

// A constant load of four dwords keeps them all: parts read at every
// offset, and a merge of four reloaded dwords is whole again (the scalar
// spill code's shape).
TEST(SCInterpreter, WideScalarsKeepEveryDword) {
  ProgramBuilder p;
  constexpr uint32_t kBuffer = 0x77, kByteOffset = 0x20;
  SCInst* descriptor = p.Scalar(O::s_mov_b32, nullptr, kBuffer);
  SCInst* load = p.f.New(O::s_buffer_load_dword);
  load->SetDstReg(p.f.C(), 0, SCOperandKind::VirtualScalar, NextVirtualRegister(p.f.C(), SCOperandKind::VirtualScalar), 16);
  load->SetSrcOperand(0, ProgramBuilder::D(descriptor), p.f.C());
  load->SetSrcImmed(1, kByteOffset, p.f.C());
  p.Emit(load);
  std::vector<SCInst*> dwords;
  for (uint16_t k = 0; k < 4; ++k) {
    SCInst* part = p.f.Def(SCOperandKind::VirtualScalar, O::s_mov_b32);
    part->SetSrcOperandPart(0, ProgramBuilder::D(load), static_cast<uint16_t>(4 * k), 4, p.f.C());
    dwords.push_back(p.Emit(part));
  }
  SCInst* merge = p.f.New(O::merge);
  merge->SetDstReg(p.f.C(), 0, SCOperandKind::VirtualScalar, NextVirtualRegister(p.f.C(), SCOperandKind::VirtualScalar), 16);
  for (uint32_t k = 0; k < 4; ++k) merge->SetSrcOperandPart(k, ProgramBuilder::D(dwords[k]), 0, 4, p.f.C());
  p.Emit(merge);
  SCInst* upper = p.f.New(O::s_mov_b64);
  upper->SetDstReg(p.f.C(), 0, SCOperandKind::VirtualScalar, NextVirtualRegister(p.f.C(), SCOperandKind::VirtualScalar), 8);
  upper->SetSrcOperandPart(0, ProgramBuilder::D(merge), 8, 8, p.f.C());
  p.Emit(upper);
  p.Finish();
  const SCInterpreter run = p.Run();
  ASSERT_EQ(run.Error(), "");
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(run.ValueOf(ProgramBuilder::D(dwords[k]), 9), ConstantBufferWord(kBuffer, kByteOffset / 4 + k)) << k;
  }
  EXPECT_EQ(run.ValueOf(ProgramBuilder::D(upper), 0),
            uint64_t{ConstantBufferWord(kBuffer, kByteOffset / 4 + 3)} << 32 | ConstantBufferWord(kBuffer, kByteOffset / 4 + 2));
}

// v_cndmask_b32 (mask, clear value, set value): the wave runner picks as
// the structured one does.
TEST(SCInterpreter, SelectsTakeTheirMaskFromSourceZero) {
  ProgramBuilder p;
  SCInst* low = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, ProgramBuilder::D(p.laneFloat), 32.0f);
  SCInst* select = p.Vec(O::v_cndmask_b32, {ProgramBuilder::D(low), nullptr, ProgramBuilder::D(p.laneFloat)}, {-2.0f});
  p.Export(0, {ProgramBuilder::D(select)});
  p.Finish();
  ExpectValid(p);
  const SCInterpreter run = p.Run();
  ASSERT_EQ(run.Error(), "");
  SCWaveInterpreter wave(p.cfg);
  LaneWords lanes{};
  for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l);
  wave.SetInput(ProgramBuilder::D(p.laneInput), lanes);
  ASSERT_TRUE(wave.RunWave()) << wave.Error();
  for (int l : {0, 5, 31, 32, 63}) {
    const float expected = l < 32 ? static_cast<float>(l) : -2.0f;
    EXPECT_EQ(Exported(run, l), expected) << l;
    EXPECT_EQ(Exported(wave, l), expected) << l;
  }
}

// A vertex's four input channels arrive in four registers. A program
// reading the upper two, and a part of a value nobody defined (0), runs
// alike in the structured runner, the wave runner and the wave runner on
// register files.
TEST(SCInterpreter, WideVectorInputsKeepEveryDword) {
  ProgramBuilder p;
  SCInst* input = p.f.New(O::init_opnd);
  input->SetDstReg(p.f.C(), 0, SCOperandKind::Vgpr, 4, 16);
  p.Emit(input);
  SCInst* undefined = p.f.New(O::undefined);
  undefined->SetDstReg(p.f.C(), 0, SCOperandKind::Vgpr, 8, 16);
  p.Emit(undefined);
  SCInst* sum = p.f.New(O::v_add_f32);
  sum->SetDstReg(p.f.C(), 0, SCOperandKind::Vgpr, 0, 4);
  sum->SetSrcOperandPart(0, ProgramBuilder::D(input), 12, 4, p.f.C());
  sum->SetSrcOperandPart(1, ProgramBuilder::D(input), 8, 4, p.f.C());
  p.Emit(sum);
  SCInst* e = p.Export(0, {ProgramBuilder::D(sum), ProgramBuilder::D(sum)});
  e->SetSrcOperandPart(1, ProgramBuilder::D(undefined), 12, 4, p.f.C());
  p.Finish();
  LaneWords lanes{};
  std::vector<LaneWords> dwords(4);
  for (size_t l = 0; l < lanes.size(); ++l) {
    lanes[l] = l;
    for (size_t k = 0; k < dwords.size(); ++k) dwords[k][l] = std::bit_cast<uint32_t>(static_cast<float>((k + 1) * l));
  }
  auto check = [&](SCInterpreter& run, bool ran, const char* which) {
    ASSERT_TRUE(ran) << which << ": " << run.Error();
    for (int l : {0, 7, 63}) {
      EXPECT_EQ(Exported(run, l), static_cast<float>(7 * l)) << which << " lane " << l;
      EXPECT_EQ(Exported(run, l, 1), 0.0f) << which << " lane " << l;
    }
  };
  for (int mode = 0; mode < 3; ++mode) {
    SCWaveInterpreter run(p.cfg);
    if (mode == 2) run.UsePhysicalFiles();
    run.SetInput(ProgramBuilder::D(p.laneInput), lanes);
    run.SetInputDwords(ProgramBuilder::D(input), dwords);
    const bool ran = mode == 0 ? run.Run() : run.RunWave();
    check(run, ran, mode == 0 ? "structured" : mode == 1 ? "wave" : "wave on files");
  }
}

uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

TEST(SCInterpreter, FloatsFollowTheInstructionModes) {
  const float tiny = std::ldexp(1.0f, -30);
  const float denormIn = std::ldexp(1.0f, -140);
  const struct {
    const char* what;
    O op;
    float a, b;
    int32_t round, denorm;
    uint8_t neg, abs, clamp;
    int8_t shift;
    uint32_t expected;
  } cases[] = {
      {"nearest", O::v_add_f32, 1.0f, tiny, 1, 1, 0, 0, 0, 0, 0x3F800000u},
      {"toward +inf", O::v_add_f32, 1.0f, tiny, 2, 1, 0, 0, 0, 0, 0x3F800001u},
      {"toward -inf", O::v_sub_f32, -1.0f, tiny, 3, 1, 0, 0, 0, 0, 0xBF800001u},
      {"toward zero", O::v_sub_f32, 1.0f, tiny, 4, 1, 0, 0, 0, 0, 0x3F7FFFFFu},
      {"denormal input kept, result flushed", O::v_mul_f32, denormIn, 1024.0f, 1, 1, 0, 0, 0, 0, 0},
      {"denormal input and result kept", O::v_mul_f32, denormIn, 1024.0f, 1, 3, 0, 0, 0, 0,
       Bits(std::ldexp(1.0f, -130))},
      {"denormal input flushed", O::v_mul_f32, denormIn, 1024.0f, 1, 2, 0, 0, 0, 0, 0},
      {"flush both (mode 4)", O::v_mul_f32, std::ldexp(1.0f, -120), std::ldexp(1.0f, -10), 1, 4, 0, 0, 0, 0, 0},
      {"negative denormal flushes to -0", O::v_mul_f32, -std::ldexp(1.0f, -120), std::ldexp(1.0f, -10), 1, 1, 0, 0,
       0, 0, 0x80000000u},
      {"negate source 0", O::v_add_f32, 1.0f, 3.0f, 1, 1, 1, 0, 0, 0, Bits(2.0f)},
      {"absolute then negate", O::v_add_f32, -1.0f, 3.0f, 1, 1, 1, 1, 0, 0, Bits(2.0f)},
      {"clamp", O::v_add_f32, 0.75f, 0.5f, 1, 1, 0, 0, 1, 0, Bits(1.0f)},
      {"clamp of NaN", O::v_mul_f32, INFINITY, 0.0f, 1, 1, 0, 0, 1, 0, 0},
      {"times 2", O::v_add_f32, 1.0f, 2.0f, 1, 1, 0, 0, 0, 1, Bits(6.0f)},
      {"halved", O::v_add_f32, 1.0f, 2.0f, 1, 1, 0, 0, 0, -1, Bits(1.5f)},
  };
  for (const auto& c : cases) {
    ProgramBuilder p;
    auto* inst = static_cast<SCInstVectorAlu*>(p.Vec(c.op, {nullptr, nullptr}, {c.a, c.b}));
    inst->roundMode = c.round;
    inst->denormMode = c.denorm;
    inst->negBits = c.neg;
    inst->absBits = c.abs;
    inst->clamp = c.clamp;
    inst->outputShift = c.shift;
    p.Export(0, {ProgramBuilder::D(inst)});
    p.Finish();
    const SCInterpreter run = p.Run();
    ASSERT_EQ(run.Error(), "") << c.what;
    EXPECT_EQ(Bits(Exported(run, 7)), c.expected) << c.what;
  }
  // The host's rounding is back to nearest after a run.
  volatile float one = 1.0f;
  EXPECT_EQ(Bits(one + tiny), 0x3F800000u);
}

TEST(SCInterpreter, ReportsWhatItCannotRun) {
  // The step defined in the footer is read by the header's increment before
  // the first trip has defined it.
  {
    ProgramBuilder p;
    std::vector<SCOperand*> carried;
    p.CountedLoop(2, &carried, [] {}, true);
    p.Finish();
    EXPECT_EQ(p.Run().Error(), "read before definition in s_add_i32");
  }
  // A scalar phi after a divergent branch has no one value.
  {
    ProgramBuilder p;
    SCInst* half = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, ProgramBuilder::D(p.laneFloat), 32.0f);
    SCOperand *a = nullptr, *b = nullptr;
    p.IfElse(
        ProgramBuilder::D(half), [&] { a = ProgramBuilder::D(p.Scalar(O::s_mov_b32, nullptr, 1)); },
        [&] { b = ProgramBuilder::D(p.Scalar(O::s_mov_b32, nullptr, 2)); });
    p.Phi(p.lastJoin, {a, b}, SCOperandKind::VirtualScalar);
    p.Finish();
    EXPECT_EQ(p.Run().Error(), "scalar phi of divergent predecessors");
  }
  // An opcode outside the table, and a loop without end.
  {
    ProgramBuilder p;
    p.Vec(O::v_sin_f32, {ProgramBuilder::D(p.laneFloat)});
    p.Finish();
    EXPECT_EQ(p.Run().Error(), "opcode not interpreted: v_sin_f32");
  }
  {
    ProgramBuilder p;
    std::vector<SCOperand*> carried;
    ProgramBuilder::Loop l = p.CountedLoop(2, &carried, [] {});
    l.test->SetSrcImmed(1, 0x7FFFFFFF, p.f.C());
    p.Finish();
    EXPECT_EQ(p.Run().Error(), "block limit reached");
  }
}

// The negated scalar logic forms the peephole rows make, 32- and 64-bit,
// against the constant evaluator on edge words.
TEST(SCInterpreter, ScalarLogicAgreesWithTheEvaluator) {
  constexpr O kOps[] = {O::s_and_b32,   O::s_or_b32,    O::s_xor_b32,   O::s_andn2_b32, O::s_orn2_b32,
                        O::s_nand_b32,  O::s_nor_b32,   O::s_xnor_b32,  O::s_and_b64,   O::s_or_b64,
                        O::s_xor_b64,   O::s_andn2_b64, O::s_orn2_b64,  O::s_nand_b64,  O::s_nor_b64,
                        O::s_xnor_b64};
  constexpr uint64_t kWords[] = {0, ~0ull, 0x00000000ffffffffull, 0x8000000000000001ull, 0x0123456789abcdefull};
  for (const O op : kOps) {
    const bool wide = SCRow(op).dstSize == 8;
    for (const uint64_t a : kWords) {
      for (const uint64_t b : kWords) {
        ProgramBuilder p;
        SCInst* inst = p.f.Def(SCOperandKind::VirtualScalar, op);
        if (wide) {
          inst->GetDstOperand(0)->size = 8;
          inst->SetSrcImmed64(0, static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32), p.f.C());
          inst->SetSrcImmed64(1, static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32), p.f.C());
        } else {
          inst->SetSrcImmed(0, static_cast<uint32_t>(a), p.f.C());
          inst->SetSrcImmed(1, static_cast<uint32_t>(b), p.f.C());
        }
        p.Emit(inst);
        p.Finish();
        const SCInterpreter run = p.Run();
        ASSERT_EQ(run.Error(), "") << SCRow(op).mnemonic;
        SCAluEvaluator ev(p.f.C(), nullptr);
        ASSERT_TRUE(ev.Evaluate(inst)) << SCRow(op).mnemonic;
        const uint64_t mask = wide ? ~0ull : 0xffffffffull;
        EXPECT_EQ(run.ValueOf(inst->GetDstOperand(0), 0) & mask, ev.Result().Value64() & mask)
            << SCRow(op).mnemonic << " " << std::hex << a << " " << b;
      }
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
