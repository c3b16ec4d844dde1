# The preparation context lives with the node framework, which refers back to it.
set(GABLE_TEST_LIBS gable_intersectors_arbor
    "$<LINK_GROUP:RESCAN,gable_core,gable_nodes_scenenode,gable_common>" gableio gabletypes)
