vs_3_0
dcl_position v0
dcl_position o0
dcl_2d s0
texldl r0, v0, s0
(p0) mov o[aL + 3].xy, v0
if_gt r0.x, c0.x
endif
