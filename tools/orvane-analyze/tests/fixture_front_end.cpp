// A variant of the analysis library for the tool's tests: the exports with a
// fixture front end that answers every compile with a written container
// (a VLIW program that ends at once, and IL long enough to need the second
// call of the size protocol).
#include <vector>

#include "analysis/api/tests/test_front_end.h"

namespace {

class FixtureFactory final : public orv::FrontEndFactory {
 public:
  FixtureFactory() { orv::SetFrontEndFactory(this); }

  orv::FrontEndContext* GetOrCreate(const orv::CapabilityBlock& caps, const orv::FrontEndOptions& options,
                                    const orv::ChipKey& key) override {
    // Target indexes 9 and up belong to the Vexan and Wyran chips.
    const orv::DisasmTarget target = key.targetIndex >= 9 ? orv::DisasmTarget::Vexan : orv::DisasmTarget::TovanA;
    std::vector<std::uint32_t> il = {0, 0x00000200};
    for (std::uint32_t i = 0; i < 64; ++i) il.push_back(0x12345678u + i);
    for (orv::test::StagePlan* p : {&inner_.compile, &inner_.vertex, &inner_.geometry, &inner_.fragment}) {
      p->container.text = orv::test::TextSection(orv::test::EndProgram(target));
      p->container.patchedIl = il;
    }
    return inner_.GetOrCreate(caps, options, key);
  }

 private:
  orv::test::TestFrontEnd inner_;
};

FixtureFactory g_fixture;

}  // namespace
