// Program-information blocks: each piece goes to the output callback on its
// own (256-byte formatting, empty tag), so one line may take several calls.
#include "analysis/vliw/info_blocks.h"

#include <cstdarg>

#include "analysis/vliw/printers.h"

namespace orv::vliw {
namespace {

// Indexed by semantic code, so the order is fixed. Entry 19 holds the same text as the
// out-of-range fallback, which keeps "sample_index" at code 20.
constexpr const char* kSemanticNames[21] = {
    "position",  "pointsize",  "color",    "backcolor",  "fog",     "primcoord",       "generic",
    "clipdistance", "culldistance", "primitiveid", "vertexid", "instanceid", "isfrontface", "lod",
    "coloring",  "node_coloring", "normal", "rendertarget_array_index", "viewport_array_index", "!UNDEFINED!",
    "sample_index",
};
// Codes 0 to 8 pick a letter. Code 8 is '_', the same character that SwizzleLetter gives for codes
// past the end.
constexpr char kSwizzleLetters[] = "xyzwst01_";
constexpr const char* kDefaultValNames[4] = {"{0,0,0,0}", "{0,0,0,1}", "{1,1,1,0}", "{1,1,1,1}"};

// The bound must follow the size of kSemanticNames. Codes of 21 and up yield a printable name
// instead of reading past the table.
const char* SemanticName(std::uint32_t s) { return s < 21 ? kSemanticNames[s] : "!UNDEFINED!"; }
char SwizzleLetter(std::uint8_t s) { return s < 9 ? kSwizzleLetters[s] : '_'; }

// Maps usages 0 to 6. The result is never null, so callers can pass it straight to Emit::Text,
// which formats it with "%s".
const char* IlUsageName(std::uint32_t u) {
  // Entry 5 is a hole in the numbering. The null keeps "IL_generic" at 6 and is turned into
  // "IL_unknown" below.
  static constexpr const char* kNames[7] = {"IL_pos", "IL_pointsize", "IL_color", "IL_backcolor",
                                            "IL_fog", nullptr,        "IL_generic"};
  return u < 7 && kNames[u] != nullptr ? kNames[u] : "IL_unknown";
}

// Each name carries its own newline, so the caller writes the label first and this text ends the
// line. Values of 4 and up share entry 0.
const char* VsOutModeName(std::uint32_t m) {
  static constexpr const char* kNames[4] = {"UNKNOWN!!\n", "TovanVSOUTPUT_COMPONENT_SEMANTICS\n",
                                            "TovanVSOUTPUT_VECTOR_SEMANTICS\n", "TovanVSOUTPUT_USE_BEST_MODE\n"};
  return m < 4 ? kNames[m] : kNames[0];
}

// Merge flag bits and their lines.
struct FlagLine {
  // Mask tested with a bitwise AND against the flags word.
  std::uint32_t bit;
  // Either plain text (merge flags) or a format with a single %u (PA_CL_VS_OUT_CNTL flags). The
  // two tables must be printed differently: the first through Emit::Text, the second as a format
  // with one argument.
  const char* text;
};
// MergeFlags scans this in order and prints a line for each set bit, so several lines can appear.
// Bits without an entry, such as 0x1 and 0x80000, show up only in the raw hex word.
constexpr FlagLine kMergeFlagLines[] = {
    {0x2, ";    Mergable: GS-A\n"},
    {0x4, ";    Mergable: GS-B\n"},
    {0x8, ";    Mergable: GS-PointSprite\n"},
    {0x10, ";    Mergable: can enable reuse\n"},
    {0x20, ";    Mergable: gs input is indexed\n"},
    {0x10000, ";    Not Mergable: GS has flow control\n"},
    {0x20000, ";    Not Mergable: GS has cut and kill\n"},
    {0x40000, ";    Not Mergable: GS amplifies/reduces geometry\n"},
    {0x100000, ";    Not Mergable: GS has heterogenous output\n"},
    {0x200000, ";    Not Mergable: GS needs too many fetches from neighbours\n"},
    {0x400000, ";    Not Mergable: GS has emits in unrolled loops\n"},
    {0x800000, ";    Not Mergable: GS uses too many resources\n"},
    {0x1000000, ";    Not Mergable: GS uses scratch reg or immediate cb\n"},
    {0x2000000, ";    Not Mergable: GS uses input both as restricted and as flat\n"},
    {0x4000000, ";    Not Mergable: GS has too many outputs\n"},
};

// PA_CL_VS_OUT_CNTL flags printed when set, in print order.
constexpr FlagLine kVsOutCntlLines[] = {
    {1u << 16, "USE_VTX_POINT_SIZE         = %u\n"}, {1u << 17, "USE_VTX_EDGE_FLAG          = %u\n"},
    {1u << 18, "USE_VTX_RENDER_TARGET_INDX = %u\n"}, {1u << 19, "USE_VTX_VIEWPORT_INDX      = %u\n"},
    {1u << 20, "USE_VTX_KILL_FLAG          = %u\n"}, {1u << 21, "VS_OUT_MISC_VEC_ENA        = %u\n"},
    {1u << 24, "VS_OUT_MISC_SIDE_BUS_ENA   = %u\n"}, {1u << 22, "VS_OUT_CCDIST0_VEC_ENA     = %u\n"},
    {1u << 23, "VS_OUT_CCDIST1_VEC_ENA     = %u\n"},
};

// Binds the user pointer and callback once, so the block helpers pass only a format and its
// values. It stores both pointers without owning them; each Dump function keeps one on its stack
// for the length of a single dump.
class Emit {
 public:
  Emit(void* user, const OutputCallback* cb) : user_(user), cb_(cb) {}
  // The format attribute counts the implicit object as argument 1, hence 2 for fmt and 3 for the
  // first value. It lets the compiler check literal formats against their arguments.
  void operator()(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    EmitTextV(user_, cb_, "", fmt, ap);
    va_end(ap);
  }
  // Goes through "%s" so that a percent sign in the text is printed as it stands and not read as a
  // conversion.
  void Text(const char* text) { (*this)("%s", text); }

