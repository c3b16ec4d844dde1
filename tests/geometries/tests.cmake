set(GABLE_TEST_LIBS
    "$<LINK_GROUP:RESCAN,gable_geometries,gable_intersectors_arbor,gable_core,gable_nodes_scenenode,gable_common>"
    gableio gabletypes)
