// System values and pixel inputs through the translator.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/sv/interface_layout.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/ir_translator_program.h"

namespace orv::sc::input_test {
namespace {

using translator_testing::Program;

constexpr uint32_t kIrP = 19;
constexpr uint32_t kWriteXYZW = 0;
constexpr uint32_t kWriteXY = 0x01010000;

struct InputProgram : Program {
  explicit InputProgram(int32_t stage = 1) : Program(stage) {
    words[4] = 16;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    build.SetInsertPoint(body);
  }
  // An interpolated load whose channels have component kind `kind`.
  IRInst* Interp(uint32_t kind, uint32_t writeMask) {
    IRInst* load = build.Create(IrOp::IrLoadInterp);
    build.SetResultLocation(load, nextRegister++, kIrP);
    build.SetWriteMask(load, writeMask);
    for (uint32_t ch = 0; ch < 4; ++ch) load->OpWord(9 + ch) = kind << 16;
    return load;
  }
  SCOperand* Bound(IRInst* inst) { return translator.BoundOperand(inst, 0); }
  // The IR run's x of `result` against the wave's value in `lane`.
  void ExpectLaneAgrees(const testing::IrInterpreter& irRun, const testing::SCInterpreter& wave, IRInst* result,
                        size_t lane) {
    testing::Word4 expected{};
    ASSERT_TRUE(irRun.LastValue(result, &expected));
    EXPECT_EQ(wave.ValueOf(Bound(result), static_cast<int>(lane)) & 0xffffffffu, expected[0]) << lane;
  }
  std::vector<SCInstInternalOp0*> SystemInputs() {
    std::vector<SCInstInternalOp0*> out;
    for (SCInst* i : All(SCOpcode::sys_input))
      if (i->GetDstOperand(0)->kind == SCOperandKind::Sgpr) out.push_back(static_cast<SCInstInternalOp0*>(i));
    return out;
  }
  Block* body = nullptr;
};

TEST(IRTranslatorInput, APixelShaderReadingNothingStillEnablesPerspectiveCenter) {
  InputProgram p;
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  auto* ps = static_cast<SCShaderInfoPS*>(p.compiler.scShaderInfo);
  EXPECT_EQ(ps->enabledInputs, 0x2u);
  EXPECT_EQ(p.translator.PixelInputRegister(1), 0);
  for (uint32_t i : {0u, 2u, 3u, 8u, 15u}) EXPECT_EQ(p.translator.PixelInputRegister(i), -1) << i;
  EXPECT_GE(ps->vectorRegisterCount, 2u);
}

TEST(IRTranslatorInput, ParametersAndPositionReadTheirInputRegisters) {
  InputProgram p;
  IRInst* parameter = p.Interp(4, kWriteXY);
  IRInst* position = p.Interp(0, kWriteXYZW);
  // z of the position: the third register of its run.
  IRInst* sum = p.Op(IrOp::IrAddFloat, {position, parameter}, translator_testing::kWriteX, 0x04040402);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  auto* ps = static_cast<SCShaderInfoPS*>(p.compiler.scShaderInfo);
  EXPECT_EQ(ps->enabledInputs, 0x2u | 0xf00u);
  EXPECT_EQ(p.translator.PixelInputRegister(8), 2);
  EXPECT_EQ(p.translator.PixelInputRegister(11), 5);
  EXPECT_GE(ps->vectorRegisterCount, 6u);
  // The parameter is interpolated at the perspective centre, v0 and v1.
  SCInst* interpolated = p.Bound(parameter)->definer;
  EXPECT_EQ(interpolated->opcode, SCOpcode::v_interp_mac2_f32);
  SCOperand* barycentrics = interpolated->GetSrcOperand(1);
  EXPECT_EQ(barycentrics->kind, SCOperandKind::Vgpr);
  EXPECT_EQ(barycentrics->number, 0);
  EXPECT_EQ(barycentrics->size, 8u);
  SCOperand* xyzw = p.Bound(position);
  EXPECT_EQ(xyzw->number, 2);
  EXPECT_EQ(xyzw->size, 16u);
  SCInst* add = p.translator.BoundOperand(sum, 0)->definer;
  EXPECT_EQ(add->GetSrcOperand(0), xyzw);
  EXPECT_EQ(add->GetSrcOffset(0), 8u);
}

// An attribute's readers get its interpolated channels: z and w of a
// four-channel attribute (which a binding of the 8-byte barycentric input
// would read past), one channel, a flat attribute. Two attributes share
// one barycentric input. Lane by lane against the parameters' formula.
TEST(IRTranslatorInput, AttributesAreInterpolatedPerChannel) {
  constexpr uint32_t kGeneric = 6;
  constexpr uint32_t kFlat = 0x4;
  const struct {
    const char* name;
    uint32_t writeMask;
    uint32_t flags;
    uint32_t swizzle;  // of the add's two sources: z + w, or x + x
    uint32_t channels[2];
  } cases[] = {
      {"z + w of xyzw", kWriteXYZW, 0, 0x03030302, {2, 3}},
      {"x alone", translator_testing::kWriteX, 0, 0x00000000, {0, 0}},
      {"flat z + w", kWriteXYZW, kFlat, 0x03030302, {2, 3}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    InputProgram p;
    IRInst* first = p.Interp(kGeneric, kWriteXYZW);  // only its x read
    IRInst* attribute = p.Interp(kGeneric, k.writeMask);
    attribute->OpWord(kWordAux) = k.flags;
    IRInst* sum = p.Op(IrOp::IrAddFloat, {attribute, attribute});
    sum->SetOperandSwizzle(1, k.swizzle & 0xffu);
    sum->SetOperandSwizzle(2, k.swizzle >> 8 & 0xffu);
    IRInst* other = p.Op(IrOp::IrAddFloat, {sum, first});
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    ASSERT_EQ(p.Problem(), "");
    const auto base = static_cast<uint32_t>(4 * attribute->ops[0].number);
    const auto firstSlot = static_cast<uint32_t>(4 * first->ops[0].number);

    std::vector<SCInst*> barycentric;
    for (SCInst* i : p.All(SCOpcode::sys_input))
      if (i->GetDstOperand(0)->kind == SCOperandKind::Vgpr) barycentric.push_back(i);
    ASSERT_EQ(barycentric.size(), 1u);
    const SCOpcode op = k.flags ? SCOpcode::v_interp_mov_f32 : SCOpcode::v_interp_mac2_f32;
    for (uint32_t n = 0; n < 2; ++n) {
      SCOperand* bound = p.translator.BoundOperand(attribute, k.channels[n]);
      ASSERT_NE(bound, nullptr);
      SCInst* interp = bound->definer;
      ASSERT_EQ(interp->opcode, op);
      EXPECT_EQ(interp->GetSrcOperand(0)->kind, SCOperandKind::LdsParam);
      EXPECT_EQ(interp->GetSrcOperand(0)->number, static_cast<int32_t>(base + k.channels[n]));
      EXPECT_EQ(bound->size, 4u);
      // The parameters are found through the primitive mask in M0.
      EXPECT_EQ(interp->GetSrcOperand(interp->SrcCount() - 1)->kind, SCOperandKind::VirtualM0);
    }

    testing::SCInterpreter wave(p.compiler.scCfg);
    p.StandInInputs(wave, {});
    translator_testing::LaneWords ij{};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (uint64_t& lane : ij)
      lane = uint64_t{std::bit_cast<uint32_t>(unit(random))} << 32 | std::bit_cast<uint32_t>(unit(random));
    wave.SetInput(barycentric[0]->GetDstOperand(0), ij);
    ASSERT_TRUE(wave.Run()) << wave.Error();
    for (size_t lane = 0; lane < ij.size(); ++lane) {
      const float i = std::bit_cast<float>(static_cast<uint32_t>(ij[lane]));
      const float j = std::bit_cast<float>(static_cast<uint32_t>(ij[lane] >> 32));
      auto value = [&](uint32_t slot) {
        return k.flags ? testing::InterpParameter(slot, 0) : testing::InterpolateParameters(slot, i, j);
      };
      const float a = value(base + k.channels[0]) + value(base + k.channels[1]);
      const float b = a + testing::InterpolateParameters(firstSlot, i, j);
      const auto at = static_cast<int>(lane);
      EXPECT_EQ(wave.ValueOf(p.translator.BoundOperand(sum, 0), at) & 0xffffffffu, std::bit_cast<uint32_t>(a)) << lane;
      EXPECT_EQ(wave.ValueOf(p.translator.BoundOperand(other, 0), at) & 0xffffffffu, std::bit_cast<uint32_t>(b))
          << lane;
    }
  }
}

// The barycentrics of an interpolation mode (a load of the barycentric
// kind, numbered by the mode) read the registers of the mode's input, bound
// whole, lane by lane against the IR run given the same pair; also in the
// form the chip leaves them (moved to the register it packs them in, z and
// w of it for the second of a pair).
TEST(IRTranslatorInput, BarycentricsReadTheirModesInput) {
  constexpr uint32_t kIrBarycentric = 104;
  const struct {
    uint32_t mode;
    uint32_t input;
    uint16_t bytes;
    bool packedZW;
  } cases[] = {
      {0, 0, 8, false}, {1, 1, 8, false}, {2, 2, 8, false}, {3, 4, 8, false},
      {4, 5, 8, false}, {5, 6, 8, false}, {6, 3, 12, false}, {2, 2, 8, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << k.mode << (k.packedZW ? " packed" : ""));
    InputProgram p;
    IRInst* load = p.build.Create(IrOp::IrLoadInterp);
    const uint32_t first = k.packedZW ? 2 : 0;
    if (k.packedZW) {
      p.build.SetResultLocation(load, 0, translator_testing::kIrR);
      load->ops[0].reg = VregFindOrCreate(&p.compiler, kIrBarycentric, static_cast<int32_t>(k.mode), 0);
      load->flags[0] |= kInstFixedDest;
      p.build.SetWriteMask(load, 0x00000101);
    } else {
      p.build.SetResultLocation(load, static_cast<int32_t>(k.mode), kIrBarycentric);
      p.build.SetWriteMask(load, k.bytes == 12 ? 0x01000000u : kWriteXY);
    }
    load->OpWord(9) = k.mode;
    IRInst* sum = p.Op(IrOp::IrAddFloat, {load, load});
    sum->SetOperandSwizzle(1, 0x04040400u | first);
    sum->SetOperandSwizzle(2, 0x04040400u | (first + 1));
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");
    auto* ps = static_cast<SCShaderInfoPS*>(p.compiler.scShaderInfo);
    EXPECT_EQ(ps->enabledInputs, 1u << k.input);
    SCOperand* bound = p.Bound(load);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->definer->opcode, SCOpcode::sys_input);
    EXPECT_EQ(bound->kind, SCOperandKind::Vgpr);
    EXPECT_EQ(bound->number, p.translator.PixelInputRegister(k.input));
    EXPECT_EQ(bound->size, k.bytes);
    EXPECT_TRUE(p.All(SCOpcode::v_cndmask_b32).empty());

    std::mt19937 random(k.mode);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    translator_testing::LaneWords ij{};
    for (uint64_t& lane : ij)
      lane = uint64_t{std::bit_cast<uint32_t>(unit(random))} << 32 | std::bit_cast<uint32_t>(unit(random));
    testing::SCInterpreter wave(p.compiler.scCfg);
    p.StandInInputs(wave, {});
    wave.SetInput(bound, ij);
    ASSERT_TRUE(wave.Run()) << wave.Error();
    for (size_t lane = 0; lane < ij.size(); ++lane) {
      testing::Word4 value{};
      value[first] = static_cast<uint32_t>(ij[lane]);
      value[first + 1] = static_cast<uint32_t>(ij[lane] >> 32);
      testing::IrInterpreter irRun(p.ir);
      irRun.SetInput(load, value);
      irRun.Run();
      p.ExpectLaneAgrees(irRun, wave, sum, lane);
    }
  }
}

// With both the center and the centroid barycentrics of a kind enabled, the
// primitive mask's sign picks per lane: set, the center pair stands in for
// the centroid one. Sign set and clear, perspective and linear, centroid
// pair written at x, y or at z, w; against the IR run given the pair the
// sign picks.
TEST(IRTranslatorInput, CentroidBarycentricsGiveWayToCenterOnesUnderTheMasksSign) {
  constexpr uint32_t kIrBarycentric = 104;
  const struct {
    const char* name;
    uint32_t centerMode, centroidMode;
    uint32_t centerInput, centroidInput;
    uint32_t mask;  // the primitive mask
    bool zw;
  } cases[] = {
      {"perspective, sign clear", 1, 2, 1, 2, 0x00001234, false},
      {"perspective, sign set", 1, 2, 1, 2, 0x80001234, false},
      {"linear, sign set, at z w", 4, 5, 5, 6, 0xfffffffe, true},
      {"linear, sign clear, at z w", 4, 5, 5, 6, 0x7fffffff, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    InputProgram p;
    IRInst* center = p.build.Create(IrOp::IrLoadInterp);
    p.build.SetResultLocation(center, static_cast<int32_t>(k.centerMode), kIrBarycentric);
    p.build.SetWriteMask(center, kWriteXY);
    IRInst* centroid = p.build.Create(IrOp::IrLoadInterp);
    p.build.SetResultLocation(centroid, static_cast<int32_t>(k.centroidMode), kIrBarycentric);
    p.build.SetWriteMask(centroid, k.zw ? 0x00000101u : kWriteXY);
    const uint32_t first = k.zw ? 2 : 0;
    IRInst* sum = p.Op(IrOp::IrAddFloat, {centroid, center});
    sum->SetOperandSwizzle(1, 0x04040400u | (first + 1));
    IRInst* other = p.Op(IrOp::IrAddFloat, {centroid, sum});
    other->SetOperandSwizzle(1, 0x04040400u | first);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");
    EXPECT_EQ(p.All(SCOpcode::s_ashr_i64).size(), 1u);
    for (uint32_t ch : {first, first + 1}) {
      SCOperand* bound = p.translator.BoundOperand(centroid, ch);
      ASSERT_NE(bound, nullptr);
      EXPECT_EQ(bound->definer->opcode, SCOpcode::v_cndmask_b32);
    }

    SCOperand* centerRegisters = p.Bound(center);
    ASSERT_NE(centerRegisters, nullptr);
    SCOperand* centroidRegisters = nullptr;
    SCOperand* mask = nullptr;
    for (SCInst* i : p.All(SCOpcode::sys_input)) {
      const auto* input = static_cast<SCInstInternalOp0*>(i);
      if (i->GetDstOperand(0)->kind == SCOperandKind::Vgpr && input->inputIndex == static_cast<int32_t>(k.centroidInput))
        centroidRegisters = i->GetDstOperand(0);
      if (i->GetDstOperand(0)->kind == SCOperandKind::Sgpr &&
          input->inputIndex == static_cast<int32_t>(SCSystemValue::PrimitiveMask))
        mask = i->GetDstOperand(0);
    }
    ASSERT_NE(centroidRegisters, nullptr);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(centerRegisters->number, p.translator.PixelInputRegister(k.centerInput));
    EXPECT_EQ(centroidRegisters->number, p.translator.PixelInputRegister(k.centroidInput));

    std::mt19937 random(k.mask);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto pairs = [&] {
      translator_testing::LaneWords out{};
      for (uint64_t& lane : out)
        lane = uint64_t{std::bit_cast<uint32_t>(unit(random))} << 32 | std::bit_cast<uint32_t>(unit(random));
      return out;
    };
    const translator_testing::LaneWords centerLanes = pairs(), centroidLanes = pairs();
    translator_testing::LaneWords maskLanes{};
    maskLanes.fill(k.mask);
    testing::SCInterpreter wave(p.compiler.scCfg);
    p.StandInInputs(wave, {});
    wave.SetInput(centerRegisters, centerLanes);
    wave.SetInput(centroidRegisters, centroidLanes);
    wave.SetInput(mask, maskLanes);
    ASSERT_TRUE(wave.Run()) << wave.Error();
    const bool signSet = (k.mask >> 31) != 0;
    for (size_t lane = 0; lane < centerLanes.size(); ++lane) {
      const uint64_t picked = signSet ? centerLanes[lane] : centroidLanes[lane];
      testing::Word4 centroidValue{};
      centroidValue[first] = static_cast<uint32_t>(picked);
      centroidValue[first + 1] = static_cast<uint32_t>(picked >> 32);
      testing::IrInterpreter irRun(p.ir);
      irRun.SetInput(center, {static_cast<uint32_t>(centerLanes[lane]), static_cast<uint32_t>(centerLanes[lane] >> 32), 0, 0});
      irRun.SetInput(centroid, centroidValue);
      irRun.Run();
      for (IRInst* result : {sum, other}) {
        p.ExpectLaneAgrees(irRun, wave, result, lane);
      }
    }
  }
}

// The mode indexes the seven inputs: outside them the compile fails.
TEST(IRTranslatorInput, BarycentricModesPastTheSevenFail13) {
  for (int32_t mode : {7, -1, 0x7fffffff}) {
    SCOPED_TRACE(mode);
    InputProgram p;
    IRInst* load = p.build.Create(IrOp::IrLoadInterp);
    p.build.SetResultLocation(load, mode, 104);
    p.build.SetWriteMask(load, kWriteXY);
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrLoadInterp));
  }
}

// The interpolation's attribute field holds attributes 0-63.
TEST(IRTranslatorInput, AttributesPastTheParameterFieldFail13) {
  InputProgram p;
  p.nextRegister = 64;
  IRInst* attribute = p.Interp(6, translator_testing::kWriteX);
  p.Op(IrOp::IrAddFloat, {attribute, attribute});
  EXPECT_EQ(p.Run(), kStatusInternal);
}

TEST(IRTranslatorInput, SystemValuesFollowTheUserData) {
  struct Case {
    const char* what;
    int32_t stage;
    uint32_t hardwareStage;
    uint32_t firstUserRegister;
    bool buffer;  // a constant buffer's descriptor in registers 0-3
    std::vector<int32_t> numbers;  // of the scalar system inputs, in order
    uint32_t scalarRegisters;
  };
  const Case cases[] = {
      {"pixel primitive mask", 1, 5, 2, false, {2}, 3},
      {"after a descriptor", 1, 5, 0, true, {4}, 5},
      // Past the sixteen user registers: still a system value, not user data.
      {"after all user registers", 1, 5, 12, true, {16}, 17},
      {"geometry ring offset and wave id", 2, 3, 1, false, {1, 2}, 3},
      // A vertex shader run as the geometry stage has neither: both reserved.
      {"reserved for absent ones", 0, 3, 0, false, {}, 2},
  };
  for (const Case& k : cases) {
    InputProgram p(k.stage);
    p.words[20] = kUserDataInlineAllowed | kUserDataPointerAllowed;
    p.words[21] = k.hardwareStage;
    p.words[5] = k.firstUserRegister;
    p.words[40] = 16;
    if (k.buffer) {
      IRInst* buffer = p.build.Create(IrOp::IrMemInit);
      p.build.SetResultLocation(buffer, 1, 65);
      IRInst* load = p.build.Create(IrOp::IrCbLoad, {buffer, p.Literal({0})});
      p.build.SetResultLocation(load, p.nextRegister++, translator_testing::kIrR);
      p.build.SetWriteMask(load, translator_testing::kWriteX);
      load->SetOperandSwizzle(2, translator_testing::kReadX);
    }
    ASSERT_EQ(p.Run(), 0) << k.what << " " << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "") << k.what;
    std::vector<int32_t> numbers;
    for (SCInstInternalOp0* input : p.SystemInputs()) {
      numbers.push_back(input->GetDstOperand(0)->number);
      // A user-data mode here would bind it to an entry the encoder keeps
      // in the first sixteen registers.
      EXPECT_EQ(input->inputKind, kSystemInputKind) << k.what;
    }
    EXPECT_EQ(numbers, k.numbers) << k.what;
    EXPECT_EQ(p.compiler.scShaderInfo->scalarRegisterCount, k.scalarRegisters) << k.what;
  }
}

