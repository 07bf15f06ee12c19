// Which draw items share one instanced call: items of one shader and material in a row, gathered
// by mesh and level of detail; anything whose picture depends on the order stands alone.
#include "platform/gl_backend_runs.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace kiv {
namespace {

// Fit to merge: it writes no ALPHA and sets no render mode, and both per-instance values are
// floats. The sampler lacks `instance`, so it belongs to the material and takes no slot.
constexpr char kLimb[] = R"(shader_type spatial;
instance uniform vec4 skin : source_color = vec4(1.0);
instance uniform float fade = 1.0;
uniform sampler2D shirt : hint_default_white;
void fragment() { ALBEDO = skin.rgb * texture(shirt, UV).rgb * fade; }
)";

// Records that outlive the items pointing at them.
struct Scene {
  // Deques, because emplace_back leaves references to earlier elements valid. The helpers below
  // hand out pointers into them while more records are still being added; a vector could move its
  // elements and leave those pointers dangling.
  std::deque<ShaderRecord> shaders;
  std::deque<MaterialRecord> materials;
  std::deque<MeshRecord> meshes;
  std::deque<InstanceRecord> instances;
  std::deque<BatchRecord> batches;
  // A vector may move its elements as it grows, so runs() collects its pointers afresh on each
  // call, after the adds.
  std::vector<DrawItem> items;

  const ShaderRecord* shader(const std::string& text) {
    ShaderRecord& s = shaders.emplace_back();
    // Taken after the emplace_back, so ids count from 1: the first shader gets 1 and sits at index
    // 0.
    s.id = ShaderId{static_cast<std::uint32_t>(shaders.size())};
    s.info = ShaderText::parse(text);
    EXPECT_TRUE(s.info.ok()) << s.info.error;
    return &s;
  }
  // Keeps only the shader's id, not the pointer, so `s` must come from this same Scene: add()
  // looks the id up in this Scene's own deque.
  const MaterialRecord* material(const ShaderRecord* s, int stencil = 0) {
    MaterialRecord& m = materials.emplace_back();
    m.id = MaterialId{static_cast<std::uint32_t>(materials.size())};
    m.shader = s->id;
    m.stencil = stencil;
    return &m;
  }
  const MeshRecord* mesh() {
    MeshRecord& m = meshes.emplace_back();
    m.id = MeshId{static_cast<std::uint32_t>(meshes.size())};
    return &m;
  }
  // The item's tag (kept in its distance) follows it through the reordering.
  void add(const MaterialRecord* m, const MeshRecord* mesh, int tag, int lod = -1, bool batch = false) {
    DrawItem d;
    // A fresh instance record per item, so items differ here even when mesh, material and level
    // agree.
    d.instance = &instances.emplace_back();
    d.mesh = mesh;
    d.material = m;
    // Undoes the count from 1 in shader(): id 1 is index 0. An id from another Scene would pick
    // the wrong record or run off the end.
    d.shader = &shaders[static_cast<std::uint32_t>(m->shader) - 1];
    d.lod = lod;
    // Small whole numbers are exact in a float, so the cast back in runs() returns the same tag.
    d.distance = static_cast<float>(tag);
    if (batch) d.batch = &batches.emplace_back();
    items.push_back(d);
  }
  // Runs as lists of tags.
  std::vector<std::vector<int>> runs(bool merge = true) {
    // `items` itself is never reordered, only this list of pointers, so runs() can be called again
    // on the same Scene with another `merge`.
    std::vector<const DrawItem*> order;
    for (const DrawItem& d : items) order.push_back(&d);
    std::vector<GlInstanceRuns::Run> runs;
    GlInstanceRuns former;
    // form() rearranges `order` in place and describes it in `runs`; the tags must therefore be
    // read from `order` afterwards, not from `items`.
    former.form(order, runs, merge);
    std::vector<std::vector<int>> out;
    std::uint32_t next = 0;
    for (const GlInstanceRuns::Run& r : runs) {
      // Each run must start where the one before ended, which rules out gaps and overlaps: three
      // runs of three start at 0, 3 and 6.
      EXPECT_EQ(r.first, next) << "runs cover the items in order";
      next = r.first + r.count;
      std::vector<int>& tags = out.emplace_back();
      for (std::uint32_t i = r.first; i < r.first + r.count; ++i)
        tags.push_back(static_cast<int>(order[i]->distance));
    }
    // The last run must also reach the end, or items left off the tail would go unnoticed.
    EXPECT_EQ(next, order.size());
    return out;
  }
};

using Tags = std::vector<std::vector<int>>;

TEST(GlInstanceRuns, ItemsOfOneMaterialGatherByMeshInTheOrderTheyCame) {
  Scene s;
  const MaterialRecord* body = s.material(s.shader(kLimb));
  const MeshRecord* torso = s.mesh();
  const MeshRecord* arm = s.mesh();
  const MeshRecord* leg = s.mesh();
  // Three characters near to far, limb after limb, as the draw order leaves them.
  int tag = 0;
  // Tags come out as torso 0, 3, 6, arm 1, 4, 7 and leg 2, 5, 8, so no two neighbours share a mesh
  // and merging only adjacent items would gain nothing.
  for (int c = 0; c < 3; ++c) {
    s.add(body, torso, tag++);
    s.add(body, arm, tag++);
    s.add(body, leg, tag++);
  }
  EXPECT_EQ(s.runs(), (Tags{{0, 3, 6}, {1, 4, 7}, {2, 5, 8}}));
  // With merging off, the same scene gives a run per item in the order given.
  EXPECT_EQ(s.runs(false), (Tags{{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}}));
}

