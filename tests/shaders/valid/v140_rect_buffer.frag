#version 140
// Video-style lookups: rectangle textures addressed in texels, a palette
// in a buffer texture, and integer rectangle metadata.
uniform sampler2DRect frame;
uniform sampler2DRectShadow depthRect;
uniform isampler2DRect motion;
uniform samplerBuffer palette;
uniform usamplerBuffer indices;
in vec2 pixel;
out vec4 color;

void main()
{
    ivec2 frameSize = textureSize(frame);
    vec4 c = texture(frame, pixel);
    c += textureProj(frame, vec3(pixel, 1.0));
    c += textureOffset(frame, pixel, ivec2(-1, 0));
    c += textureGrad(frame, pixel, vec2(1.0, 0.0), vec2(0.0, 1.0));
    c += textureProjOffset(frame, vec4(pixel, 0.0, 1.0), ivec2(1, 1));
    c += texelFetch(frame, ivec2(pixel));
    c += texelFetchOffset(frame, ivec2(pixel), ivec2(0, 1));
    float depth = texture(depthRect, vec3(pixel, 0.5));
    ivec4 shift = texelFetch(motion, ivec2(pixel));

    int paletteSize = textureSize(palette);
    uint index = texelFetch(indices, int(pixel.x)).r;
    vec4 entry = texelFetch(palette, int(index) % paletteSize);

    color = mix(c * depth, entry, 0.5) + vec4(shift) / vec4(vec2(frameSize), 1.0, 1.0);
}
