/*
 * Turns a bit mask of compile requests into a set of option switches and answers queries about
 * them. InitDefaults loads the packed option levels and the numeric settings, both generated at
 * compile time from options.def. InitOptions then picks a mode from the lowest request bits,
 * switches on the options whose level that mode reaches, and applies the effects of the request
 * bits on top. It reads the levels, so InitDefaults has to run first. Queries read the resulting
 * bitmap, and IsOption also asks the chip whether it supports the option.
 */
#include "sc/core/options.h"

namespace orv::sc {

// Bits are numbered from the lowest bit of the first word: n = 37 is bit 5 of words[1]. The index
// is not checked, so the array must hold at least n / 32 + 1 words.
bool BitArrayTest(const uint32_t* words, uint32_t n) { return (words[n / 32] >> (n % 32)) & 1u; }

// Any non-zero `on` sets the bit, not just 1, and the other bits of the word keep their values. As
// with BitArrayTest, the caller guarantees that the array is long enough.
void BitArrayAssign(uint32_t* words, uint32_t n, uint32_t on) {
  if (on) {
    words[n / 32] |= 1u << (n % 32);
  } else {
    words[n / 32] &= ~(1u << (n % 32));
  }
}

namespace {

// One row per request bit, in bit order; bits 0-4 choose the mode.
constexpr std::array<RequestBit, kRequestBitCount> kRequestBits{{
    {"SCOption_C0", {{}}},                                                                // 0
    {"SCOption_C1", {{}}},                                                                // 1
    {"SCOption_C2", {{}}},                                                                // 2
    {"SCOption_C3", {{}}},                                                                // 3
    {"SCOption_C4", {{}}},                                                                // 4
    {"SCOption_TOVAN_SETGRAD_WHOLE_QUAD", {{SwitchOn(Option::SetGradWholeQuad)}}},        // 5
    {"SCOption_TOVAN_SAMPLEG_EXPAND", {{SwitchOn(Option::SampleGExpand)}}},               // 6
    {"SCOption_TOVAN_ARRAY_SAMPLE_FIXUP", {{SwitchOn(Option::ArraySampleFixup)}}},        // 7
    {"SCOption_TOVAN_SAMPLEG_CUBEMAP_GRAD", {{SwitchOn(Option::SampleGCubemapGrad)}}},    // 8
    {"SCOption_INTERP_PACK_DISABLE", {{SwitchOff(Option::PackExports)}}},                 // 9
    {"SCOption_INTERP_COLLAPSE_DISABLE", {{}}},                                           // 10
    {"SCOption_PS_INPUT_SWIZZLE_DISABLE", {{SwitchOff(Option::PackInputDeclarations)}}},  // 11
    {"SCOption_VS_PRESERVE_VERTEX_INPUTS", {{SwitchOn(Option::PreserveVertexInputs)}}},   // 12
    {"SCOption_SOFTIL_POSITION_SHDR", {{SwitchOn(Option::SoftIlPositionShader)}}},        // 13
    {"SCOption_SOFTIL_ATTRIBUTE_SHDR", {{SwitchOn(Option::SoftIlAttributeShader)}}},      // 14
    {"SCOption_REGISTER_SPILLING", {{SwitchOn(Option::RegisterSpilling)}}},               // 15
    {"SCOption_NO_IF_CONVERSION",
     {{SwitchOff(Option::Unnamed110), SwitchOff(Option::IfConversion), IfConversionMode(0)}}},  // 16
    {"SCOption_IF_CONVERSION_GUARANTEE",
     {{SwitchOn(Option::Unnamed110), SwitchOn(Option::IfConversion), IfConversionMode(0)}}},  // 17
    {"SCOption_IF_CONVERSION_HEURISTIC",
     {{SwitchOn(Option::Unnamed110), SwitchOn(Option::IfConversion), IfConversionMode(1)}}},  // 18
    {"SCOption_IF_CONVERSION_HEURISTIC_OGL",
     {{SwitchOn(Option::Unnamed110), SwitchOn(Option::IfConversion), IfConversionMode(2)}}},  // 19
    {"SCOption_IF_CONVERSION_ALWAYS",
     {{SwitchOn(Option::Unnamed110), SwitchOn(Option::IfConversion), IfConversionMode(3)}}},  // 20
    {"SCOption_IGNORE_SAMPLE_L_BUG", {{}}},                                                   // 21
    {"SCOption_TOVAN_KCACHE_DISABLE", {{SwitchOff(Option::ConstantCache)}}},                  // 22
    {"SCOption_FLOAT_DO_NOT_DIST", {{SwitchOff(Option::FloatDistribution)}}},                 // 23
    {"SCOption_FLOAT_DO_NOT_REASSOC",
     {{SwitchOff(Option::SplitDotProducts), SwitchOff(Option::FloatReassociation)}}},  // 24
    {"SCOption_TEST_MODE_0",
     {{SwitchOff(Option::ValueSimplification), SwitchOff(Option::AlgebraicSimplification),
       SwitchOff(Option::FloatAddMulRewrites), SwitchOff(Option::MergeWithPredicateSource),
       SwitchOff(Option::AddOfDot3ToDp3Add), SwitchOff(Option::SplitDotProducts)}}},                            // 25
    {"SCOption_TEST_MODE_1", {{}}},                                                                             // 26
    {"SCOption_TEST_MODE_2", {{}}},                                                                             // 27
    {"SCOption_POSITION_EXPORT_LAST", {{SwitchOn(Option::PositionExportLast)}}},                                // 28
    {"SCOption_BUG2931_WORKAROUND", {{SwitchOn(Option::Bug2931Workaround)}}},                                   // 29
    {"SCOption_CONSTBUF_FETCH_THRU_TC", {{SwitchOn(Option::ConstantBufferFetchThroughTexture)}}},               // 30
    {"SCOption_REMAP_INT_REG", {{SwitchOn(Option::RemapIntConsts)}}},                                           // 31
    {"SCOption_INIT_VS_INPUT", {{SwitchOn(Option::InitVsInput)}}},                                              // 32
    {"SCOption_NO_MASK_ON_AUX_EXPORTS", {{SwitchOn(Option::NoMaskOnAuxExports)}}},                              // 33
    {"SCOption_BIAS_SCHEDULE_TO_MINIMIZE_REGS", {{SwitchOn(Option::ScheduleToMinimizeRegs)}}},                  // 34
    {"SCOption_BIAS_SCHEDULE_TO_MINIMIZE_INSTS", {{SwitchOn(Option::ScheduleToMinimizeInsts)}}},                // 35
    {"SCOption_SCHEDULE_NO_REORDER", {{SwitchOff(Option::Scheduler)}}},                                         // 36
    {"SCOption_SCHEDULE_NO_LOCAL_ALLOC", {{SwitchOff(Option::LocalRegisterAssignment)}}},                       // 37
    {"SCOption_SPLIT_INTO_SCALAR", {{SwitchOn(Option::SplitIntoScalar)}}},                                      // 38
    {"SCOption_TOVAN_SCHED_NO_PRESPLIT", {{SwitchOff(Option::PresplitChannels)}}},                              // 39
    {"SCOption_MIN_REG_SCHEDULE", {{SwitchOff(Option::ReorderBlockInstructions)}}},                             // 40
    {"SCOption_DECOMPOSE_DP", {{SwitchOn(Option::ExpandDotProducts)}}},                                         // 41
    {"SCOption_KEEP_CALLS", {{SwitchOff(Option::InlineCalls)}}},                                                // 42
    {"SCOption_TOVAN_FETCH4_WORKAROUND_BUG6691", {{SwitchOn(Option::Fetch4Bug6691Workaround)}}},                // 43
    {"SCOption_TOVAN_GETLOD_WORKAROUND_BUG7039", {{SwitchOn(Option::GetLodBug7039Workaround)}}},                // 44
    {"SCOption_TOVAN_ERROR_ON_DOUBLE_MEMEXP", {{SwitchOn(Option::ErrorOnDoubleMemExport)}}},                    // 45
    {"SCOption_TEXARRAY_WORKAROUND_BUG5026", {{SwitchOn(Option::TexArrayBug5026Workaround)}}},                  // 46
    {"SCOption_CUBEMAP_TO_CUBEMAPARRAY_BUG8330", {{SwitchOn(Option::CubemapToCubemapArrayBug8330)}}},           // 47
    {"SCOption_USE_NONIEEE_OP", {{SwitchOn(Option::UseNonIeeeOps)}}},                                           // 48
    {"SCOption_IGNORE_FETCH_IN_CF", {{SwitchOn(Option::IgnoreFetchInControlFlow)}}},                            // 49
    {"SCOption_CS_FAST_SETUP", {{SwitchOn(Option::ThreadIdsLoaded)}}},                                          // 50
    {"SCOption_CS_SLOW_SETUP", {{SwitchOn(Option::ThreadIdsDirect)}}},                                          // 51
    {"SCOption_ULVAN_WRITE_ACK_WORKAROUND", {{SwitchOn(Option::ScratchWriteAck)}}},                             // 52
    {"SCOption_SET_VPM_FOR_SCATTER", {{SwitchOn(Option::SetVpmForScatter)}}},                                   // 53
    {"SCOption_IGNORE_CONSERVATIVE_DEPTH_CLAMP", {{SwitchOn(Option::IgnoreConservativeDepthClamp)}}},           // 54
    {"SCOption_ULVAN_MISC_SIDE_BUS_WORKAROUND_BUG12426", {{SwitchOn(Option::MiscSideBusBug12426Workaround)}}},  // 55
    {"SCOption_ULVAN_FILL_NOP_WITH_TRUNC0", {{SwitchOn(Option::FillNopWithTrunc0)}}},                           // 56
    {"SCOption_TOVAN_COS_HALF_PI_FORCE_ZERO", {{SwitchOn(Option::CosHalfPiForceZero)}}},                        // 57
    {"SCOption_ULVAN_ENABLE_3D_CS_LAUNCH", {{SwitchOn(Option::Enable3dComputeLaunch)}}},                        // 58
    {"SCOption_VEXAN_CLAMP_CONSTREGS_0_TO_7", {{SwitchOn(Option::ClampConstRegs0To7)}}},                        // 59
    {"SCOption_VEXAN_EXPORT_RAT_MARK_WORKAROUND_BUG164460",
     {{SwitchOn(Option::ExportRatMarkBug164460Workaround)}}},                                                   // 60
    {"SCOption_VEXAN_BUFFER_UAV_BASE_OFFSET_WORKAROUND", {{SwitchOn(Option::BufferUavBaseOffsetWorkaround)}}},  // 61
    {"SCOption_VEXAN_GLOBAL_RETURN_BUFFER", {{SwitchOn(Option::GlobalReturnBuffer)}}},                          // 62
    {"SCOption_VEXAN_A11_ACK_EXPERIMENT", {{SwitchOn(Option::A11AckExperiment)}}},                              // 63
    {"SCOption_VEXAN_UAV_NONARRAY_FIXUP", {{SwitchOn(Option::UavNonArrayFixup)}}},                              // 64
    {"SCOption_TOVANPLUS_DISABLE_MINIMIZE_CF_INSTS", {{SwitchOff(Option::MinimizeCfInsts)}}},                   // 65
    {"SCOption_VEXAN_CF_ALU_STACK_ENTRY_WORKAROUND", {{SwitchOn(Option::CfAluStackEntryWorkaround)}}},          // 66
    {"SCOption_ULVAN_ENABLE_UAV_BOUNDS_CHECK_IN_SHADER", {{SwitchOn(Option::UavBoundsCheckInShader)}}},         // 67
    {"SCOption_VEXAN_MULTISTREAM_PRIMCOUNT_WORKAROUND", {{SwitchOn(Option::MultistreamPrimcountWorkaround)}}},  // 68
    {"SCOption_VEXAN_SW_GRADIENT", {{SwitchOn(Option::SwGradient)}}},                                           // 69
    {"SCOption_VEXAN_UAV_NONUAV_SYNC_WORKAROUND_BUG216513_1",
     {{SwitchOn(Option::UavNonUavSyncBug216513Workaround1)}}},  // 70
    {"SCOption_VEXAN_UAV_NONUAV_SYNC_WORKAROUND_BUG216513_2",
     {{SwitchOn(Option::UavNonUavSyncBug216513Workaround2)}}},                 // 71
    {"SCOption_FETCH4_USE_DX9_RULE", {{SwitchOn(Option::Fetch4UseDx9Rule)}}},  // 72
    {"SCOption_TOVANULVAN_SQ_CF_FETCH_FIFO_OVERFLOW_BUG151330",
     {{SwitchOn(Option::CfFetchFifoOverflowBug151330Workaround)}}},                                         // 73
    {"SCOption_VEXAN_DYNAMIC_UAV_RESOURCE_MAPPING", {{SwitchOn(Option::DynamicUavResourceMapping)}}},       // 74
    {"SCOption_ARENA_UAVS_ALIAS", {{SwitchOn(Option::ArenaUavsAlias)}}},                                    // 75
    {"SCOption_WYRAN_HS_BARRIER_WORKAROUND", {{SwitchOn(Option::HsBarrierWorkaround)}}},                    // 76
    {"SCOption_WYRAN_DUAL_VGT_PRIMID_WORKAROUND", {{SwitchOn(Option::DualVgtPrimIdWorkaround)}}},           // 77
    {"SCOption_VEXANWYRAN_SINGLE_VGT_PRIMID_WORKAROUND", {{SwitchOn(Option::SingleVgtPrimIdWorkaround)}}},  // 78
    {"SCOption_VEXANWYRAN_GS_PRIMID_WORKAROUND", {{SwitchOn(Option::GsPrimIdWorkaround)}}},                 // 79
    {"SCOption_VEXAN_UAV_EXTENDED_CACHING", {{SwitchOn(Option::UavExtendedCaching)}}},                      // 80
    {"SCOption_WYRAN_BRANCH_IN_NESTED_LOOPS_WORKAROUND_BUG281276",
     {{SwitchOn(Option::BranchInNestedLoopsBug281276Workaround)}}},                                            // 81
    {"SCOption_WYRAN_SIN_COS_FROM_TEXTURE", {{SwitchOn(Option::SinCosFromTexture)}}},                          // 82
    {"SCOption_WYRAN_DISABLE_LDS_BUG298501_WORKAROUND", {{SwitchOn(Option::DisableLdsBug298501Workaround)}}},  // 83
    {"SCOption_USE_FMA_FOR_MAD", {{SwitchOn(Option::UseFmaForMad)}}},                                          // 84
    {"SCOption_FRACT_VEXANWYRANZELVAN_BUG301460_WORKAROUND", {{SwitchOn(Option::FractWorkaround)}}},           // 85
    {"SCOption_SCHEDULE_LOOKAHEAD_FOR_LDS", {{SwitchOn(Option::ScheduleLookaheadForLds)}}},                    // 86
    {"SCOption_ZELVAN_BYTE_SHORT_WRITE_WORKAROUND_BUG317611",
     {{SwitchOn(Option::ByteShortWriteBug317611Workaround)}}},                                                     // 87
    {"SCOption_DONT_COMPLAIN_ABOUT_UNDCLD_RESOURCES", {{SwitchOn(Option::IgnoreUndeclaredResources)}}},            // 88
    {"SCOption_ZELVAN_SPI_NULL_WAVE_WORKAROUND_BUG335260", {{SwitchOn(Option::SpiNullWaveBug335260Workaround)}}},  // 89
    {"SCOption_ZELVAN_ZEXP_BUG337892", {{SwitchOn(Option::ZExportBug337892Workaround)}}},                          // 90
    {"SCOption_VEXANWYRAN_ALU_EXT_BARRIER_SET", {{SwitchOn(Option::AluExtBarrierSet)}}},                           // 91
    {"SCOption_ZELVAN_DISABLE_INDEXED_RESOURCE_TYPE_CHECK",
     {{SwitchOn(Option::DisableIndexedResourceTypeCheck)}}},  // 92
    {"SCOption_ZELVAN_READLANE_SMRD_WORKAROUND_BUG343479",
     {{SwitchOn(Option::ReadlaneSmrdBug343479Workaround)}}},                                   // 93
    {"SCOption_ZELVAN_VS_FETCH_IN_SHADER", {{SwitchOn(Option::VsFetchInShader)}}},             // 94
    {"SCOption_ZELVAN_ANISO_CONTROL_FILTERING", {{SwitchOn(Option::AnisoControlFiltering)}}},  // 95
    {nullptr, {{}}},                                                                           // 96
}};

// Expands options.def into an array indexed by option number, so the order of entries in that file
// has no effect. A number without an entry keeps level 0, which every mode switches on.
constexpr std::array<uint8_t, kOptionCount> MakeDefaultLevels() {
  std::array<uint8_t, kOptionCount> levels{};
#define SC_OPTION(name, number, level) levels[number] = level;
// The include lists options and settings together; this pass drops the settings. Both macros are
// defined again with other bodies further down, so neither may still be defined when the include
// ends.
#define SC_SETTING(...)
#include "sc/core/options.def"
  return levels;
}

// Being constexpr, the array is computed during compilation, and an option number outside it is a
// compile error and not a stray write.
constexpr std::array<uint8_t, kOptionCount> kDefaultLevels = MakeDefaultLevels();

// The largest int32_t. It is declared ahead of the second include so that setting values there can
// refer to it.
constexpr int32_t kUnlimited = 0x7fffffff;

// The second pass over options.def, with the roles reversed: options expand to nothing and each
// setting stores its value at its own number. Settings without an entry stay 0.
constexpr std::array<int32_t, kNumericSettingCount> MakeDefaultSettings() {
  std::array<int32_t, kNumericSettingCount> s{};
#define SC_OPTION(...)
#define SC_SETTING(name, number, value) s[number] = value;
#include "sc/core/options.def"
  return s;
}

constexpr std::array<int32_t, kNumericSettingCount> kDefaultSettings = MakeDefaultSettings();

// Options 214 and 215 are never switched on by a mode.
constexpr uint32_t kModeOptionCount = OptionNumber(Option::Unnamed214);

}  // namespace

// The row index is the request bit number, and InitOptions relies on that, so a new row has to go
// at its bit's position. Rows with empty effects, such as bits 10, 21, 26 and 27, keep their place
// and name but change no option.
const std::array<RequestBit, kRequestBitCount>& RequestBitTable() { return kRequestBits; }

// Gives an empty view for a number past the table and for a row without a name, such as bit 96.
// The null check is needed because a string_view must not be built from a null pointer.
std::string_view RequestBitName(uint32_t n) {
  if (n >= kRequestBitCount || !kRequestBits[n].name) return {};
  return kRequestBits[n].name;
}

// An unknown option reports 3, one above the highest mode, which is the level that no mode
// switches on. Level gives the same answer for numbers out of range.
uint32_t OptionDefaultLevel(uint32_t option) {
  return option < kOptionCount ? kDefaultLevels[option] : 3;
}

// Brings the object to its state before any request. The bitmap is cleared as well, so
// BitmapOption answers false for every option until InitOptions has run.
void CompilerOptions::InitDefaults() {
  bitmap.fill(0);
  // The loop below only ORs bits in, so levels left from an earlier call would mix with the new
  // ones without this.
  levels.fill(0);
  for (uint32_t n = 0; n < kOptionCount; ++n) {
    // Four levels share a byte, two bits each. Option 6 goes into levels[1] at shift 4, so level 2
    // is stored there as 0x20. A level above 3 would spill into the neighbouring option's bits.
    levels[n / 4] |= static_cast<uint8_t>(kDefaultLevels[n] << (2 * (n % 4)));
  }
  settings = kDefaultSettings;
}

// Undoes the packing of InitDefaults: for option 6 it shifts levels[1] right by 4 and keeps two
// bits, so 0x20 gives back 2.
uint32_t CompilerOptions::Level(uint32_t option) const {
  if (option >= kOptionCount) return 3;
  return (levels[option / 4] >> (2 * (option % 4))) & 3u;
}

// Rebuilds the bitmap and both modes from the request and leaves the levels and numeric settings
// alone, so it can be called again with another request. A non-null request must cover every bit
// in the table; bit 96 alone already needs a fourth word.
void CompilerOptions::InitOptions(const uint32_t* request) {
  // A null request behaves like one with no bits set, which selects mode 2 and applies no effects.
  static constexpr uint32_t kNoRequest[kRequestWordCount] = {};
  if (!request) request = kNoRequest;

  // Starts from nothing, so switches from an earlier request don't carry over.
  bitmap.fill(0);
  const uint32_t modeBits = request[0] & 0x1f;
  // Only the exact patterns 0x1 and 0x2 select modes 0 and 1. All other values of the five bits
  // give mode 2, including none set and combinations such as 0x3.
  mode = modeBits == 0x1 ? 0 : (modeBits == 0x2 ? 1 : 2);
  for (uint32_t n = 0; n < kModeOptionCount; ++n) {
    // An option is on when its level does not exceed the mode: level 1 is on in modes 1 and 2 and
    // off in mode 0. Level 3 is never reached, because the highest mode is 2.
    if (Level(n) <= static_cast<uint32_t>(mode)) bitmap[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
  }
  // Set before the request bits are read, so that bits 16 to 20 can replace it. With none of them
  // set the result is mode 1, the same value that bit 18 asks for.
  ifConversionMode = 1;
  secondMode = 0;

  // Runs after the mode has filled the bitmap, so a request bit overrides the mode. Bits are taken
  // in ascending order and the later one wins: with 16 and 18 both set, 16 switches IfConversion
  // off with mode 0, then 18 switches it back on with mode 1.
  for (uint32_t bit = 0; bit < kRequestBitCount; ++bit) {
    if (!BitArrayTest(request, bit)) continue;
    for (const RequestEffect& e : kRequestBits[bit].effects) {
      switch (e.op) {
        case RequestOp::None:
          // Skips just this slot; the remaining effects of the row are still looked at.
          break;
        case RequestOp::On:
          // Here `arg` is an option number. The limit kModeOptionCount applies to the mode loop
          // only, so a row may name an option that no mode switches on.
          bitmap[e.arg / 8] |= static_cast<uint8_t>(1u << (e.arg % 8));
          break;
        case RequestOp::Off:
          // The complement is computed as an int, and the cast brings it back to the eight bits of
          // one bitmap byte. Clearing a bit that is already off changes nothing, so rows may share
          // a target, as bits 24 and 25 do with SplitDotProducts.
          bitmap[e.arg / 8] &= static_cast<uint8_t>(~(1u << (e.arg % 8)));
          break;
        case RequestOp::IfConversion:
          // For this effect `arg` is the mode value itself, 0 to 3 in the table, and not an option
          // number.
          ifConversionMode = e.arg;
          break;
      }
    }
  }
}

// The range check comes first and short-circuits, so an unknown option reads as off and never
// indexes past the bitmap. The answer reflects only mode and request; IsOption adds the chip.
bool CompilerOptions::BitmapOption(uint32_t option) const {
  return option < kOptionCount && ((bitmap[option / 8] >> (option % 8)) & 1u);
}

bool CompilerOptions::IsOption(Option option, const OptionCapabilities& chip) const {
  return IsOption(OptionNumber(option), chip);
}

// An option counts as on only if it was switched on and the chip accepts it, so a request cannot
// force one that the chip refuses. The bitmap is tested first, which keeps numbers out of range
// from reaching HwCapTest.
bool CompilerOptions::IsOption(uint32_t option, const OptionCapabilities& chip) const {
  return BitmapOption(option) && chip.HwCapTest(option);
}

// `which` selects the mode to compare: 0 for the if-conversion mode and 1 for secondMode, which
// InitOptions resets to 0 and no request effect changes. Any other selector is false whatever the
// value.
bool CompilerOptions::IsOptionMode(uint32_t which, int32_t value) const {
  if (which == 0) return ifConversionMode == value;
  if (which == 1) return secondMode == value;
  return false;
}

}  // namespace orv::sc
