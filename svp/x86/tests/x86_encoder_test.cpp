// The encoder against an encoding reference written from the instruction
// rows and the ModRM/SIB/REX rules, against the system disassembler when it
// is installed, and the byte sequences, branch patching, alignment and
// refusals of single records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "svp/x86/tests/x86_encoding_reference.h"
#include "svp/x86/tests/x86_test_support.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list_passes.h"

namespace orv::svp {
namespace {

using namespace x86test;
using x86ref::Cls;
using x86ref::Forms;
using x86ref::Kind;
using x86ref::RefOperand;
using x86ref::RefRow;
using Bytes = std::vector<uint8_t>;

// Both sides are compared as text so that a failure prints readable bytes. The four chars hold two
// digits, the space and the terminator.
std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t v : b) {
    std::snprintf(buf, sizeof buf, "%02X ", v);
    s += buf;
  }
  return s;
}

// Encodes one record outside any list. The record is passed by value, so clearing its number
// leaves the caller's case unchanged. A refused record returns an empty vector.
Bytes Encode(X86EmitContext& ctx, X86Inst r, uint32_t flags) {
  uint8_t out[128] = {};
  r.index = kX86Unnumbered;
  const size_t n = X86Encode(&ctx, out, r, flags);
  return Bytes(out, out + n);
}

// The two immediate words are the low and high halves of a 64-bit value; the high half matters
// only to operation 2 with a 64-bit register.
X86Inst Inst(uint32_t op, X86Operand dst, X86Operand src, uint32_t imm = 0, uint32_t immHigh = 0) {
  X86Inst r;
  r.op = uint16_t(op);
  r.dst = dst;
  r.src = src;
  r.imm[0] = imm;
  r.imm[1] = immHigh;
  return r;
}

constexpr X86Operand kNone{0, kX86NoOperand, 0};

// One memory form: the record's operand and the reference's view of it.
struct MemForm {
  X86Operand operand;
  RefOperand ref;
};

// Both views are written out by hand, so a wrong mode word in the encoder cannot also change the
// expected bytes. For forms without a base, such as [edi*4 + disp32], the record keeps the scaled
// register in its first field, while the reference calls it the index.
std::vector<MemForm> MemForms(bool is64) {
  auto m = [](int32_t reg, uint32_t mode, uint32_t index, int32_t disp) {
    // The index register travels inside the mode word, not in a field of its own.
    return X86Operand{reg, X86ModeWord(mode, index), disp};
  };
  auto r = [](int base, int index, int scale, int32_t disp) {
    RefOperand o;
    o.base = base;
    o.index = index;
    o.scale = scale;
    o.disp = disp;
    return o;
  };
  std::vector<MemForm> forms = {
      {m(0x41, 0, 0, 0), r(1, -1, 1, 0)},             // [ecx]
      {m(0x46, 2, 0, 8), r(6, -1, 1, 8)},             // disp8
      {m(0x43, 2, 0, 0x1234), r(3, -1, 1, 0x1234)},   // disp32
      {m(0x43, 2, 0, -200), r(3, -1, 1, -200)},
      {m(0x44, 2, 0, 4), r(4, -1, 1, 4)},             // [esp + 4]
      {m(0x44, 0, 0, 0), r(4, -1, 1, 0)},             // [esp]
      {m(0x45, 0, 0, 0), r(5, -1, 1, 0)},             // [ebp]
      {m(0x45, 2, 0, 0), r(5, -1, 1, 0)},
      {m(0x43, 19, 0x46, 0x100), r(3, 6, 2, 0x100)},  // [ebx + esi*2 + disp32]
      {m(0x42, 24, 0x41, -8), r(2, 1, 8, -8)},        // [edx + ecx*8 - 8]
      {m(0x41, 16, 0x40, 0), r(1, 0, 1, 0)},          // [ecx + eax]
      {m(0x45, 20, 0x46, 0), r(5, 6, 4, 0)},          // [ebp + esi*4]
      {m(0x44, 16, kX86NoIndex, 0x300), r(4, -1, 1, 0x300)},
      {m(0x47, 8, 0, 0x40), r(-1, 7, 4, 0x40)},       // [edi*4 + disp32]
      {m(0x41, 5, 0, -4), r(-1, 1, 2, -4)},           // [ecx*2 - 4]
      {m(0, 13, 0, 0x1000), r(-1, -1, 1, 0x1000)},    // absolute
  };
  if (is64) {
    // The low three bits of r12 are 4 and those of r13 are 5, the same as esp and ebp. They
    // therefore need the same SIB byte and zero displacement, although their full numbers differ.
    forms.push_back({m(0x4C, 2, 0, 8), r(12, -1, 1, 8)});             // [r12 + 8]
    forms.push_back({m(0x4C, 0, 0, 0), r(12, -1, 1, 0)});             // [r12]
    forms.push_back({m(0x4D, 0, 0, 0), r(13, -1, 1, 0)});             // [r13]
    forms.push_back({m(0x4D, 15, 0x40, 0), r(13, 0, 1, 0)});          // [r13 + rax]
    forms.push_back({m(0x48, 19, 0x49, 0x200), r(8, 9, 2, 0x200)});   // [r8 + r9*2]
    forms.push_back({m(0x43, 20, 0x4C, 0), r(3, 12, 4, 0)});          // [rbx + r12*4]
    forms.push_back({m(0x4A, 11, 0, 0x80), r(-1, 10, 8, 0x80)});      // [r10*8 + disp32]
  }
  return forms;
}

