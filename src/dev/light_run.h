#pragma once
// Renders a render comparison job (see light_job.h) into pictures and numbers: the job's
// replication ops go into the replicated scene, an offscreen view of the job's size (4x
// multisampling) on the scene's world looks through the job's camera, and after the scene has
// settled its picture is written as <out>.png and sampled at the named points; then each view's
// ops are applied on top, its camera placed, and after its rest its picture is written as
// <file>-ours.png and compared with <file>-studio.png when that exists. The numbers go to
// <out>.json. Waits are in the scene tree's time, so a test that runs frames of a long step
// passes them at once.
//
// Every failure (no picture drawn, a file that cannot be written, a reference picture that does
// not decode or has another size) is logged as one "LIGHT ..." error line, and the
// answer is 1; 0 when the result file was written. Main thread only.
#include <string>

#include "dev/light_job.h"
#include "platform/task.h"

namespace kiv {

class RenderServer;
class SceneTree;
class Tree_;

class LightRun {
 public:
  static constexpr double SETTLE = 8;  // seconds before the first picture
  static constexpr int PASSES = 4;     // the view's multisampling

  struct Scene {
    RenderServer* render = nullptr;
    Tree_* dm = nullptr;
    SceneTree* tree = nullptr;
  };

  // Runs the job; the exit status.
  static Task<int> render(LightJob job, Scene scene, double settle = SETTLE);
  // "PARTS <nodes directly under the scene's node> of <instances it holds>".
  static std::string parts_line(const Tree_& dm);
};

}  // namespace kiv
