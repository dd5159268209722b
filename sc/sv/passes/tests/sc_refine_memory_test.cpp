// Memory refinement of scratch arrays: the dependences each access gets,
// elements kept in registers inside loops, stores nobody reads removed, and
// random programs of constant- and register-address accesses in loops that
// export the same before and after (structured, and in wave form against
// the unrefined program), valid after the pass and after dead-code removal.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sc/sv/passes/sc_refine_memory.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/tests/sc_wave_interpreter.h"
#include "sc/sv/wave/clean_cf_exec.h"
#include "sc/sv/wave/lane_mask_vcc.h"
#include "sc/sv/wave/wave_cfg_gen.h"

namespace orv::sc::testing::refine_memory {
namespace {

using O = SCOpcode;
using P = ProgramBuilder;

// One scratch array (number 0) the way the translator chains it: a root,
// the descriptor and wave offset, each access on the latest state.
struct Scratch {
  P p;
  SCOperand* state = nullptr;
  SCOperand* root = nullptr;
  SCOperand* table = nullptr;
  SCOperand* descriptor = nullptr;
  SCOperand* waveOffset = nullptr;
  std::vector<SCOperand*> exported;

  Scratch() {
    SCInst* r = p.f.New(O::init_opnd);
    r->SetDstReg(p.f.C(), 0, SCOperandKind::MemScratch, 0, 4);
    root = state = P::D(p.Emit(r));
    // A four-dword descriptor loaded from a table, as the translator makes
    // it (the wave runner takes no narrower scratch resource).
    Compiler* c = p.f.C();
    SCInst* t = p.f.New(O::init_opnd);
    t->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar), 8);
    table = P::D(p.Emit(t));
    SCInst* load = p.f.New(O::s_load_dword);
    load->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar), 16);
    load->SetSrcOperand(0, table, c);
    load->SetSrcImmed(1, 0, c);
    descriptor = P::D(p.Emit(load));
    waveOffset = P::D(p.Scalar(O::s_mov_b32, nullptr, 0x100));
  }
  static LaneWords TableAddress() {
    LaneWords w{};
    w.fill(0x1000);
    return w;
  }
  // address < 0: the lane's own dword (lane x 4 + 4 x (-1 - address)).
  void Address(SCInstMemBuf* m, int64_t address) {
    if (address >= 0) {
      m->offen = 0;
      m->offset = static_cast<int32_t>(address);
      m->SetSrcImmed(0, 0, p.f.C());
      return;
    }
    SCInst* a = p.f.Def(SCOperandKind::VirtualVector, O::v_lshlrev_b32);
    a->SetSrcImmed(0, 2, p.f.C());
    a->SetSrcOperand(1, P::D(p.laneInput), p.f.C());
    p.Emit(a);
    m->offen = 1;
    m->offset = static_cast<int32_t>(4 * (-1 - address));
    m->SetSrcOperand(0, P::D(a), p.f.C());
  }
  SCInst* Store(int64_t address, SCOperand* data, O op = O::buffer_store_dword) {
    auto* s = p.f.NewAs<SCInstMemBuf>(op);
    s->SetDstReg(p.f.C(), 0, SCOperandKind::MemScratch, 0, 4);
    Address(s, address);
    s->SetSrcOperand(1, data, p.f.C());
    s->SetSrcOperand(2, descriptor, p.f.C());
    s->SetSrcOperand(3, waveOffset, p.f.C());
    s->SetSrcOperand(4, state, p.f.C());
    state = P::D(s);
    p.cfg->Pin(s);
    return p.Emit(s);
  }
  SCInst* Load(int64_t address, O op = O::buffer_load_dword) {
    auto* l = p.f.NewAs<SCInstMemBuf>(op);
    l->SetDstReg(p.f.C(), 0, SCOperandKind::VirtualVector, NextVirtualRegister(p.f.C(), SCOperandKind::VirtualVector),
                 SCRow(op).dstSize < 4 ? 4 : SCRow(op).dstSize);
    Address(l, address);
    l->SetSrcOperand(1, descriptor, p.f.C());
    l->SetSrcOperand(2, waveOffset, p.f.C());
    l->SetSrcOperand(3, state, p.f.C());
    return p.Emit(l);
  }
  SCOperand* Value(float k) { return P::D(p.Vec(O::v_add_f32, {P::D(p.laneFloat), nullptr}, {k})); }
  // A counted loop carrying the array's state; `body` sees `state` as the
  // header's memory phi.
  void Loop(int32_t trips, std::vector<SCOperand*>* values, const std::function<void()>& body) {
    std::vector<SCOperand*> carried{state};
    carried.insert(carried.end(), values->begin(), values->end());
    p.CountedLoop(trips, &carried, [&] {
      SCInst* phi = carried[0]->definer;
      phi->SetDstReg(p.f.C(), 0, SCOperandKind::MemScratch, 0, 4);
      state = carried[0];
      for (size_t k = 0; k < values->size(); ++k) (*values)[k] = carried[k + 1];
      body();
      carried[0] = state;
      for (size_t k = 0; k < values->size(); ++k) carried[k + 1] = (*values)[k];
    });
    state = carried[0];
    for (size_t k = 0; k < values->size(); ++k) (*values)[k] = carried[k + 1];
  }
  void Finish() {
    for (size_t i = 0; i < exported.size(); i += 4) {
      std::vector<SCOperand*> four(exported.begin() + static_cast<long>(i),
                                   exported.begin() + static_cast<long>(std::min(i + 4, exported.size())));
      p.cfg->Pin(p.Export(static_cast<int32_t>(i / 4), four));
    }
    p.Finish();
  }
  SCInterpreter Run(uint64_t exec = ~0ull) const {
    SCInterpreter interp(p.cfg, exec);
    interp.UseMemory(true);
    interp.UsePerLaneScratch();
    LaneWords lanes{};
    for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l);
    interp.SetInput(p.laneInput->GetDstOperand(0), lanes);
    interp.SetInput(table, TableAddress());
    interp.Run();
    return interp;
  }
};

