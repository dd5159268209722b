// A test-only interpreter of structured scalar/vector programs: one wavefront
// of 64 lanes runs the main function's blocks with an active lane mask.
//
// Contract:
// - Lanes wait at blocks. The wave always runs the earliest block of the
//   block list that has waiting lanes, with exactly those lanes active; so in
//   a structured layout every region (if, loop, if with a break or continue)
//   runs under the mask of the lanes inside it, lanes that leave a loop wait
//   at its exit until the loop is done, and branches rejoin at their join.
// - Region headers end with their test: if_th_bit0/1 split the lanes by a
//   lane mask; the uniform if_wv_* tests send the whole wave (a vector source
//   passes when any active lane passes, as the lowered branch does). True
//   goes to the first successor, false to the second.
// - Vector values are per lane; an inactive lane keeps its old value.
//   Scalar values (lane masks, SCC, scalar registers) are computed once per
//   wave. A leading phi takes, per lane, the source of the predecessor that
//   lane came from (sources past the predecessors are not read); a phi whose
//   sources are all one value is a copy of it, run in block order wherever
//   it stands. A scalar phi whose lanes came from different predecessors is
//   an error, as is reading a value that no active lane (or no run) has written.
// - Float arithmetic is the host's IEEE arithmetic under the instruction's
//   rounding mode and denormal mode (bit 0 keeps denormal inputs, bit 1
//   denormal results), with the source and result modifiers; never the
//   constant evaluator.
// - Exports (exp) record per lane the last four source values written to
//   each (kind, number) target. Inputs (init_opnd, sys_input) take the values
//   the test gives for their destination record.
// - Messages (s_sendmsg) are recorded in order with their kind, stream, M0
//   value and lanes (the active ones, narrowed by an emit's mask source).
// - v_cndmask_b32 selects per lane by its mask source; merge joins the
//   dwords of its sources in order; undefined writes 0.
// - Values wider than two dwords keep every dword: scalars (a constant load
//   of four, a merge of spill reloads) and vectors (a vertex's four input
//   channels, given by `SetInputDwords`; wide merges; samples of four
//   channels). Reads of a part of two dwords or less at any offset see
//   them, and on register files they fill their registers. Phis of the
//   structured runner carry two dwords.
// - buffer_load_dword and s_load_dword read a fixed read-only memory: a
//   buffer load's word is a scramble of its descriptor's first dword and
//   its byte address (as buffer memory below), other loads' a scramble of
//   their source words and immediate offset.
// - LDS is one array of words by byte address (source 0 + offset 0).
//   Buffer memory is one array of words per buffer (a descriptor's first
//   dword) by byte address: index x 16 when `idxen`, plus the vector offset
//   when `offen` (with both, the address source holds index then offset),
//   plus the immediate offset, plus the scalar offset source, summed in 32
//   bits as the machine does; dword k of a
//   format access at address + 4k. buffer_load_dword and buffer_store_dword
//   use this memory after `UseBufferMemoryForDwords`.
//   Unwritten words read 0; lanes access memory in lane order; atomics
//   return the old word. Compare-and-swap's data is a pair: the word
//   stored when the old word equals the second dword. Image stores and
//   atomics reach an image memory of four channel words per (resource's
//   first dword, address dwords), raw words whatever the format; atomics
//   act on channel x. An image load that follows a UAV memory state reads
//   that memory (unwritten words read 0); data, results and addresses of at
//   most two dwords. Memory states (operand kinds 18-25) carry no value;
//   mem_merge, which only joins them, does nothing.
// - After `UseReadOnlyMemory`, typed loads with index addressing read the
//   scalar buffer loads' constant memory (ConstantBufferWord of descriptor and dword); data-share
//   reads a fixed function of the GDS flag and byte address.
// - Image samples and loads read a test texture: texel channel c at the
//   address dwords is TexelWord of the instruction's opcode, the first dword
//   of its resource (and sampler) descriptor, the address and c (nearest
//   sampling of a texture that holds a scramble of its coordinates). The
//   result holds the enabled channels in order, read from an address of
//   at most two dwords.
// - A run is bounded by a count of block executions; an unknown opcode, an
//   unsupported shape (calls, jump tables) or the bound ends it with an error.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_region.h"

namespace orv::sc::testing {

inline constexpr int kWaveLanes = 64;

using LaneWords = std::array<uint64_t, kWaveLanes>;

// How an opcode computes.
enum class SCInterpShape : uint8_t {
  Bits32,   // integer or bit arithmetic on 32-bit words
  Bits64,   // the same on 64-bit words
  F32,      // float arithmetic under the modes and modifiers
  CvtF32,   // integer source to float result under the rounding mode
  CmpI32,   // compare under the condition
  CmpU32,
  CmpF32,
  Select,   // per lane: source 2 where the mask (source 0) is set, else source 1
  FirstLane,  // the source's value in the first active lane
  CmpSelI32,  // s_cmpsel: source 2 when source 0 cond source 1 holds, else source 3
  CmpSelU32,
  CmpI64,   // 64-bit compares
  CmpU64,
  Borrow,   // source 0 - source 1 - the lane's bit of the borrow mask (source 2)
  CarryIn,  // 32-bit arithmetic with the lane's bit of the mask in source 2
  CvtF32U,  // unsigned integer source to float result under the rounding mode
  F32Int,   // float source bits (modifiers applied) to an integer result
};

using SCInterpBitsFn = uint64_t (*)(const uint64_t* s);
using SCInterpF32Fn = float (*)(const float* s);

struct SCInterpOp {
  SCOpcode opcode;
  SCInterpShape shape;
  SCInterpBitsFn bits;
  SCInterpF32Fn f32;
};

namespace interp_detail {

constexpr uint64_t W(uint64_t v) { return v & 0xFFFFFFFFu; }
constexpr int32_t I(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
constexpr uint64_t FromI(int64_t v) { return W(static_cast<uint64_t>(v)); }
constexpr uint64_t BfeU(uint64_t v, uint64_t o, uint64_t w) {
  return (W(v) >> (o & 31)) & ((uint64_t{1} << (w & 31)) - 1);
}
constexpr uint64_t BfeI(uint64_t v, uint64_t o, uint64_t w) {
  const uint32_t width = static_cast<uint32_t>(w & 31);
  if (width == 0) return 0;
  const int32_t shifted = I(v) >> (o & 31);
  const uint32_t up = 32 - width;
  return FromI(static_cast<int32_t>(static_cast<uint32_t>(shifted) << up) >> up);
}
// A float's bits as an integer, rounded by `round`, saturated to [lo, hi];
// NaN gives 0.
template <class Round>
inline uint64_t FloatToInt(uint64_t bits, Round round, double lo, double hi) {
  const float f = std::bit_cast<float>(static_cast<uint32_t>(bits));
  if (std::isnan(f)) return 0;
  const double r = std::clamp(static_cast<double>(round(f)), lo, hi);
  return W(static_cast<uint64_t>(static_cast<int64_t>(r)));
}
constexpr uint64_t Sext24(uint64_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(W(v) << 8) >> 8)); }
// A float's bits as a half, rounded toward zero (too large: the largest half).
constexpr uint32_t HalfTowardZero(uint64_t bits) {
  const uint32_t f = static_cast<uint32_t>(bits);
  const uint32_t sign = f >> 16 & 0x8000u;
  const int32_t exp = static_cast<int32_t>(f >> 23 & 0xff);
  const uint32_t mant = f & 0x7fffffu;
  if (exp == 255) return sign | 0x7c00u | (mant ? 0x200u | mant >> 13 : 0);
  const int32_t e = exp - 127 + 15;
  if (e >= 31) return sign | 0x7bffu;
  if (e <= 0) return e < -10 ? sign : sign | (mant | 0x800000u) >> (14 - e);
  return sign | static_cast<uint32_t>(e) << 10 | mant >> 13;
}

}  // namespace interp_detail

