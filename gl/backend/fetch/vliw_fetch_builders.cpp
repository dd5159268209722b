/*
 * Builds a fetch program for a request and packs it, behind a header of records, into one
 * allocated block. The two entry points check generation and variant, then hand over to the plain
 * builder or the multi-fetch builder. Both fill a Program, whose control-flow list is in execution
 * order while ALU words and fetches gather in areas of their own. Entries hold positions inside an
 * area, so byte offsets exist only once Measure has seen the finished lists. Finish allocates,
 * fills the records and lets Write encode the code, so a refusal before it leaves nothing to free.
 */
#include "gl/backend/fetch/vliw_fetch_builders.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/os/memory.h"
#include "gl/backend/fetch/vliw_fetch_words.h"

namespace orv::backend {
namespace {

using namespace vliwfetch;

constexpr uint32_t kAreaAlign = 64;
constexpr uint32_t kFetchBytes = 16;
// The integer division has 15 instructions in 12 groups, and 5 of those groups read the divisor as
// a literal, which adds one slot each: 20 in total. The generation 4 sequence takes 5. Update this
// when either sequence changes, since clause splitting relies on it.
constexpr uint32_t kDivisionSlots = 20;  // the longer of the two sequences
constexpr uint32_t kVexanFetchesPerClause = 16;
constexpr uint32_t kTovanFetchesPerClause = 8;
constexpr uint32_t kMegaFetchGroupBytes = 32;
constexpr uint32_t kFixedFactor = 0x37800000;           // 2^-16
constexpr uint32_t kFixedNormalizeFactor = 0x30000100;  // 2^-16 / (2^15 - 1) of a 16.16 value
constexpr uint32_t kFloatOne = 0x3F800000;
constexpr uint32_t kTovanFetchOpcodeGrouped = 2;
constexpr uint32_t kTovanFetchOpcodePlain = 3;

uint32_t AlignUp(uint32_t value, uint32_t align) { return (value + align - 1) / align * align; }
uint32_t Bit(uint32_t c) { return 1u << c; }

AluSource Reg(uint32_t gpr, uint32_t chan) { return {gpr, chan, false}; }
AluSource Lit(uint32_t chan = kX) { return {kSelLiteral, chan, false}; }
// PrevScalar and PrevVector read the result of the group just before, so a group that uses them
// must stay directly behind the one that produces the value.
AluSource PrevScalar() { return {kSelPrevScalar, kX, false}; }
AluSource PrevVector(uint32_t chan) { return {kSelPrevVector, chan, false}; }
AluInst Op(AluOp op, uint32_t gpr, uint32_t chan, AluSource a, AluSource b = {}, AluSource c = {}) {
  AluInst inst;
  inst.op = op;
  inst.dstGpr = gpr;
  inst.dstChan = chan;
  inst.src[0] = a;
  inst.src[1] = b;
  inst.src[2] = c;
  return inst;
}

// Where an attribute's fetch takes its index from.
struct IndexSource {
  uint32_t gpr = 0;
  uint32_t chan = kX;
  uint32_t fetchType = kVertexData;
};

struct IndexPlan {
  std::vector<IndexSource> sources;  // per attribute
  std::vector<uint32_t> computed;    // divisor of R1, R2, ...
  uint32_t stepRate[2] = {0, 0};
};

// Decides for each attribute which register channel holds its index. Divisor 0 uses R0.x and
// divisor 1 uses R0.w; the first two other divisors get the step rates in R0.y and R0.z, and the
// rest a computed quotient in R1, R2 and so on. Divisors 3, 3, 5, 7, 7 give y, y, z, R1, R1 on
// generations 3-4, but y, R1, z, R2, R2 on generations 0-2, where a step rate is not shared.
IndexPlan ClassifyIndices(int generation, uint32_t count, const FetchAttribute* attributes) {
  const bool vexan = !IsTovanGeneration(generation);
  IndexPlan plan;
  uint32_t stepRates = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const FetchAttribute& a = attributes[i];
    IndexSource s;
    if (a.divisor == 0) {
      s.fetchType = vexan && a.mapped == 0 ? kInstanceData : kVertexData;
    } else if (a.divisor == 1) {
      s = {0, kW, kInstanceData};
    } else {
      bool found = false;
      if (vexan) {
        for (uint32_t r = 0; r < stepRates && !found; ++r) {
          if (plan.stepRate[r] == a.divisor) s = {0, r == 0 ? kY : kZ, kInstanceData}, found = true;
        }
      }
      // A computed quotient is shared on all generations, so a divisor is divided at most once.
      for (uint32_t k = 0; k < plan.computed.size() && !found; ++k) {
        if (plan.computed[k] == a.divisor) s = {k + 1, kX, kInstanceData}, found = true;
      }
      // On generations 0-2 a repeat of a step-rate divisor is computed.
      bool repeat = false;
      for (uint32_t r = 0; r < stepRates; ++r) repeat = repeat || plan.stepRate[r] == a.divisor;
      // The repeat test keeps a divisor from taking both step rates on generations 0-2, where the
      // lookup above is skipped.
      if (!found && !repeat && stepRates < 2) {
        plan.stepRate[stepRates] = a.divisor;
        s = {0, stepRates == 0 ? kY : kZ, kInstanceData};
        ++stepRates;
        found = true;
      }
      if (!found) {
        plan.computed.push_back(a.divisor);
        // The size after the push is the register number, because quotients start at R1 and R0
        // holds the incoming values.
        s = {static_cast<uint32_t>(plan.computed.size()), kX, kInstanceData};
      }
    }
    plan.sources.push_back(s);
  }
  return plan;
}

// The program being built: control-flow entries placed once the sizes of
// the three areas are known.
struct CfEntry {
  enum Kind { kAlu, kFetch, kReturn } kind;
  uint32_t start;  // slot in the ALU area, or fetch index
  uint32_t count;  // slots, or fetches
  bool barrier;
};

struct Program {
  int generation = 0;
  uint32_t fetchOpcode = kTovanFetchOpcodePlain;
  std::vector<CfEntry> cf;
  std::vector<uint32_t> alu;  // two words per slot
  std::vector<VertexFetch> fetches;