// Items 3 to 6 form one stretch of the same material and split by level into {3, 5} and {4, 6}.
// The batch at 7 closes that stretch, so 8 and 9 start a new run although they match 3 and 5 in
// everything the test sets.
TEST(GlInstanceRuns, AnotherMaterialLevelOfDetailOrBatchBreaksTheRun) {
  Scene s;
  const ShaderRecord* limb = s.shader(kLimb);
  const MaterialRecord* a = s.material(limb);
  const MaterialRecord* b = s.material(limb);  // same shader, other parameters
  const MeshRecord* box = s.mesh();
  s.add(a, box, 0);
  s.add(a, box, 1);
  s.add(b, box, 2);
  s.add(a, box, 3);  // after another material: not drawn back with 0 and 1
  s.add(a, box, 4, 1);
  s.add(a, box, 5);
  s.add(a, box, 6, 1);
  s.add(a, box, 7, -1, true);  // a batch draws its own instances
  s.add(a, box, 8);
  s.add(a, box, 9);
  EXPECT_EQ(s.runs(), (Tags{{0, 1}, {2}, {3, 5}, {4, 6}, {7}, {8, 9}}));
}

// Shaders and materials whose items would draw differently together or in another order.
TEST(GlInstanceRuns, OrderDependentOrUncarriableLooksStandAlone) {
  struct Case {
    const char* what;
    std::string text;
    int stencil;
    bool merges;
  };
  const std::string head = "shader_type spatial;\n";
  // Slots are counted per uniform, not per component: float, vec2, vec3 and vec4 together take
  // four and still merge, while five single floats take five and do not.
  const Case cases[] = {
      {"plain opaque", head + "void fragment() { ALBEDO = vec3(1.0); }\n", 0, true},
      {"cut-out stays opaque",
       head + "void fragment() { ALBEDO = vec3(1.0); ALPHA_SCISSOR_THRESHOLD = 0.5; }\n", 0, true},
      {"four float slots",
       head + "instance uniform float a;\ninstance uniform vec2 b;\ninstance uniform vec3 c;\n"
              "instance uniform vec4 d;\nvoid fragment() { ALBEDO = c + vec3(a + b.x + d.x); }\n",
       0, true},
      {"stencil", head + "void fragment() { ALBEDO = vec3(1.0); }\n", 3, false},
      {"blended", head + "void fragment() { ALBEDO = vec3(1.0); ALPHA = 0.5; }\n", 0, false},
      {"blend_add", head + "render_mode blend_add;\nvoid fragment() { ALBEDO = vec3(1.0); }\n", 0, false},
      {"no depth writes", head + "render_mode depth_draw_never;\nvoid fragment() { ALBEDO = vec3(1.0); }\n",
       0, false},
      {"no depth test", head + "render_mode depth_test_disabled;\nvoid fragment() { ALBEDO = vec3(1.0); }\n",
       0, false},
      {"reads INSTANCE_ID",
       head + "void vertex() { VERTEX.x += float(INSTANCE_ID); }\n"
              "void fragment() { ALBEDO = vec3(1.0); }\n",
       0, false},
      {"integer instance uniform",
       head + "instance uniform int k;\nvoid fragment() { ALBEDO = vec3(float(k)); }\n", 0, false},
      {"texture per instance",
       head + "instance uniform sampler2D t;\nvoid fragment() { ALBEDO = texture(t, UV).rgb; }\n", 0, false},
      {"five slots",
       head + "instance uniform float a;\ninstance uniform float b;\ninstance uniform float c;\n"
              "instance uniform float d;\ninstance uniform float e;\n"
              "void fragment() { ALBEDO = vec3(a + b + c + d + e); }\n",
       0, false},
  };
  for (const Case& c : cases) {
    // A new Scene per case, so no items of the case before can join in.
    Scene s;
    const MaterialRecord* m = s.material(s.shader(c.text), c.stencil);
    const MeshRecord* box = s.mesh();
    // Same material, mesh and level for all three, so only the shader text or the stencil value
    // can keep them apart.
    for (int i = 0; i < 3; ++i) s.add(m, box, i);
    const Tags want = c.merges ? Tags{{0, 1, 2}} : Tags{{0}, {1}, {2}};
    EXPECT_EQ(s.runs(), want) << c.what;
  }
}

TEST(GlInstanceRuns, OnlyFloatInstanceUniformsGetSlotsInDeclarationOrder) {
  const ShaderInfo limb = ShaderText::parse(kLimb);
  ASSERT_TRUE(GlInstanceRuns::carries(limb));
  std::vector<std::string> names;
  // slots() answers indexes into `uniforms`, which also lists the material's own, hence the lookup
  // by index to get names.
  for (int i : GlInstanceRuns::slots(limb)) names.push_back(limb.uniforms[static_cast<std::size_t>(i)].name);
  EXPECT_EQ(names, (std::vector<std::string>{"skin", "fade"}));  // the material's sampler stays a uniform
  // The vec4 could have had a slot by itself, but the int beside it cannot be carried, and that
  // empties the whole list.
  const ShaderInfo counted = ShaderText::parse(
      "shader_type spatial;\ninstance uniform int k;\n"
      "instance uniform vec4 c;\nvoid fragment() { ALBEDO = c.rgb; }\n");
  EXPECT_FALSE(GlInstanceRuns::carries(counted));
  EXPECT_TRUE(GlInstanceRuns::slots(counted).empty()) << "all instance uniforms travel one way or the other";
}

}  // namespace
}  // namespace kiv
