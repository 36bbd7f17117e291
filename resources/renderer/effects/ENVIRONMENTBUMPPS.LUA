-- Environment bump-mapping pixel shader element: the cube map at stage 3
-- sampled in the eye vector reflected about the bumped normal.

function EnvironmentBumpPS()
  return "<PixelShader>\n<Code><![CDATA[\nps.1.1\n" ..
         "tex t0\n" ..
         "texm3x3pad t1, t0_bx2\n" ..
         "texm3x3pad t2, t0_bx2\n" ..
         "texm3x3vspec t3, t0_bx2\n" ..
         "mov r0, t3\n" ..
         "]]></Code>\n</PixelShader>\n"
end