 private:
  void* user_;
  const OutputCallback* cb_;
};

// A float as its integer part and first decimal digit.
void TenthsLine(Emit& e, const char* fmt, float v) {
  // The cast cuts towards zero and the digit below is cut as well, so nothing is rounded: 3.75
  // gives whole 3 and tenth 7, printed as "3.7". fmt must take exactly two %d values.
  const int whole = static_cast<int>(v);
  const int tenth = static_cast<int>((v - static_cast<float>(whole)) * 10.0f);
  // For a negative value the remainder is negative too. With -2.5, whole is -2 and tenth is -5;
  // dropping the second sign prints "-2.5" and not "-2.-5".
  e(fmt, whole, tenth < 0 ? -tenth : tenth);
}

// Reads exactly four codes, so 0, 1, 2, 3 prints ".xyzw". No newline is added, since callers
// append more to the line.
void Swizzle(Emit& e, const std::uint8_t* s) {
  e(".%c%c%c%c", SwizzleLetter(s[0]), SwizzleLetter(s[1]), SwizzleLetter(s[2]), SwizzleLetter(s[3]));
}

// Builds each line from several callback calls. An input with gpr 1, usage 2 and usageIndex 0
// starts with "VIN R1 = IL_color0".
void VsInputMappings(Emit& e, const StageInfoRecord& r) {
  e.Text("; \n");
  e.Text("; Input Semantic Mappings\n");
  if (r.vsInputs.empty()) e.Text(";    No input mappings\n");
  for (const auto& in : r.vsInputs) {
    e.Text("VIN ");
    e("R%d = ", static_cast<int>(in.gpr));
    e.Text(IlUsageName(in.usage));
    e("%d", static_cast<int>(in.usageIndex));
    e(" original V%d", static_cast<int>(in.originalV));
    e(";(vertex number for GS-B merging %d)", static_cast<int>(in.gsbVertex));
    e.Text("\n");
  }
}

// Used for both the vertex and the copy shader blocks. Slot 0 with semantic 6, index 1 and swizzle
// 0, 1, 2, 3 prints "SLOT0 = generic1.xyzw".
void OutputMappings(Emit& e, const StageInfoRecord& r) {
  e.Text("; \n");
  e.Text("; Output Semantic Mappings\n");
  if (r.outputs.empty()) e.Text(";    No output mappings\n");
  for (const auto& o : r.outputs) {
    e("SLOT%d", static_cast<int>(o.slot));
    e(" = %s%u", SemanticName(o.semantic), o.semanticIndex);
    Swizzle(e, o.swizzle);
    e.Text("\n");
  }
}

// Common middle part of the VS, GS, PS and CS blocks. DumpCopy does not call it and writes its own
// short list of sizes, so a change here leaves the copy shader block as it was.
void ProgramInfo(Emit& e, const StageInfoRecord& r) {
  e("GprPoolSize = %d\n", r.gprPoolSize);
  e("CodeLen                 = %u;Bytes\n", r.codeLen);
  e("PGM_END_CF              = %u; words(64 bit)\n", r.pgmEndCf);
  e("PGM_END_ALU             = %u; words(64 bit)\n", r.pgmEndAlu);
  e("PGM_END_FETCH           = %u; words(64 bit)\n", r.pgmEndFetch);
  e("MaxScratchRegsNeeded    = %u\n", r.maxScratchRegsNeeded);
  if (r.sampleLFound) e.Text("SAMPLE_L/SAMPLE_C_L found in the shader\n");
  TenthsLine(e, ";AluPacking              = %d.%d\n", r.aluPacking);
  TenthsLine(e, ";PowerThrottleRate       = %d.%d\n", r.powerThrottleRate);
  e(";AluClauses              = %d\n", r.aluClauses);
  // These eight words and the eight after them are printed even when zero, unlike the sparse
  // tables further down.
  for (int i = 0; i < 8; ++i) e("; texResourceUsage[%d]     = 0x%08X\n", i, r.texResourceUsage[i]);
  for (int i = 0; i < 8; ++i) e("; fetch4ResourceUsage[%d]  = 0x%08X\n", i, r.fetch4ResourceUsage[i]);
  e("; texSamplerUsage         = 0x%08X\n", r.texSamplerUsage);
  e("; constBufUsage           = 0x%08X\n", r.constBufUsage);
  // The table has 256 cells, so only non-zero ones get a line. The printed indices identify the
  // cell, because gaps are not marked.
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 8; ++j)
      if (r.samplerResourceMapping[i][j] != 0)
        e("; samplerResourceMapping[%d][%d] = 0x%08X\n", i, j, r.samplerResourceMapping[i][j]);
  for (int i = 0; i < 256; ++i)
    if (r.numFetchesPerTexResource[i] != 0)
      e("; numFetchesPerTexResource[%d] = 0x%08X\n", i, r.numFetchesPerTexResource[i]);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j)
      if (r.dstChannelUsesPerResource[i][j] != 0)
        e("; dstChannelUsesPerResource[%d][%d] = 0x%08X\n", i, j, r.dstChannelUsesPerResource[i][j]);
  for (int i = 0; i < 8; ++i) e("ResourcesAffectAlphaOutput[%d]  = 0x%08X\n", i, r.resourcesAffectAlphaOutput[i]);
  if (!r.constBufConstUsages.empty()) {
    e(";ConstBuff Const Usages (total %d):\n", static_cast<int>(r.constBufConstUsages.size()));
    // Each word packs four fields: buffer in bits 0-7, constant index in bits 8-21, component in
    // bits 22-23 and usage in bits 24-31. For example, 0x01400502 prints "cb2[5] = comp: 1, usage:
    // 1".
    for (std::uint32_t u : r.constBufConstUsages)
      e(";  cb%d[%d] = comp: %d, usage: %d\n", static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0x3FFF),
        static_cast<int>((u >> 22) & 3), static_cast<int>(u >> 24));
  }
  for (int k = 0; k < 8; ++k) {
    // Word k covers 32 constants, so k = 2 is labelled 64 to 95. The loop runs over words first,
    // which interleaves the four kinds of constant in the output instead of grouping them.
    const int lo = k * 32, hi = k * 32 + 31;
    if (r.bConstantUsage[k] != 0) e(";bConstantUsage[b%d to b%d]  = 0x%08X\n", lo, hi, r.bConstantUsage[k]);
    if (r.iConstantUsage[k] != 0) e(";iConstantUsage[i%d to i%d]  = 0x%08X\n", lo, hi, r.iConstantUsage[k]);
    if (r.fConstantUsage[k] != 0) e(";fConstantUsage[c%d to c%d]  = 0x%08X\n", lo, hi, r.fConstantUsage[k]);
    if (r.fArrayConstantUsage[k] != 0)
      e(";fArrayConstantUsage[c%d to c%d]  = 0x%08X\n", lo, hi, r.fArrayConstantUsage[k]);
  }
  // The heading depends on the list having entries, so an empty list leaves no trace in the
  // output.
  if (!r.defFloat.empty()) e.Text(";Def'ed float constants:\n");
  for (const auto& c : r.defFloat)
    e(";  c[%d] = (%g, %g, %g, %g)\n", static_cast<int>(c.index), static_cast<double>(c.v[0]),
      static_cast<double>(c.v[1]), static_cast<double>(c.v[2]), static_cast<double>(c.v[3]));
  if (!r.defInt.empty()) e.Text(";Def'ed int constants:\n");
  for (const auto& c : r.defInt)
    e(";  i[%d] = (0x%08X, 0x%08X, 0x%08X)\n", static_cast<int>(c.index), c.v[0], c.v[1], c.v[2]);
  if (!r.defBool.empty()) e.Text(";Def'ed int constants:\n");
  for (const auto& c : r.defBool) e(";  b[%d] = 0x%08X\n", static_cast<int>(c.index), c.v);
  // Prints one list of internal constants under its heading, or nothing when the list is empty.
  // kind chooses the register letter and also the form: 'b' entries show the source type by name,
  // while 'c' and 'i' entries show its number.
  auto internal = [&e](const std::vector<StageInfoRecord::InternalConst>& list, const char* heading, char kind) {
    if (!list.empty()) e.Text(heading);
    for (const auto& c : list) {
      // A null type name is replaced by an empty string, because passing null to "%s" is
      // undefined.
      if (kind == 'b')
        e(";  b[%d] = comp: %d, src_type: %s, src_num: %d, src_val: %g\n", static_cast<int>(c.index),
          static_cast<int>(c.comp), c.srcTypeName != nullptr ? c.srcTypeName : "", static_cast<int>(c.srcNum),
          static_cast<double>(c.srcVal));
      else
        e(kind == 'c' ? ";  c[%d] = comp: %d, src_type: %d, src_num: %d, src_val: %g\n"
                      : ";  i[%d] = comp: %d, src_type: %d, src_num: %d, src_val: %g\n",
          static_cast<int>(c.index), static_cast<int>(c.comp), static_cast<int>(c.srcType),
          static_cast<int>(c.srcNum), static_cast<double>(c.srcVal));
    }
  };
  internal(r.internalFloat, ";Internal float constants:\n", 'c');
  internal(r.internalInt, ";Internal int constants:\n", 'i');
  internal(r.internalBool, ";Internal bool constants:\n", 'b');
}

