// Two immediates folded into the move that replaces their operation. Shift
// amounts are masked to the width, arithmetic is unsigned and wraps.
#include "sc/peephole/patterns/first_families.h"
#include "sc/peephole/patterns/match_access.h"

namespace orv::sc::patterns {

namespace {

using Fold32 = uint32_t (*)(uint32_t a, uint32_t b);
using Fold64 = uint64_t (*)(uint64_t a, uint32_t b);

// Sources 0 and 1 of the root (match node 0 for single-node rows) into
// source 0 of the first replacement.
void Store32(PeepholeMatch& m, Fold32 fold) {
  const uint32_t a = static_cast<uint32_t>(BoundImmediate(m, 0, 0));
  const uint32_t b = static_cast<uint32_t>(BoundImmediate(m, 0, 1));
  Replacement(m, 0)->SetSrcImmed(0, fold(a, b), m.GetCompiler());
}

void Store64(PeepholeMatch& m, Fold64 fold) {
  const uint64_t a = BoundImmediate(m, 0, 0);
  const auto b = static_cast<uint32_t>(BoundImmediate(m, 0, 1));
  const uint64_t v = fold(a, b);
  Replacement(m, 0)->SetSrcImmed64(0, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), m.GetCompiler());
}

}  // namespace

void LshlToMov32Hook(PeepholeMatch& m) {
  Store32(m, [](uint32_t a, uint32_t b) { return a << (b & 31); });
}
void LshrToMov32Hook(PeepholeMatch& m) {
  Store32(m, [](uint32_t a, uint32_t b) { return a >> (b & 31); });
}
void AshrToMov32Hook(PeepholeMatch& m) {
  Store32(m, [](uint32_t a, uint32_t b) { return static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31)); });
}
void LshlToMov64Hook(PeepholeMatch& m) {
  Store64(m, [](uint64_t a, uint32_t b) { return a << (b & 63); });
}
void LshrToMov64Hook(PeepholeMatch& m) {
  Store64(m, [](uint64_t a, uint32_t b) { return a >> (b & 63); });
}
void AshrToMov64Hook(PeepholeMatch& m) {
  Store64(m, [](uint64_t a, uint32_t b) { return static_cast<uint64_t>(static_cast<int64_t>(a) >> (b & 63)); });
}
void AddToMovHook(PeepholeMatch& m) {
  Store32(m, [](uint32_t a, uint32_t b) { return a + b; });
}
void MulU24ToMovHook(PeepholeMatch& m) {
  Store32(m, [](uint32_t a, uint32_t b) { return (a & 0xffffffu) * (b & 0xffffffu); });
}

}  // namespace orv::sc::patterns
