#version 150
// Two per-vertex input blocks fed by the vertex stage: one sized by the
// input layout, with a member array sized by a constant and a flat integer.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
const int kWeights = 2;
in Surface {
  vec3 normal;
  float weights[kWeights];
  flat int material;
} surface[3];
in Tint { smooth vec4 color; } tint[];
out vec4 shade;
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    shade = tint[i].color * (surface[i].weights[0] + surface[i].weights[1]) +
            vec4(surface[i].normal, float(surface[i].material));
    EmitVertex();
  }
  EndPrimitive();
}
