/*
 * Turns a car's entity state into a scene node that moves, lights up, smokes and sounds. `setup`
 * puts up a placeholder and starts a task that goes through `open` and `make_car` to a parsed
 * model, which it hands to `build`. `build` creates wheel nodes, beams and surfaces, then sets
 * `loaded`; until then `update` does no more than place the node. Afterwards each `update` runs
 * `glow` for the lamps, then turns the wheels and sets smoke and engine. Meshes and most materials
 * are shared between cars of one model, while lamp materials belong to a single car.
 */
#include "scene/car.h"
#include "scene/sound_player.h"

#include <functional>
#include <cmath>

#include "assets.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "texture_asset.h"
#include "scene/body.h"
#include "scene/effects.h"
#include "scene/lamps.h"
#include "scene/part_looks.h"
#include "scene/part_mesh.h"
#include "scene/part_rules.h"
#include "world/world.h"

namespace kiv {

RenderServer* Car::render = nullptr;

namespace {

struct Shared {
  std::vector<MeshId> meshes;         // one per surface
  std::vector<MaterialId> materials;  // one per surface
};
// Each model's meshes and materials, per render world, shared by every car of that model.
std::map<std::pair<RenderServer*, const CarModel*>, Shared>& shared_builds() {
  static std::map<std::pair<RenderServer*, const CarModel*>, Shared> m;
  return m;
}

bool is_lamp(const std::string& look) { return look == "front" || look == "back" || look == "reverse"; }

// Later lines override the defaults set first, and a look that matches none of the names keeps
// them. `build` also reads `blend` from here to decide which surfaces cast no shadow.
StockRecipe recipe(const std::string& look) {
  StockRecipe r;
  r.both_sides = true;
  r.roughness = 0.38f;
  r.specular = 0.5f;
  if (look == "paint") r.metallic = 0.12f, r.roughness = 0.3f;
  if (look == "metal") r.metallic = 0.75f, r.roughness = 0.35f;
  if (look == "matt") r.roughness = 0.95f, r.specular = 0.2f;
  if (look == "neon") r.unshaded = true, r.albedo = {2, 2, 2, 1};
  if (is_lamp(look)) r.unshaded = true, r.blend = true, r.both_sides = false;
  if (look == "glass") r.blend = true, r.roughness = 0.05f, r.specular = 0.8f, r.both_sides = false;
  return r;
}

// This pair is the sRGB transfer curve and its inverse, so that lamp gain can be multiplied in
// linear light.
float to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float to_srgb(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f; }

// Maps an angle into -pi up to but not including pi: 4 becomes about -2.28 and -4 about 2.28.
// `fmod` keeps the sign of its input, hence the added turn for negatives. A non-finite angle
// restarts at 0, so it cannot stick in the running sum.
double wrap_pi(double a) {
  if (!std::isfinite(a)) return 0;
  a = std::fmod(a + M_PI, 2 * M_PI);
  if (a < 0) a += 2 * M_PI;
  return a - M_PI;
}

}  // namespace

namespace {
// A surface's texture times its vertex colours, once it loads; a texture that does not load
// leaves the vertex colours alone.
Task<void> texture_later(RenderServer* r, MaterialId mat, std::string tex) {
  std::shared_ptr<TextureAsset> t = co_await Assets::texture(tex, false);
  // Tested after the wait, because a lamp material may have been freed by its car's destructor in
  // the meantime.
  if (!t || t->id == TextureId::none || r->material_shader(mat) == ShaderId::none) co_return;
  Body::keep(t);  // kept with the shared material
  r->material_set_param(mat, "albedo_tex", t->id);
}
}  // namespace

// Only this car's lamp copies are freed; the shared meshes and materials may still be in use by
// other cars.
Car::~Car() {
  if (RenderServer* r = rs())
    for (MaterialId m : own_) r->material_free(m);
}

RenderServer* Car::rs() const { return render ? render : Assets::render ? Assets::render : Engine::render(); }

Car::Lamp Car::lamp(const std::string& kind) {
  if (kind == "front") return {{1, 0.95f, 0.84f}, 9};
  if (kind == "back") return {{1, 0.05f, 0.02f}, 3};
  return {{1, 0.97f, 0.9f}, 5};
}

// Braking outranks the tail light: lights alone give {1, 0.22, 0}, lights with brakes {1, 1, 0}.
std::array<float, 3> Car::levels(bool lights_on, bool brakes, bool reversing) {
  return {lights_on ? 1.0f : 0.0f, brakes ? 1.0f : lights_on ? 0.22f : 0.0f, reversing ? 1.0f : 0.0f};
}

void Car::setup(std::string name, nlohmann::json def) {
  model = std::move(name);
  definition = std::move(def);
  Vec3 size{6, 4, 14};
  // An element that is not a number takes its own default, but one value out of range drops the
  // whole size: [8, "x", 20] gives 8, 4, 20, while [8, -1, 20] gives 6, 4, 14.
  if (auto it = definition.find("size"); it != definition.end() && it->is_array() && it->size() == 3) {
    Vec3 s{(*it)[0].is_number() ? (*it)[0].get<float>() : 6, (*it)[1].is_number() ? (*it)[1].get<float>() : 4,
           (*it)[2].is_number() ? (*it)[2].get<float>() : 14};
    if (s.is_finite() && s.x > 0 && s.y > 0 && s.z > 0 && s.x < 1e4f && s.y < 1e4f && s.z < 1e4f) size = s;
  }
  if (RenderServer* r = rs()) {
    auto* box = add<PartMesh>(r, "Placeholder");
    box->set_mesh(r->mesh_create(Body::box(size)));
    StockRecipe grey;
    grey.albedo = {0.5f, 0.5f, 0.53f, 0.5f};
    grey.blend = true;
    box->set_material(PartLooks::of(r).stock(grey, "car-placeholder"));
    box->set_shadow(ShadowMode::off);
    placeholder_ = box;
  }
  // A model the car list lacks keeps the placeholder.
  auto id = definition.find("id");
  if (id == definition.end() || !(id->is_number_integer() || id->is_string())) return;
  // A numeric id 7 and a string id "7" lead to the same file.
  const std::string key = id->is_string() ? id->get<std::string>() : std::to_string(id->get<std::int64_t>());
  spawn(
      [](Car* self, std::string k) -> Task<void> {
        auto m = co_await Car::open(k);
        if (m) self->build(m);
      }(this, key),
      this);
}

namespace {
// A coroutine of its own, not a capturing lambda: its frame must own the id it reads.
Task<std::shared_ptr<CarModel>> make_car(std::string id, AskPtr ticket) {
  struct Job {
    std::string bytes;
    std::optional<CarModel> out;
    std::string why;
  };
  // Shared ownership keeps the bytes and the result alive for both the coroutine and the job on
  // the worker, whichever lets go last.
  auto job = std::make_shared<Job>();
  job->bytes = co_await Assets::file("/car/" + id);
  if (job->bytes.empty()) co_return nullptr;
  // Named before the await: GCC 12 destroys a lambda temporary written inside co_await twice.
  std::function<void()> fn = [job] { job->out = CarModel::read(job->bytes, &job->why); };
  co_await Assets::work(std::move(fn), ticket, nullptr, "car");
  if (!job->out) {
    log::warning("CAR model " + id + " refused: " + job->why);
    co_return nullptr;
  }
  co_return std::make_shared<CarModel>(std::move(*job->out));
}
}  // namespace

Task<std::shared_ptr<CarModel>> Car::open(std::string id) {
  // Built before the lambda below moves `id` away.
  std::string key = "car" + id;
  return Assets::once<CarModel>(std::move(key), [id = std::move(id)](AskPtr t) { return make_car(id, t); });
}

// The order matters: wheels come first, since both the beams and the surfaces look up wheel nodes
// by name. A null model changes nothing, so the placeholder stays.
void Car::build(std::shared_ptr<const CarModel> m) {
  if (!m) return;
  RenderServer* r = rs();
  if (placeholder_) {
    // The box mesh is this car's own, so it is detached and then freed here. The node is hidden at
    // once because `queue_free` removes it later, and the cleared pointer lets a second `build`
    // skip this block.
    const MeshId box = placeholder_->mesh();
    placeholder_->set_mesh(MeshId::none);
    if (r) r->mesh_free(box);
    placeholder_->set_visible(false);
    placeholder_->queue_free();
    placeholder_ = nullptr;
  }
  built_ = m;
  for (const auto& w : m->wheels) {
    Wheel& wh = wheels[w.name];
    // Two nested nodes keep the turns apart: the outer one sits at the wheel centre and steers,
    // the inner one rolls about the axle that the outer one has already turned.
    wh.steer = add<Node3D>("Wheel " + w.name);
    wh.steer->set_position(w.centre);
    wh.spin = wh.steer->add<Node3D>("Spin");
    if (!w.name.empty() && w.name[0] == 'R') {
      // Tyre smoke rises from under each rear wheel while the car skids.
      auto* puff = static_cast<Emitter*>(add_child(Effects::smoke()));
      puff->set_position(w.centre - Vec3{0, w.radius, 0});
      puff->rs = r;
      smoke.push_back(puff);
    }
    wh.radius = w.radius;
    // The last wheel in the list decides the radius that `update` uses for its skid test.
    radius = w.radius;
  }
  make_beams(*m);
  if (r) {
    Shared& s = shared_builds()[{r, m.get()}];
    // Only the first car of a model in a render world fills the entry; later ones reuse it by
    // surface index, so both lists must stay in the order of `surfaces`.
    if (s.meshes.empty())
      for (const auto& surf : m->surfaces) {
        s.meshes.push_back(r->mesh_create(surf.mesh));
        // A textured surface has a material of its own kind and texture: the texture is set on it.
        s.materials.push_back(PartLooks::of(r).stock(
            recipe(surf.look), "car-look-" + surf.look + (surf.tex.empty() ? "" : "-tex-" + surf.tex)));
      }
    for (std::size_t i = 0; i < m->surfaces.size(); ++i) {
      const auto& surf = m->surfaces[i];
      auto wh = wheels.find(surf.w);
      // A surface that names a wheel hangs on its rolling node, so its vertices are relative to
      // the wheel centre; any other hangs on the car itself.
      Node3D* holder = wh != wheels.end() ? wh->second.spin : this;
      auto* mesh = holder->add<PartMesh>(r, "Surface");
      mesh->set_mesh(s.meshes[i]);
      MaterialId mat = s.materials[i];
      // `glow` writes colours into lamp materials, so a shared one would light up every car of the
      // model together.
      if (is_lamp(surf.look)) {
        mat = PartLooks::of(r).stock(recipe(surf.look), "");
        own_.push_back(mat);
        lamps[surf.look].push_back(mat);
      }
      mesh->set_material(mat);
      if (recipe(surf.look).blend) mesh->set_shadow(ShadowMode::off);
      if (!surf.tex.empty()) spawn(texture_later(r, mat, surf.tex), this);
    }
  }
  loaded = true;
  // No real lamp state holds -1, so the next `glow` is sure to write the new materials.
  shown = {-1, -1, -1};
  if (!m->sound.empty() && !engine) {
    engine = add<SoundPlayer>("Cars", "Engine");
    engine->set_volume_db(ENGINE_DB);
    engine->set_distances(ENGINE_UNIT, ENGINE_FAR);
    engine->set_loop(true);
    spawn(
        [](SoundPlayer* e, std::string name) -> Task<void> {
          auto s = co_await SoundPlayer::fetch(std::move(name), true);
          if (s && s->frames() > 0) e->set_stream(std::move(s));  // else the car stays silent
        }(engine, m->sound),
        engine);
  }
}

// Two spot lights ahead of the first front lamp surface: at its box's centre height, 0.42 of its
// width either side of the centre, 0.2 before its front, pitched a little down. Hidden until the
// lights go on.
void Car::make_beams(const CarModel& m) {
  for (const auto& surf : m.surfaces) {
    if (surf.look != "front") continue;
    Aabb box;
    for (const Vec3& p : surf.mesh.positions)
      if (p.is_finite()) box.expand(p);
    if (!box.valid) return;  // no usable position
    // Vertices of a lamp surface on a wheel are relative to that wheel, so its position is added
    // to bring the box into car space.
    Vec3 shift;
    if (auto wh = wheels.find(surf.w); wh != wheels.end() && wh->second.steer)
      shift = wh->second.steer->position();
    const Vec3 mid = box.centre() + shift;
    // A lamp surface 5 wide puts the beams 2.1 either side of its centre. The front of the car
    // faces -z, which is why `box.min.z` is used below.
    const float across = 0.42f * box.size().x;
    const Basis down = Basis::from_quat(Quat::from_axis_angle({1, 0, 0}, -0.06f));
    for (float side : {-1.0f, 1.0f}) {
      auto* beam = add<LampLight>(true);
      beam->set_name("Beam");
      beam->set_transform({down, {mid.x + side * across, mid.y, box.min.z + shift.z - 0.2f}});
      beam->colour = {1, 0.93f, 0.8f};
      beam->range = 75;
      beam->cone = 45;
      beam->cone_edge = 0;
      beam->specular = 0.75f;
      beam->e = beam->energy = 2 * Lamps::LAMP;
      beam->shown = false;
      beams.push_back(beam);
    }
    return;
  }
}

void Car::glow(const EntityState& st, double dt) {
  const double v = std::hypot(st.v[7], st.v[9]);
  // `pace` is a running mean that trails the speed. With pace 20, speed 19.7 and dt 1/60 the
  // quotient is 18, so the brake lamps are held for 0.25 s, which bridges frames that fall below
  // the limit. Under steady braking the lag settles at twice the loss per frame, so the limit of
  // 14 answers to a deceleration of about 7.
  if (dt > 0 && driven && (pace - v) / dt > 14 && v > 1) braking = 0.25;
  if (std::isfinite(v)) pace = (pace + v) / 2;
  if (std::isfinite(dt)) braking = std::max(braking - dt, 0.0);
  const bool brakes = driven && braking > 0, reversing = driven && st.v[16] < 0;
  const std::array<int, 3> state{lights, brakes, reversing};
  RenderServer* r = rs();
  // The beams follow the car every frame they shine, and go dark once when the lights go off.
  const bool beams_change = state[0] != shown[0];
  for (LampLight* b : beams) {
    b->shown = lights;
    if (r && (lights || beams_change)) b->sync(r);
  }
  // Materials are written only when the state changes; the beams above had to be handled first, as
  // they move with the car.
  if (state == shown) return;
  shown = state;
  if (!r) return;
  const auto lv = levels(lights, brakes, reversing);
  const char* kinds[3] = {"front", "back", "reverse"};
  for (int k = 0; k < 3; ++k)
    for (MaterialId mat : lamps[kinds[k]]) {
      const Lamp l = lamp(kinds[k]);
      const float level = lv[std::size_t(k)];
      // Lit, the lamp colour in linear light times gain and level, back to sRGB (above 1: it glows).
      Vec3 c{1, 1, 1};
      if (level > 0) {
        // The back lamp at level 0.22 has a factor of 0.66, which takes red 1 to about 0.83;
        // braking gives a factor of 3 and about 1.61.
        const float g = l.gain * level;
        c = {to_srgb(to_linear(l.colour.x) * g), to_srgb(to_linear(l.colour.y) * g),
             to_srgb(to_linear(l.colour.z) * g)};
      }
      r->material_set_param(mat, "albedo", Float4{c.x, c.y, c.z, 1});
      r->material_set_param(mat, "emission", level > 0 ? c : Vec3{0, 0, 0});
    }
}

void Car::update(const EntityState& st, double dt, bool is_driven, World* world) {
  driven = is_driven;
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  Quat q{float(st.v[3]), float(st.v[4]), float(st.v[5]), float(st.v[6])};
  // The rotation is scaled to unit length; one that is near zero or not finite keeps the present
  // orientation, as a bad position keeps the present place.
  const float len = std::sqrt(q.dot(q));
  const Quat rot = std::isfinite(len) && len > 1e-6f ? Quat{q.x / len, q.y / len, q.z / len, q.w / len}
                                                     : transform().basis.to_quat();
  const Vec3 at = st.position().is_finite() ? st.position() : transform().origin;
  set_transform({Basis::from_quat(rot), at});
  if (!loaded) return;
  glow(st, dt);
  // Minus, because a negative turn about x carries the top of the wheel towards -z, the front.
  // Wrapping keeps the angle small enough to stay precise as a float.
  angle = wrap_pi(angle - (std::isfinite(st.v[14]) ? st.v[14] : 0) * dt);
  const double steer = std::isfinite(st.v[13]) ? st.v[13] : 0;
  for (auto& [name, w] : wheels) {
    w.spin->set_transform({Basis::from_quat(Quat::from_axis_angle({1, 0, 0}, float(angle))), {}});
    if (!name.empty() && name[0] == 'F') {
      Transform3D t = w.steer->transform();
      // Full steer of 1 turns the wheel 0.6 radians, about 34 degrees. Only the basis is replaced,
      // so the wheel stays at its centre.
      t.basis = Basis::from_quat(Quat::from_axis_angle({0, 1, 0}, float(-0.6 * steer)));
      w.steer->set_transform(t);
    }
  }
  const Vec3 vel{float(st.v[7]), float(st.v[8]), float(st.v[9])};
  const float speed = vel.is_finite() ? vel.length() : 0;
  // Sideways speed: the part of the velocity along the car's own x axis.
  const float side = std::fabs(vel.dot(Basis::from_quat(rot).column(0)));
  const double spin = std::isfinite(st.v[14]) ? st.v[14] : 0;
  // The gap between rim speed and car speed: radius 1.5 at spin 20 gives 30, which at speed 10 is
  // a skid of 20, over the limit of 16. Absolute values make reversing count alike.
  const double skid = std::fabs(std::fabs(spin) * radius - speed);
  smoking =
      driven && (side > 9 || skid > 16) && !(world && world->in_water(at)) && speed + std::fabs(spin) > 8;
  for (Emitter* puff : smoke) puff->emitting = smoking;
  engine_on = driven;
  // An engine speed of 2600 gives 0.55 + 0.5 = 1.05, and the upper limit is reached at 9620. An
  // undriven car keeps its last pitch.
  if (driven) pitch = std::clamp(0.55 + (std::isfinite(st.v[15]) ? st.v[15] : 0) / 5200, 0.4, 2.4);
  if (engine) {
    engine->set_pitch(float(pitch));
    if (driven)
      engine->play();  // a sound still loading starts once it is there
    else
      engine->stop();
  }
}

}  // namespace kiv
