// Hand encoders for VLIW test programs and a collector of printed text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/vliw/disassembler.h"
#include "analysis/vliw/printers.h"

namespace orv::vliw::test {

// Nothing is masked: a value too wide for its field spills into the next one, so callers must keep
// it in range or mask it first.
inline std::uint32_t Put(std::uint32_t v, unsigned lo) { return v << lo; }

// A program image built word by word.
struct Program {
  // Two words make one 64-bit unit, the step in which CF and clause addresses count, so words
  // should be added in pairs.
  std::vector<std::uint32_t> words;
  void Add(std::initializer_list<std::uint32_t> w) { words.insert(words.end(), w); }
  // Pads with zero words up to the given 64-bit unit.
  void PadTo(std::uint32_t unit) {
    while (words.size() < unit * 2) words.push_back(0);
  }
  // The unit at which the next appended pair will start; an odd word at the end is not counted.
  std::uint32_t Unit() const { return static_cast<std::uint32_t>(words.size() / 2); }
  // Gives the words in the host's byte order. The pointer is valid only until words is changed.
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(words.data()); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(words.size() * 4); }
};

// The source must not be p.words itself, since a vector cannot insert a range of its own elements.
inline void Append(Program& p, const std::vector<std::uint32_t>& w) {
  p.words.insert(p.words.end(), w.begin(), w.end());
}

// Values go into the instruction as they are. In particular, count is the raw field, one less than
// the number of clause entries, so the default 0 means one entry. The barrier is on by default,
// which keeps NO_BARRIER out of the expected text.
struct CfFields {
  std::uint32_t addr = 0, pop = 0, cfConst = 0, cond = 0, count = 0, callCount = 0;
  bool vpm = false, eop = false, wqm = false, barrier = true;
};

// Normal CF word pair, Tovan group (7-bit instruction at 23).
inline std::vector<std::uint32_t> TovanCf(std::uint32_t inst, CfFields f = {}) {
  // The count is split because the call count lies between its parts: the low three bits go to bit
  // 10 and the fourth to bit 19. A count of 9 sets 1 in both places; higher bits are lost.
  std::uint32_t w1 = Put(f.pop, 0) | Put(f.cfConst, 3) | Put(f.cond, 8) | Put(f.count & 7, 10) |
                     Put((f.count >> 3) & 1, 19) | Put(f.callCount, 13) | Put(f.eop, 21) | Put(f.vpm, 22) |
                     Put(inst, 23) | Put(f.wqm, 30) | Put(f.barrier, 31);
  // The address keeps its full 32 bits, which lets a test ask for a byte address beyond 4 GB.
  return {f.addr, w1};
}

// Normal CF word pair, Vexan group (8-bit raw instruction at 22).
inline std::vector<std::uint32_t> VexanCf(std::uint32_t raw, CfFields f = {}) {
  // The count is in one piece here, below bit 20, and callCount has no effect.
  std::uint32_t w1 = Put(f.pop, 0) | Put(f.cfConst, 3) | Put(f.cond, 8) | Put(f.count, 10) | Put(f.vpm, 20) |
                     Put(f.eop, 21) | Put(raw, 22) | Put(f.wqm, 30) | Put(f.barrier, 31);
  // Only 24 address bits exist in this form, so 0xffffff is the farthest target a test can give.
  return {f.addr & 0xffffff, w1};
}

// The address has 22 bits and the count 7. Neither is masked: an address above 0x3fffff would run
// into bank0, and a count of 128 would set the waterfall bit.
struct AluCfFields {
  std::uint32_t addr = 0, count = 0;
  std::uint32_t bank0 = 0, bank1 = 0, mode0 = 0, mode1 = 0, line0 = 0, line1 = 0;
  bool waterfall = false, wqm = false, barrier = true;
};
inline std::vector<std::uint32_t> AluCf(std::uint32_t inst, AluCfFields f = {}) {
  std::uint32_t w0 = Put(f.addr, 0) | Put(f.bank0, 22) | Put(f.bank1, 26) | Put(f.mode0 & 3, 30);
  std::uint32_t w1 = Put(f.mode1, 0) | Put(f.line0, 2) | Put(f.line1, 10) | Put(f.count, 18) |
                     Put(f.waterfall, 25) | Put(inst, 26) | Put(f.wqm, 30) | Put(f.barrier, 31);
  return {w0, w1};
}

using Slots = std::vector<std::vector<std::uint32_t>>;

// END with the end-of-program bit, in the target's CF encoding.
inline std::vector<std::uint32_t> End(DisasmTarget t) {
  CfFields e;
  e.eop = true;
  // The Vexan group has an END instruction of its own, while the Tovan group ends on a NOP
  // carrying the end-of-program bit and is therefore listed as NOP.
  return IsVexanGroup(t) ? VexanCf(32, e) : TovanCf(kCfNop, e);
}

struct ClauseOptions {
  std::uint32_t inst = kAluCf;
  bool extended = false;  // an ALU_EXT instruction before the clause
  bool waterfall = false;
  int slots = 0;  // clause slots when not all the words (literals past the count)
};

