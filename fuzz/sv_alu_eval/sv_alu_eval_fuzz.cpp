// Bytes choose an opcode, its float modes and modifiers, and up to five
// sources (immediates or registers with a constant record, any size and
// offset). Evaluating must not crash, and a second evaluation of the same
// instruction must give the same answer: nothing of an earlier evaluation
// may leak into a result.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "sc/sv/alu_evaluator.h"
#include "sc/sv/tests/sv_fixture.h"

namespace {

using namespace orv::sc;
using namespace orv::sc::testing;

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t Next() { return pos < size ? data[pos++] : 0; }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = (w << 8) | Next();
    return w;
  }
};

struct Values : SCOperandValueSource {
  std::map<const SCOperand*, SCConstValue> records;
  const SCConstValue* GetOperandValue(const SCOperand* operand) const override {
    auto it = records.find(operand);
    return it == records.end() ? nullptr : &it->second;
  }
};

struct State {
  SvFixture f;
  Values values;
  SCAluEvaluator ev{f.C(), &values};
  SCInst* def = f.Def(SCOperandKind::VirtualVector);
};

void Run(Bytes& in) {
  // A fresh compiler now and then keeps the arena from growing without end.
  static State* s = nullptr;
  static uint32_t runs = 0;
  if (!s || ++runs % 4096 == 0) {
    delete s;
    s = new State();
  }
  const uint32_t opNum = ((static_cast<uint32_t>(in.Next()) << 8) | in.Next()) % kSCOpcodeCount;
  const uint8_t flags = in.Next();
  SetOption(s->f.C(), Option::UseNonIeeeOps, flags & 1);
  s->ev.SetShaderRelaxedFloat(flags & 2);
  SCInst* inst = s->f.New(static_cast<SCOpcode>(opNum));
  if (!inst) return;
  if (SCInstVectorAlu* v = inst->AsVectorAlu()) {
    v->roundMode = static_cast<int8_t>(in.Next());
    v->denormMode = static_cast<int8_t>(in.Next());
    v->outputShift = static_cast<int8_t>(in.Next());
    v->clamp = in.Next() & 1;
    v->negBits = in.Next();
    v->absBits = in.Next();
    v->relaxedExempt = in.Next() & 1;
  }
  const int32_t condition = static_cast<int8_t>(in.Next());
  if (inst->Class() == SCClass::VectorOpc) static_cast<SCInstVectorOpc*>(inst)->condition = condition;
  if (inst->Class() == SCClass::ScalarOpc) static_cast<SCInstScalarOpc*>(inst)->condition = condition;
  const uint32_t sources = in.Next() % 6;
  for (uint32_t i = 0; i < sources; ++i) {
    const uint8_t kind = in.Next();
    const uint32_t low = in.Word(), high = in.Word();
    if (kind & 1) {
      inst->SetSrcImmed64(i, low, high, s->f.C());
    } else {
      SCInst* def = s->f.Def(SCOperandKind::VirtualVector);
      SCOperand* reg = def->GetDstOperand(0);
      inst->SetSrcOperand(i, reg, s->f.C());
      if (!(kind & 2)) s->values.records[reg] = SCConstValue{{low, high, ~low, ~high}, (kind & 4) != 0};
    }
    inst->SetSrcSize(i, static_cast<uint16_t>(in.Next() % 10));
    inst->SetSrcOffset(i, static_cast<uint16_t>(in.Next() % 20));
  }
  const bool first = s->ev.Evaluate(inst);
  const SCAluEvalResult r1 = s->ev.Result();
  const bool second = s->ev.Evaluate(inst);
  const SCAluEvalResult r2 = s->ev.Result();
  if (first != second || (first && (r1.low != r2.low || r1.high != r2.high || r1.cond != r2.cond))) {
    std::fprintf(stderr, "opcode %u: evaluations differ\n", opNum);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  Run(in);
  return 0;
}
