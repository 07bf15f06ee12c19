#pragma once
// Toggle buttons of which at most one is pressed: pressing one releases the others.
#include <memory>
#include <vector>

namespace kiv {

class Button;

class ButtonGroup {
 public:
  void add(Button* b);
  void remove(Button* b);
  // The pressed member, or null.
  Button* pressed() const;
  const std::vector<Button*>& members() const { return members_; }

 private:
  friend class Button;
  void chose(Button* b);
  std::vector<Button*> members_;
};

}  // namespace kiv