// The CF program ([ALU_EXT], ALU clause at the first unit after it, END) followed by
// the clause's slots.
inline Program Clause(DisasmTarget t, const Slots& slots, ClauseOptions o = {}) {
  std::uint32_t n = 0;
  // Literal words count as well: a pair of them takes one slot, just like an instruction.
  for (const auto& s : slots) n += static_cast<std::uint32_t>(s.size() / 2);
  Program p;
  if (o.extended) Append(p, AluCf(kAluCfExtended));
  AluCfFields a;
  // Must match the number of CF instructions emitted here: ALU and END make 2, and a leading
  // ALU_EXT makes 3.
  a.addr = o.extended ? 3 : 2;
  // The field holds slots minus one, so there must be at least one slot or a nonzero o.slots; 0 -
  // 1 would wrap and overwrite the bits above the field.
  a.count = (o.slots != 0 ? static_cast<std::uint32_t>(o.slots) : n) - 1;
  a.waterfall = o.waterfall;
  Append(p, AluCf(o.inst, a));
  Append(p, End(t));
  for (const auto& s : slots) Append(p, s);
  return p;
}

// The abs flag is not part of the source's own bits: Op2 puts it in the second word for the first
// two sources, and Op3 has no place for it.
struct Src {
  std::uint32_t sel = 0, chan = 0;
  bool rel = false, neg = false, abs = false;
};
// Shared by both instruction forms. Op2 ignores s2, and Op3 ignores omod, uem, up and wm. The last
// flag is off by default and must be set on the slot that closes a group.
struct AluFields {
  Src s0, s1, s2;
  std::uint32_t dstGpr = 0, dstChan = 0, omod = 0, bank = 0, pred = 0, indexMode = 0;
  bool dstRel = false, clamp = false, wm = true, last = false, uem = false, up = false;
};
inline std::uint32_t AluW0(const AluFields& f) {
  return Put(f.s0.sel, 0) | Put(f.s0.rel, 9) | Put(f.s0.chan, 10) | Put(f.s0.neg, 12) | Put(f.s1.sel, 13) |
         Put(f.s1.rel, 22) | Put(f.s1.chan, 23) | Put(f.s1.neg, 25) | Put(f.indexMode, 26) | Put(f.pred, 29) |
         Put(f.last, 31);
}
// Bits 18 and up of the second word, which are the same in both forms; the caller fills the 18
// bits below.
inline std::uint32_t AluTail(const AluFields& f) {
  return Put(f.bank, 18) | Put(f.dstGpr, 21) | Put(f.dstRel, 28) | Put(f.dstChan, 29) | Put(f.clamp, 31);
}
// OP2 slot. tovanAB: instruction at bits 8-17 with omod at 6-7; else at 7-17 with omod at 5-6.
inline std::vector<std::uint32_t> Op2(std::uint32_t raw, AluFields f, bool tovanAB) {
  // The flag must suit the target the program is printed for, since the opcode moves by one bit:
  // raw 25 becomes 0x1900 with tovanAB and 0xC80 without.
  std::uint32_t w1 = Put(f.s0.abs, 0) | Put(f.s1.abs, 1) | Put(f.uem, 2) | Put(f.up, 3) | Put(f.wm, 4) |
                     (tovanAB ? Put(f.omod, 6) | Put(raw, 8) : Put(f.omod, 5) | Put(raw, 7)) | AluTail(f);
  return {AluW0(f), w1};
}
inline std::vector<std::uint32_t> Op3(std::uint32_t raw, AluFields f) {
  // The third source takes the low 13 bits in the same layout as the first source in word 0, and
  // the opcode follows at bit 13.
  std::uint32_t w1 = Put(f.s2.sel, 0) | Put(f.s2.rel, 9) | Put(f.s2.chan, 10) | Put(f.s2.neg, 12) | Put(raw, 13) |
                     AluTail(f);
  return {AluW0(f), w1};
}


// Two switches choose between overlapping fields: rat replaces arrayBase with the RAT fields, and
// exportForm replaces arraySize and compMask with the four selects. The unused set is ignored.
struct ExpFields {
  std::uint32_t arrayBase = 0, type = 0, rwGpr = 0, indexGpr = 0, elemSize = 0, arraySize = 0, compMask = 0xF;
  std::uint32_t sel[4] = {0, 1, 2, 3};
  std::uint32_t burst = 0, ratId = 0, ratInst = 0, ratIndexMode = 0;
  bool eop = false, vpm = false, markOrWqm = false, barrier = true, rat = false, exportForm = false;
};
// Export / memory-write word pair; raw includes the encoding-class bits.
inline std::vector<std::uint32_t> Exp(std::uint32_t raw, ExpFields f, bool vexanGroup) {
  std::uint32_t w0 = Put(f.type, 13) | Put(f.rwGpr, 15) | Put(f.indexGpr, 23) | Put(f.elemSize, 30);
  w0 |= f.rat ? Put(f.ratId, 0) | Put(f.ratInst, 4) | Put(f.ratIndexMode, 11) : Put(f.arrayBase, 0);
  std::uint32_t w1 = f.exportForm ? Put(f.sel[0], 0) | Put(f.sel[1], 3) | Put(f.sel[2], 6) | Put(f.sel[3], 9)
                                  : Put(f.arraySize, 0) | Put(f.compMask, 12);
  // The end-of-program bit is at 21 in both groups, but burst, vpm and the instruction sit at
  // different positions, so a wrong vexanGroup yields another instruction.
  if (vexanGroup)
    w1 |= Put(f.burst, 16) | Put(f.vpm, 20) | Put(f.eop, 21) | Put(raw, 22) | Put(f.markOrWqm, 30);
  else
    w1 |= Put(f.burst, 17) | Put(f.eop, 21) | Put(f.vpm, 22) | Put(raw, 23) | Put(f.markOrWqm, 30);
  w1 |= Put(f.barrier, 31);
  return {w0, w1};
}

