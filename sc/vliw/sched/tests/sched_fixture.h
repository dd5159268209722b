// A compiler with the test chip carrying the capability rows of the oldest
// VLIW chip family for the opcodes the tests use, one plain block, and the
// Tovan resource model over it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <new>
#include <utility>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/vliw/sched/tovan_sched_model.h"

namespace orv::sc::testing {

struct CapRowSpec {
  uint32_t opcode;
  uint32_t flags;
  uint32_t kind;
};

// Capability rows (flags, translation kind) of the oldest VLIW generations.
inline constexpr CapRowSpec kKivoRows[] = {
    {IrOp::IrAddFloat, 0x1B, 0},     {IrOp::IrMulFloat, 0x1B, 0},     {IrOp::IrMulIEEE, 0x1B, 0},
    {IrOp::IrMaxFloat, 0x1B, 0},     {IrOp::IrMulAddFloat, 0xA, 0},   {IrOp::IrMulAddIEEE, 0xA, 0},
    {IrOp::IrMovFloat, 0x1A, 0},     {IrOp::IrExportFloat, 0x2001A, 0}, {IrOp::IrDot3, 0x1DB, 3},
    {IrOp::IrDot4, 0x1DB, 3},        {IrOp::IrDot4_8S, 0x1DB, 3},     {IrOp::IrDot4IEEE_8S, 0x1DB, 3},
    {IrOp::IrDot2Add, 0x1CB, 3},     {IrOp::IrCube, 0x29A, 3},        {IrOp::IrSqrt, 0x11C, 5},
    {IrOp::IrExp, 0x11C, 5},         {IrOp::IrMovaFloorInt, 0x401A, 0}, {IrOp::IrMovaFloorGprInt, 0x411C, 0},
    {IrOp::IrCountbitsInt, 0x401A, 0}, {IrOp::IrAddInt, 0x401B, 0},   {IrOp::IrMov64, 0x29A, 10},
    {IrOp::IrSqrt64, 0x29A, 10},     {IrOp::IrLDSRead, 0xA, 0},       {IrOp::IrSetCFIndex, 0x80, 0},
    {IrOp::IrLoadConst, 0x8, 0},     {IrOp::IrFetchVertex, 0x80, 0},  {IrOp::IrProjection, 0x8, 0},
};

struct SchedFixture : CfgFixture {
  Block* body;
  TovanSchedModel* model;
  alignas(TovanSchedModel) unsigned char storage[sizeof(TovanSchedModel)];

  explicit SchedFixture(const TovanChipRules* rules = nullptr) {
    cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    for (const CapRowSpec& r : kKivoRows) SetRow(r.opcode, r.flags, r.kind);
    model = new (storage) TovanSchedModel(c, c->chip, rules);
  }
  ~SchedFixture() { model->~TovanSchedModel(); }

  void SetRow(uint32_t opcode, uint32_t flags, uint32_t kind) {
    c->chip->capTable[opcode] = OpcodeCapRow{{flags, 0, opcode, 0, kind}};
  }

  // A plain value (register kind R) written by an add, all four channels.
  IRInst* Value() { return Inst(IrOp::IrAddFloat, kWriteAll, {}); }

  // An instruction in the block: result kind R with the mask, sources linked
  // with their swizzles.
  IRInst* Inst(uint32_t opcode, uint32_t mask, std::initializer_list<std::pair<IRInst*, uint32_t>> sources) {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    IRInst* inst = build.Create(opcode);
    inst->resultCount = 1;
    inst->ops[0].kind = 0;
    inst->ops[0].number = inst->id;
    inst->ops[0].swizzle = mask;
    uint32_t i = 1;
    for (const auto& [def, swizzle] : sources) build.LinkSource(inst, i++, def, swizzle);
    return inst;
  }

  // A constant register (kind C, number n) in the entry block; with values,
  // the channels are known.
  IRInst* Const(int32_t n, std::initializer_list<uint32_t> values = {}, uint32_t kind = 2) {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    IRInst* k = build.Create(IrOp::IrLoadConst);
    k->resultCount = 1;
    k->ops[0].kind = kind;
    k->ops[0].number = n;
    k->ops[0].swizzle = kWriteAll;
    uint32_t ch = 0;
    for (uint32_t v : values) SetConstComponent(k, ch++, kValueFloat, v);
    return k;
  }

  IrReport Validate() const { return ValidateIR(*cfg); }
};

}  // namespace orv::sc::testing
