/*
 * Turns an opcode number into behaviour for the generic compiler code. For emission, the opcode's
 * row gives an intermediate class, the class gives a category, a short list of special opcodes
 * overrides that, and the category picks a MachineAssembler member function. Simplifying, folding
 * and rewriting instead look up a per-opcode body or hook record on each call and return a fixed
 * answer when there is none. The category table is shared by all opcode objects, while the
 * property bits and the extra value are read from the object itself.
 */
#include "sc/core/opcodes/opcode_info.h"

#include <array>
#include <cstddef>
#include <iterator>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_names.h"
#include "sc/core/simplify/rewrite_hooks.h"
#include "sc/core/simplify/simplify_bodies.h"
#include "sc/core/target/machine_assembler.h"

namespace orv::sc {

namespace {

using Emit = int32_t (MachineAssembler::*)(IRInst*, int32_t, Compiler*);

// The values index kEmitOf, so an enumerator added or moved here needs the same change there.
// JumpTable has to stay last because the size check on that table counts up to it.
enum class Category : uint8_t {
  None,
  Alu,
  Texture,
  TextureOrAlu,  // derivatives: the ALU once the chip moved them there
  Fetch,
  GdsOp,
  Export,
  ExportRing,
  FenceOrTimer,
  Kill1,
  Kill2,
  Move,
  MoveBase,
  UavStore,
  UavStoreCombined,
  UavLoad,
  LdsLoad,
  LdsStore,
  CbLoad,
  ScratchLoad,   // by memoryKind
  ScratchStore,  // by storeKind
  LdVpmAcMask,
  Gws,
  CalleeDef,
  JumpTable,
};

// Emission category of each intermediate class, in OpBase order.
constexpr Category kCategoryOfBase[] = {
    Category::None,          // None
    Category::Alu,           // Alu
    Category::Alu,           // OneInput
    Category::Alu,           // TwoInput
    Category::Alu,           // ThreeInput
    Category::Alu,           // FourInput
    Category::Alu,           // EightInput
    Category::Alu,           // OneOrTwoInput
    Category::Alu,           // LdsRead
    Category::Alu,           // LdsWrite
    Category::Alu,           // LdsWriteRel
    Category::Alu,           // LdsAtomic2
    Category::Alu,           // LdsAtomic3
    Category::GdsOp,         // GdsRead
    Category::GdsOp,         // GdsWrite
    Category::GdsOp,         // GdsAtomic2
    Category::GdsOp,         // GdsOp
    Category::Gws,           // GwsSemaphore
    Category::Texture,       // TexFetch
    Category::Texture,       // TexGrad
    Category::TextureOrAlu,  // Texture
    Category::Fetch,         // VertexFetch
    Category::None,          // Alloc
    Category::Export,        // Export
    Category::FenceOrTimer,  // Fence
    Category::Kill1,         // Kill1
    Category::Kill2,         // Kill2
    Category::Move,          // Move
    Category::MoveBase,      // MoveBase
    Category::UavStore,      // UavStore
    Category::UavStoreCombined,  // UavStoreCombined
};
// Catches a missing or surplus entry when OpBase grows, but not two entries in the wrong order.
static_assert(std::size(kCategoryOfBase) == static_cast<std::size_t>(OpBase::UavStoreCombined) + 1);

// A base beyond the table yields None, which emits nothing, instead of reading past the end.
Category CategoryOfBase(OpBase base) {
  const auto i = static_cast<std::size_t>(base);
  return i < std::size(kCategoryOfBase) ? kCategoryOfBase[i] : Category::None;
}

// Works in two passes: every opcode first takes the category of its intermediate class, then the
// listed opcodes are overwritten. Numbers without a row keep the default OpBase::None and so end
// up as Category::None.
std::array<Category, kOpcodeTableSize> BuildCategories() {
  std::array<Category, kOpcodeTableSize> c{};
  const OpcodeRows& rows = BuiltOpcodeRows();
  for (uint32_t op = 0; op < kOpcodeTableSize; ++op) c[op] = CategoryOfBase(rows[op].base);
  struct Special {
    IrOp opcode;
    Category category;
  };
  // Opcodes whose emission does not follow from their intermediate class. IrRbufLoad, for
  // instance, ends as UavLoad whatever its row's base says.
  constexpr Special kSpecials[] = {
      {IrOp::IrExportRing, Category::ExportRing},
      {IrOp::IrUavLoad, Category::UavLoad},
      {IrOp::IrRbufLoad, Category::UavLoad},
      {IrOp::IrDSLoad, Category::LdsLoad},
      {IrOp::IrDSStore, Category::LdsStore},
      {IrOp::IrCbLoad, Category::CbLoad},
      {IrOp::IrScratchLoad, Category::ScratchLoad},
      {IrOp::IrScratchStore, Category::ScratchStore},
      {IrOp::IrLdVpmAcMask, Category::LdVpmAcMask},
      {IrOp::GwsBarrier, Category::Gws},
      {IrOp::GwsInit, Category::Gws},
      {IrOp::IrCalleeDef, Category::CalleeDef},
      {IrOp::IrJumpTable, Category::JumpTable},
  };
  // Has to run after the loop over the rows, which would otherwise overwrite these entries.
  for (const Special& s : kSpecials) c[s.opcode] = s.category;
  return c;
}

// Built on the first call and kept for the life of the process; the language makes initialization
// of a local static happen once even with several threads.
const std::array<Category, kOpcodeTableSize>& Categories() {
  static const std::array<Category, kOpcodeTableSize> kCategories = BuildCategories();
  return kCategories;
}

// The assembler operation of each fixed category.
constexpr Emit kEmitOf[] = {
    nullptr,                                // None
    &MachineAssembler::EmitAlu,             // Alu
    &MachineAssembler::EmitTexture,         // Texture
    nullptr,                                // TextureOrAlu
    &MachineAssembler::EmitFetch,           // Fetch
    &MachineAssembler::EmitGdsOp,           // GdsOp
    &MachineAssembler::EmitExport,          // Export
    &MachineAssembler::EmitExportRing,      // ExportRing
    &MachineAssembler::EmitFenceOrTimer,    // FenceOrTimer
    &MachineAssembler::EmitKill1,           // Kill1
    &MachineAssembler::EmitKill2,           // Kill2
    &MachineAssembler::EmitMove,            // Move
    &MachineAssembler::EmitMoveBase,        // MoveBase
    &MachineAssembler::EmitUavStore,        // UavStore
    &MachineAssembler::EmitUavStoreCombined,  // UavStoreCombined
    &MachineAssembler::EmitUavLoad,         // UavLoad
    &MachineAssembler::EmitLdsLoad,         // LdsLoad
    &MachineAssembler::EmitLdsStore,        // LdsStore
    &MachineAssembler::EmitCbLoad,          // CbLoad
    nullptr,                                // ScratchLoad
    nullptr,                                // ScratchStore
    &MachineAssembler::EmitLdVpmAcMask,     // LdVpmAcMask
    &MachineAssembler::EmitGws,             // Gws
    &MachineAssembler::EmitCalleeDef,       // CalleeDef
    &MachineAssembler::EmitJumpTable,       // JumpTable
};
// Checks the number of entries only; their order must be kept equal to Category by hand. The null
// entries are either resolved in Dispatch or mean that nothing is emitted.
static_assert(sizeof(kEmitOf) / sizeof(kEmitOf[0]) == static_cast<std::size_t>(Category::JumpTable) + 1);

// Folds negative and too large numbers onto entry 0, so -1 and 602 both read row 0, a number that
// has no class. Table reads through this index therefore stay in bounds.
uint32_t TableIndex(int32_t opcode) {
  return (opcode >= 0 && static_cast<uint32_t>(opcode) < kOpcodeTableSize) ? static_cast<uint32_t>(opcode) : 0;
}

}  // namespace

// A row does not hold its own number, so the caller passes it and must pair it with the right row.
// The property bits are copied, which lets one object's bits differ from the shared row. Without
// an extra field in the row, extra starts as 0.
OpcodeInfo::OpcodeInfo(uint32_t number, const OpcodeRow& row)
    : opcode(static_cast<int32_t>(number)), classCode(row.classCode), props(row.props), extra(row.extraInit) {}

// Takes the fixed operation of the category first and replaces it for the categories whose choice
// depends on this object's state. Returns 0 without emitting when no operation results or there is
// no assembler, otherwise whatever the assembler returns.
int32_t OpcodeInfo::Dispatch(IRInst* inst, MachineAssembler* assembler, int32_t pass, Compiler* compiler) {
  const Category category = Categories()[TableIndex(opcode)];
  Emit emit = kEmitOf[static_cast<std::size_t>(category)];
  switch (category) {
    case Category::TextureOrAlu:
      // Reads the bit on this object and not in the shared rows, so setting IsAlu on it moves the
      // opcode from the texture path to the ALU path.
      emit = Has(OpProp::IsAlu) ? &MachineAssembler::EmitAlu : &MachineAssembler::EmitTexture;
      break;
    case Category::ScratchLoad:
      // Only 38, 39 and 40 select an operation. Any other value leaves emit null, and the call
      // then returns 0.
      emit = extra == 38   ? &MachineAssembler::EmitCbLoad
             : extra == 39 ? &MachineAssembler::EmitScratchLoadAlt
             : extra == 40 ? &MachineAssembler::EmitScratchLoad
                           : nullptr;
      break;
    case Category::ScratchStore:
      // Unlike the load case this has no empty outcome: 0 takes the plain store and every other
      // value the alternative one.
      emit = extra != 0 ? &MachineAssembler::EmitScratchStoreAlt : &MachineAssembler::EmitScratchStore;
      break;
    default:
      break;
  }
  if (!emit || !assembler) return 0;
  return (assembler->*emit)(inst, pass, compiler);
}

// Callers get 3 both when the opcode has no body and when record or value is null, so a body can
// rely on those two pointers being set. The compiler pointer is passed on unchecked.
int32_t OpcodeInfo::Simplify(CurrentValue* record, KnownValue* value, Compiler* compiler) {
  const SimplifyBody body = FindSimplifyBody(static_cast<uint32_t>(opcode));
  return body && record && value ? body(record, value, compiler) : 3;
}
// False covers three cases: no hook record, a record without this hook, and a hook that declined.
// FoldAll and RewriteExtra follow the same pattern.
bool OpcodeInfo::FoldWithKnown(IRInst* inst, Compiler* compiler) {
  const RewriteHooks* hooks = FindRewriteHooks(static_cast<uint32_t>(opcode));
  return hooks && hooks->foldWithKnown && hooks->foldWithKnown(inst, compiler);
}
bool OpcodeInfo::FoldAll(IRInst* inst, Compiler* compiler) {
  const RewriteHooks* hooks = FindRewriteHooks(static_cast<uint32_t>(opcode));
  return hooks && hooks->foldAll && hooks->foldAll(inst, compiler);
}
// Answers 4 when the opcode has no rewrite hook; a hook's own result is passed through unchanged.
uint32_t OpcodeInfo::Rewrite(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler) {
  const RewriteHooks* hooks = FindRewriteHooks(static_cast<uint32_t>(opcode));
  return hooks && hooks->rewrite ? hooks->rewrite(user, operand, inst, compiler) : 4;
}
bool OpcodeInfo::RewriteExtra(IRInst* inst, Compiler* compiler) {
  const RewriteHooks* hooks = FindRewriteHooks(static_cast<uint32_t>(opcode));
  return hooks && hooks->extra && hooks->extra(inst, compiler);
}

// An alias object stores its target's number, so this and Base() describe the target.
const char* OpcodeInfo::ClassName() const { return OpcodeName(TableIndex(opcode)); }
OpBase OpcodeInfo::Base() const { return BuiltOpcodeRows()[TableIndex(opcode)].base; }

// This and the two queries below accept a null info and answer false, so the result of a table
// lookup can be passed straight in.
bool IsSampleCA(const OpcodeInfo* info) { return info && IsSampleCAOpcode(static_cast<uint32_t>(info->opcode)); }

bool IsSampleExt(const OpcodeInfo* info) { return info && IsSampleExtOpcode(static_cast<uint32_t>(info->opcode)); }

bool IsResourceLoadExt(const OpcodeInfo* info) {
  return info && IsResourceLoadExtOpcode(static_cast<uint32_t>(info->opcode));
}

}  // namespace orv::sc
