#include "analysis/il/il_tokens.h"

#include <gtest/gtest.h>

#include <vector>

#include "analysis/il/il_gl_operand.h"
#include "analysis/il/tests/il_test_streams.h"

namespace orv::il {
namespace {

using test::Reg;

// A GL operand as the GL compiler would describe it.
struct FakeOperand final : GlOperandView {
  uint32_t swizzle = 0;
  int components = 4;
  uint32_t reg = 0;
  int kind = 0;
  int32_t base = 0;
  int32_t offset = 0;
  bool unnormalized = false;
  uint32_t typeCode = 2;

  uint32_t SwizzleWord() const override { return swizzle; }
  int ComponentCount() const override { return components; }
  uint32_t SymbolRegister() const override { return reg; }
  int SymbolKind() const override { return kind; }
  int32_t RegisterBase() const override { return base; }
  int32_t RegisterOffset() const override { return offset; }
  bool IsUnnormalizedSampler() const override { return unnormalized; }
  uint32_t ResourceTypeCode() const override { return typeCode; }
};

TEST(IlModifiers, PackSelectorsModesAndFlags) {
  uint32_t m = 0xDEAD;
  IlMakeSrcModifier(&m, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(m, 0x3210u);
  IlMakeSrcModifier(&m, 7, 7, 7, 7, 1, 1, 1, 1, 1, 1, 1);
  EXPECT_EQ(m, 0x0114FFFFu);
  // Oversized arguments are masked to their fields.
  IlMakeSrcModifier(&m, 8, 0, 0, 0, 2, 0, 0, 0, 2, 2, 2);
  EXPECT_EQ(m, 0u);
  IlMakeDstModifier(&m, 1, 1, 1, 1, 0);
  EXPECT_EQ(m, 0x55u);
  IlMakeDstModifier(&m, 3, 2, 0, 1, 1);
  EXPECT_EQ(m, 0x14Bu);
}

TEST(IlInstructionInit, ControlsByOpcode) {
  IlInstruction inst;
  inst.Init(81, nullptr);
  EXPECT_EQ(inst.token, 0x00030051u);
  EXPECT_EQ(inst.presence, IlInstruction::kToken);
  inst.Init(71, nullptr);
  EXPECT_EQ(inst.token, 71u);

  FakeOperand op;
  op.swizzle = 0x000;
  inst.Init(76, &op);
  EXPECT_EQ(inst.token, 0x0007004Cu);
  op.swizzle = 5u << 9;  // fourth selector reads constant 1
  inst.Init(76, &op);
  EXPECT_EQ(inst.token, 0x0003004Cu);

  const struct {
    int count;
    uint32_t token;
  } moves[] = {{0, 74}, {1, 74}, {2, 0x1004A}, {4, 0x3004A}, {5, 74}, {-1, 74}};
  for (const auto& c : moves) {
    op.components = c.count;
    inst.Init(74, &op);
    EXPECT_EQ(inst.token, c.token) << c.count;
  }
}

TEST(IlInstructionInit, DclInput) {
  IlInstruction inst;
  inst.InitDclInput(6, 2);
  EXPECT_EQ(inst.token, 0x0046007Eu);
  inst.InitDclInput(0x3F, 0xF);  // masked to 5 and 3 bits
  EXPECT_EQ(inst.token, 0x00FF007Eu);
}

TEST(IlInstructionInit, ResourceOperations) {
  FakeOperand s;
  s.reg = 0x13;
  IlInstruction inst;
  std::vector<uint32_t> words;

  // Plain sample: resource in 16-23, its low four bits as the sampler.
  inst.InitResourceOp(136, s, false, 0, false, 0, 0, 0, 0);
  EXPECT_EQ(inst.token, 136u | 0x13u << 16 | 0x3u << 24);
  EXPECT_EQ(inst.presence, IlInstruction::kToken);

  // Type word for an unnormalised sampler: extension word 8 and bit 28.
  s.base = 1;
  s.unnormalized = true;
  s.typeCode = 2;
  inst.InitResourceOp(136, s, true, 0x0201FF, false, 0, 0, 0, 1);
  EXPECT_EQ(inst.token >> 28, 0xBu);  // bits 28, 29 and 31
  words.clear();
  inst.AppendToVector(words);
  EXPECT_EQ(words, (std::vector<uint32_t>{inst.token, 8 | 0x20, 2, 0x0201FF}));

  // load keeps normalised coordinates and takes a 12-bit resource number.
  s.reg = 0xABC;
  inst.InitResourceOp(134, s, false, 0, false, 0, 0, 0, 0);
  EXPECT_EQ(inst.token, 134u | 0xABCu << 16 | 1u << 28);
  EXPECT_EQ(inst.presence, IlInstruction::kToken | IlInstruction::kType);

  // load_fptr adds the id offset.
  s.base = 0;
  inst.InitResourceOp(351, s, false, 0, false, 0, 0, 0x10, 0);
  EXPECT_EQ(inst.token, 351u | 0xACCu << 16);

  // resinfo: sampler field set to 1; gather component into the extension word.
  s.reg = 5;
  inst.InitResourceOp(135, s, false, 0, true, 2, 0, 0, 0);
  EXPECT_EQ(inst.token, 135u | 5u << 16 | 1u << 24 | 1u << 31);
  EXPECT_EQ(inst.extensionWord, 2u);

  // bufinfo: sampler cleared, "_uav" extension.
  inst.InitResourceOp(318, s, false, 0, false, 0, 0, 0, 0);
  EXPECT_EQ(inst.token, 318u | 5u << 16 | 1u << 31);
  EXPECT_EQ(inst.extensionWord, 0x10u);
  EXPECT_EQ(inst.presence, IlInstruction::kToken | IlInstruction::kExtension);
}

TEST(IlOperandDecode, DestinationWords) {
  // token with dimension: both words come back.
  const uint32_t stream[] = {Reg(5, 1) | kIlDimensionFollows, 7, 0xFFFF};
  IlDstOperand dst;
  const uint32_t* next = dst.Decode(stream, stream + 3);
  ASSERT_EQ(next, stream + 2);
  EXPECT_EQ(dst.presence, 0x21u);
  std::vector<uint32_t> out;
  dst.AppendToVector(out);
  EXPECT_EQ(out, (std::vector<uint32_t>{stream[0], 7}));

  // relative register word is read and kept in order.
  const uint32_t rel[] = {Reg(31, 0) | kIlModifierFollows | 1u << 23 | kIlImmediateFollows, 0x15,
                          0x20000, 4};
  IlDstOperand d2;
  ASSERT_EQ(d2.Decode(rel, rel + 4), rel + 4);
  EXPECT_EQ(d2.relativeWord, 0x20000u);
  EXPECT_EQ(d2.immediate, 4u);
  IntArray array;
  d2.AppendTo(array);
  ASSERT_EQ(array.Count(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<uint32_t>(array[i]), rel[i]);
  EXPECT_EQ(d2.presence, 0u);  // cleared
}

TEST(IlOperandDecode, SourceWords) {
  // mode 1 plus an immediate: token, relative word, immediate.
  const uint32_t a[] = {Reg(31, 0) | 1u << 23 | kIlImmediateFollows, 0x1, 9};
  IlSrcOperand src;
  ASSERT_EQ(src.Decode(a, a + 3), a + 3);
  EXPECT_EQ(src.presence, IlSrcOperand::kToken | IlSrcOperand::kRelative | IlSrcOperand::kImmediate);
  EXPECT_EQ(src.relativeWord, 1u);
  EXPECT_EQ(src.immediate, 9u);

  // AppendTo keeps only token, modifier and trailing word: the relative word is dropped.
  src.trailing = 9;
  src.presence |= IlSrcOperand::kTrailing;
  IntArray array;
  src.AppendTo(array);
  ASSERT_EQ(array.Count(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(array[0]), a[0]);
  EXPECT_EQ(array[1], 9);

  // Full dimension group: address operand with modifier, dimension token with
  // its own modifier, relative word and immediate.
  const uint32_t b[] = {Reg(31, 2) | kIlModifierFollows | 2u << 23 | kIlDimensionFollows,
                        0x3210,
                        Reg(4, 1) | kIlModifierFollows,
                        0,
                        Reg(0, 3) | kIlModifierFollows | 1u << 23 | kIlImmediateFollows,
                        0x1111,
                        0x2,
                        6};
  IlSrcOperand s2;
  ASSERT_EQ(s2.Decode(b, b + 8), b + 8);
  std::vector<uint32_t> out;
  s2.AppendToVector(out);
  EXPECT_EQ(out, std::vector<uint32_t>(b, b + 8));
}

TEST(IlOperandDecode, NeverReadsPastTheEnd) {
  const uint32_t full[] = {Reg(31, 2) | kIlModifierFollows | 2u << 23 | kIlImmediateFollows |
                               kIlDimensionFollows,
                           0, Reg(4, 1) | kIlModifierFollows, 0, 5,
                           Reg(0, 1) | 2u << 23 | kIlImmediateFollows, Reg(4, 2), 3};
  for (size_t n = 0; n < std::size(full); ++n) {
    // Copy so the sanitizer sees the exact end.
    std::vector<uint32_t> cut(full, full + n);
    IlSrcOperand src;
    EXPECT_EQ(src.Decode(cut.data(), cut.data() + n), nullptr) << n;
    IlDstOperand dst;
    const uint32_t* next = dst.Decode(cut.data(), cut.data() + n);
    if (next) {
      EXPECT_LE(next, cut.data() + n);
    }
  }
  IlSrcOperand src;
  EXPECT_EQ(src.Decode(full, full + std::size(full)), full + std::size(full));
}

TEST(IlComponentMove, WritesMovaOrNothing) {
  FakeOperand op;
  std::vector<uint32_t> out;
  emitComponentMove(out, 1, op);
  EXPECT_TRUE(out.empty());

  op.base = 2;
  op.offset = 3;
  emitComponentMove(out, 6, op);
  EXPECT_EQ(out, (std::vector<uint32_t>{72, 0x430000, 0x10, 0x440005, 0}));

  out.clear();
  emitComponentMove(out, -1, op);  // negative index: no component written
  EXPECT_EQ(out, (std::vector<uint32_t>{72, 0x430000, 0, 0x440005, 0}));

  for (int kind : {8, 37}) {
    out.clear();
    op.kind = kind;
    emitComponentMove(out, 0, op);
    EXPECT_TRUE(out.empty()) << kind;
  }
}

}  // namespace
}  // namespace orv::il
