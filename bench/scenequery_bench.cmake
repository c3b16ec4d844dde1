set(GABLE_BENCH_LIBS
  "$<LINK_GROUP:RESCAN,gable_intersectors_embree,gable_intersectors_arbor,gable_geometries,gable_core,gable_common,gable_nodes_scenenode,gable_nodes_spectra,gable_distributions,gable_files_lyric>"
  gable_scenedoc gableio gabletypes embree)