// Position channels arrive packed, one register per enabled channel: the
// readers of x and w, or x and z, find them in the registers the layout gave
// inputs 8-11, also when another load enables a channel between them. Lane
// by lane against the IR run on the same register values.
TEST(IRTranslatorInput, PositionChannelsReadTheirPackedRegisters) {
  constexpr uint32_t kWriteXW = 0x00010100;
  constexpr uint32_t kWriteXZ = 0x01000100;
  constexpr uint32_t kWriteY = 0x01010001;
  const struct {
    const char* name;
    uint32_t writeMask;
    uint32_t second;  // the channel read beside x
    uint32_t otherMask;  // a second position load; 0: none
    uint16_t boundSize;  // of x's operand
  } cases[] = {
      {"x and w", kWriteXW, 3, 0, 8},
      {"x and z", kWriteXZ, 2, 0, 8},
      {"x and w beside a load of y", kWriteXW, 3, kWriteY, 4},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    InputProgram p;
    IRInst* position = p.Interp(0, k.writeMask);
    IRInst* other = k.otherMask ? p.Interp(0, k.otherMask) : nullptr;
    IRInst* sum = p.Op(IrOp::IrAddFloat, {position, position});
    sum->SetOperandSwizzle(2, 0x04040400u | k.second);
    IRInst* total = other ? p.Op(IrOp::IrAddFloat, {sum, other}, translator_testing::kWriteX, 0x04040401) : sum;
    total->SetOperandSwizzle(1, translator_testing::kReadX);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    ASSERT_EQ(p.Problem(), "");
    ASSERT_NE(p.translator.BoundOperand(position, 0), nullptr);
    EXPECT_EQ(p.translator.BoundOperand(position, 0)->size, k.boundSize);

    // Register r holds a value of its own in each lane.
    auto reg = [](int32_t r, size_t lane) { return std::bit_cast<uint32_t>(static_cast<float>(r) * 8.0f + static_cast<float>(lane)); };
    testing::SCInterpreter wave(p.compiler.scCfg);
    p.StandInInputs(wave, {});
    for (SCInst* i : p.All(SCOpcode::sys_input)) {
      const SCOperand* d = i->GetDstOperand(0);
      if (d->kind != SCOperandKind::Vgpr) continue;
      translator_testing::LaneWords lanes{};
      for (size_t lane = 0; lane < lanes.size(); ++lane)
        lanes[lane] = uint64_t{reg(d->number + 1, lane)} << 32 | reg(d->number, lane);
      wave.SetInput(d, lanes);
    }
    ASSERT_TRUE(wave.Run()) << wave.Error();
    for (size_t lane = 0; lane < translator_testing::kWaveLanes; ++lane) {
      testing::Word4 at{};
      for (uint32_t ch = 0; ch < 4; ++ch) {
        const int32_t r = p.translator.PixelInputRegister(8 + ch);
        at[ch] = r < 0 ? 0 : reg(r, lane);
      }
      testing::IrInterpreter irRun(p.ir);
      irRun.SetInput(position, at);
      if (other) irRun.SetInput(other, at);
      irRun.Run();
      p.ExpectLaneAgrees(irRun, wave, total, lane);
    }
  }
}

