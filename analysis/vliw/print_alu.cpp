// Text of ALU instruction groups: one line per slot with unit, opcode,
// destination, sources (registers, constants, literals, PV/PS, LDS queue)
// and modifiers.
#include <cstring>

#include "analysis/util/format_float.h"
#include "analysis/vliw/disassembler.h"
#include "analysis/vliw/names.h"
#include "analysis/vliw/piece.h"

namespace orv::vliw {
namespace {

constexpr char kChanLetter[4] = {'x', 'y', 'z', 'w'};
// Indexed by the relative-addressing mode. Modes 6 and 7 go with the SR prefix from
// AppendRegister: register 5 prints as SR5 in mode 6 and as SR5[A0.x] in mode 7.
constexpr const char* kRelSuffix[8] = {"", "[A0.x]", "[A0.y]", "[A0.z]", "[A0.w]", "[AL]", "", "[A0.x]"};
constexpr const char* kOmodSuffix[4] = {"", "*2", "*4", "/2"};
constexpr const char* kRoundName[4] = {"RND_NE", "RND_PI", "RND_NI", "RND_ZERO"};
constexpr const char* kVecSwizzle[8] = {"",         "VEC_021 ", "VEC_120 ",     "VEC_102 ",
                                        "VEC_201 ", "VEC_210 ", "VEC_UNKNOWN ", "VEC_UNKNOWN "};
constexpr const char* kSclSwizzle[4] = {"", "SCL_122 ", "SCL_212 ", "SCL_221 "};
constexpr const char* kWyranMovaDst[8] = {"A0.x", "CF_PC", "CF_IDX0", "CF_IDX1", "B0", "B1", "B2", "B3"};

// Named single-value selects (no channel).
struct NamedSelect {
  std::uint16_t sel;
  const char* text;
};
// Searched from start to end by PrintAluSource after the range checks have failed, so an entry
// whose number lies in one of those ranges would never be printed.
constexpr NamedSelect kNamedSelects[] = {
    {223, "LdsA"},          {224, "LdsB"},          {227, "Timer_hi"},
    {228, "Timer_lo"},      {229, "MASK_HI"},       {230, "MASK_LO"},
    {231, "WAVE_ID"},       {232, "SIMD_CU_ID"},    {233, "SE_ID"},
    {240, "Param_base_addr"}, {241, "New_prim_mask"}, {242, "Prim_mask_hi"},
    {243, "Prim_mask_lo"},  {248, "0.0f"},          {249, "1.0f"},
    {250, "1"},             {251, "-1"},            {252, "0.5"},
};

// Constant-cache ranges of the stored selects.
struct CacheRange {
  std::uint16_t begin;
  int cache;
};
// Each range spans 32 selects, which the index arithmetic in PrintAluSource relies on; the order
// must stay as it is.
constexpr CacheRange kCacheRanges[] = {{128, 0}, {160, 1}, {768, 2}, {800, 3}};

// LDS index operations: queue text and source count (sources < 0: unknown).
struct LdsQueueRow {
  const char* text;
  int sources;
  bool a;
  bool b;
};
// The flags a and b say which results the operation puts on the LDS queue, and PrintAluSlot adds
// an entry if either is set. ADD_RET (32) gives QA with two sources, and READ2_RET (52) gives
// both. A number in no list, such as 20, returns -1, which the caller reports as an error.
constexpr LdsQueueRow LdsQueueFor(unsigned op) {
  if (op <= 13 || op == 18 || op == 19) return {"____", 2, false, false};
  if (op >= 14 && op <= 16) return {"____", 3, false, false};
  if (op >= 32 && op <= 45) return {"QA", 2, true, false};
  if (op == 46 || op == 47) return {"QAB", 3, true, true};
  if (op == 48 || op == 49) return {"QA", 3, true, false};
  if (op == 50 || (op >= 54 && op <= 57)) return {"QA", 1, true, false};
  if (op == 51 || op == 52) return {"QAB", 2, true, true};
  return {"", -1, false, false};
}

void AppendRegister(Piece& p, unsigned gpr, unsigned rel) {
  p.Str(rel == 6 || rel == 7 ? "SR" : "R").Int(gpr);
  if (rel < 8) p.Str(kRelSuffix[rel]);
}

}  // namespace

void TovanDisassembler::WriteRegister(unsigned gpr, unsigned rel) {
  Piece p;
  AppendRegister(p, gpr, rel);
  Write(p.view());
}

// Writes one line in pieces: prefix, unit, name, destination, sources, modifiers. LDS index
// operations and SET_MODE leave early with a line of their own. Each of the three exits calls
// NoteSlotPrinted after ending the line, and a new exit has to do the same.
void TovanDisassembler::PrintAluSlot(int slot) {
  const AluStruct& a = group_[slot];
  CheckSlotIssue(slot);
  {
    Piece p;
    p.Str(Indent());
    // The first slot shows the group number in 7 columns plus two spaces; the others get 9 spaces,
    // so the units line up.
    if (slot == 0)
      p.Int(groupCounter_, 7).Str("  ");
    else
      p.Spaces(9);
    Write(p.view());
  }
  {
    Piece p;
    // The letter comes from the destination channel, not from the slot position; unit 4 is the
    // exception and prints t.
    p.Chr(slotUnit_[slot] == 4 ? 't' : kChanLetter[a.dst.chan & 3]).Str(": ");
    Write(p.view());
  }

  if (!a.isOp2 && a.opcode == kOp3LdsIdx) {
    CheckLdsIndexSlot(a);
    const char* name = GdsLdsOpName(a.ldsOp);
    Piece p;
    p.Str("LDS_").Str(name).Spaces(7 - static_cast<int>(std::strlen(name))).Chr(' ');
    Write(p.view());
    if (a.ldsOffset != 0) {
      Piece o;
      o.Str("(offset: ").Int(a.ldsOffset).Str(") ");
      Write(o.view());
    }
    const LdsQueueRow row = LdsQueueFor(a.ldsOp);
    if (row.sources < 0) {
      Fail("Error: unknown lds-op specified.");
    } else {
      Write(row.text);
      for (int n = 0; n < row.sources; ++n) {
        Write(", ");
        PrintAluSource(a, n, Op3LiteralKind(a.opcode));
      }
      if (row.a || row.b) {
        // The queue is a ring of fixed size. When it is full the result is dropped and error_ is
        // set, but the rest of the line is still printed. A stored entry keeps the current group
        // number, which a later QA or QB source shows.
        if (ldsCount_ == kLdsQueueSize) {
          WriteLine("Error: LDS queue overflow");
          error_ = true;
        } else {
          ldsQueue_[(ldsHead_ + ldsCount_) % kLdsQueueSize] = {row.a, row.b, groupCounter_};
          ++ldsCount_;
        }
      }
    }
    PrintAluModifiers(a);
    WriteLine("");
    NoteSlotPrinted(slot);
    return;
  }

  {
    Piece name;
    if (!a.isOp2) {
      if (a.opcode >= kOp3NameRows)
        name.Str("*INVALID OP3, opcode = ").Int(a.opcode).Chr('*');
      else
        name.Str(Op3Name(a.opcode));
    } else if (a.opcode >= kOp2NameRows) {
      name.Str("*INVALID OP2, opcode = ").Int(a.opcode).Chr('*');
    } else {
      name.Str(a.opcode == 96 ? "MOVA_R_INT" : Op2Name(a.opcode));
      // The scale suffix is left off when the instruction updates the execute mask or predicate.
      // Appending it before the padding keeps the name and its suffix in one 10-column field.
      if (!a.updateExecMask && !a.updatePred) name.Str(kOmodSuffix[a.dst.omod & 3]);
    }
    Piece p;
    p.LeftPad(name.view(), 10).Chr(' ');
    Write(p.view());
  }

  if (a.isOp2 && a.opcode == 87) {  // SET_MODE
    // The selects serve as immediate mode bits here, not as registers: bits 0 and 1 choose the
    // rounding, bit 2 the input and bit 3 the output denormal flag. With s0 = 13, the line reads
    // SINGLE_RND_PI and shows both SINGLE_DENORM flags.
    const unsigned s0 = a.src[0].sel, s1 = a.src[1].sel;
    Piece p;
    p.Str("SINGLE_").Str(kRoundName[s0 & 3]).Chr(' ');
    p.Str("DOUBLE_").Str(kRoundName[s1 & 3]).Chr(' ');
    Write(p.view());
    if (s0 & 4) Write("SINGLE_DENORM_IN ");
    if (s0 & 8) Write("SINGLE_DENORM_OUT ");
    if (s1 & 4) Write("DOUBLE_DENORM_IN ");
    if (s1 & 8) Write("DOUBLE_DENORM_OUT ");
    WriteLine("");
    NoteSlotPrinted(slot);
    return;
  }

  PrintAluDest(a);
  const SourceCount sc = CountAluSources(a, true);
  for (int n = 0; n < sc.sources; ++n) {
    Write(", ");
    PrintAluSource(a, n, sc.kind);
  }
  PrintAluModifiers(a);
  WriteLine("");
  NoteSlotPrinted(slot);
}

void TovanDisassembler::PrintAluDest(const AluStruct& a) {
  Piece p;
  p.Chr(' ');
  // OP3 instructions take this branch whatever their write mask says; an OP2 without the mask
  // falls through to the special cases below.
  if (!a.isOp2 || a.dst.writeMask) {
    const bool printChannel = CheckDestAddressing(a);
    const unsigned gpr = a.dst.gpr;
    // Relative addressing is tested first, since the final register is not known from gpr alone.
    // Clause temporaries count down from the top of the register file, so the highest register is
    // T0 and the one below it T1.
    if (a.dst.rel != 0)
      AppendRegister(p, gpr, a.dst.rel);
    else if (gpr < gprCount_)
      p.Chr('R').Int(gpr);
    else if (gpr + clauseTemps_ >= kRegisterFileSize)
      p.Chr('T').Int(static_cast<std::int64_t>(kRegisterFileSize) - 1 - gpr);
    else
      p.Str("____");
    if (printChannel) p.Chr('.').Chr(kChanLetter[a.dst.chan & 3]);
    Write(p.view());
    return;
  }
  if (a.opcode == 24 && target_ == DisasmTarget::Wyran) {  // MOVA_INT names its destination
    if (a.dst.gpr < 8) {
      p.Str(kWyranMovaDst[a.dst.gpr]);
      Write(p.view());
    } else {
      Write(p.view());
      Write("Error: unknown dst for mova_int");
      error_ = true;
    }
    return;
  }
  // The name already says what is set, so just the separating space is written.
  if (a.opcode == 88 || a.opcode == 89) {  // SET_CF_IDX0/1
    Write(p.view());
    return;
  }
  p.Str("____");
  Write(p.view());
}

// Picks the form from the range that the select falls in and collects it in one Piece, so that
// sign and bars stay attached. A negated absolute value prints as -|R1.x|; without a minus, a
// space holds its column.
void TovanDisassembler::PrintAluSource(const AluStruct& a, int n, LiteralKind kind) {
  CheckSourceAddressing(a, n);
  const AluOperand& s = a.src[n];
  const unsigned sel = s.sel;
  const char chan = kChanLetter[s.chan & 3];
  Piece p;
  p.Chr(s.neg ? '-' : ' ');
  if (s.abs) p.Chr('|');

  if (sel < kSelGprEnd) {
    if (s.rel != 0)
      AppendRegister(p, sel, s.rel);
    else if (sel + clauseTemps_ >= kRegisterFileSize)
      p.Chr('T').Int(static_cast<std::int64_t>(kRegisterFileSize) - 1 - sel);
    else
      p.Chr('R').Int(sel);
    p.Chr('.').Chr(chan);
  } else if ((sel >= 128 && sel < 192) || (sel >= 768 && sel < 832)) {
    // Select 165 gives (165 - 128) / 32 = 1, so entry 165 - 160 = 5 of cache 1, printed as KC1[5].
    // Select 800 gives 2 + 1 = 3 and prints KC3[0].
    const CacheRange& r = kCacheRanges[sel < 192 ? (sel - 128) / 32 : 2 + (sel - 768) / 32];
    const int entry = static_cast<int>(sel - r.begin);
    p.Str("KC").Int(r.cache).Chr('[');
    if (IsVexanGroup(target_) && s.rel == 5)
      p.Str("AL%%16 + ").Int(entry);
    else
      p.Int(entry);
    p.Str("].").Chr(chan);
  } else if (sel >= kSelLdsQa && sel <= kSelLdsQbPop) {
    const bool isA = sel == kSelLdsQa || sel == kSelLdsQaPop;
    // Names the group that queued the oldest entry; with an empty queue the number is -1.
    const int number = ldsCount_ > 0 ? ldsQueue_[ldsHead_].group : -1;
    p.Str(isA ? "QA[" : "QB[").Int(number).Chr(']');
    if (sel == kSelLdsQaPop || sel == kSelLdsQbPop) {
      p.Str(".pop");
      // Just records the pop. The queue itself is unchanged here, so another source printed before
      // it moves on shows the same group number.
      groupPops_ = true;
    }
  } else if (sel == kSelLiteral) {
    // The channel selects the literal word: z reads literals_[2].
    const std::uint32_t lit = literals_[s.chan & 3];
    if (kind == LiteralKind::Signed) {
      p.Int(static_cast<std::int32_t>(lit));
    } else if (kind == LiteralKind::Hex) {
      p.Hex8(lit);
    } else {
      float f;
      // Copying the bytes reinterprets the word as a float without breaking the aliasing rules.
      std::memcpy(&f, &lit, sizeof f);
      char buf[kFormatFloatBufferSize];
      p.Chr('(').Hex8(lit).Str(", ").Str(FormatFloat(f, 10, buf)).Str("f).").Chr(chan);
    }
  } else if (sel == kSelPv) {
    p.Str("PV");
    const int g = pvGroup_[s.chan & 3];
    // A negative group means that no number is known for this channel, and a bare PV is printed.
    if (g >= 0) p.Int(g);
    p.Chr('.').Chr(chan);
  } else if (sel == kSelPs) {
    p.Str("PS");
    if (psGroup_ >= 0) p.Int(psGroup_);
  } else if (sel >= kSelCfileBegin && sel < kSelCfileEnd) {
    p.Chr('C').Int(sel - kSelCfileBegin);
    if (s.rel < 8) p.Str(kRelSuffix[s.rel]);
    p.Chr('.').Chr(chan);
  } else if (sel >= kSelParamBegin && sel < kSelParamEnd) {
    p.Str("Param").Int(sel - kSelParamBegin).Chr('.').Chr(chan);
  } else {
    const char* named = nullptr;
    for (const NamedSelect& ns : kNamedSelects)
      if (ns.sel == sel) named = ns.text;
    p.Str(named != nullptr ? named : "Unknown Alu Src");
  }
  if (s.abs) p.Chr('|');
  Write(p.view());
}

void TovanDisassembler::PrintAluModifiers(const AluStruct& a) {
  Write("      ");
  if (a.dst.clamp) Write("CLAMP ");
  // Three bits can reach 7, but kSclSwizzle has four entries, so bit 2 is tested before that table
  // is indexed.
  const unsigned bs = a.bankSwizzle & 7;
  if (target_ != DisasmTarget::Wyran && IsTransOnly(a, target_))
    Write((bs & 4) ? "SCL_UNKNOWN " : kSclSwizzle[bs]);
  else
    Write(kVecSwizzle[bs]);
  if (a.predSel == 2) Write("(!p) ");
  if (a.predSel == 3) Write("(p)  ");
  // The remaining flags are shown for OP2 alone, so an OP3 stops after its predicate text.
  if (!a.isOp2) return;
  if (a.fogMerge) Write("FOGMERGE ");
  if (a.updateExecMask) {
    Write("UPDATE_EXEC_MASK ");
    if (target_ == DisasmTarget::Wyran) {
      if (a.execMaskOp == 1) Write("BREAK ");
      if (a.execMaskOp == 2) Write("CONTINUE ");
    }
  }
  if (a.updatePred) Write("UPDATE_PRED ");
}

}  // namespace orv::vliw