// The opcodes the interpreter knows; later checks extend the table.
inline constexpr SCInterpOp kSCInterpOps[] = {
    {SCOpcode::s_mov_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0]; }, nullptr},
    {SCOpcode::s_mov_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return s[0]; }, nullptr},
    {SCOpcode::s_add_i32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] + s[1]; }, nullptr},
    {SCOpcode::s_sub_i32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] - s[1]; }, nullptr},
    {SCOpcode::s_mul_i32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] * s[1]; }, nullptr},
    {SCOpcode::s_and_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] & s[1]; }, nullptr},
    {SCOpcode::s_or_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] | s[1]; }, nullptr},
    {SCOpcode::s_xor_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] ^ s[1]; }, nullptr},
    {SCOpcode::s_lshl_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] << (s[1] & 31); }, nullptr},
    {SCOpcode::s_lshr_b32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return interp_detail::W(s[0]) >> (s[1] & 31); }, nullptr},
    {SCOpcode::s_and_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return s[0] & s[1]; }, nullptr},
    {SCOpcode::s_or_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return s[0] | s[1]; }, nullptr},
    {SCOpcode::s_xor_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return s[0] ^ s[1]; }, nullptr},
    {SCOpcode::s_andn2_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return s[0] & ~s[1]; }, nullptr},
    {SCOpcode::s_cmp_i32, SCInterpShape::CmpI32, nullptr, nullptr},
    {SCOpcode::s_cmp_u32, SCInterpShape::CmpU32, nullptr, nullptr},
    {SCOpcode::v_mov_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0]; }, nullptr},
    {SCOpcode::v_add_i32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] + s[1]; }, nullptr},
    {SCOpcode::v_sub_i32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] - s[1]; }, nullptr},
    {SCOpcode::v_mul_lo_u32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] * s[1]; }, nullptr},
    {SCOpcode::v_and_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] & s[1]; }, nullptr},
    {SCOpcode::v_or_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] | s[1]; }, nullptr},
    {SCOpcode::v_xor_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] ^ s[1]; }, nullptr},
    {SCOpcode::v_lshlrev_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[1] << (s[0] & 31); },
     nullptr},
    {SCOpcode::v_max_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) {
       return interp_detail::FromI(std::max(interp_detail::I(s[0]), interp_detail::I(s[1])));
     },
     nullptr},
    {SCOpcode::v_min_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) {
       return interp_detail::FromI(std::min(interp_detail::I(s[0]), interp_detail::I(s[1])));
     },
     nullptr},
    {SCOpcode::v_add_f32, SCInterpShape::F32, nullptr, [](const float* s) { return s[0] + s[1]; }},
    {SCOpcode::v_sub_f32, SCInterpShape::F32, nullptr, [](const float* s) { return s[0] - s[1]; }},
    {SCOpcode::v_subrev_f32, SCInterpShape::F32, nullptr, [](const float* s) { return s[1] - s[0]; }},
    {SCOpcode::v_mul_f32, SCInterpShape::F32, nullptr, [](const float* s) { return s[0] * s[1]; }},
    {SCOpcode::v_mad_f32, SCInterpShape::F32, nullptr,
     [](const float* s) {
       // Two roundings: the product is stored before the add.
       volatile float product = s[0] * s[1];
       return product + s[2];
     }},
    {SCOpcode::v_fma_f32, SCInterpShape::F32, nullptr, [](const float* s) { return std::fma(s[0], s[1], s[2]); }},
    // Three-source integer minimum, maximum and median.
    {SCOpcode::v_min3_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) {
       return interp_detail::FromI(std::min({interp_detail::I(s[0]), interp_detail::I(s[1]), interp_detail::I(s[2])}));
     },
     nullptr},
    {SCOpcode::v_max3_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) {
       return interp_detail::FromI(std::max({interp_detail::I(s[0]), interp_detail::I(s[1]), interp_detail::I(s[2])}));
     },
     nullptr},
    {SCOpcode::v_med3_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) {
       const int32_t a = interp_detail::I(s[0]), b = interp_detail::I(s[1]), c = interp_detail::I(s[2]);
       return interp_detail::FromI(std::max(std::min(a, b), std::min(std::max(a, b), c)));
     },
     nullptr},
    {SCOpcode::v_min3_u32, SCInterpShape::Bits32,
     [](const uint64_t* s) {
       return uint64_t{std::min({interp_detail::W(s[0]), interp_detail::W(s[1]), interp_detail::W(s[2])})};
     },
     nullptr},
    {SCOpcode::v_max3_u32, SCInterpShape::Bits32,
     [](const uint64_t* s) {
       return uint64_t{std::max({interp_detail::W(s[0]), interp_detail::W(s[1]), interp_detail::W(s[2])})};
     },
     nullptr},
    {SCOpcode::v_med3_u32, SCInterpShape::Bits32,
     [](const uint64_t* s) {
       const uint32_t a = interp_detail::W(s[0]), b = interp_detail::W(s[1]), c = interp_detail::W(s[2]);
       return uint64_t{std::max(std::min(a, b), std::min(std::max(a, b), c))};
     },
     nullptr},
    {SCOpcode::v_min_f32, SCInterpShape::F32, nullptr, [](const float* s) { return std::fmin(s[0], s[1]); }},
    {SCOpcode::v_max_f32, SCInterpShape::F32, nullptr, [](const float* s) { return std::fmax(s[0], s[1]); }},
    {SCOpcode::v_cvt_f32_i32, SCInterpShape::CvtF32, nullptr, nullptr},
    {SCOpcode::v_cmp_i32, SCInterpShape::CmpI32, nullptr, nullptr},
    {SCOpcode::v_cmp_u32, SCInterpShape::CmpU32, nullptr, nullptr},
    {SCOpcode::v_cmp_f32, SCInterpShape::CmpF32, nullptr, nullptr},
    {SCOpcode::v_mul_u32_u24, SCInterpShape::Bits32,
     [](const uint64_t* s) { return (s[0] & 0xFFFFFFu) * (s[1] & 0xFFFFFFu); }, nullptr},
    {SCOpcode::v_lshl_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] << (s[1] & 31); }, nullptr},
    {SCOpcode::v_lshr_b32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return interp_detail::W(s[0]) >> (s[1] & 31); }, nullptr},
    {SCOpcode::v_bfe_u32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return (interp_detail::W(s[0]) >> (s[1] & 31)) & ((uint64_t{1} << (s[2] & 31)) - 1); },
     nullptr},
    {SCOpcode::v_cndmask_b32, SCInterpShape::Select, nullptr, nullptr},
    {SCOpcode::v_lshrrev_b32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return interp_detail::W(s[1]) >> (s[0] & 31); }, nullptr},
    {SCOpcode::v_subrev_i32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[1] - s[0]; }, nullptr},
    {SCOpcode::v_mad_u32_u24, SCInterpShape::Bits32,
     [](const uint64_t* s) { return (s[0] & 0xFFFFFFu) * (s[1] & 0xFFFFFFu) + s[2]; }, nullptr},
    // The scalar-unit rows' opcodes.
    {SCOpcode::s_not_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return ~s[0]; }, nullptr},
    {SCOpcode::v_not_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return ~s[0]; }, nullptr},
    {SCOpcode::s_min_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return interp_detail::FromI(std::min(interp_detail::I(s[0]), interp_detail::I(s[1]))); },
     nullptr},
    {SCOpcode::s_max_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return interp_detail::FromI(std::max(interp_detail::I(s[0]), interp_detail::I(s[1]))); },
     nullptr},
    {SCOpcode::s_min_u32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return std::min(interp_detail::W(s[0]), interp_detail::W(s[1])); }, nullptr},
    {SCOpcode::s_max_u32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return std::max(interp_detail::W(s[0]), interp_detail::W(s[1])); }, nullptr},
    {SCOpcode::v_min_u32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return std::min(interp_detail::W(s[0]), interp_detail::W(s[1])); }, nullptr},
    {SCOpcode::v_max_u32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return std::max(interp_detail::W(s[0]), interp_detail::W(s[1])); }, nullptr},
    {SCOpcode::s_ashr_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return interp_detail::FromI(interp_detail::I(s[0]) >> (s[1] & 31)); }, nullptr},
    {SCOpcode::v_ashr_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return interp_detail::FromI(interp_detail::I(s[0]) >> (s[1] & 31)); }, nullptr},
    {SCOpcode::s_bfm_b32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return ((uint64_t{1} << (s[0] & 31)) - 1) << (s[1] & 31); }, nullptr},
    {SCOpcode::v_bfm_b32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return ((uint64_t{1} << (s[0] & 31)) - 1) << (s[1] & 31); }, nullptr},
    {SCOpcode::v_mul_lo_i32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] * s[1]; }, nullptr},
    {SCOpcode::v_bfe_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return interp_detail::BfeI(s[0], s[1], s[2]); }, nullptr},
    // The scalar extract takes offset (bits 0-4) and width (bits 16-20) in one word.
    {SCOpcode::s_bfe_u32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return interp_detail::BfeU(s[0], s[1], s[1] >> 16); }, nullptr},
    {SCOpcode::s_bfe_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return interp_detail::BfeI(s[0], s[1], s[1] >> 16); }, nullptr},
    // 24-bit signed multiplies and the borrow subtract.
    {SCOpcode::v_mul_i32_i24, SCInterpShape::Bits32,
     [](const uint64_t* s) {
       return interp_detail::FromI(int64_t{interp_detail::I(s[0] << 8) >> 8} * (interp_detail::I(s[1] << 8) >> 8));
     },
     nullptr},
    {SCOpcode::v_subb_u32, SCInterpShape::Borrow, nullptr, nullptr},
    {SCOpcode::v_lshl_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return s[0] << (s[1] & 63); }, nullptr},
    {SCOpcode::v_lshr_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return s[0] >> (s[1] & 63); }, nullptr},
    {SCOpcode::v_ashr_i64, SCInterpShape::Bits64,
     [](const uint64_t* s) { return static_cast<uint64_t>(static_cast<int64_t>(s[0]) >> (s[1] & 63)); }, nullptr},
    {SCOpcode::s_lshl_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return s[0] << (s[1] & 63); }, nullptr},
    {SCOpcode::s_lshr_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return s[0] >> (s[1] & 63); }, nullptr},
    {SCOpcode::s_ashr_i64, SCInterpShape::Bits64,
     [](const uint64_t* s) { return static_cast<uint64_t>(static_cast<int64_t>(s[0]) >> (s[1] & 63)); }, nullptr},
    {SCOpcode::v_mov_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return s[0]; }, nullptr},
    {SCOpcode::v_mad_i32_i24, SCInterpShape::Bits32,
     [](const uint64_t* s) { return interp_detail::Sext24(s[0]) * interp_detail::Sext24(s[1]) + s[2]; }, nullptr},
    {SCOpcode::v_cvt_pkrtz_f16_f32, SCInterpShape::Bits32,
     [](const uint64_t* s) {
       return uint64_t{interp_detail::HalfTowardZero(s[0])} | uint64_t{interp_detail::HalfTowardZero(s[1])} << 16;
     },
     nullptr},
    {SCOpcode::v_readfirstlane_b32, SCInterpShape::FirstLane, nullptr, nullptr},
    {SCOpcode::s_cmpsel_i32, SCInterpShape::CmpSelI32, nullptr, nullptr},
    {SCOpcode::s_cmpsel_u32, SCInterpShape::CmpSelU32, nullptr, nullptr},
    {SCOpcode::s_not_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return ~s[0]; }, nullptr},
    {SCOpcode::s_nor_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return ~(s[0] | s[1]); }, nullptr},
    {SCOpcode::s_nand_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return ~(s[0] & s[1]); }, nullptr},
    {SCOpcode::s_xnor_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return ~(s[0] ^ s[1]); }, nullptr},
    {SCOpcode::s_orn2_b64, SCInterpShape::Bits64, [](const uint64_t* s) { return s[0] | ~s[1]; }, nullptr},
    // The 32-bit negated forms the peephole rows make on the scalar unit.
    {SCOpcode::s_andn2_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] & ~s[1]; }, nullptr},
    {SCOpcode::s_orn2_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return s[0] | ~s[1]; }, nullptr},
    {SCOpcode::s_nand_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return ~(s[0] & s[1]); }, nullptr},
    {SCOpcode::s_nor_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return ~(s[0] | s[1]); }, nullptr},
    {SCOpcode::s_xnor_b32, SCInterpShape::Bits32, [](const uint64_t* s) { return ~(s[0] ^ s[1]); }, nullptr},
    {SCOpcode::v_cmp_i64, SCInterpShape::CmpI64, nullptr, nullptr},
    {SCOpcode::v_cmp_u64, SCInterpShape::CmpU64, nullptr, nullptr},
    // Legacy multiplies: zero times anything, infinities and NaNs included, is zero.
    {SCOpcode::v_mul_legacy_f32, SCInterpShape::F32, nullptr,
     [](const float* s) { return s[0] == 0.0f || s[1] == 0.0f ? 0.0f : s[0] * s[1]; }},
    {SCOpcode::v_mad_legacy_f32, SCInterpShape::F32, nullptr,
     [](const float* s) {
       volatile float product = s[0] == 0.0f || s[1] == 0.0f ? 0.0f : s[0] * s[1];
       return product + s[2];
     }},
    {SCOpcode::v_addc_u32, SCInterpShape::CarryIn, [](const uint64_t* s) { return s[0] + s[1] + s[2]; }, nullptr},
    {SCOpcode::v_cvt_f32_u32, SCInterpShape::CvtF32U, nullptr, nullptr},
    // One-source float functions, as the host computes them.
    {SCOpcode::v_fract_f32, SCInterpShape::F32, nullptr, [](const float* s) { return s[0] - std::floor(s[0]); }},
    {SCOpcode::v_rcp_f32, SCInterpShape::F32, nullptr, [](const float* s) { return 1.0f / s[0]; }},
    {SCOpcode::v_rcp_clamp_f32, SCInterpShape::F32, nullptr,
     [](const float* s) {
       const float r = 1.0f / s[0];
       return std::isinf(r) ? std::copysign(std::numeric_limits<float>::max(), r) : r;
     }},
    {SCOpcode::v_rsq_f32, SCInterpShape::F32, nullptr, [](const float* s) { return 1.0f / std::sqrt(s[0]); }},
    {SCOpcode::v_rsq_legacy_f32, SCInterpShape::F32, nullptr,
     [](const float* s) {
       const float r = 1.0f / std::sqrt(s[0]);
       return std::isinf(r) ? std::copysign(std::numeric_limits<float>::max(), r) : r;
     }},
    {SCOpcode::v_floor_f32, SCInterpShape::F32, nullptr, [](const float* s) { return std::floor(s[0]); }},
    {SCOpcode::v_rcp_legacy_f32, SCInterpShape::F32, nullptr,
     [](const float* s) { return s[0] == 0.0f ? 0.0f : 1.0f / s[0]; }},
    {SCOpcode::v_sqrt_f32, SCInterpShape::F32, nullptr, [](const float* s) { return std::sqrt(s[0]); }},
    {SCOpcode::v_log_f32, SCInterpShape::F32, nullptr, [](const float* s) { return std::log2(s[0]); }},
    // Float to integer, saturating.
    {SCOpcode::v_cvt_i32_f32, SCInterpShape::F32Int,
     [](const uint64_t* s) {
       return interp_detail::FloatToInt(s[0], [](float f) { return std::trunc(f); }, -2147483648.0, 2147483647.0);
     },
     nullptr},
    {SCOpcode::v_cvt_u32_f32, SCInterpShape::F32Int,
     [](const uint64_t* s) {
       return interp_detail::FloatToInt(s[0], [](float f) { return std::trunc(f); }, 0.0, 4294967295.0);
     },
     nullptr},
    {SCOpcode::v_cvt_flr_i32_f32, SCInterpShape::F32Int,
     [](const uint64_t* s) {
       return interp_detail::FloatToInt(s[0], [](float f) { return std::floor(f); }, -2147483648.0, 2147483647.0);
     },
     nullptr},
    {SCOpcode::v_ashrrev_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) { return interp_detail::FromI(interp_detail::I(s[1]) >> (s[0] & 31)); }, nullptr},
    // The first bit that differs from the sign, from the top; none: all ones.
    {SCOpcode::v_ffbh_i32, SCInterpShape::Bits32,
     [](const uint64_t* s) -> uint64_t {
       const uint32_t v = static_cast<uint32_t>(s[0]);
       const uint32_t x = v >> 31 ? ~v : v;
       return x ? static_cast<uint64_t>(std::countl_zero(x)) : 0xFFFFFFFFull;
     },
     nullptr},
};

inline const SCInterpOp* FindSCInterpOp(SCOpcode opcode) {
  for (const SCInterpOp& op : kSCInterpOps) {
    if (op.opcode == opcode) return &op;
  }
  return nullptr;
}

// The compare conditions of the Overview: the N forms are the negations,
// true when unordered; LG is ordered and unequal.
template <class T>
bool SCInterpCompare(int32_t condition, T a, T b) {
  const auto c = static_cast<SCCondition>(condition);
  switch (c) {
    case SCCondition::Eq: return a == b;
    case SCCondition::Neq: return !(a == b);
    case SCCondition::Gt: return a > b;
    case SCCondition::Ge: return a >= b;
    case SCCondition::Lt: return a < b;
    case SCCondition::Le: return a <= b;
    case SCCondition::Lg: return a < b || a > b;
    case SCCondition::Ngt: return !(a > b);
    case SCCondition::Nge: return !(a >= b);
    case SCCondition::Nlt: return !(a < b);
    case SCCondition::Nle: return !(a <= b);
    case SCCondition::Nlg: return !(a < b || a > b);
    default: return false;
  }
}

struct SCExportKey {
  SCOperandKind kind;
  int32_t number;
  bool operator<(const SCExportKey& o) const { return kind != o.kind ? kind < o.kind : number < o.number; }
  bool operator==(const SCExportKey& o) const { return kind == o.kind && number == o.number; }
};

struct SCExportLanes {
  uint64_t written = 0;
  std::array<std::array<uint32_t, 4>, kWaveLanes> values{};
  bool operator==(const SCExportLanes& o) const {
    if (written != o.written) return false;
    for (int l = 0; l < kWaveLanes; ++l) {
      if ((written >> l & 1) && values[l] != o.values[l]) return false;
    }
    return true;
  }
};

// A message the wave sent (s_sendmsg): its kind, stream, the M0 value it
// carried and the lanes it was sent for (an emit's mask source narrows them).
struct SCMessage {
  int32_t kind;
  int32_t stream;
  uint32_t m0;
  uint64_t lanes;
  bool operator==(const SCMessage& o) const {
    return kind == o.kind && stream == o.stream && m0 == o.m0 && lanes == o.lanes;
  }
};

