// What each instruction class answers to the kind predicates and how many
// sources it has: a table the inline predicates of SCInst read.
#pragma once

#include <array>
#include <cstdint>

#include "sc/sv/sc_opcodes.h"

namespace orv::sc::class_traits {

// What a class answers to the kind predicates.
enum : uint32_t {
  // These bits combine freely in one row and each is tested on its own, so a class can be vector,
  // memory, image, sample and load at once, as ImageSample is.
  kInternal = 1u << 0,
  kVector = 1u << 1,
  kScalar = 1u << 2,
  kControlFlow = 1u << 3,
  kAlu = 1u << 4,
  // Data-share rows leave this bit out (see kDs), so a pass that cares about both kinds of access
  // has to ask IsMemory and IsDataShare.
  kMemory = 1u << 5,
  kSample = 1u << 6,
  kDataShare = 1u << 7,
  kBuffer = 1u << 8,
  kImage = 1u << 9,
  kLoad = 1u << 10,
  kStore = 1u << 11,
  kAtomic = 1u << 12,
  kCompare = 1u << 13,
  kExport = 1u << 14,
  kGather4 = 1u << 15,
  kInterp = 1u << 16,
  kVop3 = 1u << 17,
  kWaveSync = 1u << 18,
  kBranches = 1u << 19,       // branches, except the opcodes listed below
  // Plain VectorOp2 does not carry this bit; CarryOutDstIndex decides there by opcode, through
  // kOpCarryOut.
  kCarryOut = 1u << 20,       // carry-out destination 1 when there are two
  kScalarLaneMask = 1u << 21, // lane-mask tests from the row's sizes alone
  kScalarScc = 1u << 22,      // scalar opcode that may count as vector-scalar twin
};

// Negative, so it cannot clash with a fixed count, 0 included.
inline constexpr int8_t kCurrentCount = -1;

// A fixed count of 0 does not prove that an instruction has no operands: the image rows hold 0,
// while ResourceSrcIndex names source 1 or 2 of an image. Code that walks the attached operands
// uses SrcCount.
struct ClassTraits {
  uint32_t predicates;
  int8_t sources;  // kCurrentCount: the number of sources the instruction has
};

// Two bits at once: masking with kVecAlu and testing for nonzero would also accept scalar ALU and
// other vector classes, so a test for this set compares the masked value with kVecAlu.
inline constexpr uint32_t kVecAlu = kVector | kAlu;
inline constexpr uint32_t kBuf = kVector | kMemory | kBuffer;
inline constexpr uint32_t kImg = kVector | kMemory | kImage;
inline constexpr uint32_t kDs = kVector | kDataShare;

// The array starts zeroed, so a class without a row here answers no to the predicates and has 0
// sources. A new class needs a row, and its bits also steer the choice of C++ type in
// MakeSCInstOfClass.
constexpr std::array<ClassTraits, kSCClassCount> MakeClassTraits() {
  std::array<ClassTraits, kSCClassCount> t{};
  auto set = [&](SCClass c, uint32_t p, int8_t n) { t[static_cast<uint32_t>(c)] = {p, n}; };
  set(SCClass::None, 0, 0);
  set(SCClass::DataShareAtomic, kDs | kAtomic, 3);
  set(SCClass::DataShareGlobalWaveSync, kDs | kAtomic | kWaveSync, 2);
  set(SCClass::DataShareLoad, kDs | kLoad, 2);
  set(SCClass::DataShareStore, kDs | kStore, 3);
  set(SCClass::Export, kVector | kExport, 4);
  set(SCClass::ImageAtomic, kImg | kAtomic, 0);
  set(SCClass::ImageGather4, kImg | kSample | kLoad | kGather4, 0);
  set(SCClass::ImageLoad, kImg | kLoad, 0);
  set(SCClass::ImageMisc, kImg, 0);
  set(SCClass::ImageSample, kImg | kSample | kLoad, 0);
  set(SCClass::ImageStore, kImg | kStore, 0);
  set(SCClass::InternalCF, kInternal | kControlFlow | kBranches, 2);
  set(SCClass::InternalMisc, kInternal, 0);
  set(SCClass::InternalOp0, kInternal, 0);
  set(SCClass::InternalOp1, kInternal, 1);
  set(SCClass::InternalOpn, kInternal, kCurrentCount);
  set(SCClass::OperandTable, kInternal, 0);
  set(SCClass::ScalarMem, kScalar | kMemory | kLoad, 2);
  set(SCClass::ScalarOp1, kScalar | kAlu | kScalarLaneMask, 1);
  set(SCClass::ScalarOp1CF, kScalar | kAlu | kControlFlow | kScalarLaneMask, 1);
  set(SCClass::ScalarOp2, kScalar | kAlu | kScalarLaneMask, 2);
  set(SCClass::ScalarOpc, kScalar | kAlu | kCompare, 2);
  set(SCClass::ScalarOpk, kScalar | kAlu, 1);
  set(SCClass::ScalarOpp, kScalar | kControlFlow | kBranches, 1);
  set(SCClass::ScalarOppMisc, kScalar, 1);
  set(SCClass::TbufLoad, kBuf | kLoad, 3);
  set(SCClass::TbufStore, kBuf | kStore, 4);
  set(SCClass::UbufAtomic, kBuf | kAtomic, 4);
  set(SCClass::UbufLoad, kBuf | kLoad, 3);
  set(SCClass::UbufStore, kBuf | kStore, 4);
  set(SCClass::VectorInterp, kVecAlu | kInterp, 3);
  set(SCClass::VectorOp1, kVecAlu, 1);
  set(SCClass::VectorOp2, kVecAlu, 2);
  set(SCClass::VectorOp2CarryIn, kVecAlu | kCarryOut, 3);
  set(SCClass::VectorOp2Cndmask, kVecAlu, 3);
  set(SCClass::VectorOp2Readlane, kVecAlu, 2);
  set(SCClass::VectorOp2Writelane, kVecAlu, 2);
  set(SCClass::VectorOp3, kVecAlu | kVop3, 3);
  set(SCClass::VectorOp3ReadsVcc, kVecAlu | kVop3, 4);
  set(SCClass::VectorOp3WithTwoOperands, kVecAlu | kVop3, 2);
  set(SCClass::VectorOp3WritesBool, kVecAlu | kVop3 | kCarryOut, 3);
  set(SCClass::VectorOpc, kVecAlu | kCompare, 2);
  set(SCClass::VectorVMovB64, kVecAlu | kVop3, 1);
  return t;
}
// Built at compile time, so a row whose index lies outside the array stops the build.
inline constexpr auto kClassTraits = MakeClassTraits();

// Indexes without a range check, so cls must be below kSCClassCount.
constexpr uint32_t Predicates(SCClass cls) { return kClassTraits[static_cast<uint32_t>(cls)].predicates; }

}  // namespace orv::sc::class_traits