// Prints the raw word first and then its fields. With 0x20000304, NUM_GPRS is 4, STACK_SIZE is 3
// and PRIME_CACHE_ENABLE is 1. vexanForm drops the FETCH_CACHE_LINES field and adds the second
// resource word at the end.
void Resources(Emit& e, const StageInfoRecord& r, bool vexanForm) {
  e.Text("\n");
  e(";SQ_PGM_RESOURCES        = 0x%08X\n", r.sqPgmResources);
  e("SQ_PGM_RESOURCES:NUM_GPRS     = %u\n", r.sqPgmResources & 0xFF);
  e("SQ_PGM_RESOURCES:STACK_SIZE           = %u\n", (r.sqPgmResources >> 8) & 0xFF);
  if (!vexanForm) e("SQ_PGM_RESOURCES:FETCH_CACHE_LINES    = %u\n", (r.sqPgmResources >> 24) & 7);
  e("SQ_PGM_RESOURCES:PRIME_CACHE_ENABLE   = %u\n", (r.sqPgmResources >> 29) & 1);
  if (vexanForm) e(";SQ_PGM_RESOURCES_2      = 0x%08X\n", r.sqPgmResources2);
}

// copyShader changes only the wording of the first line. The flag lines below are the same for
// both callers.
void VsOutCntl(Emit& e, const StageInfoRecord& r, bool copyShader) {
  const std::uint32_t v = r.paClVsOutCntl;
  e(copyShader ? "; PA_CL_VS_OUT_CNTL = 0x%08X\n" : "PA_CL_VS_OUT_CNTL       = 0x%08X\n", v);
  // Bits 0-7 are the clip distances and bits 8-15 the cull distances, so 0x101 prints
  // CLIP_DIST_ENA0 and CULL_DIST_ENA0. Clear bits get no line, which is why the printed value is a
  // constant 1.
  for (int i = 0; i < 8; ++i) {
    if ((v >> i) & 1) {
      e("CLIP_DIST_ENA%d  =", i);
      e(" %u\n", 1u);
    }
  }
  for (int i = 0; i < 8; ++i) {
    if ((v >> (8 + i)) & 1) {
      e("CULL_DIST_ENA%d  =", i);
      e(" %u\n", 1u);
    }
  }
  // Follows table order and not bit order: bit 24 is printed before bits 22 and 23. The table text
  // is the format itself, so each entry must keep exactly one %u.
  for (const FlagLine& f : kVsOutCntlLines)
    if (v & f.bit) e(f.text, 1u);
}

