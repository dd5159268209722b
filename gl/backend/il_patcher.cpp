#include "gl/backend/il_patcher.h"

#include <algorithm>
#include <cstring>

#include "gl/backend/il_opcodes.h"

namespace orv::backend {

using il::IlDstOperand;
using il::IlSrcOperand;

namespace {

constexpr uint32_t kDclCbBuffer0Token = il::IlOperandToken(reg::kConstBuffer, 0) | il::kIlImmediateFollows;

}  // namespace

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
  for (uint32_t n = 0; n < 256; ++n)
    if (info_.freeConstants.test(n)) {
      info_.freeConstants.reset(n);
      return n;
    }
  Fail(PatchStatus::kNoConstantLeft);
  return kNoRegister;
}

uint32_t ILPatcher::TakeFreeLiteral() {
  for (uint32_t n = 0; n < 256; ++n)
    if (info_.freeLiterals.test(n)) {
      info_.freeLiterals.reset(n);
      return n;
    }
  Fail(PatchStatus::kNoLiteralLeft);
  return kNoRegister;
}

uint32_t ILPatcher::RequestDriverConstant(int32_t kind, int32_t index, int32_t component) {
  const DriverConstantLayout layout = context_.ConstantLayout(kind);
  const int32_t key = layout.base + layout.stride * index + component;
  for (const LiteralDeclaration& d : literalDeclarations_)
    if (d.kind == LiteralDeclaration::kStateBound && d.index == key)
      return static_cast<uint32_t>(d.location);
  const uint32_t reg = TakeFreeConstant();
  if (reg == kNoRegister) return reg;
  LiteralDeclaration record;
  record.kind = LiteralDeclaration::kStateBound;
  record.index = key;
  record.location = static_cast<int32_t>(reg);
  literalDeclarations_.push_back(record);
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

uint32_t ILPatcher::AllocateLiteral(ILTokenList& list, uint32_t x, uint32_t y, uint32_t z,
                                    uint32_t w) {
  const uint32_t n = TakeFreeLiteral();
  if (n == kNoRegister) return n;
  list.insert(list.end(), {op::kDclLiteral, il::IlOperandToken(reg::kLiteral, n), x, y, z, w});
  return n;
}

uint32_t ILPatcher::AllocateFloatLiteral(ILTokenList& list, float x, float y, float z, float w) {
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  return AllocateLiteral(list, bits(x), bits(y), bits(z), bits(w));
}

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
    list.insert(list.end(), {kDclCbBuffer0Token | il::kIlModifierFollows, modifier, reg});
  } else {
    list.insert(list.end(),
                {il::IlOperandToken(reg::kConst, reg) | il::kIlModifierFollows, modifier});
  }
}

int32_t ILPatcher::NewTemp() {
  if (nextTemp_ > kLastPatcherTemp) {
    Fail(PatchStatus::kNoTempLeft);
    return kNoTemp;
  }
  return nextTemp_++;
}

// ---- writers ---------------------------------------------------------------

void ILPatcher::EmitDst(ILTokenList& l, uint32_t type, uint32_t number, uint32_t modifier) {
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
  Require(c, words);
  list.insert(list.end(), c.pos, c.pos + words);
  c.pos += words;
}

void ILPatcher::AppendDestination(IlDstOperand d, ILTokenList& list) {
  PatchDestination(d);
  d.AppendToVector(list);
}

void ILPatcher::AppendSource(IlSrcOperand s, ILTokenList& list) {
  PatchSource(s);
  s.AppendToVector(list);
}

uint32_t ILPatcher::CopyInstruction(ILCursor& c, bool hasDestination, int sources) {
  const uint32_t token = Take(c);
  IlDstOperand d;
  if (hasDestination) {
    d = TakeDst(c);
    PatchDestination(d);
  }
  IlSrcOperand s[4];
  for (int i = 0; i < sources; ++i) {
    s[i] = TakeSrc(c);
    PatchSource(s[i]);
  }
  if (il::IlOpcodeOf(token) == op::kMova && sources == 1) RebaseMova(s[0]);
  body_.push_back(token);
  if (hasDestination) d.AppendToVector(body_);
  for (int i = 0; i < sources; ++i) s[i].AppendToVector(body_);
  return hasDestination ? d.token : 0;
}

