set(GABLE_BENCH_LIBS "$<LINK_GROUP:RESCAN,gable_files_images,gable_core,gable_core_opencl,gable_common>" gableio gabletypes)
