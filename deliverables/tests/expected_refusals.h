// The refusals the corpus run on every chip accepts, each with its reason:
// those the chip must give (its context does not accept the program's
// version or feature), and, apart, those that stay because an open issue is
// not done (its number; the entry goes when the issue lands). Any other
// refusal fails the run.
#pragma once

namespace orv::testing {

struct ExpectedRefusal {
  int firstChip;
  int lastChip;
  const char* program;  // a file name, or "*" for every program
  const char* message;  // a part of the hardware export's answer
  int issue;            // 0: the chip must refuse
  const char* reason;
};

// Refusals the chip must give.
inline constexpr ExpectedRefusal kRequiredRefusals[] = {
    {0, 0, "", "", 0, ""},
};

// Refusals an open issue still owes.
inline constexpr ExpectedRefusal kOpenIssueRefusals[] = {
    {0, 0, "", "", 0, ""},
};

}  // namespace orv::testing
