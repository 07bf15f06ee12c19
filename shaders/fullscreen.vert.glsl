// One triangle that covers the target; kiv_ndc runs −1 … 1 across it.
out vec2 kiv_ndc;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
  kiv_ndc = p;
  gl_Position = vec4(p, 1.0, 1.0);
}
