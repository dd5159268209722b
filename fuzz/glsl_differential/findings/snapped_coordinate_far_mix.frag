#version 140
uniform vec4 u3;
uniform sampler2D s5;
out vec4 o6;
void main()
{
  vec3 v8 = (vec3(-0.0625) - gl_FragCoord.ttt) * textureLod(s5, floor(gl_FragCoord.ab * 64.0 + 0.5) * 0.015625, 0.25).qtp - mod(u3.bbg + u3.abr, abs(gl_FragCoord.zyx) + 0.25) + gl_FragCoord.tts;
  o6 = textureLod(s5, floor(mix(v8.gg * v8.rb, texture(s5, vec2(1.5)).yz, gl_FragCoord.t) * 64.0 + 0.5) * 0.015625, 0.25);
}
