// Text of fetch-clause instructions: texture samples, vertex fetches, memory
// reads, local data-share reads and writes, and GDS operations.
#include "analysis/vliw/disassembler.h"
#include "analysis/vliw/names.h"
#include "analysis/vliw/piece.h"

namespace orv::vliw {
namespace {

// Formats the instructions inside fetch clauses, one printer per decoded struct. The printers
// build short fragments in a Piece and write them in order, sharing the register and swizzle
// helpers so that relative addressing and masks look alike across texture, vertex, memory and
// data-share lines. Most bad encodings are reported inside the text and recorded in error_ rather
// than returned, since the printers return nothing. Vertex fetches and memory reads also set
// uavRead_ when they touch the ranges or operations that count as UAV reads.
constexpr char kChanLetter[4] = {'x', 'y', 'z', 'w'};
constexpr char kSrcSelLetter[6] = {'x', 'y', 'z', 'w', '0', '1'};
constexpr const char* kIndexModeName[4] = {"", "SQ_CF_INDEX_0", "SQ_CF_INDEX_1", "SQ_CF_INVALID"};
constexpr const char* kEndianName[4] = {"", "ENDIAN_SWAP(8IN16) ", "ENDIAN_SWAP(8IN32) ", "ENDIAN_SWAP(ERROR) "};
constexpr const char* kNumFormatName[4] = {"", "NUM_FORMAT(INT) ", "NUM_FORMAT(SCALED) ", "NUM_FORMAT(ERROR) "};

bool IsIdentity(const std::uint8_t* sel) { return sel[0] == 0 && sel[1] == 1 && sel[2] == 2 && sel[3] == 3; }

// Sign-extends an n-bit two's complement field.
int SignExtend(unsigned v, unsigned n) {
  const int m = 1 << (n - 1);
  return static_cast<int>((v & ((1u << n) - 1)) ^ static_cast<unsigned>(m)) - m;
}

// Modes 6 and 7 select the SR prefix, and 7 also adds an index: register 5 prints R5[A0.x] in mode
// 1 but SR5[A0.x] in mode 7. Modes of 8 and above get no suffix, which keeps the table index in
// range.
void AppendFetchRegister(Piece& p, unsigned gpr, unsigned rel) {
  static constexpr const char* kSuffix[8] = {"", "[A0.x]", "[A0.y]", "[A0.z]", "[A0.w]", "[AL]", "", "[A0.x]"};
  p.Str(rel == 6 || rel == 7 ? "SR" : "R").Int(gpr);
  if (rel < 8) p.Str(kSuffix[rel]);
}

}  // namespace

// Selector 7 is the ordinary masked channel. Selector 6 is an error, and its message is written at
// once, while the caller is still collecting letters, so it appears ahead of the swizzle.
char TovanDisassembler::DstSelLetter(unsigned sel) {
  switch (sel) {
    case 0: case 1: case 2: case 3: return kChanLetter[sel];
    case 4: return '0';
    case 5: return '1';
    case 6:
      Write("Error: Incorrect dst mask.");
      error_ = true;
      return '_';
    default: return '_';
  }
}

// An identity swizzle is omitted, so a full xyzw destination shows only the register. The suffix
// is added either way, and nothing is written when both are empty.
void TovanDisassembler::WriteDstSel(const std::uint8_t* sel, std::string_view suffix) {
  Piece p;
  if (!IsIdentity(sel)) {
    char letters[4];
    for (int i = 0; i < 4; ++i) letters[i] = DstSelLetter(sel[i]);
    p.Chr('.').Str({letters, 4});
  }
  if (!suffix.empty()) p.Str(suffix);
  if (!p.view().empty()) Write(p.view());
}

// With all four channels masked no register is shown, only "____".
void TovanDisassembler::WriteFetchDest(const FetchReg& r) {
  if (r.sel[0] == 7 && r.sel[1] == 7 && r.sel[2] == 7 && r.sel[3] == 7) {
    Write("____");
    return;
  }
  Piece p;
  AppendFetchRegister(p, r.gpr, r.rel);
  Write(p.view());
  WriteDstSel(r.sel);
}

void TovanDisassembler::WriteFetchSource(const FetchReg& r) {
  Piece p;
  AppendFetchRegister(p, r.gpr, r.rel);
  if (IsIdentity(r.sel)) {
    Write(p.view());
    return;
  }
  p.Chr('.');
  for (int i = 0; i < 4; ++i) {
    if (r.sel[i] < 6) {
      p.Chr(kSrcSelLetter[r.sel[i]]);
    } else {
      // Text collected so far is flushed first so the error message lands where the bad selector
      // stood. The piece is then emptied to avoid writing the same letters twice; no letter is
      // added for that channel.
      Write(p.view());
      p = Piece();
      WriteError("Error: Incorrect src select.");
    }
  }
  Write(p.view());
}

// Writes name, destination, source, index modes and resource numbers, then an optional group of
// modifiers that appears only when one of them is set.
void TovanDisassembler::PrintTex(const TexStruct& t) {
  WriteLineStart();
  const unsigned op = t.opcode;
  Piece name;
  // Opcodes 0 and 1 belong to vertex fetches, so meeting them here prints a marker text instead of
  // a name.
  if (op == 0)
    name.Str("VTX_FETCH disassembler mess up");
  else if (op == 1)
    name.Str("VTX_SEMANTIC disassembler mess up");
  else if (op < kTexNameRows)
    name.Str(TexOpName(op));
  else {
    name.Str("Invalid Tex Op (id=").Int(op).Chr(')');
    error_ = true;
  }
  if (t.instMod != 0 && (op == 7 || op == 8)) name.Str("_fine");
  if (t.instMod != 0 && op == 3) name.Str("fptr");
  // These four opcodes take a component letter from the low bits of instMod: a value of 2 appends
  // "_z".
  if (op >= 33 && op <= 36) name.Chr('_').Chr(kChanLetter[t.instMod & 3]);
  Write(name.view());
  Write(" ");
  WriteFetchDest(t.dst);
  Write(", ");
  // Opcode 5 has no source register, so its operand and comma are left out.
  if (op != 5) {
    WriteFetchSource(t.src);
    Write(", ");
  }
  if (t.resourceIndexMode != 0) {
    Piece p;
    p.Str(kIndexModeName[t.resourceIndexMode & 3]).Chr(' ');
    Write(p.view());
  }
  if (t.samplerIndexMode != 0) {
    Piece p;
    p.Str(kIndexModeName[t.samplerIndexMode & 3]).Chr(' ');
    Write(p.view());
  }
  {
    Piece p;
    p.Chr('t').Int(t.resourceId).Str(", s").Int(t.samplerId);
    Write(p.view());
  }
  const bool anyUnnorm = !t.coordNormalised[0] || !t.coordNormalised[1] || !t.coordNormalised[2] ||
                         !t.coordNormalised[3];
  const bool anyOffset = t.offset[0] != 0 || t.offset[1] != 0 || t.offset[2] != 0;
  if (t.fetchWholeQuad || t.fracMode || t.lodBias != 0 || anyOffset || anyUnnorm) {
    Write("  ");
    // The bias is a signed 7-bit number in sixteenths: a raw 112 is -16 and prints as -1.0.
    if (t.lodBias != 0) Writef("LOD(%6f) ", SignExtend(t.lodBias, 7) / 16.0);
    if (t.fetchWholeQuad) Write("WHOLE_QUAD ");
    if (t.fracMode) Write("BC_FRAC_MODE ");
    if (anyUnnorm) {
      // Lists just the channels that are not normalised, so x and y alone give UNNORM(XY).
      Writef("UNNORM(%s%s%s%s) ", t.coordNormalised[0] ? "" : "X", t.coordNormalised[1] ? "" : "Y",
             t.coordNormalised[2] ? "" : "Z", t.coordNormalised[3] ? "" : "W");
    }
    static constexpr const char* kOffsetName[3] = {"XOFFSET(%1.1f) ", "YOFFSET(%1.1f) ", "ZOFFSET(%1.1f) "};
    // Offsets are signed 5-bit numbers in halves: a raw 31 is -1 and prints as -0.5.
    for (int i = 0; i < 3; ++i)
      if (t.offset[i] != 0) Writef(kOffsetName[i], SignExtend(t.offset[i], 5) / 2.0);
  }
  WriteLine("");
}

void TovanDisassembler::PrintVtx(const VtxStruct& v) {
  // Buffers 154 to 177 count as UAV reads, except that 159 counts only in pixel and compute
  // stages. This runs before the opcode is checked.
  if (v.bufferId >= 154 && v.bufferId <= 177 && !(v.bufferId == 159 && stage_ != kStagePixel && stage_ != kStageCompute))
    uavRead_ = true;
  WriteLineStart();
  if (v.opcode == kVtxFetch || v.opcode == kVtxBufInfo) {
    Write(v.opcode == kVtxFetch ? "VFETCH" : "BUFINFO");
    Write(" ");
    WriteFetchDest(v.dst);
  } else if (v.opcode == kVtxSemantic) {
    Piece p;
    p.Str("VSEMANTIC").Str(" SEM_ID").Int(v.semanticId);
    Write(p.view());
    WriteDstSel(v.dst.sel);
  } else {
    Fail("Error: Unknown vtx inst opcode.");
    return;
  }
  // BUFINFO has no source operand. The other forms use a single source channel, so only the first
  // selector is printed.
  if (v.opcode != kVtxBufInfo) {
    Piece p;
    p.Str(", ");
    AppendFetchRegister(p, v.src.gpr, v.src.rel);
    p.Chr('.').Chr(kChanLetter[v.src.sel[0] & 3]);
    Write(p.view());
  }
  if (v.bufferIndexMode != 0) {
    Piece p;
    p.Str(", ").Str(kIndexModeName[v.bufferIndexMode & 3]);
    Write(p.view());
  }
  {
    Piece p;
    p.Str(", fc").Int(v.bufferId);
    Write(p.view());
  }
  Write("  ");
  // When useConstFields is set, the format, and the number and endian fields further down, are not
  // printed from the instruction.
  if (!v.useConstFields) {
    Piece p;
    p.Str("FORMAT(").Str(DataFormatName(v.dataFormat)).Str(") ");
    Write(p.view());
  }
  // BUFINFO ends here; the fetch count, offset and modifiers below belong to the real fetches.
  if (v.opcode == kVtxBufInfo) {
    WriteLine("");
    return;
  }
  // The stored count is one less than the printed one: 15 gives MEGA(16) or MINI(16). A stored 0
  // prints nothing.
  if (v.megaFetchCount != 0) {
    Piece p;
    p.Str(v.megaFetch ? "MEGA(" : "MINI(").Int(v.megaFetchCount + 1).Str(") ");
    Write(p.view());
  }
  if (v.offset != 0) {
    WriteField("OFFSET", v.offset);
  }
  if (v.fetchWholeQuad) Write("WHOLE_QUAD ");
  if (v.coalescedRead) Write("COALESCED_READ ");
  if (v.numFormat != 0 || v.formatComp || v.srcMode || v.endianSwap != 0 || v.constBufNoStride ||
      v.fetchType != 0) {
    // Closes the first line and continues on a second, indented by nine more spaces. The condition
    // above also looks at fields that useConstFields suppresses, so this second line can be empty.
    WriteLine("");
    Piece p;
    p.Str(Indent()).Spaces(9);
    Write(p.view());
    if (!v.useConstFields) {
      if (v.endianSwap != 0) Write(kEndianName[v.endianSwap & 3]);
      // The value 3 has an error name in the table, so the text is printed and the fault is
      // recorded as well. Number format 3 is handled the same way.
      if (v.endianSwap == 3) error_ = true;
      if (v.numFormat != 0) Write(kNumFormatName[v.numFormat & 3]);
      if (v.numFormat == 3) error_ = true;
      if (v.formatComp) Write("FORMAT_COMP(SIGNED) ");
      if (v.srcMode) Write("SRC_MODE(NO_ZERO) ");
    }
    if (v.fetchType == 1) Write("FETCH_TYPE(INSTANCE_DATA) ");
    if (v.fetchType == 2) Write("FETCH_TYPE(NO_INDEX_OFFSET) ");
    if (v.fetchType == 3) {
      Fail("Error: Invalid fetch_type specified.");
    }
    if (v.constBufNoStride) Write("CONST_BUF_NO_STRIDE ");
  }
  WriteLine("");
}

void TovanDisassembler::PrintMemRead(const MemRdStruct& m) {
  // Scratch reads do not count as UAV reads; only the reduction and scatter forms do.
  if (m.memOp == kMemRdReduc || m.memOp == kMemRdScatter) uavRead_ = true;
  WriteLineStart();
  if (m.memOp > kMemRdScatter) {
    Write("Invalid mem read Op");  // the line stays open, as the reference output does
    return;
  }
  {
    Piece p;
    p.Str(MemOpName(m.memOp)).Chr(' ');
    AppendFetchRegister(p, m.dst.gpr, m.dst.rel);
    Write(p.view());
  }
  WriteDstSel(m.dst.sel, ", ");
  {
    Piece p;
    p.Str(m.memOp == kMemRdScatter ? "DWORD_PTR[" : "VEC_PTR[").Int(m.arrayBase);
    // Without the index only the array base is shown. With it, base 8 and register 2 on channel x
    // print as "[8+R2.x], ".
    if (m.indexed) {
      p.Chr('+');
      AppendFetchRegister(p, m.src.gpr, m.src.rel);
      p.Chr('.').Chr(kChanLetter[m.src.sel[0] & 3]);
    }
    p.Str("], ");
    Write(p.view());
  }
  if (m.memOp == kMemRdScratch || m.memOp == kMemRdReduc) {
    WriteField("ARRAY_SIZE", m.arraySize);
  }
  if (m.elemSize != 0) {
    WriteField("ELEM_SIZE", m.elemSize);
  }
  if (m.fetchWholeQuad) Write("WHOLE_QUAD ");
  Write(m.uncached ? "UNCACHED " : "CACHED ");
  if (m.coalescedRead) Write("COALESCED_READ ");
  if (m.burstCount != 0) {
    WriteField("BURST_CNT", m.burstCount);
  }
  // Only scatter reads show a format, and format 35 is left implicit.
  if (m.memOp == kMemRdScatter && m.dataFormat != 35) {
    Piece p;
    p.Str("FORMAT(").Str(DataFormatName(m.dataFormat)).Str(") ");
    Write(p.view());
  }
  WriteLine("");
}

void TovanDisassembler::PrintDsRead(const MemDsrStruct& m) {
  WriteLineStart();
  if (m.memOp != kMemLocalDsRead && m.memOp != kMemGlobalDsRead) {
    Write("Invalid mem sharing read op ");
    error_ = true;
    return;
  }
  Piece p;
  p.Str(MemOpName(m.memOp)).Chr(' ');
  AppendFetchRegister(p, m.dstGpr, m.dstRel);
  // The destination mask comes from enable flags, not selectors: x and z enabled print ".x_z_",
  // and all four print no mask.
  if (m.writeEnable[0] && m.writeEnable[1] && m.writeEnable[2] && m.writeEnable[3]) {
    p.Str(", ");
  } else {
    p.Chr('.');
    for (int i = 0; i < 4; ++i) p.Chr(m.writeEnable[i] ? kChanLetter[i] : '_');
    p.Str(", ");
  }
  AppendFetchRegister(p, m.src.gpr, m.src.rel);
  p.Chr('.');
  // A data-share read takes two source channels. Selectors of 6 and above print "?" without
  // setting error_.
  for (int i = 0; i < 2; ++i) p.Chr(m.src.sel[i] < 6 ? kSrcSelLetter[m.src.sel[i]] : '?');
  p.Str("  ");
  Write(p.view());
  if (m.readOffset != 0) {
    WriteField("RD_OFFSET", m.readOffset);
  }
  if (m.waterfall) Write("WATERFALL ");
  if (m.broadcast) Write("BROADCAST ");
  if (m.readMode == 1) Write("FFT ");
  if (m.readMode == 2) Write("DWORD ");
  WriteLine("");
}

// A wrong operation sets error_ and returns with the line left open, as in PrintDsRead.
void TovanDisassembler::PrintDsWrite(const MemDswStruct& m) {
  WriteLineStart();
  if (m.memOp != kMemLocalDsWrite && m.memOp != kMemGlobalDsWrite) {
    Write("Invalid mem sharing write op ");
    error_ = true;
    return;
  }
  Piece p;
  p.Str(MemOpName(m.memOp)).Chr(' ').Chr('(').Int(m.writeValue).Str(") ");
  AppendFetchRegister(p, m.src.gpr, m.src.rel);
  Write(p.view());
  WriteDstSel(m.src.sel, ", ");
  Piece t;
  t.Str("STRIDE(").Int(m.stride).Str(") ").Str(m.simdRelative ? "SIMD_REL " : "SIMD_ABS ");
  Write(t.view());
  WriteLine("");
}

// Three layouts share this printer: append/consume counters, TF_WRITE, and the general GDS
// operations. The first two return early, so the opcode range checks below apply only to the last.
void TovanDisassembler::PrintGds(const GdsOpStruct& g) {
  // Destination of the returning forms: each channel's own letter, "_" where masked.
  auto writeDest = [this, &g] {
    Piece p;
    AppendFetchRegister(p, g.dst.gpr, g.dst.rel);
    if (!IsIdentity(g.dst.sel)) {
      p.Chr('.');
      // Only selector 7 matters here; selectors 2,7,7,7 print ".x___", not ".z___".
      for (int i = 0; i < 4; ++i) p.Chr(g.dst.sel[i] == 7 ? '_' : kChanLetter[i]);
    }
    p.Str(", ");
    Write(p.view());
  };
  auto selLetter = [](unsigned s) { return s < 6 ? kSrcSelLetter[s] : '_'; };
  auto offset = [this, &g] {
    if (g.offset == 0) return;
    WriteField("OFFSET", g.offset);
  };

  WriteLineStart();
  if (g.memOp == kMemGds && g.allocConsume) {
    // Only 32 and 33 are valid with allocConsume set. Any other value records an error, but the
    // rest of the line is still written.
    if (g.gdsOp == 32)
      Write("GDS_ALLOC ");
    else if (g.gdsOp == 33)
      Write("GDS_CONSUME ");
    else {
      Write("Invalid gds_op for gds_alloc/consume ");
      error_ = true;
    }
    WriteField("UAV", g.uavId);
    writeDest();
    Piece s;
    AppendFetchRegister(s, g.src.gpr, g.src.rel);
    // The operand sits in the second source channel, and the first is always shown as "_".
    s.Str("._").Chr(selLetter(g.src.sel[1])).Str("  ");
    Write(s.view());
    offset();
    WriteLine("");
    return;
  }
  if (g.memOp == kMemTfWrite) {
    Piece s;
    s.Str("TF_WRITE           ,  ");
    AppendFetchRegister(s, g.src.gpr, g.src.rel);
    s.Chr('.').Chr(selLetter(g.src.sel[0])).Chr(selLetter(g.src.sel[1]));
    Write(s.view());
    WriteLine("  ");
    return;
  }
  {
    Piece p;
    p.Str("GDS_").Str(GdsLdsOpName(g.gdsOp)).Chr(' ');
    Write(p.view());
  }
  const unsigned op = g.gdsOp;
  // These are the operations that return a value and so have a destination. Operations 0 to 13 and
  // 16 have none, and anything else is an error.
  if ((op >= 32 && op <= 45) || op == 48 || op == 50) {
    writeDest();
  } else if (!(op <= 13 || op == 16)) {
    Write("Invalid gds_op for gds_alloc/consume ");
    error_ = true;
  }
  Piece s;
  AppendFetchRegister(s, g.src.gpr, g.src.rel);
  s.Chr('.').Chr(selLetter(g.src.sel[0]));
  // The first source channel is always printed; the second and third are dropped when their
  // selector is 7, so the swizzle is one to three letters long.
  if (g.src.sel[1] != 7) s.Chr(selLetter(g.src.sel[1]));
  if (g.src.sel[2] != 7) s.Chr(selLetter(g.src.sel[2]));
  s.Str("  ");
  Write(s.view());
  offset();
  WriteLine("");
}

}  // namespace orv::vliw