void MergeFlags(Emit& e, std::uint32_t flags) {
  // The whole word comes first, so bits that have no line in the table can still be read from the
  // output.
  e("MergeFlags              = 0x%08X \n", flags);
  for (const FlagLine& f : kMergeFlagLines)
    if (flags & f.bit) e.Text(f.text);
}

void StreamOut(Emit& e, const StageInfoRecord& r) {
  e.Text("; \n");
  e("StreamOutEnable = %d \n", r.streamOutEnable ? 1 : 0);
  // With stream out disabled, the enable line is all that is printed; declarations and strides are
  // left out.
  if (!r.streamOutEnable) return;
  e("StreamOutDecls = %d\n", static_cast<int>(r.streamOutDecls.size()));
  for (std::size_t i = 0; i < r.streamOutDecls.size(); ++i) {
    const auto& d = r.streamOutDecls[i];
    e("STREAM   %d: ", static_cast<int>(i));
    e("index = %u, ", d.index);
    e("memOffset = %d, ", d.memOffset);
    e("outputSlot = %d, ", d.outputSlot);
    e("writeMask = 0x%X\n", d.writeMask);
  }
  // Comes once after all declarations, and also when the declaration list is empty.
  e("StreamOutStride = ( %d, %d, %d, %d ) ; DWORDs\n", r.streamOutStride[0], r.streamOutStride[1],
    r.streamOutStride[2], r.streamOutStride[3]);
}