// The pixel shader's single-register system values: front face, coverage
// and line stipple read their input whole; the ancillary value's sample id,
// its low two bits and its field at bit 16 are extracted. Lane by lane on
// the input's words.
TEST(IRTranslatorInput, PixelSystemValuesReadTheirInputs) {
  const struct {
    const char* name;
    uint32_t kind;
    uint32_t input;
    uint32_t offset;
    uint32_t width;  // 0: the whole register
  } cases[] = {
      {"front face", 9, 12, 0, 0},       {"coverage", 5, 14, 0, 0},
      {"line stipple", 22, 7, 0, 0},     {"sample id", 18, 13, 8, 4},
      {"ancillary low bits", 20, 13, 0, 2}, {"ancillary bit 16 on", 21, 13, 16, 11},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    InputProgram p;
    IRInst* value = p.Interp(k.kind, 0x01010001);  // y
    IRInst* sum = p.Op(IrOp::IrAddInt, {value, value}, translator_testing::kWriteX, 0x04040401);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    ASSERT_EQ(p.Problem(), "");
    auto* ps = static_cast<SCShaderInfoPS*>(p.compiler.scShaderInfo);
    EXPECT_TRUE(ps->enabledInputs & 1u << k.input);
    const int32_t reg = p.translator.PixelInputRegister(k.input);
    ASSERT_GE(reg, 0);
    SCInst* input = nullptr;
    for (SCInst* i : p.All(SCOpcode::sys_input))
      if (i->GetDstOperand(0)->kind == SCOperandKind::Vgpr) input = i;
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->GetDstOperand(0)->number, reg);
    EXPECT_EQ(input->GetDstOperand(0)->size, 4);

    std::mt19937 random(k.kind);
    translator_testing::LaneWords lanes{};
    for (auto& lane : lanes) lane = random();
    testing::SCInterpreter wave(p.compiler.scCfg);
    p.StandInInputs(wave, {});
    wave.SetInput(input->GetDstOperand(0), lanes);
    ASSERT_TRUE(wave.Run()) << wave.Error();
    for (size_t lane = 0; lane < lanes.size(); ++lane) {
      const auto word = static_cast<uint32_t>(lanes[lane]);
      const uint32_t field = k.width ? word >> k.offset & ((1u << k.width) - 1) : word;
      EXPECT_EQ(wave.ValueOf(p.translator.BoundOperand(sum, 0), static_cast<int>(lane)) & 0xffffffffu, 2 * field)
          << lane;
    }
  }
}

