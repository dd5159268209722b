/*
 * Supplies the generation-independent half of the chip model: the neutral answers chip classes may
 * override, and the bookkeeping they share. BeginShader has to run before a shader's exports and
 * internal constants are handled, because it empties the export lists, loads the masks of free
 * constants and rewinds the search cursors that AllocateInternalConst advances. The static
 * recorders reach the stage output record through the compiler and do nothing when there is none.
 * The emitting helpers build IR with IrBuilder and link most of it into blocks by hand. Teardown
 * goes through HwChip::ReleaseModels, since the models live in client memory.
 */
#include "sc/core/target/hw_limits.h"

#include <cmath>
#include <cstring>

#include "sc/core/arena.h"
#include "sc/core/arena_bits.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/hw_chip.h"

namespace orv::sc {

HwLimits::HwLimits(Compiler* owner) : compiler(owner) {}

// Frees nothing: the capability table, resource model and thread model must already have been
// released, as HwChip::ReleaseModels does.
HwLimits::~HwLimits() = default;

// The base has no condition code to emit and answers null either way; without a CFG the caller
// gets that null with no failure raised.
IRInst* HwLimits::EmitFloatCondition(int32_t, const uint32_t*, Block*, Compiler* c) {
  if (c && c->cfg) c->Fail(14, 0xffffffffu);
  return nullptr;
}

IRInst* HwLimits::EmitIntCondition(int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, Block*, Compiler* c) {
  if (c && c->cfg) c->Fail(14, 0xffffffffu);
  return nullptr;
}

// Consumes the queue from the low bit and answers the inverse of the bit. With deferredBits = 0b10
// the calls answer true, false, then true from there on, because the shift brings in zeros.
bool HwLimits::TakeNextDeferredBit() {
  const bool bit = deferredBits & 1u;
  deferredBits >>= 1;
  return !bit;
}

void HwLimits::DeclareInput(CFG*, const uint32_t*, Compiler* c) {
  if (c) c->Fail(13, 0xffffffffu);
}

namespace {

constexpr uint32_t kIlTypeTemp = 4;
constexpr uint32_t kIlTypeRelative = 34;
constexpr uint32_t kIlRelativeAddress = 2;
constexpr uint32_t kInstLoadUnbound = 0x8000;

}  // namespace

IRInst* HwLimits::MakeLoadInst(int32_t number, Compiler* c) {
  IRInst* load = NewIRInst(IrOp::IrLoad, c);
  // The load names its input register explicitly in the word written next, so the unbound flag
  // must not stay set.
  load->flags[0] &= ~kInstLoadUnbound;
  load->OpWord(kLoadInputWord) = static_cast<uint32_t>(number);
  return load;
}

// Token layout as read here: bits 0-15 number, bits 16-21 type, bits 23-24 addressing. For example
// 0x0004ffff is type 4 with number 0xffff, which sign-extends to -1; for a type other than 4 the
// same bits stay 65535.
void HwLimits::DeclarePlainInput(CFG* cfg, uint32_t token, Block* block, Compiler* c) {
  if (!cfg || !block) return;
  const uint32_t type = token >> 16 & 0x3f;
  int32_t number = static_cast<int32_t>(token & 0xffff);
  if (type == kIlTypeRelative && (token >> 23 & 3) == kIlRelativeAddress) number = -1;
  if (type == kIlTypeTemp) number = static_cast<int16_t>(number);
  VRegInfo* r = VregFindOrCreate(c, RegKindForILType(c, type), number, 0);
  IRInst* load = MakeLoadInst(number, c);
  IrBuilder build(c);
  build.SetResult(load, r, kWriteAll);
  block->Append(load);
}

bool HwLimits::IsKnownOpcodeKind(uint32_t opcode, Compiler* c) { return OpcodeCapWord3(c, opcode) != -1; }

// Both ends are inclusive. The limits default to 0, so until a chip class widens them only a shift
// of 0 is accepted.
bool HwLimits::CanApplyOutputShift(int32_t shift, uint32_t, Compiler*) {
  return minOutputShift <= shift && shift <= maxOutputShift;
}

// Only values with the sign bit set are changed: -0.0 and -1e-310 become 0.0, while 1e-310, normal
// numbers and NaNs pass through. A null compiler counts as the option being off.
double HwLimits::SanitizeFoldedDouble(double x, Compiler* c) {
  if (c && c->IsOption(Option::KeepFoldedDenormals)) return x;
  if (std::signbit(x) && (x == 0.0 || std::fpclassify(x) == FP_SUBNORMAL)) return 0.0;
  return x;
}

// A set mask bit means the constant is free. The bit is not cleared on allocation; the cursor
// moving past it is what keeps one entry from being handed out twice in a shader. The fallback is
// returned only for kinds other than 13, 14 and 15, never for an exhausted mask.
int32_t HwLimits::AllocateInternalConst(int32_t kind, int32_t, int32_t fallback, bool noFail, Compiler* c) {
  uint32_t* mask;
  int32_t* position;
  switch (kind) {
    case 13: mask = floatConstMask; position = &floatSearch; break;
    case 14: mask = intConstMask; position = &intSearch; break;
    case 15: mask = boolConstMask; position = &boolSearch; break;
    default: return fallback;
  }
  // Finding entry 7 moves the cursor to 8. Once the search fails the cursor becomes -1, which
  // FindAvailableEntry rejects at once, so later calls keep answering -1 until BeginShader rewinds
  // it.
  const int32_t found = FindAvailableEntry(mask, *position, 1);
  *position = found < 0 ? -1 : found + 1;
  if (found < 0 && !noFail) {
    if (c) c->Fail(10, 0xffffffffu);
  }
  return found;
}

void* HwLimits::ArenaAllocate(std::size_t size, int32_t, Compiler* c) {
  // Arena 1 has to exist before it is indexed on the next line.
  c->EnsureArena(1);
  return ArenaAlloc(c->arenas[1], size);
}

// The integer form needs bit 24 set and bit 25 clear: 0x01000000 selects it, while 0 and
// 0x03000000 both select the GPR form.
uint32_t HwLimits::GetMovaOpcode() {
  return ((flagWord & 0x01000000u) && !(flagWord & 0x02000000u)) ? IrOp::IrMovaFloorInt : IrOp::IrMovaFloorGprInt;
}

// Drops the previous copy first, so the table can be installed again without leaking. The model
// owns the copy, and writes to it leave the static table untouched.
void HwLimits::InstallOpcodeCapTable(Compiler* c) {
  uint32_t size = 0;
  const OpcodeCapRow* table = GetStaticOpcodeCapTable(&size);
  ReleaseCapTable();
  auto* copy = static_cast<OpcodeCapRow*>(c->ClientAlloc(size));
  if (size && table) std::memcpy(copy, table, size);
  capTable = copy;
}

// Releases through the compiler stored at construction. Clearing the pointer makes a second call
// harmless.
void HwLimits::ReleaseCapTable() {
  if (capTable && compiler) compiler->ClientRelease(capTable);
  capTable = nullptr;
}

// Option 13 lives in byte 1, bit 5. Options past the bitmap read as unsupported, and the setters
// ignore them.
bool HwLimits::HwCapTest(uint32_t option) const {
  return option < kOptionCount && ((capBits[option / 8] >> (option % 8)) & 1u);
}

void HwLimits::HwCapSet(uint32_t option) {
  if (option < kOptionCount) capBits[option / 8] = static_cast<uint8_t>(capBits[option / 8] | (1u << (option % 8)));
}

void HwLimits::HwCapClear(uint32_t option) {
  if (option < kOptionCount) capBits[option / 8] = static_cast<uint8_t>(capBits[option / 8] & ~(1u << (option % 8)));
}

// Overwrites the whole bitmap, so a chip's own HwCapSet and HwCapClear calls must come after it.
void HwLimits::ResetCapabilities() {
  for (uint32_t n = 0; n < kOptionCount; ++n) {
    if (n < 80) HwCapSet(n);
    else HwCapClear(n);
  }
}

// A negative step searches downwards and a step of 0 tests the start entry alone. A start outside
// 0..255 answers -1 without reading the mask. With only bit 2 of word 1 set, a search up from 0
// answers 34.
int32_t HwLimits::FindAvailableEntry(const uint32_t* mask256, int32_t start, int32_t step) {
  for (int32_t i = start; i >= 0 && i < 256; i += step) {
    if ((mask256[i / 32] >> (i % 32)) & 1u) return i;
    if (step == 0) break;
  }
  return -1;
}

// Takes a constant out of the free set so AllocateInternalConst skips it. The kinds are numbered
// differently from that method: 2 is float, 3 is bool, 4 is int. Under RemapIntConsts the integer
// mask is left as it is.
void HwLimits::MarkConstantUsed(uint32_t kind, uint32_t index, Compiler* c) {
  if (index > 255) return;
  uint32_t* mask = nullptr;
  if (kind == 2) mask = floatConstMask;
  else if (kind == 3) mask = boolConstMask;
  else if (kind == 4 && !(c && c->IsOption(Option::RemapIntConsts)))
    mask = intConstMask;
  if (mask) mask[index / 32] &= ~(1u << (index % 32));
}

// The Report methods are the virtual entry points over the static recorders, so a chip class can
// change what is recorded without affecting direct callers of the recorders.
void HwLimits::ReportSamplerUse(uint32_t sampler, uint32_t resource, Compiler* c) {
  if (sampler < kResourceSetCount && resource < 256) MarkResourceInSet(sampler, resource, c);
}

void HwLimits::ReportResourceUse(uint32_t resource, Compiler* c) { CountResourceUse(resource, c); }

void HwLimits::ReportChannelUse(uint32_t channel, uint32_t resource, Compiler* c) {
  if (resource < 256) MarkResourceChannelUsed(channel, resource, c);
}

void HwLimits::MarkOpcodeUsed(uint32_t opcode, Compiler* c) { MarkInstructionTypeUsed(opcode, c); }

// Reads the record of the model's own compiler, unlike MarkOpcodeUsed, which writes through the
// compiler it is given. No record means no opcode counts as used.
bool HwLimits::IsOpcodeUsed(uint32_t opcode) const {
  const SCCompileOutput* out = compiler ? compiler->GetStageOutputRecord() : nullptr;
  return out && opcode < kInstructionTypeBits && ((out->usedInstructionTypes[opcode / 32] >> (opcode % 32)) & 1u);
}

// Appends to a fixed list of 48; further exports are dropped without a failure. The four register
// bytes all receive the low byte of reg.
void HwLimits::AppendExportDescriptor(uint32_t reg, int32_t kind, int32_t value, uint32_t componentMask,
                                      int32_t third) {
  if (exportCount < 0 || exportCount >= 48) return;
  ExportDescriptor& d = exports[exportCount++];
  d = ExportDescriptor{};
  d.kind = kind;
  d.value = value;
  d.third = third;
  d.componentMask = static_cast<int32_t>(componentMask);
  d.valid = 1;
  for (uint32_t i = 0; i < 4; ++i) {
    d.registerBytes[i] = static_cast<uint8_t>(reg);
    // In the map, 8 stands for a component that is not exported: mask 0b0101 gives {0, 8, 2, 8}.
    // Kind 4 ignores the mask and maps all four to component 0.
    d.componentMap[i] = kind == 4 ? 0 : (((componentMask >> i) & 1u) ? static_cast<uint8_t>(i) : 8);
  }
}

void HwLimits::BeginShader(Compiler* c) {
  exportCount = 0;
  pixelExportCount = 0;
  writtenOutputMask = 0;
  std::memset(pixelExports, 0, sizeof pixelExports);
  std::memset(exports, 0, sizeof exports);
  // Without a stage record the constant masks keep their previous contents; the cursors below are
  // rewound regardless.
  if (const StageRecord* stage = CurrentStageRecord(c)) {
    std::memcpy(floatConstMask, stage->floatConstMask, sizeof floatConstMask);
    std::memcpy(intConstMask, stage->intConstMask, sizeof intConstMask);
    std::memcpy(boolConstMask, stage->boolConstMask, sizeof boolConstMask);
  }
  intSearch = floatSearch = boolSearch = 0;
}

namespace {

// Drops indexes past the set, which is the bounds check many of the recorders below rely on.
void SetBit(uint32_t* set, uint32_t bits, uint32_t n) {
  if (n < bits) set[n / 32] |= 1u << (n % 32);
}

bool TestBit(const uint32_t* set, uint32_t bits, uint32_t n) {
  return n < bits && ((set[n / 32] >> (n % 32)) & 1u);
}

SCCompileOutput* OutputRecord(Compiler* c) { return c ? c->GetStageOutputRecord() : nullptr; }

SCCompileOutput* SharedOutputRecord(Compiler* c) {
  return HwLimits::RecordsOneProgram(c) ? OutputRecord(c) : nullptr;
}

// Dereferences the compiler only for n >= 256. Callers test their record first, and a non-null
// record implies a non-null compiler.
bool SkipsHighResource(uint32_t n, Compiler* c) { return n >= 256 && c->IsOption(Option::SinCosFromTexture); }

}  // namespace

// Both sides of the request are one program. Without a request, the CFG's
// literal-bound words tell the same: they differ only for a shader that
// follows another program of the request.
bool HwLimits::RecordsOneProgram(const Compiler* c) {
  if (!c) return false;
  if (c->request) return c->request->vertexSide == c->request->pixelSide;
  // With neither a request nor a CFG the answer is true.
  return !(c->cfg && c->cfg->literalBounds[0] != c->cfg->literalBounds[1]);
}

void HwLimits::MarkSamplerUsed(uint32_t n, Compiler* c) {
  if (SCCompileOutput* out = OutputRecord(c)) SetBit(out->usedSamplers, kUsedSamplerBits, n);
}

void HwLimits::MarkResourceUsed(uint32_t n, Compiler* c) {
  SCCompileOutput* out = SharedOutputRecord(c);
  if (out && !SkipsHighResource(n, c)) SetBit(out->usedResources, kUsedResourceBits, n);
}

// The upper range of the set starts at bit 256, so n = 5 sets bit 261. The n < 256 test keeps the
// offset index from running on past that range.
void HwLimits::MarkResourceUsedHigh(uint32_t n, Compiler* c) {
  if (SCCompileOutput* out = SharedOutputRecord(c); out && n < 256) SetBit(out->usedResources, kUsedResourceBits, 256 + n);
}

bool HwLimits::IsResourceUsedHigh(uint32_t n, Compiler* c) {
  const SCCompileOutput* out = OutputRecord(c);
  return out && n < 256 && TestBit(out->usedResources, kUsedResourceBits, 256 + n);
}

void HwLimits::MarkSamplerSlotUsed(uint32_t n, Compiler* c) {
  if (SCCompileOutput* out = SharedOutputRecord(c)) out->usedSamplerSlots |= 1u << (n % 32);
}

void HwLimits::MarkConstBufferUsed(uint32_t n, Compiler* c) {
  if (SCCompileOutput* out = SharedOutputRecord(c)) out->usedConstBuffers |= 1u << (n % 32);
}

void HwLimits::MarkResourceInSet(uint32_t set, uint32_t n, Compiler* c) {
  SCCompileOutput* out = SharedOutputRecord(c);
  if (out && set < kResourceSetCount && !SkipsHighResource(n, c)) SetBit(out->resourceSets[set], 256, n);
}

void HwLimits::CountResourceUse(uint32_t n, Compiler* c) {
  SCCompileOutput* out = SharedOutputRecord(c);
  if (!out || n >= 256) return;
  uint16_t& uses = out->resourceUses[n];
  // Saturates at 65535 instead of wrapping back to 0, which would make a heavily used resource
  // look unused.
  if (uses != 0xffff) ++uses;
}

void HwLimits::MarkResourceChannelUsed(uint32_t channel, uint32_t n, Compiler* c) {
  SCCompileOutput* out = SharedOutputRecord(c);
  if (out && channel < 4) SetBit(out->channelResources[channel], 256, n);
}

void HwLimits::MarkInstructionTypeUsed(uint32_t opcode, Compiler* c) {
  if (SCCompileOutput* out = OutputRecord(c)) SetBit(out->usedInstructionTypes, kInstructionTypeBits, opcode);
}

const StageRecord* HwLimits::CurrentStageRecord(const Compiler* c) {
  return c && c->request ? c->request->current : nullptr;
}

const StageDescriptor* HwLimits::CurrentDescriptor(const Compiler* c) {
  const StageRecord* stage = CurrentStageRecord(c);
  return stage ? stage->descriptor : nullptr;
}

const StageDescriptor* HwLimits::VertexSideDescriptor(const Compiler* c) {
  return c && c->request && c->request->vertexSide ? c->request->vertexSide->descriptor : nullptr;
}

const StageDescriptor* HwLimits::PixelSideDescriptor(const Compiler* c) {
  return c && c->request && c->request->pixelSide ? c->request->pixelSide->descriptor : nullptr;
}

bool HwLimits::IsStageResourceFlagged(uint32_t n, Compiler* c) {
  const StageRecord* stage = CurrentStageRecord(c);
  if (!stage || SkipsHighResource(n, c)) return false;
  return TestBit(stage->resourceFlags, 256, n);
}

// Answers 0 when the table pointer is null, so a loop bounded by this count never reads through a
// null GetKnownConstants.
uint32_t HwLimits::GetKnownConstantCount(Compiler* c) {
  const StageRecord* stage = CurrentStageRecord(c);
  return stage && stage->knownConstants ? stage->knownConstantCount : 0;
}

const KnownConstant* HwLimits::GetKnownConstants(Compiler* c) {
  const StageRecord* stage = CurrentStageRecord(c);
  return stage ? stage->knownConstants : nullptr;
}

int32_t HwLimits::GetIsaVariant(Compiler* c) {
  const StageDescriptor* d = CurrentDescriptor(c);
  return d ? d->isaVariant : 0;
}

int32_t HwLimits::GetExportGroupSize(Compiler* c) {
  const StageDescriptor* d = CurrentDescriptor(c);
  return d ? d->exportGroup : 0;
}

// The stage picks which of the request's code handles the callback receives. `main` matters only
// for stage 2, where it chooses between slots 2 and 4. A missing callback and a callback that
// returns null fail the same way.
void* HwLimits::AllocateCodeBuffer(std::size_t size, bool main, Compiler* c) {
  const CompileRequest* r = c->request;
  // Vertex-type stages, pixel, geometry (main shader, copy shader), compute.
  uint32_t slot = 0;
  switch (c->cfg ? c->cfg->stage : 0) {
    case 1: slot = 1; break;
    case 2: slot = main ? 2 : 4; break;
    case 3: slot = 3; break;
    default: slot = 0; break;
  }
  void* block = r && r->allocateCode ? r->allocateCode(r->codeUser, size, r->codeHandles[slot]) : nullptr;
  if (!block) c->Fail(kStatusOutOfMemory, 0xffffffffu);
  return block;
}

namespace {

// Answers the first kind with that name, so a name shared by several kinds resolves to the lowest
// number.
uint32_t KindNamed(const char* name) {
  for (uint32_t k = 0; k < kRegKindCount; ++k)
    if (std::strcmp(RegKindName(k), name) == 0) return k;
  return kRegKindUnset;
}

}  // namespace

// Builds one move per register in the block after the entry, declares each register in the entry
// block, then joins the moves with merges. Mode 3, for example, means 4 registers: 2 to 5 are
// loaded, the first merge joins 2, 3 and 4, and the second joins 5 with the first merge.
void HwLimits::PreloadFetchInputs(CFG* cfg, int32_t mode, Compiler* c) {
  // fetchSetupInst doubles as the done marker, so repeated calls add nothing.
  if (!cfg || cfg->fetchSetupInst || !cfg->entry) return;
  static constexpr int32_t kRegistersByMode[] = {1, 2, 3, 4, 6};
  // A mode outside 0..4 loads no registers, yet an empty merge is still appended and recorded
  // below.
  const int32_t n = mode >= 0 && mode <= 4 ? kRegistersByMode[mode] : 0;
  static const uint32_t kBlk = KindNamed("BLK");
  static const uint32_t kPhysical = KindNamed("P");  // the first `P`: physical registers
  constexpr uint32_t kFetchIndexKind = 34;
  // Write masks hold one byte per channel, 0 for written and 1 for not written, so this value
  // writes x only.
  constexpr uint32_t kWriteX = 0x01010100;
  Block* body = cfg->entry->Successor(0);
  if (!body) c->Fail(kStatusInternal, 0xffffffffu);

  IrBuilder build(c);
  // With no insert point the merge stays unlinked; it is appended at the end, once the moves it
  // reads are in the block.
  build.ClearInsertPoint();
  IRInst* first = build.Create(IrOp::IrMerge);
  build.SetResultLocation(first, 0, kBlk);
  IRInst* second = nullptr;
  IRInst* moves[6] = {};
  for (int32_t r = 2; r <= n + 1; ++r) {
    if (cfg->freeRegisters && !BitVectorTest(cfg->freeRegisters, static_cast<uint32_t>(r))) c->Fail(21, r);
    build.SetInsertPoint(body);
    IRInst* move = build.Create(IrOp::IrMovFloat);
    build.SetResultLocation(move, r, kPhysical);
    build.SetWriteMask(move, kWriteX);
    // Marking the register used and taking it out of the allocatable set keeps it from being given
    // to another value.
    cfg->MarkRegisterUsed(r);
    if (cfg->allocatableRegisters && static_cast<uint32_t>(r) < cfg->allocatableRegisters->bitCount)
      BitVectorClear(cfg->allocatableRegisters, static_cast<uint32_t>(r));
    uint32_t swizzle = 0;
    // The chip's virtual hooks map the component index, r - 2, to the swizzle and the source
    // number; the base versions answer 0 for both.
    GetSwizzleForIndex(&swizzle, r - 2, 0);
    move->SetOperandNumKindRaw(1, GetChannelDefault(r - 2, body), kFetchIndexKind);
    move->SetOperandSwizzle(1, swizzle);
    moves[r - 2] = move;

    build.SetInsertPoint(cfg->entry);
    IRInst* declaration = build.Create(IrOp::IrLoadTemp);
    build.SetResultLocation(declaration, r, kPhysical);
    // A mask of 0 declares all four channels as written, although the move fills only x.
    build.SetWriteMask(declaration, 0);
    if (cfg->regTable) {
      VRegInfo* reg = VregFindOrCreate(c, kPhysical, r, 0);
      if (reg) {
        // Ties the virtual register to the physical register of the same number.
        reg->flags |= kVRegFixedLocation;
        reg->location = r;
      }
    }
  }
  build.ClearInsertPoint();
  for (int32_t r = 2; r <= n + 1; ++r) {
    if (r <= 4) {
      build.AppendSource(first, moves[r - 2], kIdentitySwizzle);
      continue;
    }
    // Created only when a fourth register exists, so up to three registers need just the first
    // merge.
    if (!second) {
      second = build.Create(IrOp::IrMerge);
      build.SetResultLocation(second, 1, kBlk);
    }
    build.AppendSource(second, moves[r - 2], kIdentitySwizzle);
  }
  // Chains the first merge into the second, so the single instruction kept in fetchSetupInst
  // reaches all the moves. This is also why the first merge is appended ahead of the second.
  if (second) build.AppendSource(second, first, kIdentitySwizzle);
  body->Append(first);
  if (second) body->Append(second);
  cfg->fetchSetupInst = second ? second : first;
}

// Gaps count as used: {0, 1, 0, 1} answers 3, because byte 2 is the last one that is not 1.
int32_t CountUsedComponents(const uint8_t bytes[4]) {
  for (int32_t i = 3; i >= 0; --i)
    if (bytes[i] != 1) return i + 1;
  return 0;
}

void HwChip::ReleaseModels(Compiler* c) {
  // Both stages may share one model; the null entry then keeps it from being destroyed twice.
  // geometryModel and computeModel are cleared at the end but not released here.
  HwLimits* models[2] = {vertexModel, pixelModel != vertexModel ? pixelModel : nullptr};
  for (HwLimits* model : models) {
    if (!model) continue;
    // The parts go before the model: GetResourceModel is virtual and ReleaseCapTable needs the
    // stored compiler, so both need a live object. Memory comes from the client, hence the
    // explicit destructor calls followed by ClientRelease.
    if (ResourceModel* resources = model->GetResourceModel()) {
      resources->~ResourceModel();
      c->ClientRelease(resources);
    }
    model->resourceModel = nullptr;
    model->ReleaseCapTable();
    if (model->threadModel) {
      model->threadModel->~ThreadModel();
      c->ClientRelease(model->threadModel);
      model->threadModel = nullptr;
    }
    model->~HwLimits();
    c->ClientRelease(model);
  }
  vertexModel = pixelModel = geometryModel = computeModel = nullptr;
}

// An export writing only x and y has mask bytes {0, 0, 1, 1}, so unwritten is 0b1100. The added
// move writes z = 0 and w = 1.0, and the export's mask is then opened to all four channels.
bool HwLimits::EmitDefaultPosition(IRInst* output, CFG*, Compiler* c) {
  constexpr int32_t kStatusNoPosition = 17;
  if (!output) c->Fail(kStatusNoPosition, 0xffffffffu);
  uint32_t unwritten = 0;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (output->GetWriteMaskByte(ch) == 1) unwritten |= 1u << ch;
  // A complete export, or one not linked into a block, is left unchanged and still answers true.
  if (!unwritten || !output->block) return true;
  IrBuilder build(c);
  build.ClearInsertPoint();
  IRInst* move = build.Create(IrOp::IrMovFloat);
  // The move must target the same destination as the export, which is held either as a virtual
  // register or as a plain number and kind.
  if (output->ops[0].reg) build.SetResult(move, output->ops[0].reg, 0);
  else build.SetResultLocation(move, output->ops[0].number, output->ops[0].kind);
  // The exact complement of the export's mask, so the move cannot overwrite a channel the shader
  // writes itself.
  for (uint32_t ch = 0; ch < 4; ++ch) move->SetWriteMaskByte(ch, (unwritten >> ch) & 1u ? 0 : 1);
  uint32_t one;
  const float value = 1.0f;
  // The literal takes raw bits, so 1.0f is copied as its bit pattern rather than converted to the
  // integer 1.
  std::memcpy(&one, &value, sizeof one);
  const TypedValue position[4] = {{kValueFloat, 0}, {kValueFloat, 0}, {kValueFloat, 0}, {kValueFloat, one}};
  build.SetSourceLiteral(move, 1, position);
  output->block->Prepend(move);
  for (uint32_t ch = 0; ch < 4; ++ch) output->SetWriteMaskByte(ch, 0);
  return true;
}

}  // namespace orv::sc
