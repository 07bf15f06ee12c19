/*
 * Ends a Proof panel three times, by two cancel clicks and one end() call, and records what its
 * over signal emits.
 */
#include "launch/proof.h"

#include <gtest/gtest.h>

#include "launch/account.h"
#include "platform/button.h"

namespace kiv {
namespace {

using nlohmann::json;

TEST(Proof, OverIsEmittedOnceWhateverEndsIt) {
  Account account;
  Proof panel(&account);
  std::vector<json> results;
  panel.over.connect([&](json r) { results.push_back(std::move(r)); });
  auto* cancel = dynamic_cast<Button*>(panel.find("ProofButtons/ProofCancel"));
  ASSERT_TRUE(cancel);
  cancel->click();
  cancel->click();
  panel.end(json{{"code", 0}, {"error", "over"}});
  ASSERT_EQ(results.size(), 1u);
  // The first ending wins: "cancelled" stays, and the later "over" is dropped.
  EXPECT_EQ(results[0], json({{"code", 0}, {"error", "cancelled"}}));
  EXPECT_TRUE(panel.ended());
  // These controls must still be found after the panel has ended.
  for (const char* name : {"ProofSays", "ProofButtons/ProofAgain", "ProofButtons/ProofCopy"})
    EXPECT_TRUE(panel.find(name)) << name;
}

}  // namespace
}  // namespace kiv