TEST(IRTranslatorInput, InputsNotBuiltFail13) {
  {
    // Two system values in one load: one register cannot hold both.
    InputProgram p;
    IRInst* load = p.Interp(9, kWriteXYZW);
    load->OpWord(10) = 18u << 16;
    EXPECT_EQ(p.Run(), kStatusInternal);
  }
  {
    InputProgram p(0);
    p.Interp(4, translator_testing::kWriteX);
    EXPECT_EQ(p.Run(), kStatusInternal);
  }
}

// A vertex input the chip placed in fixed input register 3 arrives in vector
// registers 12 and 13 (x, y written), is recorded with its slot, and its
// channels reach their readers: y plus x, lane by lane against the IR run.
TEST(IRTranslatorInput, VertexInputsReadTheirFixedRegisters) {
  InputProgram p(0);
  p.words[21] = 4;  // the hardware vertex stage
  p.words[20] = 0x3;  // inline descriptors and tables
  p.words[40] = 16;  // entries the list holds
  p.build.SetInsertPoint(p.entry);
  IRInst* load = p.build.Create(IrOp::IrLoad);
  p.build.SetResultLocation(load, 3, 0);
  p.build.SetWriteMask(load, kWriteXY);
  load->flags[0] |= kInstFixedDest;
  load->OpWord(HwLimits::kLoadInputWord) = 5;
  p.build.SetInsertPoint(p.body);
  IRInst* sum = p.Op(IrOp::IrAddFloat, {load, load});
  sum->SetOperandSwizzle(1, 0x04040401);
  IRInst* exp = p.build.Create(IrOp::IrExportFloat, {sum});
  exp->SetOperandSwizzle(1, 0x04040400);
  p.build.SetResultLocation(exp, 0, 6);  // position
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");

  const std::vector<SCInst*> inits = p.All(SCOpcode::init_opnd);
  SCOperand* input = p.Bound(load);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(std::find(inits.begin(), inits.end(), input->definer), inits.end());
  EXPECT_EQ(input->kind, SCOperandKind::Vgpr);
  EXPECT_EQ(input->number, 12);
  EXPECT_EQ(input->size, 8);
  SCShaderInfo* info = p.compiler.scShaderInfo;
  ASSERT_EQ(info->inputCount, 1);
  const IORecord& r = info->inputs[0];
  EXPECT_EQ(r.words[kIORecordValue], 5);
  EXPECT_EQ(r.words[kIORecordThird], 3);
  EXPECT_EQ(r.words[kIORecordHighestComponent], 1);
  EXPECT_EQ(r.words[kIORecordMask], 0x3);
  EXPECT_GE(info->vectorRegisterCount, 14u);

  std::mt19937 random(12);
  std::uniform_real_distribution<float> value(-8.0f, 8.0f);
  translator_testing::LaneWords lanes{};
  std::vector<std::pair<uint32_t, uint32_t>> xy(lanes.size());
  for (size_t lane = 0; lane < lanes.size(); ++lane) {
    xy[lane] = {std::bit_cast<uint32_t>(value(random)), std::bit_cast<uint32_t>(value(random))};
    lanes[lane] = uint64_t{xy[lane].second} << 32 | xy[lane].first;
  }
  testing::SCInterpreter wave(p.compiler.scCfg);
  p.StandInInputs(wave, {});
  wave.SetInput(input, lanes);
  ASSERT_TRUE(wave.Run()) << wave.Error();
  SCOperand* bound = p.translator.BoundOperand(sum, 0);
  ASSERT_NE(bound, nullptr);
  for (size_t lane = 0; lane < lanes.size(); ++lane) {
    testing::IrInterpreter irRun(p.ir);
    irRun.SetInput(load, {xy[lane].first, xy[lane].second, 0, 0});
    irRun.Run();
    testing::Word4 expected{};
    ASSERT_TRUE(irRun.LastValue(sum, &expected));
    EXPECT_EQ(wave.ValueOf(bound, static_cast<int>(lane)) & 0xffffffffu, expected[0]) << lane;
  }
}

