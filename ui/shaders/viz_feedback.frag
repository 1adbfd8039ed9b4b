#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float decay;
    float zoom;
    float swirl;
    float level;
    float pulse;
    float aspect;
};
layout(binding = 1) uniform sampler2D scene;
layout(binding = 2) uniform sampler2D prev;

// The new scene over the last frame pulled inward, turned a little and dimmed: a receding wake.
void main()
{
    vec2 uv = qt_TexCoord0;
    vec2 p = uv - vec2(0.5);
    float z = 1.0 + zoom * (1.0 + 0.6 * level);
    float a = swirl * (0.4 + 0.6 * level) + 1.5 * pulse * swirl;
    vec2 sq = vec2(aspect, 1.0);
    vec2 q = p * sq;
    // Turned in aspect-corrected space, so the turn is a true rotation on screen.
    vec2 t = vec2(q.x * cos(a) + q.y * sin(a), -q.x * sin(a) + q.y * cos(a));
    vec2 back = t * z / sq + vec2(0.5);
    float inside = (back.x >= 0.0 && back.x <= 1.0 && back.y >= 0.0 && back.y <= 1.0) ? 1.0 : 0.0;
    vec3 old = texture(prev, back).rgb * decay * inside;
    vec3 now = texture(scene, uv).rgb;
    fragColor = vec4(max(now, old), 1.0) * qt_Opacity;
}