  // Literal pairs count as slots too, since they take the same 8 bytes as an instruction.
  uint32_t AluSlots() const { return static_cast<uint32_t>(alu.size() / 2); }
  // The clause covers everything emitted since `start`, so it has to be added before any code
  // meant for another clause is emitted.
  void AddAluClause(uint32_t start) { cf.push_back({CfEntry::kAlu, start, AluSlots() - start, true}); }
  // Fetch clauses of `per` instructions over fetches [from, to).
  void AddFetchClauses(uint32_t from, uint32_t to, uint32_t per, bool firstBarrier) {
    for (uint32_t i = from; i < to; i += per) {
      cf.push_back({CfEntry::kFetch, i, std::min(per, to - i), i == from && firstBarrier});
    }
  }

  struct Layout {
    uint32_t cfBytes, aluStart, aluEnd, fetchStart, codeBytes;
  };
  // Call this only when all three lists are final, because one more control-flow entry can move
  // both later areas. For example, 3 entries take 24 bytes, so ALU code starts at 64; 20 slots end
  // it at 224, fetches start at 256, and 5 of them give 336 code bytes. The end is not padded
  // here.
  Layout Measure() const {
    Layout l;
    l.cfBytes = static_cast<uint32_t>(cf.size()) * 8;
    l.aluStart = AlignUp(l.cfBytes, kAreaAlign);
    l.aluEnd = l.aluStart + AluSlots() * 8;
    l.fetchStart = AlignUp(l.aluEnd, kAreaAlign);
    l.codeBytes = l.fetchStart + static_cast<uint32_t>(fetches.size()) * kFetchBytes;
    return l;
  }
  // Writes only the words of the three areas, so the gaps between them keep what the buffer held;
  // Finish clears it first. Offsets put into the clause words count from the start of the code,
  // not of the block.
  void Write(uint8_t* code, const Layout& l) const {
    auto put = [code](uint32_t offset, uint32_t word) { std::memcpy(code + offset, &word, 4); };
    for (size_t i = 0; i < cf.size(); ++i) {
      const CfEntry& e = cf[i];
      CfWords w{};
      switch (e.kind) {
        case CfEntry::kAlu: w = AluClauseWords(l.aluStart + e.start * 8, e.count); break;
        case CfEntry::kFetch:
          w = FetchClauseWords(generation, l.fetchStart + e.start * kFetchBytes, e.count, e.barrier, fetchOpcode);
          break;
        case CfEntry::kReturn: w = ReturnWords(generation); break;
      }
      put(static_cast<uint32_t>(i) * 8, w.w0);
      put(static_cast<uint32_t>(i) * 8 + 4, w.w1);
    }
    for (size_t i = 0; i < alu.size(); ++i) put(l.aluStart + static_cast<uint32_t>(i) * 4, alu[i]);
    for (size_t i = 0; i < fetches.size(); ++i) {
      uint32_t words[4];
      EncodeVertexFetch(fetches[i], words);
      for (uint32_t k = 0; k < 4; ++k) put(l.fetchStart + static_cast<uint32_t>(i) * kFetchBytes + k * 4, words[k]);
    }
  }
};

// Rk.x = R0.w / d. Generations 0-3: exact unsigned division by an integer
// reciprocal refined once; the quotient estimate is never too high and is
// raised by one when the remainder reaches d. Generation 4: a float
// reciprocal.
void EmitInstanceIndex(int generation, uint32_t k, uint32_t t, uint32_t u, uint32_t d, std::vector<uint32_t>& out) {
  if (generation == 4) {
    float reciprocal = static_cast<float>(1.0L / d);
    uint32_t bits;
    std::memcpy(&bits, &reciprocal, 4);
    const uint32_t literal[4] = {bits, bits, 0, 0};
    const AluInst seq[] = {Op(AluOp::kUToF, t, kX, Reg(0, kW)), Op(AluOp::kMov, u, kX, Lit()),
                           Op(AluOp::kMul, t, kX, Reg(u, kX), Reg(t, kX)), Op(AluOp::kFToU, k, kX, Reg(t, kX))};
    // Only the move reads a literal, so it is the only group that gets literal words although the
    // array is passed to all four.
    for (const AluInst& inst : seq) EncodeAluGroup(generation, &inst, 1, literal, out);
    return;
  }
  const uint32_t literal[4] = {d, d, 0, 0};
  const AluSource zero{kSelConstZero, kX, false};
  const AluSource one{kSelIntOne, kX, false};
  // The first seven groups estimate 2^32 / d, measure the error of estimate times d, and correct
  // the estimate up or down by it. The last five multiply by R0.w and fix the quotient. With d = 3
  // and a refined reciprocal of 0x55555555, index 9 first gives 2; the remainder 9 - 6 = 3 reaches
  // d, so 3 is chosen. Index 10 gives 3 with remainder 1 and stays 3.
  const AluInst groups[][2] = {
      {Op(AluOp::kRcpUint, k, kW, Lit())},
      {Op(AluOp::kMulloUint, k, kZ, Lit(), PrevScalar())},
      {Op(AluOp::kSubInt, t, kX, zero, PrevScalar()), Op(AluOp::kMulhiUint, k, kY, Lit(), Reg(k, kW))},
      {Op(AluOp::kCndeInt, t, kW, PrevScalar(), PrevVector(kX), Reg(k, kZ))},
      {Op(AluOp::kMulhiUint, u, kZ, PrevVector(kW), Reg(k, kW))},
      {Op(AluOp::kAddInt, t, kX, Reg(k, kW), PrevScalar()), Op(AluOp::kSubInt, t, kY, Reg(k, kW), PrevScalar())},
      {Op(AluOp::kCndeInt, t, kW, Reg(k, kY), PrevVector(kX), PrevVector(kY))},
      // The estimate q, q + 1 and q * d; the remainder picks one of the two.
      {Op(AluOp::kMulhiUint, k, kZ, PrevVector(kW), Reg(0, kW))},
      {Op(AluOp::kAddInt, k, kW, PrevScalar(), one), Op(AluOp::kMulloUint, u, kY, PrevScalar(), Lit())},
      {Op(AluOp::kSubInt, t, kX, Reg(0, kW), PrevScalar())},
      {Op(AluOp::kSetGeUint, t, kZ, PrevVector(kX), Lit())},
      {Op(AluOp::kCndeInt, k, kX, PrevVector(kZ), Reg(k, kZ), Reg(k, kW))},
  };
  // Must match the rows above: a one-instruction row still has a default second element, which
  // must not be encoded.
  constexpr uint32_t kGroupSizes[std::size(groups)] = {1, 1, 2, 1, 1, 2, 1, 1, 2, 1, 1, 1};
  for (uint32_t g = 0; g < std::size(groups); ++g) EncodeAluGroup(generation, groups[g], kGroupSizes[g], literal, out);
}

// Quotients go to R1..Rn and all divisions share the scratch registers R(n+1) and R(n+2), which is
// safe to do because each division starts afresh from R0.w and its literal.
void EmitInstanceIndices(Program& p, const IndexPlan& plan) {
  const uint32_t n = static_cast<uint32_t>(plan.computed.size());
  uint32_t clauseStart = 0;
  for (uint32_t i = 0; i < n; ++i) {
    EmitInstanceIndex(p.generation, i + 1, n + 1, n + 2, plan.computed[i], p.alu);
    const uint32_t used = p.AluSlots() - clauseStart;
    // The clause is closed when another full division might not fit. A division is therefore never
    // split, which its reads of previous-group results depend on.
    if (i + 1 == n || used + kDivisionSlots > kMaxAluClauseSlots) {
      p.AddAluClause(clauseStart);
      clauseStart = p.AluSlots();
    }
  }
}

// One ALU clause converting an attribute's integers to float.
void EmitConversion(Program& p, const FetchAttribute& a) {
  const int g = p.generation;
  const uint32_t src = a.bufferIndex + 1;
  const uint32_t dst = a.slot + 1;
  uint32_t channels[4] = {kX};
  uint32_t n = 1;
  for (uint32_t c = kY; c <= kW; ++c) {
    if (a.select[c] == c) channels[n++] = c;
  }
  uint32_t mask = 0;
  for (uint32_t i = 0; i < n; ++i) mask |= Bit(channels[i]);
  const uint32_t start = p.AluSlots();
  if (a.numberKind == 2) {
    for (uint32_t i = 0; i < n; ++i) {
      const AluInst inst = Op(AluOp::kIToF, dst, channels[i], Reg(src, channels[i]));
      EncodeAluGroup(g, &inst, 1, nullptr, p.alu);
    }
  } else if (a.numberKind == 1) {
    // The plain factor reads the integer as 16.16 fixed point: 0x18000 is 98304, and 98304 / 65536
    // gives 1.5.
    const uint32_t factor = a.fixedNormalize != 0 ? kFixedNormalizeFactor : kFixedFactor;
    const uint32_t literal[4] = {factor, factor, factor, factor};
    if (g == 4) {
      // On generation 4 the conversions share one group, so the next group can take each product's
      // operand from the same channel of the previous vector result. Nothing may be emitted
      // between the two.
      EncodeAluOp(g, AluOp::kIToF, mask, dst, Identity(src), Identity(kSelConstZero), nullptr, p.alu);
      AluInst group[4];
      for (uint32_t i = 0; i < n; ++i) {
        group[i] = Op(AluOp::kMul, dst, channels[i], PrevVector(channels[i]), Lit(channels[i]));
      }
      EncodeAluGroup(g, group, n, literal, p.alu);
    } else {
      // The integer of each channel comes as the previous scalar result.
      AluInst first = Op(AluOp::kIToF, dst, channels[0], Reg(src, channels[0]));
      // The unscaled value is not written to the register; it is only passed on to the next
      // group's multiply.
      first.write = false;
      EncodeAluGroup(g, &first, 1, nullptr, p.alu);
      for (uint32_t i = 0; i < n; ++i) {
        // Each group scales one channel and converts the next one, so n channels take n + 1
        // groups. For x and y these are: convert x; scale x and convert y; scale y.
        AluInst group[2] = {Op(AluOp::kMul, dst, channels[i], PrevScalar(), Lit())};
        uint32_t size = 1;
        if (i + 1 < n) {
          group[1] = Op(AluOp::kIToF, dst, channels[i + 1], Reg(src, channels[i + 1]));
          group[1].write = false;
          size = 2;
        }
        EncodeAluGroup(g, group, size, literal, p.alu);
      }
    }
    // Channels y, z and w that were not converted get 0, 0 and 1.0. With mask 0x3 the rest is 0xC,
    // so z becomes 0 and w becomes 1.0.
    const uint32_t rest = 0xE & ~mask;
    if (rest != 0) {
      const uint32_t defaults[4] = {0, 0, 0, kFloatOne};
      EncodeMovLiteral(g, rest, dst, defaults, p.alu);
    }
  }
  if (p.AluSlots() > start) p.AddAluClause(start);
}

// Fills in what depends on the attribute alone; the callers add the index source. Up to generation
// 3 each fetch starts as a mega-fetch of its own element, stored as bytes minus one, so 12 bytes
// become 11. Grouping may change that later.
VertexFetch AttributeFetch(int generation, const FetchAttribute& a) {
  const ElementFormat format = FetchElementFormat(generation, a.elementType);
  VertexFetch f;
  f.bufferId = IsTovanGeneration(generation) ? a.bufferIndex + kTovanBufferBase : a.bufferIndex;
  f.target = a.slot;
  for (uint32_t c = 0; c < 4; ++c) f.dstSelect[c] = a.select[c];
  f.dataFormat = format.dataFormat;
  f.numberFormat = a.numberKind;
  f.isSigned = a.isSigned;
  f.signRepresentation = SignRepresentationBit(a.signRepresentation);
  if (generation <= 3) {
    f.megaFetch = true;
    f.megaFetchCount = (format.bytes - 1) & 0x3F;
  }
  return f;
}

// Groups consecutive fetches of one buffer and index whose elements follow
// each other into mega-fetches of at most 32 bytes, never across a clause.
void GroupTovanMegaFetches(Program& p, uint32_t first, uint32_t count, const FetchAttribute* attributes,
                           const uint32_t* attributeOf) {
  if (count == 0) return;
  std::vector<bool> start(count, false);
  std::vector<uint32_t> bytes(count);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = FetchElementFormat(p.generation, attributes[attributeOf[i]].elementType).bytes;
  uint32_t total = 0;
  for (uint32_t i = count; i-- > 0;) {
    if (i + 1 < count) {
      const FetchAttribute& a = attributes[attributeOf[i]];
      const FetchAttribute& next = attributes[attributeOf[i + 1]];
      const VertexFetch& fa = p.fetches[first + i];
      const VertexFetch& fn = p.fetches[first + i + 1];
      // A follower reads through its group start's buffer and index.
      const bool sameSource = fa.bufferId == fn.bufferId && fa.indexGpr == fn.indexGpr &&
                              fa.indexChan == fn.indexChan && fa.fetchType == fn.fetchType;
      // The test uses the position in the whole fetch list, because clauses are cut every 8
      // fetches from its start. It holds only while the callers add these clauses from fetch 0.
      if ((first + i + 1) % kTovanFetchesPerClause == 0 || total + bytes[i] > kMegaFetchGroupBytes ||
          next.offset != a.offset + bytes[i] || !sameSource) {
        start[i + 1] = true;
        total = 0;
      }
    }
    total += bytes[i];
    p.fetches[first + i].megaFetchCount = (total - 1) & 0x3F;
  }
  // The backward pass marks a start only when it looks at the preceding fetch, so the first one
  // has to be marked here.
  start[0] = true;
  uint32_t groupStart = 0;
  for (uint32_t i = 0; i < count; ++i) {
    VertexFetch& f = p.fetches[first + i];
    f.megaFetch = start[i];
    if (start[i]) {
      groupStart = i;
      f.offset = 0;
    } else {
      f.bufferId = p.fetches[first + groupStart].bufferId;
      // Followers are addressed relative to their group's start: in the example above the last two
      // get offsets 12 and 20.
      f.offset = attributes[attributeOf[i]].offset - attributes[attributeOf[groupStart]].offset;
    }
  }
}

// Header records before the code: sized for the highest buffer index.
uint32_t HeaderRecords(uint32_t count, const FetchAttribute* attributes) {
  uint32_t buffers = count;
  for (uint32_t i = 0; i < count; ++i) buffers = std::max(buffers, attributes[i].bufferIndex + 1);
  return buffers + 2;
}

int Finish(const Program& p, uint32_t count, const FetchAttribute* attributes, const uint32_t record1[7],
           void** block, uint32_t* size) {
  const Program::Layout l = p.Measure();
  const uint32_t header = HeaderRecords(count, attributes);
  // The code size is rounded up to whole records: 336 code bytes are 12 records, and with 8 header
  // records the block takes 560 bytes.
  const uint32_t total = ((l.codeBytes + kFetchRecordBytes - 1) / kFetchRecordBytes + header) * kFetchRecordBytes;
  auto* bytes = static_cast<uint8_t*>(os::MemAllocUntagged(total));
  // The outputs are assigned only at the end, so returning here leaves them as they were.
  if (bytes == nullptr) return 0;
  // Padding, unused record words and buffers that no attribute names all rely on this to read as
  // zero.
  std::memset(bytes, 0, total);
  auto put = [bytes](uint32_t record, uint32_t word, uint32_t value) {
    std::memcpy(bytes + record * kFetchRecordBytes + word * 4, &value, 4);
  };
  const uint32_t record0[7] = {count, 1, 1, 2, count, header, l.codeBytes};
  for (uint32_t w = 0; w < 7; ++w) {
    put(0, w, record0[w]);
    put(1, w, record1[w]);
  }
  // Attributes sharing a buffer write the same record, so the stride of the last one stays.
  for (uint32_t i = 0; i < count; ++i) put(attributes[i].bufferIndex + 2, 0, attributes[i].stride);
  p.Write(bytes + header * kFetchRecordBytes, l);
  *block = bytes;
  *size = total;
  return 1;
}

// The plain program of both families.
int BuildPlainFetch(const FetchShaderRequest& request, uint32_t count, const FetchAttribute* attributes,
                    void** block, uint32_t* size, uint32_t fetchOpcode) {
  Program p;
  p.generation = request.generation;
  p.fetchOpcode = fetchOpcode;
  const bool vexan = !IsTovanGeneration(p.generation);
  const IndexPlan plan = ClassifyIndices(p.generation, count, attributes);
  EmitInstanceIndices(p, plan);

  std::vector<uint32_t> attributeOf(count);
  for (uint32_t i = 0; i < count; ++i) {
    const FetchAttribute& a = attributes[i];
    VertexFetch f = AttributeFetch(p.generation, a);
    f.indexGpr = plan.sources[i].gpr;
    f.indexChan = plan.sources[i].chan;
    f.fetchType = plan.sources[i].fetchType;
    if (vexan && a.mapped == 0) {
      f.instruction = kFetchToRegister;
      // Such a fetch writes a register directly and delivers only its first component.
      f.dstSelect[1] = f.dstSelect[2] = f.dstSelect[3] = kSelectUnwritten;
    }
    p.fetches.push_back(f);
    attributeOf[i] = i;
  }
  bool emitted = !p.cf.empty();
  uint32_t from = 0;
  // An unmapped first attribute gets a clause of its own, and setting `emitted` makes the clause
  // after it wait on a barrier.
  if (vexan && count > 0 && attributes[0].mapped == 0) {
    p.AddFetchClauses(0, 1, 1, false);
    from = 1;
    emitted = true;
  }
  const uint32_t per = p.generation <= 1 ? kTovanFetchesPerClause : kVexanFetchesPerClause;
  if (p.generation <= 1 && fetchOpcode == kTovanFetchOpcodeGrouped) {
    GroupTovanMegaFetches(p, 0, count, attributes, attributeOf.data());
  }
  p.AddFetchClauses(from, count, per, emitted);
  for (uint32_t i = 0; i < count; ++i) {
    if (attributes[i].convertToFloat != 0) EmitConversion(p, attributes[i]);
  }
  const uint32_t n = static_cast<uint32_t>(plan.computed.size());
  // With n quotients and two scratch registers in use, the copy of R0 goes to the next free one: n
  // = 2 uses R1 to R4 and copies to R5. Zero means there is no copy.
  const uint32_t extra = n > 0 ? n + 3 : 0;
  if (n > 0) {
    const uint32_t start = p.AluSlots();
    EncodeRegisterCopy(p.generation, extra, p.alu);
    p.AddAluClause(start);
  }
  p.cf.push_back({CfEntry::kReturn, 0, 0, true});

  if (vexan) {
    const uint32_t record1[7] = {0, extra, plan.stepRate[0], plan.stepRate[1], 0, 0, 0};
    return Finish(p, count, attributes, record1, block, size);
  }
  // The return entry must already be in the list, since the sizes stored below include it. They
  // are in units of 8 bytes.
  const Program::Layout l = p.Measure();
  const uint32_t record1[7] = {0, l.cfBytes / 8, l.aluEnd / 8, l.codeBytes / 8, extra, plan.stepRate[0],
                               plan.stepRate[1]};
  return Finish(p, count, attributes, record1, block, size);
}

// The short prologue of a multi-fetch variant: R0 takes the copy indices,
// the incoming values are kept in R(base).
void EmitShortPrologue(Program& p, int variant, uint32_t base) {
  const int g = p.generation;
  // The moves into R0 are conversions on the oldest generation, one group each.
  auto intoR0Split = [&](uint32_t mask, const ChannelSource& src) {
    if (g != 0) {
      EncodeMov(g, mask, 0, src, p.alu);
      return;
    }
    for (uint32_t c = 0; c < 4; ++c) {
      if (mask & Bit(c)) EncodeAluOp(g, AluOp::kFToU, Bit(c), 0, src, Identity(kSelConstZero), nullptr, p.alu);
    }
  };
  switch (variant) {
    case 1:
      // R0.x is saved before it is replaced. From R0 = (a, b, c) the base register gets a in x and
      // R0 becomes (b, c, c). When the moves are split, x is written before y, so b is still there
      // to be read.
      EncodeMov(g, Bit(kX), base, Identity(0), p.alu);
      intoR0Split(Bit(kX) | Bit(kY), Swizzle(0, kY, kZ, kZ, kW));
      break;
    case 2:
      // The base register can be R1, so R0 is parked in the temporary until R1 has been read;
      // saving it directly would destroy the new indices.
      EncodeMov(g, 0xF, kClauseTemporary, Swizzle(0, kZ, kY, kX, kW), p.alu);
      intoR0Split(0xF, Identity(1));
      EncodeMov(g, 0xF, base, Identity(kClauseTemporary), p.alu);
      break;
    default:
      EncodeMov(g, Bit(kX) | Bit(kY), kClauseTemporary, Identity(0), p.alu);
      // R1.w is overwritten to gather all four indices in one register. With R0.z = c and R1 = (p,
      // q, r, s), R0 becomes (c, p, q, r).
      EncodeMov(g, Bit(kW), 1, Swizzle(0, kX, kY, kZ, kZ), p.alu);
      intoR0Split(0xF, Swizzle(1, kW, kX, kY, kZ));
      EncodeMov(g, Bit(kX) | Bit(kY), base, Identity(kClauseTemporary), p.alu);
      break;
  }
}

// Emits the whole attribute list once per copy, variant + 1 times, each copy with its own index
// channel and targets. The options pointer must not be null; the entry points send a null one to
// the plain builder.
int BuildVariantFetch(const FetchShaderRequest& request, uint32_t count, const FetchAttribute* attributes,
                      void** block, uint32_t* size, uint32_t fetchOpcode) {
  const VliwFetchOptions& options = *request.vliwOptions;
  // The long prologues are not built; the semantic table has one row per
  // slot.
  if (options.prologueFlag != 0) return 0;
  // This has to precede the loop below, which uses the slot as a row of the semantic table.
  for (uint32_t i = 0; i < count; ++i) {
    if (attributes[i].slot >= VliwFetchOptions::kSlots) return 0;
  }
  Program p;
  p.generation = request.generation;
  p.fetchOpcode = fetchOpcode;
  const int variant = options.variant;
  const uint32_t copies = static_cast<uint32_t>(variant) + 1;
  EmitShortPrologue(p, variant, static_cast<uint32_t>(options.baseRegister) + 1u);
  // One clause takes the entire prologue, so the temporary is written and read inside the same
  // clause.
  p.AddAluClause(0);

  std::vector<uint32_t> attributeOf(count);
  for (uint32_t k = 0; k < copies; ++k) {
    for (uint32_t i = 0; i < count; ++i) {
      const FetchAttribute& a = attributes[i];
      VertexFetch f = AttributeFetch(p.generation, a);
      f.target = static_cast<uint32_t>(options.semanticTable[a.slot][k]) & 0xFF;
      if (a.divisor != 0) {
        f.fetchType = kInstanceData;
        f.indexChan = kZ;
      } else {
        f.indexChan = k;
      }
      p.fetches.push_back(f);
      attributeOf[i] = i;
    }
    if (p.generation <= 1 && fetchOpcode == kTovanFetchOpcodeGrouped) {
      // Copies are grouped one at a time, so no group spans two of them. Passing the first fetch's
      // position keeps the clause test right: with 3 attributes and 3 copies, fetch 8 opens a new
      // clause and a new group.
      GroupTovanMegaFetches(p, k * count, count, attributes, attributeOf.data());
    }
  }
  const uint32_t per = p.generation <= 1 ? kTovanFetchesPerClause : kVexanFetchesPerClause;
  p.AddFetchClauses(0, count * copies, per, true);
  p.cf.push_back({CfEntry::kReturn, 0, 0, true});

  if (!IsTovanGeneration(p.generation)) {
    // The all-ones word takes the place where the plain program stores its second step rate.
    const uint32_t record1[7] = {0, 0, 0, 0xFFFFFFFFu, 0, 0, 0};
    return Finish(p, count, attributes, record1, block, size);
  }
  const Program::Layout l = p.Measure();
  const uint32_t record1[7] = {0, l.cfBytes / 8, l.aluEnd / 8, l.codeBytes / 8, 0, 0, 0xFFFFFFFFu};
  return Finish(p, count, attributes, record1, block, size);
}

// Missing options count as variant 0 here and in Plain.
bool KnownVariant(const FetchShaderRequest& request) {
  return request.vliwOptions == nullptr || (request.vliwOptions->variant >= 0 && request.vliwOptions->variant <= 3);
}
bool Plain(const FetchShaderRequest& request) {
  return request.vliwOptions == nullptr || request.vliwOptions->variant == 0;
}

}  // namespace

