vs_1_1
; Leaves in the wind, unlit, squared exponential fog.
; c0 (0, 0.5, 1, 2)  c1 time  c4-c7 world-view-projection  c8 sine series
; c10 (1.07)  c11-c13 distortions  c14-c16 wave direction x, y, speed
; c17 (4, pi/2, pi, 2 pi)  c18 lighting wave scale  c19 lighting scale, bias
; c20 (fog start, end, 1 / (end - start), density)  c21-c24 world-view
; c25 (wave frequency)  c26 ambient colour
dcl_position v0
dcl_normal v1
dcl_texcoord0 v2
dcl_texcoord1 v3
; four waves over the surface: a = (frac(dir . p + time * speed) * 1.07 - 0.5) * 2 pi
mul r0.xy, v0.xy, c25.x
mul r1, c14, r0.x
mad r1, c15, r0.y, r1
mov r2, c16
mad r1, r2, c1.x, r1
frc r1, r1
mov r2, c10
mul r1, r1, r2.x
add r1, r1, -c0.y
mul r1, r1, c17.w
; s = sin(a) from its series
mul r2, r1, r1
mul r3, r2, r1
mad r4, r3, c8.x, r1
mul r3, r3, r2
mad r4, r3, c8.y, r4
mul r3, r3, r2
mad r4, r3, c8.z, r4
mul r3, r3, r2
mad r4, r3, c8.w, r4
; displacement, full where v is 0, none where v is 1
dp4 r5.x, r4, c11
dp4 r5.y, r4, c12
dp4 r5.z, r4, c13
add r6.x, -v2.y, c0.z
mul r6.x, r6.x, r6.x
mad r7.xyz, r5.xyz, r6.x, v0.xyz
mov r7.w, c0.z
m4x4 oPos, r7, c4
mov oD0, c26
mov oT0.xy, v2.xy
mov oT1.xy, v3.xy
; fog from the undisplaced position's distance to the eye
mov r10, v0
mov r10.w, c0.z
m4x4 r11, r10, c21
dp3 r11.w, r11.xyz, r11.xyz
rsq r11.w, r11.w
rcp r11.w, r11.w
mul r11.x, r11.w, c20.w
mul r11.x, r11.x, r11.x
exp r11.x, r11.x
rcp r11.x, r11.x
mov oFog, r11.x
