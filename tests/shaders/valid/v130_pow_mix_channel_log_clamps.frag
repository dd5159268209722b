#version 130
// pow of a mix whose ends differ per channel: the ends' difference folds to
// a literal made while numbering, and the four channel logs of the mix must
// stay four values (they were taken for one, the x channel's).
in vec3 in1;
in vec3 in2;
out vec4 o7;
void main()
{
  o7 = pow(mix(vec4(1.5), vec4(0.5, 10.0, 0.25, 0.25), clamp(in2.g, 0.0, 1.0)), vec4(in1, 0.0) / in1.x);
}