// A system value the hardware fills into the input vector registers (the
// physical register P, or a temporary the chip fixed there): register n's
// channel c is vector register 4n + c, the load reads from its first
// written channel to its last, opens its block and its readers get the
// channel, lane by lane against the IR run.
TEST(IRTranslatorInput, SystemValuesReadTheInputVectorRegisters) {
  constexpr uint32_t kIrPhysical = 19;
  const struct {
    const char* name;
    int32_t stage;
    uint32_t hardwareStage;
    uint32_t kind;
    int32_t reg;
    uint32_t writeMask;
    uint32_t read;  // the channel read
    int32_t number;  // of the bound vector register
    uint16_t size;
    uint16_t offset;  // of the channel read
  } cases[] = {
      // The instance id in w.
      {"vertex instance id", 0, 4, kIrPhysical, 0, 0x00010101, 3, 3, 4, 0},
      {"fixed temporary y and z", 0, 4, translator_testing::kIrR, 1, 0x01000001, 2, 5, 8, 4},
      {"pixel fixed temporary", 1, 5, translator_testing::kIrR, 0, 0x01010100, 0, 0, 4, 0},
      // The vertex offsets: z sits between them.
      {"geometry vertex offsets", 2, 3, kIrPhysical, 0, 0x00010000, 3, 0, 16, 12},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    InputProgram p(k.stage);
    p.words[20] = 0x3;
    p.words[21] = k.hardwareStage;
    p.words[40] = 16;
    p.build.SetInsertPoint(p.entry);
    IRInst* load = p.build.Create(IrOp::IrLoadTemp);
    p.build.SetResultLocation(load, k.reg, k.kind);
    p.build.SetWriteMask(load, k.writeMask);
    load->flags[0] |= kInstFixedDest;
    p.build.SetInsertPoint(p.body);
    IRInst* sum = p.Op(IrOp::IrAddInt, {load, load}, translator_testing::kWriteX, 0x04040400u | k.read);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");

    SCOperand* input = p.Bound(load);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->definer->opcode, SCOpcode::init_opnd);
    EXPECT_EQ(input->kind, SCOperandKind::Vgpr);
    EXPECT_EQ(input->number, k.number);
    EXPECT_EQ(input->size, k.size);
    EXPECT_GE(p.compiler.scShaderInfo->vectorRegisterCount, static_cast<uint32_t>(k.number + k.size / 4));
    // Only other inputs come before it.
    for (SCInst* i = input->definer->block->FirstInst(); i != input->definer; i = SCBlock::Next(i))
      EXPECT_TRUE(i->opcode == SCOpcode::init_opnd || i->opcode == SCOpcode::sys_input) << SCListInst(i);
    SCInst* add = p.translator.BoundOperand(sum, 0)->definer;
    ASSERT_EQ(add->GetSrcOperand(0), input);
    EXPECT_EQ(add->GetSrcOffset(0), k.offset);
    // The wave interpreter holds two registers per record.
    if (k.size > 8) continue;

    std::mt19937 random(static_cast<uint32_t>(k.number));
    translator_testing::LaneWords lanes{};
    for (auto& lane : lanes) lane = uint64_t{random()} << 32 | random();
    testing::SCInterpreter wave(p.compiler.scCfg);
    p.StandInInputs(wave, {});
    wave.SetInput(input, lanes);
    ASSERT_TRUE(wave.Run()) << wave.Error();
    for (size_t lane = 0; lane < lanes.size(); ++lane) {
      testing::Word4 value{};
      const auto first = static_cast<uint32_t>(k.number % 4);
      value[first] = static_cast<uint32_t>(lanes[lane]);
      if (first < 3) value[first + 1] = static_cast<uint32_t>(lanes[lane] >> 32);
      testing::IrInterpreter irRun(p.ir);
      irRun.SetInput(load, value);
      irRun.Run();
      p.ExpectLaneAgrees(irRun, wave, sum, lane);
    }
  }
}

