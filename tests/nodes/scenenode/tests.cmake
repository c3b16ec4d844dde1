# The framework, the modules it calls, and the families registered so far.
set(GABLE_TEST_LIBS
  "$<LINK_GROUP:RESCAN,gable_nodes_scenenode,gable_core,gable_common,gable_nodes_spectra,gable_nodes_sensors>"
  gable_engine_deps)
