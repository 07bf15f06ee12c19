#pragma once
// Highlights: a translucent fill over a marked object and a solid outline around its silhouette,
// drawn on top of everything or only where the object shows. For each visible part mesh of the
// adornee, two copies hang under the mesh instance: the fill, and an instanced batch of eight
// shifted copies for the outline. Each Highlight draws with its own stencil value (1 … 255), so
// a pixel is drawn at most once per highlight.
//
// The tree makes this node as its child on the first Highlight and hands it every Highlight made
// or changed (`mark`) and removed (`drop`). Work happens at a refresh ten times a second (or the
// frame after a change), never per frame. Copies are children of the part's mesh instance and go
// with it; this node holds them only by handles that know when they are gone.
//
// Main thread only.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/node.h"
#include "platform/render_types.h"
#include "scene/tree_.h"

namespace kiv {

class PartMesh;
class RenderServer;

class Marks : public Node {
 public:
  using Id = Tree_::Id;
  static constexpr double EVERY = 0.1;  // seconds between refreshes
  static constexpr int VALUES = 255;    // stencil values 1 … 255
  // Part meshes one Highlight decorates at most: a Highlight on a whole large place would
  // otherwise take every part out of its batch and copy all of them.
  static constexpr std::size_t MOST = 512;

  struct Copy {
    LifetimeRef mesh_life;  // the part mesh instance carrying the copies
    PartMesh* fill = nullptr;
    LifetimeRef fill_life;
    PartMesh* line = nullptr;
    LifetimeRef line_life;
    Id part = 0;
  };
  struct Drawing {
    int ref = 0;
    std::optional<bool> top;
    MaterialId fill{}, line{};
    std::map<PartMesh*, Copy> on;
  };
  struct State {
    struct One {
      int ref = 0;
      std::optional<bool> top;
      int meshes = 0;
    };
    std::size_t all = 0;
    std::map<Id, One> drawn;
  };

  Marks(Tree_& dm, RenderServer* rs);
  ~Marks() override;

  // A Highlight was made or one of its properties changed.
  void mark(const Tree_::N& n);
  // A Highlight was removed: its drawing goes and it is forgotten.
  void drop(Id id);
  // The tree empties itself.
  void drop_all();
  // Whether a part's mesh carries highlight copies.
  bool marked(Id part) const { return marked_.count(part) != 0; }
  State state() const;

  void process(double dt) override;
  // The refresh, at once (tests; the frame calls it through `process`).
  void refresh();

  double due = 0;

 private:
  void look(const Tree_::N& h);
  void collect(const Tree_::N& top, std::vector<std::pair<PartMesh*, Id>>& into);
  void undraw(Id id);
  void unmark_copy(const Copy& c);
  ShaderId shader(int ref, bool top);

  Tree_& dm_;
  RenderServer* rs_;
  std::map<Id, std::weak_ptr<Tree_::N>> all_;  // refreshed in id order
  std::deque<int> free_;
  std::map<Id, Drawing> drawn_;
  std::unordered_map<Id, int> marked_;  // part id -> copies on its mesh (from any highlight)
  std::map<int, ShaderId> shaders_;     // by value × 2 + on-top
};

}  // namespace kiv