// A temporary read before any write (value numbering defines it on entry,
// in no fixed register) holds whatever its virtual register holds: an
// input of the entry block, read channel by channel like any result. y and
// z of it, summed, lane by lane against the IR run given the same value.
TEST(IRTranslatorInput, ATemporaryDefinedOnEntryGetsAVirtualRegister) {
  for (int32_t stage : {0, 1, 2}) {
    SCOPED_TRACE(stage);
    InputProgram p(stage);
    p.words[20] = 0x3;
    p.words[21] = stage == 0 ? 4 : stage == 1 ? 5 : 3;
    p.words[40] = 16;
    p.build.SetInsertPoint(p.entry);
    IRInst* load = p.build.Create(IrOp::IrLoadTemp);
    p.build.SetResultLocation(load, 7, translator_testing::kIrR);
    p.build.SetWriteMask(load, 0x01000001);  // y, z
    p.build.SetInsertPoint(p.body);
    IRInst* sum = p.Op(IrOp::IrAddInt, {load, load});
    sum->SetOperandSwizzle(1, 0x04040401);
    sum->SetOperandSwizzle(2, 0x04040402);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");

    SCOperand* value = p.Bound(load);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->definer->opcode, SCOpcode::init_opnd);
    EXPECT_EQ(value->kind, SCOperandKind::VirtualVector);
    EXPECT_EQ(value->size, 8);
    for (SCInst* i = value->definer->block->FirstInst(); i != value->definer; i = SCBlock::Next(i))
      EXPECT_TRUE(i->opcode == SCOpcode::init_opnd || i->opcode == SCOpcode::sys_input) << SCListInst(i);
    SCInst* add = p.translator.BoundOperand(sum, 0)->definer;
    ASSERT_EQ(add->GetSrcOperand(1), value);
    EXPECT_EQ(add->GetSrcOffset(0), 0u);
    EXPECT_EQ(add->GetSrcOffset(1), 4u);

    std::mt19937 random(static_cast<uint32_t>(stage));
    translator_testing::LaneWords lanes{};
    for (auto& lane : lanes) lane = uint64_t{random()} << 32 | random();
    testing::SCInterpreter wave(p.compiler.scCfg);
    p.StandInInputs(wave, {});
    wave.SetInput(value, lanes);
    ASSERT_TRUE(wave.Run()) << wave.Error();
    for (size_t lane = 0; lane < lanes.size(); ++lane) {
      testing::IrInterpreter irRun(p.ir);
      irRun.SetInput(load, {0, static_cast<uint32_t>(lanes[lane]), static_cast<uint32_t>(lanes[lane] >> 32), 0});
      irRun.Run();
      p.ExpectLaneAgrees(irRun, wave, sum, lane);
    }
  }
}