// Read-modify-write operations of the data-share and buffer atomics.
enum class SCMemOp : uint8_t { Write, Add, Sub, RSub, MinI, MaxI, MinU, MaxU, And, Or, Xor, Inc, Dec, CmpSwap };

// `pair` is the whole data of compare-and-swap (stored word, compare word).
inline uint32_t ApplySCMemOp(SCMemOp op, uint32_t old, uint32_t v, uint64_t pair = 0) {
  switch (op) {
    case SCMemOp::CmpSwap: return old == static_cast<uint32_t>(pair >> 32) ? static_cast<uint32_t>(pair) : old;
    case SCMemOp::Write: return v;
    case SCMemOp::Add: return old + v;
    case SCMemOp::Sub: return old - v;
    case SCMemOp::RSub: return v - old;
    case SCMemOp::MinI: return static_cast<int32_t>(old) < static_cast<int32_t>(v) ? old : v;
    case SCMemOp::MaxI: return static_cast<int32_t>(old) > static_cast<int32_t>(v) ? old : v;
    case SCMemOp::MinU: return old < v ? old : v;
    case SCMemOp::MaxU: return old > v ? old : v;
    case SCMemOp::And: return old & v;
    case SCMemOp::Or: return old | v;
    case SCMemOp::Xor: return old ^ v;
    case SCMemOp::Inc: return old >= v ? 0u : old + 1;
    case SCMemOp::Dec: return (old == 0 || old > v) ? v : old - 1;
  }
  return v;
}

// Memory instructions: the operation, whether the old word is returned,
// and for buffers the dwords moved.
struct SCMemRow {
  SCOpcode opcode;
  SCMemOp op;
  bool returns;
  bool load;
  uint8_t dwords;
};
inline constexpr SCMemRow kSCDataShareRows[] = {
    {SCOpcode::ds_read_b32, SCMemOp::Write, true, true, 1},     {SCOpcode::ds_write_b32, SCMemOp::Write, false, false, 1},
    {SCOpcode::ds_add_u32, SCMemOp::Add, false, false, 1},      {SCOpcode::ds_add_rtn_u32, SCMemOp::Add, true, false, 1},
    {SCOpcode::ds_sub_u32, SCMemOp::Sub, false, false, 1},      {SCOpcode::ds_sub_rtn_u32, SCMemOp::Sub, true, false, 1},
    {SCOpcode::ds_rsub_u32, SCMemOp::RSub, false, false, 1},    {SCOpcode::ds_rsub_rtn_u32, SCMemOp::RSub, true, false, 1},
    {SCOpcode::ds_min_i32, SCMemOp::MinI, false, false, 1},     {SCOpcode::ds_min_rtn_i32, SCMemOp::MinI, true, false, 1},
    {SCOpcode::ds_max_i32, SCMemOp::MaxI, false, false, 1},     {SCOpcode::ds_max_rtn_i32, SCMemOp::MaxI, true, false, 1},
    {SCOpcode::ds_min_u32, SCMemOp::MinU, false, false, 1},     {SCOpcode::ds_min_rtn_u32, SCMemOp::MinU, true, false, 1},
    {SCOpcode::ds_max_u32, SCMemOp::MaxU, false, false, 1},     {SCOpcode::ds_max_rtn_u32, SCMemOp::MaxU, true, false, 1},
    {SCOpcode::ds_and_b32, SCMemOp::And, false, false, 1},      {SCOpcode::ds_and_rtn_b32, SCMemOp::And, true, false, 1},
    {SCOpcode::ds_or_b32, SCMemOp::Or, false, false, 1},        {SCOpcode::ds_or_rtn_b32, SCMemOp::Or, true, false, 1},
    {SCOpcode::ds_xor_b32, SCMemOp::Xor, false, false, 1},      {SCOpcode::ds_xor_rtn_b32, SCMemOp::Xor, true, false, 1},
    {SCOpcode::ds_inc_u32, SCMemOp::Inc, false, false, 1},      {SCOpcode::ds_inc_rtn_u32, SCMemOp::Inc, true, false, 1},
    {SCOpcode::ds_dec_u32, SCMemOp::Dec, false, false, 1},      {SCOpcode::ds_dec_rtn_u32, SCMemOp::Dec, true, false, 1},
    {SCOpcode::ds_wrxchg_rtn_b32, SCMemOp::Write, true, false, 1},
};
inline constexpr SCMemRow kSCBufferRows[] = {
    {SCOpcode::buffer_load_format_x, SCMemOp::Write, true, true, 1},
    {SCOpcode::buffer_load_format_xy, SCMemOp::Write, true, true, 2},
    {SCOpcode::buffer_load_format_xyz, SCMemOp::Write, true, true, 3},
    {SCOpcode::buffer_load_format_xyzw, SCMemOp::Write, true, true, 4},
    {SCOpcode::tbuffer_load_format_x, SCMemOp::Write, true, true, 1},
    {SCOpcode::tbuffer_load_format_xy, SCMemOp::Write, true, true, 2},
    {SCOpcode::tbuffer_load_format_xyz, SCMemOp::Write, true, true, 3},
    {SCOpcode::tbuffer_load_format_xyzw, SCMemOp::Write, true, true, 4},
    {SCOpcode::buffer_store_format_x, SCMemOp::Write, false, false, 1},
    {SCOpcode::buffer_store_format_xy, SCMemOp::Write, false, false, 2},
    {SCOpcode::buffer_store_format_xyz, SCMemOp::Write, false, false, 3},
    {SCOpcode::buffer_store_format_xyzw, SCMemOp::Write, false, false, 4},
    {SCOpcode::tbuffer_store_format_x, SCMemOp::Write, false, false, 1},
    {SCOpcode::tbuffer_store_format_xy, SCMemOp::Write, false, false, 2},
    {SCOpcode::tbuffer_store_format_xyz, SCMemOp::Write, false, false, 3},
    {SCOpcode::tbuffer_store_format_xyzw, SCMemOp::Write, false, false, 4},
    {SCOpcode::buffer_atomic_add, SCMemOp::Add, false, false, 1},
    {SCOpcode::buffer_atomic_sub, SCMemOp::Sub, false, false, 1},
    {SCOpcode::buffer_atomic_rsub, SCMemOp::RSub, false, false, 1},
    {SCOpcode::buffer_atomic_smin, SCMemOp::MinI, false, false, 1},
    {SCOpcode::buffer_atomic_smax, SCMemOp::MaxI, false, false, 1},
    {SCOpcode::buffer_atomic_umin, SCMemOp::MinU, false, false, 1},
    {SCOpcode::buffer_atomic_umax, SCMemOp::MaxU, false, false, 1},
    {SCOpcode::buffer_atomic_and, SCMemOp::And, false, false, 1},
    {SCOpcode::buffer_atomic_or, SCMemOp::Or, false, false, 1},
    {SCOpcode::buffer_atomic_xor, SCMemOp::Xor, false, false, 1},
    {SCOpcode::buffer_atomic_swap, SCMemOp::Write, false, false, 1},
    {SCOpcode::buffer_atomic_cmpswap, SCMemOp::CmpSwap, false, false, 1},
    {SCOpcode::buffer_load_dword, SCMemOp::Write, true, true, 1},
    {SCOpcode::buffer_store_dword, SCMemOp::Write, false, false, 1},
};

// Image atomics on channel x of the image memory.
inline constexpr SCMemRow kSCImageAtomicRows[] = {
    {SCOpcode::image_atomic_add, SCMemOp::Add, true, false, 1},   {SCOpcode::image_atomic_sub, SCMemOp::Sub, true, false, 1},
    {SCOpcode::image_atomic_rsub, SCMemOp::RSub, true, false, 1}, {SCOpcode::image_atomic_smin, SCMemOp::MinI, true, false, 1},
    {SCOpcode::image_atomic_smax, SCMemOp::MaxI, true, false, 1}, {SCOpcode::image_atomic_umin, SCMemOp::MinU, true, false, 1},
    {SCOpcode::image_atomic_umax, SCMemOp::MaxU, true, false, 1}, {SCOpcode::image_atomic_and, SCMemOp::And, true, false, 1},
    {SCOpcode::image_atomic_or, SCMemOp::Or, true, false, 1},     {SCOpcode::image_atomic_xor, SCMemOp::Xor, true, false, 1},
    {SCOpcode::image_atomic_swap, SCMemOp::Write, true, false, 1}, {SCOpcode::image_atomic_inc, SCMemOp::Inc, true, false, 1},
    {SCOpcode::image_atomic_dec, SCMemOp::Dec, true, false, 1},   {SCOpcode::image_atomic_cmpswap, SCMemOp::CmpSwap, true, false, 1},
};

template <size_t N>
inline const SCMemRow* FindSCMemRow(const SCMemRow (&rows)[N], SCOpcode opcode) {
  for (const SCMemRow& row : rows)
    if (row.opcode == opcode) return &row;
  return nullptr;
}

inline bool IsSCMemoryState(SCOperandKind kind) {
  return kind >= SCOperandKind::MemLds && kind <= SCOperandKind::MemWaveSync;
}

// The constant memory both interpreters see: dword d of buffer b.
inline uint32_t ConstantBufferWord(uint32_t buffer, uint32_t dword) {
  uint64_t x = (uint64_t{buffer} << 32 | dword) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return static_cast<uint32_t>(x);
}

// The test texture's channel c at address (a0, a1) of resource r through
// sampler s, as image opcode op reads it.
inline uint32_t TexelWord(SCOpcode op, uint32_t r, uint32_t s, uint32_t a0, uint32_t a1, uint32_t c) {
  uint64_t x = (uint64_t{a1} << 32 | a0) ^ (uint64_t{r} << 40 | uint64_t{s} << 20 | uint64_t{c} << 8 |
                                           static_cast<uint64_t>(op));
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  return static_cast<uint32_t>(x);
}

// Parameter k (0 P0, 1 P10, 2 P20) of interpolation slot s (4 x attribute
// + channel): small exact values.
inline float InterpParameter(uint32_t s, uint32_t k) {
  return static_cast<float>(static_cast<int32_t>((s * 7 + k * 3) % 13) - 6) * 0.5f;
}
// The interpolated value of slot s at barycentrics (i, j), in the order
// the two hardware steps compute it.
inline float InterpolateParameters(uint32_t s, float i, float j) {
  const float first = InterpParameter(s, 1) * i + InterpParameter(s, 0);
  return InterpParameter(s, 2) * j + first;
}

class SCInterpreter {
 public:
  explicit SCInterpreter(const SCCFG* cfg, uint64_t exec = ~0ull, uint32_t blockLimit = 100000)
      : cfg(cfg), exec(exec), blockLimit(blockLimit) {}

  // Per-lane input words of an init_opnd / sys_input destination.
  void SetInput(const SCOperand* record, const LaneWords& lanes) { inputs[record] = lanes; }
  // A vector input wider than two dwords: dword k of each lane in dwords[k]
  // (the first two also stand as the record's value).
  void SetInputDwords(const SCOperand* record, const std::vector<LaneWords>& dwords) {
    LaneWords lanes{};
    for (size_t k = 0; k < dwords.size() && k < 2; ++k) {
      for (size_t l = 0; l < lanes.size(); ++l) lanes[l] |= (dwords[k][l] & 0xffffffffull) << (32 * k);
    }
    inputs[record] = lanes;
    inputDwords[record] = dwords;
  }

