// Generated blocks of UAV loads and chained stores at constant and based
// addresses, scratch and LDS write chains, fences and arithmetic, and the
// check that every memory pass keeps what such a program exports and the
// UAV and LDS memory it leaves (no test framework: the fuzz target builds
// on it too).
#pragma once

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sc/core/ir_validate.h"
#include "sc/opt/memory/memory_passes.h"
#include "sc/opt/memory/tests/memory_graph.h"
#include "sc/opt/tests/ir_interpreter.h"

namespace orv::sc::testing {

class MemoryProgram : public MemoryGraph {
 public:
  IRInst* data;
  IRInst* base;
  std::vector<IRInst*> values;
  IRInst* scratch = nullptr;
  IRInst* lds = nullptr;

  // Choices come from `next` (any 32-bit value each call).
  explicit MemoryProgram(std::function<uint32_t()> next) : next_(std::move(next)) {
    data = Unknown();
    base = Unknown();
    values = {data};
    if (Pick(2)) SetOption(c, Option::CombineUavStores);
    if (Pick(2)) SetOption(c, Option::StridedUavStoreCombining);
    const int steps = 8 + static_cast<int>(Pick(40));
    for (int n = 0; n < steps; ++n) Step();
  }

  uint32_t Pick(uint32_t n) { return next_() % n; }
  IRInst* AnyValue() { return values[Pick(static_cast<uint32_t>(values.size()))]; }
  // A constant element, or the varying base plus one.
  IRInst* UavAddress() {
    const uint32_t e = Pick(10);
    if (Pick(3) == 0) return At(e);
    IRInst* add = build.Create(IrOp::IrAddInt, {base, At(e)});
    build.SetResultLocation(add, add->id, 0);
    return add;
  }
  // Scratch and LDS addresses: one of two constants or the varying base.
  IRInst* SmallAddress() { return Pick(3) == 0 ? base : At(Pick(2)); }
  uint32_t SomeChannels() { return 1 + Pick(15); }
  uint32_t MaskOf(uint32_t bits) {
    uint32_t mask = kWriteNone;
    for (uint32_t c = 0; c < 4; ++c)
      if (bits >> c & 1) mask = WithChannelByte(mask, c, kMaskWrite);
    return mask;
  }

  // Checks every memory pass in turn: valid IR, exact use counts (also
  // with use lists off) and the same exports and memory on three inputs.
  // The first finding, "" when none; `changed` counts the passes that
  // rewrote something.
  std::string CheckPasses(uint32_t inputSeed, int* changed = nullptr) {
    using Pass = void (*)(CFG*);
    static constexpr struct {
      const char* name;
      Pass pass;
    } kPasses[] = {{"MergeUavLoads", &MergeUavLoads},
                   {"MergeUavStores", &MergeUavStores},
                   {"RemoveOverwrittenStores", &RemoveOverwrittenStores},
                   {"NarrowSourceDefinitions", &NarrowSourceDefinitions}};
    const bool lists = cfg->KeepsUseLists();
    std::string before[3];
    for (uint32_t in = 0; in < 3; ++in) before[in] = Observed(inputSeed + in);
    for (size_t k = 0; k < std::size(kPasses); ++k) {
      const std::string shape = Shape();
      kPasses[k].pass(cfg);
      if (changed) changed[k] += Shape() != shape;
      IrValidateOptions options;
      options.strict = true;
      const IrReport report = ValidateIR(*cfg, options);
      const std::string name = kPasses[k].name;
      if (!report.Ok()) return name + ": " + report.Text();
      if (!lists && !CountsDiffer().empty()) return name + ": " + CountsDiffer();
      for (uint32_t in = 0; in < 3; ++in)
        if (Observed(inputSeed + in) != before[in]) return name + ": the program's results changed";
    }
    return "";
  }
  static constexpr size_t kPassCount = 4;

 private:
  void Step() {
    switch (Pick(9)) {
      case 0:
      case 1:
      case 2: {
        IRInst* load = UavLoad(static_cast<int32_t>(Pick(2)), UavAddress(), Pick(4));
        if (Pick(6) == 0) build.SetWriteMask(load, MaskOf(SomeChannels()));
        if (Pick(5) == 0) load->OpWord(kWordFormat) |= 0x10;
        values.push_back(load);
        if (Pick(2)) Export(load);
        break;
      }
      case 3:
      case 4: {
        IRInst* store = UavStore(static_cast<int32_t>(Pick(2)), UavAddress(), AnyValue(), SomeChannels());
        if (Pick(4) == 0) store->GetOperand(1)->modifiers = kModNegate;
        break;
      }
      case 5: {
        IRInst* sum = build.Create(IrOp::IrAddFloat, {AnyValue(), AnyValue()});
        build.SetResultLocation(sum, sum->id, 0);
        values.push_back(sum);
        break;
      }
      case 6:
        if (scratch && Pick(2)) {
          IRInst* load = ScratchLoad(scratch, SmallAddress());
          IRInst* sum = build.Create(IrOp::IrMovFloat, {load});
          sum->GetOperand(1)->swizzle = Pick(4) * 0x01010101u;
          values.push_back(sum);
          Export(sum);
        } else {
          scratch = ScratchStore(scratch, SmallAddress(), AnyValue(), MaskOf(SomeChannels()));
        }
        break;
      case 7:
        lds = LdsWrite(lds, SmallAddress(), AnyValue());
        break;
      default:
        if (Pick(2)) {
          Keep(build.Create(IrOp::IrFence));
        } else if (lds) {
          Keep(LdsWrite(lds, SmallAddress(), AnyValue()));
          lds = nullptr;
        }
        break;
    }
  }

  static uint32_t Word(std::mt19937& in) { return static_cast<uint32_t>(in()); }

  // Exports, and the UAV and LDS memory left; scratch memory is the
  // shader's own and dies with it.
  std::string Observed(uint32_t inputSeed) {
    std::mt19937 in(inputSeed);
    IrInterpreter run(cfg, {}, 100000);
    run.UavElements()
        .SetInput(data, {Word(in), Word(in), Word(in), Word(in)})
        .SetInput(base, {Word(in) % 6, 0, 0, 0});
    for (int32_t u = 0; u < 2; ++u)
      for (uint32_t e = 0; e < 24; ++e) run.SetMemory(MemorySpace::Uav, u, e, 0, Word(in));
    std::string out = ExportsOf(run.Run()), token;
    std::istringstream image(run.MemoryImage());
    while (image >> token)
      if (token.rfind("0:", 0) != 0) out += token + " ";
    return out;
  }

  // Opcodes, source links and write masks of the live instructions.
  std::string Shape() const {
    std::string out;
    for (IRInst* i = body->FirstInst(); i; i = body->NextInst(i)) {
      if (!(i->flags[0] & kInstInBlock)) continue;
      out += std::to_string(i->Opcode()) + "/" + std::to_string(i->GetWriteMask());
      for (int32_t s = 1; s <= i->sourceCount; ++s)
        if (const IRInst* d = i->GetSourceInst(static_cast<uint32_t>(s))) out += "," + std::to_string(d->id);
      out += " ";
    }
    return out;
  }

  // With use lists off the counts must equal a recount.
  std::string CountsDiffer() {
    std::unordered_map<const IRInst*, int32_t> kept;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) kept[i] = i->UseCount(cfg);
    RecountUses(cfg, false);
    for (const auto& [inst, count] : kept)
      if (inst->UseCount(cfg) != count) return "use count of " + std::to_string(inst->id);
    return "";
  }

  std::function<uint32_t()> next_;
};

}  // namespace orv::sc::testing
