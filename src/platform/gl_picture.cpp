/*
 * Tells which debug pictures can be drawn and switches polygon mode around the main view's scene
 * passes for wireframes.
 */
#include "platform/gl_picture.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

namespace kiv {

bool GlPicture::draws(int code, bool gles) {
  switch (code) {
    case 0:
    case UNSHADED:
    case LIGHT_ONLY:
    case OVERDRAW:
    case NORMALS:
    case SSAO:
    case CASCADES:
    case OMNIS:
    case SPOTS:
      return true;
    case WIREFRAME:
      return !gles;
    default:
      return false;
  }
}

void GlPicture::begin(bool main) {
  active_ = main && code != 0;
  if (active_ && code == WIREFRAME) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
}

// `code` must not change after begin(), or the fill mode is not restored and later passes draw
// edges.
void GlPicture::end() {
  if (active_ && code == WIREFRAME) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  active_ = false;
}

}  // namespace kiv
