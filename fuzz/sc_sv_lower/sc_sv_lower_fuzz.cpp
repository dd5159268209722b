// Random scalar/vector programs through the lowering passes in the driver's
// order, the program check after each.
//
// Even first byte: a structured virtual-register program (float, integer
// and scalar ALU, buffer loads and stores with any offsets, divergent and
// uniform ifs, jump tables with any case values, counted loops with any
// trip count, breaks and continues, nesting up to eight deep, a subroutine
// called once or twice at the end) through the legaliser, the move clean-up, wave
// control-flow generation, EXEC clean-up, long-branch marking and the lane
// masks. Odd first byte: a physical-register program (loads, stores,
// data-share reads, moves, adds, exports, forward branches and loops, any
// register numbers; vertex-stage ones with or without the fetch-shader
// declarations) through waits, branch removal, register tracking and
// the encoder; both through the scheduler in a mode and with budgets taken
// from the input. First byte 2 mod 4: a virtual program through the
// product's back-end table, its optional rows from the input, checked after
// every step; code it calls good must decode. A compile failure with a
// status is an answer; a crash, a hang, a broken program check or a
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sc/core/failure.h"
#include "sc/driver/compile_driver.h"
#include "sc/driver/sv_backend_driver.h"
#include "sc/sv/encode/sv_assembler.h"
#include "sc/sv/legalize/sc_legalizer.h"
#include "sc/sv/post/register_tracking.h"
#include "sc/sv/post/remove_branches.h"
#include "sc/sv/post/wait_counts.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/sched/sc_inst_scheduler.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/target_info.h"
#include "sc/core/tests/test_chip.h"
#include "sc/sv/regalloc/tests/sc_regalloc_fixture.h"
#include "sc/sv/tests/sc_dominator_sets.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/tests/sc_random_program.h"
#include "sc/sv/tests/sv_encoder_fixture.h"
#include "sc/sv/tests/sv_word_decoder.h"
#include "sc/sv/wave/clean_cf_exec.h"
#include "sc/sv/wave/handle_large_branch.h"
#include "sc/sv/wave/lane_mask_vcc.h"
#include "sc/sv/wave/wave_cfg_gen.h"

using namespace orv::sc;
using namespace orv::sc::testing;

namespace {

using K = SCOperandKind;
using O = SCOpcode;

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  bool Done() const { return at >= size; }
  uint32_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Half() { return Byte() | Byte() << 8; }
  uint32_t Word() { return Half() | Half() << 16; }
  uint32_t Pick(uint32_t n) { return Byte() % n; }
};

// Values at the edges of the fields the passes and the encoder fill.
constexpr uint32_t kEdgeWords[] = {0,     1,     64,         65,         0xFFFFFFF0u, 0x3F000000u, 0xC0800000u,
                                   4095,  4096,  0xFFFF,     0x10000,    0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                                   1000, 40000, 0x12345678u, 0x449A5000u};

uint32_t AnyWord(Reader& in) {
  const uint32_t k = in.Byte();
  return k < 128 ? kEdgeWords[k % std::size(kEdgeWords)] : in.Word();
}

[[noreturn]] void Finding(const char* variant, const char* step, const std::string& problem, const SCCFG* cfg) {
  std::fprintf(stderr, "%s program after %s: %s\n%s\n", variant, step, problem.c_str(), SCListProgram(cfg).c_str());
  std::abort();
}

// ---- Virtual-register programs ----

struct VirtualProgram {
  Reader& in;
  ProgramBuilder& p;
  std::vector<SCOperand*>& carried;
  SCOperand* resource = nullptr;
  std::vector<SCOperand*> scalars;
  int budget = 300;

  VirtualProgram(Reader& r, ProgramBuilder& b, std::vector<SCOperand*>& values) : in(r), p(b), carried(values) {}
  uint32_t Pick(uint32_t n) { return in.Pick(n); }
  SCOperand* Any() {
    const uint32_t k = Pick(static_cast<uint32_t>(carried.size()) + 1);
    return k == carried.size() ? ProgramBuilder::D(p.laneFloat) : carried[k];
  }
  float Imm() { return static_cast<float>(static_cast<int>(Pick(41)) - 20) * 0.25f; }
  SCOperand*& Target() { return carried[Pick(static_cast<uint32_t>(carried.size()))]; }