uint32_t Count(const SCCFG* cfg, O op, const SCBlock* only = nullptr) {
  uint32_t n = 0;
  for (const DListNode* x = cfg->blocks.First(); x != cfg->blocks.End(); x = x->next) {
    if (only && x != only) continue;
    for (const SCInst* i = static_cast<const SCBlock*>(x)->FirstInst(); i; i = SCBlock::Next(i)) n += i->opcode == op;
  }
  return n;
}

std::string Check(Scratch& s, const SCInterpreter& before, const char* step) {
  std::string problem;
  if (!SCValidateProgram(s.p.cfg, &problem)) return std::string(step) + ": invalid: " + problem + "\n" + SCListProgram(s.p.cfg);
  const SCInterpreter after = s.Run();
  if (after.Error() != "") return std::string(step) + ": " + after.Error() + "\n" + SCListProgram(s.p.cfg);
  if (!(after.Exports() == before.Exports())) {
    std::string lanes;
    for (const auto& [key, e] : before.Exports()) {
      const auto it = after.Exports().find(key);
      for (int l = 0; l < kWaveLanes && it != after.Exports().end(); ++l)
        for (int k = 0; k < 4; ++k)
          if (e.values[static_cast<size_t>(l)][static_cast<size_t>(k)] != it->second.values[static_cast<size_t>(l)][static_cast<size_t>(k)])
            lanes += " lane " + std::to_string(l) + " value " + std::to_string(k) + ": " + std::to_string(e.values[static_cast<size_t>(l)][static_cast<size_t>(k)]) + " now " + std::to_string(it->second.values[static_cast<size_t>(l)][static_cast<size_t>(k)]);
    }
    return std::string(step) + ": exports differ at" + lanes.substr(0, 200) + "\n" + SCListProgram(s.p.cfg);
  }
  return "";
}