  bool Run() {
    std::vector<SCBlock*> order;
    std::unordered_map<const SCBlock*, int32_t> position;
    for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
      auto* b = static_cast<SCBlock*>(n);
      position[b] = static_cast<int32_t>(order.size());
      order.push_back(b);
    }
    const SCBlock* entry = cfg->GetMainEntryBlock();
    if (!entry) return Fail("no main entry block");
    std::vector<uint64_t> waiting(order.size(), 0);
    std::vector<std::array<int16_t, kWaveLanes>> from(order.size());
    waiting[static_cast<size_t>(position[entry])] = exec;
    for (auto& f : from) f.fill(-1);
    uint32_t runs = 0;
    for (;;) {
      size_t at = 0;
      while (at < order.size() && !waiting[at]) ++at;
      if (at == order.size()) return true;
      if (++runs > blockLimit) return Fail("block limit reached");
      const uint64_t active = waiting[at];
      waiting[at] = 0;
      SCBlock* b = order[at];
      uint64_t toFirst = active;
      if (!RunBlock(b, active, from[at], &toFirst)) return false;
      if (b->callTarget) return Fail("calls are not interpreted");
      const uint32_t n = b->SuccCount();
      if (n > 2) return Fail("jump tables are not interpreted");
      for (uint32_t k = 0; k < n; ++k) {
        const uint64_t lanes = k == 0 ? (n == 1 ? active : toFirst) : active & ~toFirst;
        if (!lanes) continue;
        SCBlock* s = SCBlockSuccessor(b, static_cast<int32_t>(k));
        const size_t si = static_cast<size_t>(position[s]);
        const int32_t pi = SCBlockPredecessorIndex(s, b);
        if (waiting[si] & lanes) return Fail("a lane waits at two places");
        waiting[si] |= lanes;
        for (int l = 0; l < kWaveLanes; ++l) {
          if (lanes >> l & 1) from[si][static_cast<size_t>(l)] = static_cast<int16_t>(pi);
        }
      }
      blockRuns[b] += 1;
    }
  }

  const std::string& Error() const { return error; }
  const std::map<SCExportKey, SCExportLanes>& Exports() const { return exports; }
  // Messages in the order they were sent.
  const std::vector<SCMessage>& Messages() const { return messages; }
  // Buffer and data-share accesses on byte memories (off: buffer loads read
  // the fixed scramble above). Unwritten bytes read a fixed function of
  // their key; the images hold the written bytes, keyed (space, resource,
  // address).
  void UseMemory(bool on) { memoryOn = on; }
  // Buffer accesses on a scratch memory state reach each lane's own bytes,
  // as the swizzled scratch of the machine does, kept out of the memory
  // image (off: one memory for all).
  void UsePerLaneScratch() { perLaneScratch = true; }
  // The dword a buffer access of resource word `resource` reads at `address`
  // from the byte memory (ring memory, say).
  uint32_t MemoryDword(uint64_t resource, uint32_t address) const {
    return static_cast<uint32_t>(ReadBytes(((resource & 0x7FFFFFFFull) << 32) | address, 4, false));
  }
  const std::map<uint64_t, uint8_t>& MemoryImage() const { return memory; }
  // How often a block ran (scalars run once per run of their block).
  uint32_t RunsOf(const SCBlock* b) const {
    auto it = blockRuns.find(b);
    return it == blockRuns.end() ? 0 : it->second;
  }
  // The value of a record in a lane (scalars: any lane), or ~0 when unwritten.
  uint64_t ValueOf(const SCOperand* record, int lane) const {
    auto it = values.find(record);
    if (it == values.end() || !(it->second.written >> lane & 1)) return ~0ull;
    return it->second.lanes[static_cast<size_t>(lane)];
  }
  // Dword k of a vector record in a lane (past the second too), or ~0 when unwritten.
  uint32_t DwordOf(const SCOperand* record, int lane, uint32_t k) const {
    auto it = values.find(record);
    if (it == values.end() || !(it->second.written >> lane & 1)) return ~0u;
    return VectorDword(it->second, static_cast<size_t>(lane), k);
  }

  // Single-dword buffer accesses (scratch) read and write buffer memory
  // instead of the fixed read-only words.
  void UseBufferMemoryForDwords() { dwordsInMemory = true; }
  // Typed loads and data-share reads as fixed read-only functions, so that
  // rewrites between them and scalar loads or wider reads can be compared.
  void UseReadOnlyMemory() { readOnlyMemory = true; }

  // Memory words after the run (0 when never written).
  uint32_t LdsWord(uint32_t address) const {
    auto it = lds.find(address);
    return it == lds.end() ? 0 : it->second;
  }
  uint32_t BufferWord(uint32_t buffer, uint64_t address) const {
    auto it = bufferMemory.find({buffer, address});
    return it == bufferMemory.end() ? 0 : it->second;
  }
  // Every buffer word written: (buffer, byte address) -> word.
  const std::map<std::pair<uint32_t, uint64_t>, uint32_t>& BufferMemory() const { return bufferMemory; }
  // The image word at (resource, address dwords) after the run (0 when never written).
  uint32_t ImageWord(uint32_t resource, uint64_t address, uint32_t channel = 0) const {
    auto it = imageMemory.find({resource, address});
    return it == imageMemory.end() || channel > 3 ? 0 : it->second[channel];
  }
  const std::map<uint32_t, uint32_t>& LdsMemory() const { return lds; }

  // Physical registers (kinds 1 and 2) as register files: a record names
  // its dwords, so values that share a register overwrite each other as on
  // the machine. Vector writes touch the active lanes only.
  void UsePhysicalFiles() { physicalFile = true; }

  // Open to the wave-form runner (sc_wave_interpreter.h).
 protected:
  static bool IsFileRegister(const SCOperand* r) {
    return r->kind == SCOperandKind::Sgpr || r->kind == SCOperandKind::Vgpr;
  }
  static constexpr int32_t kFileSize = 512;
  bool ReadFile(const SCOperand* r, uint16_t size, uint16_t offset, uint64_t active, LaneWords* out) {
    const int32_t first = r->number + offset / 4;
    const int32_t n = size > 4 ? 2 : 1;
    if (first < 0 || first + n > kFileSize) return Fail("register outside the file");
    const bool vector = r->kind == SCOperandKind::Vgpr;
    for (int l = 0; l < kWaveLanes; ++l) {
      const auto li = static_cast<size_t>(l);
      uint64_t v = 0;
      for (int32_t k = 0; k < n; ++k) {
        const auto reg = static_cast<size_t>(first + k);
        if (vector && (active >> l & 1) && !(vgprWritten[reg] >> l & 1)) return Fail("read of unwritten lanes");
        if (!vector && !sgprWritten[reg]) return Fail("read of an unwritten register");
        v |= static_cast<uint64_t>(vector ? vgprs[reg][li] : sgprs[reg]) << (32 * k);
      }
      (*out)[li] = size >= 8 ? v : v & ((1ull << (8u * (size ? size : 4))) - 1);
    }
    return true;
  }
  void WriteFile(const SCOperand* r, uint64_t active, const LaneWords& words) {
    // A scalar wider than a value (a descriptor) writes all its dwords, the
    // ones past the value as 0, as a record read through a part does.
    const bool scalar = r->kind == SCOperandKind::Sgpr;
    const int32_t n = scalar && r->size > 8 ? (r->size + 3) / 4 : r->size > 4 ? 2 : 1;
    if (r->number < 0 || r->number + n > kFileSize) {
      Fail("register outside the file");
      return;
    }
    for (int32_t k = 0; k < n; ++k) {
      const auto reg = static_cast<size_t>(r->number + k);
      if (scalar) {
        sgprs[reg] = k < 2 ? static_cast<uint32_t>(words[0] >> (32 * k)) : 0;
        sgprWritten[reg] = true;
        continue;
      }
      for (int l = 0; l < kWaveLanes; ++l) {
        if (active >> l & 1) vgprs[reg][static_cast<size_t>(l)] = static_cast<uint32_t>(words[static_cast<size_t>(l)] >> (32 * k));
      }
      vgprWritten[reg] |= active;
    }
  }
  bool physicalFile = false;
  std::vector<uint32_t> sgprs = std::vector<uint32_t>(kFileSize, 0);
  std::vector<bool> sgprWritten = std::vector<bool>(kFileSize, false);
  std::vector<std::array<uint32_t, kWaveLanes>> vgprs = std::vector<std::array<uint32_t, kWaveLanes>>(kFileSize);
  std::vector<uint64_t> vgprWritten = std::vector<uint64_t>(kFileSize, 0);
  struct Value {
    uint64_t written = 0;
    LaneWords lanes{};
    std::vector<uint32_t> wide;  // a scalar's dwords when it has more than two
    std::vector<std::array<uint32_t, kWaveLanes>> upper;  // a vector's dwords past the second
  };

  // Dword k of a vector value in lane l (0 past its end).
  static uint32_t VectorDword(const Value& v, size_t l, size_t k) {
    if (k < 2) return static_cast<uint32_t>(v.lanes[l] >> (32 * k));
    return k - 2 < v.upper.size() ? v.upper[k - 2][l] : 0;
  }

  static bool IsVectorRecord(const SCOperand* r) { return SCOperand::IsKind1Or7(r); }

  bool Fail(const std::string& what) {
    if (error.empty()) error = what;
    return false;
  }

  // The words of a record as read through a source part (size, offset).
  static uint64_t Part(uint64_t v, uint16_t size, uint16_t offset) {
    if (offset >= 8) return 0;
    v >>= 8u * offset;
    return size >= 8 ? v : v & ((1ull << (8u * size)) - 1);
  }

  bool ReadSrc(const SCInst* inst, uint32_t i, uint64_t active, LaneWords* out) {
    const SCOperand* r = inst->GetSrcOperand(i);
    if (!r) return Fail("missing source " + std::to_string(i) + " of " + SCRow(inst->opcode).mnemonic);
    const uint16_t size = inst->GetSrcSize(i) ? inst->GetSrcSize(i) : r->size;
    const uint16_t offset = inst->GetSrcOffset(i);
    if (r->kind == SCOperandKind::Immediate) {
      out->fill(Part(r->Value64(), size ? size : 8, offset));
      return true;
    }
    if (r->kind == SCOperandKind::Exec) {
      out->fill(active);
      return true;
    }
    if (IsSCMemoryState(r->kind)) {
      out->fill(0);
      return true;
    }
    if (physicalFile && IsFileRegister(r)) {
      if (ReadFile(r, size, offset, active, out)) return true;
      if (error.rfind("read of unwritten", 0) == 0 && error.find(" in ") == std::string::npos) {
        error += std::string(" in ") + SCRow(inst->opcode).mnemonic;
      }
      return false;
    }
    auto it = values.find(r);
    if (it == values.end()) return Fail(std::string("read before definition in ") + SCRow(inst->opcode).mnemonic);
    const Value& v = it->second;
    if (IsVectorRecord(r)) {
      if ((v.written & active) != active) {
        return Fail(std::string("read of unwritten lanes in ") + SCRow(inst->opcode).mnemonic);
      }
      for (int l = 0; l < kWaveLanes; ++l) {
        const auto li = static_cast<size_t>(l);
        if (v.upper.empty() || offset + std::max<uint16_t>(size, 4) <= 8) {
          (*out)[li] = Part(v.lanes[li], size, offset);
          continue;
        }
        const size_t k = offset / 4u;
        const uint64_t pair = VectorDword(v, li, k) | uint64_t{VectorDword(v, li, k + 1)} << 32;
        (*out)[li] = Part(pair, size, offset % 4u);
      }
    } else if (!v.wide.empty()) {
      out->fill(WidePart(v.wide, size, offset));
    } else {
      out->fill(Part(v.lanes[0], size, offset));
    }
    return true;
  }

  // At most two dwords of a wide scalar from byte `offset` on.
  static uint64_t WidePart(const std::vector<uint32_t>& dwords, uint16_t size, uint16_t offset) {
    uint64_t v = 0;
    for (uint32_t k = 0; k < 2; ++k) {
      const size_t at = offset / 4 + k;
      if (at < dwords.size()) v |= uint64_t{dwords[at]} << (32 * k);
    }
    return Part(v, size ? size : 4, offset % 4);
  }

  // Every dword a scalar source reads (its part's size, four bytes at the
  // least).
  bool ReadScalarDwords(const SCInst* inst, uint32_t i, uint64_t active, std::vector<uint32_t>* out) {
    const SCOperand* r = inst->GetSrcOperand(i);
    if (!r) return Fail("missing source " + std::to_string(i) + " of " + SCRow(inst->opcode).mnemonic);
    const uint16_t size = inst->GetSrcSize(i) ? inst->GetSrcSize(i) : r->size;
    const uint32_t n = std::max<uint32_t>(1, (size + 3u) / 4);
    const uint16_t offset = inst->GetSrcOffset(i);
    out->clear();
    if (physicalFile && r->kind == SCOperandKind::Sgpr) {
      const int32_t first = r->number + offset / 4;
      if (first < 0 || first + static_cast<int32_t>(n) > kFileSize) return Fail("register outside the file");
      for (uint32_t k = 0; k < n; ++k) {
        if (!sgprWritten[static_cast<size_t>(first) + k]) return Fail("read of an unwritten register");
        out->push_back(sgprs[static_cast<size_t>(first) + k]);
      }
      return true;
    }
    auto it = values.find(r);
    if (it != values.end() && !it->second.wide.empty() && !IsVectorRecord(r)) {
      for (uint32_t k = 0; k < n; ++k) {
        const size_t at = offset / 4 + k;
        out->push_back(at < it->second.wide.size() ? it->second.wide[at] : 0);
      }
      return true;
    }
    // Two dwords at most: the ordinary read.
    LaneWords w{};
    if (!ReadSrc(inst, i, active, &w)) return false;
    for (uint32_t k = 0; k < n; ++k) out->push_back(k < 2 ? static_cast<uint32_t>(w[0] >> (32 * k)) : 0);
    return true;
  }

  // A scalar of any number of dwords.
  void WriteScalarDwords(const SCOperand* r, const std::vector<uint32_t>& dwords) {
    if (physicalFile && r->kind == SCOperandKind::Sgpr) {
      const auto n = static_cast<int32_t>(dwords.size());
      if (r->number < 0 || r->number + n > kFileSize) {
        Fail("register outside the file");
        return;
      }
      for (int32_t k = 0; k < n; ++k) {
        sgprs[static_cast<size_t>(r->number + k)] = dwords[static_cast<size_t>(k)];
        sgprWritten[static_cast<size_t>(r->number + k)] = true;
      }
      return;
    }
    LaneWords w{};
    w.fill(WidePart(dwords, 8, 0));
    Write(r, ~0ull, w);
    if (dwords.size() > 2) values[r].wide = dwords;
  }

  void Write(const SCOperand* r, uint64_t active, const LaneWords& words) {
    if (physicalFile && IsFileRegister(r)) {
      WriteFile(r, active, words);
      return;
    }
    Value& v = values[r];
    if (!IsVectorRecord(r)) {
      v.lanes.fill(words[0]);
      v.written = ~0ull;
      v.wide.clear();
      return;
    }
    for (int l = 0; l < kWaveLanes; ++l) {
      if (!(active >> l & 1)) continue;
      v.lanes[static_cast<size_t>(l)] = words[static_cast<size_t>(l)];
      for (auto& dword : v.upper) dword[static_cast<size_t>(l)] = 0;
    }
    v.written |= active;
  }

  // A vector of any number of dwords (dword k of lane l in dwords[k][l]).
  void WriteVectorDwords(const SCOperand* r, uint64_t active, const std::vector<LaneWords>& dwords) {
    if (physicalFile && IsFileRegister(r)) {
      const auto n = static_cast<int32_t>(dwords.size());
      if (r->number < 0 || r->number + n > kFileSize) {
        Fail("register outside the file");
        return;
      }
      for (int32_t k = 0; k < n; ++k) {
        const auto reg = static_cast<size_t>(r->number + k);
        for (int l = 0; l < kWaveLanes; ++l) {
          if (active >> l & 1) vgprs[reg][static_cast<size_t>(l)] = static_cast<uint32_t>(dwords[static_cast<size_t>(k)][static_cast<size_t>(l)]);
        }
        vgprWritten[reg] |= active;
      }
      return;
    }
    LaneWords low{};
    for (size_t k = 0; k < dwords.size() && k < 2; ++k) {
      for (size_t l = 0; l < low.size(); ++l) low[l] |= (dwords[k][l] & 0xffffffffull) << (32 * k);
    }
    Write(r, active, low);
    Value& v = values[r];
    if (dwords.size() > 2 && v.upper.size() < dwords.size() - 2) v.upper.resize(dwords.size() - 2, {});
    for (size_t k = 2; k < dwords.size(); ++k) {
      for (int l = 0; l < kWaveLanes; ++l) {
        if (active >> l & 1) v.upper[k - 2][static_cast<size_t>(l)] = static_cast<uint32_t>(dwords[k][static_cast<size_t>(l)]);
      }
    }
  }

  // Every dword of a vector source part, dword k of lane l in (*out)[k][l].
  bool ReadVectorDwords(const SCInst* inst, uint32_t i, uint64_t active, std::vector<LaneWords>* out) {
    const SCOperand* r = inst->GetSrcOperand(i);
    if (!r) return Fail("missing source " + std::to_string(i) + " of " + SCRow(inst->opcode).mnemonic);
    const uint16_t size = inst->GetSrcSize(i) ? inst->GetSrcSize(i) : r->size;
    const uint16_t offset = inst->GetSrcOffset(i);
    const uint32_t n = std::max<uint32_t>(1, (size + 3u) / 4);
    out->assign(n, LaneWords{});
    const bool wide = physicalFile ? IsFileRegister(r) : (IsVectorRecord(r) && values.count(r));
    if (!wide || offset % 4 != 0) {
      // A value of two dwords at most: the ordinary read.
      LaneWords w{};
      if (!ReadSrc(inst, i, active, &w)) return false;
      for (uint32_t k = 0; k < n; ++k) {
        for (size_t l = 0; l < w.size(); ++l) (*out)[k][l] = k < 2 ? (w[l] >> (32 * k)) & 0xffffffffull : 0;
      }
      return true;
    }
    for (uint32_t k = 0; k < n; ++k) {
      if (physicalFile) {
        LaneWords w{};
        if (!ReadFile(r, 4, static_cast<uint16_t>(offset + 4 * k), active, &w)) return false;
        (*out)[k] = w;
        continue;
      }
      const Value& v = values.at(r);
      if ((v.written & active) != active) return Fail(std::string("read of unwritten lanes in ") + SCRow(inst->opcode).mnemonic);
      for (size_t l = 0; l < (*out)[k].size(); ++l) (*out)[k][l] = VectorDword(v, l, offset / 4u + k);
    }
    return true;
  }

  // An input's values (with every dword of a wide vector input).
  bool WriteInput(const SCOperand* d, uint64_t active) {
    auto it = inputs.find(d);
    if (it == inputs.end()) return Fail("input without values");
    auto wide = inputDwords.find(d);
    if (wide != inputDwords.end() && IsVectorRecord(d)) WriteVectorDwords(d, active, wide->second);
    else Write(d, active, it->second);
    return true;
  }

  // A phi all of whose sources are one value is a copy of it wherever it
  // stands (copied loop headers, phis merged from a one-predecessor block).
  static bool IsCopyPhi(const SCInst* phi) {
    const SCOperand* first = phi->GetSrcOperand(0);
    if (!first) return false;
    for (uint32_t i = 1; i < phi->SrcCount(); ++i) {
      const SCOperand* s = phi->GetSrcOperand(i);
      if (!s || phi->GetSrcSize(i) != phi->GetSrcSize(0) || phi->GetSrcOffset(i) != phi->GetSrcOffset(0)) return false;
      const bool sameImmediate = s->kind == SCOperandKind::Immediate && first->kind == SCOperandKind::Immediate &&
                                 s->Value64() == first->Value64();
      if (s != first && !sameImmediate) return false;
    }
    return true;
  }

  // The leading phis that choose by predecessor, read together; copy phis
  // are left to the in-order walk.
  bool RunPhis(SCBlock* b, uint64_t active, const std::array<int16_t, kWaveLanes>& from) {
    std::vector<std::pair<SCInst*, LaneWords>> results;
    for (SCInst* inst = b->FirstInst(); inst && inst->opcode == SCOpcode::phi; inst = SCBlock::Next(inst)) {
      if (IsCopyPhi(inst)) continue;
      const SCOperand* d = inst->GetDstOperand(0);
      if (!d) return Fail("phi without destination");
      if (inst->SrcCount() < b->PredCount()) return Fail("phi with fewer sources than predecessors");
      LaneWords out{};
      int32_t scalarFrom = -2;
      for (int l = 0; l < kWaveLanes; ++l) {
        if (!(active >> l & 1)) continue;
        const int32_t k = from[static_cast<size_t>(l)];
        if (k < 0) return Fail("phi in a block entered from nowhere");
        if (!IsVectorRecord(d)) {
          if (scalarFrom != -2 && scalarFrom != k) return Fail("scalar phi of divergent predecessors");
          scalarFrom = k;
        }
        LaneWords src{};
        if (!ReadSrc(inst, static_cast<uint32_t>(k), 1ull << l, &src)) return false;
        out[static_cast<size_t>(l)] = src[static_cast<size_t>(l)];
        if (!IsVectorRecord(d)) out.fill(src[static_cast<size_t>(l)]);
      }
      results.emplace_back(inst, out);
    }
    for (const auto& [phi, words] : results) Write(phi->GetDstOperand(0), active, words);
    return true;
  }

  // Float arithmetic under the instruction's modes, one lane.
  static uint32_t RunF32(const SCInterpOp& op, const SCInstVectorAlu* v, const uint64_t* words, uint32_t n) {
    const bool keepIn = v->denormMode & 1;
    const bool keepOut = v->denormMode & 2;
    float s[3] = {};
    for (uint32_t i = 0; i < n && i < 3; ++i) {
      uint32_t bits = static_cast<uint32_t>(words[i]);
      if (!keepIn && (bits & 0x7F800000u) == 0) bits &= 0x80000000u;
      std::memcpy(&s[i], &bits, 4);
      if (v->absBits >> i & 1) s[i] = std::fabs(s[i]);
      if (v->negBits >> i & 1) s[i] = -s[i];
    }
    static constexpr int kHostRounding[] = {FE_TONEAREST, FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    const int mode = v->roundMode >= 1 && v->roundMode <= 4 ? kHostRounding[v->roundMode] : FE_TONEAREST;
    const int saved = std::fegetround();
    std::fesetround(mode);
    volatile float r = op.f32(s);
    if (v->outputShift == 1) r = r * 2.0f;
    if (v->outputShift == 2) r = r * 4.0f;
    if (v->outputShift == -1) r = r * 0.5f;
    const float result = r;
    std::fesetround(saved);
    float clamped = result;
    if (v->clamp) clamped = std::isnan(result) ? 0.0f : std::fmin(std::fmax(result, 0.0f), 1.0f);
    uint32_t bits;
    std::memcpy(&bits, &clamped, 4);
    if (!keepOut && (bits & 0x7F800000u) == 0) bits &= 0x80000000u;
    return bits;
  }

  static uint32_t RunCvtF32(const SCInstVectorAlu* v, uint64_t word, bool sign = true) {
    static constexpr int kHostRounding[] = {FE_TONEAREST, FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    const int saved = std::fegetround();
    std::fesetround(v->roundMode >= 1 && v->roundMode <= 4 ? kHostRounding[v->roundMode] : FE_TONEAREST);
    volatile uint32_t in = static_cast<uint32_t>(word);
    volatile float r = sign ? static_cast<float>(static_cast<int32_t>(in)) : static_cast<float>(in);
    const float result = r;
    std::fesetround(saved);
    uint32_t bits;
    std::memcpy(&bits, &result, 4);
    return bits;
  }

  // A float compare's source with its modifiers as sign-bit operations.
  static uint64_t CompareSource(const SCInst* inst, const SCInterpOp& op, uint32_t i, uint64_t word) {
    const SCInstVectorAlu* v = inst->AsVectorAlu();
    if (op.shape != SCInterpShape::CmpF32 || !v) return word;
    if (v->absBits >> i & 1) word &= 0x7FFFFFFFu;
    if (v->negBits >> i & 1) word ^= 0x80000000u;
    return word;
  }

  // The picked source with its modifiers as sign-bit operations.
  static uint32_t RunSelect(const SCInstVectorAlu* v, const uint64_t* words, int lane) {
    const uint32_t i = (words[0] >> lane & 1) ? 2 : 1;
    uint32_t bits = static_cast<uint32_t>(words[i]);
    if (v && (v->absBits >> i & 1)) bits &= 0x7FFFFFFFu;
    if (v && (v->negBits >> i & 1)) bits ^= 0x80000000u;
    return bits;
  }

  static bool CompareLane(SCInterpShape shape, int32_t condition, uint64_t a, uint64_t b) {
    const auto ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    if (shape == SCInterpShape::CmpU32) return SCInterpCompare(condition, ua, ub);
    if (shape == SCInterpShape::CmpU64) return SCInterpCompare(condition, a, b);
    if (shape == SCInterpShape::CmpI64) {
      return SCInterpCompare(condition, static_cast<int64_t>(a), static_cast<int64_t>(b));
    }
    if (shape == SCInterpShape::CmpI32) {
      return SCInterpCompare(condition, static_cast<int32_t>(ua), static_cast<int32_t>(ub));
    }
    float fa, fb;
    std::memcpy(&fa, &ua, 4);
    std::memcpy(&fb, &ub, 4);
    return SCInterpCompare(condition, fa, fb);
  }

  bool RunAlu(const SCInst* inst, const SCInterpOp& op, uint64_t active) {
    const bool fourSources = op.shape == SCInterpShape::CmpSelI32 || op.shape == SCInterpShape::CmpSelU32;
    const uint32_t n = fourSources ? 4 : inst->NumSources();
    std::vector<LaneWords> src(n);
    for (uint32_t i = 0; i < n; ++i) {
      if (!ReadSrc(inst, i, active, &src[i])) return false;
    }
    const SCOperand* d = inst->GetDstOperand(0);
    if (!d) return Fail(std::string("no destination in ") + SCRow(inst->opcode).mnemonic);
    const bool perLane = inst->IsVector();
    LaneWords out{};
    const bool compare = op.shape == SCInterpShape::CmpI32 || op.shape == SCInterpShape::CmpU32 ||
                         op.shape == SCInterpShape::CmpF32 || op.shape == SCInterpShape::CmpI64 ||
                         op.shape == SCInterpShape::CmpU64;
    if (compare && perLane) {
      // A vector compare writes one bit per active lane into a lane mask.
      uint64_t mask = 0;
      for (int l = 0; l < kWaveLanes; ++l) {
        const auto li = static_cast<size_t>(l);
        if ((active >> l & 1) && CompareLane(op.shape, inst->GetCondition(), CompareSource(inst, op, 0, src[0][li]),
                                             CompareSource(inst, op, 1, src[1][li]))) {
          mask |= 1ull << l;
        }
      }
      out.fill(mask);
      Write(d, active, out);
      return true;
    }
    const SCInstVectorAlu* v = inst->AsVectorAlu();
    if ((op.shape == SCInterpShape::F32 || op.shape == SCInterpShape::CvtF32 || op.shape == SCInterpShape::CvtF32U) && !v) {
      return Fail("float arithmetic outside the vector ALU");
    }
    if (op.shape == SCInterpShape::FirstLane) {
      if (!active) return Fail("first-lane read without active lanes");
      out.fill(interp_detail::W(src[0][static_cast<size_t>(__builtin_ctzll(active))]));
      Write(d, active, out);
      return true;
    }
    for (int l = 0; l < kWaveLanes; ++l) {
      const auto li = static_cast<size_t>(l);
      if (perLane && !(active >> l & 1)) continue;
      uint64_t words[4] = {};
      for (uint32_t i = 0; i < n && i < 4; ++i) words[i] = src[i][li];
      switch (op.shape) {
        case SCInterpShape::Bits32: out[li] = interp_detail::W(op.bits(words)); break;
        case SCInterpShape::Bits64: out[li] = op.bits(words); break;
        case SCInterpShape::F32: out[li] = RunF32(op, v, words, n); break;
        case SCInterpShape::CvtF32: out[li] = RunCvtF32(v, words[0]); break;
        case SCInterpShape::Select: out[li] = RunSelect(v, words, l); break;
        case SCInterpShape::CmpSelI32:
        case SCInterpShape::CmpSelU32: {
          const SCInterpShape cmp =
              op.shape == SCInterpShape::CmpSelI32 ? SCInterpShape::CmpI32 : SCInterpShape::CmpU32;
          out[li] = interp_detail::W(CompareLane(cmp, inst->GetCondition(), words[0], words[1]) ? words[2] : words[3]);
          break;
        }
        case SCInterpShape::Borrow: out[li] = interp_detail::W(words[0] - words[1] - (words[2] >> l & 1)); break;
        case SCInterpShape::CarryIn:
          words[2] = words[2] >> l & 1;
          out[li] = interp_detail::W(op.bits(words));
          break;
        case SCInterpShape::CvtF32U: out[li] = RunCvtF32(v, words[0], false); break;
        case SCInterpShape::F32Int: {
          uint64_t in = words[0];
          if (v && (v->absBits & 1)) in &= 0x7FFFFFFFu;
          if (v && (v->negBits & 1)) in ^= 0x80000000u;
          out[li] = op.bits(&in);
          break;
        }
        default: out[li] = CompareLane(op.shape, inst->GetCondition(), words[0], words[1]) ? 1 : 0; break;
      }
      if (!perLane) {
        out.fill(out[li]);
        break;
      }
    }
    Write(d, active, out);
    return true;
  }

  bool RunExport(const SCInst* inst, uint64_t active) {
    const SCOperand* d = inst->GetDstOperand(0);
    if (!d) return Fail("export without a target");
    SCExportLanes& e = exports[{d->kind, d->number}];
    for (uint32_t i = 0; i < inst->SrcCount() && i < 4; ++i) {
      LaneWords words{};
      if (!ReadSrc(inst, i, active, &words)) return false;
      for (int l = 0; l < kWaveLanes; ++l) {
        if (active >> l & 1) e.values[static_cast<size_t>(l)][i] = static_cast<uint32_t>(words[static_cast<size_t>(l)]);
      }
    }
    e.written |= active;
    return true;
  }

  // s_sendmsg: M0 is source 0; an emit's lane mask, when present, source 2.
  bool RunMessage(const SCInst* inst, uint64_t active) {
    const auto* m = static_cast<const SCInstScalarOppMisc*>(inst);
    LaneWords m0{};
    if (!ReadSrc(inst, 0, active, &m0)) return false;
    uint64_t lanes = active;
    if (inst->SrcCount() > 2 && inst->GetSrcOperand(2)) {
      LaneWords mask{};
      if (!ReadSrc(inst, 2, active, &mask)) return false;
      lanes &= mask[0];
    }
    messages.push_back({m->messageKind, m->stream, static_cast<uint32_t>(m0[0]), lanes});
    return true;
  }

  // merge: the sources' dwords side by side (v_cndmask_b32 goes through
  // the table, with its source modifiers).
  bool RunMerge(const SCInst* inst, uint64_t active) {
    const SCOperand* d = inst->GetDstOperand(0);
    if (!d) return Fail("merge without destination");
    LaneWords out{};
    if (!IsVectorRecord(d) && d->size > 8) {
      // A wide scalar: every dword of every source, in order.
      std::vector<uint32_t> dwords, part;
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        if (!ReadScalarDwords(inst, i, active, &part)) return false;
        dwords.insert(dwords.end(), part.begin(), part.end());
      }
      dwords.resize(d->size / 4u);
      WriteScalarDwords(d, dwords);
      return true;
    }
    if (inst->SrcCount() > 2 || d->size > 8) {
      // A wide vector: every dword of every source, in order.
      std::vector<LaneWords> dwords, part;
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        if (!ReadVectorDwords(inst, i, active, &part)) return false;
        dwords.insert(dwords.end(), part.begin(), part.end());
      }
      dwords.resize(std::max<size_t>(1, d->size / 4u));
      WriteVectorDwords(d, active, dwords);
      return true;
    }
    if (inst->SrcCount() == 1) {
      // One source: its bytes as they are.
      if (!ReadSrc(inst, 0, active, &out)) return false;
      Write(d, active, out);
      return true;
    }
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
      LaneWords w{};
      if (!ReadSrc(inst, i, active, &w)) return false;
      for (int l = 0; l < kWaveLanes; ++l) out[static_cast<size_t>(l)] |= (w[static_cast<size_t>(l)] & 0xffffffffull) << (32 * i);
    }
    Write(d, active, out);
    return true;
  }

  // Loads read a fixed read-only memory, so equal loads read equal words.
  bool RunReadOnlyLoad(const SCInst* inst, uint64_t active) {
    const SCOperand* d = inst->GetDstOperand(0);
    if (!d) return Fail("load without destination");
    LaneWords out{};
    if (inst->opcode == SCOpcode::buffer_load_dword && inst->SrcCount() >= 3 && inst->GetSrcOperand(1) &&
        inst->GetSrcOperand(2)) {
      // A word of the buffer at the access's byte address, so that the
      // same address formed another way (an offset folded into the
      // immediate) reads the same word. Test programs' loads without a
      // descriptor read the scramble of their sources below.
      const auto* b = static_cast<const SCInstMemBuf*>(inst);
      if (b->addr64 || b->lds) return Fail("buffer addressing not interpreted");
      LaneWords address{}, descriptor{}, scalarOffset{};
      if ((b->idxen || b->offen) && !ReadSrc(inst, 0, active, &address)) return false;
      if (!ReadSrc(inst, 1, active, &descriptor) || !ReadSrc(inst, 2, active, &scalarOffset)) return false;
      for (int l = 0; l < kWaveLanes; ++l) {
        const auto li = static_cast<size_t>(l);
        uint64_t at = static_cast<uint32_t>(b->offset) + static_cast<uint32_t>(scalarOffset[li]);
        const auto first = static_cast<uint32_t>(address[li]);
        if (b->idxen) at += 16ull * first;
        if (b->offen) at += b->idxen ? static_cast<uint32_t>(address[li] >> 32) : first;
        at &= 0xffffffffull;  // the machine's offset sum is 32 bits wide
        uint64_t x = (static_cast<uint64_t>(static_cast<uint32_t>(descriptor[li])) << 32 ^ at) * 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 29)) * 0xBF58476D1CE4E5B9ull;
        out[li] = (x ^ (x >> 32)) & 0xffffffffull;
      }
      Write(d, active, out);
      return true;
    }
    if (inst->opcode == SCOpcode::buffer_load_dword) {
      out.fill(static_cast<uint32_t>(static_cast<const SCInstMemBuf*>(inst)->offset) * 0x9E3779B97F4A7C15ull);
    }
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
      LaneWords words{};
      if (!ReadSrc(inst, i, active, &words)) return false;
      for (int l = 0; l < kWaveLanes; ++l) {
        uint64_t& x = out[static_cast<size_t>(l)];
        x = (x ^ words[static_cast<size_t>(l)]) * 0xBF58476D1CE4E5B9ull;
        x ^= x >> 31;
      }
    }
    for (uint64_t& x : out) x &= 0xffffffffull;
    Write(d, active, out);
    return true;
  }

  // Constant memory as a fixed function: dword d of the buffer whose
  // descriptor's first dword is b holds ConstantBufferWord(b, d).
  bool RunConstantLoad(const SCInst* inst, uint64_t active) {
    const SCOperand* d = inst->GetDstOperand(0);
    const SCOperand* offset = inst->GetSrcOperand(1);
    if (!d || !offset) return Fail("constant load without offset");
    LaneWords descriptor{}, byteOffset{};
    if (!ReadSrc(inst, 0, active, &descriptor) || !ReadSrc(inst, 1, active, &byteOffset)) return false;
    if (d->size > 8) {
      if (IsVectorRecord(d)) return Fail("constant load wider than a value");
      const auto buffer = static_cast<uint32_t>(descriptor[0]);
      const uint32_t first = static_cast<uint32_t>(byteOffset[0]) / 4;
      std::vector<uint32_t> dwords(d->size / 4u);
      for (uint32_t k = 0; k < dwords.size(); ++k) dwords[k] = ConstantBufferWord(buffer, first + k);
      WriteScalarDwords(d, dwords);
      return true;
    }
    LaneWords out{};
    for (int l = 0; l < kWaveLanes; ++l) {
      const auto buffer = static_cast<uint32_t>(descriptor[static_cast<size_t>(l)]);
      const uint32_t first = static_cast<uint32_t>(byteOffset[static_cast<size_t>(l)]) / 4;
      uint64_t v = ConstantBufferWord(buffer, first);
      if (d->size > 4) v |= uint64_t{ConstantBufferWord(buffer, first + 1)} << 32;
      out[static_cast<size_t>(l)] = v;
    }
    Write(d, active, out);
    return true;
  }

  // A data-share access per active lane, in lane order.
  bool RunDataShare(const SCInst* inst, const SCMemRow& row, uint64_t active) {
    LaneWords address{}, data{};
    if (!ReadSrc(inst, 0, active, &address)) return false;
    if (!row.load && !ReadSrc(inst, 1, active, &data)) return false;
    const auto* ds = static_cast<const SCInstDataShare*>(inst);
    LaneWords out{};
    for (int l = 0; l < kWaveLanes; ++l) {
      if (!(active >> l & 1)) continue;
      const auto li = static_cast<size_t>(l);
      const auto at = static_cast<uint32_t>(address[li]) + static_cast<uint32_t>(ds->offset0);
      const uint32_t old = LdsWord(at);
      out[li] = old;
      if (!row.load) lds[at] = ApplySCMemOp(row.op, old, static_cast<uint32_t>(data[li]));
    }
    const SCOperand* d = inst->GetDstOperand(0);
    if (row.returns && (!d || IsSCMemoryState(d->kind))) return Fail("data-share read without a value destination");
    if (row.returns) Write(d, active, out);
    return true;
  }

  // A buffer access per active lane, in lane order.
  bool RunBuffer(const SCInst* inst, const SCMemRow& row, uint64_t active) {
    const auto* b = static_cast<const SCInstMemBuf*>(inst);
    if (b->addr64 || b->lds) return Fail("buffer addressing not interpreted");
    const uint32_t descriptorSrc = row.load ? 1 : 2;
    LaneWords address{}, data{}, descriptor{}, scalarOffset{};
    if ((b->idxen || b->offen) && !ReadSrc(inst, 0, active, &address)) return false;
    if (!ReadSrc(inst, descriptorSrc, active, &descriptor)) return false;
    if (!ReadSrc(inst, descriptorSrc + 1, active, &scalarOffset)) return false;
    if (!row.load && !ReadSrc(inst, 1, active, &data)) return false;
    const SCOperand* d = inst->GetDstOperand(0);
    if (row.load && (!d || d->size < 4 * row.dwords)) return Fail("buffer load narrower than its form");
    // Up to four dwords per lane, two per value word.
    std::array<LaneWords, 2> out{};
    for (int l = 0; l < kWaveLanes; ++l) {
      if (!(active >> l & 1)) continue;
      const auto li = static_cast<size_t>(l);
      const auto buffer = static_cast<uint32_t>(descriptor[li]);
      uint64_t at = static_cast<uint32_t>(b->offset) + static_cast<uint32_t>(scalarOffset[li]);
      const auto first = static_cast<uint32_t>(address[li]);
      if (b->idxen) at += 16ull * first;
      if (b->offen) at += b->idxen ? static_cast<uint32_t>(address[li] >> 32) : first;
      at &= 0xffffffffull;  // the machine's offset sum is 32 bits wide
      for (uint32_t k = 0; k < row.dwords; ++k) {
        const uint64_t word = at + 4ull * k;
        const uint32_t old = BufferWord(buffer, word);
        if (row.load) {
          out[k / 2][li] |= static_cast<uint64_t>(old) << (32 * (k % 2));
        } else {
          // Data dwords beyond a value word are not modelled.
          if (k >= 2) return Fail("buffer store wider than two dwords");
          const auto v = static_cast<uint32_t>(data[li] >> (32 * k));
          bufferMemory[{buffer, word}] = ApplySCMemOp(row.op, old, v, data[li]);
          if (k == 0) out[0][li] = old;
        }
      }
    }
    if (row.load) {
      if (row.dwords > 2) return Fail("buffer load wider than two dwords");
      Write(d, active, out[0]);
    }
    // An atomic with a value destination returns the old word.
    if (!row.load && d && !IsSCMemoryState(d->kind)) Write(d, active, out[0]);
    return true;
  }

  // Typed loads with index addressing read the same constant memory: the
  // dwords at index x stride + scalar offset + offset.
  bool RunTypedLoad(const SCInst* inst, uint64_t active) {
    const auto* load = static_cast<const SCInstMemBuf*>(inst);
    const SCOperand* d = inst->GetDstOperand(0);
    if (!d || d->size > 8) return Fail("typed load wider than a value");
    if (!load->idxen || load->offen) return Fail("typed load form not interpreted");
    LaneWords index{}, descriptor{}, scalarOffset{};
    if (!ReadSrc(inst, 0, active, &index) || !ReadSrc(inst, 1, active, &descriptor) ||
        !ReadSrc(inst, 2, active, &scalarOffset)) {
      return false;
    }
    LaneWords out{};
    for (int l = 0; l < kWaveLanes; ++l) {
      const auto li = static_cast<size_t>(l);
      const auto buffer = static_cast<uint32_t>(descriptor[li]);
      const uint32_t address = static_cast<uint32_t>(index[li]) * load->stride +
                               static_cast<uint32_t>(scalarOffset[li]) + static_cast<uint32_t>(load->offset);
      uint64_t v = ConstantBufferWord(buffer, address / 4);
      if (d->size > 4) v |= uint64_t{ConstantBufferWord(buffer, address / 4 + 1)} << 32;
      out[li] = v;
    }
    Write(d, active, out);
    return true;
  }

  // Data-share memory as a fixed function of (GDS flag, byte address).
  static uint32_t ShareByte(bool gds, uint32_t address) {
    return static_cast<uint32_t>(ConstantBufferWord(gds ? 0x6D5u : 0x1D5u, address) & 0xffu);
  }
  static uint64_t ShareBytes(bool gds, uint32_t address, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t k = 0; k < n; ++k) v |= uint64_t{ShareByte(gds, address + k)} << (8 * k);
    return v;
  }
  bool RunShareRead(const SCInst* inst, uint64_t active) {
    const auto* ds = static_cast<const SCInstDataShare*>(inst);
    const SCOperand* d = inst->GetDstOperand(0);
    if (!d) return Fail("data-share read without destination");
    struct Form {
      SCOpcode opcode;
      uint32_t bytes;
      bool sign;
      bool two;
    };
    static constexpr Form kForms[] = {
        {SCOpcode::ds_read_b32, 4, false, false}, {SCOpcode::ds_read_b64, 8, false, false},
        {SCOpcode::ds_read_u8, 1, false, false},  {SCOpcode::ds_read_i8, 1, true, false},
        {SCOpcode::ds_read_u16, 2, false, false}, {SCOpcode::ds_read_i16, 2, true, false},
        {SCOpcode::ds_read2_b32, 4, false, true},
    };
    const Form* form = nullptr;
    for (const Form& f : kForms) {
      if (f.opcode == inst->opcode) form = &f;
    }
    if (!form) return Fail(std::string("data-share read not interpreted: ") + SCRow(inst->opcode).mnemonic);
    LaneWords address{};
    if (!ReadSrc(inst, 0, active, &address)) return false;
    LaneWords out{};
    for (int l = 0; l < kWaveLanes; ++l) {
      const auto li = static_cast<size_t>(l);
      const auto a = static_cast<uint32_t>(address[li]);
      uint64_t v = 0;
      if (form->two) {
        v = ShareBytes(ds->gds, a + static_cast<uint32_t>(ds->offset0) * 4, 4) |
            ShareBytes(ds->gds, a + static_cast<uint32_t>(ds->offset1) * 4, 4) << 32;
      } else {
        v = ShareBytes(ds->gds, a + static_cast<uint32_t>(ds->offset0), form->bytes);
        const uint32_t bits = 8 * form->bytes;
        if (form->sign && bits < 32 && (v >> (bits - 1) & 1)) v = interp_detail::W(v | ~0ull << bits);
      }
      out[li] = v;
    }
    Write(d, active, out);
    return true;
  }

  // Interpolation of the test parameters of the attribute slot source 0
  // names (InterpParameter): (P0 + i x P10) + j x P20 at the barycentrics
  // of sources 1 and 2, or the one parameter an immediate selects (0 P10,
  // 1 P20, 2 P0).
  bool RunInterp(const SCInst* inst, uint64_t active) {
    const SCOperand* slot = inst->GetSrcOperand(0);
    const SCOperand* d = inst->GetDstOperand(0);
    if (!d || !slot || slot->kind != SCOperandKind::LdsParam || slot->number < 0)
      return Fail("interpolation without its parameter slot");
    const auto s = static_cast<uint32_t>(slot->number);
    LaneWords out{};
    if (inst->opcode == SCOpcode::v_interp_mov_f32) {
      const SCOperand* which = inst->GetSrcOperand(1);
      if (!which || which->kind != SCOperandKind::Immediate || which->valueLow > 2)
        return Fail("interpolation move without its parameter");
      out.fill(std::bit_cast<uint32_t>(InterpParameter(s, which->valueLow == 2 ? 0 : which->valueLow + 1)));
    } else {
      // Two steps as the machine runs them: the first writes the
      // destination, the second reads j after it.
      LaneWords i{}, j{};
      if (!ReadSrc(inst, 1, active, &i)) return false;
      for (size_t l = 0; l < out.size(); ++l)
        out[l] = std::bit_cast<uint32_t>(InterpParameter(s, 1) * std::bit_cast<float>(static_cast<uint32_t>(i[l])) +
                                         InterpParameter(s, 0));
      Write(d, active, out);
      if (!ReadSrc(inst, 2, active, &j)) return false;
      for (size_t l = 0; l < out.size(); ++l)
        out[l] = std::bit_cast<uint32_t>(InterpParameter(s, 2) * std::bit_cast<float>(static_cast<uint32_t>(j[l])) +
                                         std::bit_cast<float>(static_cast<uint32_t>(out[l])));
    }
    Write(d, active, out);
    return true;
  }

  // An image atomic per active lane, in lane order, on the word at its
  // address (at most two dwords) of its resource (the descriptor's first dword).
  bool RunImageAtomic(const SCInst* inst, const SCMemRow& row, uint64_t active) {
    if (inst->GetSrcSize(0) > 8) return Fail("image address wider than a value");
    LaneWords address{}, data{}, resource{};
    if (!ReadSrc(inst, 0, active, &address) || !ReadSrc(inst, 1, active, &data) ||
        !ReadSrc(inst, 2, active, &resource))
      return false;
    LaneWords out{};
    for (int l = 0; l < kWaveLanes; ++l) {
      if (!(active >> l & 1)) continue;
      const auto li = static_cast<size_t>(l);
      if (inst->GetSrcSize(0) <= 4) address[li] &= 0xffffffffu;
      uint32_t& word = imageMemory[{static_cast<uint32_t>(resource[li]), address[li]}][0];
      out[li] = word;
      word = ApplySCMemOp(row.op, word, static_cast<uint32_t>(data[li]), data[li]);
    }
    const SCOperand* d = inst->GetDstOperand(0);
    if (d && !IsSCMemoryState(d->kind)) Write(d, active, out);
    return true;
  }

  // Whether an image instruction follows a UAV memory state: an image UAV
  // access, not a texture read.
  static bool ReachesImageMemory(const SCInst* inst) {
    for (uint32_t i = 0; i < inst->SrcCount(); ++i)
      if (const SCOperand* s = inst->GetSrcOperand(i); s && s->kind == SCOperandKind::MemUav) return true;
    return false;
  }

  // image_load of a UAV and image_store: the enabled channels of the texel
  // at the address dwords, packed.
  bool RunImageMemory(const SCInst* inst, uint64_t active) {
    const auto* image = static_cast<const SCInstImage*>(inst);
    const bool store = inst->Class() == SCClass::ImageStore;
    const uint32_t resourceSrc = store ? 2 : 1;
    if (inst->GetSrcSize(0) > 8) return Fail("image address wider than a value");
    std::vector<uint32_t> channels;
    for (uint32_t c = 0; c < 4; ++c)
      if (image->channels[c]) channels.push_back(c);
    if (channels.size() > 2) return Fail("image data wider than a value");
    LaneWords address{}, data{}, resource{};
    if (!ReadSrc(inst, 0, active, &address) || !ReadSrc(inst, resourceSrc, active, &resource)) return false;
    if (store && !ReadSrc(inst, 1, active, &data)) return false;
    const SCOperand* d = inst->GetDstOperand(0);
    if (!store && (!d || d->size != 4 * channels.size())) return Fail("image load result not its enabled channels");
    LaneWords out{};
    for (int l = 0; l < kWaveLanes; ++l) {
      if (!(active >> l & 1)) continue;
      const auto li = static_cast<size_t>(l);
      if (inst->GetSrcSize(0) <= 4) address[li] &= 0xffffffffu;
      auto& texel = imageMemory[{static_cast<uint32_t>(resource[li]), address[li]}];
      for (size_t k = 0; k < channels.size(); ++k) {
        if (store) texel[channels[k]] = static_cast<uint32_t>(data[li] >> (32 * k));
        else out[li] |= uint64_t{texel[channels[k]]} << (32 * k);
      }
    }
    if (!store) Write(d, active, out);
    return true;
  }

  // Samples and loads of the test texture (see TexelWord).
  bool RunImage(const SCInst* inst, uint64_t active) {
    const auto* image = static_cast<const SCInstImage*>(inst);
    const SCOperand* d = inst->GetDstOperand(0);
    if (!d) return Fail("image without destination");
    if (inst->GetSrcSize(0) > 8) return Fail("image address wider than a value");
    const bool samples = inst->Class() == SCClass::ImageSample || inst->Class() == SCClass::ImageGather4;
    LaneWords address{}, resource{}, sampler{};
    if (!ReadSrc(inst, 0, active, &address) || !ReadSrc(inst, 1, active, &resource)) return false;
    if (samples && !ReadSrc(inst, 2, active, &sampler)) return false;
    std::vector<uint32_t> channels;
    for (uint32_t c = 0; c < 4; ++c)
      if (image->channels[c]) channels.push_back(c);
    const uint32_t dwords = d->size / 4;
    if (channels.size() < dwords) return Fail("image result past its enabled channels");
    std::vector<LaneWords> out(std::max<uint32_t>(1, dwords));
    for (int l = 0; l < kWaveLanes; ++l) {
      const auto li = static_cast<size_t>(l);
      for (uint32_t k = 0; k < dwords; ++k) {
        out[k][li] = TexelWord(inst->opcode, static_cast<uint32_t>(resource[li]), static_cast<uint32_t>(sampler[li]),
                               static_cast<uint32_t>(address[li]), static_cast<uint32_t>(address[li] >> 32), channels[k]);
      }
    }
    if (IsVectorRecord(d) && dwords > 2) {
      WriteVectorDwords(d, active, out);
      return true;
    }
    LaneWords low{};
    for (size_t l = 0; l < low.size(); ++l) low[l] = out[0][l] | (dwords > 1 ? out[1][l] << 32 : 0);
    Write(d, active, low);
    return true;
  }

  // The lanes of `active` that take the first successor.
  bool RunTest(const SCInst* inst, uint64_t active, uint64_t* toFirst) {
    const SCOpcode o = inst->opcode;
    LaneWords a{}, b{};
    if (!ReadSrc(inst, 0, active, &a)) return false;
    const bool twoSources = inst->SrcCount() > 1 && inst->GetSrcOperand(1) &&
                            inst->GetSrcOperand(1)->kind != SCOperandKind::Label;
    if (twoSources && !ReadSrc(inst, 1, active, &b)) return false;
    if (o == SCOpcode::if_th_bit1 || o == SCOpcode::if_th_bit0) {
      *toFirst = active & (o == SCOpcode::if_th_bit1 ? a[0] : ~a[0]);
      return true;
    }
    bool pass = false;
    if (o == SCOpcode::if_wv_vccnz || o == SCOpcode::if_wv_vccz) {
      pass = ((a[0] & active) != 0) == (o == SCOpcode::if_wv_vccnz);
    } else if (o == SCOpcode::if_wv_bit1 || o == SCOpcode::if_wv_bit0) {
      pass = ((a[0] >> (b[0] & 31) & 1) != 0) == (o == SCOpcode::if_wv_bit1);
    } else {
      static constexpr std::pair<SCOpcode, SCInterpShape> kTests[] = {
          {SCOpcode::if_wv_i32, SCInterpShape::CmpI32},
          {SCOpcode::if_wv_u32, SCInterpShape::CmpU32},
          {SCOpcode::if_wv_f32, SCInterpShape::CmpF32},
      };
      const SCInterpShape* shape = nullptr;
      for (const auto& t : kTests) {
        if (t.first == o) shape = &t.second;
      }
      if (!shape) return Fail(std::string("test not interpreted: ") + SCRow(o).mnemonic);
      // The lowered branch goes to the false side only when no lane passes.
      for (int l = 0; l < kWaveLanes && !pass; ++l) {
        const auto li = static_cast<size_t>(l);
        pass = (active >> l & 1) && CompareLane(*shape, inst->GetCondition(), a[li], b[li]);
      }
    }
    *toFirst = pass ? active : 0;
    return true;
  }

  bool RunBlock(SCBlock* b, uint64_t active, const std::array<int16_t, kWaveLanes>& from, uint64_t* toFirst) {
    if (!RunPhis(b, active, from)) return false;
    bool leading = true;
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      const SCOpcode o = inst->opcode;
      if (o == SCOpcode::phi) {
        if (IsCopyPhi(inst)) {
          LaneWords words{};
          if (!ReadSrc(inst, 0, active, &words)) return false;
          if (!inst->GetDstOperand(0)) return Fail("phi without destination");
          Write(inst->GetDstOperand(0), active, words);
        } else if (!leading) {
          return Fail("phi after other instructions");
        }
        continue;
      }
      leading = false;
      // A join of memory states, and a fence (one wave's accesses complete
      // in order): states carry no value.
      if (o == SCOpcode::mem_merge || o == SCOpcode::fence) continue;
      // A value nobody defined (dead code keeps such reads): 0.
      if (o == SCOpcode::undefined) {
        if (!inst->GetDstOperand(0)) return Fail("undefined without destination");
        Write(inst->GetDstOperand(0), active, LaneWords{});
        continue;
      }
      if (o == SCOpcode::init_opnd || o == SCOpcode::sys_input) {
        const SCOperand* d = inst->GetDstOperand(0);
        // Memory states and parameter slots carry no lane values.
        if (d && (IsSCMemoryState(d->kind) || d->kind == SCOperandKind::LdsParam)) continue;
        if (!d || !WriteInput(d, active)) return Fail("input without values");
        continue;
      }
      if (o == SCOpcode::exp) {
        if (!RunExport(inst, active)) return false;
        continue;
      }
      if (o == SCOpcode::s_sendmsg) {
        if (!RunMessage(inst, active)) return false;
        continue;
      }
      if (o == SCOpcode::merge) {
        if (!RunMerge(inst, active)) return false;
        continue;
      }
      if (o == SCOpcode::s_buffer_load_dword) {
        if (!RunConstantLoad(inst, active)) return false;
        continue;
      }
      bool ran = false;
      if (!RunMemoryAccess(inst, active, &ran)) return false;
      if (ran) continue;
      if (o == SCOpcode::v_interp_mac2_f32 || o == SCOpcode::v_interp_mov_f32) {
        if (!RunInterp(inst, active)) return false;
        continue;
      }
      if (inst->Class() == SCClass::InternalCF) {
        if (inst != b->LastInst()) return Fail("test before the end of its block");
        if (b->SuccCount() != 2) return Fail("test in a block without two successors");
        if (!RunTest(inst, active, toFirst)) return false;
        continue;
      }
      const SCInterpOp* op = FindSCInterpOp(o);
      if (!op) return Fail(std::string("opcode not interpreted: ") + SCRow(o).mnemonic);
      if (!RunAlu(inst, *op, active)) return false;
    }
    if (b->SuccCount() == 2 && !SCBlockLastControlFlowInst(b)) return Fail("two successors without a test");
    return true;
  }

  // Memory, data-share and image accesses (`*ran` false: not one).
  bool RunMemoryAccess(const SCInst* inst, uint64_t active, bool* ran) {
    const SCOpcode o = inst->opcode;
    *ran = true;
    if (memoryOn && (inst->IsDataShare() || inst->IsMemory()) && FindMemoryOp(o)) {
      return RunMemory(inst, *FindMemoryOp(o), active);
    }
    if (readOnlyMemory && inst->Class() == SCClass::TbufLoad) return RunTypedLoad(inst, active);
    if (readOnlyMemory && inst->Class() == SCClass::DataShareLoad) return RunShareRead(inst, active);
    if ((o == SCOpcode::buffer_load_dword && !dwordsInMemory) || o == SCOpcode::s_load_dword) {
      return RunReadOnlyLoad(inst, active);
    }
    if (const SCMemRow* row = FindSCMemRow(kSCDataShareRows, o)) return RunDataShare(inst, *row, active);
    if (const SCMemRow* row = FindSCMemRow(kSCBufferRows, o)) return RunBuffer(inst, *row, active);
    if (const SCMemRow* row = FindSCMemRow(kSCImageAtomicRows, o)) return RunImageAtomic(inst, *row, active);
    if (inst->IsImage() && inst->Class() != SCClass::ImageAtomic && ReachesImageMemory(inst)) {
      return RunImageMemory(inst, active);
    }
    if (inst->IsImage() && inst->Class() != SCClass::ImageStore && inst->Class() != SCClass::ImageAtomic) {
      return RunImage(inst, active);
    }
    *ran = false;
    return true;
  }

  // ---- Byte memories ----
  enum class MemKind : uint8_t { Load, Store, Add, Load2, Store2 };
  struct MemoryOp {
    SCOpcode opcode;
    MemKind kind;
    uint8_t bytes;
    bool sign;
  };
  static const MemoryOp* FindMemoryOp(SCOpcode o) {
    using O = SCOpcode;
    static constexpr MemoryOp kOps[] = {
        {O::buffer_load_dword, MemKind::Load, 4, false},     {O::buffer_load_dwordx2, MemKind::Load, 8, false},
        {O::buffer_load_format_x, MemKind::Load, 4, false},  {O::buffer_load_sbyte, MemKind::Load, 1, true},
        {O::buffer_load_ubyte, MemKind::Load, 1, false},     {O::buffer_load_sshort, MemKind::Load, 2, true},
        {O::buffer_load_ushort, MemKind::Load, 2, false},    {O::tbuffer_load_format_x, MemKind::Load, 4, false},
        {O::buffer_store_byte, MemKind::Store, 1, false},    {O::buffer_store_short, MemKind::Store, 2, false},
        {O::buffer_store_dword, MemKind::Store, 4, false},   {O::buffer_store_dwordx2, MemKind::Store, 8, false},
        {O::buffer_store_format_x, MemKind::Store, 4, false}, {O::tbuffer_store_format_x, MemKind::Store, 4, false},
        {O::buffer_atomic_add, MemKind::Add, 4, false},
        {O::ds_read_b32, MemKind::Load, 4, false},           {O::ds_read_b64, MemKind::Load, 8, false},
        {O::ds_read_i8, MemKind::Load, 1, true},             {O::ds_read_u8, MemKind::Load, 1, false},
        {O::ds_read_i16, MemKind::Load, 2, true},            {O::ds_read_u16, MemKind::Load, 2, false},
        {O::ds_write_b32, MemKind::Store, 4, false},         {O::ds_write_b64, MemKind::Store, 8, false},
        {O::ds_write_b8, MemKind::Store, 1, false},          {O::ds_write_b16, MemKind::Store, 2, false},
        {O::ds_add_rtn_u32, MemKind::Add, 4, false},         {O::ds_add_u32, MemKind::Add, 4, false},
        {O::ds_read2_b32, MemKind::Load2, 4, false},         {O::ds_read2st64_b32, MemKind::Load2, 4, false},
        {O::ds_write2_b32, MemKind::Store2, 4, false},       {O::ds_write2st64_b32, MemKind::Store2, 4, false},
    };
    for (const MemoryOp& m : kOps) {
      if (m.opcode == o) return &m;
    }
    return nullptr;
  }
  static constexpr uint32_t kRecordStride = 16;
  uint8_t ReadByte(uint64_t key) const {
    const std::map<uint64_t, uint8_t>& m = onLaneScratch ? laneScratch : memory;
    auto it = m.find(key);
    return it != m.end() ? it->second : UnwrittenByte(key);
  }
  static uint8_t UnwrittenByte(uint64_t key) { return static_cast<uint8_t>((key * 0x9E3779B97F4A7C15ull) >> 56); }
  // The dword an unwritten scratch word of one lane reads, as RunMemory
  // keys it (resource, 32-bit address, the lane in bits 56-61).
  static uint32_t UnwrittenScratchDword(uint32_t resource, uint32_t address, int lane) {
    const uint64_t key = (((uint64_t{resource} & 0x7FFFFFFFull) << 32) | address) ^ (static_cast<uint64_t>(lane) << 56);
    uint32_t v = 0;
    for (uint32_t b = 0; b < 4; ++b) v |= uint32_t{UnwrittenByte(Key(key, b))} << (8 * b);
    return v;
  }
  uint64_t ReadBytes(uint64_t key, uint32_t n, bool sign) const {
    uint64_t v = 0;
    for (uint32_t b = 0; b < n; ++b) v |= uint64_t{ReadByte(Key(key, b))} << (8 * b);
    if (sign && n < 8 && (v >> (8 * n - 1) & 1)) v |= ~0ull << (8 * n);
    return n < 8 ? v & 0xFFFFFFFFull : v;
  }
  void WriteBytes(uint64_t key, uint32_t n, uint64_t v) {
    for (uint32_t b = 0; b < n; ++b) (onLaneScratch ? laneScratch : memory)[Key(key, b)] = static_cast<uint8_t>(v >> (8 * b));
  }
  // Keys: bit 63 the space (1 data share), bits 32-62 the resource, the
  // address below; bytes wrap within their space and resource.
  static uint64_t Key(uint64_t key, uint32_t b) {
    return (key & ~0xFFFFFFFFull) | static_cast<uint32_t>(static_cast<uint32_t>(key) + b);
  }

  bool RunMemory(const SCInst* inst, const MemoryOp& op, uint64_t active) {
    onLaneScratch = perLaneScratch && !inst->IsDataShare() && OnScratch(inst);
    const bool ds = inst->IsDataShare();
    const bool store = op.kind == MemKind::Store || op.kind == MemKind::Store2;
    const uint32_t n = inst->SrcCount();
    std::vector<LaneWords> src(n);
    for (uint32_t i = 0; i < n; ++i) {
      if (inst->GetSrcOperand(i) && !ReadSrc(inst, i, active, &src[i])) return false;
    }
    // Buffer sources: address, [data,] resource, scalar offset.
    const uint32_t data = 1;
    const uint32_t resource = ds ? 0 : (op.kind == MemKind::Load ? 1 : 2);
    const uint32_t scalarOffset = resource + 1;
    if (!ds && (n <= scalarOffset || !inst->GetSrcOperand(resource) || !inst->GetSrcOperand(scalarOffset))) {
      return Fail("buffer access without its resource and offset");
    }
    if ((store || op.kind == MemKind::Add) && (n <= data || !inst->GetSrcOperand(data))) {
      return Fail("memory write without data");
    }
    if (op.kind == MemKind::Store2 && (n <= 2 || !inst->GetSrcOperand(2))) return Fail("pair write without data");
    LaneWords out{};
    for (int l = 0; l < kWaveLanes; ++l) {
      if (!(active >> l & 1)) continue;
      const auto li = static_cast<size_t>(l);
      uint64_t key = 0;
      uint64_t key2 = 0;
      if (ds) {
        const auto* d = static_cast<const SCInstDataShare*>(inst);
        const auto base = static_cast<uint32_t>(src[0][li]);
        const uint32_t shift = op.kind == MemKind::Load2 || op.kind == MemKind::Store2
                                   ? (inst->opcode == SCOpcode::ds_read2st64_b32 ||
                                              inst->opcode == SCOpcode::ds_write2st64_b32
                                          ? 8
                                          : 2)
                                   : 0;
        key = (1ull << 63) | static_cast<uint32_t>(base + (static_cast<uint32_t>(d->offset0) << shift));
        key2 = (1ull << 63) | static_cast<uint32_t>(base + (static_cast<uint32_t>(d->offset1) << shift));
      } else {
        const auto* m = static_cast<const SCInstMemBuf*>(inst);
        if (m->addr64) return Fail("64-bit buffer addresses are not interpreted");
        const uint64_t a = src[0][li];
        uint32_t address = static_cast<uint32_t>(m->offset) + static_cast<uint32_t>(src[scalarOffset][li]);
        if (m->offen && m->idxen) {
          address += static_cast<uint32_t>(a) * kRecordStride + static_cast<uint32_t>(a >> 32);
        } else if (m->idxen) {
          address += static_cast<uint32_t>(a) * kRecordStride;
        } else if (m->offen) {
          address += static_cast<uint32_t>(a);
        }
        key = ((src[resource][li] & 0x7FFFFFFFull) << 32) | address;
        if (perLaneScratch && OnScratch(inst)) key ^= static_cast<uint64_t>(l) << 56;
      }
      switch (op.kind) {
        case MemKind::Load: out[li] = ReadBytes(key, op.bytes, op.sign); break;
        case MemKind::Load2:
          out[li] = ReadBytes(key, op.bytes, false) | (ReadBytes(key2, op.bytes, false) << 32);
          break;
        case MemKind::Store: WriteBytes(key, op.bytes, src[data][li]); break;
        case MemKind::Store2:
          WriteBytes(key, op.bytes, src[1][li]);
          WriteBytes(key2, op.bytes, src[2][li]);
          break;
        case MemKind::Add: {
          const uint64_t old = ReadBytes(key, op.bytes, false);
          out[li] = old;
          WriteBytes(key, op.bytes, old + src[data][li]);
          break;
        }
      }
    }
    onLaneScratch = false;
    if (const SCOperand* d = inst->GetDstOperand(0)) Write(d, active, out);
    return true;
  }

  static bool OnScratch(const SCInst* inst) {
    for (uint32_t i = 0; i < inst->SrcCount(); ++i)
      if (inst->GetSrcOperand(i) && inst->GetSrcOperand(i)->kind == SCOperandKind::MemScratch) return true;
    return inst->GetDstOperand(0) && inst->GetDstOperand(0)->kind == SCOperandKind::MemScratch;
  }

  bool memoryOn = false;
  bool perLaneScratch = false;
  std::map<uint64_t, uint8_t> memory;
  // Per-lane scratch bytes (the lane in bits 56-61 of the key), apart from
  // the memory image; set while an access reaches them.
  std::map<uint64_t, uint8_t> laneScratch;
  bool onLaneScratch = false;

  const SCCFG* cfg;
  uint64_t exec;
  uint32_t blockLimit;
  std::string error;
  std::unordered_map<const SCOperand*, LaneWords> inputs;
  std::unordered_map<const SCOperand*, std::vector<LaneWords>> inputDwords;
  std::unordered_map<const SCOperand*, Value> values;
  std::map<SCExportKey, SCExportLanes> exports;
  std::vector<SCMessage> messages;
  std::unordered_map<const SCBlock*, uint32_t> blockRuns;
  std::map<uint32_t, uint32_t> lds;
  std::map<std::pair<uint32_t, uint64_t>, uint32_t> bufferMemory;
  std::map<std::pair<uint32_t, uint64_t>, std::array<uint32_t, 4>> imageMemory;
  bool dwordsInMemory = false;
  bool readOnlyMemory = false;
};

}  // namespace orv::sc::testing