  void FloatOp() {
    static constexpr O kOps[] = {O::v_add_f32, O::v_sub_f32, O::v_mul_f32, O::v_max_f32, O::v_min_f32, O::v_mad_f32};
    const O op = kOps[Pick(std::size(kOps))];
    SCOperand*& t = Target();
    if (op == O::v_mad_f32) {
      t = ProgramBuilder::D(p.Vec(op, {t, Any(), Pick(2) ? Any() : nullptr}, {Imm()}));
    } else {
      t = ProgramBuilder::D(p.Vec(op, {t, Pick(2) ? Any() : nullptr}, {Imm()}));
    }
  }
  void IntegerOp() {
    static constexpr O kOps[] = {O::v_add_i32,   O::v_and_b32,  O::v_lshlrev_b32,   O::v_xor_b32,
                                 O::v_bfe_u32,   O::v_mul_u32_u24, O::v_mad_u32_u24, O::v_cndmask_b32};
    const O op = kOps[Pick(std::size(kOps))];
    SCInst* inst = p.f.Def(K::VirtualVector, op);
    SCOperand*& t = Target();
    const uint32_t sources = op == O::v_bfe_u32 || op == O::v_mad_u32_u24 ? 3 : 2;
    for (uint32_t s = 0; s < sources; ++s) {
      const uint32_t k = Pick(4);
      if (k == 0 && !scalars.empty()) {
        inst->SetSrcOperand(s, scalars[Pick(static_cast<uint32_t>(scalars.size()))], p.f.C());
      } else if (k == 1) {
        inst->SetSrcImmed(s, AnyWord(in), p.f.C());
      } else {
        inst->SetSrcOperand(s, s == 0 ? t : Any(), p.f.C());
      }
    }
    if (op == O::v_cndmask_b32) inst->SetSrcOperand(2, Mask(), p.f.C());
    t = ProgramBuilder::D(p.Emit(inst));
  }
  void ScalarOp() {
    static constexpr O kOps[] = {O::s_add_i32, O::s_and_b32, O::s_mul_i32, O::s_lshl_b32, O::s_mov_b32};
    const O op = kOps[Pick(std::size(kOps))];
    SCOperand* a = op == O::s_mov_b32 || scalars.empty() ? nullptr : scalars[Pick(static_cast<uint32_t>(scalars.size()))];
    scalars.push_back(ProgramBuilder::D(p.Scalar(op, a, AnyWord(in))));
  }
  void Load() {
    SCInst* load = p.f.Def(K::VirtualVector, O::buffer_load_dword);
    load->SetSrcOperand(0, Any(), p.f.C());
    load->SetSrcOperand(1, resource, p.f.C());
    if (Pick(2) && !scalars.empty()) {
      load->SetSrcOperand(2, scalars[Pick(static_cast<uint32_t>(scalars.size()))], p.f.C());
    } else {
      load->SetSrcImmed(2, AnyWord(in), p.f.C());
    }
    static_cast<SCInstMemBuf*>(load)->offset = static_cast<int32_t>(AnyWord(in));
    Target() = ProgramBuilder::D(p.Emit(load));
  }
  void Store() {
    SCInst* store = p.f.New(O::buffer_store_dword);
    store->SetSrcOperand(0, Any(), p.f.C());
    store->SetSrcOperand(1, Any(), p.f.C());
    store->SetSrcOperand(2, resource, p.f.C());
    store->SetSrcImmed(3, AnyWord(in), p.f.C());
    static_cast<SCInstMemBuf*>(store)->offset = static_cast<int32_t>(AnyWord(in));
    store->SetDstReg(p.f.C(), 0, K::MemUav, 0, 4);
    p.Emit(store);
  }
  SCOperand* Mask() {
    static constexpr SCCondition kConds[] = {SCCondition::Lt, SCCondition::Ge, SCCondition::Nle, SCCondition::Lg};
    return ProgramBuilder::D(p.LaneMask(O::v_cmp_f32, kConds[Pick(std::size(kConds))], Any(), Imm() * 8.0f));
  }
  void Simple() {
    switch (Pick(6)) {
      case 0: case 1: return FloatOp();
      case 2: return IntegerOp();
      case 3: return ScalarOp();
      case 4: return Load();
      default: return Store();
    }
  }

