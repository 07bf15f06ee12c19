// The test server's car drawn through the GL backend: its painted body shows where it stands,
// with its four dark wheels at their corners.
#include <gtest/gtest.h>

#include "../../tools/testserver/car_file.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/car.h"
#include "scene/part_looks.h"
#include "support/scene_gpu.h"

namespace kiv {
namespace {

using CarGpu = test::DrawnGpu<Car, &PartLooks::forget>;

TEST_F(CarGpu, TheCarShowsWithItsWheels) {
  light_scene({0.6f, 0.7f, 0.9f}, 0.7f);

  auto model = CarModel::read(testserver::CarFile::make());
  ASSERT_TRUE(model);
  auto* car = tree->root()->add<Car>();
  car->setup("van", nlohmann::json::object());
  car->build(std::make_shared<const CarModel>(*model));
  EntityState s;
  s.v[0] = 2;
  s.v[6] = 1;
  s.v[13] = 1;  // full steer: the front wheels turn
  car->update(s, 1 / 60.0, true, nullptr);
  tree->frame(1 / 60.0);

  // From the car's left side (−x), a little above.
  const Camera cam = look({-16, 4, 0}, {2, 1.2f, 0});
  frame("car_side");
  const Float2 size{kW, kH};
  auto px = [&](Vec3 p) {
    auto q = cam.project(p, size);
    EXPECT_TRUE(q);
    return q ? at(*q) : test::Rgb{0, 0, 0};
  };
  const test::Rgb body = px({2 - 2.8f, 1.8f, 0});
  EXPECT_GT(body.r, body.b + 50) << "red paint";
  for (float z : {-4.2f, 4.2f}) {
    const test::Rgb wheel = px({2 - 3.0f, 0.9f, z});
    EXPECT_LT(wheel.r + wheel.g + wheel.b, 150) << "dark wheel at z " << z;
    EXPECT_LT(wheel.r, body.r - 60) << z;
  }
  const test::Rgb sky = px({2 - 3.0f, 5.5f, 0});
  EXPECT_GT(sky.b, sky.r) << "nothing above the roof";
}

}  // namespace
}  // namespace kiv
