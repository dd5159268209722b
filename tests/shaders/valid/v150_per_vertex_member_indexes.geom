#version 150
// Per-vertex inputs indexed past the vertex: member arrays, matrix columns
// and clip distances at constant indexes, the vertex constant or not, and
// member arrays at a run-time index.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in Surface {
  float weights[2];
  mat2 frame;
  vec4 tints[2];
} surface[];
uniform int pick;
out vec4 shade;
void main() {
  int k = pick & 1;
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position + vec4(gl_in[2].gl_ClipDistance[1], gl_in[i].gl_ClipDistance[5], 0.0, 0.0);
    shade = vec4(surface[i].weights[1], surface[2].weights[0], surface[i].frame[1]) + surface[1].tints[1] +
            surface[i].tints[0] * surface[0].frame[1].x + surface[2].weights[k] + surface[i].tints[k];
    EmitVertex();
  }
  EndPrimitive();
}
