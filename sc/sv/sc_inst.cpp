/*
 * Builds and tears down instructions and edits their operands. Destination setters make or adopt
 * records and stamp the instruction as definer; source setters either share a definer's record or,
 * for private kinds, fill a record this instruction owns. Most source setters end in SetSrcRaw,
 * which stores the record and resets its part to the whole, so a narrower size or offset has to be
 * written afterwards. The destructor relies on the same ownership split to decide which records it
 * may delete.
 */
#include "sc/sv/sc_inst.h"

#include <cstring>

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst_classes.h"

namespace orv::sc {

namespace {

// Slots past the size are never read (growing clears them), so the inline
// slots need no clearing. Growing past them never gives the inline slots
// back to the arena: they are not an arena allocation of their own.
void InitOperandVector(ArenaVector* vector, Arena* arena, Slot* slots, uint32_t count) {
  vector->arena = arena;
  vector->size = 0;
  vector->capacity = count;
  vector->data = slots;
}

// The arena's own copy of a vector that outgrew its inline slots.
void FreeGrown(Arena* arena, const ArenaVector& vector, const Slot* inlineSlots) {
  if (vector.data != inlineSlots) ArenaFreeLast(arena, vector.data);
}

// Size goes in the low 16 bits and offset in the high 16: size 4 at offset 8 packs to 0x00080004.
Slot PackPart(uint16_t size, uint16_t offset) { return static_cast<Slot>(size) | (static_cast<Slot>(offset) << 16); }

bool IsOperandTable(const SCInst* inst) { return inst && inst->opcode == SCOpcode::sc_opnd_table; }

}  // namespace

// Each kind has its own counter, so a number is unique only together with its kind. The counter's
// value before the increment is returned.
int32_t NextVirtualRegister(Compiler* compiler, SCOperandKind kind) {
  switch (kind) {
    case SCOperandKind::VirtualVector:
      return compiler->scNextVectorReg++;
    case SCOperandKind::VirtualScalar:
      return compiler->scNextScalarReg++;
    case SCOperandKind::VirtualLaneMask:
      return compiler->scNextLaneMaskReg++;
    case SCOperandKind::VirtualM0:
      return compiler->scNextM0Reg++;
    default:
      return -1;
  }
}

// The three vectors point into this very object, so an instruction must not be moved or copied
// byte by byte: the copy's vectors would still use the old object's slots.
SCInst::SCInst(Compiler*, SCOpcode opcodeIn, int32_t idIn, SCClass clsIn) : id(idIn), opcode(opcodeIn), cls(clsIn) {
  Arena* arena = OwnArena();
  InitOperandVector(&dsts, arena, inlineDsts, kSCInlineDsts);
  InitOperandVector(&srcs, arena, inlineSrcs, kSCInlineSrcs);
  InitOperandVector(&srcParts, arena, inlineParts, kSCInlineSrcs);
}

// Records go first, because the loops read the vector storage that FreeGrown then gives back.
SCInst::~SCInst() {
  for (uint32_t i = 0; i < dsts.size; ++i) {
    auto* r = reinterpret_cast<SCOperand*>(dsts.data[i]);
    // The definer test spares operand table records and records that SetDstOperand has since
    // handed to another instruction.
    if (r && r->definer == this) ArenaDelete(r);
  }
  for (uint32_t i = 0; i < srcs.size; ++i) {
    auto* r = reinterpret_cast<SCOperand*>(srcs.data[i]);
    // Register sources belong to their definers and may have other readers, so only private kinds
    // are deleted here.
    if (r && SCKindIsPrivate(r->kind)) ArenaDelete(r);
  }
  Arena* arena = OwnArena();
  FreeGrown(arena, srcParts, inlineParts);
  FreeGrown(arena, dsts, inlineDsts);
  FreeGrown(arena, srcs, inlineSrcs);
}

Arena* SCInst::OwnArena() const { return ArenaOf(this); }

SCOperand* SCInst::NewRecord() { return ArenaMake<SCOperand>(OwnArena()); }

void SCInst::SetSrcSize(uint32_t i, uint16_t size) {
  Slot* slot = VectorSlotAt(&srcParts, i);
  *slot = PackPart(size, static_cast<uint16_t>(*slot >> 16));
}

void SCInst::SetSrcOffset(uint32_t i, uint16_t offset) {
  Slot* slot = VectorSlotAt(&srcParts, i);
  *slot = PackPart(static_cast<uint16_t>(*slot & 0xffff), offset);
}

// The class is fixed for life because it decided which C++ type was built. The range test comes
// first so that SCRow is not asked for an opcode outside the table.
bool SCInst::SetOpcode(SCOpcode newOpcode) {
  if (OpNum(newOpcode) >= kSCOpcodeCount || SCRow(newOpcode).cls != cls) return false;
  opcode = newOpcode;
  return true;
}

// Does nothing outside vector ALU or past the modifier bits. With negBits 0b001, switching on
// source 2 gives 0b101; switching off source 0 then gives 0b100.
void SCInst::SetSrcNeg(uint32_t i, bool on) {
  SCInstVectorAlu* v = AsVectorAlu();
  if (!v || i >= kSCModifierSources) return;
  v->negBits = static_cast<uint8_t>(on ? (v->negBits | (1u << i)) : (v->negBits & ~(1u << i)));
}

void SCInst::SetSrcAbs(uint32_t i, bool on) {
  SCInstVectorAlu* v = AsVectorAlu();
  if (!v || i >= kSCModifierSources) return;
  v->absBits = static_cast<uint8_t>(on ? (v->absBits | (1u << i)) : (v->absBits & ~(1u << i)));
}

void SCInst::SetDsOffset0(int32_t value) {
  if (IsDataShare()) static_cast<SCInstDataShare*>(this)->offset0 = value;
}

void SCInst::SetDsOffset1(int32_t value) {
  if (IsDataShare()) static_cast<SCInstDataShare*>(this)->offset1 = value;
}

// True when the kind's natural size is 8 bytes.
bool SCInst::SetDstRegAutoSize(Compiler* compiler, uint32_t i, SCOperandKind kind, int32_t number) {
  const uint16_t size = SCKindSize(kind);
  SetDstReg(compiler, i, kind, number, size);
  return size == 8;
}

SCOperandKind SCInst::SetDstReg(Compiler*, uint32_t i, SCOperandKind kind, int32_t number, uint16_t size) {
  Slot* slot = VectorSlotAt(&dsts, i);
  auto* r = reinterpret_cast<SCOperand*>(*slot);
  // An operand table's record stays the table's: this instruction gets its own.
  if (!r || IsOperandTable(r->definer)) {
    r = NewRecord();
    *VectorSlotAt(&dsts, i) = reinterpret_cast<Slot>(r);
  }
  r->kind = kind;
  r->number = number;
  r->size = size;
  r->definer = this;
  return kind;
}

// Moves a record here from its previous definer, so that it has one defining slot. A table record
// is only referenced and keeps the table as definer; null empties the slot.
void SCInst::SetDstOperand(uint32_t i, SCOperand* record) {
  SCInst* previous = record ? record->definer : nullptr;
  const bool tableRecord = IsOperandTable(previous);
  // Clearing must come before the store below: if the record already sits in slot i of this
  // instruction, the reverse order would wipe the slot just written. The old slot stays as null,
  // so the other destinations keep their indices.
  if (previous && !tableRecord) {
    for (uint32_t k = 0; k < previous->dsts.size; ++k) {
      if (previous->dsts.data[k] == reinterpret_cast<Slot>(record)) {
        previous->dsts.data[k] = 0;
        break;
      }
    }
  }
  *VectorSlotAt(&dsts, i) = reinterpret_cast<Slot>(record);
  if (record && !tableRecord) record->definer = this;
}

// Stores the pointer as it is, without the private copy SetSrcOperand makes, so a private record
// passed here must already belong to this instruction. The part becomes offset 0 and the record's
// full size.
void SCInst::SetSrcRaw(uint32_t i, SCOperand* record) {
  *VectorSlotAt(&srcs, i) = reinterpret_cast<Slot>(record);
  *VectorSlotAt(&srcParts, i) = PackPart(record ? record->size : 0, 0);
}

// A private record is copied by value into this instruction's own, reusing one already in slot i.
// Sharing the pointer would make both readers' destructors delete it.
void SCInst::SetSrcOperand(uint32_t i, SCOperand* record, Compiler*) {
  if (record && SCKindIsPrivate(record->kind)) {
    SCOperand* own = GetSrcOperand(i);
    if (!own || !SCKindIsPrivate(own->kind)) own = NewRecord();
    if (own != record) {
      own->kind = record->kind;
      own->number = record->number;
      own->size = record->size;
      own->definer = record->definer;
      own->block = record->block;
      own->valueLow = record->valueLow;
      own->valueHigh = record->valueHigh;
    }
    record = own;
  }
  SetSrcRaw(i, record);
}

void SCInst::SetSrcOperandPart(uint32_t i, SCOperand* record, uint16_t offset, uint16_t size, Compiler* compiler) {
  // For the 8-byte immediate 0x1122334455667788, offset 4 and size 4 shift right by 32 and store
  // 0x11223344. Offsets of 8 and up skip the shift, since shifting a 64-bit value by 64 or more is
  // undefined.
  if (record && record->kind == SCOperandKind::Immediate && size < record->size) {
    // Bytes past the 64-bit value read as zero.
    const uint64_t value = offset < 8 ? record->Value64() >> (8u * offset) : 0;
    SetSrcImmed(i, static_cast<uint32_t>(value), compiler);
    return;
  }
  SetSrcOperand(i, record, compiler);
  *VectorSlotAt(&srcParts, i) = PackPart(size, offset);
}

// The old offset and size are read as arguments before the call overwrites them, so the new record
// is read through the same part.
void SCInst::ReplaceSrcOperand(uint32_t i, SCOperand* record, Compiler* compiler) {
  SetSrcOperandPart(i, record, GetSrcOffset(i), GetSrcSize(i), compiler);
}

void SCInst::CopySrcFrom(uint32_t i, const SCInst* other, uint32_t j, Compiler* compiler) {
  SetSrcOperandPart(i, other->GetSrcOperand(j), other->GetSrcOffset(j), other->GetSrcSize(j), compiler);
}

// Keeps the part source i already had, where CopySrcFrom takes the other instruction's. A source
// past the count has size 0 and offset 0.
void SCInst::SetSrcFromDst(uint32_t i, const SCInst* other, uint32_t j, Compiler* compiler) {
  SetSrcOperandPart(i, other->GetDstOperand(j), GetSrcOffset(i), GetSrcSize(i), compiler);
}

void SCInst::SetImmediate(uint32_t i, uint32_t low, uint32_t high, uint16_t size) {
  SCOperand* r = GetSrcOperand(i);
  // Only an immediate is rewritten in place; a register record here is shared with its definer,
  // and changing it would change that definer's result.
  if (!r || r->kind != SCOperandKind::Immediate) r = NewRecord();
  r->kind = SCOperandKind::Immediate;
  r->number = 0;
  r->size = size;
  r->definer = nullptr;
  r->block = nullptr;
  r->valueLow = low;
  r->valueHigh = high;
  SetSrcRaw(i, r);
}

void SCInst::SetSrcImmed(uint32_t i, uint32_t value, Compiler*) { SetImmediate(i, value, 0, 4); }

void SCInst::SetSrcImmed64(uint32_t i, uint32_t low, uint32_t high, Compiler*) { SetImmediate(i, low, high, 8); }

void SCInst::SetSrcFloat(uint32_t i, float value, Compiler*) {
  uint32_t bits;
  // Copies the bit pattern, not the number: 1.0f is stored as 0x3f800000.
  std::memcpy(&bits, &value, sizeof bits);
  SetImmediate(i, bits, 0, 4);
}

void SCInst::SetSrcDouble(uint32_t i, double value, Compiler*) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // 1.0 has the bits 0x3ff0000000000000, so low is 0 and high is 0x3ff00000.
  SetImmediate(i, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), 8);
}