// Called only on the vexanForm path of the VS, GS, PS and CS blocks. An empty table gives no table
// lines, but the five values after it are still printed.
void ReturnBuffers(Emit& e, const StageInfoRecord& r) {
  for (std::size_t i = 0; i < r.uavRtnBufInfo.size(); ++i) {
    const auto& u = r.uavRtnBufInfo[i];
    e("; UavRtnBufInfoTbl[%d]", static_cast<int>(i));
    e(" stride = %d", u.stride);
    e(" isTypedUav = %d", u.isTypedUav);
    e(" dataType = %d", u.dataType);
    e.Text("\n");
  }
  e("; GlobalRtnBufSlot = 0x%X\n", r.globalRtnBufSlot);
  e("; GlobalRtnBufSlotShort = 0x%X\n", r.globalRtnBufSlotShort);
  e("; GlobalRtnBufSlotByte = 0x%X\n", r.globalRtnBufSlotByte);
  e("; RatOpIsUsed = 0x%X\n", r.ratOpIsUsed);
  e("; RatAtomicOpIsUsed = 0x%X\n", r.ratAtomicOpIsUsed);
}

void VsStageValues(Emit& e, const StageInfoRecord& r) {
  // The printed value is one less than the field: an exportCount of 4 prints 3. DumpCopy applies
  // the same step.
  e("VS_EXPORT_COUNT         = %u\n", r.exportCount - 1);
  e("MemExportSize           = %u; Bytes\n", r.memExportSize);
  e.Text("VsOutSemanticMode       = ");
  e.Text(VsOutModeName(r.vsOutSemanticMode));
  e.Text("GS_MODE                 = ");
  // Entry 0 is null because mode 0 is handled before the lookup, where pointSprite decides between
  // "PointSprite" and "OFF". Modes of 4 and up take the unknown text instead of indexing the
  // table.
  static constexpr const char* kGsModes[4] = {nullptr, "SCENARIO_A\n", "SCENARIO_B\n", "SCENARIO_G\n"};
  if (r.gsMode == 0)
    e.Text(r.pointSprite ? "PointSprite\n" : "OFF\n");
  else
    e.Text(r.gsMode < 4 ? kGsModes[r.gsMode] : "!UNKNOWN!\n");
  // Any non-zero value is printed as 1, so the line reads as a flag.
  e("UsesVertexId            = %u\n", r.usesVertexId != 0 ? 1u : 0u);
  e("UsesPrimId              = %u\n", r.usesPrimId != 0 ? 1u : 0u);
}

