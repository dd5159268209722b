// expect: error(#240) duplicate field name in structure: weight
#version 130
struct Sample {
  float weight;
  vec3 colour;
  float weight;
};
out vec4 result;
void main() { result = vec4(1.0); }
