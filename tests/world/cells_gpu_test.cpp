// The sample town baked into cells and drawn from them, against the same town built from its
// rows: from a near eye the finest cells and from a far eye the coarsest cover the same pixels as
// the rows do. A misplaced, mirrored or missing cell, or a coarse level that drops or swells the
// buildings, shows as pixels where only one of the two pictures has the town.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../../tools/testserver/town.h"
#include "cell_bake.h"
#include "phone_pictures.h"
#include "platform/shader_library.h"
#include "support/town_gpu.h"
#include "world/phone_cell.h"

namespace kiv {
namespace {

constexpr test::Rgb kSky{int(255 * 0.35f), int(255 * 0.55f), int(255 * 0.9f)};

class CellsGpu : public test::TownGpu {
 protected:
  void aim(Vec3 eye, Vec3 target, float fov) {
    Camera c;
    c.transform = Transform3D::looking_at(eye, target, {0, 1, 0});
    c.fov = fov;
    c.near = 0.5f;
    c.far = 6000;
    rs_->viewport_set_camera(rs_->main_viewport(), c);
  }

  // Draws every cell of one level with the phone cell shader; answers the cells drawn.
  int draw_level(const CellBake::Baked& baked, int level) {
    const auto index = PhoneCell::index(std::string_view(baked.files.at("index.json")));
    EXPECT_TRUE(index);
    if (!index) return 0;
    const ShaderId shader = rs_->shader_create(ShaderLibrary::read("phone_cell.glsl").value_or(""));
    EXPECT_EQ(rs_->shader_error(shader), "");
    const MaterialId mat = rs_->material_create(shader);
    EXPECT_FALSE(index->pictures.empty());
    if (!index->pictures.empty()) {
      const PhonePicture& pic = index->pictures[0];
      const std::string& bytes = baked.files.at(pic.file);
      auto pics = PhonePictures::file({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                      pic.layers, pic.edge, pic.format);
      EXPECT_TRUE(pics);
      if (pics) rs_->material_set_param(mat, "pics", rs_->texture_create(std::move(*pics)));
    }
    int drawn = 0;
    for (const auto& [sq, entry] : index->cells) {
      if (sq.level != level) continue;
      std::string why;
      auto mesh = PhoneCell::load(baked.files.at("c" + entry.key), entry.raw, {}, &why);
      EXPECT_TRUE(mesh) << entry.key << ": " << why;
      if (!mesh) continue;
      for (CellSurface& s : mesh->surfaces) {
        const MeshId m = rs_->mesh_create(PhoneCell::arrays(std::move(s)));
        const InstanceId node = rs_->instance_create(rs_->main_world());
        rs_->instance_set_mesh(node, m);
        rs_->instance_set_material(node, mat);
        nodes_.push_back(node);
      }
      ++drawn;
    }
    return drawn;
  }

  void clear_cells() {
    for (InstanceId n : nodes_) rs_->instance_free(n);
    nodes_.clear();
  }

  // Which pixels show something other than the sky.
  std::vector<bool> town_pixels() const {
    std::vector<bool> out(std::size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const test::Rgb p = at(x, y);
        out[std::size_t(y) * kW + std::size_t(x)] =
            std::abs(p.r - kSky.r) + std::abs(p.g - kSky.g) + std::abs(p.b - kSky.b) > 18;
      }
    return out;
  }

  std::vector<InstanceId> nodes_;
};

struct CellView {
  const char* name;
  Vec3 eye;
  Vec3 target;
  float fov;
  int level;
  double agree;  // least share of the town's pixels (in either picture) that both pictures have
};

TEST_F(CellsGpu, NearAndFarCellsCoverWhatTheRowsDraw) {
  const auto town = testserver::Town::make();
  const CellBake::Baked baked = CellBake::bake(town.head, town.bin);
  ASSERT_FALSE(baked.files.empty());

  // Near: low across the streets, so the skyline against the sky tells the buildings apart.
  // Far: the whole town through a narrow lens.
  const CellView views[] = {
      {"near", {-40, 25, 260}, {40, 30, 0}, 60, 0, 0.97},
      {"far", {-1800, 200, 900}, {0, 40, 0}, 20, 3, 0.85},
  };
  // The rows first, then the cells with the world gone from the scene.
  stream_in(town.head, town.bin);
  light();  // in place of the world's own environment, so that the sky is the plain colour
  std::vector<std::vector<bool>> row_pictures;
  for (const CellView& v : views) {
    aim(v.eye, v.target, v.fov);
    for (int i = 0; i < 3; ++i) tree->frame(0.016);
    frame(std::string("cells_") + v.name + "_rows");
    row_pictures.push_back(town_pixels());
  }
  world.reset();
  light();

  for (std::size_t k = 0; k < std::size(views); ++k) {
    const CellView& v = views[k];
    SCOPED_TRACE(v.name);
    aim(v.eye, v.target, v.fov);
    EXPECT_GT(draw_level(baked, v.level), 0);
    frame(std::string("cells_") + v.name + "_level" + std::to_string(v.level));
    const auto cells = town_pixels();
    clear_cells();
    const auto& rows = row_pictures[k];
    int either = 0, both = 0, only_rows = 0, only_cells = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool c = cells[i];
      either += rows[i] || c;
      both += rows[i] && c;
      only_rows += rows[i] && !c;
      only_cells += c && !rows[i];
    }
    // The town fills a good part of the picture, so agreement is not won on an empty frame.
    ASSERT_GT(either, kW * kH / 20);
    EXPECT_GE(double(both), v.agree * either)
        << both << " of " << either << " town pixels in both; " << only_rows << " only in the rows, "
        << only_cells << " only in the cells";
    // Whatever the rows draw the cells draw too. From afar the world leaves out rows too small to
    // see (the cells keep the larger ones standing), so there the cells may add a skyline.
    EXPECT_LE(only_rows * 50, either) << only_rows << " pixels only in the rows";
  }
}

}  // namespace
}  // namespace kiv