// Writes the sections shared by both forms, then splits: one form ends with merge flags and stream
// out, the other with the tessellation values and return buffers. The section order is the output
// order.
void DumpVs(void* user, const StageInfoRecord* r, const OutputCallback* cb, bool vexanForm) {
  // A null record produces no output at all, not even the banner. The other Dump functions start
  // with the same check, which must stay ahead of the first dereference.
  if (r == nullptr) return;
  Emit e(user, cb);
  e.Text("; ----------------- VS Data ------------------------\n");
  VsInputMappings(e, *r);
  OutputMappings(e, *r);
  VsStageValues(e, *r);
  ProgramInfo(e, *r);
  Resources(e, *r, vexanForm);
  VsOutCntl(e, *r, false);
  // The early return keeps the two tails apart. A line added below it appears only in the
  // vexanForm output; one meant for both forms belongs above.
  if (!vexanForm) {
    MergeFlags(e, r->mergeFlags);
    StreamOut(e, *r);
    return;
  }
  e("VGT_STRMOUT_CONFIG = 0x%x\n", r->vgtStrmoutConfig);
  e("u32LsStride = %d\n", r->lsStride);
  e("u32HsNumInputCP = %d\n", r->hsNumInputCp);
  e("u32HsNumOutputCP = %d\n", r->hsNumOutputCp);
  e("u32HsNumPatchConst = %d\n", r->hsNumPatchConst);
  e("u32HsCPStride = %d\n", r->hsCpStride);
  e("u32HsNumThread = %d\n", r->hsNumThread);
  e("u32HsTessFactorStride= %d\n", r->hsTessFactorStride);
  e("HsTessFactorBufferTFMajor = %d\n", r->hsTessFactorBufferTfMajor);
  e("u32TsDomain = %d\n", r->tsDomain);
  e("u32TsPartition = %d\n", r->tsPartition);
  e("u32TsOutputPrimitive = %d\n", r->tsOutputPrimitive);
  e("f32TsMaxTessFactor = %g\n", static_cast<double>(r->tsMaxTessFactor));
  e("u32PrimIdExportSlot = %d\n", r->primIdExportSlot);
  ReturnBuffers(e, *r);
}

void DumpGs(void* user, const StageInfoRecord* r, const OutputCallback* cb, bool vexanForm) {
  if (r == nullptr) return;
  Emit e(user, cb);
  e.Text("; ----------------- GS Data ------------------------\n");
  e("MemExportVertexSize     = %u;DWORDs\n", r->memExportVertexSize);
  e("MaxOutputVertexCount    = %u\n", r->maxOutputVertexCount);
  e("UsesPrimId              = %u\n", r->usesPrimId != 0 ? 1u : 0u);
  ProgramInfo(e, *r);
  Resources(e, *r, vexanForm);
  e("VGT_GS_OUT_PRIM_TYPE = 0x%08X\n", r->vgtGsOutPrimType);
  // Only the low six bits are shown as the type; the line above keeps the full word.
  e(";    OUTPRIM_TYPE         = %u\n", r->vgtGsOutPrimType & 0x3F);
  if (!vexanForm) {
    MergeFlags(e, r->mergeFlags);
    e("; MergeFetchFlags         = 0x%08X\n", r->mergeFetchFlags);
    return;
  }
  e("VGT_GS_INSTANCE_CNT = 0x%08X\n", r->vgtGsInstanceCnt);
  // ENABLE and CNT are read from fields of their own and not cut out of the register word above,
  // so whoever fills the record must keep the three consistent.
  e(";    ENABLE      = %u\n", r->gsInstanceEnable);
  e(";    CNT         = %u\n", r->gsInstanceCount);
  ReturnBuffers(e, *r);
}

// Shorter than the VS block: it leaves out ProgramInfo and the input mappings, and writes the size
// lines itself with its own column spacing.
void DumpCopy(void* user, const StageInfoRecord* r, const OutputCallback* cb, bool vexanForm) {
  if (r == nullptr) return;
  Emit e(user, cb);
  e.Text("; Copy_Shader  Data ------------------------\n");
  OutputMappings(e, *r);
  e("CodeLen                 = %u;Bytes\n", r->codeLen);
  e("PGM_END_CF               = %u; words(64 bit)\n", r->pgmEndCf);
  e("PGM_END_ALU              = %u; words(64 bit)\n", r->pgmEndAlu);
  e("PGM_END_FETCH            = %u; words(64 bit)\n", r->pgmEndFetch);
  e("VS_EXPORT_COUNT   = %u\n", r->exportCount - 1);
  e.Text("VsOutSemanticMode = ");
  e.Text(VsOutModeName(r->vsOutSemanticMode));
  Resources(e, *r, vexanForm);
  VsOutCntl(e, *r, true);
  if (!vexanForm) {
    StreamOut(e, *r);
    return;
  }
  e("VGT_STRMOUT_CONFIG = 0x%x\n", r->vgtStrmoutConfig);
  // All four streams are listed, including those with size zero.
  for (int s = 0; s < 4; ++s) e("Stream %d vertex size = %u\n", s, r->streamVertexSize[s]);
}

