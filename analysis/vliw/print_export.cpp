// Text of export and memory-write CF instructions (exports, stream and ring
// writes, scratch/reduction/scatter writes and RAT operations), with the
// write bookkeeping the end-of-program rules read.
#include "analysis/vliw/disassembler.h"
#include "analysis/vliw/names.h"
#include "analysis/vliw/piece.h"

namespace orv::vliw {
namespace {

// Writes one export or memory-write instruction as a single line and records facts about the
// writes for later checks. After the opcode name, the text splits three ways: export targets, RAT
// operations, and other memory writes, with the last two sharing a tail for mask, register and
// sizes. The flags for unmarked writes are only set here, never cleared, so they accumulate over
// the instructions printed.
constexpr char kMaskLetter[4] = {'x', 'y', 'z', 'w'};

}  // namespace

bool TovanDisassembler::PrintExport(const CfExpStruct& e) {
  {
    Piece p;
    p.Str(Indent()).Int(cfIndex_, 2, true).Chr(' ');
    Write(p.view());
  }
  const unsigned op = e.opcode;
  // Checked before the name lookup, so ExportOpName is called only with opcodes up to 94.
  if (op > 94) {
    Fail("ERROR: invalid export opcode");
    return false;
  }
  Write(ExportOpName(op));

  bool ok = true;
  // A failed check still falls through to the burst and flag text, so the line is closed before
  // false is returned.
  if (IsExportForm(op) && !CheckDoneExport(e)) {
    ok = false;  // the target text is skipped; the line is completed below
  } else if (IsExportForm(op)) {
    if (e.type == 3) ok = false;  // "UKNOWN" target: the walk fails after the line
    Piece p;
    p.Str(": ");
    switch (e.type) {
      case 0: p.Str("PIX").Int(e.arrayBase).Str(", "); break;
      // Position exports are numbered from 60, so array base 61 prints POS1. The cast makes the
      // subtraction signed.
      case 1: p.Str("POS").Int(static_cast<int>(e.arrayBase) - 60).Str(", "); break;
      case 2: p.Str("PARAM").Int(e.arrayBase).Str(", "); break;
      default: p.Str("UKNOWN"); break;
    }
    p.Chr('R').Int(e.rwGpr);
    Write(p.view());
    WriteDstSel(e.sel);
  } else {
    const bool rat = op == kExpMemRat || op == kExpMemRatCacheless || op == kExpMemRatCombinedCacheless;
    // Types 2 and 3 are the acknowledged forms, except where the branch below treats them as
    // reads.
    const bool acked = e.type >= 2;
    bool readForm = false;
    if (rat) {
      if (e.ratInst > 51) {
        Fail("ERROR: invalid export RAT opcode");
        return false;
      }
      Piece p;
      p.Chr('_').Str(RatOpName(e.ratInst)).Str(acked ? "_ACK: " : ": ");
      p.Str("RAT(").Int(e.ratId);
      // Mode 0 means no index; otherwise the printed number is one lower, so mode 1 gives "+idx0".
      if (e.ratIndexMode != 0)
        p.Str("+idx").Int(e.ratIndexMode - 1).Chr(')');
      else
        p.Chr(')');
      if (op != kExpMemRatCombinedCacheless) p.Str("[R").Int(e.indexGpr).Chr(']');
      Write(p.view());
      CheckRatExport(e);
      if (acked && !e.mark) unmarkedAckWrite_ = true;
    } else {
      static constexpr const char* kWriteForm[4] = {"_WRITE: ", "_WRITE_IND: ", "_WRITE_ACK: ", "_WRITE_IND_ACK: "};
      static constexpr const char* kReadForm[2] = {"_READ: ", "_READ_IND: "};
      Piece p;
      // On Tovan targets types 2 and 3 are reads. The register is printed ahead of the address
      // here, and readForm stops the common tail from printing it again.
      if (acked && IsTovanTarget(target_)) {
        readForm = true;
        p.Str(kReadForm[e.type - 2]).Chr('R').Int(e.rwGpr).Str(", ");
      } else {
        p.Str(kWriteForm[e.type & 3]);
        if (acked && !e.mark) unmarkedAckWrite_ = true;
      }
      p.Str(op == kExpMemScratch || op == kExpMemReduction ? "VEC_PTR[" : "DWORD_PTR[").Int(e.arrayBase);
      // The odd types are the indexed ones.
      if (e.type == 1 || e.type == 3) p.Str("+R").Int(e.indexGpr).Str(".x");
      p.Chr(']');
      Write(p.view());
    }
    // Common tail of the memory and RAT forms.
    Piece t;
    // A full mask is left out. Bit 0 is x, so mask 5 prints ".x_z_".
    if (e.compMask != 0xF) {
      t.Chr('.');
      for (int i = 0; i < 4; ++i) t.Chr((e.compMask >> i) & 1 ? kMaskLetter[i] : '_');
    }
    t.Str(", ");
    if (!readForm) t.Chr('R').Int(e.rwGpr).Str(", ");
    Write(t.view());
    // RAT forms show the array size only when it is nonzero; the other memory forms show it even
    // at 0, and kExpMemExport omits it.
    if (op != kExpMemExport && (!rat || e.arraySize != 0)) {
      Piece a;
      a.Str("ARRAY_SIZE(").Int(e.arraySize);
      if (e.elemSize != 0 && op != kExpMemScratch && op != kExpMemReduction) a.Chr(',').Int(e.elemSize + 1);
      a.Str(") ");
      Write(a.view());
    }
    if (e.elemSize != 0) {
      WriteField("ELEM_SIZE", e.elemSize);
    }
    if (e.mark) Write(" MARK ");

    if (!e.mark) {
      if (op == kExpMemExport || op == kExpMemReduction || op == kExpMemRatCacheless ||
          op == kExpMemRatCombinedCacheless)
        unmarkedUavWrite_ = true;
      if (op == kExpMemScratch) unmarkedScratchWrite_ = true;
    }
  }

  if (e.burstCount != 0) {
    Piece p;
    p.Str("  BRSTCNT(").Int(e.burstCount).Str(") ");
    Write(p.view());
  }
  if (!e.barrier) Write("  NO_BARRIER ");
  if (e.wholeQuad) Write(" WHOLE_QUAD ");
  if (e.validPixel) Write(" VPM ");
  WriteLine("");
  return ok;
}

}  // namespace orv::vliw