// The refinement, then dead-code removal as the driver runs it, each
// checked against the program before.
std::string RefineAndCheck(Scratch& s, SCRefineMemory* pass = nullptr) {
  const SCInterpreter before = s.Run();
  if (before.Error() != "") return "before: " + before.Error() + "\n" + SCListProgram(s.p.cfg);
  SCRefineMemory own(s.p.cfg);
  (pass ? pass : &own)->Run();
  std::string failure = Check(s, before, "refinement");
  if (!failure.empty()) return failure;
  s.p.cfg->RemoveDeadCode();
  return Check(s, before, "dead-code removal");
}

// The state source of a load (source 3) or store (source 4).
const SCInst* StateDefiner(const SCInst* access) {
  const SCOperand* s = access->GetSrcOperand(access->IsLoad() ? 3 : 4);
  return s ? s->definer : nullptr;
}

TEST(SCRefineMemoryTest, LoadsDependOnTheWritesOfTheirBytes) {
  Scratch s;
  SCInst* low = s.Store(0, s.Value(1.0f));
  SCInst* high = s.Store(4, s.Value(2.0f));
  SCInst* first = s.Load(0);
  SCInst* both = s.Load(0, O::buffer_load_dwordx2);
  SCInst* second = s.Load(4);
  s.exported = {P::D(first), P::D(both), P::D(second)};
  s.Finish();
  SCRefineMemory pass(s.p.cfg);
  ASSERT_EQ(RefineAndCheck(s, &pass), "");
  EXPECT_EQ(StateDefiner(first), low) << SCListProgram(s.p.cfg);
  EXPECT_EQ(StateDefiner(second), high);
  // The second store no longer waits for the first.
  EXPECT_EQ(StateDefiner(high), s.root->definer);
  const SCInst* merge = StateDefiner(both);
  ASSERT_TRUE(merge && merge->opcode == O::mem_merge) << SCListProgram(s.p.cfg);
  // No one range covers all eight bytes, so the root reaches the wide load too.
  std::vector<const SCInst*> sources;
  for (uint32_t k = 0; k < merge->SrcCount(); ++k) sources.push_back(merge->GetSrcOperand(k)->definer);
  EXPECT_EQ(sources, (std::vector<const SCInst*>{low, high, s.root->definer}));
  EXPECT_EQ(pass.MergesMade(), 1);
}

