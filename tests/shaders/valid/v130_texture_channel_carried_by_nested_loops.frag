#version 130
// A float carried around two nested loops and set from the w channel of a
// sample: the inner loop's back edge must move it into the channel the
// loop-carried value lives in.
in vec3 coord;
uniform sampler2D map;
out float result;
void main()
{
  float carried = 1.0;
  for (int i = 0; i < 2; ++i) {
    int j = 0;
    while (j < 1) {
      j++;
      carried = textureLod(map, coord.yy, 0.0).w;
    }
  }
  result = carried;
}
