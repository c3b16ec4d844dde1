# The spectrum family with the framework and the resources of its base spectra.
set(GABLE_BENCH_LIBS "$<LINK_GROUP:RESCAN,gable_nodes_spectra,gable_nodes_scenenode,gable_core,gable_common>"
    gableio gabletypes)