// A compute shader's thread-group id (register 1) arrives in scalar
// registers after the user data, one per written dimension, and enables
// those dimensions; its thread id (register 0) in vector registers 0-2, the
// highest one read recorded. z of the group id plus y of the thread id, lane
// by lane against the IR run.
TEST(IRTranslatorInput, ComputeIdsReadTheirInputs) {
  constexpr uint32_t kIrPhysical = 19;
  InputProgram p(3);
  auto& chip = static_cast<testing::TestChip*>(p.compiler.chip)->config;
  chip.threadIndexRegister = 0;
  chip.groupIdRegister = 1;
  p.words[20] = 0x3;
  p.words[21] = 6;
  p.words[5] = 2;  // the first user register
  p.words[40] = 16;
  p.build.SetInsertPoint(p.entry);
  IRInst* group = p.build.Create(IrOp::IrLoadTemp);
  p.build.SetResultLocation(group, 1, kIrPhysical);
  p.build.SetWriteMask(group, 0x01000100);  // x, z
  IRInst* thread = p.build.Create(IrOp::IrLoadTemp);
  p.build.SetResultLocation(thread, 0, kIrPhysical);
  p.build.SetWriteMask(thread, 0x01010000);  // x, y
  p.build.SetInsertPoint(p.body);
  IRInst* sum = p.Op(IrOp::IrAddInt, {group, thread});
  sum->SetOperandSwizzle(1, 0x04040402);
  sum->SetOperandSwizzle(2, 0x04040401);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");

  auto* cs = static_cast<SCShaderInfoCS*>(p.compiler.scShaderInfo);
  EXPECT_EQ(cs->dimensionFlags[0], 1);
  EXPECT_EQ(cs->dimensionFlags[1], 0);
  EXPECT_EQ(cs->dimensionFlags[2], 1);
  EXPECT_EQ(cs->twoBitValue, 1u);
  SCOperand* groupId = p.Bound(group);
  SCOperand* threadId = p.Bound(thread);
  ASSERT_NE(groupId, nullptr);
  ASSERT_NE(threadId, nullptr);
  EXPECT_EQ(groupId->definer->opcode, SCOpcode::sys_input);
  EXPECT_EQ(groupId->kind, SCOperandKind::Sgpr);
  EXPECT_EQ(groupId->size, 8);
  // After the user data, before the scratch offset (when there is one).
  EXPECT_GE(groupId->number, 2);
  EXPECT_GE(cs->scalarRegisterCount, static_cast<uint32_t>(groupId->number + 2));
  for (SCInstInternalOp0* other : p.SystemInputs()) {
    if (other != groupId->definer) {
      EXPECT_GT(other->GetDstOperand(0)->number, groupId->number + 1);
    }
  }
  EXPECT_EQ(threadId->definer->opcode, SCOpcode::sys_input);
  EXPECT_EQ(threadId->kind, SCOperandKind::Vgpr);
  EXPECT_EQ(threadId->number, 0);
  EXPECT_EQ(threadId->size, 8);
  SCInst* add = p.translator.BoundOperand(sum, 0)->definer;
  EXPECT_EQ(add->GetSrcOffset(0), 4u);
  EXPECT_EQ(add->GetSrcOffset(1), 4u);

  std::mt19937 random(3);
  const uint32_t gx = random(), gz = random();
  translator_testing::LaneWords groupLanes{}, threadLanes{};
  groupLanes.fill(uint64_t{gz} << 32 | gx);
  for (auto& lane : threadLanes) lane = uint64_t{random()} << 32 | random();
  testing::SCInterpreter wave(p.compiler.scCfg);
  p.StandInInputs(wave, {});
  wave.SetInput(groupId, groupLanes);
  wave.SetInput(threadId, threadLanes);
  ASSERT_TRUE(wave.Run()) << wave.Error();
  for (size_t lane = 0; lane < threadLanes.size(); ++lane) {
    testing::IrInterpreter irRun(p.ir);
    irRun.SetInput(group, {gx, 0, gz, 0});
    irRun.SetInput(thread, {static_cast<uint32_t>(threadLanes[lane]), static_cast<uint32_t>(threadLanes[lane] >> 32), 0, 0});
    irRun.Run();
    p.ExpectLaneAgrees(irRun, wave, sum, lane);
  }
}

