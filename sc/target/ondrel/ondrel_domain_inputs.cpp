// Ondrel's domain shaders: with the primitive-id workarounds the primitive
// id is read from the patch constants in LDS, and a domain shader that
// passes it on (or exports it) gets an output of its own for it.
#include <cstdint>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindPrim = 17;
constexpr uint32_t kKindThreadPosition = 34;
constexpr uint32_t kKindPivo = 41;
constexpr uint32_t kKindCb = 65;
constexpr uint32_t kKindLds = 90;
constexpr uint32_t kComponentPrimitiveId = 16;
constexpr uint32_t kReplicateX = 0x00000000;
constexpr uint32_t kReplicateY = 0x01010101;
constexpr uint32_t kReplicateZ = 0x02020202;

}  // namespace

void Ondrel::SetUpDomainInputs(Compiler* c) {
  CFG* cfg = c->cfg;
  IrBuilder build(c);
  VRegInfo* v = nullptr;
  if (c->IsOption(Option::DualVgtPrimIdWorkaround) || c->IsOption(Option::SingleVgtPrimIdWorkaround)) {
    v = FreshTemporary(c);
    if (VRegInfo* prim = cfg->regTable ? cfg->regTable->Find(kKindPrim, 0, 0) : nullptr) {
      const uint32_t x = kReplicateX;
      ReplaceRegisterUses(cfg, prim, v, &x);
    }
    // The patch constants come from the driver's buffer: without one the
    // client gave no place to read them from.
    const int32_t buffer = GetDriverCbId(c);
    if (buffer < 0) c->Fail(kStatusInternal, kKindCb);
    const int32_t dword = GetDriverConst33(c);
    VRegInfo* base = FreshTemporary(c);
    build.SetInsertPoint(cfg->entry);
    IRInst* load = build.Create(IrOp::IrCbLoad, base, kWriteAll, {{VregFindOrCreate(c, kKindCb, buffer, 0), kIdentitySwizzle}});
    SetSourceLiteralInt(load, cfg, 2, dword, dword, dword, dword);
    base->AddDef(load, c);
    patchConstBase = base;
    VRegInfo* thread = VregFindOrCreate(c, kKindThreadPosition, 0, 0);
    VRegInfo* a = FreshTemporary(c);
    build.Create(IrOp::IrMulAddUint24, a, kWriteX, {{base, kReplicateZ}, {thread, kReplicateZ}, {base, kReplicateY}});
    IRInst* read = build.Create(IrOp::IrLDSRead, v, kWriteX, {{a, kReplicateX}});
    read->AppendSourceReg(VregFindOrCreate(c, kKindLds, 0, 0), c);
    v->AddDef(read, c);
  }
  const bool exporting = IsDsExportShader(c);
  if ((c->IsOption(Option::GsPrimIdWorkaround) && exporting) || DsPassesPrimitiveId(c)) {
    if (!v) v = VregFindOrCreate(c, kKindPrim, 0, 0);
    const int32_t n = ++cfg->inputCounter;
    VRegInfo* reg = VregFindOrCreate(c, kKindPivo, n, 0);
    IRInst* out = reg->IsInterpolator() ? static_cast<Interpolator*>(reg)->linkedInst : nullptr;
    // No output instruction for the id: nothing carries it to the next stage.
    if (!out) c->Fail(kStatusInternal, kKindPivo);
    if (VRegInfo* old = out->ops[1].reg) old->RemoveUse(out);
    build.SetWriteMask(out, exporting ? kWriteAll : kWriteX);
    build.SetSourceReg(out, 1, {v, kReplicateX});
    v->AddUse(1, out, c);
    SetComponentInfo(out, 0, kComponentPrimitiveId, static_cast<uint32_t>(n));
    if (exporting) primitiveIdOutput = n;
  }
}

}  // namespace orv::sc
