#include "sc/core/target/hw_limits.h"

#include <cmath>
#include <cstring>

#include "sc/core/arena.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/target/hw_chip.h"

namespace orv::sc {

HwLimits::HwLimits(Compiler* owner) : compiler(owner) {}

HwLimits::~HwLimits() = default;

IRInst* HwLimits::EmitFloatCondition(int32_t, const uint32_t*, Block*, Compiler* c) {
  if (c && c->cfg) c->Fail(14, 0xffffffffu);
  return nullptr;
}

IRInst* HwLimits::EmitIntCondition(int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, Block*, Compiler* c) {
  if (c && c->cfg) c->Fail(14, 0xffffffffu);
  return nullptr;
}

bool HwLimits::TakeNextDeferredBit() {
  const bool bit = deferredBits & 1u;
  deferredBits >>= 1;
  return !bit;
}

void HwLimits::DeclareInput(CFG*, const uint32_t*, Compiler* c) {
  if (c) c->Fail(13, 0xffffffffu);
}

bool HwLimits::IsKnownOpcodeKind(uint32_t opcode, Compiler* c) { return OpcodeCapWord3(c, opcode) != -1; }

bool HwLimits::CanApplyOutputShift(int32_t shift, uint32_t, Compiler*) {
  return minOutputShift <= shift && shift <= maxOutputShift;
}

double HwLimits::SanitizeFoldedDouble(double x, Compiler* c) {
  if (c && c->IsOption(Option::KeepFoldedDenormals)) return x;
  if (std::signbit(x) && (x == 0.0 || std::fpclassify(x) == FP_SUBNORMAL)) return 0.0;
  return x;
}

int32_t HwLimits::AllocateInternalConst(int32_t kind, int32_t, int32_t fallback, bool noFail, Compiler* c) {
  uint32_t* mask;
  int32_t* position;
  switch (kind) {
    case 13: mask = floatConstMask; position = &floatSearch; break;
    case 14: mask = intConstMask; position = &intSearch; break;
    case 15: mask = boolConstMask; position = &boolSearch; break;
    default: return fallback;
  }
  const int32_t found = FindAvailableEntry(mask, *position, 1);
  *position = found < 0 ? -1 : found + 1;
  if (found < 0 && !noFail) {
    if (c) c->Fail(10, 0xffffffffu);
  }
  return found;
}

void* HwLimits::ArenaAllocate(std::size_t size, int32_t, Compiler* c) {
  c->EnsureArena(1);
  return ArenaAlloc(c->arenas[1], size);
}

uint32_t HwLimits::GetMovaOpcode() {
  return ((flagWord & 0x01000000u) && !(flagWord & 0x02000000u)) ? IrOp::IrMovaFloorInt : IrOp::IrMovaFloorGprInt;
}

void HwLimits::InstallOpcodeCapTable(Compiler* c) {
  uint32_t size = 0;
  const OpcodeCapRow* table = GetStaticOpcodeCapTable(&size);
  ReleaseCapTable();
  auto* copy = static_cast<OpcodeCapRow*>(c->ClientAlloc(size));
  if (size && table) std::memcpy(copy, table, size);
  capTable = copy;
}

void HwLimits::ReleaseCapTable() {
  if (capTable && compiler) compiler->ClientRelease(capTable);
  capTable = nullptr;
}

bool HwLimits::HwCapTest(uint32_t option) const {
  return option < kOptionCount && ((capBits[option / 8] >> (option % 8)) & 1u);
}

void HwLimits::HwCapSet(uint32_t option) {
  if (option < kOptionCount) capBits[option / 8] = static_cast<uint8_t>(capBits[option / 8] | (1u << (option % 8)));
}

void HwLimits::HwCapClear(uint32_t option) {
  if (option < kOptionCount) capBits[option / 8] = static_cast<uint8_t>(capBits[option / 8] & ~(1u << (option % 8)));
}

void HwLimits::ResetCapabilities() {
  for (uint32_t n = 0; n < kOptionCount; ++n) {
    if (n < 80) HwCapSet(n);
    else HwCapClear(n);
  }
}

int32_t HwLimits::FindAvailableEntry(const uint32_t* mask256, int32_t start, int32_t step) {
  for (int32_t i = start; i >= 0 && i < 256; i += step) {
    if ((mask256[i / 32] >> (i % 32)) & 1u) return i;
    if (step == 0) break;
  }
  return -1;
}

void HwLimits::MarkConstantUsed(uint32_t kind, uint32_t index, Compiler* c) {
  if (index > 255) return;
  uint32_t* mask = nullptr;
  if (kind == 2) mask = floatConstMask;
  else if (kind == 3) mask = boolConstMask;
  else if (kind == 4 && !(c && c->IsOption(Option::RemapIntConsts)))
    mask = intConstMask;
  if (mask) mask[index / 32] &= ~(1u << (index % 32));
}

namespace {

// Reports are dropped when the literal bounds differ; only resources below
// 256 have a place in the record.
bool ReportsResource(uint32_t resource, const Compiler* c) {
  if (resource >= 256) return false;
  return !(c && c->cfg && c->cfg->literalBounds[0] != c->cfg->literalBounds[1]);
}

}  // namespace

void HwLimits::ReportSamplerUse(uint32_t sampler, uint32_t resource, Compiler* c) {
  if (sampler >= kResourceUseSamplers || !ReportsResource(resource, c)) return;
  resourceUse.samplerResources[sampler][resource / 32] |= 1u << (resource % 32);
}

void HwLimits::ReportResourceUse(uint32_t resource, Compiler* c) {
  if (!ReportsResource(resource, c)) return;
  uint16_t& n = resourceUse.resourceUses[resource];
  if (n != 0xffff) ++n;
}

void HwLimits::ReportChannelUse(uint32_t channel, uint32_t resource, Compiler* c) {
  if (channel >= 4 || !ReportsResource(resource, c)) return;
  resourceUse.channelResources[channel][resource / 32] |= 1u << (resource % 32);
}

void HwLimits::MarkOpcodeUsed(uint32_t opcode, Compiler*) {
  if (opcode < kIrOpcodeCount) resourceUse.usedOpcodes[opcode / 32] |= 1u << (opcode % 32);
}

bool HwLimits::IsOpcodeUsed(uint32_t opcode) const {
  return opcode < kIrOpcodeCount && ((resourceUse.usedOpcodes[opcode / 32] >> (opcode % 32)) & 1u);
}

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
    d.componentMap[i] = kind == 4 ? 0 : (((componentMask >> i) & 1u) ? static_cast<uint8_t>(i) : 8);
  }
}

int32_t CountUsedComponents(const uint8_t bytes[4]) {
  for (int32_t i = 3; i >= 0; --i)
    if (bytes[i] != 1) return i + 1;
  return 0;
}

void HwChip::ReleaseModels(Compiler* c) {
  HwLimits* models[2] = {vertexModel, pixelModel != vertexModel ? pixelModel : nullptr};
  for (HwLimits* model : models) {
    if (!model) continue;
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

}  // namespace orv::sc
