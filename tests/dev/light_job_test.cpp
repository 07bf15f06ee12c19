// The render comparison job's file as it is read and checked, and the numbers it takes from
// pictures: every malformed job is refused with a message that names what is wrong, no path of
// the job leads out of its folder, sizes and camera counts are capped, and the sampled colours
// and the comparison follow their grids exactly.
#include "dev/light_job.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace kiv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const fs::path FOLDER = "/jobs/town";

json good() {
  return {{"host", "http://127.0.0.1:9"},
          {"size", {160, 120}},
          {"camera", {0, 50, 100, 0, 0, 0}},
          {"ops", json::array({json::array({"new", 5, "Part", 1, {{"Name", "A"}}})})},
          {"out", "out/first"},
          {"points", {{"sky", {80, 10}}}},
          {"views", json::array({{{"name", "side"}, {"camera", {100, 20, 0, 0, 0, 0}}, {"file", "side"}}})}};
}

std::string error_of(const json& job) {
  auto r = LightJob::read(job.dump(), FOLDER);
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

TEST(LightJob, AWellFormedJobIsReadWithItsDefaults) {
  auto r = LightJob::read(good().dump(), FOLDER);
  ASSERT_TRUE(std::holds_alternative<LightJob>(r)) << std::get<std::string>(r);
  const LightJob& job = std::get<LightJob>(r);
  EXPECT_EQ(job.width, 160);
  EXPECT_EQ(job.height, 120);
  EXPECT_EQ(job.fov, 95);
  EXPECT_TRUE(job.roofs.is_null());
  EXPECT_EQ(job.out, fs::path("/jobs/town/out/first"));
  ASSERT_EQ(job.views.size(), 1u);
  EXPECT_EQ(job.views[0].rest, 1.5);  // a view without rest waits 1.5 s
  // A view's file lies in the output folder, the folder of "out".
  EXPECT_EQ(job.views[0].file, fs::path("/jobs/town/out/side"));
  ASSERT_EQ(job.points.size(), 1u);
  EXPECT_EQ(job.points[0].first, "sky");
}

TEST(LightJob, MalformedJobsAreRefusedWithWhatIsWrong) {
  struct Case {
    const char* what;
    json job;
    const char* says;
  };
  auto with = [](const char* key, json value) {
    json j = good();
    if (value.is_discarded())
      j.erase(key);
    else
      j[key] = std::move(value);
    return j;
  };
  auto view_with = [](const char* key, json value) {
    json j = good();
    if (value.is_discarded())
      j["views"][0].erase(key);
    else
      j["views"][0][key] = std::move(value);
    return j;
  };
  const json gone(json::value_t::discarded);
  const Case cases[] = {
      {"no host", with("host", gone), "\"host\""},
      {"host not a text", with("host", 5), "\"host\""},
      {"no size", with("size", gone), "\"size\""},
      {"size of one number", with("size", {160}), "\"size\""},
      {"fractional size", with("size", {160.5, 120}), "\"size\""},
      {"size too small for the grid", with("size", {20, 20}), "\"size\""},
      {"size past the cap", with("size", {8192, 120}), "\"size\""},
      {"negative size", with("size", {-160, 120}), "\"size\""},
      {"fov of zero", with("fov", 0), "\"fov\""},
      {"fov as text", with("fov", "wide"), "\"fov\""},
      {"no camera", with("camera", gone), "\"camera\""},
      {"camera of five numbers", with("camera", {0, 1, 2, 3, 4}), "\"camera\""},
      {"camera at its target", with("camera", {1, 2, 3, 1, 2, 3}), "\"camera\""},
      {"roofs not an object", with("roofs", {1, 2}), "\"roofs\""},
      {"no ops", with("ops", gone), "\"ops\""},
      {"ops not a list", with("ops", "new"), "\"ops\""},
      {"no out", with("out", gone), "\"out\""},
      {"no points", with("points", gone), "\"points\""},
      {"a point of one number", with("points", {{"a", {1}}}), "point \"a\""},
      {"views not a list", with("views", {{"name", "x"}}), "\"views\""},
      {"a view without a name", view_with("name", gone), "view 1 needs a \"name\""},
      {"a view without a camera", view_with("camera", gone), "view 1: \"camera\""},
      {"a view resting for ever", view_with("rest", 3600), "view 1: \"rest\""},
      {"a view resting back in time", view_with("rest", -1), "view 1: \"rest\""},
      {"a view without a file", view_with("file", gone), "view 1: \"file\""},
  };
  for (const Case& c : cases) {
    const std::string e = error_of(c.job);
    EXPECT_NE(e.find(c.says), std::string::npos) << c.what << ": " << e;
  }
  // Texts that are no job at all.
  for (const char* text : {"", "not json", "[1, 2]", "{\"host\": "}) {
    auto r = LightJob::read(text, FOLDER);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << text;
    EXPECT_NE(std::get<std::string>(r).find("JSON"), std::string::npos) << text;
  }
}

TEST(LightJob, EveryPathStaysInsideItsFolder) {
  struct Case {
    const char* out;
    const char* view;
    bool ok;
  };
  const Case cases[] = {
      {"first", "side", true},
      {"out/first", "views/side", true},
      {"/jobs/town/out/first", "/jobs/town/out/side", true},  // absolute, but inside
      {"../first", "side", false},
      {"out/../../first", "side", false},
      {"/tmp/first", "side", false},            // absolute outside the job's folder
      {"/jobs/townhall/first", "side", false},  // a folder that only begins the same
      {"out/", "side", false},                  // a folder, not a prefix
      {"", "side", false},
      {"first", "../side", false},
      {"first", "/jobs/side", false},  // outside the output folder, though inside the job's
      {"out/first", "/jobs/town/side", false},
  };
  for (const Case& c : cases) {
    json j = good();
    j["out"] = c.out;
    j["views"][0]["file"] = c.view;
    auto r = LightJob::read(j.dump(), FOLDER);
    EXPECT_EQ(std::holds_alternative<LightJob>(r), c.ok) << c.out << " " << c.view;
    if (auto* job = std::get_if<LightJob>(&r)) {
      const std::string out = job->out.string(), view = job->views[0].file.string();
      EXPECT_EQ(out.rfind("/jobs/town/", 0), 0u) << out;
      EXPECT_EQ(view.rfind(job->out.parent_path().string() + "/", 0), 0u) << view;
    }
  }
}

TEST(LightJob, CountsOfCamerasAndPointsAreCapped) {
  json j = good();
  json view = j["views"][0];
  j["views"] = json::array();
  for (std::size_t i = 0; i < LightJob::MOST_VIEWS; ++i) {
    view["name"] = "v" + std::to_string(i);
    j["views"].push_back(view);
  }
  EXPECT_EQ(error_of(j), "");
  j["views"].push_back(view);
  EXPECT_NE(error_of(j).find("more than 15 views"), std::string::npos);

  j = good();
  for (std::size_t i = 0; i <= LightJob::MOST_POINTS; ++i) j["points"]["p" + std::to_string(i)] = {1, 1};
  EXPECT_NE(error_of(j).find("more than 256 points"), std::string::npos);
  // The largest picture is still taken.
  j = good();
  j["size"] = {LightJob::MOST_SIDE, LightJob::MOST_SIDE};
  EXPECT_EQ(error_of(j), "");
}

// A picture whose pixel (x, y) has red x, green y and blue 7.
Image ramp(int w, int h) {
  Image im{w, h, 4, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int v : {x, y, 7, 255}) im.pixels.push_back(std::uint8_t(v));
  return im;
}

TEST(LightJob, SamplesAverageTheSquareThatLiesInsideThePicture) {
  const Image im = ramp(40, 40);
  struct Case {
    double x, y;
    std::array<int, 3> want;
  };
  const Case cases[] = {
      {10, 20, {10, 20, 7}},      // the 5 x 5 square round it averages to its centre
      {0, 0, {1, 1, 7}},          // only the 3 x 3 pixels inside: mean of 0, 1, 2
      {39, 39, {38, 38, 7}},      // the far corner: 37, 38, 39
      {10.4, 19.6, {10, 20, 7}},  // the nearest whole pixel
      {100, 100, {0, 0, 0}},      // nothing inside: black, divided by at least one
  };
  for (const Case& c : cases) EXPECT_EQ(LightJob::sample(im, c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(LightJob, TheComparisonFollowsItsGrid) {
  const Image a = ramp(64, 48);
  const auto same = LightJob::compare(a, a);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)[0], 0);
  EXPECT_DOUBLE_EQ((*same)[1], (*same)[2]);
  // Grid points: x 10, 34 (58 is not below 54); y 20 (44 is not below 38).
  const double want_lum =
      (0.2126 * 10 + 0.7152 * 20 + 0.0722 * 7 + 0.2126 * 34 + 0.7152 * 20 + 0.0722 * 7) / 2;
  EXPECT_NEAR((*same)[1], want_lum, 1e-9);

  Image b = a;
  for (std::size_t i = 0; i < b.pixels.size(); i += 4)
    b.pixels[i] = std::uint8_t(b.pixels[i] + 51);  // red +0.2
  const auto off = LightJob::compare(b, a);
  ASSERT_TRUE(off);
  EXPECT_NEAR((*off)[0], 51, 1e-9);
  EXPECT_NEAR((*off)[2] - (*off)[1], 0.2126 * 51, 1e-9);

  EXPECT_FALSE(LightJob::compare(a, ramp(64, 47)));             // another size
  EXPECT_FALSE(LightJob::compare(ramp(20, 20), ramp(20, 20)));  // too small for one grid point
}

}  // namespace
}  // namespace kiv
