# The spectrum family, with the node framework, preparation contexts and the
# embedded resources (base spectra) it needs.
set(GABLE_TEST_LIBS
    "$<LINK_GROUP:RESCAN,gable_nodes_spectra,gable_nodes_scenenode,gable_core,gable_common>" gableio gabletypes)