// A null target is allowed and gives number -1. An immediate turns into the label in place, as its
// record is private; otherwise a new record is made.
void SCInst::SetSrcLabel(uint32_t i, SCBlock* target, Compiler*) {
  SCOperand* r = GetSrcOperand(i);
  const bool inPlace = r && r->kind == SCOperandKind::Immediate;
  if (!inPlace) r = NewRecord();
  r->kind = SCOperandKind::Label;
  r->number = target ? target->id : -1;
  r->size = 4;
  r->block = target;
  r->valueLow = r->valueHigh = 0;
  if (!inPlace) SetSrcRaw(i, r);
}

void SCInst::RemoveSrc(uint32_t i, Compiler*) {
  // Taken before the removal, because shiftDown needs the old count.
  const uint32_t n = srcs.size;
  if (i >= n) return;
  ArenaVectorRemoveAt(&srcs, i);
  if (i < srcParts.size) ArenaVectorRemoveAt(&srcParts, i);
  SCInstVectorAlu* v = IsVectorAlu() ? AsVectorAlu() : nullptr;
  if (!v) return;
  // Closes the gap in a modifier byte. With four sources, i = 1 and bits 0b1010, bit 2 moves to 1
  // and bit 3 to 2, then the old top bit is cleared: 0b0100, so the modifier of old source 3 now
  // sits on source 2.
  auto shiftDown = [&](uint8_t bits) {
    uint32_t out = bits;
    for (uint32_t p = i; p + 1 < n; ++p) {
      const uint32_t next = p + 1 < kSCModifierSources ? (bits >> (p + 1)) & 1 : 0;
      if (p < kSCModifierSources) out = (out & ~(1u << p)) | (next << p);
    }
    if (n - 1 < kSCModifierSources) out &= ~(1u << (n - 1));
    return static_cast<uint8_t>(out);
  };
  v->negBits = shiftDown(v->negBits);
  v->absBits = shiftDown(v->absBits);
}

}  // namespace orv::sc
