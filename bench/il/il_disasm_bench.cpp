// Disassembly speed over a large synthetic IL stream holding every syntax
// class, flow control, declarations and the special opcodes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "analysis/il/il_opcode_names.h"
#include "analysis/il/il_tokens.h"

namespace {

using orv::il::IlOperandToken;

constexpr uint32_t kMod = orv::il::kIlModifierFollows;
constexpr uint32_t kImm = orv::il::kIlImmediateFollows;
constexpr uint32_t kDim = orv::il::kIlDimensionFollows;

uint32_t R(uint32_t n) { return IlOperandToken(4, n); }
// The controls fill the upper 16 bits of the opcode word: Op(212, 3) gives 0x000300D4.
uint32_t Op(uint32_t opcode, uint32_t controls = 0) { return opcode | controls << 16; }

// Generic opcodes that print their own way and are written by hand below.
bool HandWritten(uint32_t op) {
  for (uint32_t x : {40u, 118u, 258u, 259u, 260u, 261u, 296u, 345u, 346u, 347u})
    if (x == op) return true;
  return false;
}

// One block: every opcode with a syntax class, with operands of several shapes.
void AppendBlock(std::vector<uint32_t>& s) {
  const auto& names = orv::il::IlOpcodeNames();
  uint32_t n = 0;
  // Appends one source operand, cycling through four shapes: a plain register (one word), then a
  // register with a modifier, an immediate and a dimensioned operand (two words each). The counter
  // is not reset between opcodes, so the same class meets different shapes. It has already
  // advanced when the register is chosen: the first source is R(1), not R(0).
  auto source = [&] {
    switch (n++ % 4) {
      case 0: s.push_back(R(n % 64)); break;
      case 1: s.insert(s.end(), {R(n % 64) | kMod, 0x0123}); break;
      case 2: s.insert(s.end(), {IlOperandToken(31, 0) | kImm, n % 100}); break;
      default: s.insert(s.end(), {IlOperandToken(31, 1) | kDim, IlOperandToken(0, 7)}); break;
    }
  };
  auto dest = [&] { s.insert(s.end(), {R(n % 64) | kMod, 0x15}); };
  for (uint32_t op = 1; op < orv::il::kIlOpcodeNameRows; ++op) {
    const auto& row = names[op];
    // Rows that change the nesting depth are left out along with those lacking a syntax class, so
    // this loop cannot make the indentation drift as blocks are repeated.
    if (row.syntaxClass == -1 || HandWritten(op) || row.depthBefore || row.depthAfter) continue;
    const int cls = row.syntaxClass;
    s.push_back(Op(op, 1));
    if (cls >= 1001 && cls <= 1005) {
      dest();
      // Sources follow from the class number: 1001 has a destination alone, 1003 a destination and
      // two sources, 1005 four.
      for (int i = 0; i < (cls == 1001 ? 0 : cls - 1001); ++i) source();
    } else if (cls >= 1010 && cls <= 1014) {
      dest();
      for (int i = 0; i < cls - 1010; ++i) source();
    } else if (cls == 1016) {
      s.push_back(7);
    } else if (cls == 1018) {
      source();
      s.push_back(7);
    } else if (cls == 1023) {
      s.push_back(5u << 20 | 5u << 23 | 5u << 26 | 5u << 29);
    } else if (cls != 1022) {
      // The zeros for 1016 and 1018 only hold their places, as both are handled above. A class
      // outside 1015 to 1021 must get its own branch before this one, or the index leaves the
      // array.
      const int sources[] = {0, 0, 1, 0, 2, 3, 4};  // 1015..1021
      for (int i = 0; i < sources[cls - 1015]; ++i) source();
    }
  }
  // Flow control, declarations and the special printers.
  const std::vector<uint32_t> special = {
      Op(111), R(0), Op(62), IlOperandToken(2, 0), Op(6), Op(42), Op(39), Op(41),
      Op(126, 2 | 2u << 5), IlOperandToken(5, 1), Op(212, 3), 8, 8, 1,
      Op(118) | 1u << 31, 2, 0x10, 0xABC, Op(121), IlOperandToken(32, 0), 1, 0x3F800000, 0, 0,
      Op(314, 1), 2, 10, 11, Op(423, 2), 2u << 4 | 5, Op(15), 2, 0x00622561, 0,
      Op(28), IlOperandToken(1, 0), 0x3F800000, 0x3F000000, 0xC0000000, 0,
      Op(93) | 1u << 30, 0xFF, R(0), R(1), Op(312), 0x42800000, Op(218, 0x4F),
      Op(347, 3), 0x00010002, R(0), R(1), R(2), Op(296, 1), R(0), R(1)};
  // Every opcode in the list is followed directly by its own words. The stream has no separators,
  // so a missing or extra word would shift how all later words are read.
  s.insert(s.end(), special.begin(), special.end());
}

std::vector<uint32_t> MakeStream(size_t minBytes) {
  std::vector<uint32_t> s = {0, 0x00010200};
  while (s.size() * 4 < minBytes) AppendBlock(s);
  // Opcode 40 is kept out of the repeated blocks by HandWritten and closes the stream once.
  s.push_back(40);
  return s;
}

void BM_DisassembleIl(benchmark::State& state) {
  const std::vector<uint32_t> stream = MakeStream(static_cast<size_t>(state.range(0)) << 20);
  std::string text;
  // The lambda captures nothing, so it can serve as a plain callback; the string it appends to
  // arrives through the user pointer.
  const orv::il::IlDisasmSink sink{[](void* user, const char*, const char* line, int) {
    static_cast<std::string*>(user)->append(line);
  }};
  for (auto _ : state) {
    // Clearing in practice keeps the string's capacity, so later iterations append without growing
    // it again.
    text.clear();
    orv::il::DisassembleIlTokens(&text, stream.data(), static_cast<uint32_t>(stream.size() * 4),
                                 &sink);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(stream.size() * 4));
  // The text is cleared at the start of an iteration, not the end, so this is the size of the last
  // full listing.
  state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DisassembleIl)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
