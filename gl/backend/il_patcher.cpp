/*
 * Walks a snapshot of the IL program, sorts its words into separate lists and writes the joined
 * result back to the caller. CopyDeclarations runs first and stops at the first word that is not a
 * declaration; the scan handlers then copy instructions, passing their operands through the
 * stage's patch hooks. During the walk the code records register maxima, array sizes, return
 * positions and the place of endmain, which later steps rely on. Finishing has a fixed order:
 * split off the functions, insert epilogues, then assemble. Allocation failures are recorded as a
 * status, and the first one is kept.
 */
#include "gl/backend/il_patcher.h"

#include <algorithm>
#include <cstring>

#include "gl/backend/il_opcodes.h"

namespace orv::backend {

using il::IlDstOperand;
using il::IlSrcOperand;

namespace {

// The immediate flag promises one more word after this token: the register index when used as a
// source, the buffer size when used in a declaration.
constexpr uint32_t kDclCbBuffer0Token = il::IlOperandToken(reg::kConstBuffer, 0) | il::kIlImmediateFollows;

}  // namespace

// The context, options, program, info and literal declarations are held by reference, so they must
// outlive the patcher. The input is copied here because cursors point into that copy while
// program_ is cleared and refilled at the end.
ILPatcher::ILPatcher(const PatchContext& context, ILTokenList& program, ILProgramInfo& info,
                     std::vector<LiteralDeclaration>& literalDeclarations,
                     const PatchTargetOptions& targetOptions)
    : context_(context),
      options_(targetOptions),
      program_(program),
      info_(info),
      literalDeclarations_(literalDeclarations),
      inputCopy_(program) {}

// ---- allocation ------------------------------------------------------------

uint32_t ILPatcher::TakeFreeConstant() {
  // The lowest free number wins, so allocation order decides the numbering.
  for (uint32_t n = 0; n < 256; ++n)
    if (info_.freeConstants.test(n)) {
      // Clearing the bit claims the register in the caller's info, so later requests skip it.
      info_.freeConstants.reset(n);
      return n;
    }
  // Real numbers end at 255, so the returned 257 cannot be mistaken for a register.
  Fail(PatchStatus::kNoConstantLeft);
  return kNoRegister;
}

uint32_t ILPatcher::TakeFreeLiteral() {
  for (uint32_t n = 0; n < 256; ++n)
    if (info_.freeLiterals.test(n)) {
      // Literals have their own free set, so literal 5 and constant 5 can both be in use.
      info_.freeLiterals.reset(n);
      return n;
    }
  Fail(PatchStatus::kNoLiteralLeft);
  return kNoRegister;
}

// Returns one register per distinct key, however often it is requested. The key is base + stride *
// index + component: with base 40 and stride 4, index 2 and component 1 give 40 + 8 + 1 = 49.
uint32_t ILPatcher::RequestDriverConstant(int32_t kind, int32_t index, int32_t component) {
  const DriverConstantLayout layout = context_.ConstantLayout(kind);
  const int32_t key = layout.base + layout.stride * index + component;
  for (const LiteralDeclaration& d : literalDeclarations_)
    if (d.kind == LiteralDeclaration::kStateBound && d.index == key)
      return static_cast<uint32_t>(d.location);
  // A register is taken only after the search finds no record, so repeated requests use up neither
  // registers nor buffer space.
  const uint32_t reg = TakeFreeConstant();
  if (reg == kNoRegister) return reg;
  LiteralDeclaration record;
  record.kind = LiteralDeclaration::kStateBound;
  record.index = key;
  record.location = static_cast<int32_t>(reg);
  literalDeclarations_.push_back(record);
  // The count grows once per new key and later enlarges the declared size of buffer 0, so requests
  // must come before DeclareConstantBuffer0 runs.
  if (PlacesInBuffer0()) {
    ++driverConstantCount_;
    usedDriverConstants_ = 1;
  }
  return reg;
}

uint32_t ILPatcher::FindDriverConstant(int32_t key) const {
  for (const LiteralDeclaration& d : literalDeclarations_)
    if (d.index == key) return static_cast<uint32_t>(d.location);
  return kNoRegister;
}

// Appends a six-word declaration to the list the caller picks: opcode, register, then four raw
// values. When no literal is left, the list stays untouched.
uint32_t ILPatcher::AllocateLiteral(ILTokenList& list, uint32_t x, uint32_t y, uint32_t z,
                                    uint32_t w) {
  const uint32_t n = TakeFreeLiteral();
  if (n == kNoRegister) return n;
  list.insert(list.end(), {op::kDclLiteral, il::IlOperandToken(reg::kLiteral, n), x, y, z, w});
  return n;
}

// Literals are stored as raw bits, so the floats are copied bit for bit rather than converted:
// 1.0f becomes 0x3F800000, not 1.
uint32_t ILPatcher::AllocateFloatLiteral(ILTokenList& list, float x, float y, float z, float w) {
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  return AllocateLiteral(list, bits(x), bits(y), bits(z), bits(w));
}

// A literal or a plain constant takes one word, while a constant in buffer 0 takes two, the token
// and then the index. Callers must not assume a fixed length.
void ILPatcher::EmitConstantSource(ILTokenList& list, uint32_t reg, bool asLiteral) const {
  if (asLiteral) {
    list.push_back(il::IlOperandToken(reg::kLiteral, reg));
  } else if (PlacesInBuffer0()) {
    list.push_back(kDclCbBuffer0Token);
    list.push_back(reg);
  } else {
    list.push_back(il::IlOperandToken(reg::kConst, reg));
  }
}

void ILPatcher::EmitConstantSourceModified(ILTokenList& list, uint32_t modifier, uint32_t reg,
                                           bool asLiteral) const {
  if (asLiteral) {
    list.insert(list.end(), {il::IlOperandToken(reg::kLiteral, reg) | il::kIlModifierFollows,
                             modifier});
  } else if (PlacesInBuffer0()) {
    // The modifier goes between the token and the index; swapping them would make a reader take
    // the index for the modifier.
    list.insert(list.end(), {kDclCbBuffer0Token | il::kIlModifierFollows, modifier, reg});
  } else {
    list.insert(list.end(),
                {il::IlOperandToken(reg::kConst, reg) | il::kIlModifierFollows, modifier});
  }
}

// Hands out 3500 to 9998 in rising order and never takes one back. After 9998 the counter stands
// at 9999, so the next call fails and leaves it there.
int32_t ILPatcher::NewTemp() {
  if (nextTemp_ > kLastPatcherTemp) {
    Fail(PatchStatus::kNoTempLeft);
    return kNoTemp;
  }
  return nextTemp_++;
}

// ---- writers ---------------------------------------------------------------

void ILPatcher::EmitDst(ILTokenList& l, uint32_t type, uint32_t number, uint32_t modifier) {
  // The presence bits mirror the words filled in here, and the token's modifier flag announces the
  // second word; keep the two in step.
  IlDstOperand d;
  d.token = il::IlOperandToken(type, number) | il::kIlModifierFollows;
  d.modifier = modifier;
  d.presence = IlDstOperand::kToken | IlDstOperand::kModifier;
  d.AppendToVector(l);
}

void ILPatcher::EmitSrc(ILTokenList& l, uint32_t type, uint32_t number, uint32_t modifier) {
  IlSrcOperand s;
  s.token = il::IlOperandToken(type, number) | il::kIlModifierFollows;
  s.modifier = modifier;
  s.presence = IlSrcOperand::kToken | IlSrcOperand::kModifier;
  s.AppendToVector(l);
}

void ILPatcher::EmitSrcBare(ILTokenList& l, uint32_t type, uint32_t number) {
  l.push_back(il::IlOperandToken(type, number));
}

void ILPatcher::EmitDriverConstant(ILTokenList& l, int32_t kind, int32_t index, int32_t component,
                                   uint32_t modifier) {
  // The last argument is false because the number comes from the constant set, not the literal
  // set.
  EmitConstantSourceModified(l, modifier, RequestDriverConstant(kind, index, component), false);
}

void ILPatcher::EmitDclInput(ILTokenList& l, uint32_t usageCode, uint32_t interpolation,
                             uint32_t number) {
  il::IlInstruction dcl;
  dcl.InitDclInput(usageCode, interpolation);
  dcl.AppendToVector(l);
  l.push_back(il::IlOperandToken(reg::kInput, number));
}

void ILPatcher::EmitDclOutput(ILTokenList& l, uint32_t usageCode, uint32_t number,
                              uint32_t modifier, bool withModifier) {
  // The usage is cut to five bits so that it stays within bits 16 to 20 of the token; usage 3 adds
  // 0x30000.
  l.push_back(op::kDclOutput | (usageCode & 0x1F) << 16);
  if (withModifier) {
    l.push_back(il::IlOperandToken(reg::kOutput, number) | il::kIlModifierFollows);
    l.push_back(modifier);
  } else {
    l.push_back(il::IlOperandToken(reg::kOutput, number));
  }
}

// ---- copies ----------------------------------------------------------------

void ILPatcher::CopyWords(ILCursor& c, uint64_t words, ILTokenList& list) {
  // The length check comes first because the insert below reads the whole range at once.
  Require(c, words);
  list.insert(list.end(), c.pos, c.pos + words);
  c.pos += words;
}

// The returned pointer refers to the cursor's input, not to the list, so it stays valid when the
// list reallocates. Afterwards c.pos is one past the copied words, which callers use as the end of
// the instruction.
const uint32_t* ILPatcher::CopyShape(ILCursor& c, ILTokenList& list) {
  Require(c, 1);
  const uint32_t* start = c.pos;
  SkipShape(c, ScanGroupOf(*start));
  list.insert(list.end(), start, c.pos);
  return start;
}

void ILPatcher::CopyPatchedDeclaration(ILCursor& c, ILTokenList& list) {
  const uint32_t token = Take(c);
  list.push_back(token);
  if (token >> 31 & 1) list.push_back(Take(c));
  AppendDestination(TakeDst(c), list);
}

// The operand is taken by value, so the hook rewrites a local copy and the input stays as it was.
void ILPatcher::AppendDestination(IlDstOperand d, ILTokenList& list) {
  PatchDestination(d);
  d.AppendToVector(list);
}

void ILPatcher::AppendSource(IlSrcOperand s, ILTokenList& list) {
  PatchSource(s);
  s.AppendToVector(list);
}

// All operands are read and patched before the first word is written. Code that a hook appends to
// body_ therefore lands ahead of this instruction instead of between its words.
uint32_t ILPatcher::CopyInstruction(ILCursor& c, bool hasDestination, int sources) {
  const uint32_t token = Take(c);
  CheckArityControls(token);
  IlDstOperand d;
  if (hasDestination) {
    d = TakeDst(c);
    PatchDestination(d);
  }
  // Four slots are the limit for the sources argument; a larger count would overrun the array.
  IlSrcOperand s[4];
  for (int i = 0; i < sources; ++i) {
    s[i] = TakeSrc(c);
    PatchSource(s[i]);
  }
  if (il::IlOpcodeOf(token) == op::kMova && sources == 1) RebaseMova(s[0]);
  body_.push_back(token);
  if (hasDestination) d.AppendToVector(body_);
  for (int i = 0; i < sources; ++i) s[i].AppendToVector(body_);
  // The token is returned after patching, so a caller sees the register actually written, not the
  // one in the input.
  return hasDestination ? d.token : 0;
}

// The control words sit between the opcode and the operands and are copied unpatched; the shape
// derived from the first word tells how many there are.
void ILPatcher::CopyResource(ILCursor& c, ScanGroup group) {
  const uint32_t token = Take(c);
  const ResourceShape shape = ResourceShapeOf(group, token);
  body_.push_back(token);
  CopyWords(c, shape.controlWords, body_);
  if (shape.hasDestination) AppendDestination(TakeDst(c), body_);
  for (int i = 0; i < shape.sources; ++i) AppendSource(TakeSrc(c), body_);
}

void ILPatcher::ScanComment(ILCursor& c) { CopyShape(c, body_); }

void ILPatcher::ScanSwitch(ILCursor& c) {
  // Only the low 16 bits, the opcode, are kept: 0x00050021 would be written as 0x0021.
  body_.push_back(Take(c) & 0xFFFF);
  AppendSource(TakeSrc(c), body_);
}

void ILPatcher::ScanCase(ILCursor& c) {
  // An index is kept rather than a pointer, since the copy can reallocate body_.
  const size_t at = body_.size();
  CopyShape(c, body_);
  body_[at] &= 0xFFFF;  // the control bits are dropped
}

// Only the middle operand goes through the source hook; the words on either side are copied as
// they are.
void ILPatcher::ScanFcall(ILCursor& c) {
  body_.push_back(Take(c));
  AppendSource(TakeSrc(c), body_);
  body_.push_back(Take(c));
}

void ILPatcher::ScanEndMain(ILCursor& c) {
  // The position is taken before the copy, so it names the endmain word itself and SplitFunctions
  // moves that word along with the functions.
  endMainPosition_ = static_cast<int32_t>(body_.size());
  // Returns met from here on belong to functions and must not receive the main program's epilogue.
  trackReturns_ = 0;
  CopyWords(c, 1, body_);
}

void ILPatcher::ScanRetDyn(ILCursor& c) {
  Require(c, 1);
  // Recorded before the copy, so the position is that of ret_dyn and the epilogue can go in front
  // of it.
  if (trackReturns_) returnPositions_.push_back(body_.size());
  CopyWords(c, 1, body_);
}

// ---- declarations ----------------------------------------------------------

namespace {

// One value per way of handling a declaration, so several opcodes can share a hook. kNone marks a
// token that ends the declaration section.
enum class DeclHook : uint8_t {
  kNone, kDeclArray, kLiteral, kDef, kDclpi, kDclpt, kDclvout, kDclpin, kDclv, kUav, kResource,
  kOutput, kInput, kOneToken, kCb, kIndexedTempArray, kTess, kTwoToken, kFunctionBody,
  kFunctionTable, kInterfacePtr, kBodyTwoTokens
};

struct DeclRow {
  uint32_t opcode;
  DeclHook hook;
};

// To route another declaration opcode, add a row here; a new hook also needs a case in
// CopyDeclarations. An opcode without a row ends the declaration walk.
constexpr DeclRow kDeclRows[] = {
    {IlOp("dclarray"), DeclHook::kDeclArray},
    {IlOp("dcl_literal"), DeclHook::kLiteral},
    {IlOp("def"), DeclHook::kDef},
    {IlOp("dclpi"), DeclHook::kDclpi},
    {IlOp("dclpt"), DeclHook::kDclpt},
    {IlOp("dclvout"), DeclHook::kDclvout},
    {IlOp("dclpin"), DeclHook::kDclpin},
    {IlOp("dclv"), DeclHook::kDclv},
    {IlOp("dcl_uav"), DeclHook::kUav},
    {IlOp("dcl_raw_uav"), DeclHook::kUav},
    {IlOp("dcl_struct_uav"), DeclHook::kUav},
    {IlOp("dcl_resource"), DeclHook::kResource},
    {IlOp("dcl_output"), DeclHook::kOutput},
    {IlOp("dcl_input"), DeclHook::kInput},
    {IlOp("dcl_input_primitive"), DeclHook::kOneToken},
    {IlOp("dcl_max_output_vertex_count"), DeclHook::kOneToken},
    {IlOp("dcl_output_topology"), DeclHook::kOneToken},
    {IlOp("dcl_num_instances"), DeclHook::kOneToken},
    {IlOp("dcl_stream"), DeclHook::kOneToken},
    {IlOp("dcl_cb"), DeclHook::kCb},
    {IlOp("dcl_indexed_temp_array"), DeclHook::kIndexedTempArray},
    {IlOp("dcl_ts_domain"), DeclHook::kTess},
    {IlOp("dcl_ts_partition"), DeclHook::kTess},
    {IlOp("dcl_ts_output_primitive"), DeclHook::kTess},
    {IlOp("dcl_num_icp"), DeclHook::kTwoToken},
    {IlOp("dcl_num_ocp"), DeclHook::kTwoToken},
    {IlOp("dcl_max_tessfactor"), DeclHook::kTwoToken},
    {IlOp("dcl_function_body"), DeclHook::kFunctionBody},
    {IlOp("dcl_function_table"), DeclHook::kFunctionTable},
    {IlOp("dcl_interface_ptr"), DeclHook::kInterfacePtr},
    {IlOp("dcl_max_thread_per_group"), DeclHook::kBodyTwoTokens},
    {IlOp("dcl_gds"), DeclHook::kBodyTwoTokens},
};

DeclHook DeclHookOf(uint32_t token) {
  const uint32_t opcode = il::IlOpcodeOf(token);
  for (const DeclRow& row : kDeclRows)
    if (row.opcode == opcode) return row.hook;
  return DeclHook::kNone;
}

}  // namespace

// The header has no opcode to look up, so it is consumed before the loop. On kNone the cursor is
// left on that token for InstructionPass to read. Each hook must advance the cursor, or the loop
// would meet the same token forever.
void ILPatcher::CopyDeclarations(ILCursor& c) {
  OnHeader(c);
  for (;;) {
    if (c.AtEnd()) return;
    switch (DeclHookOf(*c.pos)) {
      case DeclHook::kNone: return;
      case DeclHook::kDeclArray: OnDeclArray(c); break;
      case DeclHook::kLiteral: OnDclLiteral(c); break;
      case DeclHook::kDef: OnDef(c); break;
      case DeclHook::kDclpi: OnDclpi(c); break;
      case DeclHook::kDclpt: OnDclpt(c); break;
      case DeclHook::kDclvout: OnDclvout(c); break;
      case DeclHook::kDclpin: OnDclpin(c); break;
      case DeclHook::kDclv: OnDclv(c); break;
      case DeclHook::kUav: OnDclUav(c); break;
      case DeclHook::kResource: OnDclResource(c); break;
      case DeclHook::kOutput: OnDclOutput(c); break;
      case DeclHook::kInput: OnDclInput(c); break;
      case DeclHook::kOneToken: OnOneTokenDecl(c); break;
      case DeclHook::kCb: OnDclCb(c); break;
      case DeclHook::kIndexedTempArray: OnDclIndexedTempArray(c); break;
      case DeclHook::kTess: OnTessDecl(c); break;
      case DeclHook::kTwoToken: OnTwoTokenDecl(c); break;
      case DeclHook::kFunctionBody: OnDclFunctionBody(c); break;
      case DeclHook::kFunctionTable: OnDclFunctionTable(c); break;
      case DeclHook::kInterfacePtr: OnDclInterfacePtr(c); break;
      // These declarations go to body_ through the scan handler, unlike the others, so they follow
      // the whole declaration list in the output.
      case DeclHook::kBodyTwoTokens: ScanTwoTokens(c); break;
    }
  }
}

void ILPatcher::OnDclLiteral(ILCursor& c) { CopyShape(c, declarations_); }

void ILPatcher::OnDef(ILCursor& c) {
  const uint32_t* start = CopyShape(c, declarations_);
  // Only definitions of constant registers are recorded; others are still copied.
  if (il::IlRegType(start[1]) != reg::kConst) return;
  LiteralDeclaration record;
  record.kind = LiteralDeclaration::kProgramLiteral;
  record.index = record.location = static_cast<int32_t>(il::IlRegNumber(start[1]));
  // The cursor is already past the instruction, so its four values are the words at c.pos - 4 to
  // c.pos - 1.
  for (int i = 0; i < 4; ++i) record.value[i] = c.pos[i - 4];
  literalDeclarations_.push_back(record);
}

void ILPatcher::OnDclOutput(ILCursor& c) {
  const uint32_t* start = CopyShape(c, declarations_);
  const uint32_t token = start[0], operand = start[1];
  const uint32_t usageCode = il::IlBits(token, 16, 14);
  const int32_t n = static_cast<int32_t>(il::IlRegNumber(operand));
  if (usageCode == usage::kClipDistance) info_.clipOutputDeclared = 1;
  // This maximum covers every usage, while the generic one below counts only undimensioned output
  // registers. Generic output 3 followed by a clip distance in output 5 leaves 5 here and 3 there.
  maxOutputDeclared_ = std::max(maxOutputDeclared_, n);
  if (usageCode == usage::kGeneric && il::IlRegType(operand) == reg::kOutput &&
      !il::IlHasDimension(operand))
    maxGenericOutput_ = std::max(maxGenericOutput_, n);
}

void ILPatcher::OnDclInput(ILCursor& c) {
  const uint32_t* start = CopyShape(c, declarations_);
  const uint32_t token = start[0], operand = start[1];
  // The register type and dimension are tested as well as the usage, so only plain input registers
  // raise the maximum.
  if (il::IlBits(token, 16, 5) == usage::kGeneric && il::IlRegType(operand) == reg::kInput &&
      !il::IlHasDimension(operand))
    maxGenericInput_ = std::max(maxGenericInput_, static_cast<int32_t>(il::IlRegNumber(operand)));
}

void ILPatcher::OnDclvout(ILCursor& c) { CopyShape(c, declarations_); }

void ILPatcher::OnDclv(ILCursor& c) { CopyShape(c, declarations_); }

namespace {
// The immediate of a declaration's register operand (an array or buffer size), 0 without one.
uint32_t DeclaredSize(const uint32_t* operand, const uint32_t* end) {
  // The end pointer limits decoding to this declaration's own words.
  IlSrcOperand s;
  s.Decode(operand, end);
  return (s.presence & IlSrcOperand::kImmediate) ? s.immediate : 0;
}
}  // namespace

void ILPatcher::OnDclCb(ILCursor& c) {
  Require(c, 1);
  const uint32_t* start = c.pos;
  SkipShape(c, ScanGroup::kDclCb);
  // Buffer 0 is held back and only its size kept, because its final size depends on driver
  // constants requested later; DeclareConstantBuffer0 writes it again. Copying it here as well
  // would declare it twice.
  if (!(start[0] >> 31) && il::IlRegNumber(start[1]) == 0) {
    constantBuffer0Size_ = static_cast<int32_t>(DeclaredSize(start + 1, c.pos));
    return;
  }
  declarations_.insert(declarations_.end(), start, c.pos);
}

void ILPatcher::OnDclIndexedTempArray(ILCursor& c) {
  const uint32_t* start = CopyShape(c, declarations_);
  highestIndexedArray_ = std::max(highestIndexedArray_, static_cast<int32_t>(il::IlRegNumber(start[1])));
  // Sizes are stored in order of declaration, not by register number, so entry 0 belongs to the
  // first array declared.
  indexedArraySizes_.push_back(static_cast<int32_t>(DeclaredSize(start + 1, c.pos)));
}

// ---- list surgery ----------------------------------------------------------

void ILPatcher::SplitFunctions() {
  // A position of -1 means no endmain was met, and the body then stays whole. Run this before
  // InsertEpilogues, which lengthens body_ and would make the recorded position stale.
  if (endMainPosition_ < 0 || static_cast<size_t>(endMainPosition_) > body_.size()) return;
  functions_.insert(functions_.end(), body_.begin() + endMainPosition_, body_.end());
  body_.resize(static_cast<size_t>(endMainPosition_));
}

// Needs the finished epilogue and runs once, since the recorded positions no longer fit the
// rebuilt body. With a 10-word body, returns at 4 and 7 and a 3-word epilogue, the result is words
// 0-3, epilogue, 4-6, epilogue, 7-9: 16 words.
void ILPatcher::InsertEpilogues() {
  if (returnPositions_.empty() || epilogue_.empty()) return;
  // One pass: the body is rebuilt with the epilogue ahead of every recorded ret_dyn.
  ILTokenList rebuilt;
  rebuilt.reserve(body_.size() + returnPositions_.size() * epilogue_.size());
  size_t from = 0;
  for (size_t position : returnPositions_) {
    // Positions beyond the body or behind the last one used are skipped, which keeps the ranges
    // below valid.
    if (position > body_.size() || position < from) continue;
    rebuilt.insert(rebuilt.end(), body_.begin() + from, body_.begin() + position);
    rebuilt.insert(rebuilt.end(), epilogue_.begin(), epilogue_.end());
    // The next run starts at the ret_dyn itself, so the return follows its epilogue.
    from = position;
  }
  rebuilt.insert(rebuilt.end(), body_.begin() + from, body_.end());
  body_.swap(rebuilt);
}

void ILPatcher::DeclareConstantBuffer0() {
  // The program's own buffer 0 comes back whatever the placement; driver
  // constants add to it only where they are placed in it.
  const int64_t size =
      (PlacesInBuffer0() ? static_cast<int64_t>(driverConstantCount_) : 0) + constantBuffer0Size_;
  // With 12 entries of its own and 3 driver constants the program gets size 15, or 12 when they
  // are placed elsewhere. A total of 0 writes no declaration.
  if (size == 0) return;
  declarations_.insert(declarations_.end(),
                       {op::kDclCb, kDclCbBuffer0Token, static_cast<uint32_t>(size)});
}

// Call this last and once, since the buffer declaration is appended to declarations_ on each call.
// The epilogue list is also written after the body, covering a main program that runs to its end
// without ret_dyn; after a split, endmain comes next as the first word of functions_.
void ILPatcher::AssembleOutput() {
  DeclareConstantBuffer0();
  program_.clear();
  program_.reserve(declarations_.size() + body_.size() + epilogue_.size() + functions_.size());
  for (const ILTokenList* list : {&declarations_, &body_, &epilogue_, &functions_})
    program_.insert(program_.end(), list->begin(), list->end());
}

}  // namespace orv::backend
