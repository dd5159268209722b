/*
 * Turns declaration instructions into facts the later translation reads: entries in the
 * declaration tables, fields of the CFG and the build state, and for some of them instructions,
 * often in the entry block. TranslateDeclaration finds the opcode's row, wraps the shared state in
 * a Decl and runs the row's handler; for any other opcode it returns false and changes nothing.
 * BeginDeclarations has to run first, because it sizes the resource and UAV tables that ids are
 * checked against. Group size and LDS size may come in either order, and whichever is second
 * completes the shared bookkeeping. A bad value fails the compile through a call that does not
 * return.
 */
#include "sc/ilreader/il_decl.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "analysis/il/il_opcode_lookup.h"
#include "sc/core/arena.h"
#include "sc/core/arena_hash.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_constant_registers.h"
#include "sc/ilreader/il_flow_blocks.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_opcode_rows.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_reader.h"

namespace orv::sc {
namespace {

using il::IlOpcodeByName;

constexpr int32_t kStatusConstantBuffer = 1;
constexpr uint32_t kKindIcb = 72;
constexpr uint32_t kRegTypeCb = 31;
constexpr uint32_t kLiteralBuckets = 1024;
constexpr uint32_t kBufferDimension = 7;
constexpr uint32_t kArenaUavLimit = 1022;
constexpr uint32_t kKindLdsRegister = 90;  // `LDS`
constexpr uint32_t kKindTemp = 0;
constexpr uint32_t kUsageStreamId = 23;
constexpr uint32_t kKindIn = 23;
constexpr uint32_t kKindIntex = 24;
constexpr uint32_t kKindV = 29;
constexpr uint32_t kKindPivo = 41;
constexpr uint32_t kKindSbi = 95;
constexpr uint32_t kKindThreadIdFlat = 84, kKindGroupIdFlat = 88;  // `I_TIDF`, `T_BIDF`
// The opcode that closes each round of the shared-register loop (the
// reader's stand-in for `init_shared_registers`, 210, which shares its name).
constexpr uint32_t kIlOpInitSharedRegistersRound = 211;
constexpr uint32_t kWriteXzw = PackChannels(kMaskWrite, kMaskKeep, kMaskWrite, kMaskWrite);
constexpr uint32_t kReplicateX = 0x00000000, kReplicateZ = 0x02020202;

// The view a handler works through. It holds only references and is built for one instruction in
// TranslateDeclaration, so nothing may keep it after the handler returns.
struct Decl {
  IlBuildState& state;
  ILReader& reader;
  IlBlockState& blocks;
  IlDeclTables& tables;

