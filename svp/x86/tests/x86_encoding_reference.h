// An encoding reference for the encoder tests, written from the instruction
// rows (prefixes, opcode bytes, ModRM extension, immediate size) and the
// ModRM/SIB/REX rules of the processor manuals, without the product's table
// or its address-mode shrinking rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::svp::x86ref {

// Rm has a register in the ModRM reg field and a register or memory in r/m. Ext has one operand in
// r/m and a digit in the reg field. RegOp adds the register to the last opcode byte and has no
// ModRM. Bare has no operand at all.
enum class Kind { Rm, Ext, RegOp, Bare };
// Tells the tests which registers to try. It does not affect assembly: the MMX and XMM forms of
// movd, rows 92 and 116, differ only by the 0x66 in their prefixes.
enum class Cls { Gpr, Xmm, Mmx };
// Limits the r/m operand of the load form only; stores depend on storeXor. Row 117 is RegOnly and
// still has a memory store.
enum class Forms { Any, MemOnly, RegOnly };

struct RefRow {
  // The operation number that the tests also put in the record, so it must agree with the
  // encoder's numbering.
  uint16_t op;
  const char* mnemonic;
  // Kept apart from the opcode because a REX byte has to go between the two, as in 66 REX 0F 6E.
  std::vector<uint8_t> prefixes;
  std::vector<uint8_t> opcode;
  Kind kind;
  // Rows that share an opcode are told apart by this digit: F7 with 3 is neg, with 2 it is not,
  // and with 4 it is mul.
  int digit;        // ModRM reg extension for Ext rows
  // For example 8B ^ 2 gives 89 for mov, 0F 28 ^ 1 gives 0F 29 for movaps, and 0F 6F ^ 0x10 gives
  // 0F 7F for movdqa.
  int storeXor;     // -1: no store form; else XOR into the last byte (0 keeps it)
  // Row 2 is the exception: Assemble widens its 4 bytes to 8 for a 64-bit register in 64-bit code.
  int immBytes;     // 0, 1, 2, 4
  // dstCls is the class of the reg-field operand for Rm rows, even in a store, where that register
  // is the source. Ext rows use it for their r/m operand.
  Cls dstCls, srcCls;
  Forms forms;
};