// The top two bits of a register give its kind: 0x40 is a 64-bit general register, 0x80 MMX, 0xC0
// XMM and 0 a 32-bit general register. The low four bits are the number. The 64-bit set mixes low
// and high numbers and both widths, so 0x0E is r14d and 0x4F is r15.
std::vector<int32_t> Registers(Cls cls, bool is64) {
  switch (cls) {
    case Cls::Gpr: return is64 ? std::vector<int32_t>{0x41, 0x0E, 0x4F} : std::vector<int32_t>{1, 6, 0x43};
    case Cls::Xmm: return is64 ? std::vector<int32_t>{0xC1, 0xCE} : std::vector<int32_t>{0xC1, 0xC6};
    // MMX has only eight registers, so both modes use the same pair.
    case Cls::Mmx: return {0x81, 0x86};
  }
  return {};
}

RefOperand RegRef(int32_t reg) {
  RefOperand o;
  o.isReg = true;
  o.reg = reg & 15;
  // Both kind bits are compared, because 0xC0 also contains 0x40: 0x4F is wide, but the XMM
  // register 0xCE is not.
  o.wide = (reg & 0xC0) == 0x40;
  return o;
}

// Needed for the operand in the reg field, which reaches Assemble as a bare number without its
// kind bits.
bool Wide(int32_t reg) { return (reg & 0xC0) == 0x40; }

struct Case {
  std::string what;
  uint16_t op;
  X86Inst record;
  Bytes want;
  // Points at a literal in the static reference table, so copying a case is harmless.
  const char* mnemonic;
};

