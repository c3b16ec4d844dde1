# The codecs, the result buffer they write and the scene-document library.
set(GABLE_TEST_LIBS "$<LINK_GROUP:RESCAN,gable_files_images,gable_core,gable_core_opencl>" gableio gabletypes)