// The table is built on the first call and lives until the program ends, so references to rows and
// pointers to their mnemonics stay valid.
inline const std::vector<RefRow>& Rows() {
  using K = Kind;
  using C = Cls;
  using F = Forms;
  // Numbers without a row are not covered by the matrix. Among them are 19, 47 and 66, whose bytes
  // depend on a condition, a position or a displacement; the encoder tests check them by hand.
  static const std::vector<RefRow> rows = {
      {0, "mov", {}, {0x8B}, K::Rm, 0, 2, 0, C::Gpr, C::Gpr, F::Any},
      {1, "mov", {}, {0xC7}, K::Ext, 0, -1, 4, C::Gpr, C::Gpr, F::Any},
      {2, "mov", {}, {0xB8}, K::RegOp, 0, -1, 4, C::Gpr, C::Gpr, F::RegOnly},
      {3, "movzx", {}, {0x0F, 0xB7}, K::Rm, 0, -1, 0, C::Gpr, C::Gpr, F::Any},
      {4, "lea", {}, {0x8D}, K::Rm, 0, -1, 0, C::Gpr, C::Gpr, F::MemOnly},
      {5, "add", {}, {0x03}, K::Rm, 0, 2, 0, C::Gpr, C::Gpr, F::Any},
      {6, "or", {}, {0x0B}, K::Rm, 0, 2, 0, C::Gpr, C::Gpr, F::Any},
      {7, "xor", {}, {0x33}, K::Rm, 0, 2, 0, C::Gpr, C::Gpr, F::Any},
      {8, "and", {}, {0x23}, K::Rm, 0, 2, 0, C::Gpr, C::Gpr, F::Any},
      {9, "sub", {}, {0x2B}, K::Rm, 0, 2, 0, C::Gpr, C::Gpr, F::Any},
      {10, "sbb", {}, {0x1B}, K::Rm, 0, 2, 0, C::Gpr, C::Gpr, F::Any},
      {11, "neg", {}, {0xF7}, K::Ext, 3, -1, 0, C::Gpr, C::Gpr, F::Any},
      {12, "not", {}, {0xF7}, K::Ext, 2, -1, 0, C::Gpr, C::Gpr, F::Any},
      {13, "cmp", {}, {0x3B}, K::Rm, 0, 2, 0, C::Gpr, C::Gpr, F::Any},
      {14, "test", {}, {0x85}, K::Rm, 0, -1, 0, C::Gpr, C::Gpr, F::Any},
      {15, "call", {}, {0xFF}, K::Ext, 2, -1, 0, C::Gpr, C::Gpr, F::Any},
      {16, "ret", {}, {0xC3}, K::Bare, 0, -1, 0, C::Gpr, C::Gpr, F::Any},
      {17, "push", {}, {0x50}, K::RegOp, 0, -1, 0, C::Gpr, C::Gpr, F::RegOnly},
      {18, "pop", {}, {0x58}, K::RegOp, 0, -1, 0, C::Gpr, C::Gpr, F::RegOnly},
      {20, "cmove", {}, {0x0F, 0x44}, K::Rm, 0, -1, 0, C::Gpr, C::Gpr, F::Any},
      {21, "sete", {}, {0x0F, 0x94}, K::Ext, 0, -1, 0, C::Gpr, C::Gpr, F::Any},
      {22, "shl", {}, {0xC1}, K::Ext, 4, -1, 1, C::Gpr, C::Gpr, F::Any},
      {23, "shr", {}, {0xC1}, K::Ext, 5, -1, 1, C::Gpr, C::Gpr, F::Any},
      {24, "rcl", {}, {0xC1}, K::Ext, 2, -1, 1, C::Gpr, C::Gpr, F::Any},
      {25, "sar", {}, {0xC1}, K::Ext, 7, -1, 1, C::Gpr, C::Gpr, F::Any},
      {26, "shl", {}, {0xD3}, K::Ext, 4, -1, 0, C::Gpr, C::Gpr, F::Any},
      {27, "shr", {}, {0xD3}, K::Ext, 5, -1, 0, C::Gpr, C::Gpr, F::Any},
      {28, "rcl", {}, {0xD3}, K::Ext, 2, -1, 0, C::Gpr, C::Gpr, F::Any},
      {29, "sar", {}, {0xD3}, K::Ext, 7, -1, 0, C::Gpr, C::Gpr, F::Any},
      {30, "mul", {}, {0xF7}, K::Ext, 4, -1, 0, C::Gpr, C::Gpr, F::Any},
      {31, "test", {}, {0xF7}, K::Ext, 0, -1, 4, C::Gpr, C::Gpr, F::Any},
      {32, "imul", {}, {0x0F, 0xAF}, K::Rm, 0, -1, 0, C::Gpr, C::Gpr, F::Any},
      {33, "imul", {}, {0x69}, K::Rm, 0, -1, 4, C::Gpr, C::Gpr, F::Any},
      {34, "and", {}, {0x81}, K::Ext, 4, -1, 4, C::Gpr, C::Gpr, F::Any},
      {35, "or", {}, {0x81}, K::Ext, 1, -1, 4, C::Gpr, C::Gpr, F::Any},
      {36, "xor", {}, {0x81}, K::Ext, 6, -1, 4, C::Gpr, C::Gpr, F::Any},
      {37, "add", {}, {0x81}, K::Ext, 0, -1, 4, C::Gpr, C::Gpr, F::Any},
      {38, "sub", {}, {0x81}, K::Ext, 5, -1, 4, C::Gpr, C::Gpr, F::Any},
      {39, "inc", {}, {0xFF}, K::Ext, 0, -1, 0, C::Gpr, C::Gpr, F::Any},
      {40, "dec", {}, {0xFF}, K::Ext, 1, -1, 0, C::Gpr, C::Gpr, F::Any},
      {41, "cmp", {}, {0x81}, K::Ext, 7, -1, 4, C::Gpr, C::Gpr, F::Any},
      {43, "ret", {}, {0xC2}, K::Bare, 0, -1, 2, C::Gpr, C::Gpr, F::Any},
      {45, "int3", {}, {0xCC}, K::Bare, 0, -1, 0, C::Gpr, C::Gpr, F::Any},
      {46, "rep", {}, {0xF3, 0xA5}, K::Bare, 0, -1, 0, C::Gpr, C::Gpr, F::Any},
      {48, "rdtsc", {}, {0x0F, 0x31}, K::Bare, 0, -1, 0, C::Gpr, C::Gpr, F::Any},
      {49, "mfence", {}, {0x0F, 0xAE, 0xF0}, K::Bare, 0, -1, 0, C::Gpr, C::Gpr, F::Any},
      {50, "div", {}, {0xF7}, K::Ext, 6, -1, 0, C::Gpr, C::Gpr, F::Any},
      {53, "addps", {}, {0x0F, 0x58}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {54, "subps", {}, {0x0F, 0x5C}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {55, "mulps", {}, {0x0F, 0x59}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {56, "divps", {}, {0x0F, 0x5E}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {57, "maxps", {}, {0x0F, 0x5F}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {58, "minps", {}, {0x0F, 0x5D}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {59, "shufps", {}, {0x0F, 0xC6}, K::Rm, 0, -1, 1, C::Xmm, C::Xmm, F::Any},
      {60, "rsqrtps", {}, {0x0F, 0x52}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {61, "rcpps", {}, {0x0F, 0x53}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {62, "andps", {}, {0x0F, 0x54}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {63, "andnps", {}, {0x0F, 0x55}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {64, "orps", {}, {0x0F, 0x56}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {65, "xorps", {}, {0x0F, 0x57}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {67, "movaps", {}, {0x0F, 0x28}, K::Rm, 0, 1, 0, C::Xmm, C::Xmm, F::Any},
      {68, "movups", {}, {0x0F, 0x10}, K::Rm, 0, 1, 0, C::Xmm, C::Xmm, F::Any},
      {70, "cmpps", {}, {0x0F, 0xC2}, K::Rm, 0, -1, 1, C::Xmm, C::Xmm, F::Any},
      {71, "movlps", {}, {0x0F, 0x12}, K::Rm, 0, 1, 0, C::Xmm, C::Xmm, F::MemOnly},
      {72, "movhps", {}, {0x0F, 0x16}, K::Rm, 0, 1, 0, C::Xmm, C::Xmm, F::MemOnly},
      {73, "cvtpi2ps", {}, {0x0F, 0x2A}, K::Rm, 0, -1, 0, C::Xmm, C::Mmx, F::Any},
      {74, "cvtps2pi", {}, {0x0F, 0x2D}, K::Rm, 0, -1, 0, C::Mmx, C::Xmm, F::Any},
      {75, "cvtsi2ss", {0xF3}, {0x0F, 0x2A}, K::Rm, 0, -1, 0, C::Xmm, C::Gpr, F::Any},
      {76, "cvttps2pi", {}, {0x0F, 0x2C}, K::Rm, 0, -1, 0, C::Mmx, C::Xmm, F::Any},
      {77, "movhlps", {}, {0x0F, 0x12}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::RegOnly},
      {78, "movlhps", {}, {0x0F, 0x16}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::RegOnly},
      {79, "unpckhps", {}, {0x0F, 0x15}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {80, "unpcklps", {}, {0x0F, 0x14}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {81, "movmskps", {}, {0x0F, 0x50}, K::Rm, 0, -1, 0, C::Gpr, C::Xmm, F::RegOnly},
      {82, "addss", {0xF3}, {0x0F, 0x58}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {83, "subss", {0xF3}, {0x0F, 0x5C}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {84, "mulss", {0xF3}, {0x0F, 0x59}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {85, "divss", {0xF3}, {0x0F, 0x5E}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {86, "movss", {0xF3}, {0x0F, 0x10}, K::Rm, 0, 1, 0, C::Xmm, C::Xmm, F::Any},
      {87, "cmpss", {0xF3}, {0x0F, 0xC2}, K::Rm, 0, -1, 1, C::Xmm, C::Xmm, F::Any},
      {88, "stmxcsr", {}, {0x0F, 0xAE}, K::Ext, 3, -1, 0, C::Gpr, C::Gpr, F::MemOnly},
      {89, "ldmxcsr", {}, {0x0F, 0xAE}, K::Ext, 2, -1, 0, C::Gpr, C::Gpr, F::MemOnly},
      {90, "fxsave", {}, {0x0F, 0xAE}, K::Ext, 0, -1, 0, C::Gpr, C::Gpr, F::MemOnly},
      {91, "emms", {}, {0x0F, 0x77}, K::Bare, 0, -1, 0, C::Gpr, C::Gpr, F::Any},
      {92, "movd", {}, {0x0F, 0x6E}, K::Rm, 0, -1, 0, C::Mmx, C::Gpr, F::Any},
      {93, "movq", {}, {0x0F, 0x6F}, K::Rm, 0, 0x10, 0, C::Mmx, C::Mmx, F::Any},
      {94, "punpcklbw", {}, {0x0F, 0x60}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {95, "punpcklwd", {}, {0x0F, 0x61}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {96, "punpckldq", {}, {0x0F, 0x62}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {97, "packsswb", {}, {0x0F, 0x63}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {98, "pcmpgtb", {}, {0x0F, 0x64}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {99, "pcmpgtw", {}, {0x0F, 0x65}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {100, "pcmpgtd", {}, {0x0F, 0x66}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {101, "pcmpeqd", {}, {0x0F, 0x76}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {102, "packuswb", {}, {0x0F, 0x67}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {103, "punpckhbw", {}, {0x0F, 0x68}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {104, "punpckhwd", {}, {0x0F, 0x69}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {105, "punpckhdq", {}, {0x0F, 0x6A}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {106, "packssdw", {}, {0x0F, 0x6B}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {107, "pand", {}, {0x0F, 0xDB}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {108, "pandn", {}, {0x0F, 0xDF}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {109, "por", {}, {0x0F, 0xEB}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {110, "pxor", {}, {0x0F, 0xEF}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {111, "psubd", {}, {0x0F, 0xFA}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {112, "paddd", {}, {0x0F, 0xFE}, K::Rm, 0, -1, 0, C::Mmx, C::Mmx, F::Any},
      {113, "psrad", {}, {0x0F, 0x72}, K::Ext, 4, -1, 1, C::Mmx, C::Mmx, F::RegOnly},
      {114, "pslld", {}, {0x0F, 0x72}, K::Ext, 6, -1, 1, C::Mmx, C::Mmx, F::RegOnly},
      {115, "psrld", {}, {0x0F, 0x72}, K::Ext, 2, -1, 1, C::Mmx, C::Mmx, F::RegOnly},
      {116, "movd", {0x66}, {0x0F, 0x6E}, K::Rm, 0, -1, 0, C::Xmm, C::Gpr, F::Any},
      {117, "movq", {0x66}, {0x0F, 0xD6}, K::Rm, 0, 0, 0, C::Xmm, C::Xmm, F::RegOnly},
      {118, "movq", {0xF3}, {0x0F, 0x7E}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {119, "movsd", {0xF2}, {0x0F, 0x10}, K::Rm, 0, 1, 0, C::Xmm, C::Xmm, F::Any},
      {120, "punpcklbw", {0x66}, {0x0F, 0x60}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {121, "punpcklwd", {0x66}, {0x0F, 0x61}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {122, "punpckldq", {0x66}, {0x0F, 0x62}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {123, "punpcklqdq", {0x66}, {0x0F, 0x6C}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {124, "packsswb", {0x66}, {0x0F, 0x63}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {125, "pcmpgtw", {0x66}, {0x0F, 0x65}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {126, "pcmpgtd", {0x66}, {0x0F, 0x66}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {127, "pcmpeqd", {0x66}, {0x0F, 0x76}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {128, "pmuludq", {0x66}, {0x0F, 0xF4}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {129, "packuswb", {0x66}, {0x0F, 0x67}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {130, "punpckhbw", {0x66}, {0x0F, 0x68}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {131, "punpckhwd", {0x66}, {0x0F, 0x69}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {132, "punpckhdq", {0x66}, {0x0F, 0x6A}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {133, "punpckhqdq", {0x66}, {0x0F, 0x6D}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {134, "packssdw", {0x66}, {0x0F, 0x6B}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {135, "pand", {0x66}, {0x0F, 0xDB}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {136, "pandn", {0x66}, {0x0F, 0xDF}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {137, "por", {0x66}, {0x0F, 0xEB}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {138, "pxor", {0x66}, {0x0F, 0xEF}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {139, "psubd", {0x66}, {0x0F, 0xFA}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {140, "psubq", {0x66}, {0x0F, 0xFB}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {141, "paddd", {0x66}, {0x0F, 0xFE}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {142, "psrad", {0x66}, {0x0F, 0x72}, K::Ext, 4, -1, 1, C::Xmm, C::Xmm, F::RegOnly},
      {143, "pslld", {0x66}, {0x0F, 0x72}, K::Ext, 6, -1, 1, C::Xmm, C::Xmm, F::RegOnly},
      {144, "pslldq", {0x66}, {0x0F, 0x73}, K::Ext, 7, -1, 1, C::Xmm, C::Xmm, F::RegOnly},
      {145, "psrld", {0x66}, {0x0F, 0x72}, K::Ext, 2, -1, 1, C::Xmm, C::Xmm, F::RegOnly},
      {146, "psrldq", {0x66}, {0x0F, 0x73}, K::Ext, 3, -1, 1, C::Xmm, C::Xmm, F::RegOnly},
      {147, "pshufd", {0x66}, {0x0F, 0x70}, K::Rm, 0, -1, 1, C::Xmm, C::Xmm, F::Any},
      {148, "pshuflw", {0xF2}, {0x0F, 0x70}, K::Rm, 0, -1, 1, C::Xmm, C::Xmm, F::Any},
      {149, "pshufhw", {0xF3}, {0x0F, 0x70}, K::Rm, 0, -1, 1, C::Xmm, C::Xmm, F::Any},
      {150, "movdq2q", {0xF2}, {0x0F, 0xD6}, K::Rm, 0, -1, 0, C::Mmx, C::Xmm, F::RegOnly},
      {151, "movdqa", {0x66}, {0x0F, 0x6F}, K::Rm, 0, 0x10, 0, C::Xmm, C::Xmm, F::Any},
      {152, "movdqu", {0xF3}, {0x0F, 0x6F}, K::Rm, 0, 0x10, 0, C::Xmm, C::Xmm, F::Any},
      {156, "cvtps2dq", {0x66}, {0x0F, 0x5B}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {157, "cvttps2dq", {0xF3}, {0x0F, 0x5B}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {158, "cvtdq2ps", {}, {0x0F, 0x5B}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {159, "sqrtps", {}, {0x0F, 0x51}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {160, "pminsw", {0x66}, {0x0F, 0xEA}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {161, "pmaxsw", {0x66}, {0x0F, 0xEE}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {162, "pextrw", {0x66}, {0x0F, 0xC5}, K::Rm, 0, -1, 1, C::Gpr, C::Xmm, F::RegOnly},
      {163, "paddw", {0x66}, {0x0F, 0xFD}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {164, "psubw", {0x66}, {0x0F, 0xF9}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {165, "pmullw", {0x66}, {0x0F, 0xD5}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {166, "pmulhw", {0x66}, {0x0F, 0xE5}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {167, "cvtdq2pd", {0xF3}, {0x0F, 0xE6}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {168, "cvtpd2dq", {0xF2}, {0x0F, 0xE6}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {169, "cvtpd2ps", {0x66}, {0x0F, 0x5A}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {170, "cvtps2pd", {}, {0x0F, 0x5A}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {171, "addpd", {0x66}, {0x0F, 0x58}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {172, "subpd", {0x66}, {0x0F, 0x5C}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {173, "mulpd", {0x66}, {0x0F, 0x59}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {174, "divpd", {0x66}, {0x0F, 0x5E}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {175, "minpd", {0x66}, {0x0F, 0x5D}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {176, "maxpd", {0x66}, {0x0F, 0x5F}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {177, "cmppd", {0x66}, {0x0F, 0xC2}, K::Rm, 0, -1, 1, C::Xmm, C::Xmm, F::Any},
      {178, "andpd", {0x66}, {0x0F, 0x54}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {179, "andnpd", {0x66}, {0x0F, 0x55}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {180, "orpd", {0x66}, {0x0F, 0x56}, K::Rm, 0, -1, 0, C::Xmm, C::Xmm, F::Any},
      {181, "prefetchnta", {}, {0x0F, 0x18}, K::Ext, 0, -1, 0, C::Gpr, C::Gpr, F::MemOnly},
      {182, "prefetcht0", {}, {0x0F, 0x18}, K::Ext, 1, -1, 0, C::Gpr, C::Gpr, F::MemOnly},
      {183, "prefetcht1", {}, {0x0F, 0x18}, K::Ext, 2, -1, 0, C::Gpr, C::Gpr, F::MemOnly},
      {184, "prefetcht2", {}, {0x0F, 0x18}, K::Ext, 3, -1, 0, C::Gpr, C::Gpr, F::MemOnly},
      {185, "prefetch", {}, {0x0F, 0x0D}, K::Ext, 0, -1, 0, C::Gpr, C::Gpr, F::MemOnly},
  };
  return rows;
}

// A machine operand for the reference: a register, or memory with an
// optional base and index (numbers 0-15), scale 1/2/4/8 and displacement.
struct RefOperand {
  // When set, only reg and wide are read; the address fields are ignored.
  bool isReg = false;
  int reg = 0;       // register number 0-15
  // Makes the operand ask for REX.W, which selects the 64-bit operand size.
  bool wide = false; // a 64-bit general register
  // With neither base nor index the operand is an absolute address made of the displacement alone.
  int base = -1;     // -1: none
  int index = -1;
  // Matters only together with an index. A value other than 2, 4 or 8 is encoded as 1.
  int scale = 1;
  int32_t disp = 0;
};

// reg: the ModRM reg field (register number or extension digit); rm: the
// r/m operand. regWide: REX.W from the reg side.
inline void AppendModrm(std::vector<uint8_t>& out, uint8_t& rex, int reg, const RefOperand& rm, bool is64) {
  // 0x44 is the fixed 0x40 of a REX byte plus the bit that extends the reg field. Extension digits
  // stop at 7, so only registers 8 to 15 set it.
  if (reg & 8) rex |= 0x44;
  const int r = reg & 7;
  if (rm.isReg) {
    if (rm.reg & 8) rex |= 0x41;
    if (rm.wide) rex |= 0x48;
    // Mode 3 means that r/m is a register. With rbx, 3, in the reg field and rcx, 1, in r/m the
    // byte is C0 + 18 + 01 = D9.
    out.push_back(uint8_t(0xC0 | r << 3 | (rm.reg & 7)));
    return;
  }
  auto disp32 = [&](int32_t d) {
    // Low byte first. The cast to unsigned makes the shifts work on the two's complement bits, so
    // -200 is written as 38 FF FF FF.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(d) >> (8 * i)));
  };
  // The SIB scale field holds the power of two: 1, 2, 4 and 8 become 0, 1, 2 and 3.
  const int ss = rm.scale == 8 ? 3 : rm.scale == 4 ? 2 : rm.scale == 2 ? 1 : 0;
  // Without a base the displacement always takes four bytes, however small it is, because the
  // encoding has no short form for this case. [ecx*2 - 4] therefore ends in FC FF FF FF.
  if (rm.base < 0) {
    if (rm.index < 0) {
      // In 64-bit code the plain disp32 form means an address relative to rip. An absolute address
      // has to go through a SIB byte instead: 0x25 stands for no base and no index.
      if (is64) {
        out.push_back(uint8_t(0x04 | r << 3));
        out.push_back(0x25);
      } else {
        out.push_back(uint8_t(0x05 | r << 3));
      }
    } else {
      // 0x42 carries the bit that extends the SIB index to registers 8 to 15.
      if (rm.index & 8) rex |= 0x42;
      out.push_back(uint8_t(0x04 | r << 3));
      // Base 5 under mode 0 means no base. For [edi*4 + 0x40] the byte is 80 + 38 + 05 = BD.
      out.push_back(uint8_t(ss << 6 | (rm.index & 7) << 3 | 5));
    }
    disp32(rm.disp);
    return;
  }
  // The same REX bit extends a base register here and an r/m register above; the two uses cannot
  // meet in one operand.
  if (rm.base & 8) rex |= 0x41;
  // A 4 in the r/m field announces a SIB byte, so esp and r12, whose low three bits are 4, cannot
  // be named there directly and need the SIB even without an index.
  const bool needSib = rm.index >= 0 || (rm.base & 7) == 4;
  int mod = 2;
  // The shortest mode wins: none, one byte or four. ebp and r13 are the exception, since their low
  // bits 5 under mode 0 mean no base. They fall through to mode 1 with a zero byte, so mov
  // eax,[ebp] is 8B 45 00.
  if (rm.disp == 0 && (rm.base & 7) != 5)
    mod = 0;
  else if (rm.disp >= -128 && rm.disp <= 127)
    mod = 1;
  // For [esi + 8] with eax this is 40 + 00 + 06 = 46, followed by the displacement byte 08.
  out.push_back(uint8_t(mod << 6 | r << 3 | (needSib ? 4 : (rm.base & 7))));
  if (needSib) {
    // Index 4 without its REX bit means no index. [esp + 4] needs that value and gets the SIB byte
    // 24.
    int index = 4;
    if (rm.index >= 0) {
      index = rm.index & 7;
      // r12 also has low bits 4, but with this bit set it is a real index, so [rbx + r12*4] works
      // and has the SIB byte A3.
      if (rm.index & 8) rex |= 0x42;
    }
    // For [ebx + esi*2 + 0x100] this is 40 + 30 + 03 = 73.
    out.push_back(uint8_t(ss << 6 | index << 3 | (rm.base & 7)));
  }
  // The mode was chosen so that the value fits a signed byte; -8 is written as F8.
  if (mod == 1) out.push_back(uint8_t(rm.disp));
  if (mod == 2) disp32(rm.disp);
}

// The whole instruction: prefixes, REX, opcode, ModRM/SIB/displacement.
inline std::vector<uint8_t> Assemble(const RefRow& row, bool store, int regField, bool regWide, const RefOperand* rm,
                                     bool is64, uint32_t imm, uint32_t immHigh = 0) {
  // Holds ModRM, SIB and displacement until the REX byte is known, since they contribute bits to a
  // byte that comes before them.
  std::vector<uint8_t> tail;
  // Stays 0 unless something needs a REX byte. Each contribution includes the fixed 0x40, so a
  // nonzero value is already a complete prefix.
  uint8_t rex = regWide ? 0x48 : 0;
  std::vector<uint8_t> op = row.opcode;
  // Only the last opcode byte differs between load and store. A value of 0 leaves it alone,
  // because row 117 already holds the store opcode.
  if (store && row.storeXor > 0) op.back() ^= uint8_t(row.storeXor);
  if (row.kind == Kind::RegOp) {
    if (rm->reg & 8) rex |= 0x41;
    if (rm->wide) rex |= 0x48;
    // The register's low three bits become part of the opcode. For r8 they are 0, so the byte
    // stays B8 and the REX byte 49 carries both the high bit and the width.
    op.back() = uint8_t(op.back() + (rm->reg & 7));
  } else if (row.kind != Kind::Bare) {
    // rm is dereferenced for every kind but Bare, so only Bare rows may pass null. regField is
    // ignored for Ext rows.
    AppendModrm(tail, rex, row.kind == Kind::Ext ? row.digit : regField, *rm, is64);
  }
  // This also drops the bit for registers 8 to 15, so callers must keep push and pop to the first
  // eight.
  if (row.op == 17 || row.op == 18) rex = 0;  // push and pop are 64-bit without REX
  // The order is fixed: the processor ignores a REX byte that does not stand directly before the
  // opcode.
  std::vector<uint8_t> out = row.prefixes;
  // In 32-bit code the values 40 to 4F are inc and dec instructions, so a REX byte must not be
  // written there.
  if (is64 && rex) out.push_back(rex);
  out.insert(out.end(), op.begin(), op.end());
  out.insert(out.end(), tail.begin(), tail.end());
  int immBytes = row.immBytes;
  // Bit 3 of REX is the width bit. Row 2 tests it here so that mov r8d would still take 4 bytes
  // while mov r8 takes 8.
  if (row.op == 2 && is64 && (rex & 0x08)) immBytes = 8;
  // Bytes 0 to 3 come from imm and 4 to 7 from immHigh, each low byte first: 0x11223344 and
  // 0x55667788 give 44 33 22 11 88 77 66 55. Splitting them also keeps every shift below 32.
  for (int i = 0; i < immBytes; ++i) out.push_back(uint8_t((i < 4 ? imm >> (8 * i) : immHigh >> (8 * (i - 4)))));
  return out;
}

}  // namespace orv::svp::x86ref