  Compiler* C() const { return state.cfg->compiler; }
  HwLimits* Chip() const { return C()->chip; }
  uint32_t Token() const { return reader.TokenAt(0)[0]; }
  // The upper half of the first word, so masks on it count from bit 16: Control() & 0x3FFF is bits
  // 16 to 29 of the token.
  uint32_t Control() const { return Token() >> 16; }
  [[noreturn]] void Fail(int32_t status) const { C()->Fail(status, reader.InstructionOffset()); }
  uint32_t Trailing(uint32_t i) const { return TrailingWord(reader, i); }
  // Fails on a missing operand, so handlers may use the result without a null test.
  const uint32_t* Source(uint32_t i) const {
    const uint32_t* s = reader.SourceGroup(i);
    if (!s) Fail(kStatusInternal);
    return s;
  }
  const uint32_t* Destination() const {
    const uint32_t* d = reader.DestinationGroup(0);
    if (!d) Fail(kStatusInternal);
    return d;
  }
  // A value that must fit a 32-bit field.
  int32_t Narrow(int64_t v) const {
    if (v < 0 || v > INT32_MAX) Fail(kStatusInternal);
    return static_cast<int32_t>(v);
  }
};

// ---- registers and literals ----

HashMap* LiteralMap(CFG* cfg, HashMap*& map) {
  // The parameter is a reference to the CFG's own pointer, so the first use creates the map there
  // and later uses share it. The keys are literal numbers stored in pointer-sized slots, which is
  // why pointer compare and hash fit.
  if (!map) {
    Compiler* c = cfg->compiler;
    c->EnsureArena(1);
    map = ArenaMake<HashMap>(c->arenas[1]);
    map->Init(c->arenas[1], ComparePointers, WangHashPointer, kLiteralBuckets);
  }
  return map;
}

void Def(Decl& d) {
  Compiler* c = d.C();
  const uint32_t* dst = d.Destination();
  const int32_t number = ILRegisterNumber(*dst, c);
  const uint32_t kind = RegKindForILToken(c, dst, 1);
  const bool boolean = d.reader.CurrentOpcode() == IlOpcodeByName("defb");
  const uint32_t count = boolean ? 1 : 4;
  uint32_t values[4] = {};
  for (uint32_t i = 0; i < count; ++i) values[i] = d.Trailing(i);
  const uint32_t type = boolean ? kValueInt : kValueFloat;
  VRegTable* table = d.state.cfg->regTable;
  if (!table) d.Fail(kStatusInternal);
  // A register may be defined again only with the same values. The check runs over the known
  // channels before any is written, and it compares bits, so 0.0 and -0.0 count as different.
  // Channels without a known value simply take the new one.
  if (table->Find(kind, number, 0)) {
    IRInst* def = FindOrCreateConstDef(table, kind, number);
    for (uint32_t ch = 0; ch < count; ++ch) {
      if ((def->knownBits >> ch & 1) && GetConstComponent(def, ch) != values[ch]) d.Fail(kStatusInternal);
    }
  }
  IRInst* def = FindOrCreateConstDef(table, kind, number);
  for (uint32_t ch = 0; ch < count; ++ch) SetConstComponent(def, ch, type, values[ch]);
}

void DclLiteral(Decl& d) {
  CFG* cfg = d.state.cfg;
  Compiler* c = d.C();
  int32_t number = ILRegisterNumber(*d.Source(0), c);
  // Literals numbered after the client's constants (the program before this
  // one), as the operand binding reads them.
  const bool shifted = cfg->LiteralNumbersShifted();
  // With a literalOffset of 5, literal 0 becomes 6 and literal 2 becomes 8, just past the numbers
  // already taken.
  if (shifted) number += cfg->literalOffset + 1;
  std::array<uint32_t, 4> values = {};
  // Words the declaration does not carry stay 0, and words past the fourth are ignored.
  const uint32_t count = d.reader.TrailingCount() < 4 ? d.reader.TrailingCount() : 4;
  for (uint32_t i = 0; i < count; ++i) values[i] = d.Trailing(i);
  // Repeating a literal with equal values is harmless and ends here; different values under one
  // number fail.
  auto [it, made] = d.tables.literals.try_emplace(number, values);
  if (!made) {
    if (it->second != values) d.Fail(kStatusInternal);
    return;
  }
  TypedValue typed[4];
  for (uint32_t i = 0; i < 4; ++i) typed[i] = TypedValue{kValueInt, values[i]};
  uint32_t swizzle = 0;
  VRegInfo* reg = FindOrCreateLiteralReg4(cfg->regTable, &swizzle, typed);
  // The register and the swizzle returned with it are both needed to read the literal back, so
  // both maps get an entry under the same number.
  LiteralMap(cfg, cfg->literalRegs)->Assign(static_cast<Slot>(number), reinterpret_cast<Slot>(reg));
  LiteralMap(cfg, cfg->literalSwizzles)->Assign(static_cast<Slot>(number), static_cast<Slot>(swizzle));
  if (number > d.tables.highestLiteral) d.tables.highestLiteral = number;
  // Unshifted, the highest literal is what a following program's literals count from.
  if (!shifted && number > cfg->literalOffset) cfg->literalOffset = number;
}

// The size of a declared array or buffer: the operand's immediate index.
uint32_t DeclaredSize(Decl& d, const uint32_t* operand) {
  IlOperandPart parts[2];
  DecodeILOperand(operand, parts);
  if (!parts[0].hasIndex) d.Fail(kStatusInternal);
  return static_cast<uint32_t>(parts[0].index);
}

void DclIndexedTempArray(Decl& d) {
  Compiler* c = d.C();
  const uint32_t* s0 = d.Source(0);
  // Bits 0 to 15 come from the operand token. The extension word adds bits 16 to 31 and sits one
  // word later when bit 22 is set. A high half of 1 and a low half of 2 make 65538, which is then
  // held against the limit.
  uint64_t number = *s0 & 0xFFFF;
  // With its extension word the number has a high half.
  if (*s0 & 0x80000000u) number |= static_cast<uint64_t>(s0[1 + ((*s0 >> 22) & 1)] & 0xFFFF) << 16;
  // The number indexes a growing table: bounded, so one declaration cannot ask for billions of entries.
  if (number >= kMaxIndexedTempArrays) d.Fail(kStatusInternal);
  const uint32_t size = DeclaredSize(d, s0);
  auto& declared = d.tables.indexedTempDeclared;
  if (number < declared.size() && declared[number]) return;  // a second declaration is ignored
  // Both tables grow together and gaps are filled with zeros: array 3 declared first leaves 0 to 2
  // marked undeclared.
  if (number >= declared.size()) {
    declared.resize(number + 1, 0);
    d.tables.indexedTempSizes.resize(number + 1, 0);
  }
  declared[number] = 1;
  d.tables.indexedTempSizes[number] = static_cast<int32_t>(size);
  if (d.Chip()->flagWord & 0x8) {
    CFG* cfg = d.state.cfg;
    IRInst* init = NewIRInst(IrOp::IrMemInit, c);
    init->SetOperandNumKind(0, static_cast<int32_t>(number), RegKindForILToken(c, s0, 1), c);
    cfg->entry->Append(init);
    // Bound like translated code, so SSA construction takes it as the
    // array's definition instead of making a sizeless one of its own.
    BindOperandRegisters(cfg, init);
    // The array's number is its buffer's: the layout and the register
    // reservation read its size from the CFG's buffer table.
    cfg->EnsureScratchBuffer(static_cast<int32_t>(number));
    // Stored before the size is set, because SetScratchBufferSize receives the instruction and not
    // the array's number.
    init->OpWord(kWordScratchNumber) = static_cast<uint32_t>(number);
    cfg->SetScratchBufferSize(init, size);
  }
}

void DclCb(Decl& d) {
  CFG* cfg = d.state.cfg;
  Compiler* c = d.C();
  if (d.Token() & 0x80000000u) {
    // Immediate constant buffer: its words stay in the program.
    const uint32_t count = d.reader.TrailingCount();
    const uint32_t* words = d.reader.TrailingDataPointer(0);
    // An empty buffer may come without a pointer; one with words may not.
    if (count && !words) d.Fail(kStatusInternal);
    IRInst* icb = NewIRInst(IrOp::IrImmedConstBuffer, c);
    icb->SetOperandNumKind(0, -1, kKindIcb, c);
    cfg->entry->Append(icb);
    // Only the pointer is kept, so the program's words must stay in place for as long as the CFG
    // reads them.
    cfg->icbWords = words;
    cfg->icbCount = count;
    return;
  }
  const uint32_t* s0 = d.Source(0);
  if (((*s0 >> 16) & 0x3F) != kRegTypeCb) d.Fail(kStatusInternal);
  const uint32_t slot = *s0 & 0xFFFF;
  // The slot is checked before it sizes the table, so a large number in the token cannot make the
  // table grow past the chip's limit.
  if (static_cast<int64_t>(slot) >= d.Chip()->GetConstBufferIdLimit()) d.Fail(kStatusConstantBuffer);
  auto& sizes = d.tables.constantBufferSizes;
  if (slot >= sizes.size()) sizes.resize(slot + 1, 0);
  // A second declaration of the same slot replaces the size, unlike indexed temporary arrays,
  // where the first one stands.
  sizes[slot] = static_cast<int32_t>(DeclaredSize(d, s0));
}

void DclPersistentArray(Decl& d) {
  Compiler* c = d.C();
  const uint32_t* s0 = d.Source(0);
  d.tables.persistentSize = static_cast<int32_t>(DeclaredSize(d, s0));
  IRInst* init = NewIRInst(IrOp::IrMemInit, c);
  init->SetOperandNumKind(0, 0, RegKindForILToken(c, s0, 1), c);
  init->OpWord(13) = static_cast<uint32_t>(d.tables.persistentSize);
  d.state.cfg->entry->Append(init);
}

void DclSharedTemp(Decl& d) {
  Compiler* c = d.C();
  const uint32_t* s0 = d.Source(0);
  const int32_t extra = d.Chip()->GetExtraRegs(c);
  if (extra == 0) d.Fail(kStatusInternal);
  const int32_t count = ILRegisterNumber(*s0, c);
  // One initialiser per register: the count is bounded by the registers the chip shares.
  if (count < 0 || count > extra) d.Fail(kStatusInternal);
  d.state.cfg->sharedTempCount = count;
  const uint32_t kind = RegKindForILToken(c, s0, 1);
  for (int32_t n = 0; n < count; ++n) {
    IRInst* init = NewIRInst(IrOp::IrMemInit, c);
    init->SetOperandNumKind(0, n, kind, c);
    d.state.cfg->entry->Append(init);
  }
}

// The body of the loop the reader puts in place of `init_shared_registers`:
// each round fills a pair of shared registers from temporary 0 (x counts
// the rounds, z is the value) and steps the count.
void InitSharedRegisters(Decl& d) {
  CFG* cfg = d.state.cfg;
  Compiler* c = d.C();
  // Each translated round takes two fresh numbers from the compiler's counter: from 4 it hands out
  // 5 for the projection and 6 for the moves.
  const int32_t a = ++c->sharedRegisterCounter;
  const int32_t b = ++c->sharedRegisterCounter;
  IRInst* projection = NewIRInst(IrOp::IrProjection, c);
  projection->SetOperandNumKind(0, a, kKindSbi, c);
  projection->SetOperandNumKind(1, 0, kKindTemp, c);
  projection->SetOperandSwizzle(1, kReplicateX);
  AppendInst(d.state, projection, d.blocks.current);
  auto sharedMove = [&](uint32_t mask) {
    IRInst* move = NewIRInst(IrOp::IrMovFloat, c);
    move->SetOperandNumKind(0, b, kKindSbi, c);
    move->ops[0].swizzle = mask;
    // Both moves also read register a, which ties them to this round's projection.
    move->AppendSourceReg(VregFindOrCreate(c, kKindSbi, a, 0), c);
    move->flags[0] |= kInstTracked;
    return move;
  };
  // The two moves fill register b between them: -1 in x, z and w here, and the value from
  // temporary 0's z in y below.
  IRInst* ones = sharedMove(kWriteXzw);
  SetSourceLiteralInt(ones, cfg, 1, -1, -1, -1, -1);
  IRInst* value = sharedMove(kWriteY);
  value->SetOperandNumKind(1, 0, kKindTemp, c);
  value->SetOperandSwizzle(1, kReplicateZ);
  for (IRInst* move : {ones, value}) {
    AppendInst(d.state, move, d.blocks.current);
    cfg->TrackInstruction(move);
  }
  // The count is stepped last, so the projection above has read this round's number and the next
  // round sees one more.
  IRInst* step = NewIRInst(IrOp::IrAddInt, c);
  step->SetOperandNumKind(0, 0, kKindTemp, c);
  step->ops[0].swizzle = kWriteX;
  step->SetOperandNumKind(1, 0, kKindTemp, c);
  step->SetOperandSwizzle(1, kReplicateX);
  SetSourceLiteralInt(step, cfg, 2, 1, 1, 1, 1);
  AppendInst(d.state, step, d.blocks.current);
  cfg->sharedTempCount = d.Chip()->GetSharedTempCount(c);
}

// Register ranges addressed by index: kinds `IN`, `V` (pixel: pixel range;
// elsewhere the other range), `INTEX`, `PIVO` (pixel range).
void DclArray(Decl& d) {
  CFG* cfg = d.state.cfg;
  Compiler* c = d.C();
  const uint32_t* s0 = d.Source(0);
  const uint32_t* s1 = d.Source(1);
  const uint32_t type = (*s0 >> 16) & 0x3F;
  if (type == 48 || type == 49 || type == 51) return;  // vicp, vpc, vocp
  const int32_t first = ILRegisterNumber(*s0, c);
  const int32_t last = ILRegisterNumber(*s1, c);
  if (last < first) return;
  const uint32_t kind = RegKindForILToken(c, s0, 1);
  const bool pixel = cfg->stage == 1;
  const bool inputKind = kind == kKindIn || kind == kKindV;
  const bool pixelKind = kind == kKindIntex || kind == kKindPivo;
  if (!inputKind && !pixelKind) return;
  if (pixelKind || pixel) {
    d.tables.pixelInputArrays.Widen(first, last);
    if (pixel && inputKind) d.tables.indexedPixelInputs = true;
  } else {
    d.tables.otherInputArrays.Widen(first, last);
  }
  d.tables.lastArrayKind = static_cast<int32_t>(kind);
  // Both ends are included: in stage 0 a range from 2 to 4 makes registers 2, 3 and 4 exist, even
  // where no instruction names one directly.
  if (cfg->stage == 0)
    for (int32_t n = first; n <= last; ++n) VregFindOrCreate(c, kind, n, 0);
}

// ---- resources ----

IlResourceRecord& Resource(Decl& d, uint32_t id) {
  // The table of declared flags has one entry fewer than the table of records, so a check against
  // it keeps both accesses in range.
  if (id >= d.tables.declaredResources.size()) d.Fail(kStatusResourceId);
  d.tables.declaredResources[id] = 1;
  return d.tables.resources[id];
}

// The CFG's own record keeps the dimension for the passes after the translation.
void MirrorDimension(Decl& d, uint32_t id, int32_t dimension) {
  if (CfgResourceRecord* r = d.state.cfg->ResourceRecord(static_cast<int32_t>(id))) r->type = dimension;
}

void DclResource(Decl& d) {
  const uint32_t id = d.Control() & 0xFF;
  IlResourceRecord& r = Resource(d, id);
  r.kind = (d.Token() & 0x80000000u) ? 2 : 1;
  r.samplerClass = 3;
  const uint32_t dimension = (d.Token() >> 24) & 0xF;
  // A dimension field of 0 keeps the one an earlier declaration set, and the mirror below is given
  // the record's value, not the field's.
  if (dimension) r.dimension = static_cast<int32_t>(dimension);
  MirrorDimension(d, id, r.dimension);
}

void Dclpt(Decl& d) {
  const uint32_t id = d.Control() & 0xFF;
  IlResourceRecord& r = Resource(d, id);
  r.kind = static_cast<int32_t>((d.Token() >> 27) & 3);
  r.mode = static_cast<int32_t>((d.Token() >> 29) & 1);
  r.samplerClass = 3;
  // Only three bits here, where dcl_resource has four, because bit 27 already belongs to the kind.
  const uint32_t dimension = (d.Token() >> 24) & 7;
  if (dimension) r.dimension = static_cast<int32_t>(dimension);
  MirrorDimension(d, id, r.dimension);
}

void DclBufferSrv(Decl& d) {
  const uint32_t id = d.Control() & 0x3FFF;
  IlResourceRecord& r = Resource(d, id);
  r.dimension = kBufferDimension;
  r.used = 1;
  r.kind = 1;
  const bool structured = d.reader.CurrentOpcode() == IlOpcodeByName("dcl_struct_srv");
  r.samplerClass = structured ? 2 : 1;
  // The stride arrives in bytes: 20 becomes 5 dwords.
  if (structured) r.strideDwords = static_cast<int32_t>(d.Trailing(0) / 4);
  MirrorDimension(d, id, r.dimension);
}

// The table has one record more than the chip has slots, and that last one cannot be declared:
// with 8 slots it holds 9 records, ids 0 to 7 pass and 8 fails.
IlUavRecord& Uav(Decl& d, uint32_t id) {
  // UAV ids index the table the chip model sizes: checked as resource ids are.
  if (id + 1 >= d.tables.uavs.size()) d.Fail(kStatusResourceId);
  return d.tables.uavs[id];
}

void DclUav(Decl& d) {
  IlUavRecord& u = Uav(d, d.Control() & 0xF);
  u.kind = 3;
  u.dimension = static_cast<int32_t>((d.Token() >> 24) & 0x3F);
  u.format = static_cast<int32_t>((d.Token() >> 20) & 0xF);
  const bool bufferOfFormat = u.dimension == kBufferDimension && u.format >= 3 && u.format <= 5;
  // Access goes back to 1 unless this is a buffer of format 3 to 5 whose record already has a
  // non-zero formatWord; then the access already there is kept.
  u.access = bufferOfFormat && u.formatWord != 0 ? u.access : 1;
}

void DclTypedUav(Decl& d) {
  IlUavRecord& u = Uav(d, d.Control() & 0x3FF);
  // The dimension and format sit in the second word here, and a missing word counts as 0. A word
  // of 0x75 gives dimension 7 and format 5.
  const uint32_t ext = d.reader.TokenAt(1) ? *d.reader.TokenAt(1) : 0;
  u.kind = 3;
  u.dimension = static_cast<int32_t>((ext >> 4) & 0x3F);
  u.format = static_cast<int32_t>(ext & 0xF);
}

// The record's kind tells the UAV forms apart: 1 for raw, 2 for structured and 3 for typed.
void DclRawUav(Decl& d) { Uav(d, d.Control() & 0x3FFF).kind = 1; }

void DclStructUav(Decl& d) {
  IlUavRecord& u = Uav(d, d.Control() & 0x3FFF);
  u.kind = 2;
  u.strideDwords = static_cast<int32_t>(d.Trailing(0) / 4);
  // Structured stores merge by the writers of their address registers.
  d.state.trackWriters = true;
}

void DclTypelessUav(Decl& d) {
  IlUavRecord& u = Uav(d, d.Control() & 0x3FF);
  const uint32_t* e1 = d.reader.TokenAt(1);
  const uint32_t* e2 = d.reader.TokenAt(2);
  const uint32_t ext = e1 ? *e1 : 0;
  u.untypedDeclaration = e2 ? *e2 : 0;
  u.untypedMode = (d.Token() >> 26) & 3;
  // The extension word doubles as the stride in bytes: up to 4 the UAV is treated as raw, and 16
  // makes it structured with a stride of 4 dwords.
  if (ext < 5) {
    u.kind = 1;
  } else {
    u.kind = 2;
    u.strideDwords = static_cast<int32_t>(ext / 4);
  }
}

void DclArenaUav(Decl& d) {
  const bool alias = d.C()->IsOption(Option::ArenaUavsAlias);
  // With the alias option, the id in the token is ignored and every arena UAV is number 8.
  const int32_t id = alias ? 8 : static_cast<int32_t>(d.Control() & 0x3FF);
  if (id > static_cast<int32_t>(kArenaUavLimit)) d.Fail(kStatusInternal);
  if (id > d.tables.highestArenaUav) d.tables.highestArenaUav = id;
  // The arena's own UAVs, each only while undeclared; past the table they fail as any UAV id does.
  for (uint32_t k = 8; k <= 10; ++k) {
    IlUavRecord& u = Uav(d, k);
    // A record that already has a kind keeps all its fields. The table needs at least 11 slots for
    // id 10 to pass the check in Uav.
    if (u.kind != 0) continue;
    u.kind = k == 8 ? 1 : 3;
    u.dimension = kBufferDimension;
    u.format = 5;
    u.access = 1;
  }
}

// ---- compute ----

// The declarations that size a group's memory make the thread-id value once
// the other of (threads per group, LDS per thread) is known.
void ThreadIdValueOnceSized(Decl& d, bool sized) {
  // Calling this again adds no code, since MakeThreadIdValue returns the value it already made.
  if (!d.Chip()->HasFeatureC() && sized) MakeThreadIdValue(d.state, d.tables);
}

// The CFG's LDS byte count grows with every allocation: later users of
// LDS (the derivative exchange area) go after the declared ones.
void AddLdsBytes(Decl& d, int64_t bytes) {
  CFG* cfg = d.state.cfg;
  cfg->ldsBytesUsed = d.Narrow(int64_t{cfg->ldsBytesUsed} + bytes);
}

void NumThreadPerGroup(Decl& d) {
  CFG* cfg = d.state.cfg;
  const uint32_t count = d.Control() & 0x3FFF;
  int64_t product = 1;
  for (uint32_t i = 0; i < 3; ++i) {
    // Sizes that are left out count as 1, so a declaration of 8, 8 gives a group of 8 x 8 x 1 =
    // 64.
    const uint32_t v = i < count ? d.Trailing(i) : 1;
    cfg->groupSize[i] = d.Narrow(v);
    product = d.Narrow(product * v);  // each factor fits 31 bits, so one step cannot overflow
  }
  cfg->groupSizeProduct = d.Narrow(product);
  ThreadIdValueOnceSized(d, cfg->ldsSizePerThread > 0);
  // Runs only when the size per thread came first and no total exists yet, which a negative
  // ldsTotal means. With 64 threads and 4 dwords each, the total is 64 * 4 * 4 = 1024 bytes.
  if (!d.Chip()->IsKivoGen3or5() && cfg->ldsSizePerThread > 0 && d.tables.ldsTotal < 0) {
    const int64_t total = product * cfg->ldsSizePerThread * 4;
    if (total > INT32_MAX) d.Fail(kStatusInternal);
    d.tables.ldsTotal = total;
    d.tables.ldsAllocations.push_back({0, static_cast<uint32_t>(cfg->ldsSizePerThread) * 4, total});
    AddLdsBytes(d, total);
  }
}

void TotalNumThreadGroup(Decl& d) {
  CFG* cfg = d.state.cfg;
  const uint32_t count = d.Control() & 0x3FFF;
  // This product is only range-checked and then dropped; the three sizes are what is stored.
  int64_t product = 1;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t v = i < count ? d.Trailing(i) : 1;
    cfg->gridSize[i] = d.Narrow(v);
    product = d.Narrow(product * v);
  }
  d.Narrow(product);
}

void MaxThreadPerGroup(Decl& d) {
  const int64_t wave = d.Chip()->GetWavefrontSize(d.C());
  int64_t value = d.Trailing(0);
  // Rounds up to whole wavefronts: 100 threads with a wavefront of 64 give 163 / 64 * 64 = 128. A
  // chip that reports no size leaves the value as it is, which also avoids a division by zero.
  if (wave > 0) value = (value + wave - 1) / wave * wave;
  d.state.cfg->groupSizeProduct = d.Narrow(value);
}

void LdsSizePerThread(Decl& d) {
  CFG* cfg = d.state.cfg;
  Compiler* c = d.C();
  const uint32_t size = d.Control() & 0x3FFF;
  cfg->ldsSizePerThread = static_cast<int32_t>(size);
  IRInst* init = NewIRInst(IrOp::IrMemInit, c);
  init->SetOperandNumKind(0, 0, kKindLdsRegister, c);
  cfg->entry->Append(init);
  ThreadIdValueOnceSized(d, cfg->groupSizeProduct > 0);
  // The other half of the bookkeeping in NumThreadPerGroup, for when the group size was declared
  // first. Here the bytes are added to any total already counted.
  if (!d.Chip()->IsKivoGen3or5() && cfg->groupSizeProduct > 0) {
    const int64_t total = static_cast<int64_t>(size) * 4 * cfg->groupSizeProduct;
    // The chip gives its limit in dwords, and this turns it into bytes; a chip that gives none
    // leaves only the 32-bit range as the limit.
    const int64_t limit = d.Chip()->GetMaxLdsDwords(c) > 0 ? int64_t{d.Chip()->GetMaxLdsDwords(c)} * 4 : INT32_MAX;
    if (total > limit) d.Fail(20);
    d.tables.ldsTotal = (d.tables.ldsTotal < 0 ? 0 : d.tables.ldsTotal) + total;
    if (d.tables.ldsTotal > limit) d.Fail(20);
    d.tables.ldsAllocations.push_back({0, size * 4, total});
    AddLdsBytes(d, total);
  }
}

// `dcl_lds`, `dcl_struct_lds`, `dcl_gds`, `dcl_struct_gds`: an allocation
// per id (a repeated id is ignored); the total may not pass four times the
// chip's scratch limit (20 for LDS, 29 for GDS). A structured allocation
// needs the thread-id value once the group size is known.
constexpr int32_t kStatusLdsLimit = 20, kStatusGdsLimit = 29;
// Opcodes the shared name lookup does not list.
constexpr uint32_t kIlDclLds = 262, kIlDclStructLds = 263, kIlDclStructGds = 355;

void MemoryAllocation(Decl& d, bool gds, bool structured) {
  CFG* cfg = d.state.cfg;
  const uint32_t id = d.Control() & 0x3FFF;
  std::vector<IlMemoryAllocation>& list = gds ? d.tables.gdsAllocations : d.tables.ldsAllocations;
  if (std::ranges::any_of(list, [&](const IlMemoryAllocation& a) { return a.id == id; })) return;
  const uint32_t stride = structured ? d.Trailing(0) : 1;
  // Wide, and capped far past any limit: the limit check then refuses it.
  const uint64_t wide = structured ? uint64_t{stride} * d.Trailing(1) : uint64_t{d.Trailing(0)};
  const auto size = static_cast<int64_t>(std::min<uint64_t>(wide, uint64_t{1} << 40));
  int64_t& total = gds ? d.tables.gdsTotal : d.tables.ldsTotal;
  // A negative total means nothing is allocated yet, so the first size is added to 0 and not to
  // the marker.
  total = (total < 0 ? 0 : total) + size;
  if (4 * static_cast<int64_t>(d.Chip()->GetScratchLimit()) < total) d.Fail(gds ? kStatusGdsLimit : kStatusLdsLimit);
  list.push_back({id, stride, size});
  if (!gds) AddLdsBytes(d, size);
  // Structured LDS also counts toward the size per thread, in dwords: a stride of 16 bytes adds 4.
  if (structured && !gds) cfg->ldsSizePerThread = d.Narrow(int64_t{cfg->ldsSizePerThread} + stride / 4);
  if (structured) ThreadIdValueOnceSized(d, cfg->groupSizeProduct > 0);
}

// ---- geometry and tessellation ----

void OutputTopology(Decl& d) {
  CFG* cfg = d.state.cfg;
  cfg->SetStreamValue(static_cast<int32_t>(d.Control() & 0x3FFF), d.tables.stream);
  // The facts take stream 0's topology, whichever stream this declaration was for.
  cfg->outputFacts.streamTopology = cfg->streamTopology[0];
}

void MaxOutputVertexCount(Decl& d) {
  d.tables.maxOutputVertices = static_cast<int32_t>(d.Control() & 0x3FFF);
  d.state.cfg->outputFacts.maxOutputVertices = d.tables.maxOutputVertices;
}

// The default of each channel of the destination's register type.
void DclDef(Decl& d) {
  const uint32_t* dst = d.reader.DestinationGroup(0);
  if (!dst) d.reader.FailDamaged();
  const uint32_t type = (*dst >> 16) & 0x3F;
  const uint32_t token = d.Token();
  // Two bits per channel, from bit 16 upwards: x in 16 and 17, y in 18 and 19, z in 20 and 21, w
  // in 22 and 23. They apply to the whole register type, not to one register.
  const uint32_t codes[4] = {d.Control() & 3, (token >> 18) & 3, (token >> 20) & 3, (token >> 22) & 3};
  for (uint32_t ch = 0; ch < 4; ++ch) d.state.cfg->SetDclDefMode(type, ch, codes[ch]);
}

// A pixel stream: its input definitions go to the then-block of an if on
// (`PIVO`.x == stream), closed at once.
void PixelStream(Decl& d, int32_t stream) {
  CFG* cfg = d.state.cfg;
  Compiler* c = d.C();
  VRegInfo* pivo = VregFindOrCreate(c, kKindPivo, 0, 0);
  // Done for the first stream only, while tables.stream is still negative, so this must stay above
  // the assignment that follows.
  if (d.tables.stream < 0 && pivo->IsInterpolator()) {
    if (IRInst* def = static_cast<Interpolator*>(pivo)->inputLoad) {
      def->OpWord(kWordInterpolationFlags) |= 0x2;
      for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo4(def, ch, 1, kUsageStreamId, 0);
    }
  }
  d.tables.stream = stream;
  const int32_t t = d.state.NewLongLivedTemp();
  IRInst* set = NewIRInst(IrOp::IrSetEInt, c);
  set->SetOperandNumKind(0, t, kKindTemp, c);
  set->SetOperandSwizzle(0, kWriteW);
  set->SetOperandNumKind(1, 0, kKindPivo, c);
  set->SetOperandSwizzle(1, 0);
  SetSourceLiteralInt(set, cfg, 2, stream, stream, stream, stream);
  AppendInst(d.state, set, d.blocks.current);
  IRInst* cmp = NewIRInst(IrOp::IrCmp1D, c);
  ConditionWord(cmp) = 7;
  cmp->SetOperandNumKind(1, t, kKindTemp, c);
  cmp->SetOperandSwizzle(1, 0x03030303);  // w
  IfHeader* header = OpenIfOnCondition(d.state, d.blocks, cmp);
  // The block is kept so that code for this stream can still be added to it after the if is closed
  // below.
  d.tables.streamBlocks[stream] = header->thenBlock;
  EndIfBlock(d.state, d.reader, d.blocks);
}

void Stream(Decl& d) {
  CFG* cfg = d.state.cfg;
  const auto stream = static_cast<int32_t>(d.Control() & 0x3FFF);
  // The stream indexes four per-stream entries.
  if (stream > 3) d.Fail(kStatusInternal);
  if (cfg->stage == 2) {
    // The first dcl_stream has to come before any output declaration. Once a stream is chosen,
    // tables.stream is no longer negative and switching to another is allowed.
    if (d.tables.outputDeclared && d.tables.stream < 0) d.Fail(kStatusLateStream);
    d.tables.stream = stream;
    cfg->SetFlag(28);
    return;
  }
  if (cfg->stage != 1 || !d.Chip()->SupportsScalarBackEnd()) d.Fail(kStatusInternal);
  PixelStream(d, stream);
}

void TsDomain(Decl& d) {
  const auto v = static_cast<int32_t>(d.Control() & 0x3FFF);
  if (v > 2) d.Fail(kStatusInternal);  // indexes three-entry domain tables later
  d.tables.domain = v;
  d.state.tess.domain = v;
}

void GlobalFlags(Decl& d) {
  // Bit 1 wins: with both bits set, only the stream id is set and flag 31 stays as it was.
  if (d.Control() & 2) d.Chip()->SetStreamId(1);
  else if (d.Control() & 1) d.state.cfg->SetFlag(31);
}

void Prefix(Decl& d) {
  if (!d.state.cfg->TestFlag(31)) return;
  const uint32_t x = (d.Token() >> 16) & 1;
  const uint32_t yzw = (d.Token() >> 17) & 1;
  // One bit covers x and one covers y, z and w together, so the mask can be 0, 1, 0xE or 0xF.
  // Without flag 31, which GlobalFlags can set, the prefix is ignored.
  d.tables.preciseMask = x | (yzw ? 0xEu : 0u);
}

// Not in the opcode name lookup: the assembler has no spelling for it.
constexpr uint32_t kIlOpMemImport = 67;

using DeclHandler = void (*)(Decl&);
struct DeclRow {
  uint32_t opcode;
  DeclHandler handler;
};

// IsDeclarationOpcode and TranslateDeclaration both search this one table, so a row added here
// reaches both. Handlers are plain function pointers, so a lambda in a row cannot capture
// anything.
constexpr DeclRow kDeclRows[] = {
    {IlOpcodeByName("def"), Def},
    {IlOpcodeByName("defb"), Def},
    {IlOpcodeByName("dcl_literal"), DclLiteral},
    {IlOpcodeByName("dcl_indexed_temp_array"), DclIndexedTempArray},
    {IlOpcodeByName("dcl_cb"), DclCb},
    {IlOpcodeByName("dcl_persistent_array"), DclPersistentArray},
    {IlOpcodeByName("dcl_shared_temp"), DclSharedTemp},
    {kIlOpInitSharedRegistersRound, InitSharedRegisters},
    {IlOpcodeByName("dclarray"), DclArray},
    {IlOpcodeByName("dcl_resource"), DclResource},
    {IlOpcodeByName("dclpt"), Dclpt},
    {IlOpcodeByName("dcl_raw_srv"), DclBufferSrv},
    {IlOpcodeByName("dcl_struct_srv"), DclBufferSrv},
    {IlOpcodeByName("dcl_uav"), DclUav},
    {IlOpcodeByName("dcl_typed_uav"), DclTypedUav},
    {IlOpcodeByName("dcl_raw_uav"), DclRawUav},
    {IlOpcodeByName("dcl_struct_uav"), DclStructUav},
    {IlOpcodeByName("dcl_typeless_uav"), DclTypelessUav},
    {IlOpcodeByName("dcl_arena_uav"), DclArenaUav},
    {IlOpcodeByName("dcl_num_thread_per_group"), NumThreadPerGroup},
    {IlOpcodeByName("dcl_total_num_thread_group"), TotalNumThreadGroup},
    {IlOpcodeByName("dcl_max_thread_per_group"), MaxThreadPerGroup},
    {IlOpcodeByName("dcl_lds_size_per_thread"), LdsSizePerThread},
    {kIlDclLds, [](Decl& d) { MemoryAllocation(d, false, false); }},
    {kIlDclStructLds, [](Decl& d) { MemoryAllocation(d, false, true); }},
    {IlOpcodeByName("dcl_gds"), [](Decl& d) { MemoryAllocation(d, true, false); }},
    {kIlDclStructGds, [](Decl& d) { MemoryAllocation(d, true, true); }},
    {IlOpcodeByName("dcl_lds_sharing_mode"), [](Decl& d) { d.state.cfg->ldsSharingMode = static_cast<int32_t>(d.Control() & 0x3FFF); }},
    {IlOpcodeByName("dcl_input_primitive"), [](Decl& d) {
       // The primitive is held in three places, and all of them must be updated together.
       d.tables.inputPrimitive = static_cast<int32_t>(d.Control() & 0x3FFF);
       d.state.inputPrimitive = d.tables.inputPrimitive;
       d.state.cfg->inputPrimitive = d.tables.inputPrimitive;
     }},
    {IlOpcodeByName("dcl_max_output_vertex_count"), MaxOutputVertexCount},
    {IlOpcodeByName("dcldef"), DclDef},
    {IlOpcodeByName("dcl_output_topology"), OutputTopology},
    {IlOpcodeByName("dcl_stream"), Stream},
    {IlOpcodeByName("dcl_num_instances"), [](Decl& d) { if (d.state.cfg->stage == 2) d.tables.instanceCount = static_cast<int32_t>(d.Control() & 0x3FFF); }},
    {IlOpcodeByName("dcl_num_icp"), [](Decl& d) {
       d.tables.inputControlPoints = static_cast<int32_t>(d.Trailing(0));
       d.state.tess.inputControlPoints = d.tables.inputControlPoints;
     }},
    {IlOpcodeByName("dcl_num_ocp"), [](Decl& d) {
       d.tables.outputControlPoints = static_cast<int32_t>(d.Trailing(0));
       d.state.tess.outputControlPoints = d.tables.outputControlPoints;
       d.state.tess.outputControlPointsDeclared = true;
     }},
    {IlOpcodeByName("hs_cp_phase"), [](Decl& d) {
       d.tables.phase = 1;
       d.state.tess.phase = 1;
     }},
    {IlOpcodeByName("dcl_ts_domain"), TsDomain},
    {IlOpcodeByName("dcl_ts_partition"), [](Decl& d) { d.tables.partition = static_cast<int32_t>(d.Control() & 0x3FFF); }},
    {IlOpcodeByName("dcl_ts_output_primitive"), [](Decl& d) { d.tables.outputPrimitive = static_cast<int32_t>(d.Control() & 0x3FFF); }},
    {IlOpcodeByName("dcl_max_tessfactor"), [](Decl& d) { d.tables.maxTessFactor = std::bit_cast<float>(d.Trailing(0)); }},
    {IlOpcodeByName("dcl_gws_thread_count"), [](Decl& d) { d.tables.gwsThreadCount = static_cast<int32_t>(d.Trailing(0)); }},
    {IlOpcodeByName("dcl_global_flags"), GlobalFlags},
    {IlOpcodeByName("prefix"), Prefix},
    {IlOpcodeByName("dcl_input"), [](Decl& d) { DeclareInputOp(d.state, d.reader, d.blocks, d.tables); }},
    {IlOpcodeByName("dclpi"), [](Decl& d) { DeclarePixelInputOp(d.state, d.reader, d.blocks, d.tables); }},
    {IlOpcodeByName("dcl_output"), [](Decl& d) { DeclareOutputOp(d.state, d.reader, d.blocks, d.tables); }},
    {IlOpcodeByName("dclv"), [](Decl& d) { DeclareVertexFetchOp(d.state, d.reader, d.blocks, d.tables); }},
    {kIlOpMemImport, [](Decl& d) { DeclareMemoryImportOp(d.state, d.reader, d.blocks, d.tables); }},
    {IlOpcodeByName("dclpin"), [](Decl& d) { DeclarePixelInputUsageOp(d.state, d.reader, d.blocks, d.tables); }},
    {IlOpcodeByName("dclvout"), [](Decl& d) { DeclareVertexOutputUsageOp(d.state, d.reader, d.blocks, d.tables); }},
};

// Dimension of the resource a fetch reads, from the CFG's record (0 when none).
int32_t ResourceDimension(const CFG* cfg, const IRInst* inst) {
  const CfgResourceRecord* r = cfg->ResourceRecord(GetResourceId(inst));
  return r ? r->type : 0;
}

// Needs static storage, because BeginDeclarations leaves a pointer to it in the CFG.
constexpr ResourceReadOps kResourceReads = {ResourceDimension, nullptr};

}  // namespace

