#version 120
// Unsized arrays sized by their array-constructor initialisers.
const float weights[] = float[](0.25, 0.5, 0.25);
uniform sampler2D image;
uniform vec2 texel;
varying vec2 uv;

void main()
{
    vec2 offsets[] = vec2[](vec2(-1.0, 0.0), vec2(0.0), vec2(1.0, 0.0));
    vec4 sum = vec4(0.0);
    for (int i = 0; i < weights.length(); ++i)
        sum += weights[i] * texture2D(image, uv + offsets[i] * texel);
    gl_FragColor = sum;
}
