// Structured control flow and subroutines translated from a program of about
// 20,000 constructs (scale 1): ifs nested 64 deep, loops with breaks and
// continues, switches of 100 cases, and 200 equal functions merged under
// option 67. Target: under 50 ms at scale 1, time linear in the constructs
// (scale 2 shows it): blocks go in after the cursor without list scans and
// each function body is hashed once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/warm_heap.h"
#include "bench/il_translate/il_ir_fingerprint.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/ilreader/tests/il_flow_translate_loop.h"

namespace {

using namespace orv::sc;

std::string Program(int scale) {
  std::string main, functions;
  const int functionCount = 200 * scale;
  for (int rep = 0; rep < 50 * scale; ++rep) {  // 3,200 ifs per scale
    for (int d = 0; d < 64; ++d) main += "if_logicalnz r0.x\n";
    main += "mov r1, r1\n";
    for (int d = 0; d < 64; ++d) main += "else\nmov r2, r2\nendif\n";
  }
  for (int rep = 0; rep < 4000 * scale; ++rep)  // 4,000 loops per scale
    main += "whileloop\nif_logicalz r1.x\ncontinue\nendif\nif_logicalnz r2.x\nbreak\nendif\nmov r3, r3\nendloop\n";
  for (int rep = 0; rep < 80 * scale; ++rep) {  // 8,000 cases per scale
    main += "switch r4\n";
    for (int k = 0; k < 100; ++k) main += "case " + std::to_string(k) + "\nmov r5, r5\nbreak\n";
    main += "endswitch\n";
  }
  for (int k = 0; k < functionCount; ++k) {
    main += "call " + std::to_string(k) + "\n";
    functions += "func " + std::to_string(k) + "\nmov r6, r6\nadd r7, r6, r6\nret\n";
  }
  return "il_vs_2_0\n" + main + "endmain\n" + functions + "end\n";
}

// The chip model's compare of the switch value, as a test chip builds it.
IRInst* CaseCondition(int32_t, int32_t reg, int32_t, int32_t, uint32_t, Block*, Compiler* c) {
  IRInst* cmp = NewIRInst(IrOp::IrCmp1D, c);
  cmp->SetOperandNumKind(1, reg, 0, c);
  return cmp;
}

int32_t IdOf(const Block* b) { return b ? b->id : -1; }

// The translated program as text: every block in layout order with its kind,
// level, flags, edges and structured links, and each instruction with its id
// and IL position. A change that leaves the translation alone leaves it equal.
std::string Listing(const CFG& cfg) {
  std::string out;
  auto add = [&](const char* name, int64_t v) {
    out += ' ';
    out += name;
    out += std::to_string(v);
  };
  for (Block* b = cfg.FirstBlock(); b; b = cfg.NextBlock(b)) {
    out += b->Name();
    add("#", b->id);
    add("level", b->nestingLevel);
    add("flags", b->flags);
    add("subr", IdOf(b->subroutineEntry));
    out += " pred";
    for (uint32_t i = 0; i < b->NumPredecessors(); ++i) add("", IdOf(b->Predecessor(i)));
    out += " succ";
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i) add("", IdOf(b->Successor(i)));
    if (b->IsIfHeader()) {
      const auto* h = static_cast<const IfHeader*>(b);
      add("then", IdOf(h->thenBlock));
      add("else", IdOf(h->elseBlock));
      add("footer", IdOf(h->footer));
      add("parent", IdOf(h->parentIf));
      add("top", h->topLevel);
      add("nested", h->noNestedIf);
    }
    if (b->IsLoopHeader()) {
      const auto* h = static_cast<const LoopHeader*>(b);
      add("footer", IdOf(h->footer));
      add("post", IdOf(h->postFooter));
      add("breaks", h->breakCount);
      add("continues", h->continueCount);
      add("topBreak", h->topLevelBreak);
    }
    if (b->IsBreak() || b->IsContinue()) add("target", IdOf(static_cast<const BreakOrContinueBlock*>(b)->target));
    if (b->IsCall()) add("callee", IdOf(static_cast<const CallBlock*>(b)->callee));
    out += '\n';
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      out += "  ";
      out += IrInstListing(*i);
      add("#", i->id);
      add("@", i->ilPosition);
      out += '\n';
    }
  }
  return out;
}

// Five digits of the listing's hash; ORV_BENCH_LISTING names a file that
// receives the whole listing.
double ListingFingerprint(const CFG& cfg) {
  const std::string text = Listing(cfg);
  if (const char* path = std::getenv("ORV_BENCH_LISTING")) {
    if (FILE* f = std::fopen(path, "w")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  return static_cast<double>(std::hash<std::string>{}(text) % 100000);
}

// Out of line so that profilers can count the timed work alone.
[[gnu::noinline]] void TranslateProgram(testing::CfgFixture& f, const std::vector<uint32_t>& words) {
  ILReader reader(words.data(), static_cast<uint32_t>(words.size()), f.c);
  InstallIlTranslationTable(IlTableFamily::Kivo, *f.c->chip);
  f.c->chip->stageRegisterMap = VertexStageMap();
  IlBuildState build(f.cfg);
  IlBlockState blocks;
  IlDeclTables tables;
  testing::TranslateWithStandIn(build, reader, blocks, tables);
}

void BM_TranslateConstructs(benchmark::State& state) {
  const tamsel::test::Assembled a = tamsel::test::Assemble(Program(static_cast<int>(state.range(0))));
  if (a.result != 1) {
    state.SkipWithError(a.error.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto* f = new testing::CfgFixture();
    auto& chip = *static_cast<testing::TestChip*>(f->c->chip);
    chip.config.intCondition = CaseCondition;
    testing::SetOption(f->c, Option::MergeIdenticalFunctions);
    testing::SetOption(f->c, Option::InlineCalls, false);
    state.ResumeTiming();
    const int32_t status = f->c->RunArmed([&] { TranslateProgram(*f, a.words); });
    state.PauseTiming();
    const uint32_t value = f->c->failureValue;
    std::size_t bytes = 0;
    for (const auto& [p, size] : f->client.live) bytes += size;
    state.counters["blocks"] = BlockCounter(f->c);
    state.counters["MB"] = static_cast<double>(bytes) / (1 << 20);
    if (status == 0 && !state.counters.count("listing")) {
      state.counters["listing"] = ListingFingerprint(*f->cfg);
      state.counters["ir_fingerprint"] = orv::bench::IlIrFingerprint(f->cfg);
    }
    delete f;
    if (status != 0) {
      const std::string error = "translation failed: " + std::to_string(status) + " at " + std::to_string(value);
      state.SkipWithError(error.c_str());
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TranslateConstructs)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
