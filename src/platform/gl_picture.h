#pragma once
// The debug pictures of the GL backend: what the main viewport shows instead of the normal
// picture. The scene shader reads the picture's number from the frame block and changes what a
// surface writes (its colour alone, its light alone, its normal, the shadow split it falls in, a
// fixed amount per layer drawn, how many point or spot lamps reach it); the post pass shows the
// ambient occlusion buffer alone; the state kept here changes how the main view's scene passes
// draw (edges only, or every layer added up without depth).
namespace kiv {

class GlPicture {
 public:
  // The picture numbers the GL backend draws; wireframes need polygon modes, which GLES lacks.
  static bool draws(int code, bool gles);
  static constexpr int UNSHADED = 1, LIGHT_ONLY = 2, OVERDRAW = 3, WIREFRAME = 4, NORMALS = 5, SSAO = 12,
                       CASCADES = 14, OMNIS = 20, SPOTS = 21;

  // The picture of this frame; the main view's scene passes draw it between begin and end.
  int code = 0;
  void begin(bool main);
  void end();
  // Overdraw adds every layer up: no depth test or writes, blending by addition, no sky.
  bool adds() const { return active_ && code == OVERDRAW; }
  // Wireframes draw edges, and the edges that touching meshes share tie in depth: the first drawn
  // shows, so the draw order must stay as planned.
  bool lines() const { return active_ && code == WIREFRAME; }
  // What the scene shader is told for the view being drawn (0 outside the main view).
  float shader_code(bool main) const { return main ? float(code) : 0.0f; }

 private:
  bool active_ = false;
};

}  // namespace kiv