uint32_t TrailingWord(ILReader& reader, uint32_t i) {
  const uint32_t* w = reader.TokenAt(reader.OperandEnd() + i);
  // Index 0 is the first word after the operands. Both tests come before the read, so a truncated
  // instruction fails instead of reading past its end.
  if (!w || i >= reader.TrailingCount()) reader.FailDamaged();
  return *w;
}

void SizeResourceTables(IlDeclTables& tables, const HwLimits& chip) {
  // A limit of zero or less gives an empty id range, so every declared id then fails its check.
  const int32_t resources = chip.resourceIndexLimit > 0 ? chip.resourceIndexLimit : 0;
  const int32_t uavs = chip.uavSlotCount > 0 ? chip.uavSlotCount : 0;
  tables.resources.assign(static_cast<size_t>(resources) + 1, IlResourceRecord{});
  tables.declaredResources.assign(static_cast<size_t>(resources), 0);
  tables.uavs.assign(static_cast<size_t>(uavs) + 1, IlUavRecord{});
}

void PublishUavTable(CFG* cfg, const IlDeclTables& tables) {
  const size_t n = tables.uavs.size();
  if (!cfg || !cfg->compiler || n == 0) return;
  // The records are copied to arena memory so the CFG does not depend on the tables' lifetime. It
  // is a snapshot: a UAV declared after this call does not reach it, and uavCount includes the
  // extra last record.
  auto* records = static_cast<CfgUavRecord*>(ArenaCalloc(cfg->compiler->arenas[1], n, sizeof(CfgUavRecord)));
  for (size_t i = 0; i < n; ++i) {
    const IlUavRecord& u = tables.uavs[i];
    records[i] = CfgUavRecord{u.kind, u.dimension, u.format, u.formatWord, u.access};
  }
  cfg->uavs = records;
  cfg->uavCount = static_cast<int32_t>(n);
}