  // A jump table on a scalar selector: 1-8 cases (sometimes 40) of any
  // values, repeats included; each case's values meet in phis at the exit.
  void Switch(int depth) {
    const uint32_t n = Pick(8) == 0 ? 40 : 1 + Pick(8);
    SCOperand* selector = !scalars.empty() && Pick(2) ? scalars[Pick(static_cast<uint32_t>(scalars.size()))]
                                                      : ProgramBuilder::D(p.Scalar(O::s_mov_b32, nullptr, AnyWord(in)));
    SCBlock* header = p.cfg->NewBlock();
    auto* table = ArenaMake<JumpTableRegion>(p.arena, header, nullptr);
    table->parent = p.region;
    header->region = table;
    SCBlockAddEdge(p.cur, header);
    p.cur = header;
    SCInst* tab = p.f.New(O::tabjmp);
    tab->SetSrcOperand(0, selector, p.f.C());
    p.cfg->Pin(p.Emit(tab));
    CFRegion* outer = p.region;
    p.region = table;
    const std::vector<SCOperand*> before = carried;
    std::vector<SCBlock*> ends;
    std::vector<std::vector<SCOperand*>> values;
    for (uint32_t j = 0; j < n; ++j) {
      SCBlock* c = p.Block(table);
      SCBlockAddEdge(header, c);
      table->SetCase(j, static_cast<int32_t>(Pick(2) ? Pick(8) : AnyWord(in)));
      p.cur = c;
      carried = before;
      if (Pick(2)) Statements(depth - 1, false);
      ends.push_back(p.cur);
      values.push_back(carried);
    }
    SCBlock* x = p.Block(table);
    table->exit = x;
    for (SCBlock* e : ends) SCBlockAddEdge(e, x);
    carried = before;
    for (size_t i = 0; i < carried.size(); ++i) {
      std::vector<SCOperand*> srcs;
      bool same = true;
      for (const auto& v : values) {
        srcs.push_back(v[i]);
        same = same && v[i] == before[i];
      }
      if (!same) carried[i] = ProgramBuilder::D(p.Phi(x, srcs));
    }
    p.region = outer;
    p.cur = p.Block(outer);
    SCBlockAddEdge(x, p.cur);
  }

  enum Kind : uint32_t { kSimple, kIf, kUniformIf, kLoop, kSwitch, kContinue, kBreak };

  void Statements(int depth, bool loopTop) {
    const uint32_t n = 1 + Pick(4);
    for (uint32_t k = 0; k < n; ++k) {
      --budget;
      const bool open = depth > 0 && budget > 0 && !in.Done();
      const uint32_t kind = open ? Pick(loopTop ? kBreak + 1 : kContinue) : kSimple;
      if (kind == kSimple) {
        Simple();
      } else if (kind == kIf || kind == kUniformIf) {
        IfElseOverCarried(*this, kind == kIf, [&] { Statements(depth - 1, false); });
      } else if (kind == kSwitch) {
        Switch(depth);
      } else if (kind == kLoop) {
        const int32_t trips = static_cast<int32_t>(Pick(4) ? 1 + Pick(8) : AnyWord(in));
        p.CountedLoop(trips, &carried, [&] { Statements(depth - 1, true); });
      } else {
        p.LeaveIf(Mask(), &carried, kind == kBreak, [&] { Statements(0, false); });
      }
    }
  }
};

void CheckProgram(const SCCFG* cfg, const char* step) {
  std::string problem;
  if (!SCValidateProgram(cfg, &problem)) Finding("virtual", step, problem, cfg);
}
void CheckWaveForm(const SCCFG* cfg, const std::vector<std::pair<int32_t, int32_t>>& before, const char* step) {
  std::string problem;
  if (!SCValidateWaveForm(cfg, before, &problem)) Finding("virtual", step, problem, cfg);
}

// The scheduler in a mode, and with budgets, taken from the input.
void Schedule(Reader& in, Compiler* c) {
  const uint32_t mode = in.Pick(3);
  testing::SetOption(c, Option::ReorderBlockInstructions, mode == 1);
  testing::SetOption(c, Option::HeightScheduling, mode == 2);
  SCInstScheduler* scheduler = SCMakeInstScheduler(c);
  if (in.Pick(2)) {
    scheduler->scalarBudget = static_cast<int32_t>(AnyWord(in));
    scheduler->vectorBudget = static_cast<int32_t>(AnyWord(in));
  }
  scheduler->Run();
}

