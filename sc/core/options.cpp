#include "sc/core/options.h"

namespace orv::sc {

bool BitArrayTest(const uint32_t* words, uint32_t n) { return (words[n / 32] >> (n % 32)) & 1u; }

void BitArrayAssign(uint32_t* words, uint32_t n, uint32_t on) {
  if (on) {
    words[n / 32] |= 1u << (n % 32);
  } else {
    words[n / 32] &= ~(1u << (n % 32));
  }
}

namespace {

constexpr RequestOp kOn = RequestOp::On;
constexpr RequestOp kOff = RequestOp::Off;
constexpr RequestOp kIfConv = RequestOp::IfConversion;

// One row per request bit, in bit order; bits 0-4 choose the mode.
constexpr std::array<RequestBit, kRequestBitCount> kRequestBits{{
    {"SCOption_C0", {{}}},  // 0
    {"SCOption_C1", {{}}},  // 1
    {"SCOption_C2", {{}}},  // 2
    {"SCOption_C3", {{}}},  // 3
    {"SCOption_C4", {{}}},  // 4
    {"SCOption_TOVAN_SETGRAD_WHOLE_QUAD", {{{kOn, 119}}}},  // 5
    {"SCOption_TOVAN_SAMPLEG_EXPAND", {{{kOn, 120}}}},  // 6
    {"SCOption_TOVAN_ARRAY_SAMPLE_FIXUP", {{{kOn, 121}}}},  // 7
    {"SCOption_TOVAN_SAMPLEG_CUBEMAP_GRAD", {{{kOn, 122}}}},  // 8
    {"SCOption_INTERP_PACK_DISABLE", {{{kOff, 96}}}},  // 9
    {"SCOption_INTERP_COLLAPSE_DISABLE", {{}}},  // 10
    {"SCOption_PS_INPUT_SWIZZLE_DISABLE", {{{kOff, 89}}}},  // 11
    {"SCOption_VS_PRESERVE_VERTEX_INPUTS", {{{kOn, 95}}}},  // 12
    {"SCOption_SOFTIL_POSITION_SHDR", {{{kOn, 123}}}},  // 13
    {"SCOption_SOFTIL_ATTRIBUTE_SHDR", {{{kOn, 124}}}},  // 14
    {"SCOption_REGISTER_SPILLING", {{{kOn, 108}}}},  // 15
    {"SCOption_NO_IF_CONVERSION", {{{kOff, 110}, {kOff, 26}, {kIfConv, 0}}}},  // 16
    {"SCOption_IF_CONVERSION_GUARANTEE", {{{kOn, 110}, {kOn, 26}, {kIfConv, 0}}}},  // 17
    {"SCOption_IF_CONVERSION_HEURISTIC", {{{kOn, 110}, {kOn, 26}, {kIfConv, 1}}}},  // 18
    {"SCOption_IF_CONVERSION_HEURISTIC_OGL", {{{kOn, 110}, {kOn, 26}, {kIfConv, 2}}}},  // 19
    {"SCOption_IF_CONVERSION_ALWAYS", {{{kOn, 110}, {kOn, 26}, {kIfConv, 3}}}},  // 20
    {"SCOption_IGNORE_SAMPLE_L_BUG", {{}}},  // 21
    {"SCOption_TOVAN_KCACHE_DISABLE", {{{kOff, 102}}}},  // 22
    {"SCOption_FLOAT_DO_NOT_DIST", {{{kOff, 61}}}},  // 23
    {"SCOption_FLOAT_DO_NOT_REASSOC", {{{kOff, 50}, {kOff, 18}}}},  // 24
    {"SCOption_TEST_MODE_0", {{{kOff, 7}, {kOff, 17}, {kOff, 31}, {kOff, 33}, {kOff, 91}, {kOff, 50}}}},  // 25
    {"SCOption_TEST_MODE_1", {{}}},  // 26
    {"SCOption_TEST_MODE_2", {{}}},  // 27
    {"SCOption_POSITION_EXPORT_LAST", {{{kOn, 118}}}},  // 28
    {"SCOption_BUG2931_WORKAROUND", {{{kOn, 114}}}},  // 29
    {"SCOption_CONSTBUF_FETCH_THRU_TC", {{{kOn, 115}}}},  // 30
    {"SCOption_REMAP_INT_REG", {{{kOn, 4}}}},  // 31
    {"SCOption_INIT_VS_INPUT", {{{kOn, 127}}}},  // 32
    {"SCOption_NO_MASK_ON_AUX_EXPORTS", {{{kOn, 128}}}},  // 33
    {"SCOption_BIAS_SCHEDULE_TO_MINIMIZE_REGS", {{{kOn, 52}}}},  // 34
    {"SCOption_BIAS_SCHEDULE_TO_MINIMIZE_INSTS", {{{kOn, 53}}}},  // 35
    {"SCOption_SCHEDULE_NO_REORDER", {{{kOff, 47}}}},  // 36
    {"SCOption_SCHEDULE_NO_LOCAL_ALLOC", {{{kOff, 48}}}},  // 37
    {"SCOption_SPLIT_INTO_SCALAR", {{{kOn, 85}}}},  // 38
    {"SCOption_TOVAN_SCHED_NO_PRESPLIT", {{{kOff, 105}}}},  // 39
    {"SCOption_MIN_REG_SCHEDULE", {{{kOff, 98}}}},  // 40
    {"SCOption_DECOMPOSE_DP", {{{kOn, 8}}}},  // 41
    {"SCOption_KEEP_CALLS", {{{kOff, 5}}}},  // 42
    {"SCOption_TOVAN_FETCH4_WORKAROUND_BUG6691", {{{kOn, 156}}}},  // 43
    {"SCOption_TOVAN_GETLOD_WORKAROUND_BUG7039", {{{kOn, 157}}}},  // 44
    {"SCOption_TOVAN_ERROR_ON_DOUBLE_MEMEXP", {{{kOn, 158}}}},  // 45
    {"SCOption_TEXARRAY_WORKAROUND_BUG5026", {{{kOn, 159}}}},  // 46
    {"SCOption_CUBEMAP_TO_CUBEMAPARRAY_BUG8330", {{{kOn, 160}}}},  // 47
    {"SCOption_USE_NONIEEE_OP", {{{kOn, 2}}}},  // 48
    {"SCOption_IGNORE_FETCH_IN_CF", {{{kOn, 25}}}},  // 49
    {"SCOption_CS_FAST_SETUP", {{{kOn, 162}}}},  // 50
    {"SCOption_CS_SLOW_SETUP", {{{kOn, 163}}}},  // 51
    {"SCOption_ULVAN_WRITE_ACK_WORKAROUND", {{{kOn, 164}}}},  // 52
    {"SCOption_SET_VPM_FOR_SCATTER", {{{kOn, 165}}}},  // 53
    {"SCOption_IGNORE_CONSERVATIVE_DEPTH_CLAMP", {{{kOn, 167}}}},  // 54
    {"SCOption_ULVAN_MISC_SIDE_BUS_WORKAROUND_BUG12426", {{{kOn, 168}}}},  // 55
    {"SCOption_ULVAN_FILL_NOP_WITH_TRUNC0", {{{kOn, 169}}}},  // 56
    {"SCOption_TOVAN_COS_HALF_PI_FORCE_ZERO", {{{kOn, 170}}}},  // 57
    {"SCOption_ULVAN_ENABLE_3D_CS_LAUNCH", {{{kOn, 171}}}},  // 58
    {"SCOption_VEXAN_CLAMP_CONSTREGS_0_TO_7", {{{kOn, 172}}}},  // 59
    {"SCOption_VEXAN_EXPORT_RAT_MARK_WORKAROUND_BUG164460", {{{kOn, 174}}}},  // 60
    {"SCOption_VEXAN_BUFFER_UAV_BASE_OFFSET_WORKAROUND", {{{kOn, 175}}}},  // 61
    {"SCOption_VEXAN_GLOBAL_RETURN_BUFFER", {{{kOn, 176}}}},  // 62
    {"SCOption_VEXAN_A11_ACK_EXPERIMENT", {{{kOn, 177}}}},  // 63
    {"SCOption_VEXAN_UAV_NONARRAY_FIXUP", {{{kOn, 178}}}},  // 64
    {"SCOption_TOVANPLUS_DISABLE_MINIMIZE_CF_INSTS", {{{kOff, 112}}}},  // 65
    {"SCOption_VEXAN_CF_ALU_STACK_ENTRY_WORKAROUND", {{{kOn, 181}}}},  // 66
    {"SCOption_ULVAN_ENABLE_UAV_BOUNDS_CHECK_IN_SHADER", {{{kOn, 182}}}},  // 67
    {"SCOption_VEXAN_MULTISTREAM_PRIMCOUNT_WORKAROUND", {{{kOn, 183}}}},  // 68
    {"SCOption_VEXAN_SW_GRADIENT", {{{kOn, 186}}}},  // 69
    {"SCOption_VEXAN_UAV_NONUAV_SYNC_WORKAROUND_BUG216513_1", {{{kOn, 187}}}},  // 70
    {"SCOption_VEXAN_UAV_NONUAV_SYNC_WORKAROUND_BUG216513_2", {{{kOn, 188}}}},  // 71
    {"SCOption_FETCH4_USE_DX9_RULE", {{{kOn, 190}}}},  // 72
    {"SCOption_TOVANULVAN_SQ_CF_FETCH_FIFO_OVERFLOW_BUG151330", {{{kOn, 191}}}},  // 73
    {"SCOption_VEXAN_DYNAMIC_UAV_RESOURCE_MAPPING", {{{kOn, 192}}}},  // 74
    {"SCOption_ARENA_UAVS_ALIAS", {{{kOn, 194}}}},  // 75
    {"SCOption_WYRAN_HS_BARRIER_WORKAROUND", {{{kOn, 195}}}},  // 76
    {"SCOption_WYRAN_DUAL_VGT_PRIMID_WORKAROUND", {{{kOn, 196}}}},  // 77
    {"SCOption_VEXANWYRAN_SINGLE_VGT_PRIMID_WORKAROUND", {{{kOn, 197}}}},  // 78
    {"SCOption_VEXANWYRAN_GS_PRIMID_WORKAROUND", {{{kOn, 198}}}},  // 79
    {"SCOption_VEXAN_UAV_EXTENDED_CACHING", {{{kOn, 199}}}},  // 80
    {"SCOption_WYRAN_BRANCH_IN_NESTED_LOOPS_WORKAROUND_BUG281276", {{{kOn, 200}}}},  // 81
    {"SCOption_WYRAN_SIN_COS_FROM_TEXTURE", {{{kOn, 201}}}},  // 82
    {"SCOption_WYRAN_DISABLE_LDS_BUG298501_WORKAROUND", {{{kOn, 202}}}},  // 83
    {"SCOption_USE_FMA_FOR_MAD", {{{kOn, 74}}}},  // 84
    {"SCOption_FRACT_VEXANWYRANZELVAN_BUG301460_WORKAROUND", {{{kOn, 75}}}},  // 85
    {"SCOption_SCHEDULE_LOOKAHEAD_FOR_LDS", {{{kOn, 203}}}},  // 86
    {"SCOption_ZELVAN_BYTE_SHORT_WRITE_WORKAROUND_BUG317611", {{{kOn, 204}}}},  // 87
    {"SCOption_DONT_COMPLAIN_ABOUT_UNDCLD_RESOURCES", {{{kOn, 76}}}},  // 88
    {"SCOption_ZELVAN_SPI_NULL_WAVE_WORKAROUND_BUG335260", {{{kOn, 205}}}},  // 89
    {"SCOption_ZELVAN_ZEXP_BUG337892", {{{kOn, 207}}}},  // 90
    {"SCOption_VEXANWYRAN_ALU_EXT_BARRIER_SET", {{{kOn, 208}}}},  // 91
    {"SCOption_ZELVAN_DISABLE_INDEXED_RESOURCE_TYPE_CHECK", {{{kOn, 209}}}},  // 92
    {"SCOption_ZELVAN_READLANE_SMRD_WORKAROUND_BUG343479", {{{kOn, 210}}}},  // 93
    {"SCOption_ZELVAN_VS_FETCH_IN_SHADER", {{{kOn, 212}}}},  // 94
    {"SCOption_ZELVAN_ANISO_CONTROL_FILTERING", {{{kOn, 213}}}},  // 95
    {nullptr, {{}}},  // 96
}};

struct OptionRange {
  uint8_t first;
  uint8_t last;
};

// Options of default levels 0, 1 and 2; every other option has level 3
// (on only through a request).
constexpr OptionRange kLevel0[] = {{5, 5},     {11, 11},   {14, 14},   {16, 16},   {43, 43},
                                   {56, 56},   {60, 60},   {80, 80},   {173, 173}, {180, 180},
                                   {206, 206}, {211, 211}, {214, 215}};
constexpr OptionRange kLevel1[] = {{1, 1}, {6, 7}, {39, 40}, {108, 108}};
constexpr OptionRange kLevel2[] = {
    {3, 3},     {9, 10},    {12, 12},   {17, 19},   {21, 24},   {26, 36},   {38, 38},
    {41, 42},   {44, 51},   {55, 55},   {57, 59},   {61, 61},   {63, 64},   {66, 66},
    {71, 72},   {77, 79},   {81, 84},   {86, 87},   {90, 94},   {96, 96},   {101, 103},
    {105, 105}, {107, 107}, {109, 113}, {116, 117}, {126, 126}, {130, 132}, {134, 155},
    {193, 193}, {203, 203}};

template <std::size_t N>
constexpr void SetLevel(std::array<uint8_t, kOptionCount>& levels, const OptionRange (&ranges)[N],
                        uint8_t level) {
  for (const OptionRange& r : ranges) {
    for (uint32_t n = r.first; n <= r.last; ++n) levels[n] = level;
  }
}

constexpr std::array<uint8_t, kOptionCount> MakeDefaultLevels() {
  std::array<uint8_t, kOptionCount> levels{};
  for (auto& l : levels) l = 3;
  SetLevel(levels, kLevel0, 0);
  SetLevel(levels, kLevel1, 1);
  SetLevel(levels, kLevel2, 2);
  return levels;
}

constexpr std::array<uint8_t, kOptionCount> kDefaultLevels = MakeDefaultLevels();

constexpr int32_t kUnlimited = 0x7fffffff;

constexpr std::array<int32_t, kNumericSettingCount> MakeDefaultSettings() {
  std::array<int32_t, kNumericSettingCount> s{};
  for (auto& v : s) v = kUnlimited;
  s[13] = 64;
  s[30] = 0;
  s[kSettingMaxAttempts] = 32;
  s[kSettingComputeRegThreshold] = 8;
  s[33] = 4;
  s[36] = 4;
  s[37] = 2;
  s[38] = 5;
  return s;
}

constexpr std::array<int32_t, kNumericSettingCount> kDefaultSettings = MakeDefaultSettings();

// Options 214 and 215 are never switched on by a mode.
constexpr uint32_t kModeOptionCount = 214;

}  // namespace

const std::array<RequestBit, kRequestBitCount>& RequestBitTable() { return kRequestBits; }

std::string_view RequestBitName(uint32_t n) {
  if (n >= kRequestBitCount || !kRequestBits[n].name) return {};
  return kRequestBits[n].name;
}

uint32_t OptionDefaultLevel(uint32_t option) {
  return option < kOptionCount ? kDefaultLevels[option] : 3;
}

void CompilerOptions::InitDefaults() {
  bitmap.fill(0);
  levels.fill(0);
  for (uint32_t n = 0; n < kOptionCount; ++n) {
    levels[n / 4] |= static_cast<uint8_t>(kDefaultLevels[n] << (2 * (n % 4)));
  }
  settings = kDefaultSettings;
}

uint32_t CompilerOptions::Level(uint32_t option) const {
  if (option >= kOptionCount) return 3;
  return (levels[option / 4] >> (2 * (option % 4))) & 3u;
}

void CompilerOptions::InitOptions(const uint32_t* request) {
  static constexpr uint32_t kNoRequest[kRequestWordCount] = {};
  if (!request) request = kNoRequest;

  bitmap.fill(0);
  const uint32_t modeBits = request[0] & 0x1f;
  mode = modeBits == 0x1 ? 0 : (modeBits == 0x2 ? 1 : 2);
  for (uint32_t n = 0; n < kModeOptionCount; ++n) {
    if (Level(n) <= static_cast<uint32_t>(mode)) bitmap[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
  }
  ifConversionMode = 1;
  secondMode = 0;

  for (uint32_t bit = 0; bit < kRequestBitCount; ++bit) {
    if (!BitArrayTest(request, bit)) continue;
    for (const RequestEffect& e : kRequestBits[bit].effects) {
      switch (e.op) {
        case RequestOp::None:
          break;
        case RequestOp::On:
          bitmap[e.arg / 8] |= static_cast<uint8_t>(1u << (e.arg % 8));
          break;
        case RequestOp::Off:
          bitmap[e.arg / 8] &= static_cast<uint8_t>(~(1u << (e.arg % 8)));
          break;
        case RequestOp::IfConversion:
          ifConversionMode = e.arg;
          break;
      }
    }
  }
}

bool CompilerOptions::BitmapOption(uint32_t option) const {
  return option < kOptionCount && ((bitmap[option / 8] >> (option % 8)) & 1u);
}

bool CompilerOptions::IsOption(uint32_t option, const OptionCapabilities& chip) const {
  return BitmapOption(option) && chip.HwCapTest(option);
}

bool CompilerOptions::IsOptionMode(uint32_t which, int32_t value) const {
  if (which == 0) return ifConversionMode == value;
  if (which == 1) return secondMode == value;
  return false;
}

}  // namespace orv::sc