int BuildTovanFetchSubroutine(const FetchShaderRequest& request, uint32_t count, const FetchAttribute* attributes,
                              void** block, uint32_t* size, HwShaderInfo& info) {
  if (request.generation < 0 || request.generation > 2 || !KnownVariant(request)) return 0;
  // Generation 2 shares the Tovan encoding but does not group its fetches, so it gets 0 and the
  // plain opcode.
  info.words[kInfoWordFetchGrouping] = request.generation <= 1 ? 1 : 0;
  const uint32_t opcode =
      info.words[kInfoWordFetchGrouping] == 1 ? kTovanFetchOpcodeGrouped : kTovanFetchOpcodePlain;
  return Plain(request) ? BuildPlainFetch(request, count, attributes, block, size, opcode)
                        : BuildVariantFetch(request, count, attributes, block, size, opcode);
}

int BuildVexanFetchSubroutine(const FetchShaderRequest& request, uint32_t count, const FetchAttribute* attributes,
                              void** block, uint32_t* size) {
  if (request.generation < 3 || request.generation > kLastVliwGeneration || !KnownVariant(request)) return 0;
  // The opcode argument is 0 because the clause encoding of these generations does not read it.
  return Plain(request) ? BuildPlainFetch(request, count, attributes, block, size, 0)
                        : BuildVariantFetch(request, count, attributes, block, size, 0);
}

void FreeVliwFetchSubroutine(void* block) { os::MemFreeUntagged(block); }

}  // namespace orv::backend
