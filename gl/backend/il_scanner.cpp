/*
 * Finds the kind and length of IL instructions and hands each to a virtual handler. Tables built
 * at compile time map an opcode to its ScanGroup and to the controls it may carry. ScanInstruction
 * looks up the group at the cursor and calls the matching member, which moves the cursor on with
 * Take, TakeDst, TakeSrc and Require, while SkipShape and ResourceShapeOf supply the layouts.
 * Running out of tokens or meeting an ambiguous form throws IlScanFault, whereas an opcode without
 * a group makes ScanInstruction return false.
 */
#include "gl/backend/il_scanner.h"

#include <array>
#include <initializer_list>

#include "gl/backend/il_opcodes.h"

namespace orv::backend {
namespace {

constexpr uint32_t kDispatchSize = 461;  // opcodes above 460 belong to no group

// One row lists the names that share a group, so opcode numbers stay out of the table and are
// resolved through IlOpcodeByName.
struct GroupRow {
  ScanGroup group;
  std::initializer_list<const char*> names;
};

using Dispatch = std::array<ScanGroup, kDispatchSize>;

// Runs at compile time for kDispatch, so a scan costs one array read per opcode. Opcodes named in
// no row keep the zero value of ScanGroup.
constexpr Dispatch BuildDispatch() {
  using G = ScanGroup;
  const GroupRow rows[] = {
      {G::kOneSource,
       {"abs", "acos", "asin", "atan", "clg", "cos", "det", "dsx", "exn", "exp", "expp", "flr",
        "frc", "fwidth", "len", "lit", "ln", "lod", "log", "logp", "mov", "mova", "nrm",
        "pireduce", "opcode80", "rcp", "rnd", "rsq", "sgn", "sin", "sincos", "tan", "transpose",
        "trc", "inot", "inegate", "ftoi", "ftou", "itof", "utof", "log_vec", "round_nearest",
        "dfrexp", "d2f", "f2d", "dfrac", "uav_load", "uav_raw_load", "uav_struct_load", "icbits",
        "ffb", "ubit_reverse", "f2f16", "f162f", "unpack0", "unpack1", "unpack2", "unpack3",
        "f_2_u4", "eval_centroid", "dmov", "dsqrt", "drcp", "drsq", "gds_load"}},
      {G::kTwoSources,
       {"add", "cmov", "crs", "dist", "div", "dp3", "dp4", "dst", "max", "min", "mmul", "mod",
        "mul", "pow", "reflect", "set", "sub", "ior", "ixor", "iadd", "imax", "imin", "imul",
        "imul_high", "ieq", "ige", "ilt", "ine", "ishl", "ishr", "ushr", "udiv", "umod", "umax",
        "umin", "ult", "uge", "umul", "umul_high", "and", "eq", "ge", "lt", "ne", "dp2", "dadd",
        "dmul", "dldexp", "dne", "deq", "dge", "dlt", "ddiv", "uav_raw_store", "uav_struct_store",
        "uav_read_add", "uav_read_sub", "uav_read_rsub", "uav_read_min", "uav_read_max",
        "uav_read_umin", "uav_read_umax", "uav_read_and", "uav_read_or", "uav_read_xor",
        "uav_read_xchg", "icarry", "iborrow", "dmax", "dmin", "eval_snapped", "gds_read_add",
        "gds_read_sub", "uav_read_uinc", "uav_read_udec"}},
      {G::kThreeSources,
       {"clamp", "cmp", "dp2add", "faceforward", "lrp", "mad", "dxsincos", "imad", "umad",
        "cmov_logical", "dmad", "uav_read_cmp_xchg", "ibit_extract", "ubit_extract", "bitalign",
        "bytealign", "u4lerp", "sad", "sadhi", "sad4", "dmovc", "min3", "med3", "max3", "imin3",
        "imed3", "imax3", "umin3", "umed3", "umax3"}},
      {G::kFourSources, {"ubit_insert"}},
      {G::kOneSourceNoDest,
       {"ifnz", "kill", "loop", "break_logicalz", "break_logicalnz", "if_logicalz",
        "if_logicalnz", "ret_logicalz", "ret_logicalnz", "discard_logicalz",
        "discard_logicalnz"}},
      {G::kTwoSourcesNoDest,
       {"breakc", "continuec", "ifc", "uav_store", "uav_add", "uav_sub", "uav_rsub", "uav_min",
        "uav_max", "uav_umin", "uav_umax", "uav_and", "uav_or", "uav_xor"}},
      {G::kThreeSourcesNoDest, {"uav_cmp"}},
      {G::kDestOnly, {"append_buf_alloc", "append_buf_consume", "sample_return_code"}},
      {G::kLoad, {"load", "load_fptr"}},
      {G::kComment, {"comment"}},
      {G::kResinfo, {"resinfo"}},
      {G::kBufinfo, {"bufinfo"}},
      {G::kSample, {"sample"}},
      {G::kSampleBiasOrLod, {"sample_b", "sample_l"}},
      {G::kSampleGrad, {"sample_g"}},
      {G::kSampleCompare, {"sample_c"}},
      {G::kSampleCompareLod, {"sample_c_l"}},
      {G::kSampleCompareBias, {"sample_c_b"}},
      {G::kSampleCompareGrad, {"sample_c_g"}},
      {G::kFetch4, {"fetch4"}},
      {G::kFetch4Compare, {"fetch4c"}},
      {G::kFetch4Offset, {"fetch4po"}},
      {G::kFetch4OffsetCompare, {"fetch4poc"}},
      {G::kSwitch, {"switch"}},
      {G::kCase, {"case"}},
      {G::kGetLod, {"getlod"}},
      {G::kFcall, {"fcall"}},
      {G::kEvalSampleIndex, {"eval_sample_index"}},
      {G::kSqrt, {"sqrt"}},
      {G::kOneToken,
       {"break", "continue", "else", "endif", "endloop", "nop", "ret", "default", "endswitch",
        "endfunc", "whileloop", "dcl_input_primitive", "dcl_max_output_vertex_count",
        "dcl_output_topology", "cut", "emit", "fence", "cut_stream", "emit_stream",
        "dcl_num_instances", "hs_cp_phase", "hs_fork_phase", "hs_join_phase", "endphase",
        "dcl_ts_domain", "dcl_ts_partition", "dcl_ts_output_primitive", "dcl_stream"}},
      {G::kTwoTokens,
       {"call", "dcldef", "func", "dcl_num_icp", "dcl_num_ocp", "dcl_max_tessfactor",
        "dcl_max_thread_per_group", "dcl_gds"}},
      {G::kThreeTokens, {"callnz", "dclarray", "defb"}},
      {G::kDef, {"def"}},
      {G::kDclpt, {"dclpt"}},
      {G::kDclpi, {"dclpi"}},
      {G::kDclOutput, {"dcl_output"}},
      {G::kDclInput, {"dcl_input"}},
      {G::kDclLiteral, {"dcl_literal"}},
      {G::kDclResource, {"dcl_resource"}},
      {G::kDclv, {"dclv"}},
      {G::kDclvout, {"dclvout"}},
      {G::kDclpin, {"dclpin"}},
      {G::kDclCb, {"dcl_cb"}},
      {G::kDclIndexedTempArray, {"dcl_indexed_temp_array"}},
      {G::kDclUav, {"dcl_uav", "dcl_raw_uav", "dcl_struct_uav"}},
      {G::kInvariantMove, {"invariant_move"}},
      {G::kEndMain, {"endmain"}},
      {G::kRetDyn, {"ret_dyn"}},
      {G::kDclFunctionBody, {"dcl_function_body"}},
      {G::kDclFunctionTable, {"dcl_function_table"}},
      {G::kDclInterfacePtr, {"dcl_interface_ptr"}},
      {G::kDsy, {"dsy"}},
      {G::kEnd, {"end"}},
      {G::kOpcode74, {"opcode74"}},
  };
  Dispatch table{};
  for (const GroupRow& row : rows)
    for (const char* name : row.names) {
      const uint32_t opcode = il::IlOpcodeByName(name);
      // Reached during constant evaluation, a throw stops the build, which forces kDispatchSize to
      // grow along with the opcodes listed above.
      if (opcode >= kDispatchSize) throw "opcode outside the dispatch table";
      table[opcode] = row.group;
    }
  return table;
}

constexpr Dispatch kDispatch = BuildDispatch();

using Handler = void (ILScanner::*)(ILCursor&);

// Handlers in ScanGroup order from kOneSource on.
constexpr Handler kHandlers[] = {
    &ILScanner::ScanOneSource,         &ILScanner::ScanTwoSources,
    &ILScanner::ScanThreeSources,      &ILScanner::ScanFourSources,
    &ILScanner::ScanOneSourceNoDest,   &ILScanner::ScanTwoSourcesNoDest,
    &ILScanner::ScanThreeSourcesNoDest, &ILScanner::ScanDestOnly,
    &ILScanner::ScanLoad,              &ILScanner::ScanComment,
    &ILScanner::ScanResinfo,           &ILScanner::ScanBufinfo,
    &ILScanner::ScanSample,            &ILScanner::ScanSampleBiasOrLod,
    &ILScanner::ScanSampleGrad,        &ILScanner::ScanSampleCompare,
    &ILScanner::ScanSampleCompareLod,  &ILScanner::ScanSampleCompareBias,
    &ILScanner::ScanSampleCompareGrad, &ILScanner::ScanFetch4,
    &ILScanner::ScanFetch4Compare,     &ILScanner::ScanFetch4Offset,
    &ILScanner::ScanFetch4OffsetCompare, &ILScanner::ScanSwitch,
    &ILScanner::ScanCase,              &ILScanner::ScanGetLod,
    &ILScanner::ScanFcall,             &ILScanner::ScanEvalSampleIndex,
    &ILScanner::ScanSqrt,              &ILScanner::ScanOneToken,
    &ILScanner::ScanTwoTokens,         &ILScanner::ScanThreeTokens,
    &ILScanner::ScanDef,               &ILScanner::ScanDclpt,
    &ILScanner::ScanDclpi,             &ILScanner::ScanDclOutput,
    &ILScanner::ScanDclInput,          &ILScanner::ScanDclLiteral,
    &ILScanner::ScanDclResource,       &ILScanner::ScanDclv,
    &ILScanner::ScanDclvout,           &ILScanner::ScanDclpin,
    &ILScanner::ScanDclCb,             &ILScanner::ScanDclIndexedTempArray,
    &ILScanner::ScanDclUav,            &ILScanner::ScanInvariantMove,
    &ILScanner::ScanEndMain,           &ILScanner::ScanRetDyn,
    &ILScanner::ScanDclFunctionBody,   &ILScanner::ScanDclFunctionTable,
    &ILScanner::ScanDclInterfacePtr,   &ILScanner::ScanDsy,
};
// Compares counts only. Swapping two handlers would still compile and send instructions to the
// wrong member, so the order must follow the enum.
static_assert(std::size(kHandlers) ==
              static_cast<size_t>(ScanGroup::kCount) - static_cast<size_t>(ScanGroup::kOneSource));

}  // namespace

// The opcode is in the low 16 bits; the control bits above it are ignored. Opcode 460 is the last
// one looked up, and 461 and above give kNone.
ScanGroup ScanGroupOf(uint32_t token) {
  const uint32_t opcode = token & 0xFFFF;
  return opcode < kDispatchSize ? kDispatch[opcode] : ScanGroup::kNone;
}

namespace {

// Resolves a control by its name in the modifier table. For the constants below, an unknown name
// fails the build instead of yielding a mask that would match nothing.
constexpr uint32_t ControlBit(const char* name) {
  for (const il::IlModifierName& m : il::kIlModifierNames)
    if (il::detail::SameName(m.name, name)) return m.bit;
  throw "unknown control name";
}
constexpr uint32_t kTexelOffsetControl = ControlBit("_aoffimmi");
constexpr uint32_t kIdControl = ControlBit("_id");

// Allowed-control masks of the table's rows by opcode (the "_ext" rows carry a form bit and are skipped).
constexpr std::array<uint32_t, kDispatchSize> BuildMasks() {
  std::array<uint32_t, kDispatchSize> masks{};
  for (const il::IlOpcodeRow& row : il::kIlOpcodeTable)
    if (row.opcode < kDispatchSize) masks[row.opcode] = row.allowedMask;
  return masks;
}
constexpr std::array<uint32_t, kDispatchSize> kMasks = BuildMasks();

uint32_t MaskOf(uint32_t token) {
  const uint32_t opcode = token & 0xFFFF;
  return opcode < kDispatchSize ? kMasks[opcode] : 0;
}

}  // namespace

// Works out from the opcode token alone how many words and sources follow. A sample with bits 31
// and 28 set and bit 29 clear has two control words and three sources: its own one plus two for
// the extended form.
ResourceShape ResourceShapeOf(ScanGroup group, uint32_t token) {
  using G = ScanGroup;
  const bool b31 = token >> 31 & 1, b30 = token >> 30 & 1, b29 = token >> 29 & 1,
             ext = token >> 28 & 1;
  ResourceShape s;
  // A switch returns before the control bits are looked at, so bit 30 raises no fault for it.
  if (group == G::kSwitch) {
    s.hasDestination = false;
    s.sources = 1;
    return s;
  }
  // With bit 30 set the layout is treated as undecided, so the walk stops here rather than
  // continue at a guessed position.
  if (b30) throw IlScanFault{PatchStatus::kAmbiguous};
  static constexpr struct {
    G group;
    int sources;
  } kSources[] = {{G::kLoad, 1},           {G::kResinfo, 1},          {G::kBufinfo, 0},
                  {G::kSample, 1},         {G::kSampleBiasOrLod, 2},  {G::kSampleGrad, 3},
                  {G::kSampleCompare, 2},  {G::kSampleCompareLod, 3}, {G::kSampleCompareBias, 3},
                  {G::kSampleCompareGrad, 4}, {G::kFetch4, 1},        {G::kFetch4Compare, 2},
                  {G::kFetch4Offset, 2},   {G::kFetch4OffsetCompare, 3}, {G::kGetLod, 1}};
  for (const auto& row : kSources)
    if (row.group == group) s.sources = row.sources;
  const bool bufinfo = group == G::kBufinfo;
  s.extended = ext;
  // Bit 29 adds a word only where the opcode allows _aoffimmi, and bufinfo gets none for bits 28
  // or 29.
  s.controlWords = b31 + (ext && !bufinfo) + (b29 && !bufinfo && (MaskOf(token) & kTexelOffsetControl));
  if (ext) s.sources += 2;
  return s;
}

// Bit 28 matters only for opcodes that allow _id; there the layout counts as ambiguous and a fault
// is thrown. On other opcodes the bit passes. ScanArity calls this before it reads operands.
void ILScanner::CheckArityControls(uint32_t token) {
  if ((token >> 28 & 1) && (MaskOf(token) & kIdControl)) throw IlScanFault{PatchStatus::kAmbiguous};
}

// Moves past one whole instruction and records nothing. The opcode token is taken first, so the
// word counts in the cases cover only what follows it. Groups whose layout depends on arity or
// resource controls are not handled and end in the default fault.
void ILScanner::SkipShape(ILCursor& c, ScanGroup group) {
  using G = ScanGroup;
  const uint32_t token = Take(c);
  const uint32_t opcode = token & 0xFFFF;
  // The count is 64 bits wide so that a 32-bit length read from the program plus a constant cannot
  // wrap before the bounds check.
  auto words = [&](uint64_t n) {
    Require(c, n);
    c.pos += n;
  };
  switch (group) {
    case G::kOneToken:
    case G::kEndMain:
    case G::kRetDyn:
    case G::kDclpt:
      return;
    case G::kTwoTokens:
      // Only dcldef carries an operand; the rest of the group has one plain word.
      if (opcode == IlOp("dcldef")) TakeDst(c);
      else words(1);
      return;
    case G::kThreeTokens:
      if (opcode == IlOp("callnz")) {
        TakeSrc(c);
        words(1);
      } else if (opcode == IlOp("dclarray")) {
        TakeSrc(c);
        TakeSrc(c);
      } else {  // defb
        TakeDst(c);
        words(1);
      }
      return;
    case G::kCase:
    case G::kDclResource:
    case G::kDclFunctionBody:
      words(1);
      return;
    case G::kComment: {
      // The length leaves out the opcode and the length word itself: 5 makes seven words in total.
      const uint32_t length = Take(c) & 0xFFFF;
      words(length);
      return;
    }
    case G::kFcall:
      TakeSrc(c);
      words(1);
      return;
    case G::kDef:
      TakeDst(c);
      words(4);
      return;
    case G::kDclLiteral:
      TakeSrc(c);
      words(4);
      return;
    case G::kDclpi:
    case G::kDclOutput:
    case G::kDclInput:
      TakeDst(c);
      return;
    case G::kDclv:
    case G::kDclvout:
    case G::kDclpin:
      words(token >> 31 & 1);
      TakeDst(c);
      return;
    case G::kDclCb:
      if (token >> 31) {  // an immediate buffer: a count, then its words
        const uint32_t count = Take(c);
        words(count);
      } else {
        TakeSrc(c);
      }
      return;
    case G::kDclIndexedTempArray:
      TakeSrc(c);
      return;
    case G::kDclUav:
      if (opcode == IlOp("dcl_struct_uav")) words(1);
      return;
    case G::kDclFunctionTable: {
      const uint32_t count = Take(c);
      words(count);
      return;
    }
    case G::kDclInterfacePtr: {
      Require(c, 3);
      // Counted from after the opcode token, the third word holds the number of trailing words, so
      // a count of 2 makes six words in total, opcode included.
      const uint32_t count = c.pos[2];
      words(3 + static_cast<uint64_t>(count));
      return;
    }
    default:
      throw IlScanFault{PatchStatus::kUnknownOpcode};
  }
}

// Returns false for an opcode without a group and then leaves the cursor where it was; truncation
// is thrown instead. The flag pointer may be null, and the flag is set but never cleared here.
bool ILScanner::ScanInstruction(ILCursor& cursor, uint32_t* flag) {
  if (cursor.AtEnd()) throw IlScanFault{PatchStatus::kTruncated};
  ScanGroup group = ScanGroupOf(*cursor.pos);
  switch (group) {
    case ScanGroup::kNone:
    case ScanGroup::kCount:
      return false;
    case ScanGroup::kEnd:
      // The end instruction is stepped over without a handler and reported as success, so a caller
      // that loops until AtEnd also scans the tokens after it.
      ++cursor.pos;
      return true;
    case ScanGroup::kOpcode74:
      if (flag) *flag = 1;
      // From here opcode74 is an ordinary one-source instruction, with the flag as its only trace.
      group = ScanGroup::kOneSource;
      break;
    default:
      break;
  }
  // kHandlers starts at kOneSource, so the index counts from there. The members are virtual, so
  // the call through the pointer reaches the derived class's override.
  const size_t index = static_cast<size_t>(group) - static_cast<size_t>(ScanGroup::kOneSource);
  (this->*kHandlers[index])(cursor);
  return true;
}

uint32_t ILScanner::Take(ILCursor& c) {
  if (c.AtEnd()) throw IlScanFault{PatchStatus::kTruncated};
  return *c.pos++;
}

// Compares the remaining distance instead of computing pos + words, which could point past the
// end.
void ILScanner::Require(const ILCursor& c, uint64_t words) {
  if (static_cast<uint64_t>(c.end - c.pos) < words) throw IlScanFault{PatchStatus::kTruncated};
}

// A null from Decode is treated as a truncated program, and the cursor then stays where it was.
il::IlDstOperand ILScanner::TakeDst(ILCursor& c) {
  il::IlDstOperand d;
  const uint32_t* next = d.Decode(c.pos, c.end);
  if (!next) throw IlScanFault{PatchStatus::kTruncated};
  c.pos = next;
  return d;
}

il::IlSrcOperand ILScanner::TakeSrc(ILCursor& c) {
  il::IlSrcOperand s;
  const uint32_t* next = s.Decode(c.pos, c.end);
  if (!next) throw IlScanFault{PatchStatus::kTruncated};
  c.pos = next;
  return s;
}

}  // namespace orv::backend