// Every row with register and memory operands; `is64` picks the operand
// set, `as64` the mode the reference encodes for.
std::vector<Case> Matrix(bool is64, bool as64) {
  std::vector<Case> cases;
  const auto mem = MemForms(is64);
  for (const RefRow& row : x86ref::Rows()) {
    // These two operations take their condition from the immediate. 4 means equal, which matches
    // the 0F 44 and 0F 94 written into their rows; no immediate byte follows.
    const bool cond = row.op == 20 || row.op == 21;
    // Every byte of the value differs, so a wrong byte order shows up. A one-byte immediate comes
    // out as 0x44.
    const uint32_t imm = cond ? 4 : 0x11223344, immHigh = 0x55667788;
    auto add = [&](const std::string& what, const X86Inst& r, const Bytes& want) {
      cases.push_back({what, row.op, r, want, row.mnemonic});
    };
    std::string name = std::string(row.mnemonic) + "/" + std::to_string(row.op);
    switch (row.kind) {
      case Kind::Bare:
        // A Bare row has no operand, and Assemble does not touch the operand pointer for it, so
        // null is allowed here.
        add(name, Inst(row.op, kNone, kNone, imm), x86ref::Assemble(row, false, 0, false, nullptr, as64, imm));
        break;
      case Kind::RegOp:
        for (int32_t reg : Registers(Cls::Gpr, is64)) {
          // The encoder refuses push and pop of registers 8 to 15, which
          // MalformedRecordsSetErrorOne checks, so 0x0E and 0x4F are left out.
          if ((row.op == 17 || row.op == 18) && (reg & 8)) continue;
          const RefOperand y = RegRef(reg);
          add(name + " r", Inst(row.op, Reg(reg), kNone, imm, immHigh),
              x86ref::Assemble(row, false, 0, false, &y, as64, imm, immHigh));
        }
        break;
      case Kind::Ext:
        // An Ext row has a single operand in the r/m field; its reg field holds the row's digit
        // instead of a register.
        if (row.forms != Forms::MemOnly)
          for (int32_t reg : Registers(row.dstCls, is64)) {
            const RefOperand y = RegRef(reg);
            add(name + " r", Inst(row.op, Reg(reg), kNone, imm), x86ref::Assemble(row, false, 0, false, &y, as64, imm));
          }
        if (row.forms != Forms::RegOnly)
          for (size_t f = 0; f < mem.size(); ++f)
            add(name + " m" + std::to_string(f), Inst(row.op, mem[f].operand, kNone, imm),
                x86ref::Assemble(row, false, 0, false, &mem[f].ref, as64, imm));
        break;
      case Kind::Rm:
        // x is the operand that goes in the reg field. The inner loops run through what the r/m
        // field can hold: registers of the source class, then memory.
        for (int32_t x : Registers(row.dstCls, is64)) {
          if (row.forms != Forms::MemOnly)
            for (int32_t reg : Registers(row.srcCls, is64)) {
              const RefOperand y = RegRef(reg);
              add(name + " r,r", Inst(row.op, Reg(x), Reg(reg), imm),
                  x86ref::Assemble(row, false, x & 15, Wide(x), &y, as64, imm));
            }
          if (row.forms != Forms::RegOnly)
            for (size_t f = 0; f < mem.size(); ++f)
              add(name + " r,m" + std::to_string(f), Inst(row.op, Reg(x), mem[f].operand, imm),
                  x86ref::Assemble(row, false, x & 15, Wide(x), &mem[f].ref, as64, imm));
          // In a store the record's operands swap places, but x stays in the reg field and memory
          // in r/m; only the opcode changes. Zero counts as a store form, hence the test for >= 0.
          if (row.storeXor >= 0)
            for (size_t f = 0; f < mem.size(); ++f)
              add(name + " m" + std::to_string(f) + ",r", Inst(row.op, mem[f].operand, Reg(x), imm),
                  x86ref::Assemble(row, true, x & 15, Wide(x), &mem[f].ref, as64, imm));
        }
        break;
    }
  }
  return cases;
}

TEST(X86Encoder, EveryRowAndOperandFormMatchesTheReference) {
  for (bool is64 : {false, true}) {
    Emitter e(is64);
    for (const Case& c : Matrix(is64, is64)) {
      const Bytes got = Encode(e.ctx, c.record, e.ctx.flags);
      EXPECT_EQ(Hex(got), Hex(c.want)) << (is64 ? "64-bit " : "32-bit ") << c.what;
      // One context serves the whole matrix, so the test stops at the first error instead of
      // encoding later records with a failed context.
      ASSERT_EQ(e.ctx.error, 0) << c.what;
    }
  }
}

TEST(X86Encoder, ThirtyTwoBitCodeNeverHasRex) {
  // The 64-bit operand set in 32-bit mode: the same bytes without REX.
  Emitter e(false);
  // Without REX only the low three bits of a register number survive, so r15 is encoded as
  // register 7. The reference gets there by collecting the same REX bits and then dropping them.
  for (const Case& c : Matrix(true, false)) {
    EXPECT_EQ(Hex(Encode(e.ctx, c.record, e.ctx.flags)), Hex(c.want)) << c.what;
    // Cleared so that an error from one record cannot carry over to the next.
    e.ctx.error = 0;
  }
}

