#version 150
// A named output block with an array member, its elements written one by
// one; the block's instance name differs from its type name.
layout(points) in;
layout(points, max_vertices = 2) out;

out Data {
  float weights[3];
  vec3 normal;
} outs;

void main() {
  vec4 p = gl_in[0].gl_Position;
  outs.weights[2] = p.z;
  outs.normal = normalize(p.xyz + vec3(1.0));
  outs.weights[0] = p.x;
  outs.weights[1] = p.y * 2.0;
  gl_Position = p;
  EmitVertex();
  outs.weights[1] = p.w;
  gl_Position = p * 0.5;
  EmitVertex();
}