void BeginDeclarations(IlBuildState& state, IlDeclTables& tables) {
  CFG* cfg = state.cfg;
  SizeResourceTables(tables, *cfg->compiler->chip);
  if (!cfg->resources) cfg->MakeResourceTables();
  cfg->resourceReads = &kResourceReads;
}

int32_t MakeThreadIdValue(IlBuildState& state, IlDeclTables& tables) {
  // Zero means the value has not been made, so the code is added to the entry block at most once.
  if (tables.threadIdValue != 0) return tables.threadIdValue;
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  const int32_t t = state.NewLongLivedTemp();
  tables.threadIdValue = t;
  IRInst* all = NewIRInst(IrOp::IrMovFloat, c);
  all->SetOperandNumKind(0, t, kKindTemp, c);
  SetSourceLiteralInt(all, cfg, 1, -1, -1, -1, -1);
  IRInst* group = NewIRInst(IrOp::IrAndInt, c);
  group->SetOperandNumKind(0, t, kKindTemp, c);
  group->ops[0].swizzle = kWriteY;
  group->SetOperandNumKind(1, 0, kKindGroupIdFlat, c);
  group->SetOperandSwizzle(1, kReplicateX);
  UseZeroLiteral(cfg, group, 2);
  IRInst* lane = NewIRInst(IrOp::IrAndInt, c);
  lane->SetOperandNumKind(0, t, kKindTemp, c);
  lane->ops[0].swizzle = kWriteZ;
  lane->SetOperandNumKind(1, 0, kKindThreadIdFlat, c);
  lane->SetOperandSwizzle(1, kReplicateX);
  // The mask works as a remainder only for a power-of-two wavefront.
  const int32_t laneMask = c->chip->GetWavefrontSize(c) - 1;
  SetSourceLiteralInt(lane, cfg, 2, laneMask, laneMask, laneMask, laneMask);
  // The order matters: the first move writes all four channels, and the other two then replace y
  // with 0 and z with the masked thread id. With a wavefront of 64, thread 70 gets z = 70 & 63 =
  // 6, and x and w stay -1.
  for (IRInst* inst : {all, group, lane}) AppendInst(state, inst, cfg->entry);
  return t;
}