void ILPatcher::CopyResource(ILCursor& c, ScanGroup group) {
  const uint32_t token = Take(c);
  const ResourceShape shape = ResourceShapeOf(group, token);
  body_.push_back(token);
  CopyWords(c, shape.controlWords, body_);
  if (shape.hasDestination) AppendDestination(TakeDst(c), body_);
  for (int i = 0; i < shape.sources; ++i) AppendSource(TakeSrc(c), body_);
}

void ILPatcher::ScanComment(ILCursor& c) {
  Require(c, 2);
  CopyWords(c, 2 + static_cast<uint64_t>(c.pos[1] & 0xFFFF), body_);
}

void ILPatcher::ScanSwitch(ILCursor& c) {
  body_.push_back(Take(c) & 0xFFFF);
  AppendSource(TakeSrc(c), body_);
}

void ILPatcher::ScanCase(ILCursor& c) {
  const uint32_t token = Take(c);
  const uint32_t value = Take(c);
  body_.push_back(token & 0xFFFF);
  body_.push_back(value);
}

void ILPatcher::ScanFcall(ILCursor& c) {
  body_.push_back(Take(c));
  AppendSource(TakeSrc(c), body_);
  AppendSource(TakeSrc(c), body_);
}

void ILPatcher::ScanEndMain(ILCursor& c) {
  endMainPosition_ = static_cast<int32_t>(body_.size());
  trackReturns_ = 0;
  CopyWords(c, 1, body_);
}

void ILPatcher::ScanRetDyn(ILCursor& c) {
  Require(c, 1);
  if (trackReturns_) returnPositions_.push_back(body_.size());
  CopyWords(c, 1, body_);
}

// ---- declarations ----------------------------------------------------------

namespace {

enum class DeclHook : uint8_t {
  kNone, kDeclArray, kLiteral, kDef, kDclpi, kDclpt, kDclvout, kDclpin, kDclv, kUav, kResource,
  kOutput, kInput, kOneToken, kCb, kIndexedTempArray, kTess, kTwoToken, kFunctionBody,
  kFunctionTable, kInterfacePtr, kBodyTwoTokens
};

struct DeclRow {
  uint32_t opcode;
  DeclHook hook;
};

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

// Words of a dcl_input or dcl_output at the cursor (the scan's reading).
uint64_t IoDeclarationWords(const ILCursor& c, bool output, bool vertexVersion20) {
  if (c.AtEnd()) return 1;
  const uint32_t token = c.pos[0];
  uint64_t words = 1 + (token >> 31 & 1) + (token >> 30 & 1);
  if (static_cast<uint64_t>(c.end - c.pos) <= words) return words + 1;
  const uint32_t operand = c.pos[words];
  words += 1 + il::IlHasModifier(operand);
  if (output ? il::IlRegType(operand) == 51 : (!vertexVersion20 && il::IlHasDimension(operand)))
    ++words;
  return words;
}

}  // namespace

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
      case DeclHook::kBodyTwoTokens: ScanTwoTokens(c); break;
    }
  }
}

void ILPatcher::OnDclLiteral(ILCursor& c) {
  // Same reading as the scan: six words for an l or c register, else the opcode alone.
  Require(c, 1);
  const bool full = c.end - c.pos > 1 && (il::IlRegType(c.pos[1]) == reg::kLiteral ||
                                         il::IlRegType(c.pos[1]) == reg::kConst);
  CopyWords(c, full ? 6 : 1, declarations_);
}

void ILPatcher::OnDef(ILCursor& c) {
  Require(c, 1);
  const bool full = c.end - c.pos > 1 && (il::IlRegType(c.pos[1]) == reg::kLiteral ||
                                         il::IlRegType(c.pos[1]) == reg::kConst);
  if (!full) {
    CopyWords(c, 1, declarations_);
    return;
  }
  Require(c, 6);
  if (il::IlRegType(c.pos[1]) == reg::kConst) {
    LiteralDeclaration record;
    record.kind = LiteralDeclaration::kProgramLiteral;
    record.index = record.location = static_cast<int32_t>(il::IlRegNumber(c.pos[1]));
    for (int i = 0; i < 4; ++i) record.value[i] = c.pos[2 + i];
    literalDeclarations_.push_back(record);
  }
  CopyWords(c, 6, declarations_);
}

void ILPatcher::OnDclUav(ILCursor& c) {
  Require(c, 1);
  CopyWords(c, il::IlOpcodeOf(*c.pos) == op::kDclStructUav ? 2 : 1, declarations_);
}

