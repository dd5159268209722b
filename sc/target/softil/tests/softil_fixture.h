// A SoftIL compiler made through the C interface, IL assembled from text,
// and the records of a compile decoded back.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/sc_interface.h"
#include "sc/core/stage_output_record.h"
#include "sc/core/tests/test_chip.h"
#include "sc/target/softil/softil.h"
#include "sc/target/softil/softil_assembler.h"

namespace orv::sc::testing {

// Runs IL text through the compiler's C interface and gives tests the resulting records.
// Constructing the fixture creates the compiler; each Compile call assembles its text, fills the
// shared output record and copies the records out, leaving the outcome in status until the next
// call. The free functions then read single fields of a copied record, and Dump joins them into
// one line of text per record.
inline constexpr uint32_t kSoftIlTarget = 13;

// The compiler is created with pointers into client, so client must outlive handle: the destructor
// body destroys the handle before the members go.
struct SoftIlCompiler {
  TrackingClient client;
  SCHandle* handle = nullptr;
  std::unique_ptr<VertexOutputRecord> output = std::make_unique<VertexOutputRecord>();
  // Stays -1 until the first Compile, becomes -2 when the text does not assemble, and otherwise
  // holds what SCCompileShader answered, with 0 for success.
  int32_t status = -1;

  SoftIlCompiler() {
    client.record.target = kSoftIlTarget;
    client.record.family = 0xff10;
    handle = SCCreateCompiler(&client.record, &client, 0);
  }
  ~SoftIlCompiler() {
    if (handle) SCDestroyCompiler(handle);
  }
  SoftIL* Chip() const { return static_cast<SoftIL*>(handle->compiler->holder->vertexModel); }

  // Compiles IL text; answers the records (empty on failure).
  std::vector<SoftIlRecord> Compile(const std::string& text) {
    const tamsel::test::Assembled il = tamsel::test::Assemble(text);
    if (il.result != 1) {
      status = -2;
      return {};
    }
    SCCompileInput input{};
    input.program = il.words.data();
    input.programWord = static_cast<uint32_t>(il.words.size());
    // Cleared so that a records pointer from an earlier compile cannot pass for this one's. The
    // size goes in afterwards because clearing would wipe it.
    std::memset(output.get(), 0, sizeof *output);
    output->head.size = kVertexRecordSize;
    status = SCCompileShader(handle, &input, &output->head);
    std::vector<SoftIlRecord> records;
    if (status != 0 || !output->head.softIlRecords) return records;
    records.resize(output->head.softIlRecordBytes / sizeof(SoftIlRecord));
    // Copied, so the caller's vector stays valid when the next Compile clears the output record.
    std::memcpy(records.data(), output->head.softIlRecords, records.size() * sizeof(SoftIlRecord));
    return records;
  }
};

// The record's fields by name.
inline uint32_t Opcode(const SoftIlRecord& r) { return rec::kOpcode.Get(r); }
inline uint32_t Mask(const SoftIlRecord& r) { return rec::kWriteMask.Get(r); }
inline uint32_t DstType(const SoftIlRecord& r) { return rec::kDstType.Get(r); }
inline uint32_t DstReg(const SoftIlRecord& r) { return rec::kDstRegister.Get(r); }
inline uint32_t SrcType(const SoftIlRecord& r, uint32_t s) { return rec::kSrcType.InSource(s).Get(r); }
inline uint32_t SrcReg(const SoftIlRecord& r, uint32_t s) { return rec::kSrcRegister.InSource(s).Get(r); }
inline uint32_t Selector(const SoftIlRecord& r, uint32_t s, uint32_t c) { return rec::SrcSelector(c).InSource(s).Get(r); }
// Reads negate bit 0 alone: a source that negates only its other components answers false.
inline bool Negated(const SoftIlRecord& r, uint32_t s) { return rec::SrcNegate(0).InSource(s).Get(r) != 0; }
inline uint32_t Control(const SoftIlRecord& r) { return rec::kControl.Get(r); }

inline std::string Dump(const std::vector<SoftIlRecord>& records) {
  std::string s;
  for (const SoftIlRecord& r : records) {
    s += "op " + std::to_string(Opcode(r)) + " dst " + std::to_string(DstType(r)) + ":" + std::to_string(DstReg(r)) +
         " mask " + std::to_string(Mask(r)) + " ctl " + std::to_string(Control(r));
    for (uint32_t k = 0; k < 3; ++k)
      s += " | " + std::to_string(SrcType(r, k)) + ":" + std::to_string(SrcReg(r, k)) + "." +
           std::to_string(Selector(r, k, 0)) + std::to_string(Selector(r, k, 1)) + std::to_string(Selector(r, k, 2)) +
           std::to_string(Selector(r, k, 3)) + (Negated(r, k) ? "-" : "");
    s += "\n";
  }
  return s;
}

}  // namespace orv::sc::testing
