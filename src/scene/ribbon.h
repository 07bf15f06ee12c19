#pragma once
// Beams: a textured, coloured strip along a cubic curve between two attachments. The strip's
// mesh carries the centre line with a signed half width per vertex; the `ribbon` shader widens it
// (facing the camera or along the carried width axis), colours and textures it. A beam rebuilds
// at most once a frame however often its ends move. `Ribbon::strip` is the pure builder, so that
// tests read the segment count, the texture coordinate and the widths without a renderer.
//
// Trails (trail.h) are ribbons that lay their band down as the attachments move. Main thread
// only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/math.h"
#include "platform/node.h"
#include "platform/render_types.h"

namespace kiv {

class RenderServer;
class Tree_;
struct TextureAsset;
class Ribbon;

class Ribbon : public Node3D {
 public:
  // A marker hung under an attachment's node.
  class End : public Node3D {
   public:
    End(Ribbon* owner, int k) : Node3D("BeamEnd"), owner_(owner), k_(k) {}
    ~End() override;
    Ribbon* owner_;
    int k_;
  };

  struct Strip {
    MeshArrays mesh;  // empty with fewer than 4 vertices
    Vec3 origin;
    Aabb bounds;
    int segments = 0;
  };
  // The strip between two end transforms for a beam's properties.
  static Strip strip(const Transform3D& a, const Transform3D& b, const nlohmann::json& p);

  Ribbon(Tree_& tree, std::int64_t id);
  ~Ribbon() override;

  // Every live beam waiting for that attachment links again.
  static void arrived(Tree_& tree, std::int64_t attachment);
  // A property of the instance changed.
  virtual void changed(const std::string& key);
  // Schedules a rebuild.
  virtual void moved();
  // Rebuilds the material.
  virtual void fresh();
  // Rebuilds the strip.
  virtual void build();
  // Links both ends to their attachments.
  void link();

  // The material for the properties: a cached `ribbon` material when `more` is empty, else a new
  // `trail` material with `more` as its extra parameters.
  static MaterialId dress(RenderServer* rs, const nlohmann::json& p, const std::map<std::string, ShaderValue>& more);
  static void light(Vec3 colour);
  static void forget(RenderServer* rs);
  // The texture link of a beam's properties ("" for none).
  static std::string picture(const nlohmann::json& p);

  bool dirty = false;
  bool shown() const { return shown_; }
  int segments() const { return segments_; }
  const MeshArrays& mesh() const { return last_; }
  int builds = 0;

  void process(double dt) override;

 protected:
  const nlohmann::json& props() const;
  bool ends_ready() const;
  // The end's marker exists and still hangs under its attachment's live node.
  bool end_live(int k) const;
  bool in_workspace() const;
  void set_mesh(MeshArrays arrays, Vec3 origin);
  void drop_mesh();
  // Gives a material the beam's picture: at once when it is here, else once it has loaded.
  void picture_for(MaterialId m);

  Tree_& tree_;
  std::int64_t id_;
  End* ends_[2] = {nullptr, nullptr};
  std::int64_t ids_[2] = {0, 0};
  Transform3D seen_[2];
  bool seen_in_[2] = {false, false};
  bool seen_home_ = false;  // lay in the Workspace at the last look
  MaterialId material_{};
  InstanceId instance_{};
  MeshId mesh_{};
  bool shown_ = false;
  int segments_ = 0;
  MeshArrays last_;
  RenderServer* rs_ = nullptr;
  std::shared_ptr<TextureAsset> held_;  // the loaded picture
  std::string held_link_, asked_link_;
};

}  // namespace kiv
