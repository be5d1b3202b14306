// A rename or removal that another program holds up for a moment is tried
// again for about two seconds; any other failure, or a hold that lasts,
// fails at once or after that time. (Windows only meets such holds; the
// policy is the same code on every system.)
#include <gtest/gtest.h>

#include <vector>

#include "platform/retry.h"

namespace {

constexpr unsigned long kHeld = 32, kOther = 5;

struct Outcome {
  bool done;
  int tries;
  int pauses;
  unsigned long error;
};

// A step that fails with the errors given, one a try, then succeeds.
Outcome run(const std::vector<unsigned long> &failures) {
  Outcome outcome{false, 0, 0, 0};
  unsigned long last = 0;
  outcome.done = retry_while_held(
      [&] {
        int at = outcome.tries++;
        if (at < (int)failures.size()) {
          last = failures[at];
          return false;
        }
        return true;
      },
      [&] { return last; }, [](unsigned long e) { return e == kHeld; },
      [&](std::chrono::milliseconds pause) {
        EXPECT_EQ(pause.count(), 50);
        ++outcome.pauses;
      },
      &outcome.error);
  return outcome;
}

}  // namespace

TEST(RetryWhileHeld, HoldsAreWaitedOutOtherFailuresAreNot) {
  struct Case {
    const char *label;
    std::vector<unsigned long> failures;
    bool done;
    int tries;
    unsigned long error;
  };
  const std::vector<Case> cases = {
      {"done at once", {}, true, 1, 0},
      {"held three times", {kHeld, kHeld, kHeld}, true, 4, kHeld},
      {"another failure", {kOther}, false, 1, kOther},
      {"held, then another failure", {kHeld, kOther}, false, 2, kOther},
      {"held for as long as it may be", std::vector<unsigned long>(kHeldRetries, kHeld), true, kHeldRetries + 1,
       kHeld},
      {"held for longer", std::vector<unsigned long>(kHeldRetries + 5, kHeld), false, kHeldRetries + 1, kHeld},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Outcome outcome = run(c.failures);
    EXPECT_EQ(outcome.done, c.done);
    EXPECT_EQ(outcome.tries, c.tries);
    EXPECT_EQ(outcome.pauses, c.tries - 1);
    if (!c.failures.empty()) {
      EXPECT_EQ(outcome.error, c.error);
    }
  }
  // About two seconds in all before a lasting hold counts as a failure.
  EXPECT_EQ(kHeldRetries * kHeldPause.count(), 2000);
}
