#version 130
// Two mixes whose ends' differences fold to literals made while numbering:
// the two multiply-adds must stay apart (the second was taken for the first).
in vec3 in1;
out vec4 o7;
void main()
{
  float t = clamp(in1.y, 0.0, 1.0);
  o7 = vec4(mix(1.5, 4.25, t), mix(1.5, 5.25, t), 0.0, 1.0);
}
