// Operation numbers of the x86 opcode table that the generators append
// directly (the generic add, sub, mul, min, max, move, and, or, xor and
// shuffle come from the emitter's genericOps).
#pragma once

#include <cstdint>

namespace orv::svp {

enum SvpGenOp : uint32_t {
  kOpMovGpr = 0,
  kOpMovImm = 1,
  kOpAddGpr = 5,
  kOpSubGpr = 9,
  kOpSbbGpr = 10,
  kOpNegGpr = 11,
  kOpCmpGpr = 13,
  kOpRet = 16,
  kOpShlImm = 22,
  kOpAddImm = 37,
  kOpSubImm = 38,
  kOpCmpImm = 41,
  kOpAddps = 53,
  kOpSubps = 54,
  kOpMulps = 55,
  kOpDivps = 56,
  kOpMaxps = 57,
  kOpMinps = 58,
  kOpRsqrtps = 60,
  kOpRcpps = 61,
  kOpAndps = 62,
  kOpAndnps = 63,
  kOpOrps = 64,
  kOpXorps = 65,
  kOpMovaps = 67,
  kOpCmpps = 70,
  kOpCvtpi2ps = 73,
  kOpCvttps2pi = 76,
  kOpMovhlps = 77,
  kOpMovlhps = 78,
  kOpMovss = 86,
  kOpMovdXmm = 116,
  kOpPunpckldq = 122,
  kOpPcmpgtd = 126,
  kOpPcmpeqd = 127,
  kOpPmuludq = 128,
  kOpPand = 135,
  kOpPandn = 136,
  kOpPor = 137,
  kOpPxor = 138,
  kOpPsubd = 139,
  kOpPaddd = 141,
  kOpPslld = 143,
  kOpPsrld = 145,
  kOpPslldq = 144,
  kOpCvttps2dq = 157,
  kOpCvtdq2ps = 158,
  kOpSqrtps = 159,
  kOpShuffle = 206,
  kOpAndNot = 207,
};

// cmpps predicates.
enum SvpCmpPredicate : uint32_t {
  kCmpEq = 0,
  kCmpLt = 1,
  kCmpLe = 2,
  kCmpUnord = 3,
  kCmpNe = 4,
  kCmpNlt = 5,
  kCmpNle = 6,
};

// IL relations of cmp, set and the compare slot.
enum SvpRelation : uint32_t { kRelNe = 0, kRelEq = 1, kRelGe = 2, kRelGt = 3, kRelLe = 4, kRelLt = 5 };

}  // namespace orv::svp
