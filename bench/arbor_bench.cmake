set(GABLE_BENCH_LIBS gable_intersectors_arbor
    "$<LINK_GROUP:RESCAN,gable_core,gable_nodes_scenenode,gable_common>" gableio gabletypes embree)