// Takes both target and vexanForm, and they act separately: target affects only the register
// prefix of the input lines, while vexanForm selects which register sections are printed.
void DumpPs(void* user, const StageInfoRecord* r, const OutputCallback* cb, DisasmTarget target, bool vexanForm) {
  if (r == nullptr) return;
  Emit e(user, cb);
  e.Text("; ----------------- PS Data ------------------------\n");
  e.Text("; Input Semantic Mappings\n");
  // Unlike the VS and CS blocks, an empty input list gets no note here; the heading is simply
  // followed by the next section.
  for (const auto& in : r->psInputs) {
    e.Text("IN    ");
    e(target == DisasmTarget::Vexan ? "PARAM%d" : "R%d", static_cast<int>(in.reg));
    e(" = %s%u", SemanticName(in.semantic), in.semanticIndex);
    e(" V%d", static_cast<int>(in.vNumber));
    // The identity order 0, 1, 2, 3 is left out to keep lines short. Anything else is printed, so
    // 0, 1, 2, 2 gives ".xyzz".
    if (!(in.swizzle[0] == 0 && in.swizzle[1] == 1 && in.swizzle[2] == 2 && in.swizzle[3] == 3)) Swizzle(e, in.swizzle);
    e.Text("   DefaultVal=");
    // The index is checked first because the table has four entries; larger values print
    // "Invalid".
    e.Text(in.defaultVal < 4 ? kDefaultValNames[in.defaultVal] : "Invalid");
    // The four flags are independent, so one line may carry several of these words, in this order.
    if (in.flatShade) e.Text(" FlatShade");
    if (in.lsample) e.Text(" lsample");
    if (in.centroid) e.Text(" Centroid");
    if (in.linear) e.Text(" Linear");
    e.Text("\n");
  }
  if (r->sampleFreq) e.Text("SampleFreq = 1\n");
  if (r->maxReductionBufferSize != 0) e("MaxReductionBufferSize = %d\n", r->maxReductionBufferSize);
  e("NumTexStages         = %u\n", r->numTexStages);
  e.Text("\n");
  e("TexCubeMaskBits      = 0x%08X\n", r->texCubeMaskBits);
  ProgramInfo(e, *r);
  Resources(e, *r, vexanForm);
  if (vexanForm) e("SQ_LDS_ALLOC_PS:SIZE     = 0x%08X\n", r->ldsAllocPs);
  e("; SPI_PS_IN_CONTROL_0  = 0x%08X\n", r->spiPsInControl0);
  e("; SPI_PS_IN_CONTROL_1  = 0x%08X\n", r->spiPsInControl1);
  if (vexanForm) {
    e("; SPI_PS_IN_CONTROL_2 = 0x%08X\n", r->spiPsInControl2);
    e("SPI2:LINE_STIPPLE_TEX_ENA        = %u\n", r->lineStippleTexEna);
    e("SPI2:LINE_STIPPLE_TEX_ADDR       = %u\n", r->lineStippleTexAddr);
    e("; SPI_BARYC_CNTL      = 0x%08X\n", r->spiBarycCntl);
  }
  e.Text("; SPI_INPUT_Z\n");
  e("SPI:PROVIDE_Z_TO_SPI     = %u\n", r->provideZToSpi);
  e("; CB_SHADER_MASK       = 0x%08X\n", r->cbShaderMask);
  for (int i = 0; i < 8; ++i) {
    // Each output owns four bits, lowest first. A mask of 0xF3 prints 3 for output 0 and 15 for
    // output 1, and outputs with a zero nibble are skipped.
    const std::uint32_t nibble = (r->cbShaderMask >> (4 * i)) & 0xF;
    if (nibble != 0) e("CB:OUTPUT%d_ENABLE       = %u\n", i, nibble);
  }
  if (!vexanForm) {
    const std::uint32_t c = r->cbShaderControl;
    // Bit 0 is printed first, so the string reads in the reverse of normal binary notation: a
    // value of 5 prints "10100000".
    e("CB_SHADER_CONTROL:bitmap      = %u%u%u%u%u%u%u%u\n", c & 1, (c >> 1) & 1, (c >> 2) & 1, (c >> 3) & 1,
      (c >> 4) & 1, (c >> 5) & 1, (c >> 6) & 1, (c >> 7) & 1);
  }
  e("; DB_SHADER_CONTROL    = 0x%08X\n", r->dbShaderControl);
  e.Text("; SQ_PGM_EXPORTS_PS\n");
  // Opens a bracket that the following calls complete. One colour export with depth ends as "(1
  // color + Z)", two without depth as "(2 colors)"; zero also takes the plural.
  e("SQ_PGM_EXPORTS_PS:PS_EXPORT_MODE = 0x%08X ; (%u color", r->psExportMode, r->colorExportCount);
  if (r->colorExportCount != 1) e.Text("s");
  if (r->exportsDepth) e.Text(" + Z");
  e.Text(")\n");
  if (!vexanForm) {
    e("; bHasFogMerge         = 0x%08X\n", r->hasFogMerge);
    return;
  }
  ReturnBuffers(e, *r);
}