// Here 67 to 70 are ebx, esp, ebp and esi, that is 0x43 to 0x46. Operations 19, 47 and 66 have no
// reference row, so their bytes are spelled out. Operation 66 picks its opcode from the
// displacement: 8 gives the unaligned 0F 10 and 32 the aligned 0F 28.
TEST(X86Encoder, ByteSequencesOfSingleRecords) {
  struct Seq {
    const char* what;
    X86Inst record;
    Bytes want;
  } const cases[] = {
      {"mov eax,[esi+256]", Inst(0, Reg(0), Mem(70, 256)), {0x8B, 0x86, 0x00, 0x01, 0x00, 0x00}},
      {"mov eax,[esi+8]", Inst(0, Reg(0), Mem(70, 8)), {0x8B, 0x46, 0x08}},
      {"mov eax,[esi]", Inst(0, Reg(0), Mem(70, 0)), {0x8B, 0x06}},
      {"mov eax,[ebp]", Inst(0, Reg(0), Mem(69, 0)), {0x8B, 0x45, 0x00}},
      {"mov eax,[esp+4]", Inst(0, Reg(0), Mem(68, 4)), {0x8B, 0x44, 0x24, 0x04}},
      {"add eax,[ebx+256]", Inst(5, Reg(0), Mem(67, 256)), {0x03, 0x83, 0x00, 0x01, 0x00, 0x00}},
      {"add [ebx+4],eax", Inst(5, Mem(67, 4), Reg(0)), {0x01, 0x43, 0x04}},
      {"movaps [ebx+16],xmm1", Inst(67, Mem(67, 16), Reg(0xC1)), {0x0F, 0x29, 0x4B, 0x10}},
      {"vector move, unaligned", Inst(66, Reg(0xC0), Mem(67, 8)), {0x0F, 0x10, 0x43, 0x08}},
      {"vector move, aligned", Inst(66, Reg(0xC0), Mem(67, 32)), {0x0F, 0x28, 0x43, 0x20}},
      {"vector move store, unaligned", Inst(66, Mem(67, 8), Reg(0xC0)), {0x0F, 0x11, 0x43, 0x08}},
      {"movd eax,xmm2", Inst(116, Reg(0), Reg(0xC2)), {0x66, 0x0F, 0x7E, 0xD0}},
      {"movq [ebx],xmm1", Inst(117, Mem(67, 0), Reg(0xC1)), {0x66, 0x0F, 0xD6, 0x0B}},
      {"shl eax,4", Inst(22, Reg(0), kNone, 4), {0xC1, 0xE0, 0x04}},
      {"jcc first pass", Inst(19, Reg(4), kNone), {0x0F, 0x84, 0, 0, 0, 0}},
      {"alignment 0", Inst(47, kNone, kNone, 0), {}},
  };
  Emitter e;
  for (const Seq& c : cases) EXPECT_EQ(Hex(Encode(e.ctx, c.record, e.ctx.flags)), Hex(c.want)) << c.what;
}

