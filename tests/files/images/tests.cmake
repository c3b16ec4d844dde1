# The codecs, the result buffer they write, the resources (ICC profiles) and the
# scene-document library.
set(GABLE_TEST_LIBS "$<LINK_GROUP:RESCAN,gable_files_images,gable_core,gable_core_opencl,gable_common>" gableio gabletypes)