// A virtual-register program on the target of family 10, checked.
SCTargetInfo* BuildVirtual(Reader& in, ProgramBuilder& p, uint32_t* calls = nullptr, SCInst** resourceInput = nullptr) {
  Compiler* c = p.f.C();
  c->scCfg = p.cfg;
  SCTargetInfo* target = MakeSCTargetInfo(c, 10);
  c->scTargetInfo = target;
  MakeSCShaderInfo(c, in.Pick(2) ? kSCStagePixel : kSCStageCompute);
  SCOperand* lane = ProgramBuilder::D(p.laneFloat);
  std::vector<SCOperand*> carried{lane, ProgramBuilder::D(p.Vec(O::v_mul_f32, {lane, nullptr}, {0.5f})), lane};
  VirtualProgram body{in, p, carried};
  SCInst* resource = p.f.New(O::init_opnd);
  resource->SetDstReg(c, 0, K::VirtualScalar, NextVirtualRegister(c, K::VirtualScalar), 16);
  body.resource = ProgramBuilder::D(p.Emit(resource));
  if (resourceInput) *resourceInput = resource;
  const int depth = 1 + static_cast<int>(in.Pick(8));
  if (in.Pick(2)) {
    body.Statements(depth, false);
  } else {
    p.CountedLoop(static_cast<int32_t>(1 + in.Pick(5)), &carried, [&] { body.Statements(depth - 1, true); });
  }
  const uint32_t callSites = in.Pick(3);
  if (calls) *calls = callSites;
  if (callSites) {
    // A subroutine of temporaries over a caller value, called from the
    // end of the program once or twice; its result comes back by callrtn.
    SCBlock* entry = p.cfg->NewBlock();
    auto* fn = ArenaMake<FuncRegion>(p.arena, entry, entry);
    p.cfg->regions.PushBack(fn);
    entry->region = fn;
    SCBlock* caller = p.cur;
    p.cur = entry;
    SCOperand* sum = carried[0];
    for (uint32_t k = 0, n = 1 + in.Pick(12); k < n; ++k) {
      sum = ProgramBuilder::D(p.Vec(k % 2 ? O::v_add_f32 : O::v_mul_f32, {sum, body.Any()}));
    }
    p.cur = caller;
    for (uint32_t site = 0; site < callSites; ++site) {
      SCBlockSetCallTarget(p.cur, fn, -1);
      SCBlock* back = p.Block(p.cur->region);
      SCBlockAddEdge(p.cur, back);
      p.cur = back;
      SCInst* r = p.f.Def(K::VirtualVector, O::callrtn);
      r->SetSrcOperand(0, sum, c);
      p.Emit(r);
      carried[1] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[1], ProgramBuilder::D(r)}));
    }
  }
  p.Export(0, carried);
  p.Finish();
  CheckProgram(p.cfg, "building");
  return target;
}

void RunVirtual(Reader& in) {
  ProgramBuilder p;
  Compiler* c = p.f.C();
  try {
    uint32_t callSites = 0;
    SCInst* resourceInput = nullptr;
    SCTargetInfo* target = BuildVirtual(in, p, &callSites, &resourceInput);

    SCLegalizer legalizer(c, target, true, true);
    legalizer.Run();
    CheckProgram(p.cfg, "the legaliser");
    Schedule(in, c);
    CheckProgram(p.cfg, "the scheduler");
    SCLegalizerMoveCleanup cleanup(c);
    cleanup.Run();
    CheckProgram(p.cfg, "the move clean-up");

    const auto waveEdges = SCCollectWaveEdges(p.cfg);
    SCWaveCFGen(c).Run();
    CheckWaveForm(p.cfg, waveEdges, "wave control flow");
    SCCleanCFExec(c).Run();
    CheckWaveForm(p.cfg, {}, "EXEC clean-up");
    SCHandleLargeBranch(c).Run();
    CheckWaveForm(p.cfg, {}, "long branches");
    AssignVccToLaneMasks(p.cfg);
    CheckWaveForm(p.cfg, {}, "lane masks to VCC");

    // Allocation with any budgets (also beyond the files) and options; the
    // only failure it may end in is code 3.
    static constexpr uint32_t kBudgets[] = {0, 1, 2, 3, 5, 8, 12, 24, 103, 104, 105, 255, 256, 257, 0xFFFFFFFFu};
    const uint32_t scalars = kBudgets[in.Pick(std::size(kBudgets))];
    const uint32_t vectors = kBudgets[in.Pick(std::size(kBudgets))];
    const uint32_t options = in.Byte();
    SetOption(c, Option::AllocationPreferenceHints, options & 1);
    SetOption(c, Option::SecondColouring, options & 2);
    SetOption(c, Option::CopyRecolouring, options & 4);
    SetOption(c, Option::RematerializeLargeLoads, options & 8);
    SetOption(c, Option::RegisterSpilling, options & 16);
    // Scratch inputs: the buffer resource the program reads (the
    // descriptor, first) and the wave's offset in s0 (read by nothing).
    if (options & 32) {
      SCInst* offset = p.f.New(O::sys_input);
      offset->SetDstReg(c, 0, K::Sgpr, 0, 4);
      SCBlockPrepend(p.cfg->GetMainEntryBlock(), offset);
      p.cfg->Pin(offset);
      p.cfg->secondSpecialInput = offset;
    }
    if (options & 64) p.cfg->firstSpecialInput = resourceInput;
    const AllocationResult r = Allocate(p.f, p.cfg, scalars, vectors);
    if (r.status != 0 && r.status != kSCStatusOutOfRegisters) {
      Finding("virtual", "allocation", "failed with status " + std::to_string(r.status), p.cfg);
    }
    if (r.status == 0) {
      std::string problem;
      if (!SCValidatePostAllocation(p.cfg, &problem)) Finding("virtual", "allocation", problem, p.cfg);
      // The checker follows no calls: programs with calls are checked by
      // the validator alone here.
      AllocationChecker checker(p.cfg);
      if (!callSites && !checker.Check(&problem)) Finding("virtual", "allocation check", problem, p.cfg);
    }
  } catch (const CompileFailure&) {
    // A compile that fails with its status is an answer.
  }
}

