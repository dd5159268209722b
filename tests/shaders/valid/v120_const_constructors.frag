#version 120
// const variables of more than one component initialised by constructors,
// global and local, read through their registers: whole, in expressions,
// as arguments and with run-time indexes.
struct Tint { vec3 colour; float weight; };
const vec4 base = vec4(0.0, 1.0, 0.0, 1.0);
const mat2 turn = mat2(0.0, 1.0, -1.0, 0.0);
const float steps[3] = float[3](0.25, 0.5, 1.0);
const Tint warm = Tint(vec3(1.0, 0.5, 0.25), 0.5);
uniform int pick;
uniform vec2 offset;
float weigh(Tint t) { return t.weight; }
void main() {
  const vec3 scale = vec3(2.0, 3.0, 4.0);
  const vec2 corners[2] = vec2[2](vec2(-1.0), vec2(1.0));
  vec2 p = turn * offset + corners[pick];
  vec3 c = warm.colour * scale * steps[pick];
  gl_FragColor = base + vec4(c * weigh(warm), p.x + p.y);
}
