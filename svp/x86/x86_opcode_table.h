// The x86 opcode table: one row per operation number of X86Inst::op (0-188).
//
// A row holds the opcode bytes (mandatory prefixes first, then the ModRM
// reg-field extension already shifted), the machine state the operation
// reads and writes besides its operands, its class and attribute bits, and
// the kind of immediate it carries. The encoder, the block list, the list
// passes and the register allocator all read it; nothing writes it.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "svp/x86/x86_inst.h"

namespace orv::svp {

// Implicit machine state.
enum X86Implicit : uint32_t {
  kX86ImpFlags = 0x1,
  kX86ImpStack = 0x2,
  kX86ImpBarrier = 0x4,
  kX86ImpMxcsr = 0x8,
  kX86ImpEdi = 0x10,
  kX86ImpEsi = 0x20,
  kX86ImpEcx = 0x40,
  kX86ImpEax = 0x80,
  kX86ImpEdx = 0x100,
};

enum X86OpClass : uint32_t {
  kX86General = 1,
  kX86Sse = 2,
  kX86RegInOpcode = 3,
  kX86Mmx = 4,
  kX86Sse2 = 7,
};

enum X86Attribute : uint32_t {
  kX86AttrSpecial = 0x10000,    // immediate or special rule
  kX86AttrDir01 = 0x20000,
  kX86AttrDir02 = 0x40000,
  kX86AttrDir10 = 0x80000,
  kX86AttrDirKeep = 0x800000,   // store order without changing the byte
  kX86AttrExt = 0x100000,
  kX86AttrNoOps = 0x200000,
  kX86AttrNoModrm = 0x400000,
  kX86AttrNoRex = 0x1000000,
  kX86AttrReadOnly = 0x2000000,
  kX86AttrMov = 0x4000000,
  kX86AttrBranch = 0x8000000,
  kX86AttrPart = 0x10000000,
  kX86AttrMemSrc = 0x20000000,
};
inline constexpr uint32_t kX86AttrDirMask = kX86AttrDir01 | kX86AttrDir02 | kX86AttrDir10 | kX86AttrDirKeep;

enum class X86Imm : uint8_t { None, Imm8, Imm16, Imm32, Imm32Or64, Rel32, Condition, Align, VectorMove };

struct X86OpcodeRow {
  uint8_t byteCount = 0;
  uint8_t prefixCount = 0;
  uint8_t bytes[18] = {};
  uint32_t implicitReads = 0;
  uint32_t implicitWrites = 0;
  uint32_t attributes = 0;
  X86Imm imm = X86Imm::None;