// ---- Physical-register programs ----

struct PhysicalProgram : EncoderFixture {
  Reader& in;
  std::map<std::pair<K, int32_t>, SCOperand*> lastDef;
  SCBlock* entry = nullptr;
  int budget = 300;

  PhysicalProgram(Reader& r, int32_t stage) : EncoderFixture(stage), in(r) { entry = cur; }

  int32_t VgprNumber() {
    static constexpr int32_t kEdges[] = {255, 256, 254, 300, 511, 1000, 0x7FFF, -1};
    const uint32_t b = in.Byte();
    return b < 250 ? static_cast<int32_t>(b % 12) : kEdges[b % std::size(kEdges)];
  }
  int32_t SgprNumber() {
    static constexpr int32_t kEdges[] = {103, 104, 102, 105, 127, 200, 0x7FFF, -1};
    const uint32_t b = in.Byte();
    return b < 250 ? static_cast<int32_t>(12 + b % 12) : kEdges[b % std::size(kEdges)];
  }

  SCOperand* Read(K kind, int32_t n, uint16_t size = 4) {
    auto it = lastDef.find({kind, n});
    if (it != lastDef.end() && it->second->size >= size) return it->second;
    SCInst* init = New(O::init_opnd);
    init->SetDstReg(C(), 0, kind, n, size);
    SCBlockPrepend(entry, init);
    return lastDef[{kind, n}] = init->GetDstOperand(0);
  }
  void Src(SCInst* inst, uint32_t i, K kind, int32_t n, uint16_t size = 4) {
    inst->SetSrcOperand(i, Read(kind, n, size), C());
    inst->SetSrcSize(i, size);
  }
  void Dst(SCInst* inst, uint32_t i, K kind, int32_t n, uint16_t size = 4) {
    inst->SetDstReg(C(), i, kind, n, size);
    lastDef[{kind, n}] = inst->GetDstOperand(i);
  }
  SCBlock* NewBlock(CFRegion* region) {
    SCBlock* b = cfg->NewBlock();
    b->region = region;
    main->exit = b;
    return b;
  }
  SCInst* Branch(O op, SCBlock* target) {
    SCInst* i = New(op);
    i->SetSrcLabel(0, target, C());
    return Add(i);
  }

