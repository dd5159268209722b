/*
 * Translates the record list into x86 machine code in two passes. The first writes the
 * instructions in list order with zero branch distances and notes in the label buffer where each
 * numbered record landed; the second encodes the branches again at those addresses with the real
 * distances. Labels are raw pointers into the output, so the output must neither move nor be
 * released between the passes. An impossible operand sets the context's error, which stops the
 * pass under way and keeps later calls from starting.
 */
#include "svp/x86/x86_encoder.h"

#include <algorithm>
#include <cstring>

#include "svp/x86/x86_list.h"
#include "svp/x86/x86_opcode_table.h"

namespace orv::svp {

namespace {

// Multi-byte NOPs by length (entry 0 as entry 1).
struct NopEntry {
  // The length is stored because the unused tail of the array is zero and cannot be told from the
  // zero bytes of a NOP.
  uint8_t length;
  uint8_t bytes[15];
};
// A longer gap takes several entries: 40 bytes become 15, 15 and 10.
constexpr NopEntry kNops[16] = {
    {1, {0x90}},
    {1, {0x90}},
    {2, {0x66, 0x90}},
    {3, {0x0F, 0x1F, 0x00}},
    {4, {0x0F, 0x1F, 0x40, 0x00}},
    {5, {0x0F, 0x1F, 0x44, 0x00, 0x00}},
    {6, {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}},
    {7, {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00}},
    {8, {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {9, {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {10, {0x66, 0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {11, {0x66, 0x66, 0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {12, {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}},
    {13, {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}},
    {14, {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00}},
    {15, {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00}},
};

// REX bits.
constexpr uint8_t kRexW = 0x48, kRexR = 0x44, kRexX = 0x42, kRexB = 0x41;
// Without multi-byte NOPs, the filler is a run of operand-size prefixes ending in a plain NOP.
constexpr uint8_t kPrefixOperandSize = 0x66, kOpNop = 0x90;

// What each address mode encodes: ModRM mod bits, whether r/m is a SIB,
// the SIB scale, displacement bytes, and the modes it shrinks to.
struct ModeRow {
  // One row per address mode, so that X86Encode picks the shortest form by replacing the mode
  // number before it builds any byte.
  bool modrm;
  uint8_t mod;
  bool sib;        // base + index forms
  bool indexOnly;  // index x scale + disp32, no base
  uint8_t scale;
  uint8_t dispBytes;
  bool baseMode;   // the operand's register is a base
  uint8_t zeroDisp;  // mode without a displacement (for a displacement of 0)
  uint8_t disp8;     // mode with an 8-bit displacement
};
// Marks a mode that has no shorter form of that kind.
constexpr uint8_t kSame = 0xFF;
// Indexed by the mode number. Mode 2, base with a 32-bit displacement, shrinks to mode 0 or 1; the
// SIB groups repeat the pattern for each scale. Rows without a ModRM byte also fill the unused
// numbers, so a lookup stays inside the table.
constexpr ModeRow kModes[27] = {
    /*0*/ {true, 0, false, false, 0, 0, true, kSame, kSame},
    /*1*/ {true, 1, false, false, 0, 1, true, 0, kSame},
    /*2*/ {true, 2, false, false, 0, 4, true, 0, 1},
    /*3*/ {false, 0, false, false, 0, 0, false, kSame, kSame},
    /*4*/ {false, 0, false, false, 0, 0, false, kSame, kSame},
    /*5*/ {true, 0, false, true, 1, 4, false, kSame, kSame},
    /*6*/ {false, 0, false, false, 0, 0, false, kSame, kSame},
    /*7*/ {false, 0, false, false, 0, 0, false, kSame, kSame},
    /*8*/ {true, 0, false, true, 2, 4, false, kSame, kSame},
    /*9*/ {false, 0, false, false, 0, 0, false, kSame, kSame},
    /*10*/ {false, 0, false, false, 0, 0, false, kSame, kSame},
    /*11*/ {true, 0, false, true, 3, 4, false, kSame, kSame},
    /*12*/ {true, 3, false, false, 0, 0, false, kSame, kSame},
    /*13*/ {true, 0, false, false, 0, 4, false, kSame, kSame},
    /*14*/ {true, 0, true, false, 0, 0, true, kSame, kSame},
    /*15*/ {true, 1, true, false, 0, 1, true, 14, kSame},
    /*16*/ {true, 2, true, false, 0, 4, true, 14, 15},
    /*17*/ {true, 0, true, false, 1, 0, true, kSame, kSame},
    /*18*/ {true, 1, true, false, 1, 1, true, 17, kSame},
    /*19*/ {true, 2, true, false, 1, 4, true, 17, 18},
    /*20*/ {true, 0, true, false, 2, 0, true, kSame, kSame},
    /*21*/ {true, 1, true, false, 2, 1, true, 20, kSame},
    /*22*/ {true, 2, true, false, 2, 4, true, 20, 21},
    /*23*/ {true, 0, true, false, 3, 0, true, kSame, kSame},
    /*24*/ {true, 1, true, false, 3, 1, true, 23, kSame},
    /*25*/ {true, 2, true, false, 3, 4, true, 23, 24},
    /*26*/ {false, 0, false, false, 0, 0, false, kSame, kSame},
};

// Zero is rejected here; the encoder handles an alignment of 0 as a separate case.
bool IsPowerOfTwoUpTo64(uint32_t a) { return a != 0 && a <= kX86MaxAlignment && (a & (a - 1)) == 0; }

// One past the highest record number in use. The list is scanned as well as the counter, so a
// number above the recorded count still gets a label.
uint32_t EndNumber(const X86EmitContext* ctx, const SvpBuffer* list) {
  uint32_t end = ctx->recordCount;
  const X86Inst* r = X86Records(list);
  for (size_t i = 0, n = X86RecordCount(list); i < n; ++i)
    if (r[i].index != kX86Unnumbered) end = std::max<uint32_t>(end, uint32_t(r[i].index) + 1);
  return end;
}

X86Label* Labels(X86EmitContext* ctx, size_t* count) {
  SvpBuffer& b = ctx->aux[kAuxLabels];
  *count = b.data ? b.length / sizeof(X86Label) : 0;
  return reinterpret_cast<X86Label*>(b.data);
}

// Moves the caller's pointer past the written bytes; a count of 0 writes nothing, which is how
// operands without a displacement pass through.
void PutLe(uint8_t*& p, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *p++ = uint8_t(value >> (8 * i));
}

size_t Fail(X86EmitContext* ctx) {
  ctx->error = 1;
  return 0;
}

}  // namespace

// Settles which operand goes into r/m and which into reg, shortens the address mode, collects the
// REX bits, and only then writes bytes in the order the processor expects. Returns the number of
// bytes, or 0 with the error set; an alignment of 0 also returns 0, without an error.
size_t X86Encode(X86EmitContext* ctx, uint8_t* out, const X86Inst& rec, uint32_t encodeFlags) {
  if (rec.op >= kX86OpCount) return Fail(ctx);
  const X86OpcodeRow* w = &X86Row(rec.op);
  const bool is64 = (encodeFlags & kX86Level64) != 0;
  const bool patch = (encodeFlags & kX86EncodePatch) != 0;
  X86Operand x = rec.dst;
  // The source of a branch holds the target's record number, which must not be encoded as a
  // register.
  X86Operand y = w->Has(kX86AttrBranch) ? X86Operand{0, kX86NoOperand, 0} : rec.src;
  // k is XORed into the last opcode byte, and p gathers the REX bits until it is known whether a
  // REX prefix may be written.
  uint8_t k = 0, p = 0;

  // Store order: the destination goes into r/m.
  if (w->Has(kX86AttrExt) || w->Has(kX86AttrNoOps)) {
    // These rows have their single operand in the destination, while the code below expects the
    // r/m or opcode register in y.
    std::swap(x, y);
  } else if (w->attributes & kX86AttrDirMask) {
    const bool dstIsReg = X86ModeByte(rec.dst.mode) == kX86Register;
    const bool srcIsReg = X86ModeByte(rec.src.mode) == kX86Register;
    // A move from a vector register to a general one also uses the store form: the vector register
    // belongs in the reg field and the general one in r/m, although both are registers.
    const bool gprFromVector = dstIsReg && srcIsReg && !X86IsVirtual(rec.dst.reg) &&
                               X86RegClassOf(rec.dst.reg) == kX86ClassGpr32 &&
                               (X86IsMmx(rec.src.reg) || X86IsXmm(rec.src.reg) || X86IsVirtual(rec.src.reg));
    if (!dstIsReg || gprFromVector) {
      std::swap(x, y);
      k = w->DirXor();
    }
  }

  uint32_t mode = X86ModeByte(y.mode);
  uint32_t indexByte = X86IndexByte(y.mode);
  // Must come before the first use of the mode as an index into kModes.
  if (mode > kX86NoOperand) return Fail(ctx);
  // Nothing unallocated or unaddressable reaches the bytes.
  if ((X86ModeByte(x.mode) == kX86Register && X86IsVirtual(x.reg)) ||
      (mode == kX86Register && X86IsVirtual(y.reg)))
    return Fail(ctx);
  if ((kModes[mode].baseMode || kModes[mode].indexOnly) && !w->Has(kX86AttrNoOps) && !X86IsGpr(y.reg))
    return Fail(ctx);

  // Displacement shrinking: the base's low three bits decide (esp/r12 need a
  // SIB, ebp/r13 have no form without a displacement).
  if (!w->Has(kX86AttrNoOps) && kModes[mode].baseMode) {
    const uint32_t low = uint32_t(y.reg) & 7;
    if (low == kX86Esp && mode <= kX86BaseDisp32) {
      // A base of esp or r12 in r/m announces a SIB byte, so the plain base modes become their SIB
      // counterparts with the index left out.
      mode += kX86BaseIndex;
      indexByte = kX86NoIndex;
    }
    // With mod 00 a base of ebp or r13 would mean a bare displacement, so a zero displacement has
    // to be written out.
    const bool ebpLike = low == kX86Ebp;
    if (y.disp == 0 && !ebpLike && kModes[mode].zeroDisp != kSame) mode = kModes[mode].zeroDisp;
    // A plain [ebp] thus becomes [ebp + 0] with one displacement byte.
    if (ebpLike && kModes[mode].dispBytes == 0) mode = mode == kX86Base ? kX86BaseDisp8 : mode + 1;
    // Displacement 16 shrinks to one byte; 128 keeps four, because a signed byte ends at 127.
    if (y.disp >= -128 && y.disp <= 127 && kModes[mode].dispBytes == 4 && kModes[mode].disp8 != kSame)
      mode = kModes[mode].disp8;
  }

  // The low four bits select the condition by being XORed into the opcode.
  if (w->imm == X86Imm::Condition) k = uint8_t(rec.imm[0] & 0x0F);
  if (w->imm == X86Imm::VectorMove) {
    // Only the displacement is examined, so the base register must itself be a multiple of 16:
    // displacement 0x20 selects movaps, which faults on an unaligned address, and 0x24 selects
    // movups.
    const bool aligned = mode == kX86Register || (y.disp & 15) == 0;
    w = &X86Row(aligned ? kX86OpMovaps : kX86OpMovups);
  }

  if (w->Class() == kX86RegInOpcode) {
    if (rec.op == kX86OpJcc) {
      // Condition 4 turns the opcode byte 0x80 into 0x84, a jump if equal.
      k = uint8_t(y.reg & 15);  // a condition code, not a register: no REX
    } else {
      // The low three opcode bits are zero in these rows, so XOR acts as addition: push with
      // register 3 turns 0x50 into 0x53. Registers 8 and up need a REX bit, hence the refusal for
      // rows that cannot carry one.
      k = uint8_t(y.reg & 7);
      if (w->Has(kX86AttrNoRex) && (y.reg & 8)) return Fail(ctx);
      if (X86RegClassOf(y.reg) == kX86ClassGprPtr) p |= kRexW;
      if (y.reg & 8) p |= kRexB;
    }
  }

  uint8_t modrm = 0, sib = 0;
  bool hasModrm = false, hasSib = false;
  int dispBytes = 0;
  if (!w->Has(kX86AttrNoModrm) && kModes[mode].modrm) {
    hasModrm = true;
    uint8_t reg = 0;
    if (w->Has(kX86AttrExt)) {
      // One-operand instructions use the reg field to extend the opcode.
      reg = w->Extension();
    } else {
      reg = uint8_t((x.reg & 7) << 3);
      if (X86ModeByte(x.mode) == kX86Register) {
        if (X86RegClassOf(x.reg) == kX86ClassGprPtr) p |= kRexW;
        if (x.reg & 8) p |= kRexR;
      }
    }
    const ModeRow& m = kModes[mode];
    uint8_t mod = m.mod, rm = uint8_t(y.reg & 7);
    if (m.indexOnly) {
      // Index number 4 means no index, so esp cannot be scaled. r12 can, because its fourth bit
      // travels in REX.
      if ((y.reg & 15) == kX86Esp) return Fail(ctx);
      hasSib = true;
      rm = 4;
      // Base 5 together with mod 00 means a 32-bit displacement and no base register.
      sib = uint8_t(m.scale << 6 | (y.reg & 7) << 3 | 5);
      if (y.reg & 8) p |= kRexX;
    } else if (m.sib) {
      // Stays 4, no index, unless the operand names one.
      uint8_t index = 4;
      if (indexByte != kX86NoIndex) {
        if (!X86IsGpr(int32_t(indexByte)) || (indexByte & 15) == kX86Esp) return Fail(ctx);
        index = indexByte & 7;
        if (indexByte & 8) p |= kRexX;
      }
      hasSib = true;
      rm = 4;
      sib = uint8_t(m.scale << 6 | index << 3 | (y.reg & 7));
      if (y.reg & 8) p |= kRexB;
    } else if (mode == kX86Absolute) {
      rm = 5;
      // In 64-bit code mod 00 r/m 101 is relative to the next instruction.
      if (is64) {
        rm = 4;
        hasSib = true;
        // Neither base nor index, only the 32-bit displacement, which keeps the address absolute.
        sib = 0x25;
      }
    } else {
      if (y.reg & 8) p |= kRexB;
      if (mode == kX86Register && X86RegClassOf(y.reg) == kX86ClassGprPtr) p |= kRexW;
    }
    // For addps xmm1, [ebx + 16] this is mod 1, reg 1 and r/m 3, giving 0x4B, followed by the
    // displacement byte 0x10.
    modrm = uint8_t(mod << 6 | reg | rm);
    dispBytes = m.dispBytes;
  }

  // Alignment filler, written in front of the record's own byte.
  uint8_t* o = out;
  const bool isAlign = w->imm == X86Imm::Align;
  if (isAlign) {
    if (rec.imm[1] != 0) return Fail(ctx);
    const uint32_t a = rec.imm[0];
    if (a == 0) {
      // An empty record may still be a branch target, so its label is set even though it produces
      // no byte.
      if (!patch && rec.index != kX86Unnumbered) {
        size_t n = 0;
        X86Label* labels = Labels(ctx, &n);
        if (rec.index < n) labels[rec.index] = {out, 0};
      }
      return 0;
    }
    if (!IsPowerOfTwoUpTo64(a)) return Fail(ctx);
    // The record's own byte comes after the filler, so the filler stops one byte short of the
    // boundary. With alignment 16 and an address ending in 5, ten bytes of filler and the own byte
    // reach the next multiple of 16. An address already aligned takes a full 16 bytes.
    uint32_t fill = (a - 1) - uint32_t(reinterpret_cast<uintptr_t>(out) & (a - 1));
    if (ctx->tuning & kX86TuneMultiByteNop) {
      while (fill > 0) {
        const NopEntry& nop = kNops[std::min<uint32_t>(fill, 15)];
        std::memcpy(o, nop.bytes, nop.length);
        o += nop.length;
        fill -= nop.length;
      }
    } else {
      // Whole groups of eight are seven prefixes and a NOP; the remaining zero to seven prefixes
      // attach to the record's own byte instead of forming an instruction.
      for (; fill >= 8; fill -= 8) {
        std::memset(o, kPrefixOperandSize, 7);
        o[7] = kOpNop;
        o += 8;
      }
      std::memset(o, kPrefixOperandSize, fill);
      o += fill;
    }
  }

  uint8_t* start = o;
  const uint8_t n = w->byteCount;
  // Mandatory prefixes come first, because a REX byte counts only directly in front of the opcode.
  for (uint8_t i = 0; i < w->prefixCount && i < n; ++i) *o++ = w->bytes[i];
  // In 32-bit code the REX values are the inc and dec instructions, so the bits are dropped there.
  const bool rex = p != 0 && is64 && !w->Has(kX86AttrNoRex);
  if (rex) *o++ = p;
  for (uint8_t i = w->prefixCount; i + 1 < n; ++i) *o++ = w->bytes[i];
  if (n > 0) *o++ = uint8_t(w->bytes[n - 1] ^ k);
  if (hasModrm) *o++ = modrm;
  if (hasSib) *o++ = sib;
  PutLe(o, uint32_t(y.disp), dispBytes);

  switch (w->imm) {
    case X86Imm::Imm8: *o++ = uint8_t(rec.imm[0]); break;
    case X86Imm::Imm16: PutLe(o, rec.imm[0], 2); break;
    case X86Imm::Imm32: PutLe(o, rec.imm[0], 4); break;
    case X86Imm::Imm32Or64:
      // Bit 0x08 is REX.W, which widens the immediate to eight bytes.
      if (rex && (p & 0x08))
        PutLe(o, uint64_t(rec.imm[1]) << 32 | rec.imm[0], 8);
      else
        PutLe(o, rec.imm[0], 4);
      break;
    case X86Imm::Rel32: {
      int64_t rel = 0;
      // In the first pass a forward target has no address yet, so the distance is written as zero
      // and only its four bytes are reserved.
      if (patch) {
        const uint32_t high = uint32_t(rec.src.reg) >> 16;
        const uint32_t target = uint32_t(rec.src.reg) & 0xFFFF;
        size_t count = 0;
        const X86Label* labels = Labels(ctx, &count);
        if ((high & kX86BranchUnbound) || target >= count || !labels[target].start) return Fail(ctx);
        // The distance counts from the end of the instruction, and these four bytes are its last.
        // A six-byte jcc at 100 aimed at 200 has o at 102 and stores 200 - 106 = 94.
        rel = labels[target].start - (o + 4);
      }
      PutLe(o, uint32_t(int32_t(rel)), 4);
      break;
    }
    default: break;
  }
  (void)start;
  const size_t length = size_t(o - out);
  // Only the first pass records positions; patching reads the table and must leave it as it is.
  if (!patch && rec.index != kX86Unnumbered) {
    size_t count = 0;
    X86Label* labels = Labels(ctx, &count);
    if (rec.index < count) labels[rec.index] = {out, length};
  }
  return length;
}

// Appends to the output and returns the number of bytes added. A result of 0 while the error is
// still 0 means that a buffer could not grow or that the records produced no bytes, so callers
// have to test both.
size_t X86EncodeList(X86EmitContext* ctx, const SvpBuffer* list, SvpBuffer* output) {
  if (ctx->error != 0 || !output) return 0;
  const X86Inst* r = X86Records(list);
  const size_t count = X86RecordCount(list);
  // Labels by record number, plus one for the end of the code.
  const size_t labelCount = size_t(EndNumber(ctx, list)) + 1;
  SvpBuffer& labels = ctx->aux[kAuxLabels];
  labels.length = 0;
  if (SvpBufferReserve(&labels, labelCount * sizeof(X86Label)) != 0) return 0;
  // A null start marks a record number that has not been encoded, which X86Encode and
  // X86PatchBranches refuse as a branch target or place to patch.
  std::memset(labels.data, 0, labels.capacity);
  labels.length = labelCount * sizeof(X86Label);

  // Room for the longest instruction per record, or the whole alignment.
  size_t room = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool align = X86Row(r[i].op).imm == X86Imm::Align;
    // Checked before the sum, because the alignment value itself is added to the room needed.
    if (align && r[i].imm[0] != 0 && (r[i].imm[1] != 0 || !IsPowerOfTwoUpTo64(r[i].imm[0]))) {
      ctx->error = 1;
      return 0;
    }
    room += align ? std::max<size_t>(r[i].imm[0], 1) : kX86MaxInstructionBytes;
  }
  const size_t before = output->length;
  // All the room is taken before the first byte is written. Growing the output inside the loop
  // could move it and leave the labels already recorded pointing at the old storage.
  if (room > kSvpBufferLimit || SvpBufferReserve(output, before + room) != 0) return 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t written = X86Encode(ctx, output->data + output->length, r[i], ctx->flags);
    if (ctx->error != 0) {
      // Drops the partial code, so a failed call leaves the output as long as it found it.
      output->length = before;
      return 0;
    }
    output->length += written;
  }
  X86Label* table = reinterpret_cast<X86Label*>(labels.data);
  // The extra label lets a branch aim just past the last instruction.
  table[labelCount - 1] = {output->data + output->length, 0};
  return output->length - before;
}

// Must follow a successful X86EncodeList on the same list, with the output still in place, because
// it writes through the labels.
void X86PatchBranches(X86EmitContext* ctx, const SvpBuffer* list) {
  if (ctx->error != 0) return;
  const X86Inst* r = X86Records(list);
  size_t labelCount = 0;
  const X86Label* labels = Labels(ctx, &labelCount);
  for (size_t i = 0, n = X86RecordCount(list); i < n; ++i) {
    if (!X86Row(r[i].op).Has(kX86AttrBranch)) continue;
    // A branch without a number or a recorded start cannot be located in the output.
    if (r[i].index == kX86Unnumbered || r[i].index >= labelCount || !labels[r[i].index].start) {
      ctx->error = 1;
      return;
    }
    // Same record and same flags except for the patch bit, so the instruction has the same length
    // and overwrites itself exactly.
    X86Encode(ctx, labels[r[i].index].start, r[i], ctx->flags | kX86EncodePatch);
    if (ctx->error != 0) return;
  }
}

}  // namespace orv::svp
