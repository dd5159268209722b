// Opcode numberings that unify the VLIW generations: raw-to-normalised maps
// per decoder group, and the per-opcode source count and literal kind of the
// normalised ALU opcodes.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/vliw/vliw_formats.h"

namespace orv::vliw {

inline constexpr std::uint16_t kNoMap = 0xffff;

// Vexan-group raw CF instruction -> normalised CF opcode (255: no opcode).
inline constexpr int kVexanCfRawCount = 43;
// Starts as the identity and then moves what differs. Valid entries stay distinct, so a normalised
// number leads back to a single raw one. The array has 43 entries and no bounds check of its own:
// test the raw value against kVexanCfRawCount first.
inline constexpr auto kVexanCfMap = [] {
  std::array<std::uint8_t, kVexanCfRawCount> m{};
  for (int i = 0; i < kVexanCfRawCount; ++i) m[i] = static_cast<std::uint8_t>(i);
  m[1] = 30; m[2] = 31; m[3] = 32;
  m[12] = m[15] = m[16] = m[17] = m[25] = kCfInvalid;
  m[27] = 33; m[28] = 34; m[29] = 35; m[30] = 36; m[31] = 37; m[32] = 38;
  // Raw 33 to 42 land on 39 to 48, directly after the 33 to 38 given out in the line above.
  for (int i = 33; i <= 42; ++i) m[i] = static_cast<std::uint8_t>(i + 6);
  return m;
}();

// Export opcodes. Tovan group: raw 0..58; Vexan group: raw 0..94.
inline constexpr auto kTovanExpMap = [] {
  std::array<std::uint8_t, 59> m{};
  for (auto& v : m) v = kExpInvalid;
  // Raw values outside 32 to 40 and 58 keep the invalid marker, so they cannot be mistaken for a
  // real export.
  for (int i = 32; i <= 40; ++i) m[i] = static_cast<std::uint8_t>(i);
  m[58] = 58;
  return m;
}();
inline constexpr auto kVexanExpMap = [] {
  std::array<std::uint8_t, 95> m{};
  for (auto& v : m) v = kExpInvalid;
  for (int i = 64; i <= 79; ++i) m[i] = static_cast<std::uint8_t>(i);
  // Operations that both groups have return to the Tovan numbers, so later code sees one value for
  // each: raw 83 becomes 39, EXP. Raw 81 is left invalid.
  m[80] = 36; m[82] = 38; m[83] = 39; m[84] = 40; m[85] = 58;
  for (int i = 86; i <= 94; ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}();

// Vexan-group OP2 raw 0..226 -> normalised (kAluOpInvalid: invalid).
inline constexpr int kOp2Count = 227;
inline constexpr auto kVexanOp2Map = [] {
  std::array<std::uint16_t, kOp2Count> m{};
  // The identity fill has to come first, since the patches below overwrite it. The patches touch
  // separate raw ranges, so their order among themselves does not matter.
  for (int i = 0; i < kOp2Count; ++i) m[i] = static_cast<std::uint16_t>(i);
  auto inval = [&m](int lo, int hi) {
    for (int i = lo; i <= hi; ++i) m[i] = kAluOpInvalid;
  };
  // Both ends are inclusive and the target runs in step with the raw value: range(21, 23, 112)
  // sends raw 22 to 113, LSHR.
  auto range = [&m](int lo, int hi, int to) {
    for (int i = lo; i <= hi; ++i) m[i] = static_cast<std::uint16_t>(to + (i - lo));
  };
  inval(7, 7);
  range(21, 23, 112);
  // This concerns the raw number alone. Normalised 24, MOVA_INT, stays in use and is reached from
  // raw 204 below.
  inval(24, 24);
  inval(27, 29);
  m[80] = 107;
  range(81, 83, 127);
  inval(93, 128);
  range(129, 138, 97);
  inval(139, 140);
  range(141, 142, 110);
  range(143, 146, 115);
  m[154] = 121;
  range(155, 156, 108);
  inval(157, 159);
  inval(168, 169);
  // Raw 80 to 83 were given other meanings above, so the DOT4, DOT4_e, CUBE and MAX4 rows are
  // reached from raw 190 to 193.
  range(190, 193, 80);
  inval(194, 195);
  m[196] = 7;
  range(197, 201, 122);
  m[202] = 27; m[203] = 23; m[204] = 24; m[205] = 28; m[206] = 29;
  inval(222, 222);
  return m;
}();

// OP3 raw 0..31 -> normalised.
inline constexpr auto kTovanOp3Map = [] {
  std::array<std::uint16_t, 32> m{};
  for (int i = 0; i < 32; ++i) m[i] = i < 8 ? kAluOpInvalid : static_cast<std::uint16_t>(i);
  return m;
}();
inline constexpr auto kVexanOp3Map = [] {
  std::array<std::uint16_t, 32> m{};
  for (auto& v : m) v = kAluOpInvalid;
  for (int i = 4; i <= 7; ++i) m[i] = static_cast<std::uint16_t>(i);
  // Moves raw 8 to 17 up to 32 to 41, past the 5-bit raw range, because the Tovan map already uses
  // 8 to 31. Raw 0 to 3, 18 and 19 stay invalid.
  for (int i = 8; i <= 17; ++i) m[i] = static_cast<std::uint16_t>(i + 24);
  for (int i = 20; i <= 24; ++i) m[i] = static_cast<std::uint16_t>(i - 4);
  // The offset changes between raw 24 and 25: 24 becomes 20, MULADD_e, but 25 becomes 24, CNDE,
  // which skips the scaled forms at 21 to 23.
  for (int i = 25; i <= 27; ++i) m[i] = static_cast<std::uint16_t>(i - 1);
  for (int i = 28; i <= 30; ++i) m[i] = static_cast<std::uint16_t>(i);
  m[31] = 12;
  return m;
}();

// Vexan-group texture instruction raw 0..31 -> normalised (255: invalid).
inline constexpr auto kVexanTexMap = [] {
  std::array<std::uint8_t, 32> m{};
  for (int i = 0; i < 32; ++i) m[i] = static_cast<std::uint8_t>(i);
  // Raw 15 is the one value without a counterpart; check for 255 before using the result as a
  // table index.
  m[9] = 32; m[14] = 37; m[21] = 33; m[23] = 34; m[29] = 35; m[31] = 36; m[15] = 255;
  return m;
}();

// Memory operations (3-bit raw field).
inline constexpr std::array<std::uint8_t, 8> kUlvanMemOpMap = {0, 1, 2, kMemInvalid, 4, 5, 6, 7};
inline constexpr std::array<std::uint8_t, 8> kVexanMemOpMap = {
    0, kMemInvalid, 2, kMemInvalid, kMemGds, kMemTfWrite, kMemInvalid, kMemInvalid};

// How a literal read by an ALU instruction is shown.
enum class LiteralKind : std::uint8_t { Float, Hex, Signed };

struct Op2SourceInfo {
  std::uint8_t sources;
  LiteralKind kind;
  // Separates a known count of zero from no knowledge: NOP (26) has zero sources and is listed,
  // while an opcode that no set call covers has zero sources and is not.
  bool listed;  // false: the source count is unknown
};

inline constexpr auto kOp2Sources = [] {
  std::array<Op2SourceInfo, kOp2Count> t{};
  for (auto& e : t) e = {0, LiteralKind::Float, false};
  // Bounds are inclusive normalised opcodes. A later call overwrites an earlier one, so keep the
  // ranges apart when extending the lists.
  auto set = [&t](int lo, int hi, std::uint8_t n, LiteralKind k) {
    for (int i = lo; i <= hi; ++i) t[i] = {n, k, true};
  };
  const auto F = LiteralKind::Float, H = LiteralKind::Hex, S = LiteralKind::Signed;
  // Two sources, float.
  set(0, 6, 2, F); set(8, 15, 2, F); set(23, 23, 2, F); set(27, 27, 2, F); set(32, 35, 2, F);
  set(37, 37, 2, F); set(40, 47, 2, F); set(80, 82, 2, F); set(122, 122, 2, F);
  set(124, 126, 2, F); set(149, 153, 2, F); set(175, 175, 2, F); set(184, 189, 2, F);
  set(207, 210, 2, F); set(212, 215, 2, F);
  // One source, float.
  set(7, 7, 1, F); set(16, 22, 1, F); set(24, 25, 1, F); set(28, 29, 1, F); set(36, 36, 1, F);
  set(39, 39, 1, F); set(83, 83, 1, F); set(96, 111, 1, F); set(121, 121, 1, F);
  set(123, 123, 1, F); set(161, 163, 1, F); set(174, 174, 1, F); set(176, 177, 1, F);
  set(211, 211, 1, F); set(224, 226, 1, F);
  // Hexadecimal.
  set(48, 50, 2, H); set(51, 51, 1, H); set(127, 127, 1, H); set(170, 173, 1, H);
  // Signed.
  set(52, 79, 2, S); set(91, 92, 2, S); set(112, 118, 2, S); set(128, 129, 2, S);
  set(160, 160, 2, S); set(178, 178, 2, S); set(181, 181, 2, S);
  set(119, 120, 1, S); set(147, 148, 1, S); set(164, 167, 1, S); set(179, 179, 1, S);
  set(182, 183, 1, S);
  // Explicitly no sources.
  set(26, 26, 0, F); set(38, 38, 0, F); set(84, 84, 0, F); set(87, 89, 0, F);
  return t;
}();

// Affects just how a literal is written, not how it is decoded. An opcode outside the two lists,
// including an invalid one, falls back to float.
inline constexpr LiteralKind Op3LiteralKind(unsigned op) {
  if ((op >= 4 && op <= 6) || (op >= 36 && op <= 39)) return LiteralKind::Hex;
  if ((op >= 28 && op <= 30) || op == 32 || op == 40) return LiteralKind::Signed;
  return LiteralKind::Float;
}

// Opcodes that only the transcendental unit executes, per target.
inline constexpr bool IsTransOnly(const AluStruct& a, DisasmTarget t) {
  const unsigned op = a.opcode;
  if (!a.isOp2) return t != DisasmTarget::Wyran && op >= 12 && op <= 15;
  // Gives the common answer, which the target checks below then correct, so they must follow it.
  // ASHR (112) on Vexan is first true through the 96 to 121 range and is then cleared by the shift
  // rule.
  bool in = (op >= 96 && op <= 121) || (op >= 149 && op <= 153);
  if (IsVexanGroup(t)) {
    if (op == 147 || op == 148) in = true;
    if (op == 107) in = false;
  }
  if ((IsUlvanTarget(t) || IsVexanGroup(t)) && op >= 112 && op <= 114) in = false;
  if (t == DisasmTarget::Wyran && (op == 108 || op == 109 || op == 121)) in = false;
  return in;
}

// Opcodes that may not run in the transcendental unit.
inline constexpr bool IsNeverTrans(const AluStruct& a) {
  const unsigned op = a.opcode;
  if (!a.isOp2) return (op >= 4 && op <= 7) || (op >= 35 && op <= 40);
  return op == 24 || (op >= 80 && op <= 83) || op == 160 || (op >= 162 && op <= 167) ||
         (op >= 170 && op <= 183) || (op >= 207 && op <= 209) || (op >= 211 && op <= 217) ||
         op == 220 || op == 221 || op == 223;
}

}  // namespace orv::vliw
