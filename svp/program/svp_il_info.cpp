/*
 * Works out at compile time what the code generator needs to know about an IL opcode: how many
 * sources it has, which source components it reads, its category and its flags. Build gives the
 * whole table a default row, then the Set helpers overwrite the opcodes that differ, and a few
 * marker bits are ORed on top. At run time svpIlOpcodeInfo only picks a row from the finished
 * constant table.
 */
#include "svp/program/svp_il_info.h"

#include <array>
#include <initializer_list>

namespace orv::svp {

namespace {

using Table = std::array<SvpIlOpcodeInfo, kSvpIlOpcodeRows>;

struct Range {
  uint32_t first, last;
};

// Assigns the flags word instead of ORing into it, so it must run before the marker lines or their
// bits are lost. Both ends of a range are included. The odd categories also set bit 0, which is
// kSvpInfoNoDestination, so choosing a category decides that property too.
constexpr void SetCategory(Table& t, std::initializer_list<Range> ranges, uint32_t category) {
  for (Range r : ranges)
    for (uint32_t op = r.first; op <= r.last; ++op) t[op].flags = category;
}

constexpr void SetSources(Table& t, std::initializer_list<Range> ranges, uint32_t count) {
  for (Range r : ranges)
    for (uint32_t op = r.first; op <= r.last; ++op) t[op].sources = count;
}

constexpr void SetMasks(Table& t, std::initializer_list<uint32_t> ops, uint32_t x, uint32_t y, uint32_t z,
                        uint32_t w) {
  for (uint32_t op : ops) {
    t[op].readMasks[0] = x;
    t[op].readMasks[1] = y;
    t[op].readMasks[2] = z;
    t[op].readMasks[3] = w;
  }
}

constexpr Table Build() {
  Table t{};
  // An opcode that no list below names keeps this row: one source, plain arithmetic, and no
  // components recorded as read.
  for (SvpIlOpcodeInfo& row : t) row = {"", 1, {0, 0, 0, 0}, kSvpCatArithmetic};

  SetCategory(t, {{6, 9}, {16, 17}, {39, 39}, {41, 43}, {50, 50}, {52, 53}, {62, 62}, {83, 83}, {101, 117}},
              kSvpCatFlow);
  SetCategory(t, {{59, 59}, {66, 67}, {93, 97}}, kSvpCatArithmeticLike);
  SetCategory(t, {{20, 27}, {54, 54}, {118, 122}, {124, 128}}, kSvpCatDeclaration);
  SetCategory(t, {{28, 29}}, kSvpCatDeclarationRecord);
  SetCategory(t, {{15, 15}}, kSvpCatSkipped);
  SetCategory(t, {{129, 129}, {132, 133}}, kSvpCatStream);
  SetCategory(t, {{40, 40}}, kSvpCatEnd);
  SetCategory(t,
              {{0, 0}, {79, 79}, {123, 123}, {130, 131}, {134, 134}, {136, 137}, {140, 141}, {190, 190}, {199, 202},
               {207, 207}, {209, 209}},
              kSvpCatUnsupported);
  // Markers beyond the category.
  for (uint32_t op : {120u, 122u, 124u, 127u}) t[op].flags |= 0x40;
  for (uint32_t op : {123u, 130u, 131u}) t[op].flags |= 0x20;
  for (uint32_t op : {129u, 132u, 133u}) t[op].flags |= 0x40;
  t[134].flags |= kSvpInfoResource | kSvpInfoOptionalSource;
  t[135].flags |= kSvpInfoResource;
  // For opcode 136 the unsupported category 8 plus 0x80, 0x20 and 0x10 gives 0xB8, the value the
  // static_assert below expects.
  for (uint32_t op : {136u, 137u, 140u}) t[op].flags |= kSvpInfoExtraToken | 0x20 | kSvpInfoOptionalSource;
  for (uint32_t op : {138u, 139u}) t[op].flags |= kSvpInfoResource | kSvpInfoExtraToken | kSvpInfoOptionalSource;
  t[141].flags |= kSvpInfoResource | kSvpInfoExtraToken | kSvpInfoOptionalSource;

  SetSources(t,
             {{0, 0},     {6, 6},     {15, 16},   {20, 29},   {39, 43},   {54, 54},   {75, 75},   {79, 79},
              {83, 83},   {108, 110}, {113, 113}, {115, 115}, {120, 124}, {126, 127}, {129, 133}, {209, 209}},
             0);
  SetSources(t,
             {{3, 3},     {7, 7},     {9, 9},     {17, 17},   {19, 19},   {31, 38},   {51, 52},   {55, 55},
              {59, 59},   {65, 65},   {68, 70},   {73, 73},   {78, 78},   {82, 82},   {86, 86},   {91, 91},
              {94, 94},   {138, 138}, {140, 141}, {143, 145}, {147, 153}, {155, 160}, {162, 167}, {172, 172},
              {174, 174}, {176, 176}, {178, 179}, {188, 188}, {192, 193}, {196, 196}, {203, 208}},
             2);
  // sample_l carries its level of detail as a second source in this IL.
  t[kSvpIlSampleL].sources = 2;
  SetSources(t, {{10, 10}, {12, 13}, {47, 47}, {63, 64}, {100, 100}, {146, 146}, {161, 161}, {173, 173}, {198, 198}},
             3);

  SetMasks(t, {1, 11, 18, 48, 49, 56, 58, 71, 72, 77, 87}, 0x1, 0x2, 0x4, 0x8);
  // Two-source componentwise reads: 0x22 for destination y means y of source 0 (low nibble) and y
  // of source 1 (next nibble).
  SetMasks(t, {3, 7, 17, 31, 32, 52, 65, 68, 73, 82, 86, 91}, 0x11, 0x22, 0x44, 0x88);
  SetMasks(t, {10, 12, 13, 47, 63, 64, 94}, 0x111, 0x222, 0x444, 0x888);
  SetMasks(t, {44, 45, 46, 60, 81, 85, 88, 90, 92}, 0x8, 0x8, 0x8, 0x8);
  SetMasks(t, {34}, 0x77, 0x77, 0x77, 0x77);
  SetMasks(t, {35, 69, 70}, 0xFF, 0xFF, 0xFF, 0xFF);
  SetMasks(t, {78}, 0x88, 0x88, 0x88, 0x88);
  SetMasks(t, {100}, 0xFFF, 0xFFF, 0xFFF, 0xFFF);
  // Cross-product pattern: destination x reads y and z of both sources (0x66), y reads x and z
  // (0x55), z reads x and y (0x33), and w reads nothing.
  SetMasks(t, {19}, 0x66, 0x55, 0x33, 0);
  SetMasks(t, {36}, 0, 0x22, 0x4, 0x80);
  SetMasks(t, {57}, 0, 0x1, 0xB, 0);
  SetMasks(t, {61}, 0x8, 0x8, 0x8, 0);
  SetMasks(t, {76}, 0x7, 0x7, 0x7, 0xF);
  SetMasks(t, {89}, 0x8, 0x8, 0, 0);
  return t;
}

constexpr Table kInfo = Build();

static_assert(kInfo[189].flags == kSvpCatArithmetic && kInfo[40].flags == kSvpCatEnd);
static_assert(kInfo[138].flags == 0x190 && kInfo[141].flags == 0x198 && kInfo[136].flags == 0xB8);
static_assert(kInfo[120].flags == 0x43 && kInfo[129].flags == 0x46 && kInfo[134].flags == 0x118);

}  // namespace

// An opcode past the table gets row 0, which is in the unsupported category, so the index stays
// inside the array.
const SvpIlOpcodeInfo& svpIlOpcodeInfo(uint32_t opcode) { return kInfo[opcode < kSvpIlOpcodeRows ? opcode : 0]; }

}  // namespace orv::svp