  void Instruction() {
    switch (in.Pick(8)) {
      case 0: case 1: {
        const bool wide = in.Pick(4) == 0;
        SCInst* i = New(wide ? O::buffer_load_dwordx2 : O::buffer_load_dword);
        Src(i, 0, K::Vgpr, VgprNumber());
        Src(i, 1, K::Sgpr, 0, 16);
        i->SetSrcImmed(2, 0, C());
        static_cast<SCInstMemBuf*>(i)->offset = static_cast<int32_t>(in.Pick(3) ? in.Half() & 0xFFF : AnyWord(in));
        Dst(i, 0, K::Vgpr, VgprNumber(), wide ? 8 : 4);
        Add(i);
        return;
      }
      case 2: {
        SCInst* i = New(O::buffer_store_dword);
        Src(i, 0, K::Vgpr, VgprNumber());
        Src(i, 1, K::Vgpr, VgprNumber());
        Src(i, 2, K::Sgpr, 0, 16);
        i->SetSrcImmed(3, 0, C());
        static_cast<SCInstMemBuf*>(i)->offset = static_cast<int32_t>(in.Half() & 0xFFF);
        i->SetDstReg(C(), 0, K::MemUav, 0, 4);
        Add(i);
        return;
      }
      case 3: {
        SCInst* i = New(O::ds_read_b32);
        Src(i, 0, K::Vgpr, VgprNumber());
        Dst(i, 0, K::Vgpr, VgprNumber());
        Add(i);
        return;
      }
      case 4: {
        SCInst* i = New(O::s_load_dword);
        Src(i, 0, K::Sgpr, 8, 8);
        i->SetSrcImmed(1, in.Pick(8) ? in.Byte() * 4 : AnyWord(in), C());
        Dst(i, 0, K::Sgpr, SgprNumber());
        Add(i);
        return;
      }
      case 5: {
        SCInst* i = New(O::v_add_i32);
        Src(i, 0, K::Vgpr, VgprNumber());
        Src(i, 1, K::Vgpr, VgprNumber());
        Dst(i, 0, K::Vgpr, VgprNumber());
        Add(i);
        return;
      }
      case 6: {
        SCInst* i = New(O::v_mov_b32);
        if (in.Pick(2)) {
          Src(i, 0, K::Vgpr, VgprNumber());
        } else {
          i->SetSrcImmed(0, AnyWord(in), C());
        }
        Dst(i, 0, K::Vgpr, VgprNumber());
        Add(i);
        return;
      }
      default: {
        SCInst* i = New(O::s_mov_b32);
        if (in.Pick(2)) {
          Src(i, 0, K::Sgpr, SgprNumber());
        } else {
          i->SetSrcImmed(0, AnyWord(in), C());
        }
        Dst(i, 0, K::Sgpr, SgprNumber());
        Add(i);
        return;
      }
    }
  }

  // Straight code, forward skips and loops; `cur` is left at the block the
  // next piece continues from.
  void Pieces(CFRegion* region, int depth) {
    const uint32_t n = 1 + in.Pick(4);
    for (uint32_t k = 0; k < n; ++k) {
      --budget;
      const uint32_t kind = depth > 0 && budget > 0 && !in.Done() ? in.Pick(4) : 0;
      if (kind <= 1) {
        const uint32_t count = 1 + in.Pick(6);
        for (uint32_t i = 0; i < count; ++i) Instruction();
      } else if (kind == 2) {
        // if: cur branches over the then-part to the join.
        SCBlock* head = cur;
        SCBlock* then = NewBlock(region);
        SCBlock* join = nullptr;
        SCBlockAddEdge(head, then);
        cur = then;
        Pieces(region, depth - 1);
        join = NewBlock(region);
        SCBlockAddEdge(cur, join);
        SCBlockAddEdge(head, join);
        SCBlock* last = cur;
        cur = head;
        Branch(in.Pick(2) ? O::s_cbranch_execz : O::s_cbranch_scc1, join);
        cur = last;
        cur = join;
      } else {
        // loop: header tests and leaves to the exit, the footer jumps back.
        SCBlock* pre = cur;
        SCBlock* header = NewBlock(nullptr);
        auto* loop = ArenaMake<WhileLoop>(arena, header, nullptr, nullptr);
        loop->parent = region;
        loop->depth = region->LoopDepth() + 1;
        header->region = loop;
        SCBlockAddEdge(pre, header);
        cur = header;
        Instruction();
        SCBlock* body = NewBlock(loop);
        SCBlockAddEdge(header, body);
        cur = body;
        Pieces(loop, depth - 1);
        SCBlock* footer = NewBlock(loop);
        SCBlockAddEdge(cur, footer);
        cur = footer;
        Instruction();
        Branch(O::s_branch, header);
        SCBlockAddEdge(footer, header);
        SCBlock* exit = NewBlock(region);
        SCBlockAddEdge(header, exit);
        cur = header;
        Branch(O::s_cbranch_scc0, exit);
        loop->footer = footer;
        loop->exit = exit;
        cur = exit;
      }
    }
  }

