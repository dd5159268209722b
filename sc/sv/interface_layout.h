// The shader interface: which resource, sampler, UAV and constant-buffer
// descriptors, table addresses and driver values a shader reads, and where
// each arrives (a user-data scalar register, or a dword of the extended
// table in memory).
//
// Contract:
// - Items form a three-level tree: one kind descriptor per interface kind
//   0-13, an id descriptor per used identifier of a kind, an offset
//   descriptor per used dword offset of an id (single constants). Ids and
//   offsets stay sorted by key; looking up an absent key creates it at its
//   sorted position. The Find forms create nothing.
// - Layout runs once, after every use was recorded: every present item gets
//   a mode (its value) and a place within the client's limits (a budget
//   never past the 104 scalar registers; a first user register past the
//   budget fails with 30). Registers
//   never overlap and never reach the budget, each item starts at a
//   register aligned to 4, 2 or 1 by its used size, and memory places stay
//   inside the extended table. An item that finds no room, or more entries
//   than the client allows, fails the compile with 30.
// - Emit appends one `init_opnd` per register-resident item to the entry
//   block and writes one 16-byte entry (type, identifier, place, size) per
//   memory-resident item into the client's list; an entry past the list's
//   capacity fails with 30.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"

namespace orv::sc {

class Compiler;
class SCBlock;
class SCCFG;
class SCInst;

// Interface kinds.
enum SCInterfaceKindIndex : int32_t {
  kIfResource = 0,
  kIfSampler = 1,
  kIfUav = 2,
  kIfResourceHigh = 3,  // the second resource range, rings and stream users
  kIfConstantBuffer = 4,
  kIfGdsCounter = 5,
  kIfGdsBase = 6,
  kIfVertexInput = 7,
  kIfVertexBufferTable = 8,
  kIfStreamOutTable = 9,
  kIfDriverValue = 10,
  kIfExtendedTable = 11,
  kIfTypedLiteral = 12,
  kIfInternalTable = 13,
  kIfKindCount = 14,
};

// Mode codes beside the kinds' own inline and table codes.
inline constexpr int32_t kIfModeSingleConstant = 6;
inline constexpr int32_t kIfModeExtendedTable = 28;

struct SCInterfaceKindInfo {
  int32_t dwords;         // per item
  int32_t inlineCode;     // 0: never inline
  int32_t tableCode;      // 0: no table form
  int32_t tableRegisters;  // registers of a table address
  int32_t pointerToTableCode;  // 0: none
  uint32_t pointerToTableFlag;  // client flag bit that asks for it
};
const SCInterfaceKindInfo& InterfaceKindInfo(int32_t kind);

// Client-visible entry type of a mode; -1 for modes without one.
int32_t UserDataEntryType(int32_t mode);
constexpr bool IsInlineMode(int32_t mode) { return mode >= 1 && mode <= 10; }
constexpr bool IsPointerMode(int32_t mode) { return mode >= 11 && mode <= 31; }

class SCInterfaceBase {
 public:
  virtual ~SCInterfaceBase() = default;
  // An id or offset without a value of its own reads its parent's.
  virtual bool HasValue() const;
  virtual int32_t GetValue() const;
  void SetSize(int32_t dwords);
  void SetValue(int32_t mode) {
    value = mode;
    hasValue = 1;
  }

  SCInst* init = nullptr;
  int32_t value = 0;
  int32_t usedSize = 0;
  int32_t size = 0;
  int32_t place = 0;
  uint8_t inMemory = 0;
  uint8_t placed = 0;
  uint8_t hasValue = 0;
  uint8_t selected = 0;
  int32_t key = 0;
  SCInterfaceBase* parent = nullptr;
};

class SCInterfaceOffsetDescriptor final : public SCInterfaceBase {
 public:
  SCInterfaceOffsetDescriptor() { size = usedSize = 4; }
};

class SCInterfaceIdDescriptor final : public SCInterfaceBase {
 public:
  explicit SCInterfaceIdDescriptor(Compiler* compiler);
  SCInterfaceOffsetDescriptor* FindOrAddOffset(int32_t offset);
  SCInterfaceOffsetDescriptor* FindOffset(int32_t offset) const;
  uint32_t OffsetCount() const { return offsets.size; }
  SCInterfaceOffsetDescriptor* OffsetAt(uint32_t i) const;

