// UAV loads and stores on scratch memory, and the merging of structured stores.
#include "sc/ilreader/il_uav_memory.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/ilreader/tests/il_translate_fixture.h"

namespace orv::sc::testing {
namespace {

// Two structured UAVs of 16-byte elements, a raw one, byte offsets 0, 4, 8, 16.
constexpr const char* kDecls =
    "dcl_struct_uav_id(1) 16\n"
    "dcl_struct_uav_id(2) 16\n"
    "dcl_raw_uav_id(3)\n"
    "dcl_literal l0, 0, 4, 8, 16\n";

struct UavTranslation : IlTranslateFixture {
  bool featureA = false;
  bool ondrel = false;
  int32_t pairChannel = 3;  // the stored value's channel in a compare-and-store pair
  UavTranslation() {
    chipSetup = [this](HwLimits& chip) {
      chip.uavSlotCount = 12;
      static_cast<TestChip&>(chip).config.featureA = featureA;
      static_cast<TestChip&>(chip).config.constantH = pairChannel;
      if (ondrel) InstallIlTranslationTable(IlTableFamily::Ondrel, chip);
    };
  }
  int32_t Run(const std::string& body) { return Translate(std::string(kDecls) + body, "il_cs_2_0"); }
  // The scratch stores left, one listing line each.
  std::vector<std::string> Stores() const {
    std::vector<std::string> out;
    std::istringstream in(Listing());
    for (std::string line; std::getline(in, line);)
      if (line.find("IrScratchStore") != std::string::npos) out.push_back(line.substr(2));
    return out;
  }
};

// A structured store of `data`.`mask` at element r5.x, byte offset l0.<offset>,
// its address built in `address`.
std::string Store(const char* mask, const char* offset, const char* data = "r1", int uav = 1,
                  const char* address = "r0") {
  const std::string a = address;
  return "mov " + a + ".x, r5.x\nmov " + a + ".y, l0." + offset + "\nuav_struct_store_id(" + std::to_string(uav) +
         ") mem." + mask + ", " + a + ".xy, " + data + "\n";
}

TEST(IlUavMemory, ScratchAccessesTakeDwordAddresses) {
  UavTranslation f;
  ASSERT_EQ(f.Run("uav_raw_load_id(3) r1, r0.x\n"
                  "uav_struct_load_id(1) r2, r0.zy\n"
                  "uav_raw_store_id(3) mem.xy, r0.w, r1\n"),
            0);
  f.ExpectValid();
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r13:-1.xyzw = (0, 4, 8, 16)\n"
            "  IrLoadConst r13:-2.xyzw = (2, _, _, _)\n"
            "  IrLoadConst r13:-3.xyzw = (4, _, _, _)\n"
            "SIMPLE:\n"
            "  IrLshrInt r0:-32.xyzw, r0:0.xxxx, r13:-2.xxxx\n"
            "  IrScratchLoad r0:1.xyzw, r80:0.xyzw, r0:-32.xxxx\n"
            // index z times the stride in dwords, plus the byte offset y in dwords
            "  IrLshrInt r0:-33.xyzw, r0:0.zyyy, r13:-2.xxxx\n"
            "  IrMulLowInt r0:-33.x___, r0:0.zzzz, r13:-3.xxxx\n"
            "  IrAddInt r0:-33.x___, r0:-33.xxxx, r0:-33.yyyy\n"
            "  IrScratchLoad r0:2.xyzw, r80:0.xyzw, r0:-33.xxxx\n"
            "  IrLshrInt r0:-34.xyzw, r0:0.wwww, r13:-2.xxxx\n"
            "  IrScratchStore r80:0.xy__, r0:1.xyzw, r0:-34.xxxx\n"
            "EXIT:\n");
}

TEST(IlUavMemory, StructuredStoresMergeIntoOneRow) {
  UavTranslation f;
  ASSERT_EQ(f.Run(Store("x", "x", "r1") + Store("x", "y", "r3", 1, "r2")), 0);
  f.ExpectValid();
  // x from the first store's data, y from the second's, at the first address.
  const std::string listing = f.Listing();
  EXPECT_NE(listing.find("  IrMovFloat r0:-34.xyzw, r0:1.xyzw\n"
                         "  IrMovFloat r0:-34._y__, r0:3.xxzw\n"
                         "  IrScratchStore r80:0.xy__, r0:-34.xyzw, r0:-32.xxxx\n"),
            std::string::npos)
      << listing;
  EXPECT_EQ(f.Stores().size(), 1u);
}

TEST(IlUavMemory, StoreMergeCases) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> masks;  // write masks of the stores left, in order
  };
  const Case cases[] = {
      {"xy at 8 fills z and w", Store("x", "x") + Store("xy", "z", "r3", 1, "r2"), {"x_zw"}},
      {"three rows of one", Store("x", "x") + Store("x", "y", "r3", 1, "r2") + Store("x", "z", "r4", 1, "r6"),
       {"xyz_"}},
      {"a full row ends merging",
       Store("x", "x") + Store("xy", "z", "r3", 1, "r2") + Store("x", "y", "r4", 1, "r6") +
           Store("x", "y", "r7", 1, "r8"),
       {"xyzw", "x___"}},
      {"16 bytes apart", Store("x", "x") + Store("x", "w", "r3", 1, "r2"), {"x___", "x___"}},
      {"a channel written twice", Store("xy", "x") + Store("x", "y", "r3", 1, "r2"), {"xy__", "x___"}},
      {"four channels never merge", Store("x", "x") + Store("xyzw", "y", "r3", 1, "r2"), {"x___", "xyzw"}},
      {"a structured load between",
       Store("x", "x") + "uav_struct_load_id(1) r9, r0.xy\n" + Store("x", "y", "r3", 1, "r2"), {"x___", "x___"}},
      // All UAVs share the scratch memory: the second store must not take
      // over the first UAV's write, nor move it past a raw access.
      {"two UAVs", Store("x", "x") + Store("x", "y", "r3", 2, "r2"), {"x___", "x___"}},
      {"a raw load between", Store("x", "x") + "uav_raw_load_id(3) r9, r7.x\n" + Store("x", "y", "r3", 1, "r2"),
       {"x___", "x___"}},
      {"a raw store between",
       Store("x", "x") + "uav_raw_store_id(3) mem.x, r7.x, r9\n" + Store("x", "y", "r3", 1, "r2"),
       {"x___", "x___", "x___"}},
      {"a fence between", Store("x", "x") + "fence_memory\n" + Store("x", "y", "r3", 1, "r2"), {"x___", "x___"}},
      {"the index rewritten between",
       "mov r5.x, r6.y\n" + Store("x", "x") + "mov r5.x, r6.x\n" + Store("x", "y", "r3", 1, "r2"), {"x___", "x___"}},
      {"the pending data rewritten between",
       "mov r1, r6.y\n" + Store("x", "x") + "mov r1, r6\n" + Store("x", "y", "r3", 1, "r2"), {"x___", "x___"}},
      {"the index and data written once before", "mov r5.x, r6.y\nmov r1, r6.y\n" + Store("x", "x") +
                                                      Store("x", "y", "r3", 1, "r2"),
       {"xy__"}},
      {"another block between",
       Store("x", "x") + "if_logicalnz r6.x\nmov r9, r6\nendif\n" + Store("x", "y", "r3", 1, "r2"),
       {"x___", "x___"}},
  };
  for (const Case& k : cases) {
    UavTranslation f;
    ASSERT_EQ(f.Run(k.body), 0) << k.what;
    f.ExpectValid();
    std::vector<std::string> masks;
    for (const std::string& s : f.Stores()) masks.push_back(s.substr(s.find('.') + 1, 4));
    EXPECT_EQ(masks, k.masks) << k.what << "\n" << f.Listing();
  }
}

