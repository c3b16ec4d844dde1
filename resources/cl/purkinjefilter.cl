// Cone and rod responses (L, M, S, R) -> X, Y, Z with the Purkinje shift:
// one work item per pixel. The rods feed the three cone signals with a weight
// that grows as the vision mode v falls from cone (1) to rod (0) vision; the
// mixed cone signals go through the inverse of the LMS matrix (its rows matX,
// matY, matZ).

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

__kernel void purkinje_filter(read_only image2d_array_t input_channels, write_only image2d_array_t output_channels,
                              uint4 lmsr_ch, float v, float3 matX, float3 matY, float3 matZ)
{
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= get_image_width(input_channels) || y >= get_image_height(input_channels))
        return;
    const float cLMS = v * (2.0f - v);
    const float3 rLMS = (float3)(0.25f, 0.25f, 0.40f) * ((1.0f - v * v) * 10.0f);
    const float3 denD65 = (float3)(0.8501095f, 1.0f, 1.6043639f);
    const float3 cones = (float3)(read_imagef(input_channels, sampler, (int4)(x, y, (int)lmsr_ch.x, 0)).x,
                                  read_imagef(input_channels, sampler, (int4)(x, y, (int)lmsr_ch.y, 0)).x,
                                  read_imagef(input_channels, sampler, (int4)(x, y, (int)lmsr_ch.z, 0)).x);
    const float rod = read_imagef(input_channels, sampler, (int4)(x, y, (int)lmsr_ch.w, 0)).x;
    const float3 lms = (cones * cLMS + rLMS * rod) * denD65 * 683.0f;
    write_imagef(output_channels, (int4)(x, y, 0, 0), (float4)(dot(matX, lms), 0.0f, 0.0f, 0.0f));
    write_imagef(output_channels, (int4)(x, y, 1, 0), (float4)(dot(matY, lms), 0.0f, 0.0f, 0.0f));
    write_imagef(output_channels, (int4)(x, y, 2, 0), (float4)(dot(matZ, lms), 0.0f, 0.0f, 0.0f));
}
