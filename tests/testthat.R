library(testthat)
library(Rvelmo2)

test_check("Rvelmo2")
