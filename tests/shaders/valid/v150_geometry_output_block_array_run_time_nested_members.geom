#version 150
// Structure and array members of an output block array element chosen at
// run time, beside constant elements; all read back into a compared output.
layout(points) in;
layout(points, max_vertices = 1) out;
struct Light { vec4 colour; float range; };
out Lamp { Light light; vec2 uv[2]; } lamps[2];
out vec4 shade;
void main() {
  vec4 p = gl_in[0].gl_Position;
  int i = p.x > 0.0 ? 1 : 0;
  lamps[0].light.colour = p;
  lamps[1].light.colour = p.wzyx;
  lamps[0].light.range = 1.5;
  lamps[1].light.range = 0.5;
  lamps[0].uv[0] = p.xy;
  lamps[0].uv[1] = p.zw;
  lamps[1].uv[0] = p.yx;
  lamps[1].uv[1] = p.wz;
  lamps[i].light.colour = vec4(1.0, p.y, 2.0, p.z);
  lamps[i].light.range = p.w;
  lamps[i].uv[1] = vec2(3.0);
  lamps[1 - i].uv[i] = vec2(4.0, p.x);
  shade = lamps[1].light.colour * lamps[i].light.range + lamps[0].light.colour * lamps[1 - i].light.range +
          vec4(lamps[0].uv[1], lamps[i].uv[0]) + vec4(lamps[1].uv[0], lamps[1].uv[1]);
  gl_Position = p;
  EmitVertex();
}
