/*
 * Turns the static opcode rows into a run-time table and makes instructions through it. A template
 * stamps out one factory per instruction class at compile time, Build links each opcode to the
 * factory of its class, and the Make methods look that factory up by opcode number. The table must
 * be built before an instruction is made; it lives in client memory, whereas instructions go into
 * an arena.
 */
#include "sc/sv/sc_opcode_table.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "sc/core/arena.h"
#include "sc/sv/sc_inst_classes.h"

namespace orv::sc {

namespace {

template <uint32_t C>
SCInst* ClassFactory(Arena* arena, Compiler* compiler, SCOpcode opcode, int32_t id) {
  return MakeSCInstOfClass(static_cast<SCClass>(C), arena, compiler, opcode, id);
}

template <uint32_t... C>
constexpr std::array<SCInstFactory, kSCClassCount> MakeFactories(std::integer_sequence<uint32_t, C...>) {
  // The slot number equals the class number, which lets Build index the array by row.cls.
  return {{(C == static_cast<uint32_t>(SCClass::None) ? nullptr : &ClassFactory<C>)...}};
}
constexpr auto kFactories = MakeFactories(std::make_integer_sequence<uint32_t, kSCClassCount>{});

}  // namespace

bool SCOpcodeTable::Build(Compiler* owner) {
  compiler = owner;
  const ClientCallbacks& client = owner->client;
  entries = static_cast<SCOpcodeInfo*>(client.alloc(client.userData, kSCOpcodeCount * sizeof(SCOpcodeInfo)));
  if (!entries) return false;
  for (uint32_t op = 0; op < kSCOpcodeCount; ++op) {
    const SCOpcodeRow& row = kSCOpcodeRows[op];
    const std::size_t length = std::strlen(row.mnemonic) + 1;
    auto* mnemonic = static_cast<char*>(client.alloc(client.userData, length));
    if (!mnemonic) {
      // Entry op is not constructed yet, so the rollback frees the mnemonics below it: a refusal
      // at op 3 frees 0, 1 and 2, then the array.
      for (uint32_t k = 0; k < op; ++k) client.release(client.userData, entries[k].mnemonic);
      client.release(client.userData, entries);
      entries = nullptr;
      return false;
    }
    std::memcpy(mnemonic, row.mnemonic, length);
    // The client hands out raw memory, so the entry is constructed in place, at the index equal to
    // its opcode, which the lookups rely on.
    new (&entries[op]) SCOpcodeInfo{owner,
                                    row.hwOpcode,
                                    row.encoding,
                                    row.scalarTwin,
                                    static_cast<uint8_t>(row.commutative ? 1 : 0),
                                    row.srcSize,
                                    row.dstType,
                                    row.dstSize,
                                    static_cast<SCOpcode>(op),
                                    row.attributes,
                                    mnemonic,
                                    kFactories[static_cast<uint32_t>(row.cls)],
                                    row.srcType};
  }
  return true;
}

void SCOpcodeTable::Release() {
  if (!entries) return;
  const ClientCallbacks& client = compiler->client;
  for (uint32_t op = 0; op < kSCOpcodeCount; ++op) client.release(client.userData, entries[op].mnemonic);
  client.release(client.userData, entries);
  // Clearing the pointer makes a second Release do nothing.
  entries = nullptr;
}

SCInst* SCOpcodeTable::MakeInst(Arena* arena, Compiler* owner, SCOpcode opcode) const {
  return MakeInstByNumber(arena, owner, OpNum(opcode));
}

SCInst* SCOpcodeTable::MakeInstByNumber(Arena* arena, Compiler* owner, uint32_t opcode) const {
  // A number outside the table is a broken program, not a missing factory.
  if (opcode >= kSCOpcodeCount) owner->Fail(kStatusInternal, 0xffffffffu);
  const SCInstFactory factory = entries[opcode].factory;
  if (!factory) return nullptr;
  // The id is drawn after the factory test so that an opcode without a factory leaves no gap in
  // the sequence.
  const int32_t id = owner->scNextInstId++;
  return factory(arena, owner, static_cast<SCOpcode>(opcode), id);
}

SCInst* SCOpcodeTable::NewInst(Compiler* owner, SCOpcode opcode) const {
  return MakeInst(owner->arenas[kSCShaderArena], owner, opcode);
}

}  // namespace orv::sc