bool FindMemoryAllocation(const IlDeclTables& tables, bool gds, uint32_t id, uint32_t* offset, uint32_t* stride) {
  // Allocations lie one after another in declaration order, so an offset is the sum of the sizes
  // before it: after 64 and 32 bytes the third starts at 96. An unknown id, or an offset past 32
  // bits, returns false and leaves both outputs untouched.
  int64_t before = 0;
  for (const IlMemoryAllocation& a : gds ? tables.gdsAllocations : tables.ldsAllocations) {
    if (a.id == id) {
      if (before > UINT32_MAX) return false;
      *offset = static_cast<uint32_t>(before);
      *stride = a.stride;
      return true;
    }
    before += a.size;
  }
  return false;
}

constexpr auto kDeclRowIndex = OpcodeRowIndex(kDeclRows);

bool IsDeclarationOpcode(uint32_t opcode) { return kDeclRowIndex.Find(kDeclRows, opcode) != nullptr; }

bool TranslateDeclaration(IlBuildState& state, ILReader& reader, IlBlockState& blocks, IlDeclTables& tables) {
  const DeclRow* row = kDeclRowIndex.Find(kDeclRows, reader.CurrentOpcode());
  if (!row) return false;
  Decl d{state, reader, blocks, tables};
  row->handler(d);
  return true;
}

}  // namespace orv::sc
