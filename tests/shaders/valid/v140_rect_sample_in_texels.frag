#version 140
// Rectangle samples take texel coordinates: the sample word must read them
// unnormalised, plain, projected, with an offset and with a compare.
uniform sampler2DRect frame;
uniform sampler2DRectShadow depthRect;
in vec2 pixel;
out vec4 color;

void main()
{
    vec4 c = texture(frame, pixel) + textureProj(frame, vec3(pixel * 2.0, 2.0));
    c += textureOffset(frame, pixel, ivec2(1, -1));
    color = c * texture(depthRect, vec3(pixel, 0.5));
}