  Compiler* compiler;
  uint8_t done = 0;
  uint8_t whole = 0;  // delivered whole, never as single constants
  ArenaVector offsets{};
};

class SCInterfaceKindDescriptor final : public SCInterfaceBase {
 public:
  explicit SCInterfaceKindDescriptor(Compiler* compiler);
  SCInterfaceIdDescriptor* FindOrAddId(int32_t id);
  SCInterfaceIdDescriptor* FindId(int32_t id) const;
  uint32_t IdCount() const { return ids.size; }
  SCInterfaceIdDescriptor* IdAt(uint32_t i) const;
  // The kind's size, or the sum of its ids' sizes.
  int32_t TotalSize() const;

  Compiler* compiler;
  uint8_t mustBeTable = 0;
  uint8_t done = 0;
  ArenaVector ids{};
};

// Client flag word bits.
inline constexpr uint32_t kUserDataInlineAllowed = 0x1;
inline constexpr uint32_t kUserDataPointerAllowed = 0x2;
inline constexpr uint32_t kUserDataExtendedAllowed = 0x4;
inline constexpr uint32_t kUserDataMemoryEntries = 0x8;
inline constexpr uint32_t kUserDataPointerToTable0 = 0x10;
inline constexpr uint32_t kUserDataPointerToTable3 = 0x20;
inline constexpr uint32_t kUserDataPointerToTable2 = 0x40;

inline constexpr uint32_t kUserDataEntryWords = 4;

struct SCUserDataLimits {
  uint32_t firstRegister = 0;
  uint32_t budget = 0;  // user registers available: numbers below it
  uint32_t flags = 0;
  uint32_t maxEntries = 0;
  uint32_t extendedCapacity = 0;  // entries the extended table holds
  uint32_t extendedBytes = 0;
  bool scratch = false;  // the internal table is needed
  uint32_t* entryList = nullptr;  // kUserDataEntryWords per entry
  uint32_t entryListCapacity = 0;
};

class SCInterfaceLayout {
 public:
  explicit SCInterfaceLayout(Compiler* compiler);

  SCInterfaceKindDescriptor* GetInterfaceKind(int32_t kind);
  SCInterfaceKindDescriptor* FindInterfaceKind(int32_t kind) const;
  SCInterfaceIdDescriptor* GetInterfaceId(int32_t kind, int32_t id);
  SCInterfaceOffsetDescriptor* GetInterfaceOffset(int32_t kind, int32_t id, int32_t offset);
  SCInterfaceOffsetDescriptor* FindInterfaceOffset(int32_t kind, int32_t id, int32_t offset) const;

  // Gives every present item its mode and place; answers the user-register
  // count (the highest register taken + 1).
  uint32_t Layout(const SCUserDataLimits& limits);
  // init_opnds into `entry`, client entries into the limits' list; answers
  // the number of client entries written.
  uint32_t Emit(SCCFG* cfg, SCBlock* entry, const SCUserDataLimits& limits);
  // The kind's init_opnd, made once and put first in `entry`.
  SCInst* MaterializeKind(int32_t kind, SCBlock* entry);

  uint32_t userRegisters = 0;

 private:
  void Estimate(const SCUserDataLimits& limits, int32_t kind, int64_t* registers, int64_t* entries);
  SCInst* MakeInit(SCBlock* entry, int32_t place, int32_t dwords, int32_t mode, int32_t identifier, bool atFront);
  void WriteEntry(const SCUserDataLimits& limits, uint32_t* written, int32_t mode, int32_t identifier,
                  int32_t place, int32_t size);

  Compiler* compiler;
  SCInterfaceKindDescriptor* kinds[kIfKindCount] = {};
  // Estimated registers and entries per kind (layout steps 2-5).
  int64_t kindRegisters[kIfKindCount] = {};
  int64_t kindEntries[kIfKindCount] = {};
  ArenaVector queue{};
};

}  // namespace orv::sc
