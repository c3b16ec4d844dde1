set(GABLE_FUZZ_LIBS
  "$<LINK_GROUP:RESCAN,gable_nodes_sensors,gable_nodes_spectra,gable_nodes_scenenode,gable_core,gable_common>"
  gableio gabletypes)