TEST(IlUavMemory, UnbuiltFormsAndBadIdsFail) {
  struct Case {
    const char* body;
    int32_t status;
    bool featureA = false;
  };
  const Case cases[] = {
      {"uav_raw_load_id(12) r1, r0.x\n", 5},
      {"uav_raw_store_id(1023) mem.x, r0.x, r1\n", 5},
      {"uav_raw_load_id(3) r1, r0.x\n", 13, true},  // the UAV-memory path is not built
      {"uav_load_id(3) r1, r0\n", 13},
      {"uav_add_id(3) r0.x, r1.x\n", 13},
      {"uav_raw_load_ext_id(3) r1, r0.x, r2.x\n", 13},
      {"uav_raw_load_id(3) r1, r0.x\n", 0},
  };
  for (const Case& k : cases) {
    UavTranslation f;
    f.featureA = k.featureA;
    EXPECT_EQ(f.Run(k.body), k.status) << k.body;
  }
}

// Atomics without a result address the UAV as it is declared.
TEST(IlUavMemory, SecondFamilyAtomics) {
  UavTranslation f;
  f.ondrel = true;
  ASSERT_EQ(f.Run("uav_add_id(3) r0.x, r1.x\nuav_udec_id(1) r0.zy, r2.y\n"), 0);
  f.ExpectValid();
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r13:-1.xyzw = (0, 4, 8, 16)\n"
            "  IrLoadConst r13:-2.xyzw = (16, _, _, _)\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:-32.x___, r0:0.xxxx\n"
            "  IrUavAdd r96:3.xyzw, r0:1.xxxx, r0:-32.xxxx\n"
            "  IrMovFloat r0:-33.xy__, r0:0.zyyy\n"
            "  IrMulLowInt r0:-33.x___, r0:-33.xxxx, r13:-2.xxxx\n"
            "  IrAddInt r0:-33.x___, r0:-33.xxxx, r0:-33.yyyy\n"
            "  IrUavDecUint r96:1.xyzw, r0:2.yyyy, r0:-33.xxxx\n"
            "EXIT:\n");
}