  void Export() {
    SCInst* e = New(O::exp);
    e->SetDstReg(C(), 0, K::ExportColour, static_cast<int32_t>(in.Pick(8)), 16);
    const uint32_t mask = in.Byte();
    for (uint32_t k = 0; k < 4; ++k) static_cast<SCInstExport*>(e)->channels[k] = (mask >> k & 1) ? 1 : 0;
    for (uint32_t k = 0; k < 4; ++k) Src(e, k, K::Vgpr, VgprNumber());
    // The packing formats' temporaries.
    for (uint32_t k = 1; k < 4; ++k) Dst(e, k, K::Vgpr, VgprNumber());
    Add(e);
  }

  // Dominator links from a fresh computation (iterative sets).
  void Finish() { SetDominatorsBySets(cfg); }
};

// A vertex-stage program may call its fetch shader: the address pair
// (kind 11) and the second input (kind 16) each declared or missing, in any
// registers. Without both the encoder must fail and insert nothing: true
// when that is the case.
bool DeclareFetchInputs(PhysicalProgram& p) {
  const bool call = p.in.Pick(4) != 0;
  static_cast<SCShaderInfoVS*>(p.info)->flag = call ? 1 : 0;
  const uint32_t which = p.in.Byte();
  auto declare = [&](int32_t kind, K regKind, int32_t number, uint16_t size) {
    auto* d = static_cast<SCInstInternalOp0*>(p.New(O::init_opnd));
    d->inputKind = kind;
    d->SetDstReg(p.C(), 0, regKind, number, size);
    SCBlockPrepend(p.entry, d);
  };
  if (which & 1) declare(11, which & 4 ? K::Vgpr : K::Sgpr, p.SgprNumber(), 8);
  if (which & 2) declare(16, K::Sgpr, p.SgprNumber(), 4);
  return call && (which & 7) != 3;
}

bool HasFetchCall(const SCCFG* cfg) {
  for (const DListNode* b = cfg->blocks.head.next; b != cfg->blocks.End(); b = b->next) {
    for (const SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i->opcode == O::s_swappc_b64) return true;
    }
  }
  return false;
}

// Encoded words: every one belongs to a format and no instruction runs
// past the end.
void CheckWords(const char* variant, const SCShaderInfo* info, const SCCFG* cfg) {
  if (!info || !info->code) return;
  const std::vector<uint32_t> words(info->code, info->code + info->codeBytes / 4);
  const std::vector<DecodedInst> d = DecodeAll(words);
  if (!d.empty() && d.back().format == DecodedFormat::Unknown) {
    Finding(variant, "the encoder", "word " + std::to_string(d.back().position) + " decodes to no format", cfg);
  }
}

void RunPhysical(Reader& in) {
  static constexpr int32_t kStages[] = {kSCStagePixel, kSCStageCompute, kSCStageVertex};
  const int32_t stage = kStages[in.Pick(3)];
  PhysicalProgram p(in, stage);
  try {
    p.Pieces(p.main, 1 + static_cast<int>(in.Pick(6)));
    p.Export();
    const bool refuseCall = stage == kSCStageVertex && DeclareFetchInputs(p);
    p.Finish();
    std::string problem;
    if (!SCValidateProgram(p.cfg, &problem)) Finding("physical", "building", problem, p.cfg);
    // Registers outside the files may come; the passes must bear them, and
    // a program that was inside the files stays inside.
    const bool inside = SCValidatePostAllocation(p.cfg, nullptr);
    auto check = [&](const char* step) {
      if (inside ? !SCValidatePostAllocation(p.cfg, &problem) : !SCValidateProgram(p.cfg, &problem)) {
        Finding("physical", step, problem, p.cfg);
      }
    };
    p.C()->scCfg = p.cfg;
    Schedule(in, p.C());
    check("the scheduler");
    SCWaitInserter(p.C(), p.cfg, in.Pick(4) == 0 ? 2 : 0).InsertWaits();
    check("waits");
    SCRemoveBranches(p.C(), p.cfg).Run();
    check("branch removal");
    SCRegisterTracking(p.C(), p.cfg).Run();
    check("register tracking");
    // Answers 0 or 1; an operand outside a file that it encodes fails it,
    // but an export may drop its sources, so no answer is required here.
    const int32_t result = p.Assemble();
    if (result == 0) CheckWords("physical", p.info, p.cfg);
    if (refuseCall && (result != 1 || HasFetchCall(p.cfg))) {
      Finding("physical", "the encoder", "a fetch-shader call without its declarations", p.cfg);
    }
  } catch (const CompileFailure&) {
    // A compile that fails with its status is an answer.
  }
}