// Hull and domain shaders' system values: register 0 a vector register
// per written channel (a hull shader's x, y, z, w in v0, v1, v1, v0), a
// domain shader's z of register 2 one register, a hull shader's register 1
// the packed v1, whose y and z are its bits 0-7 and 8-12. Each read
// channel plus one, lane by lane against the IR run given the registers'
// values.
TEST(IRTranslatorInput, TessellationSystemValuesReadTheirVectorRegisters) {
  constexpr uint32_t kIrPhysical = 19;
  struct Load {
    int32_t reg;
    uint32_t writeMask;
  };
  const struct {
    const char* name;
    int32_t stage;
    uint32_t hardwareStage;
    std::vector<Load> loads;
    // Per load and channel read: the vector register, and the field of it
    // (offset, width; width 0 the whole register).
    std::vector<std::array<int32_t, 5>> reads;  // load, channel, register, offset, width
  } cases[] = {
      {"hull ids", 4, 1, {{0, 0x00000000}, {1, 0x01000001}},
       {{0, 0, 0, 0, 0}, {0, 1, 1, 0, 0}, {0, 2, 1, 0, 0}, {0, 3, 0, 0, 0}, {1, 1, 1, 0, 8}, {1, 2, 1, 8, 5}}},
      {"hull control point id alone", 4, 1, {{1, 0x01000101}}, {{0, 2, 1, 8, 5}}},
      {"domain coordinates", 5, 4, {{0, 0x01010000}, {2, 0x01000101}},
       {{0, 0, 0, 0, 0}, {0, 1, 1, 0, 0}, {1, 2, 10, 0, 0}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    InputProgram p(k.stage);
    p.words[20] = 0x3;
    p.words[21] = k.hardwareStage;
    p.words[40] = 16;
    p.build.SetInsertPoint(p.entry);
    std::vector<IRInst*> loads;
    for (const Load& load : k.loads) {
      IRInst* inst = p.build.Create(IrOp::IrLoadTemp);
      p.build.SetResultLocation(inst, load.reg, kIrPhysical);
      p.build.SetWriteMask(inst, load.writeMask);
      loads.push_back(inst);
    }
    p.build.SetInsertPoint(p.body);
    IRInst* one = p.Literal({1, 1, 1, 1});
    std::vector<IRInst*> sums;
    for (const auto& read : k.reads) {
      IRInst* sum = p.Op(IrOp::IrAddInt, {loads[static_cast<size_t>(read[0])], one});
      sum->SetOperandSwizzle(1, 0x04040400u | static_cast<uint32_t>(read[1]));
      sums.push_back(sum);
    }
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");

    std::mt19937 random(static_cast<uint32_t>(k.stage));
    std::map<int32_t, translator_testing::LaneWords> registers;
    testing::SCInterpreter wave(p.compiler.scCfg);
    p.StandInInputs(wave, {});
    for (SCInst* i : p.All(SCOpcode::sys_input)) {
      const SCOperand* d = i->GetDstOperand(0);
      if (d->kind != SCOperandKind::Vgpr) continue;
      EXPECT_EQ(d->size, 4u);
      auto [it, fresh] = registers.try_emplace(d->number);
      if (fresh)
        for (auto& lane : it->second) lane = random();
      wave.SetInput(d, it->second);
    }
    for (const auto& read : k.reads) EXPECT_EQ(registers.count(read[2]), 1u) << read[2];
    EXPECT_GE(p.compiler.scShaderInfo->vectorRegisterCount, static_cast<uint32_t>(registers.rbegin()->first + 1));
    ASSERT_TRUE(wave.Run()) << wave.Error();
    for (size_t lane = 0; lane < translator_testing::LaneWords{}.size(); ++lane) {
      testing::IrInterpreter irRun(p.ir);
      std::vector<testing::Word4> values(loads.size());
      for (const auto& read : k.reads) {
        uint32_t v = static_cast<uint32_t>(registers[read[2]][lane]);
        if (read[4]) v = v >> read[3] & ((1u << read[4]) - 1);
        values[static_cast<size_t>(read[0])][static_cast<size_t>(read[1])] = v;
      }
      for (size_t n = 0; n < loads.size(); ++n) irRun.SetInput(loads[n], values[n]);
      irRun.Run();
      for (IRInst* sum : sums) {
        p.ExpectLaneAgrees(irRun, wave, sum, lane);
      }
    }
  }
}

// Hull and domain shaders have their three registers; a compute shader
// has only its two ids; elsewhere a load must name input vector registers
// of the file.
TEST(IRTranslatorInput, SystemValuesNotBuiltFail13) {
  constexpr uint32_t kIrPhysical = 19;
  const struct {
    const char* name;
    int32_t stage;
    uint32_t kind;
    bool fixed;
    int32_t reg;
    uint32_t writeMask;
    bool twice = false;
  } cases[] = {
      {"compute register of neither id", 3, kIrPhysical, true, 2, translator_testing::kWriteX},
      {"compute group id w", 3, kIrPhysical, true, 1, 0x00010101},
      {"compute temporary", 3, translator_testing::kIrR, true, 0, translator_testing::kWriteX},
      {"second compute group id", 3, kIrPhysical, true, 1, translator_testing::kWriteX, true},
      {"hull register past the ids", 4, kIrPhysical, true, 2, translator_testing::kWriteX},
      {"hull packed ids x", 4, kIrPhysical, true, 1, translator_testing::kWriteX},
      {"domain register 1", 5, kIrPhysical, true, 1, translator_testing::kWriteX},
      {"domain register 2 x", 5, kIrPhysical, true, 2, translator_testing::kWriteX},
      {"hull temporary in no fixed register", 4, translator_testing::kIrR, false, 0, translator_testing::kWriteX},
      {"register past the file", 0, kIrPhysical, true, 64, translator_testing::kWriteX},
      {"register whose channels overflow 32 bits", 0, kIrPhysical, true, 0x7fffffff, 0x00010101},
      {"negative register", 0, kIrPhysical, true, -1, translator_testing::kWriteX},
      {"nothing written", 0, kIrPhysical, true, 0, 0x01010101},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    InputProgram p(k.stage);
    auto& chip = static_cast<testing::TestChip*>(p.compiler.chip)->config;
    chip.threadIndexRegister = 0;
    chip.groupIdRegister = 1;
    p.words[20] = 0x3;
    p.words[40] = 16;
    for (int n = 0; n < (k.twice ? 2 : 1); ++n) {
      IRInst* load = p.build.Create(IrOp::IrLoadTemp);
      p.build.SetResultLocation(load, 0, k.kind);
      p.build.SetWriteMask(load, k.writeMask);
      load->ops[0].number = k.reg;
      if (k.fixed) load->flags[0] |= kInstFixedDest;
    }
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrLoadTemp));
  }
}

// A vertex input is built only in a vertex shader, placed in a register of
// the file and read by the hardware (not fetched by the shader).
TEST(IRTranslatorInput, VertexInputsNotBuiltFail13) {
  const struct {
    const char* name;
    int32_t stage;
    bool fixed;
    int32_t reg;
    bool fetchInShader;
  } cases[] = {
      {"no fixed register", 0, false, 3, false},
      {"register past the file", 0, true, 64, false},
      {"negative register", 0, true, -1, false},
      {"fetched in the shader", 0, true, 3, true},
      {"compute shader", 3, true, 3, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    InputProgram p(k.stage);
    p.words[20] = 0x3;
    p.words[40] = 16;
    IRInst* load = p.build.Create(IrOp::IrLoad);
    p.build.SetResultLocation(load, 0, 0);
    p.build.SetWriteMask(load, kWriteXY);
    load->ops[0].number = k.reg;
    if (k.fixed) load->flags[0] |= kInstFixedDest;
    if (k.fetchInShader) testing::SetOption(&p.compiler, Option::VsFetchInShader);
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrLoad));
  }
}

}  // namespace
}  // namespace orv::sc::input_test