// Atomics with a result read their data from a temporary and project the
// UAV register they define into the destination, through its write mask.
TEST(IlUavMemory, SecondFamilyAtomicsWithAResult) {
  UavTranslation f;
  f.ondrel = true;
  ASSERT_EQ(f.Run("dcl_uav_id(4)_type(2d)_fmtx(uint)\n"
                  "uav_read_add_id(3) r2.x, r0.x, r1.y\n"
                  "uav_read_umax_id(4) r3.y, r0.zw, r2.x_neg(x)\n"
                  "uav_read_xchg_id(1) r4, r0.zy, r3.y\n"),
            0);
  f.ExpectValid();
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r13:-1.xyzw = (0, 4, 8, 16)\n"
            "  IrLoadConst r13:-2.xyzw = (16, _, _, _)\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:-32.x___, r0:0.xxxx\n"
            "  IrMovFloat r0:-33.xyzw, r0:1.yyyy\n"
            "  IrUavAdd r96:3.xyzw, r0:-33.xyzw, r0:-32.xxxx\n"
            "  IrProjection r0:2.x___, r96:3.xyzw\n"
            // the negated source, then its copy as the data
            "  IrMovFloat r0:-1.xyzw, r0:2.xxxx\n"
            "  IrMovFloat r0:-1.x___, -r0:-1.xyzw\n"
            "  IrMovFloat r0:-34.xyzw, r0:0.zwww\n"
            "  IrMovFloat r0:-35.xyzw, r0:-1.xyzw\n"
            "  IrUavUmax r96:4.xyzw, r0:-35.xyzw, r0:-34.xyzw\n"
            "  IrProjection r0:3._y__, r96:4.xyzw\n"
            "  IrMovFloat r0:-36.xy__, r0:0.zyyy\n"
            "  IrMulLowInt r0:-36.x___, r0:-36.xxxx, r13:-2.xxxx\n"
            "  IrAddInt r0:-36.x___, r0:-36.xxxx, r0:-36.yyyy\n"
            "  IrMovFloat r0:-37.xyzw, r0:3.yyyy\n"
            "  IrUavReadXchg r96:1.xyzw, r0:-37.xyzw, r0:-36.xxxx\n"
            "  IrProjection r0:4.xyzw, r96:1.xyzw\n"
            "EXIT:\n");
  struct Case {
    const char* body;
    int32_t status;
  };
  for (const Case& k : {Case{"uav_read_udec_id(3) r2.x, r0.x, r1.x\n", 0}, Case{"uav_read_and_id(12) r2, r0.x, r1.x\n", 5},
                        // The extended forms name the UAV by a source of their own.
                        Case{"uav_read_add_ext_id(3) r2, r0.x, r1.x, r1.y\n", 13},
                        Case{"uav_add_ext_id(3) r0.x, r1.x, r2.x\n", 13},
                        Case{"uav_raw_load_ext_id(3) r1, r0.x, r2.x\n", 13}}) {
    UavTranslation g;
    g.ondrel = true;
    EXPECT_EQ(g.Run(k.body), k.status) << k.body;
  }
}