// Which accesses go: stores nobody reads, element 3 kept in a loop, and their neighbours.
TEST(SCRefineMemoryTest, ElementsInRegistersAndStoresNobodyReads) {
  enum class After { kNothing, kConstantLoad, kRegisterLoad };
  struct Case {
    const char* what;
    bool loop;               // store and reload element 3 in a loop of 4 rounds
    bool loadFirst;          // the round loads before it stores
    After after;             // what reads the array after the loop
    uint32_t loadsLeft, storesLeft, preheaderLoads;
  };
  const Case cases[] = {
      {"a store nobody reads is removed", false, false, After::kNothing, 0, 0, 0},
      {"a register-address load keeps the store", false, false, After::kRegisterLoad, 1, 1, 0},
      {"a reload outside loops stays", false, false, After::kConstantLoad, 1, 1, 0},
      {"element 3 in a loop, read elsewhere: stores kept", true, true, After::kRegisterLoad, 1, 1, 1},
      {"element 3 in a loop, read after it: all in registers", true, true, After::kConstantLoad, 0, 0, 1},
      {"element 3 in a loop, stored first: the load reads the store's data", true, false, After::kRegisterLoad, 1, 1, 0},
      {"element 3 in a loop, nothing after: stores removed", true, true, After::kNothing, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    SCBlock* preheader = nullptr;
    std::vector<SCOperand*> sum{s.Value(0.5f)};
    if (c.loop) {
      preheader = s.p.cur;
      s.Loop(4, &sum, [&] {
        if (c.loadFirst) {
          SCInst* l = s.Load(12);
          sum[0] = P::D(s.p.Vec(O::v_add_f32, {sum[0], P::D(l)}));
          s.Store(12, P::D(s.p.Vec(O::v_add_f32, {P::D(l), nullptr}, {1.0f})));
        } else {
          s.Store(12, sum[0]);
          SCInst* l = s.Load(12);
          sum[0] = P::D(s.p.Vec(O::v_mul_f32, {P::D(l), nullptr}, {1.5f}));
        }
      });
    } else {
      s.Store(12, s.Value(3.0f));
    }
    if (c.after == After::kConstantLoad) sum.push_back(P::D(s.Load(12)));
    if (c.after == After::kRegisterLoad) sum.push_back(P::D(s.Load(-4)));
    s.exported = sum;
    s.Finish();
    SCRefineMemory pass(s.p.cfg);
    ASSERT_EQ(RefineAndCheck(s, &pass), "");
    const uint32_t loads = Count(s.p.cfg, O::buffer_load_dword) - (preheader ? Count(s.p.cfg, O::buffer_load_dword, preheader) : 0);
    EXPECT_EQ(loads, c.loadsLeft) << SCListProgram(s.p.cfg);
    EXPECT_EQ(Count(s.p.cfg, O::buffer_store_dword), c.storesLeft) << SCListProgram(s.p.cfg);
    if (preheader) {
      EXPECT_EQ(Count(s.p.cfg, O::buffer_load_dword, preheader), c.preheaderLoads) << SCListProgram(s.p.cfg);
    }
  }
}

// The stage's scratch table empties when no scratch access is left.
TEST(SCRefineMemoryTest, TheScratchTableEmptiesWithTheLastAccess) {
  for (const bool readBack : {false, true}) {
    SCOPED_TRACE(readBack ? "read at a register address" : "stored only");
    Scratch s;
    s.p.f.compiler.scShaderInfo = MakeSCShaderInfo(s.p.f.C(), 0);
    s.p.f.compiler.scShaderInfo->AddScratchArray(8, 4);
    s.Store(12, s.Value(1.0f));
    s.exported = {readBack ? P::D(s.Load(-1)) : s.Value(2.0f)};
    s.Finish();
    ASSERT_EQ(RefineAndCheck(s), "");
    EXPECT_EQ(s.p.f.compiler.scShaderInfo->ScratchRecordCount(), readBack ? 1u : 0u);
  }
}

// A register-address load after the loop sees every write of the array;
// the loop's register-address store keeps its loads in memory.
TEST(SCRefineMemoryTest, RegisterAddressesKeepTheArrayInScratch) {
  Scratch s;
  std::vector<SCOperand*> sum{s.Value(0.0f)};
  s.Loop(3, &sum, [&] {
    s.Store(-2, sum[0]);
    SCInst* l = s.Load(8);
    sum[0] = P::D(s.p.Vec(O::v_add_f32, {sum[0], P::D(l)}, {}));
    s.Store(8, P::D(s.p.Vec(O::v_add_f32, {P::D(l), nullptr}, {2.0f})));
  });
  s.exported = sum;
  s.Finish();
  SCRefineMemory pass(s.p.cfg);
  ASSERT_EQ(RefineAndCheck(s, &pass), "");
  EXPECT_EQ(pass.WebsReplaced(), 0);
  EXPECT_EQ(Count(s.p.cfg, O::buffer_load_dword), 1u);
  EXPECT_EQ(Count(s.p.cfg, O::buffer_store_dword), 2u);
}

// Random scratch programs: constant and register addresses (lanes meet at
// no register-address dword: each lane has its own), straight and in
// nested counted loops.
struct RandomScratch {
  std::mt19937 rng;
  Scratch s;
  std::vector<SCOperand*> values;
  int depth = 0;

  explicit RandomScratch(uint32_t seed) : rng(seed) { values.push_back(s.Value(1.0f)); }
  SCOperand* Pick() { return values[rng() % values.size()]; }
  int64_t Address() {
    switch (rng() % 6) {
      case 0: return -1 - static_cast<int64_t>(rng() % 2) * 64;  // the lane's dword
      default: return 256 * 4 + 4 * static_cast<int64_t>(rng() % 4);  // elements past the lanes
    }
  }
  void Statements(int n) {
    for (int k = 0; k < n; ++k) {
      switch (rng() % 7) {
        case 0:
        case 1: s.Store(Address(), Pick()); break;
        case 2:
        case 3: values.push_back(P::D(s.Load(Address()))); break;
        case 4: values.push_back(P::D(s.p.Vec(O::v_add_f32, {Pick(), Pick()}))); break;
        default:
          if (depth < 2) {
            ++depth;
            std::vector<SCOperand*> carried{Pick()};
            const size_t outer = values.size();
            s.Loop(1 + static_cast<int32_t>(rng() % 3), &carried, [&] {
              values.push_back(carried[0]);
              Statements(2 + static_cast<int>(rng() % 4));
              carried[0] = P::D(s.p.Vec(O::v_add_f32, {carried[0], Pick()}));
              // What the body made is not defined after the loop.
              values.resize(outer);
            });
            --depth;
            values.push_back(carried[0]);
          }
      }
    }
  }
  void Build() {
    Statements(8);
    // Values made inside a loop are read only through its carried ones.
    std::vector<SCOperand*> out;
    for (size_t k = values.size(); k-- > 0 && out.size() < 6;) out.push_back(values[k]);
    // Half the programs read the array at the end, so that stores nobody
    // reads are left in the others.
    if (rng() % 2) {
      out.push_back(P::D(s.Load(-1)));
      out.push_back(P::D(s.Load(256 * 4 + 4)));
    }
    s.exported = out;
    s.Finish();
  }
};

// Runs the program in wave form after lowering; the exports per mask.
std::vector<std::map<SCExportKey, SCExportLanes>> RunLowered(Scratch& s, std::string* error) {
  s.p.f.compiler.scCfg = s.p.cfg;
  SCWaveCFGen(s.p.f.C()).Run();
  SCCleanCFExec(s.p.f.C()).Run();
  AssignVccToLaneMasks(s.p.cfg);
  std::string problem;
  if (!SCValidateWaveForm(s.p.cfg, {}, &problem)) *error = "wave form: " + problem;
  std::vector<std::map<SCExportKey, SCExportLanes>> out;
  for (const uint64_t exec : {~0ull, 0x00FF00FF0F0F3333ull}) {
    SCWaveInterpreter run(s.p.cfg, exec);
    LaneWords lanes{};
    for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l);
    run.SetInput(s.p.laneInput->GetDstOperand(0), lanes);
    run.SetInput(s.table, Scratch::TableAddress());
    if (!run.RunWave() && error->empty()) *error = run.Error() + "\n" + SCListProgram(s.p.cfg);
    out.push_back(run.Exports());
  }
  return out;
}

TEST(SCRefineMemoryTest, RandomProgramsKeepTheirResults) {
  int changed = 0, webs = 0, removed = 0;
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomScratch r(seed);
    r.Build();
    SCRefineMemory pass(r.s.p.cfg);
    ASSERT_EQ(RefineAndCheck(r.s, &pass), "");
    changed += pass.RewrittenSources() > 0;
    webs += pass.WebsReplaced();
    removed += pass.StoresRemoved();
    // The same program unrefined, both in wave form.
    RandomScratch plain(seed);
    plain.Build();
    std::string e1, e2;
    const auto refined = RunLowered(r.s, &e1);
    const auto reference = RunLowered(plain.s, &e2);
    ASSERT_EQ(e1, "");
    ASSERT_EQ(e2, "");
    EXPECT_TRUE(refined == reference) << SCListProgram(r.s.p.cfg);
  }
  EXPECT_GT(changed, 20);
  EXPECT_GT(webs, 5);
  EXPECT_GT(removed, 5);
}

}  // namespace
}  // namespace orv::sc::testing::refine_memory