// The jl case guards against reading a condition as a register: its condition 12 sits in the
// register field and has bit 3 set, which for a real register would call for REX. The absolute
// address takes a SIB byte because the shorter form is relative to rip in 64-bit code.
TEST(X86Encoder, SixtyFourBitRegistersAndAddresses) {
  struct Seq {
    const char* what;
    X86Inst record;
    Bytes want;
  } const cases[] = {
      {"mov rbx,rcx", Inst(0, Reg(0x43), Reg(0x41)), {0x48, 0x8B, 0xD9}},
      {"mov eax,[r12+8]", Inst(0, Reg(0), Mem(0x4C, 8)), {0x41, 0x8B, 0x44, 0x24, 0x08}},
      {"mov eax,[r13]", Inst(0, Reg(0), {0x4D, X86ModeWord(0), 0}), {0x41, 0x8B, 0x45, 0x00}},
      {"mov eax,[rbx+r9]", Inst(0, Reg(0), {0x43, X86ModeWord(14, 0x49), 0}), {0x42, 0x8B, 0x04, 0x0B}},
      {"mov eax,[disp32] absolute", Inst(0, Reg(0), {0, X86ModeWord(13), 0x1000}),
       {0x8B, 0x04, 0x25, 0x00, 0x10, 0x00, 0x00}},
      {"movaps xmm9,[rbx+16]", Inst(67, Reg(0xC9), Mem(0x43, 16)), {0x44, 0x0F, 0x28, 0x4B, 0x10}},
      {"push rbx", Inst(17, Reg(0x43), kNone), {0x53}},
      {"mov r8,imm64", Inst(2, Reg(0x48), kNone, 0x11223344, 0x55667788),
       {0x49, 0xB8, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
      {"jl has no REX", Inst(19, Reg(0xC), kNone), {0x0F, 0x8C, 0, 0, 0, 0}},
  };
  Emitter e(true);
  for (const Seq& c : cases) EXPECT_EQ(Hex(Encode(e.ctx, c.record, e.ctx.flags)), Hex(c.want)) << c.what;
  EXPECT_EQ(e.ctx.error, 0);
}

TEST(X86Encoder, MalformedRecordsSetErrorOne) {
  const X86Inst cases[] = {
      Inst(17, Reg(0x4E), kNone),                                  // push r14
      Inst(18, Reg(0x08), kNone),                                  // pop r8d
      Inst(0, Reg(0), {0x43, X86ModeWord(14, 0x44), 0}),           // esp as an index
      Inst(0, Reg(0), Mem(0xC1, 0)),                               // an XMM base
      Inst(53, Reg(0xC1), Reg(int32_t(kX86VirtualBit | 3))),       // unallocated
      Inst(47, kNone, kNone, 48),                                  // alignment not a power of two
      Inst(47, kNone, kNone, 128),                                 // past 64
      Inst(190, kNone, kNone),
  };
  for (const X86Inst& r : cases) {
    // A new context for each record, so that the error seen was set by this record and not by an
    // earlier one.
    Emitter e(true);
    EXPECT_EQ(Encode(e.ctx, r, e.ctx.flags).size(), 0u) << r.op;
    EXPECT_EQ(e.ctx.error, 1) << r.op;
  }
}

// Encodes the context's list into a fresh buffer (kept for the caller).
struct Encoded {
  SvpBuffer out;
  size_t size = 0;
  // The code is encoded as soon as the object is built, behind lead filler bytes. That puts it at
  // a chosen offset in the buffer, which the alignment tests depend on.
  explicit Encoded(Emitter& e, size_t lead = 0) {
    SvpBuffer::Init(&out, Heap(), 0);
    // The extra byte keeps the reservation above zero when there is no lead.
    SvpBufferReserve(&out, lead + 1);
    std::memset(out.data, 0x90, lead);
    out.length = lead;
    // Appends after the lead; size counts only the new bytes, while out.length includes the
    // filler.
    size = X86EncodeList(&e.ctx, &e.list, &out);
  }
  ~Encoded() { SvpBufferRelease(&out); }
  // The offset counts from the start of the buffer, so passing the lead skips the filler.
  Bytes Code(size_t from = 0) const { return Bytes(out.data + from, out.data + out.length); }
};

// The offset is that of the four displacement bytes, not of the opcode. They can lie at any
// address, so they are copied out rather than read through a pointer.
int32_t Rel32(const Bytes& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(X86Encoder, BranchesArePatchedToTheirTargets) {
  Emitter e;
  X86EmitDst(&e.ctx, kX86OpJcc, 4, R, 0);                          // 0: forward to 3
  X86Emit(&e.ctx, 0, 0, R, 0, 70, kX86BaseDisp32, 256);            // 1: 6 bytes
  X86EmitDst(&e.ctx, kX86OpJmp, 0, kX86NoOperand, 0);             // 2: back to 1
  X86Emit(&e.ctx, 0, 0, R, 0, 70, kX86BaseDisp32, 8);              // 3: 3 bytes
  X86EmitDst(&e.ctx, kX86OpCallRel, 0, kX86NoOperand, 0);         // 4: to the end
  svpBindBranch(&e.At(0), 3, 0);
  svpBindBranch(&e.At(2), 1, 0);
  svpBindBranch(&e.At(4), 5, 0);
  // A record inserted in front moves everything; numbers still name records.
  svpInsertInstruction(&e.alloc, 0, 45, kNone, kNone);
  Encoded enc(e);
  // In order: the inserted int3, the jcc, the long load, the jmp, the short load and the call.
  // They start at 0, 1, 7, 13, 18 and 21, and the code ends at 26.
  ASSERT_EQ(enc.size, 1u + 6 + 6 + 5 + 3 + 5);
  // The patch call is not given the buffer, yet it changes bytes that enc owns, so enc must still
  // be alive here.
  X86PatchBranches(&e.ctx, &e.list);
  ASSERT_EQ(e.ctx.error, 0);
  const Bytes code = enc.Code();
  EXPECT_EQ(code[1], 0x0F);
  EXPECT_EQ(code[2], 0x84);
  // Displacements count from the end of the branch: the jcc ends at 7 and its target, record 3,
  // starts at 18, which gives 11.
  EXPECT_EQ(Rel32(code, 3), 6 + 5) << "over the load and the jmp";
  // The jmp ends at 18 and goes back to the long load at 7, which gives -11.
  EXPECT_EQ(Rel32(code, 14), -(6 + 5));
  EXPECT_EQ(Rel32(code, 22), 0) << "the call's target is the end of the code";
}

// Each part has its own context, because an error left by one would hide whether the next one
// failed by itself.
TEST(X86Encoder, UnboundOrMissingTargetsFailThePatch) {
  {
    Emitter e;
    X86EmitDst(&e.ctx, kX86OpJcc, 4, R, 0);  // never bound
    Encoded enc(e);
    X86PatchBranches(&e.ctx, &e.list);
    EXPECT_EQ(e.ctx.error, 1);
  }
  {
    Emitter e;
    X86EmitDst(&e.ctx, kX86OpJmp, 0, kX86NoOperand, 0);
    svpBindBranch(&e.At(0), 40, 0);  // no such record
    Encoded enc(e);
    X86PatchBranches(&e.ctx, &e.list);
    EXPECT_EQ(e.ctx.error, 1);
  }
  {
    Emitter e;
    X86EmitDst(&e.ctx, kX86OpJmp, 0, kX86NoOperand, 0);
    // Record 0 is a valid target, even for itself, so this jump is not what makes the patch fail.
    svpBindBranch(&e.At(0), 0, 0);
    // An inserted branch has no number to find its own bytes by.
    svpInsertInstruction(&e.alloc, 0, kX86OpJmp, kNone, kNone);
    Encoded enc(e);
    X86PatchBranches(&e.ctx, &e.list);
    EXPECT_EQ(e.ctx.error, 1);
  }
}

// From offset 50 there are 14 bytes to fill, written as one 8-byte and one 6-byte NOP: 0x66
// prefixes ending in 0x90. From offset 60 only 4 are needed.
TEST(X86Encoder, AlignmentFillsToTheBoundary) {
  struct Case {
    uint32_t model;  // 8: tuning 0x6D pads with multi-byte NOPs
    size_t lead;
    Bytes want;
  } const cases[] = {
      {8, 60, {0x0F, 0x1F, 0x00, 0x90}},
      {1, 60, {0x66, 0x66, 0x66, 0x90}},
      {1, 50, {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90}},
  };
  for (const Case& c : cases) {
    Emitter e(false, c.model);
    X86EmitImmOnly(&e.ctx, kX86OpAlign, 64, 0);
    Encoded enc(e, c.lead);
    EXPECT_EQ(Hex(enc.Code(c.lead)), Hex(c.want)) << c.model << " " << c.lead;
    // The real address is checked, not just the offset, since the offsets mean something only if
    // the buffer itself starts on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(enc.out.data + enc.out.length) % 64, 0u);
  }
  Emitter e(false, 8);
  X86EmitImmOnly(&e.ctx, kX86OpAlign, 64, 0);
  Encoded enc(e);
  EXPECT_EQ(enc.size, 64u) << "on the boundary a whole alignment is written";
}

TEST(X86Encoder, ReservationCoversManyAlignmentRecords) {
  Emitter e;
  for (int i = 0; i < 400; ++i) X86EmitImmOnly(&e.ctx, kX86OpAlign, 64, 0);
  Encoded enc(e, 1);
  // After one lead byte the first record writes 63 bytes. The other 399 each start on a boundary
  // and write a whole 64.
  EXPECT_EQ(enc.size, 400u * 64 - 1);
  EXPECT_LE(enc.out.length, enc.out.capacity);
}

TEST(X86Encoder, NothingIsEncodedOnceTheContextFailed) {
  Emitter e;
  X86Emit(&e.ctx, 0, 0, R, 0, 70, kX86BaseDisp32, 8);
  // Set by hand after a good record was emitted, so an empty result can only come from the error
  // check.
  e.ctx.error = 3;
  Encoded enc(e);
  EXPECT_EQ(enc.size, 0u);
  EXPECT_EQ(enc.out.length, 0u);
}

// ---- The system disassembler ---------------------------------------------------

bool HaveObjdump() { return std::system("objdump --version >/dev/null 2>&1") == 0; }

// The length is the number of bytes objdump lists for the instruction, compared later with what
// the encoder produced.
struct Decoded {
  size_t length;
  std::string text;
};

// Offset -> instruction, as objdump reads the bytes.
std::map<size_t, Decoded> Disassemble(const Bytes& code, bool is64) {
  char path[] = "/tmp/svp_x86_objdumpXXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // The stream takes over the descriptor, so the fclose below closes it and also flushes the bytes
  // before objdump opens the file.
  FILE* f = fdopen(fd, "wb");
  std::fwrite(code.data(), 1, code.size(), f);
  std::fclose(f);
  // An x86 instruction has at most 15 bytes, so a width of 16 keeps each one on a single line.
  // Wrapped lines would make the byte count too small.
  const std::string cmd = std::string("objdump -D -b binary -M intel --insn-width=16 -m ") +
                          (is64 ? "i386:x86-64 " : "i386 ") + path + " 2>&1";
  std::map<size_t, Decoded> out;
  FILE* p = popen(cmd.c_str(), "r");
  char line[512];
  // Captures the hex offset, the byte column and the instruction text. The tabs between them keep
  // headers and error messages from matching.
  const std::regex insn(R"(^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$)");
  while (p && std::fgets(line, sizeof line, p)) {
    std::cmatch m;
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (!std::regex_match(s.c_str(), m, insn)) continue;
    std::istringstream bytes(m[2].str());
    std::string b;
    size_t n = 0;
    while (bytes >> b) ++n;
    out[std::stoul(m[1].str(), nullptr, 16)] = {n, m[3].str()};
  }
  if (p) pclose(p);
  std::remove(path);
  return out;
}

// All records are laid end to end and disassembled in one go. Each must start an instruction at
// its own offset and end where the next begins, which catches a missing or surplus byte even when
// the result still decodes.
TEST(X86Encoder, SystemDisassemblerReadsEveryRecordWhole) {
  if (!HaveObjdump()) GTEST_SKIP() << "objdump is not installed";
  for (bool is64 : {false, true}) {
    Emitter e(is64);
    Bytes code;
    std::vector<std::pair<size_t, const Case*>> starts;
    // starts keeps pointers into this vector, so it must stay unchanged while they are in use.
    const std::vector<Case> cases = Matrix(is64, is64);
    for (const Case& c : cases) {
      starts.push_back({code.size(), &c});
      const Bytes b = Encode(e.ctx, c.record, e.ctx.flags);
      code.insert(code.end(), b.begin(), b.end());
    }
    const auto decoded = Disassemble(code, is64);
    ASSERT_FALSE(decoded.empty());
    for (size_t i = 0; i < starts.size(); ++i) {
      const Case& c = *starts[i].second;
      const size_t end = i + 1 < starts.size() ? starts[i + 1].first : code.size();
      const auto it = decoded.find(starts[i].first);
      ASSERT_NE(it, decoded.end()) << c.what << " does not start an instruction";
      EXPECT_EQ(it->second.length, end - starts[i].first) << c.what << ": " << it->second.text;
      EXPECT_EQ(it->second.text.find("(bad)"), std::string::npos) << c.what;
      // A REX.W that the operation ignores is shown as a separate prefix.
      std::string text = it->second.text;
      while (text.rfind("rex.", 0) == 0) text = text.substr(text.find(' ') + 1);
      std::string mnemonic = text.substr(0, text.find(' '));
      // objdump writes mov with a 64-bit immediate as movabs.
      if (mnemonic == "movabs") mnemonic = "mov";
      // With REX.W the same opcode moves 64 bits and is listed as movq. The rename applies only to
      // rows called movd, so a real movq row is still checked by its own name.
      if (mnemonic == "movq" && std::string(c.mnemonic) == "movd") mnemonic = "movd";
      EXPECT_EQ(mnemonic, c.mnemonic) << (is64 ? "64: " : "32: ") << c.what << ": " << it->second.text;
    }
  }
}

}  // namespace
}  // namespace orv::svp
