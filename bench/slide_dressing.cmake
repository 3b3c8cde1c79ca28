# The display options' once-per-slide work: the soft background and the caption.
photoscr_bench(slide_dressing_bench SOURCES slide_dressing_bench.cpp DEPS photoscr_slideshow)
