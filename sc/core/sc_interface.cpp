/*
 * Puts a C calling surface over the compiler and keeps both the handle and the compiler in memory
 * from the client's callbacks. SCCreateCompilerWith builds a handle and Init fills it with the
 * compiler and its chip model; Compile then stores the client's records in the handle's slots and
 * runs the program, and the getters and literal writers work on such records. Compiler statuses
 * become client numbers in MapStatus, and exceptions stop at the entry points. Release ends the
 * compiler first, and only then may the handle's own block go back to the client.
 */
#include "sc/core/sc_interface.h"

#include <new>

#include "sc/core/ir_inst.h"
#include "sc/core/target/hw_chip.h"

namespace orv::sc {

namespace {

constexpr uint32_t kUnlimited = 0x3fffffff;

// Target code 1..13 -> chip-model index; 13 (none) for any other code.
uint32_t ChipModelIndexForTarget(uint32_t target) {
  const auto row = ChipModelForTarget(target);
  return row ? row->index : 13;
}

}  // namespace

void SCHandle::Init(const SCClientRecord& record, const CompilerParts& parts) {
  void* block = record.alloc(record.userData, sizeof(Compiler));
  release = record.release;
  userData = record.userData;
  family = record.family;
  revision = record.revision;
  allocWithHandle = record.allocWithHandle;
  if (!block) return;

  ClientCallbacks callbacks;
  callbacks.userData = record.userData;
  callbacks.alloc = record.alloc;
  callbacks.release = record.release;
  callbacks.query = record.query;
  callbacks.print = record.print;
  callbacks.fileOpen = record.fileOpen;
  callbacks.fileClose = record.fileClose;
  callbacks.fileWrite = record.fileWrite;
  callbacks.fileRead = record.fileRead;
  callbacks.allocZeroFills = true;
  compiler = new (block) Compiler(callbacks, 0, 0, parts);
  // The back pointer by which compiler code, such as ReadScalarClientWord, finds the client's
  // input record.
  compiler->handle = this;
  if (compiler->status != 0) return;

  const int32_t failed = compiler->RunArmed([&] {
    target = record.target;
    const uint32_t index = ChipModelIndexForTarget(record.target);
    if (index <= 12) {
      compiler->CreateChipModel(index);
      if (HwChip* chip = compiler->holder) {
        if (chip->pixelModel) chip->pixelModel->clientLimit = record.limitB ? record.limitB : kUnlimited;
        if (chip->vertexModel) chip->vertexModel->clientLimit = record.limitA ? record.limitA : kUnlimited;
      }
    } else {
      compiler->status = kStatusUnknownTarget;
      compiler->CreateChipModel(13);
      return;
    }
    if (compiler->status == 0) compiler->InitPeepholeTable();
  });
  if (failed) compiler->status = failed;
}

// Only a missing compiler or an out-of-memory status voids a handle; other creation failures leave
// one that the client can still call and must destroy.
bool SCHandle::IsValid() const { return compiler && compiler->status != kStatusOutOfMemory; }

// The compiler sits in client memory by placement new, so its destructor runs by hand between
// Cleanup, which needs the live object, and the release of the block. Clearing the pointer turns a
// second call into a no-op. The handle's own block stays with the caller.
void SCHandle::Release(bool all) {
  if (!compiler) return;
  compiler->Cleanup(all);
  compiler->~Compiler();
  release(userData, compiler);
  compiler = nullptr;
}

// Translates by table search: status 3 becomes 20 and 13 becomes 4, while a status without a row,
// such as 4 or 10, becomes 5.
int32_t SCHandle::MapStatus(int32_t status) {
  struct Row {
    int32_t from, to;
  };
  static constexpr Row kMap[] = {
      {0, 0},   {1, 1},   {2, 2},   {3, 20},  {5, 6},   {6, 7},   {7, 8},   {8, 9},   {9, 10},
      {11, 11}, {12, 12}, {13, 4},  {14, 13}, {15, 14}, {17, 15}, {18, 16}, {19, 17}, {20, 18},
      {21, 19}, {22, 21}, {25, 22}, {26, 23}, {27, 24}, {28, 25},
  };
  for (const Row& row : kMap)
    if (row.from == status) return row.to;
  return 5;
}

int32_t SCHandle::Compile(SCCompileInput* input, SCCompileOutput* output) {
  // One record serves all five slots, so a lookup for whichever stage finds this compile's record.
  for (SCCompileInput*& slot : inputSlots) slot = input;
  for (SCCompileOutput*& slot : outputSlots) slot = output;
  // The code fields are only ever this compile's: whatever the record held
  // before is the client's already.
  if (output) {
    output->code = output->copyShaderCode = nullptr;
    output->codeBytes = output->copyShaderCodeBytes = 0;
  }
  if (!compiler) return 2;
  // A compiler whose creation failed (an unknown target among others) has no
  // chip model: report what creation recorded. The status alone is no test,
  // since a failed compile leaves its own status behind for the next one.
  if (!compiler->chip) {
    return MapStatus(compiler->status != 0 ? compiler->status : kStatusUnknownTarget);
  }
  return MapStatus(compiler->CompileEntry(output, input ? input->program : nullptr, input ? input->programWord : 0,
                                          input ? input->optionWords : nullptr, this));
}

// Slots 0 and 1 are stored exchanged: slot 0 reads inputSlots[1]. A slot above 4 gives null.
SCCompileInput* SCHandle::GetInputRecord(uint32_t slot) const {
  return slot < 5 ? inputSlots[kStageSlotOrder[slot]] : nullptr;
}

SCCompileOutput* SCHandle::GetOutputRecord(uint32_t slot) const {
  return slot < 5 ? outputSlots[kStageSlotOrder[slot]] : nullptr;
}

// The -1 for a missing record or a slot above 3 is distinct from 0, which means the record lists
// no constants. Records have five slots but only four constant tables, hence the tighter bound.
int32_t SCHandle::GetConstFloatCount(uint32_t slot) const {
  const SCCompileInput* in = slot < 4 ? GetInputRecord(slot) : nullptr;
  return in ? static_cast<int32_t>(in->floatCounts[slot]) : -1;
}
int32_t SCHandle::GetConstIntCount(uint32_t slot) const {
  const SCCompileInput* in = slot < 4 ? GetInputRecord(slot) : nullptr;
  return in ? static_cast<int32_t>(in->int4Counts[slot]) : -1;
}
int32_t SCHandle::GetConstBoolCount(uint32_t slot) const {
  const SCCompileInput* in = slot < 4 ? GetInputRecord(slot) : nullptr;
  return in ? static_cast<int32_t>(in->boolCounts[slot]) : -1;
}

// Leaves the outputs untouched when the table or entry is absent, so the caller sets them
// beforehand or keeps i below GetConstFloatCount.
void SCHandle::GetConstFloat(uint32_t slot, uint32_t i, float values[4], uint32_t* reg, uint32_t* aux) const {
  const SCCompileInput* in = slot < 4 ? GetInputRecord(slot) : nullptr;
  if (!in || !in->floatTables[slot] || i >= in->floatCounts[slot]) return;
  const SCConstFloatEntry& e = in->floatTables[slot][i];
  for (int c = 0; c < 4; ++c) values[c] = e.values[c];
  *reg = e.reg;
  *aux = e.aux;
}

void SCHandle::GetConstInt(uint32_t slot, uint32_t i, int32_t entry[4]) const {
  const SCCompileInput* in = slot < 4 ? GetInputRecord(slot) : nullptr;
  if (!in || !in->int4Tables[slot] || i >= in->int4Counts[slot]) return;
  for (int c = 0; c < 4; ++c) entry[c] = in->int4Tables[slot][i][c];
}

void SCHandle::GetConstBool(uint32_t slot, uint32_t i, int32_t* value) const {
  const SCCompileInput* in = slot < 4 ? GetInputRecord(slot) : nullptr;
  if (!in || !in->boolArrays[slot] || i >= in->boolCounts[slot]) return;
  *value = in->boolArrays[slot][i];
}

namespace {

// The next entry of literal list `which`, cleared and naming the register,
// component and type; null when the list is full or absent.
SCLiteralEntry* NewListEntry(int which, uint32_t reg, uint32_t component, uint32_t type, SCCompileOutput* out) {
  if (!out || out->listCount[which] >= out->listCapacity[which] || !out->lists[which]) return nullptr;
  SCLiteralEntry& e = out->lists[which][out->listCount[which]++];
  e = SCLiteralEntry{};
  e.words[0] = reg;
  e.words[1] = component;
  e.words[2] = type;
  return &e;
}

// In list form each call appends its own entry; in table form the components of one register share
// a row. Register 5 with components 0 and 2 makes two list entries, or one row with xyzw[0] and
// xyzw[2] set.
bool AddLiteral(int which, uint32_t type, uint32_t reg, uint32_t value, uint32_t component, SCCompileOutput* out,
                bool toList) {
  if (!out) return false;
  if (toList) {
    SCLiteralEntry* e = NewListEntry(which, reg, component, type, out);
    if (e) e->words[6] = value;
    return e != nullptr;
  }
  SCLiteralRow* table = out->tables[which];
  if (!table || component > 3) return false;
  SCLiteralRow* row = nullptr;
  for (uint32_t k = 0; k < out->tableCount[which]; ++k) {
    if (table[k].reg == reg) {
      row = &table[k];
      break;
    }
  }
  if (!row) {
    if (out->tableCount[which] >= out->tableCapacity[which]) return false;
    row = &table[out->tableCount[which]++];
  }
  row->reg = reg;
  row->xyzw[component] = value;
  return true;
}

}  // namespace

// The type word is 1 for float, 0 for int and 2 for bool, which differs from the list index for
// the first two.
bool SCHandle::AddLiteralFloat(uint32_t reg, uint32_t value, uint32_t component, SCCompileOutput* out, bool toList) {
  return AddLiteral(kLiteralFloat, 1, reg, value, component, out, toList);
}
bool SCHandle::AddLiteralInt(uint32_t reg, uint32_t value, uint32_t component, SCCompileOutput* out, bool toList) {
  return AddLiteral(kLiteralInt, 0, reg, value, component, out, toList);
}
bool SCHandle::AddLiteralBool(uint32_t reg, uint8_t value, uint32_t component, SCCompileOutput* out, bool toList) {
  return AddLiteral(kLiteralBool, 2, reg, value, component, out, toList);
}

bool SCHandle::AddLiteralEntry(uint32_t reg, uint32_t kind, uint32_t extra, uint32_t component,
                               SCCompileOutput* out) {
  SCLiteralEntry* e = NewListEntry(kLiteralFloat, reg, component, kind, out);
  if (e) e->words[4] = extra;
  return e != nullptr;
}

bool SCHandle::AddLiteralFromInst(const IRInst* inst, const LiteralBinding& b, uint32_t value,
                                  SCCompileOutput* out) {
  if (!inst || !out || out->listCount[kLiteralInt] >= out->listCapacity[kLiteralInt] || !out->lists[kLiteralInt])
    return false;
  // Only the low byte counts, so -1 and 255 both mean that no byte is named.
  const bool namedByte = (b.byte & 0xff) != 0xff;
  uint32_t kind;
  if (b.slot == -1) {
    // With slot -1, bit 3 and no byte the kind is 26; with slot 2, index -1 and flag 0 it is 29.
    kind = b.bit == -1 ? (namedByte ? 25 : 24) : (namedByte ? 27 : 26);
  } else if (b.index == -1) {
    kind = b.flag ? 28 : 29;
  } else {
    kind = b.flag ? 31 : 32;
  }
  auto orZero = [](int32_t v) { return static_cast<uint32_t>(v == -1 ? 0 : v); };
  SCLiteralEntry& e = out->lists[kLiteralInt][out->listCount[kLiteralInt]++];
  e = SCLiteralEntry{};
  e.words[0] = static_cast<uint32_t>(inst->ops[0].number);
  e.words[1] = value;
  e.words[2] = kind;
  e.words[3] = static_cast<uint32_t>(b.word);
  e.words[4] = static_cast<uint32_t>(b.base);
  e.words[5] = static_cast<uint32_t>(b.slot);
  e.words[8] = orZero(b.item);
  e.words[9] = orZero(b.bit);
  e.words[10] = orZero(b.index);
  auto mark = [out](int32_t n) {
    // Register 70 sets bit 6 of word 2; numbers outside 0 to 255 have no bit.
    if (n >= 0 && n < 256) out->constRegisterBits[n / 32] |= 1u << (n % 32);
  };
  if (b.slot == -1) mark(b.base);
  if (b.bit != -1) mark(b.bit);
  return true;
}

// Packs id into bits 0 to 7, index into 8 to 21, kind into 22 and 23 and flag into 24 to 31: id 5,
// index 2, kind 1 and flag 0 give 0x400205.
void SCHandle::AddUsageEntry(uint32_t id, uint32_t index, uint32_t kind, uint32_t flag, SCCompileOutput* out) {
  if (!out || out->usageCount >= kUsageEntryCount) return;
  const uint32_t key = (id & 0xff) | ((index & 0x3fff) << 8) | ((kind & 0x3) << 22);
  for (uint32_t k = 0; k < out->usageCount; ++k) {
    uint32_t& entry = out->usage[k];
    if ((entry & 0xffffff) == key) {
      // For a known key a flag of 0 replaces a non-zero one, and a non-zero flag never replaces
      // what is stored.
      if ((entry >> 24) != (flag & 0xff) && (flag & 0xff) == 0) entry &= 0xffffff;
      return;
    }
  }
  out->usage[out->usageCount++] = key | ((flag & 0xff) << 24);
}

void SCHandle::MarkOutputBit(uint32_t slot, uint32_t n) {
  SCCompileOutput* out = GetOutputRecord(slot);
  if (!out) return;
  // Counts calls, including those for n of 256 or more, which set no bit.
  ++out->markedBitCounter;
  if (n < 256) out->constRegisterBits[n / 32] |= 1u << (n % 32);
}

SCHandle* SCCreateCompilerWith(const SCClientRecord* record, const void* pointer, uint32_t,
                               const CompilerParts& parts) {
  if (!record || !pointer || !record->alloc || !record->release || !record->query || !record->fileOpen ||
      !record->fileClose || !record->fileWrite || !record->fileRead) {
    return nullptr;
  }
  try {
    void* block = record->alloc(record->userData, sizeof(SCHandle));
    if (!block) return nullptr;
    auto* handle = new (block) SCHandle{};
    handle->Init(*record, parts);
    if (handle->IsValid()) return handle;
    handle->Release(true);
    record->release(record->userData, handle);
  } catch (...) {
    // Creation never lets a failure escape to the client.
  }
  return nullptr;
}

}  // namespace orv::sc

using orv::sc::SCHandle;

// SCCreateCompiler binds the product's parts; it is defined with that binding.

extern "C" int32_t SCCompileShader(SCHandle* handle, orv::sc::SCCompileInput* input,
                                   orv::sc::SCCompileOutput* output) {
  if (!handle) return 3;
  // An exception must not cross the C boundary, so it turns into the mapped internal status.
  try {
    return handle->Compile(input, output);
  } catch (...) {
    return SCHandle::MapStatus(orv::sc::kStatusInternal);
  }
}

extern "C" int32_t SCDestroyCompiler(SCHandle* handle) {
  if (!handle) return 3;
  auto release = handle->release;
  void* userData = handle->userData;
  try {
    handle->Release(true);
  } catch (...) {
  }
  // The handle's block is given back even when Release throws.
  release(userData, handle);
  return 0;
}
