set(GABLE_FUZZ_LIBS "$<LINK_GROUP:RESCAN,gable_files_images,gable_common>" gableio gabletypes)
