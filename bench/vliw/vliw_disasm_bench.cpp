// Disassembly speed over a large synthetic program per VLIW generation:
// full ALU clauses (vector and transcendental slots, literals, constants),
// texture and vertex clauses, exports.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/vliw/printers.h"
#include "analysis/vliw/tests/vliw_encode.h"

namespace {

using namespace orv::vliw;
using namespace orv::vliw::test;

constexpr std::uint32_t kAluClauses = 400;
constexpr std::uint32_t kFetchClauses = 100;
constexpr std::uint32_t kFetchPerClause = 8;

// 21 groups of 5 slots (4 for Wyran) and a literal pair each.
std::vector<std::uint32_t> AluClause(DisasmTarget t, std::uint32_t* slots) {
  const bool vexan = IsVexanGroup(t);
  const bool tovanAB = IsTovanTarget(t);
  const bool wyran = t == DisasmTarget::Wyran;
  std::vector<std::uint32_t> w;
  std::uint32_t n = 0;
  // n counts two-word slots, and a group adds six, or five for Wyran. The last group starts at n =
  // 120 or 100, so the limit lets all 21 through, for 126 or 105 slots.
  for (int g = 0; g < 21 && n + 7 <= 128; ++g) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      AluFields f;
      f.dstGpr = (g + c) & 63;
      f.dstChan = c;
      f.s0 = {(g + c) & 127u, c};
      // Channel 0 reads the first word of the group's literal pair; the other channels select 131
      // to 133.
      f.s1 = {c == 0 ? static_cast<std::uint32_t>(kSelLiteral) : 130u + c, c == 0 ? 0u : c};
      f.s2 = {kSelPv, c};
      f.bank = c & 3;
      // One slot per group carries the last flag: the fourth on Wyran, elsewhere the fifth one
      // added below.
      f.last = wyran && c == 3;
      auto s = c == 1 ? Op3(vexan ? 20 : 16, f) : Op2(c == 2 ? 1 : 0, f, tovanAB);
      w.insert(w.end(), s.begin(), s.end());
      ++n;
    }
    if (!wyran) {
      AluFields r;
      r.dstGpr = 60;
      r.s0 = {static_cast<std::uint32_t>(g & 127), 1};
      r.last = true;
      auto s = Op2(vexan ? 134 : 102, r, tovanAB);  // RCP_e
      w.insert(w.end(), s.begin(), s.end());
      ++n;
    }
    // The literals follow the slot marked last. The second word is unused padding that keeps the
    // pair whole, and the pair counts as one slot.
    w.push_back(0x3F800000u + static_cast<std::uint32_t>(g));
    w.push_back(0);
    ++n;
  }
  *slots = n;
  return w;
}

Program Build(DisasmTarget t) {
  const bool vexan = IsVexanGroup(t);
  // 400 ALU entries, 100 fetch entries, 8 exports, the final export and the end entry make 510.
  // This must match what is appended below, because the clause addresses start from it.
  const std::uint32_t cfCount = kAluClauses + kFetchPerClause + kFetchClauses + 2;
  std::uint32_t slots = 0;
  const std::vector<std::uint32_t> clause = AluClause(t, &slots);
  Program p;
  std::uint32_t next = cfCount;  // clauses follow the CF program
  std::vector<std::uint32_t> clauses;
  for (std::uint32_t i = 0; i < kAluClauses; ++i) {
    AluCfFields a;
    a.addr = next;
    // The count field holds one less than the number of slots: 126 slots are stored as 125.
    a.count = slots - 1;
    a.mode0 = 1;
    a.bank0 = 1;
    Append(p, AluCf(kAluCf, a));
    clauses.insert(clauses.end(), clause.begin(), clause.end());
    // Addresses advance in two-word slots, so with 126 slots the first clause lies at 510 and the
    // second at 636.
    next += slots;
  }
  for (std::uint32_t i = 0; i < kFetchClauses; ++i) {
    CfFields f;
    f.addr = next;
    f.count = kFetchPerClause - 1;
    // Even clauses are texture fetches and odd ones vertex fetches, fifty of each.
    const bool tex = (i & 1) == 0;
    Append(p, vexan ? VexanCf(tex ? 1 : 2, f) : TovanCf(tex ? kCfTex : kCfVtx, f));
    for (std::uint32_t k = 0; k < kFetchPerClause; ++k) {
      FetchFields ff;
      ff.dstGpr = k;
      ff.srcGpr = k + 1;
      ff.resource = k;
      ff.dstSel[3] = 7;
      auto fw = tex ? Tex(16, ff) : Vtx(0, ff);
      clauses.insert(clauses.end(), fw.begin(), fw.end());
    }
    // A fetch takes two address units, so a clause of eight moves the address by 16.
    next += kFetchPerClause * 2;
  }
  for (std::uint32_t k = 0; k < kFetchPerClause; ++k) {
    ExpFields e;
    e.exportForm = true;
    e.type = 2;
    e.arrayBase = k;
    e.rwGpr = k;
    Append(p, Exp(vexan ? 83 : 39, e, vexan));
  }
  ExpFields last;
  last.exportForm = true;
  last.type = 1;
  last.arrayBase = 60;
  // The final export has an opcode of its own, 84 or 40, where the ones above use 83 or 39.
  Append(p, Exp(vexan ? 84 : 40, last, vexan));
  CfFields end;
  end.eop = true;
  Append(p, vexan ? VexanCf(32, end) : TovanCf(kCfNop, end));
  // The clauses are appended after the padding, so the first one lands exactly at the address
  // handed out as cfCount.
  p.PadTo(cfCount);
  p.words.insert(p.words.end(), clauses.begin(), clauses.end());
  return p;
}

// Stands in for a real output: it adds up the text lengths through the user pointer, so no
// printing cost enters the timing.
int CountBytes(void* user, const char*, const char* text, void*) {
  *static_cast<std::size_t*>(user) += std::strlen(text);
  return 0;
}

void BM_Disassemble(benchmark::State& state) {
  const auto target = static_cast<DisasmTarget>(state.range(0));
  const Program p = Build(target);
  CompileOutputView out;
  out.codeSize = p.size();
  OutputCallback cb{&CountBytes};
  std::size_t text = 0;
  int failed = 0;
  for (auto _ : state) {
    // Statuses are combined with or, so a failure in any iteration is still visible after the
    // loop. The text total keeps growing across iterations and merely keeps the work observable.
    failed |= PrintHwPixelShader(&text, &out, p.bytes(), &cb, 0, target);
    benchmark::DoNotOptimize(text);
  }
  if (failed != 0) state.SkipWithError("the synthetic program did not disassemble cleanly");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * p.size());
  state.counters["code_bytes"] = p.size();
}
BENCHMARK(BM_Disassemble)
    ->ArgName("target")
    ->Arg(static_cast<int>(DisasmTarget::TovanA))
    ->Arg(static_cast<int>(DisasmTarget::UlvanB))
    ->Arg(static_cast<int>(DisasmTarget::Vexan))
    ->Arg(static_cast<int>(DisasmTarget::Wyran))
    ->Unit(benchmark::kMillisecond);

}  // namespace