// The thread and wavefront values depend on vexanForm, while the shared register counts and the
// SetBufferForNumGroup line appear in both forms.
void DumpCs(void* user, const StageInfoRecord* r, const OutputCallback* cb, bool vexanForm) {
  if (r == nullptr) return;
  Emit e(user, cb);
  e.Text("; ----------------- CS Data ------------------------\n");
  e.Text("; Input Semantic Mappings\n");
  if (r->csInputs.empty()) e.Text(";    No input mappings\n");
  for (const auto& in : r->csInputs) {
    e.Text("IN ");
    e("R%d = ", static_cast<int>(in.gpr));
    e("Thread Info. V%d", static_cast<int>(in.vNumber));
    e.Text("\n");
  }
  ProgramInfo(e, *r);
  Resources(e, *r, vexanForm);
  // A separate flag says whether the value is present, so a real zero is still printed and a
  // missing value leaves no line.
  if (r->hasNumSharedGprUser) e("; NumSharedGprUser = %d\n", r->numSharedGprUser);
  if (r->hasNumSharedGprTotal) e("; NumSharedGprTotal = %d\n", r->numSharedGprTotal);
  if (!vexanForm) {
    e.Text(r->csSetupFast ? "; CS Setup Mode = Fast (i.e setup R0.x)\n" : "; CS Setup Mode = Slow (i.e setup R0.xyzw)\n");
    if (r->hasNumThreadPerGroup) e("; NumThreadPerGroup = %d\n", r->numThreadPerGroup);
    if (r->hasTotalNumThreadGroup) e("; TotalNumThreadGroup = %d\n", r->totalNumThreadGroup);
    if (r->hasNumWavefrontPerSimd) e("; NumWavefrontPerSIMD = %d\n", r->numWavefrontPerSimd);
    e.Text(r->isMaxNumWavePerSimd ? "; IsMaxNumWavePerSIMD = true\n" : "; IsMaxNumWavePerSIMD = false\n");
  } else {
    e("SQ_LDS_ALLOC:SIZE        = 0x%08X\n", r->ldsAllocSize);
    e("; NumThreadPerGroupFlattened = %d\n", r->numThreadPerGroupFlattened);
    e("; NumThreadPerGroup_x = %d\n", r->numThreadPerGroupXyz[0]);
    e("; NumThreadPerGroup_y = %d\n", r->numThreadPerGroupXyz[1]);
    e("; NumThreadPerGroup_z = %d\n", r->numThreadPerGroupXyz[2]);
    // Printed without looking at hasTotalNumThreadGroup, unlike the same line in the other branch.
    e("; TotalNumThreadGroup = %d\n", r->totalNumThreadGroup);
  }
  e.Text(r->setBufferForNumGroup ? "; SetBufferForNumGroup = true\n" : "; SetBufferForNumGroup = false\n");
  if (vexanForm) ReturnBuffers(e, *r);
}

}  // namespace

// The ten entry points share one signature and differ only in the block they call and the form
// they fix. The target parameter is unnamed where the block does not need it.
void DumpVsInfoTovan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget) {
  DumpVs(user, info, cb, false);
}
void DumpVsInfoVexan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget) {
  DumpVs(user, info, cb, true);
}
void DumpGsInfoTovan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget) {
  DumpGs(user, info, cb, false);
}
void DumpGsInfoVexan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget) {
  DumpGs(user, info, cb, true);
}
void DumpCopyShaderInfoTovan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget) {
  DumpCopy(user, info, cb, false);
}
void DumpCopyShaderInfoVexan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget) {
  DumpCopy(user, info, cb, true);
}
// The PS pair passes target on, because DumpPs needs it to choose between "PARAM" and "R" for
// input registers.
void DumpPsInfoTovan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target) {
  DumpPs(user, info, cb, target, false);
}
// Fixing the form to true does not settle the register prefix: "PARAM" still requires target to be
// DisasmTarget::Vexan.
void DumpPsInfoVexan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget target) {
  DumpPs(user, info, cb, target, true);
}
void DumpCsInfoTovan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget) {
  DumpCs(user, info, cb, false);
}
void DumpCsInfoVexan(void* user, const StageInfoRecord* info, const OutputCallback* cb, DisasmTarget) {
  DumpCs(user, info, cb, true);
}

}  // namespace orv::vliw
