// Generated blocks of UAV, scratch and LDS accesses: every memory pass keeps
// what the program exports and the UAV and LDS memory it leaves, on
// random inputs, and leaves valid IR with exact use counts, with use lists
// on and off.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <unordered_map>

#include "sc/opt/memory/memory_passes.h"
#include "sc/opt/memory/tests/memory_fixture.h"
#include "sc/opt/tests/ir_interpreter.h"

namespace orv::sc::testing {
namespace {

struct Program : MemoryFixture {
  std::mt19937 rng;
  IRInst* data;
  IRInst* base;
  std::vector<IRInst*> values;
  IRInst* scratch = nullptr;
  IRInst* lds = nullptr;

  explicit Program(uint32_t seed) : rng(seed) {
    data = Unknown();
    base = Unknown();
    values = {data};
    if (Pick(2)) SetOption(c, Option::CombineUavStores);
    if (Pick(2)) SetOption(c, Option::StridedUavStoreCombining);
    const int steps = 8 + static_cast<int>(Pick(40));
    for (int n = 0; n < steps; ++n) Step();
  }

  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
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
};

TEST(MemoryPrograms, PassesKeepWhatTheProgramLeaves) {
  using Pass = void (*)(CFG*);
  const struct {
    const char* name;
    Pass pass;
  } passes[] = {{"MergeUavLoads", &MergeUavLoads},
                {"MergeUavStores", &MergeUavStores},
                {"RemoveOverwrittenStores", &RemoveOverwrittenStores},
                {"NarrowSourceDefinitions", &NarrowSourceDefinitions}};
  // Programs each pass changed (opcodes, links or write masks).
  int changed[std::size(passes)] = {};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    for (bool lists : {true, false}) {
      Fresh<Program> p(seed);
      if (!lists) {
        p.cfg->flags[0] &= ~kCfgUseLists;
        RecountUses(p.cfg, false);
      }
      std::vector<std::string> before;
      for (uint32_t in = 0; in < 3; ++in) before.push_back(p.Observed(seed * 7 + in));
      for (size_t k = 0; k < std::size(passes); ++k) {
        const auto& pass = passes[k];
        const std::string shape = p.Shape();
        pass.pass(p.cfg);
        changed[k] += p.Shape() != shape;
        IrValidateOptions options;
        options.strict = true;
        const IrReport report = ValidateIR(*p.cfg, options);
        ASSERT_TRUE(report.Ok()) << pass.name << " seed " << seed << ": " << report.Text();
        if (!lists) {
          ASSERT_EQ(p.CountsDiffer(), "") << pass.name << " seed " << seed;
        }
        for (uint32_t in = 0; in < 3; ++in)
          ASSERT_EQ(p.Observed(seed * 7 + in), before[in]) << pass.name << " seed " << seed << " lists " << lists;
      }
    }
  }
  // The programs exercise the rewrites, not only the refusals.
  for (size_t k = 0; k < std::size(passes); ++k) EXPECT_GT(changed[k], 60) << passes[k].name;
}

}  // namespace
}  // namespace orv::sc::testing
