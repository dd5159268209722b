// The walk over one VLIW program: the CF program, the subroutines after it,
// and the ALU, texture, vertex and GDS clauses the CF instructions name.
// Every read is range-checked against the code size in 64-bit arithmetic.
#include <cinttypes>

#include "analysis/vliw/disassembler.h"
#include "analysis/vliw/names.h"

namespace orv::vliw {

// Puts the walk in the state before its first instruction. cfIndex_ starts at -1 because
// HandleNextCf reads instruction cfIndex_ + 1 and HandleCfInstruction increments before decoding,
// so the first one becomes 0. highestCall_ at -1 keeps WalkSubroutines from entering its loop.
// code_ and size_ are not touched here; WalkProgram sets them afterwards.
void TovanDisassembler::ResetWalk() {
  cfIndex_ = -1;
  groupCounter_ = 0;
  eopSeen_ = false;
  returnSeen_ = false;
  highestCall_ = -1;
  error_ = false;
  extPending_ = false;
  for (auto& m : extBankIndexMode_) m = 0;
  indentDepth_ = 0;
  indentStep_ = 4;
  lineLen_ = 0;
  line_[0] = '\0';
  clauseCf_ = {};
  ResetGroupState();
  for (auto& g : pvGroup_) g = -1;
  psGroup_ = -1;
  ldsHead_ = 0;
  ldsCount_ = 0;
  chk_.ResetProgram();
}

void TovanDisassembler::ResetGroupState() {
  groupSlots_ = 0;
  literalCount_ = 0;
  groupPops_ = false;
  for (auto& u : unitSlot_) u = -1;
  chk_.ResetGroup();
}

// Returns false without any output for a null or empty program. ResetWalk has to come first,
// because the header lines are appended to the same line buffer it empties. The subroutine walk
// and the end check each run only if everything before them succeeded.
bool TovanDisassembler::WalkProgram(const std::uint8_t* code, std::uint32_t sizeBytes, const char* title) {
  if (code == nullptr || sizeBytes == 0) return false;
  ResetWalk();
  code_ = code;
  size_ = sizeBytes;
  WriteLine("");
  if (title != nullptr)
    WriteLinef("%s; --------  Disassembly --------------------", title);
  else
    WriteLine("; --------  Disassembly --------------------");

  bool ok = true;
  while (ok && !eopSeen_) ok = HandleNextCf();
  if (ok) ok = WalkSubroutines(static_cast<std::uint32_t>(cfIndex_ + 1));
  if (ok) ok = CheckProgramEnd();
  return ok;
}

// The offset is built in 64 bits and the whole 8-byte instruction must fit. With size_ 20, indices
// 0 and 1 are read, while index 2 would need bytes 16 to 23 and is reported as an error.
bool TovanDisassembler::HandleNextCf() {
  const std::uint64_t off = static_cast<std::uint64_t>(cfIndex_ + 1) * 8;
  if (off + 8 > size_) {
    WriteErrorf("Error: CF instruction @ addr %" PRIu64 " falls out of program range (size=%u).", off, size_);
    error_ = true;
    return false;
  }
  std::uint32_t w[2];
  LoadWords(code_, off, w, 2);
  return HandleCfInstruction(w);
}

// Walks the subroutines after the program; nextIndex must equal cfIndex_ + 1.
bool TovanDisassembler::WalkSubroutines(std::uint32_t nextIndex) {
  (void)nextIndex;
  bool ok = true;
  // With cfIndex_ 9 and highestCall_ 14, instructions 10 to 13 are handled first, then those from
  // 14 on until a return is seen. highestCall_ is read again on every pass, so a higher value set
  // meanwhile extends the walk. The range check in HandleNextCf bounds both inner loops.
  while (ok && highestCall_ >= cfIndex_ + 1) {
    while (ok && cfIndex_ + 1 < highestCall_) ok = HandleNextCf();
    // Returns met on the way to the last subroutine must not count as its own, so the flag is
    // cleared only on arrival there.
    returnSeen_ = false;
    while (ok && !returnSeen_) ok = HandleNextCf();
  }
  return ok;
}

// Advances cfIndex_ before decoding, so it names the current instruction while the printers run.
// eopSeen_ is likewise set before printing, and the END_OF_PROGRAM line follows even when the
// printer reports failure.
bool TovanDisassembler::HandleCfInstruction(const std::uint32_t* w) {
  ++cfIndex_;
  const std::uint32_t cls = Bits(w[1], 28, 2);
  if (cls == kCfClassNormal || cls == kCfClassExport) {
    // An extended ALU instruction is the first half of a pair. If it is still pending when a
    // normal or export instruction arrives, its second half never came.
    if (extPending_) {
      Fail("ERROR: extended alu cf is not completed\n");
    }
    extPending_ = false;
    bool ok;
    bool eop;
    if (cls == kCfClassNormal) {
      CfNormalStruct cf;
      ConvertCfRawBitsToCfNormalStruct(w, &cf, target_);
      eop = cf.endOfProgram;
      if (eop) eopSeen_ = true;
      ok = PrintCfNormal(cf, w);
    } else {
      CfExpStruct e;
      ConvertCfRawBitsToCfExpStruct(w, &e, target_);
      eop = e.endOfProgram;
      if (eop) eopSeen_ = true;
      ok = PrintExport(e);
    }
    if (eop) WriteLine("END_OF_PROGRAM");
    return ok;
  }
  // Class 2 and the remaining value 3 both land here. CfAluStruct has no end-of-program flag, so
  // no END_OF_PROGRAM line is written on this path.
  CfAluStruct cf;
  ConvertCfRawBitsToCfAluStruct(w, &cf, target_);
  return PrintCfAlu(cf);
}

// addr counts 64-bit units and count is slots minus one. For addr 4, count 2 and 16-byte slots,
// the clause covers bytes 32 to 79 and needs a size of at least 80. The casts come before the
// arithmetic because an addr of 0x20000000 times 8 would wrap to 0 in 32 bits.
bool TovanDisassembler::CheckClauseRange(std::uint32_t addr, std::uint32_t count, std::uint32_t slotSize) {
  const std::uint64_t start = static_cast<std::uint64_t>(addr) * 8;
  const std::uint64_t slots = static_cast<std::uint64_t>(count) + 1;
  const std::uint64_t bytes = slots * slotSize;
  if (start + bytes <= size_) return true;
  WriteLinef("Error: Clause @ addr %" PRIu64 " (count=%" PRIu64 ", size=%" PRIu64
             ") falls out of program range (size=%u).",
             start, slots, bytes, size_);
  WriteLine("Likely incorrect clause addr or slot count specified.");
  error_ = true;
  return false;
}

// OP3 instructions have three sources; OP2 counts come from the table. An unlisted opcode counts
// as zero sources, so CountGroupLiterals finds no literals in it. The report flag adds a note to
// the current line without changing the result.
TovanDisassembler::SourceCount TovanDisassembler::CountAluSources(const AluStruct& a, bool report) {
  if (!a.isOp2) return {3, Op3LiteralKind(a.opcode)};
  if (a.opcode < kOp2Count && kOp2Sources[a.opcode].listed)
    return {kOp2Sources[a.opcode].sources, kOp2Sources[a.opcode].kind};
  if (report) {
    if (a.opcode < kOp2Count)
      Writef("*Unknown number of sources for op2 %s*", Op2Name(a.opcode));
    else
      Writef("*Unknown number of sources for unknown OP2, opcode = %d*", a.opcode);
  }
  return {0, LiteralKind::Float};
}

// Literals are stored in pairs, so the highest channel used decides the size: channels 0 and 1
// need two words, 2 and 3 need four. A group reading literal channels 0 and 2 therefore needs
// four. Returns -1 when they would pass the end of the code.
int TovanDisassembler::CountGroupLiterals(int groupSlots, std::uint64_t litOffset) {
  int need = 0;
  for (int i = 0; i < groupSlots && i < kMaxGroupSlots; ++i) {
    const AluStruct& a = group_[i];
    const int n = CountAluSources(a).sources;
    for (int s = 0; s < n; ++s) {
      if (a.src[s].sel != kSelLiteral) continue;
      const int ask = a.src[s].chan < 2 ? 2 : 4;
      if (ask > need) need = ask;
    }
  }
  // Stored before the range check because WalkAluClause uses it to report the grown clause when -1
  // comes back.
  literalCount_ = need;
  if (litOffset + static_cast<std::uint64_t>(need) * 4 > size_) return -1;
  for (int i = 0; i < need; ++i) literals_[i] = LoadWord(code_, litOffset + 4u * static_cast<unsigned>(i));
  for (int i = need; i < 4; ++i) literals_[i] = 0;
  return need;
}

// Collects slots until one is marked last, reads the literals behind it, then checks and prints
// the group. The previous-result and LDS queue state is cleared first, so nothing carries over
// from an earlier clause.
bool TovanDisassembler::WalkAluClause(std::uint32_t addr, std::uint32_t count) {
  if (!CheckClauseRange(addr, count, 8)) return false;
  const std::uint64_t base = static_cast<std::uint64_t>(addr) * 8;
  const std::uint64_t slots = static_cast<std::uint64_t>(count) + 1;
  ResetGroupState();
  for (auto& g : pvGroup_) g = -1;
  psGroup_ = -1;
  ldsHead_ = 0;
  ldsCount_ = 0;
  chk_.ResetClause();

  std::uint64_t slot = 0;
  int inGroup = 0;
  while (slot < slots) {
    std::uint32_t w[2];
    LoadWords(code_, base + slot * 8, w, 2);
    AluStruct spill;
    // Slots beyond the group capacity are decoded into spill: their last flag is still needed to
    // find the end of the group, but group_ must not be written past its end.
    AluStruct& a = inGroup < kMaxGroupSlots ? group_[inGroup] : spill;
    ConvertAluRawBitsToAluStruct(w, &a, target_);
    const int unit = PlaceSlotUnit(inGroup, a);
    if (inGroup < kMaxGroupSlots) slotUnit_[inGroup] = unit;
    if (slot == 0 && !CheckFirstSlotPvPs(a)) return false;
    ++inGroup;
    if (!a.last && !error_) {
      ++slot;
      continue;  // a group cut off by the clause end is neither counted nor printed
    }
    groupSlots_ = inGroup < kMaxGroupSlots ? inGroup : kMaxGroupSlots;
    const std::uint64_t litOffset = base + (slot + 1) * 8;
    const int nlit = CountGroupLiterals(groupSlots_, litOffset);
    if (nlit < 0) {
      // The literals reach past the code: report the clause as grown by them.
      const std::uint64_t grown = slot + 1 + static_cast<std::uint64_t>(literalCount_ / 2);
      WriteLinef("Error: Clause @ addr %" PRIu64 " (count=%" PRIu64 ", size=%" PRIu64
                 ") falls out of program range (size=%u).",
                 base, grown, grown * 8, size_);
      WriteLine("Likely incorrect clause addr or slot count specified.");
      error_ = true;
      return false;
    }
    // Literal pairs occupy clause slots too. After this, slot names the final 64-bit slot of the
    // group: a last instruction in slot 5 with four literals moves it to 7, and the increment
    // below starts the next group at 8.
    slot += static_cast<std::uint64_t>(nlit / 2);
    CheckGroupIssue((slot + 1) * 8);
    for (int i = 0; i < groupSlots_; ++i) PrintAluSlot(i);
    AfterGroup();
    CheckAfterGroup(slot + 1 >= slots);
    ++groupCounter_;
    if (error_) return false;
    ++slot;
    inGroup = 0;
    ResetGroupState();
  }
  bool ok = true;
  if (ldsCount_ != 0) {
    WriteLine("Error: LDS queue is not popped to empty when alu clause ends.");
    error_ = true;
    ok = false;
  }
  CheckClauseEnd();
  return ok;
}

// Fetch slots are 16 bytes apart, but the first three words carry the instruction and the fourth
// is not read. The 64-bit index keeps i <= count finite even for the largest 32-bit count.
// groupCounter_ is not advanced for a slot that fails.
template <class PrintSlot>
bool TovanDisassembler::WalkFetchSlots(std::uint32_t addr, std::uint32_t count, PrintSlot printSlot) {
  if (!CheckClauseRange(addr, count, 16)) return false;
  const std::uint64_t base = static_cast<std::uint64_t>(addr) * 8;
  for (std::uint64_t i = 0; i <= count; ++i) {
    std::uint32_t w[3];
    LoadWords(code_, base + i * 16, w, 3);
    if (!printSlot(w) || error_) return false;
    ++groupCounter_;
  }
  return true;
}

bool TovanDisassembler::WalkTexClause(std::uint32_t addr, std::uint32_t count) {
  return WalkFetchSlots(addr, count, [this](const std::uint32_t* w) {
    TexStruct t;
    ConvertTexRawBitsToTexStruct(w, &t, target_);
    // A texture clause may also hold vertex fetches and memory reads. The opcode from the texture
    // decoding picks the record type, and the same words are then decoded again in that layout.
    if (t.opcode == 0 || t.opcode == 1 || t.opcode == 37) {
      VtxStruct v;
      ConvertVtxRawBitsToVtxStruct(w, &v, target_);
      PrintVtx(v);
    } else if (t.opcode == 2) {
      MemRdStruct m;
      ConvertMemRdRawBitsToMemRdStruct(w, &m, target_);
      if (m.memOp <= kMemRdScatter) {
        PrintMemRead(m);
      } else if (m.memOp == kMemLocalDsRead) {
        MemDsrStruct r;
        ConvertMemDsrRawBitsToMemDsrStruct(w, &r, target_);
        PrintDsRead(r);
      } else if (m.memOp == kMemLocalDsWrite) {
        MemDswStruct s;
        ConvertMemDswRawBitsToMemDswStruct(w, &s, target_);
        PrintDsWrite(s);
      } else {
        if (m.memOp <= kMemTfWrite)
          WriteErrorf("Error: opcode %s cannot be placed in texture clause.", MemOpName(m.memOp));
        else
          WriteErrorf("Error: unknown opcode (id=%d) in texture clause.", m.memOp);
        error_ = true;
        return false;
      }
    } else {
      PrintTex(t);
    }
    return true;
  });
}

// Accepts global as well as local data share operations, whereas WalkTexClause takes only the
// local ones.
bool TovanDisassembler::WalkVtxClause(std::uint32_t addr, std::uint32_t count) {
  return WalkFetchSlots(addr, count, [this](const std::uint32_t* w) {
    VtxStruct v;
    ConvertVtxRawBitsToVtxStruct(w, &v, target_);
    if (v.opcode == kVtxMem) {
      MemRdStruct m;
      ConvertMemRdRawBitsToMemRdStruct(w, &m, target_);
      if (m.memOp <= kMemRdScatter) {
        PrintMemRead(m);
      } else if (m.memOp == kMemLocalDsWrite || m.memOp == kMemGlobalDsWrite) {
        MemDswStruct s;
        ConvertMemDswRawBitsToMemDswStruct(w, &s, target_);
        PrintDsWrite(s);
      } else if (m.memOp == kMemLocalDsRead || m.memOp == kMemGlobalDsRead) {
        MemDsrStruct r;
        ConvertMemDsrRawBitsToMemDsrStruct(w, &r, target_);
        PrintDsRead(r);
      } else {
        Fail("Error: Invalid mem_op field for sq_mem_rd, sq_dsr, or sq_dsw.");
        return false;
      }
    } else {
      // An unknown opcode is reported and the slot is still printed as a vertex fetch;
      // WalkFetchSlots then stops if error_ is set.
      if (v.opcode != kVtxFetch && v.opcode != kVtxSemantic) {
        Fail("Error: Invalid vtx_inst field for a vertx fetch inst.");
      }
      PrintVtx(v);
    }
    return true;
  });
}

bool TovanDisassembler::WalkGdsClause(std::uint32_t addr, std::uint32_t count) {
  return WalkFetchSlots(addr, count, [this](const std::uint32_t* w) {
    GdsOpStruct g;
    ConvertGdsOpRawBitsToGdsOpStruct(w, &g, target_);
    PrintGds(g);
    return true;
  });
}

}  // namespace orv::vliw