void ILPatcher::OnDclOutput(ILCursor& c) {
  const uint64_t words = IoDeclarationWords(c, true, false);
  Require(c, words);
  const uint32_t token = c.pos[0];
  const uint32_t operand = c.pos[1 + (token >> 31 & 1) + (token >> 30 & 1)];
  const uint32_t usageCode = il::IlBits(token, 16, 14);
  const int32_t n = static_cast<int32_t>(il::IlRegNumber(operand));
  if (usageCode == usage::kClipDistance) info_.clipOutputDeclared = 1;
  maxOutputDeclared_ = std::max(maxOutputDeclared_, n);
  if (usageCode == usage::kGeneric && il::IlRegType(operand) == reg::kOutput &&
      !il::IlHasDimension(operand))
    maxGenericOutput_ = std::max(maxGenericOutput_, n);
  CopyWords(c, words, declarations_);
}

void ILPatcher::OnDclInput(ILCursor& c) {
  const uint64_t words = IoDeclarationWords(c, false, info_.IsVertexVersion20());
  Require(c, words);
  const uint32_t token = c.pos[0];
  const uint32_t operand = c.pos[1 + (token >> 31 & 1) + (token >> 30 & 1)];
  if (il::IlBits(token, 16, 5) == usage::kGeneric && il::IlRegType(operand) == reg::kInput &&
      !il::IlHasDimension(operand))
    maxGenericInput_ = std::max(maxGenericInput_, static_cast<int32_t>(il::IlRegNumber(operand)));
  CopyWords(c, words, declarations_);
}

void ILPatcher::OnDclvout(ILCursor& c) {
  Require(c, 1);
  CopyWords(c, 2 + (c.pos[0] >> 31 & 1), declarations_);
}

void ILPatcher::OnDclv(ILCursor& c) { OnDclvout(c); }

void ILPatcher::OnDclCb(ILCursor& c) {
  Require(c, 3);
  if ((c.pos[1] & 0xFFFF) == 0) {
    constantBuffer0Size_ = static_cast<int32_t>(c.pos[2]);
    c.pos += 3;
    return;
  }
  CopyWords(c, 3, declarations_);
}

void ILPatcher::OnDclIndexedTempArray(ILCursor& c) {
  Require(c, 3);
  highestIndexedArray_ = std::max(highestIndexedArray_, static_cast<int32_t>(c.pos[1] & 0xFFFF));
  indexedArraySizes_.push_back(static_cast<int32_t>(c.pos[2]));
  CopyWords(c, 3, declarations_);
}

void ILPatcher::OnDclFunctionTable(ILCursor& c) {
  Require(c, 2);
  CopyWords(c, 2 + static_cast<uint64_t>(c.pos[1]), declarations_);
}

void ILPatcher::OnDclInterfacePtr(ILCursor& c) {
  Require(c, 4);
  CopyWords(c, 4 + static_cast<uint64_t>(c.pos[3]), declarations_);
}

// ---- list surgery ----------------------------------------------------------

void ILPatcher::SplitFunctions() {
  if (endMainPosition_ < 0 || static_cast<size_t>(endMainPosition_) > body_.size()) return;
  functions_.insert(functions_.end(), body_.begin() + endMainPosition_, body_.end());
  body_.resize(static_cast<size_t>(endMainPosition_));
}

void ILPatcher::InsertEpilogues() {
  if (returnPositions_.empty() || epilogue_.empty()) return;
  // One pass: the body is rebuilt with the epilogue ahead of every recorded ret_dyn.
  ILTokenList rebuilt;
  rebuilt.reserve(body_.size() + returnPositions_.size() * epilogue_.size());
  size_t from = 0;
  for (size_t position : returnPositions_) {
    if (position > body_.size() || position < from) continue;
    rebuilt.insert(rebuilt.end(), body_.begin() + from, body_.begin() + position);
    rebuilt.insert(rebuilt.end(), epilogue_.begin(), epilogue_.end());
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
  if (size == 0) return;
  declarations_.insert(declarations_.end(),
                       {op::kDclCb, kDclCbBuffer0Token, static_cast<uint32_t>(size)});
}

void ILPatcher::AssembleOutput() {
  DeclareConstantBuffer0();
  program_.clear();
  program_.reserve(declarations_.size() + body_.size() + epilogue_.size() + functions_.size());
  for (const ILTokenList* list : {&declarations_, &body_, &epilogue_, &functions_})
    program_.insert(program_.end(), list->begin(), list->end());
}

}  // namespace orv::backend