// Used for both fetch kinds. Vtx reads only the first source select and ignores sampler, lod,
// offset and coordNorm.
struct FetchFields {
  std::uint32_t dstGpr = 0, srcGpr = 0, resource = 0, sampler = 0, lod = 0;
  std::uint32_t dstSel[4] = {0, 1, 2, 3};
  std::uint32_t srcSel[4] = {0, 1, 2, 3};
  std::uint32_t offset[3] = {0, 0, 0};
  std::uint32_t coordNorm = 0xF;
  // Ready-shifted bits that are ORed into the words, for fields without a member here; they should
  // not overlap the named ones.
  std::uint32_t w0Extra = 0, w1Extra = 0, w2Extra = 0;
};
// Texture fetch (four words).
inline std::vector<std::uint32_t> Tex(std::uint32_t raw, FetchFields f) {
  std::uint32_t w0 = Put(raw, 0) | Put(f.resource, 8) | Put(f.srcGpr, 16) | f.w0Extra;
  std::uint32_t w1 = Put(f.dstGpr, 0) | Put(f.dstSel[0], 9) | Put(f.dstSel[1], 12) | Put(f.dstSel[2], 15) |
                     Put(f.dstSel[3], 18) | Put(f.lod, 21) | Put(f.coordNorm, 28) | f.w1Extra;
  std::uint32_t w2 = Put(f.offset[0], 0) | Put(f.offset[1], 5) | Put(f.offset[2], 10) | Put(f.sampler, 15) |
                     Put(f.srcSel[0], 20) | Put(f.srcSel[1], 23) | Put(f.srcSel[2], 26) | Put(f.srcSel[3], 29) |
                     f.w2Extra;
  // The fourth word is padding that keeps a fetch at 16 bytes, so the next one in a clause starts
  // two units later.
  return {w0, w1, w2, 0};
}
// Vertex fetch (four words); w1Extra carries the format fields.
inline std::vector<std::uint32_t> Vtx(std::uint32_t raw, FetchFields f) {
  std::uint32_t w0 = Put(raw, 0) | Put(f.resource, 8) | Put(f.srcGpr, 16) | Put(f.srcSel[0], 24) | f.w0Extra;
  std::uint32_t w1 = Put(f.dstGpr, 0) | Put(f.dstSel[0], 9) | Put(f.dstSel[1], 12) | Put(f.dstSel[2], 15) |
                     Put(f.dstSel[3], 18) | f.w1Extra;
  return {w0, w1, f.w2Extra, 0};
}

// Collects everything a printer sends, with the tags seen.
struct Collector {
  std::string text;
  std::vector<std::string> tags;
  // Pass the address of this member as the callback and the collector itself as the user pointer,
  // because Fn is static and finds its object only through that pointer.
  OutputCallback cb{&Collector::Fn};
  static int Fn(void* user, const char* tag, const char* t, void*) {
    auto* c = static_cast<Collector*>(user);
    // Text and tag are copied at once, so the printer may reuse its buffers after the call. Both
    // must be non-null.
    c->text += t;
    c->tags.emplace_back(tag);
    return 0;
  }
};

// Prints a program for a target and stage through the matching printer,
// optionally with the shader's register counts.
inline std::string Disassemble(const Program& p, DisasmTarget t, int stage = 1, int* result = nullptr,
                               std::uint32_t gprCount = 0, std::uint32_t clauseTemps = 0) {
  Collector c;
  CompileOutputView out;
  out.gprCount = gprCount;
  out.clauseTempCount = clauseTemps;
  out.codeSize = p.size();
  out.stage = static_cast<std::uint32_t>(stage);
  // Stages 0, 2 and 3 have their own printers and any other number goes to the pixel printer. The
  // dump flag is 0 throughout, so the text holds no info blocks.
  int r = stage == 0 ? PrintHwVertexShader(&c, &out, p.bytes(), &c.cb, 0, t)
          : stage == 3 ? PrintHwComputeShader(&c, &out, p.bytes(), &c.cb, 0, t)
          : stage == 2 ? PrintHwGeometryShader(&c, &out, p.bytes(), &c.cb, 0, t)
                       : PrintHwPixelShader(&c, &out, p.bytes(), &c.cb, 0, t);
  if (result != nullptr) *result = r;
  return c.text;
}

}  // namespace orv::vliw::test
