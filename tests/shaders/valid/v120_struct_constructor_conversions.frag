#version 120
struct S { float f; int i; };
struct Light { vec3 position; float power; S s; };
const Light sun = Light(ivec3(0, 10, 0), 2, S(1, 2));
const Light same = Light(vec3(0.0, 10.0, 0.0), 2.0, S(1.0, 2));
uniform int n;
void main() {
  S s = S(1, 2);
  Light l = Light(ivec3(n), n, S(n, n));
  float check[sun == same ? 1 : -1];
  gl_FragColor = vec4(s.f + l.power + sun.position.y);
}
