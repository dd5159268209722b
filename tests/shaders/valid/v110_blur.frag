// Five-tap blur with a loop and a helper function.
uniform sampler2D image;
uniform vec2 texelSize;
uniform float weights[5];
varying vec2 uv;

vec4 tap(float offset)
{
    return texture2D(image, uv + vec2(offset, 0.0) * texelSize);
}

void main()
{
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 5; i++) {
        sum += tap(float(i - 2)) * weights[i];
    }
    if (sum.a < 0.01)
        discard;
    else if (sum.a > 0.99)
        sum.a = 1.0;
    gl_FragColor = sum;
}
