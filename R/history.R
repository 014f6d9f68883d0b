# The history data frame of a run, built from the raw vectors of the
# routine's record (see velmo()): the one place where it is made, for every
# way a run ends. Each run has its own record, and a column is a record
# vector or a new vector made from one, so each result owns its history
# (changing one in place cannot change another). The frame is assembled by
# compiled code (velmo_history_frame, src/rbinding/recorder.cpp): attribute
# assignments in R cost more than a short run.
history_frame <- function(record) .Call(velmo_history_frame, record)