// Compare-and-store builds its pair in a temporary: the compare value (IL
// source 1) in x, the stored value (source 2, its first selector) in the
// chip's pair channel; the returning form projects the old value.
TEST(IlUavMemory, CompareAndStoreTakesItsPairFromTwoSources) {
  UavTranslation f;
  f.ondrel = true;
  ASSERT_EQ(f.Run("dcl_uav_id(4)_type(2d)_fmtx(uint)\n"
                  "uav_read_cmp_xchg_id(4) r2.y, r0.xy, r1.z, r3.w_neg(xyzw)\n"
                  "uav_cmp_id(3) r0.z, r1.x, r2.y\n"),
            0);
  f.ExpectValid();
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r13:-1.xyzw = (0, 4, 8, 16)\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:-32.xyzw, r0:0.xyyy\n"
            // compare in x, the negated stored value in w
            "  IrMovFloat r0:-33.xyzw, r0:1.zzzz\n"
            "  IrMovFloat r0:-33.___w, -r0:3.wwww\n"
            "  IrUavCmpSt r96:4.xyzw, r0:-33.xyzw, r0:-32.xyzw\n"
            "  IrProjection r0:2._y__, r96:4.xyzw\n"
            "  IrMovFloat r0:-34.x___, r0:0.zzzz\n"
            "  IrMovFloat r0:-35.xyzw, r0:1.xxxx\n"
            "  IrMovFloat r0:-35.___w, r0:2.yyyy\n"
            "  IrUavCmpSt r96:3.xyzw, r0:-35.xyzw, r0:-34.xxxx\n"
            "EXIT:\n");
  struct Case {
    const char* body;
    int32_t pairChannel;
    int32_t status;
  };
  for (const Case& k : {Case{"uav_read_cmp_xchg_id(3) r2, r0.x, r1.x, r1.y\n", 3, 0},
                        Case{"uav_read_cmp_xchg_id(3) r2, r0.x, r1.x, r1.y\n", 2, 0},
                        // A pair channel of x would overwrite the compare value.
                        Case{"uav_read_cmp_xchg_id(3) r2, r0.x, r1.x, r1.y\n", 0, 13},
                        Case{"uav_cmp_id(3) r0.x, r1.x, r1.y\n", 0, 13},
                        Case{"uav_read_cmp_xchg_ext_id(3) r2, r0.x, r1.x, r1.y, r4.x\n", 3, 13}}) {
    UavTranslation g;
    g.ondrel = true;
    g.pairChannel = k.pairChannel;
    EXPECT_EQ(g.Run(k.body), k.status) << k.body << k.pairChannel;
    if (k.status == 0) g.ExpectValid();
  }
}

// The second family reads and writes UAV memory at byte addresses.
TEST(IlUavMemory, SecondFamilyAccessesUavMemory) {
  UavTranslation f;
  f.ondrel = true;
  ASSERT_EQ(f.Run("dcl_uav_id(4)_type(2d)_fmtx(float)\n"
                  "uav_byte_load_id(3) r1, r0.x\n"
                  "uav_ushort_load_id(3) r2, r0.y\n"
                  "uav_struct_load_id(1) r3, r0.zy\n"
                  "uav_raw_store_id(3) mem.xz, r0.w, r1.yxzw\n"
                  "uav_store_id(4) r0.xy, r1\n"),
            0);
  f.ExpectValid();
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "  IrLoadConst r13:-1.xyzw = (0, 4, 8, 16)\n"
            "  IrLoadConst r13:-2.xyzw = (16, _, _, _)\n"
            "SIMPLE:\n"
            "  IrMovFloat r0:-32.x___, r0:0.xxxx\n"
            "  IrUavLoad r0:1.xyzw, r96:3.xyzw, r0:-32.xxxx\n"
            "  IrMovFloat r0:-33.x___, r0:0.yyyy\n"
            "  IrUavLoad r0:2.xyzw, r96:3.xyzw, r0:-33.xxxx\n"
            // element z of 16 bytes plus byte offset y
            "  IrMovFloat r0:-34.xy__, r0:0.zyyy\n"
            "  IrMulLowInt r0:-34.x___, r0:-34.xxxx, r13:-2.xxxx\n"
            "  IrAddInt r0:-34.x___, r0:-34.xxxx, r0:-34.yyyy\n"
            "  IrUavLoad r0:3.xyzw, r96:1.xyzw, r0:-34.xxxx\n"
            // written channels read their own data channel
            "  IrMovFloat r0:-35.x___, r0:0.wwww\n"
            "  IrMovFloat r0:-36.x_z_, r0:1.yxzw\n"
            "  IrUavStore r96:3.x_z_, r0:-36.x_z_, r0:-35.xxxx\n"
            "  IrMovFloat r0:-37.xyzw, r0:0.xyyy\n"
            "  IrUavStore r96:4.xyzw, r0:1.xyzw, r0:-37.xyzw\n"
            "EXIT:\n");
  // Access words: size and signedness by opcode.
  std::vector<uint32_t> words;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (i->Opcode() == IrOp::IrUavLoad || i->Opcode() == IrOp::IrUavStore) words.push_back(i->OpWord(kWordFormat));
  EXPECT_EQ(words, (std::vector<uint32_t>{0x3100, 0x3800, 0x2000, 0x2000, 0}));

  struct Case {
    const char* body;
    int32_t status;
  };
  for (const Case& k : {Case{"uav_byte_load_id(12) r1, r0.x\n", 5}, Case{"uav_add_id(5) r0.x, r1.x\n", 13},
                        Case{"uav_read_cmp_xchg_id(12) r2, r0.x, r1.x, r1.y\n", 5}, Case{"uav_umax_id(12) r0.x, r1.x\n", 5},
                        Case{"uav_short_load_id(3) r1, r0.x\n", 0}}) {
    UavTranslation g;
    g.ondrel = true;
    EXPECT_EQ(g.Run(k.body), k.status) << k.body;
  }
}

}  // namespace
}  // namespace orv::sc::testing
