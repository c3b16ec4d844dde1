# Package of the gable Python module, written by the build so that the module
# imports as lyric.gable from the build folder.
from . import gable