  constexpr uint32_t Class() const { return attributes & 0xFF; }
  constexpr bool Has(uint32_t bit) const { return (attributes & bit) != 0; }
  constexpr uint8_t Extension() const { return bytes[byteCount]; }
  constexpr uint8_t DirXor() const {
    return Has(kX86AttrDir01) ? 0x01 : Has(kX86AttrDir02) ? 0x02 : Has(kX86AttrDir10) ? 0x10 : 0;
  }
};

namespace x86_table_detail {

constexpr uint32_t ImmBit(X86Imm imm) { return imm == X86Imm::None ? 0u : uint32_t{kX86AttrSpecial}; }

// A row: class, attributes, reads, writes, prefix count, opcode bytes,
// ModRM extension digit (-1 for none), immediate kind.
constexpr X86OpcodeRow Row(uint32_t cls, uint32_t attrs, uint32_t reads, uint32_t writes,
                           uint8_t prefixes, std::initializer_list<uint8_t> bytes, int digit = -1,
                           X86Imm imm = X86Imm::None) {
  X86OpcodeRow row{};
  row.byteCount = uint8_t(bytes.size());
  row.prefixCount = prefixes;
  uint8_t n = 0;
  for (uint8_t b : bytes) row.bytes[n++] = b;
  if (digit >= 0) row.bytes[n] = uint8_t(digit << 3);
  row.implicitReads = reads;
  row.implicitWrites = writes;
  row.attributes = cls | attrs | ImmBit(imm) | (digit >= 0 ? uint32_t{kX86AttrExt} : 0u);
  row.imm = imm;
  return row;
}

constexpr uint32_t G = kX86General, S = kX86Sse, R = kX86RegInOpcode, M = kX86Mmx, S2 = kX86Sse2;
constexpr uint32_t d01 = kX86AttrDir01, d02 = kX86AttrDir02, d10 = kX86AttrDir10, d00 = kX86AttrDirKeep;
constexpr uint32_t noops = kX86AttrNoOps, nomodrm = kX86AttrNoModrm, norex = kX86AttrNoRex;
constexpr uint32_t ro = kX86AttrReadOnly, mov = kX86AttrMov, br = kX86AttrBranch, part = kX86AttrPart;
constexpr uint32_t memsrc = kX86AttrMemSrc, ext = kX86AttrExt;
constexpr uint32_t F = kX86ImpFlags, SP = kX86ImpStack, BAR = kX86ImpBarrier, MX = kX86ImpMxcsr;
constexpr uint32_t STR = kX86ImpEdi | kX86ImpEsi | kX86ImpEcx, AD = kX86ImpEax | kX86ImpEdx;
constexpr X86Imm i8 = X86Imm::Imm8, i16 = X86Imm::Imm16, i32 = X86Imm::Imm32, i3264 = X86Imm::Imm32Or64,
                 rel = X86Imm::Rel32, cc = X86Imm::Condition;

constexpr X86OpcodeRow kRows[kX86OpCount] = {
    /*0 mov r,r/m*/ Row(G, d02 | mov, 0, 0, 0, {0x8B}),
    /*1 mov r/m,imm32*/ Row(G, mov, 0, 0, 0, {0xC7}, 0, i32),
    /*2 mov r,imm*/ Row(R, ext | nomodrm | mov, 0, 0, 0, {0xB8}, -1, i3264),
    /*3 movzx*/ Row(G, mov, 0, 0, 0, {0x0F, 0xB7}),
    /*4 lea*/ Row(G, 0, 0, 0, 0, {0x8D}),
    /*5 add*/ Row(G, d02, 0, F, 0, {0x03}),
    /*6 or*/ Row(G, d02, 0, F, 0, {0x0B}),
    /*7 xor*/ Row(G, d02, 0, F, 0, {0x33}),
    /*8 and*/ Row(G, d02, 0, F, 0, {0x23}),
    /*9 sub*/ Row(G, d02, 0, F, 0, {0x2B}),
    /*10 sbb*/ Row(G, d02, 0, F, 0, {0x1B}),
    /*11 neg*/ Row(G, 0, 0, F, 0, {0xF7}, 3),
    /*12 not*/ Row(G, 0, 0, F, 0, {0xF7}, 2),
    /*13 cmp*/ Row(G, d02 | ro, 0, F, 0, {0x3B}),
    /*14 test*/ Row(G, ro, 0, F, 0, {0x85}),
    /*15 call r/m*/ Row(G, 0, 0, BAR, 0, {0xFF}, 2),
    /*16 ret*/ Row(G, noops | nomodrm, 0, BAR, 0, {0xC3}),
    /*17 push*/ Row(R, ext | nomodrm | norex, SP, SP, 0, {0x50}),
    /*18 pop*/ Row(R, ext | nomodrm | norex, SP, SP, 0, {0x58}),
    /*19 jcc*/ Row(R, noops | nomodrm | br, F, BAR, 0, {0x0F, 0x80}, -1, rel),
    /*20 cmovcc*/ Row(G, 0, F, 0, 0, {0x0F, 0x40}, -1, cc),
    /*21 setcc*/ Row(G, 0, F, 0, 0, {0x0F, 0x90}, 0, cc),
    /*22 shl imm8*/ Row(G, 0, 0, F, 0, {0xC1}, 4, i8),
    /*23 shr imm8*/ Row(G, 0, 0, F, 0, {0xC1}, 5, i8),
    /*24 rcl imm8*/ Row(G, 0, 0, F, 0, {0xC1}, 2, i8),
    /*25 sar imm8*/ Row(G, 0, 0, F, 0, {0xC1}, 7, i8),
    /*26 shl cl*/ Row(G, 0, 0, F, 0, {0xD3}, 4),
    /*27 shr cl*/ Row(G, 0, 0, F, 0, {0xD3}, 5),
    /*28 rcl cl*/ Row(G, 0, 0, F, 0, {0xD3}, 2),
    /*29 sar cl*/ Row(G, 0, 0, F, 0, {0xD3}, 7),
    /*30 mul*/ Row(G, 0, 0, F, 0, {0xF7}, 4),
    /*31 test imm32*/ Row(G, 0, 0, F, 0, {0xF7}, 0, i32),
    /*32 imul*/ Row(G, 0, AD, AD | F, 0, {0x0F, 0xAF}),
    /*33 imul imm32*/ Row(G, 0, AD, AD | F, 0, {0x69}, -1, i32),
    /*34 and imm32*/ Row(G, 0, 0, F, 0, {0x81}, 4, i32),
    /*35 or imm32*/ Row(G, 0, 0, F, 0, {0x81}, 1, i32),
    /*36 xor imm32*/ Row(G, 0, 0, F, 0, {0x81}, 6, i32),
    /*37 add imm32*/ Row(G, 0, 0, F, 0, {0x81}, 0, i32),
    /*38 sub imm32*/ Row(G, 0, 0, F, 0, {0x81}, 5, i32),
    /*39 inc*/ Row(G, 0, 0, F, 0, {0xFF}, 0),
    /*40 dec*/ Row(G, 0, 0, F, 0, {0xFF}, 1),
    /*41 cmp imm32*/ Row(G, 0, 0, F, 0, {0x81}, 7, i32),
    /*42 call rel32*/ Row(G, noops | nomodrm | br, 0, BAR, 0, {0xE8}, -1, rel),
    /*43 ret imm16*/ Row(G, noops | nomodrm, 0, BAR, 0, {0xC2}, -1, i16),
    /*44 jmp rel32*/ Row(G, noops | nomodrm | br, 0, BAR, 0, {0xE9}, -1, rel),
    /*45 int3*/ Row(G, noops | nomodrm, 0, 0, 0, {0xCC}),
    /*46 rep movsd*/ Row(G, noops | nomodrm, STR, STR, 0, {0xF3, 0xA5}),
    /*47 nop, align*/ Row(G, noops | nomodrm, 0, 0, 0, {0x90}, -1, X86Imm::Align),
    /*48 rdtsc*/ Row(G, noops | nomodrm, 0, 0, 0, {0x0F, 0x31}),
    /*49 mfence*/ Row(G, noops | nomodrm, 0, 0, 0, {0x0F, 0xAE, 0xF0}),
    /*50 div*/ Row(G, 0, AD, AD | F, 0, {0xF7}, 6),
    /*51 66 prefix*/ Row(G, noops | nomodrm, 0, BAR, 0, {0x66}),
    /*52 67 prefix*/ Row(G, noops | nomodrm, 0, BAR, 0, {0x67}),
    /*53 addps*/ Row(S, memsrc, 0, MX, 0, {0x0F, 0x58}),
    /*54 subps*/ Row(S, memsrc, 0, MX, 0, {0x0F, 0x5C}),
    /*55 mulps*/ Row(S, memsrc, 0, MX, 0, {0x0F, 0x59}),
    /*56 divps*/ Row(S, memsrc, 0, MX, 0, {0x0F, 0x5E}),
    /*57 maxps*/ Row(S, memsrc, 0, MX, 0, {0x0F, 0x5F}),
    /*58 minps*/ Row(S, memsrc, 0, MX, 0, {0x0F, 0x5D}),
    /*59 shufps*/ Row(S, memsrc, 0, 0, 0, {0x0F, 0xC6}, -1, i8),
    /*60 rsqrtps*/ Row(S, memsrc, 0, 0, 0, {0x0F, 0x52}),
    /*61 rcpps*/ Row(S, memsrc, 0, 0, 0, {0x0F, 0x53}),
    /*62 andps*/ Row(S, memsrc, 0, 0, 0, {0x0F, 0x54}),
    /*63 andnps*/ Row(S, memsrc, 0, 0, 0, {0x0F, 0x55}),
    /*64 orps*/ Row(S, memsrc, 0, 0, 0, {0x0F, 0x56}),
    /*65 xorps*/ Row(S, memsrc, 0, 0, 0, {0x0F, 0x57}),
    /*66 vector move*/ Row(S, d01 | mov | memsrc, 0, 0, 0, {}, -1, X86Imm::VectorMove),
    /*67 movaps*/ Row(S, d01 | mov | memsrc, 0, 0, 0, {0x0F, 0x28}),
    /*68 movups*/ Row(S, d01 | mov | memsrc, 0, 0, 0, {0x0F, 0x10}),
    /*69 movntps*/ Row(S, mov, 0, 0, 0, {0x0F, 0x2B}),
    /*70 cmpps*/ Row(S, memsrc, 0, MX, 0, {0x0F, 0xC2}, -1, i8),
    /*71 movlps*/ Row(S, d01 | part | memsrc, 0, 0, 0, {0x0F, 0x12}),
    /*72 movhps*/ Row(S, d01 | part | memsrc, 0, 0, 0, {0x0F, 0x16}),
    /*73 cvtpi2ps*/ Row(S, part | memsrc, 0, MX, 0, {0x0F, 0x2A}),
    /*74 cvtps2pi*/ Row(S, part | memsrc, 0, MX, 0, {0x0F, 0x2D}),
    /*75 cvtsi2ss*/ Row(S, part | memsrc, 0, MX, 1, {0xF3, 0x0F, 0x2A}),
    /*76 cvttps2pi*/ Row(S, part | memsrc, 0, MX, 0, {0x0F, 0x2C}),
    /*77 movhlps*/ Row(S, part, 0, 0, 0, {0x0F, 0x12}),
    /*78 movlhps*/ Row(S, part, 0, 0, 0, {0x0F, 0x16}),
    /*79 unpckhps*/ Row(S, memsrc, 0, 0, 0, {0x0F, 0x15}),
    /*80 unpcklps*/ Row(S, memsrc, 0, 0, 0, {0x0F, 0x14}),
    /*81 movmskps*/ Row(S, memsrc, 0, 0, 0, {0x0F, 0x50}),
    /*82 addss*/ Row(S, part | memsrc, 0, MX, 1, {0xF3, 0x0F, 0x58}),
    /*83 subss*/ Row(S, part | memsrc, 0, MX, 1, {0xF3, 0x0F, 0x5C}),
    /*84 mulss*/ Row(S, part | memsrc, 0, MX, 1, {0xF3, 0x0F, 0x59}),
    /*85 divss*/ Row(S, part | memsrc, 0, MX, 1, {0xF3, 0x0F, 0x5E}),
    /*86 movss*/ Row(S, d01 | part | memsrc, 0, 0, 1, {0xF3, 0x0F, 0x10}),
    /*87 cmpss*/ Row(S, memsrc, 0, MX, 1, {0xF3, 0x0F, 0xC2}, -1, i8),
    /*88 stmxcsr*/ Row(S, 0, MX, 0, 0, {0x0F, 0xAE}, 3),
    /*89 ldmxcsr*/ Row(S, 0, 0, MX, 0, {0x0F, 0xAE}, 2),
    /*90 fxsave*/ Row(S2, 0, 0, 0, 0, {0x0F, 0xAE}, 0),
    /*91 emms*/ Row(M, noops | nomodrm, 0, 0, 0, {0x0F, 0x77}),
    /*92 movd mm*/ Row(M, d10 | mov, 0, 0, 0, {0x0F, 0x6E}),
    /*93 movq mm*/ Row(M, d10 | mov, 0, 0, 0, {0x0F, 0x6F}),
    /*94*/ Row(M, 0, 0, 0, 0, {0x0F, 0x60}),
    /*95*/ Row(M, 0, 0, 0, 0, {0x0F, 0x61}),
    /*96*/ Row(M, 0, 0, 0, 0, {0x0F, 0x62}),
    /*97*/ Row(M, 0, 0, 0, 0, {0x0F, 0x63}),
    /*98*/ Row(M, 0, 0, 0, 0, {0x0F, 0x64}),
    /*99*/ Row(M, 0, 0, 0, 0, {0x0F, 0x65}),
    /*100*/ Row(M, 0, 0, 0, 0, {0x0F, 0x66}),
    /*101*/ Row(M, 0, 0, 0, 0, {0x0F, 0x76}),
    /*102*/ Row(M, 0, 0, 0, 0, {0x0F, 0x67}),
    /*103*/ Row(M, 0, 0, 0, 0, {0x0F, 0x68}),
    /*104*/ Row(M, 0, 0, 0, 0, {0x0F, 0x69}),
    /*105*/ Row(M, 0, 0, 0, 0, {0x0F, 0x6A}),
    /*106*/ Row(M, 0, 0, 0, 0, {0x0F, 0x6B}),
    /*107*/ Row(M, 0, 0, 0, 0, {0x0F, 0xDB}),
    /*108*/ Row(M, 0, 0, 0, 0, {0x0F, 0xDF}),
    /*109*/ Row(M, 0, 0, 0, 0, {0x0F, 0xEB}),
    /*110*/ Row(M, 0, 0, 0, 0, {0x0F, 0xEF}),
    /*111*/ Row(M, 0, 0, 0, 0, {0x0F, 0xFA}),
    /*112*/ Row(M, 0, 0, 0, 0, {0x0F, 0xFE}),
    /*113 psrad*/ Row(M, 0, 0, 0, 0, {0x0F, 0x72}, 4, i8),
    /*114 pslld*/ Row(M, 0, 0, 0, 0, {0x0F, 0x72}, 6, i8),
    /*115 psrld*/ Row(M, 0, 0, 0, 0, {0x0F, 0x72}, 2, i8),
    /*116 movd xmm*/ Row(S2, d10 | mov, 0, 0, 1, {0x66, 0x0F, 0x6E}),
    /*117 movq xmm/m64,xmm*/ Row(S2, d00 | mov, 0, 0, 1, {0x66, 0x0F, 0xD6}),
    /*118 movq xmm,xmm/m64*/ Row(S2, mov, 0, 0, 1, {0xF3, 0x0F, 0x7E}),
    /*119 movsd*/ Row(S2, d01 | part, 0, 0, 1, {0xF2, 0x0F, 0x10}),
    /*120*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x60}),
    /*121*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x61}),
    /*122*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x62}),
    /*123*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x6C}),
    /*124*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x63}),
    /*125*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x65}),
    /*126*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x66}),
    /*127*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x76}),
    /*128*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xF4}),
    /*129*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x67}),
    /*130*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x68}),
    /*131*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x69}),
    /*132*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x6A}),
    /*133*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x6D}),
    /*134*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x6B}),
    /*135*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xDB}),
    /*136*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xDF}),
    /*137*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xEB}),
    /*138*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xEF}),
    /*139*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xFA}),
    /*140*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xFB}),
    /*141*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xFE}),
    /*142 psrad*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x72}, 4, i8),
    /*143 pslld*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x72}, 6, i8),
    /*144 pslldq*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x73}, 7, i8),
    /*145 psrld*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x72}, 2, i8),
    /*146 psrldq*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x73}, 3, i8),
    /*147 pshufd*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x70}, -1, i8),
    /*148 pshuflw*/ Row(S2, 0, 0, 0, 1, {0xF2, 0x0F, 0x70}, -1, i8),
    /*149 pshufhw*/ Row(S2, 0, 0, 0, 1, {0xF3, 0x0F, 0x70}, -1, i8),
    /*150 movdq2q*/ Row(S2, mov, 0, 0, 1, {0xF2, 0x0F, 0xD6}),
    /*151 movdqa*/ Row(S2, d10 | mov, 0, 0, 1, {0x66, 0x0F, 0x6F}),
    /*152 movdqu*/ Row(S2, d10 | mov, 0, 0, 1, {0xF3, 0x0F, 0x6F}),
    /*153 movntpd*/ Row(S2, mov, 0, 0, 1, {0x66, 0x0F, 0x2B}),
    /*154 movntdq*/ Row(S2, mov, 0, 0, 1, {0x66, 0x0F, 0xE7}),
    /*155 movnti*/ Row(S2, mov, 0, 0, 0, {0x0F, 0xC3}),
    /*156 cvtps2dq*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0x5B}),
    /*157 cvttps2dq*/ Row(S2, 0, 0, 0, 1, {0xF3, 0x0F, 0x5B}),
    /*158 cvtdq2ps*/ Row(S2, 0, 0, 0, 0, {0x0F, 0x5B}),
    /*159 sqrtps*/ Row(S2, 0, 0, 0, 0, {0x0F, 0x51}),
    /*160 pminsw*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xEA}),
    /*161 pmaxsw*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xEE}),
    /*162 pextrw*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xC5}, -1, i8),
    /*163 paddw*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xFD}),
    /*164 psubw*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xF9}),
    /*165 pmullw*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xD5}),
    /*166 pmulhw*/ Row(S2, 0, 0, 0, 1, {0x66, 0x0F, 0xE5}),
    /*167 cvtdq2pd*/ Row(S2, memsrc, 0, 0, 1, {0xF3, 0x0F, 0xE6}),
    /*168 cvtpd2dq*/ Row(S2, memsrc, 0, 0, 1, {0xF2, 0x0F, 0xE6}),
    /*169 cvtpd2ps*/ Row(S2, memsrc, 0, 0, 1, {0x66, 0x0F, 0x5A}),
    /*170 cvtps2pd*/ Row(S2, memsrc, 0, 0, 0, {0x0F, 0x5A}),
    /*171 addpd*/ Row(S2, memsrc, 0, 0, 1, {0x66, 0x0F, 0x58}),
    /*172 subpd*/ Row(S2, memsrc, 0, 0, 1, {0x66, 0x0F, 0x5C}),
    /*173 mulpd*/ Row(S2, memsrc, 0, 0, 1, {0x66, 0x0F, 0x59}),
    /*174 divpd*/ Row(S2, memsrc, 0, 0, 1, {0x66, 0x0F, 0x5E}),
    /*175 minpd*/ Row(S2, memsrc, 0, 0, 1, {0x66, 0x0F, 0x5D}),
    /*176 maxpd*/ Row(S2, memsrc, 0, 0, 1, {0x66, 0x0F, 0x5F}),
    /*177 cmppd*/ Row(S2, memsrc, 0, MX, 1, {0x66, 0x0F, 0xC2}, -1, i8),
    /*178 andpd*/ Row(S, memsrc, 0, 0, 1, {0x66, 0x0F, 0x54}),
    /*179 andnpd*/ Row(S, memsrc, 0, 0, 1, {0x66, 0x0F, 0x55}),
    /*180 orpd*/ Row(S, memsrc, 0, 0, 1, {0x66, 0x0F, 0x56}),
    /*181 prefetchnta*/ Row(G, ro, 0, 0, 0, {0x0F, 0x18}, 0),
    /*182 prefetcht0*/ Row(G, ro, 0, 0, 0, {0x0F, 0x18}, 1),
    /*183 prefetcht1*/ Row(G, ro, 0, 0, 0, {0x0F, 0x18}, 2),
    /*184 prefetcht2*/ Row(G, ro, 0, 0, 0, {0x0F, 0x18}, 3),
    /*185 prefetch*/ Row(G, ro, 0, 0, 0, {0x0F, 0x0D}, 0),
    /*186 empty*/ X86OpcodeRow{},
    /*187 mov r/m8,r8*/ Row(G, d00 | mov, 0, 0, 0, {0x88}),
    /*188 movzx r32,r/m8*/ Row(G, mov, 0, 0, 0, {0x0F, 0xB6}),
};

}  // namespace x86_table_detail

inline constexpr const X86OpcodeRow (&X86OpcodeTable)[kX86OpCount] = x86_table_detail::kRows;

// The row of an operation; the empty row for numbers past the table.
constexpr const X86OpcodeRow& X86Row(uint32_t op) {
  return X86OpcodeTable[op < kX86OpCount ? op : uint32_t{kX86OpEmpty}];
}

}  // namespace orv::svp
