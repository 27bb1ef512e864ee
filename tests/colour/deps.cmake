# The Lab and separation checks use LittleCMS as an independent oracle and
# run tificc; the engine library already links lcms2.