// ---- Through the driver ----

// The program check after every step of the driver's table, in the form
// the step leaves the program: structured, wave form, then allocated.
struct DriverChecks {
  std::vector<std::pair<int32_t, int32_t>> waveEdges;
  bool waveForm = false;
  bool allocated = false;
};

void CheckDriverStep(void* user, const char* step, SCCFG* cfg) {
  auto* k = static_cast<DriverChecks*>(user);
  const std::string name = step;
  std::string problem;
  bool ok = true;
  if (name == "WaveControlFlow") {
    ok = SCValidateWaveForm(cfg, k->waveEdges, &problem);
    k->waveForm = true;
  } else {
    k->allocated = k->allocated || name == "RegisterAllocation";
    ok = k->allocated  ? SCValidatePostAllocation(cfg, &problem)
         : k->waveForm ? SCValidateWaveForm(cfg, {}, &problem)
                       : SCValidateProgram(cfg, &problem);
    if (!k->waveForm) k->waveEdges = SCCollectWaveEdges(cfg);
  }
  if (!ok) Finding("driver", step, problem, cfg);
}

// A virtual program through the product's pass table from the legaliser to
// the encoder, its optional rows on or off as the input says (strength
// reduction, induction variables, unrolling, dead-code removal, scratch
// refinement and data-share pairing too; the other earlier optimisation
// rows stay off). The driver answers the encoder's 0 or 1, or
// the compile fails with a status; code it calls good must decode.
void RunThroughDriver(Reader& in) {
  ProgramBuilder p;
  Compiler* c = p.f.C();
  try {
    BuildVirtual(in, p);
    static constexpr Option kEarlier[] = {Option::SimplifyLoopEdges,   Option::CodeMotion,
                                          Option::BlockValueNumbering, Option::RedundancyFinish,
                                          Option::BackEndIfConversion, Option::Peephole};
    for (Option o : kEarlier) SetOption(c, o, false);
    static constexpr Option kRows[] = {Option::Legalizer,      Option::Scheduler,         Option::LegalizerMoveCleanup,
                                       Option::FixDestinationSizes, Option::RemoveBranches, Option::RegisterTracking,
                                       Option::RemoveUnusedInstructions, Option::CombineDsOffsets};
    const uint32_t rows = in.Byte();
    for (size_t k = 0; k < std::size(kRows); ++k) SetOption(c, kRows[k], (rows >> k & 1) != 0);
    // The loop rows and scratch refinement from a byte after them: inputs
    // without it run none.
    static constexpr Option kLoopRows[] = {Option::StrengthReduction, Option::InductionVariables,
                                           Option::LoopUnrolling, Option::RefineMemory};
    const uint32_t loops = in.Byte();
    for (size_t k = 0; k < std::size(kLoopRows); ++k) SetOption(c, kLoopRows[k], (loops >> k & 1) != 0);
    // What the program exports is what dead-code removal keeps.
    for (DListNode* b = p.cfg->blocks.head.next; b != p.cfg->blocks.End(); b = b->next)
      for (SCInst* i = static_cast<SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i))
        if (i->IsExport()) p.cfg->Pin(i);
    SCBackEndConfig config = ProductDriverConfig().scalar;
    DriverChecks checks;
    checks.waveEdges = SCCollectWaveEdges(p.cfg);
    config.observer = &CheckDriverStep;
    config.observerUser = &checks;
    const int32_t result = SCBackEndDriver(c, nullptr, 1, config);
    if (result != 0 && result != 1) Finding("driver", "the encoder", "result " + std::to_string(result), p.cfg);
    if (result == 0) CheckWords("driver", c->scShaderInfo, p.cfg);
  } catch (const CompileFailure&) {
    // A compile that fails with its status is an answer.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Reader in{data, size};
  const uint32_t variant = in.Byte();
  if (variant & 1) {
    RunPhysical(in);
  } else if ((variant & 3) == 2) {
    RunThroughDriver(in);
  } else {
    RunVirtual(in);
  }
  return 0;
}
