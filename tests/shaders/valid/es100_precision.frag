#version 100
// ES source with default and per-variable precision.
precision mediump float;
uniform lowp sampler2D image;
varying highp vec2 uv;

void main()
{
    lowp vec4 c = texture2D(image, uv);
    gl_FragColor = c.bgra;
}
